#pragma once

namespace Fx {

class Low {};

}  // namespace Fx
