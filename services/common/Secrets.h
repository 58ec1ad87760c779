#pragma once
// Secrets: random tokens and digests of the stand-in services.

#include <string>

namespace Orvane {
namespace Services {

/// 32 lower-case hexadecimal digits from the cryptographic random source.
std::string randomToken();

/// The SHA-1 digest of the text as 40 lower-case hexadecimal digits.
std::string sha1Hex(const std::string& text);

}  // namespace Services
}  // namespace Orvane
