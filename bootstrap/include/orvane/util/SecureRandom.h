#pragma once

#include <Poco/UUID.h>

#include <cstddef>
#include <string>

namespace Orvane {
namespace Util {

/// Fills `size` bytes at `buffer` from the system's cryptographic random source (the kernel's,
/// through getrandom(2); no per-thread state). Throws Poco::SystemException when the source fails;
/// never falls back to a weaker one.
void secureRandomBytes(void* buffer, std::size_t size);

/// A random (version 4, RFC 4122 variant) UUID made from secureRandomBytes.
Poco::UUID secureRandomUUID();

/// A UUID as secureRandomUUID, taken from a block of the same source's bytes that the calling
/// thread holds: one system call serves many UUIDs (for what is drawn at every request). Each
/// byte is handed out once and wiped as it is taken; a process made by fork() draws a fresh
/// block. Throws as secureRandomBytes.
Poco::UUID pooledSecureRandomUUID();

/// The text form of secureRandomUUID(): 36 characters, lower-case hexadecimal in the
/// groups 8-4-4-4-12 separated by hyphens. What the system hands out as tokens.
std::string secureRandomToken();

}  // namespace Util
}  // namespace Orvane
