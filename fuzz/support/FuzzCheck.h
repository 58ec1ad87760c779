// What a fuzz target promises of the code it drives: a broken promise ends the run, which
// libFuzzer reports with the input that broke it.

#pragma once

#include <cstdlib>

namespace Orvane {
namespace Fuzz {

/// Ends the run when `condition` is false.
inline void require(bool condition)
{
    if (!condition) std::abort();
}

}  // namespace Fuzz
}  // namespace Orvane
