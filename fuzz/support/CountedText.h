// The directory protocol's readers assert that a text's counted bytes end in NUL; a datagram
// that breaks this is refused by the assertion, which the lookup fuzz targets expect.

#pragma once

#include <Poco/Exception.h>

namespace Orvane {
namespace Fuzz {

/// Runs `read`, taking a refused counted text (Poco's assertion) as a refused datagram.
template <typename Read>
void refusingUnterminatedTexts(Read&& read)
{
    try {
        read();
    } catch (const Poco::AssertionViolationException&) {
        // a text whose counted bytes do not end in NUL
    }
}

}  // namespace Fuzz
}  // namespace Orvane
