#pragma once

namespace Fx {

struct Net {};

}  // namespace Fx
