#pragma once

namespace Fx {

class Top {
public:
    int value = 0;
};

}  // namespace Fx
