#pragma once

namespace Fx {

struct Files {};

}  // namespace Fx
