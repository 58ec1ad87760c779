#pragma once

#include "orvane/low/Low.h"

namespace Fx {

class Low;
class Top;

/// Uses Top through a forward declaration: still a use of the higher area.
class Mid {
    Top* _top = nullptr;
    // class Top; in a comment is no declaration.
};

}  // namespace Fx
