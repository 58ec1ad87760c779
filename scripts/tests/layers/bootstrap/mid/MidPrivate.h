#pragma once

namespace Fx {

template <class T>
class Holder;

}  // namespace Fx
