#pragma once
// FileReplace: replacing a file whole or not at all.

#include <functional>
#include <string>

namespace Orvane {
namespace Util {

/// Replaces the file at `path` without a window in which it is half written: `write` fills
/// a new temporary file in the same folder (hidden by a leading "."), which is then renamed
/// over `path`. With `ownerOnly` the new file is readable and writable by its owner alone
/// (mode 0600) from the moment it exists. Returns what `write` returned; on false, or when
/// `write` or the rename throws, `path` is left as it was, the temporary file is removed and
/// the exception goes on to the caller.
bool replaceFile(const std::string& path,
                 const std::function<bool(const std::string& temporaryPath)>& write,
                 bool ownerOnly = false);

/// replaceFile with a writer that stores `bytes`; false when they cannot all be written.
bool replaceFileWith(const std::string& path, const std::string& bytes, bool ownerOnly = false);

}  // namespace Util
}  // namespace Orvane
