#pragma once
// UUIDUtil: UUIDs derived from texts, and fresh ones.

#include <Poco/UUID.h>

#include <string>

namespace Orvane {
namespace Util {

/// The UUID whose 16 bytes, in network order, are the MD5 digest of `text` (no version or
/// variant bits set). The same text always gives the same UUID; stored record ids depend
/// on this mapping.
Poco::UUID createUUIDFromString(const std::string& text);

/// A fresh random (version 4) UUID from the cryptographic random source, never the same as
/// the one this function returned last. Safe from any thread.
Poco::UUID generateUUID();

}  // namespace Util
}  // namespace Orvane
