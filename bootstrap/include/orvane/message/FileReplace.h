#pragma once
// FileReplace: replacing a file whole or not at all.

#include <Poco/Timestamp.h>

#include <cstddef>
#include <functional>
#include <string>

namespace Orvane {
namespace Util {

/// The name prefix of the temporary files of replaceFile: hidden (a leading "."), and
/// recognisable as left by it.
extern const char* const TEMPORARY_FILE_PREFIX;

/// Replaces the file at `path` without a window in which it is half written, also across a
/// crash or a power cut: `write` fills a new temporary file in the same folder (named
/// TEMPORARY_FILE_PREFIX and a unique part), which is synced to disk, renamed over `path`,
/// and the folder synced. Afterwards `path` names either the old file or the whole new one.
///
/// The new file's mode: 0600 with `ownerOnly`; else the mode of the file it replaces; else,
/// for a new file at or below the owner-only root (setOwnerOnlyRoot), 0600; else 0666 less
/// the umask. While being written the temporary file is readable by its owner alone
/// whenever the final mode is decided that way.
///
/// What a killed writer left in the folder is removed first (removeLeftTemporaries). The
/// temporary file's name tells which file it is meant to replace, and it stays locked
/// (flock) while it is written, so that no other writer takes it for a leftover.
///
/// Returns what `write` returned; false too when the new content cannot be given its mode or
/// synced to disk, and then `syncError`, when given, takes the error number of that failure (a
/// disk may tell that it has no room, ENOSPC or EDQUOT, only when the file is synced); it is 0
/// after every other return. On false, or when `write` or the rename throws, `path` is left
/// as it was, the temporary file is removed and the exception goes on to the caller.
bool replaceFile(const std::string& path,
                 const std::function<bool(const std::string& temporaryPath)>& write,
                 bool ownerOnly = false, int* syncError = nullptr);

/// Removes what writers killed while replacing a file left in the folder of `path`: their
/// temporary files meant to replace `path`, whatever their age, and any of their temporary
/// files unchanged for more than a minute (by Util::Clock); a temporary file that a writer
/// still holds is kept. replaceFile does this itself; code that writes `path` in another way
/// calls it first.
void removeLeftTemporaries(const std::string& path);

/// Removes the temporary files of replaceFile that no writer holds and that are unchanged
/// for more than a minute (by Util::Clock), in `folder` and its sub-folders down to `depth`
/// levels below it (symbolic links are not followed). Returns how many were removed.
std::size_t removeStaleTemporaries(const std::string& folder, int depth);

/// Removes the regular file at `path` (not a link) when it is unchanged for longer than `age`
/// (by Util::Clock) and no writer holds its lock (flock): a writer that keeps a file across
/// requests holds its lock while it writes. It is removed only while it is still the file of
/// that name. True when it was removed.
bool removeUnheldOlderThan(const std::string& path, Poco::Timestamp::TimeDiff age);

/// replaceFile with a writer that stores `bytes`; false when they cannot all be written.
bool replaceFileWith(const std::string& path, const std::string& bytes, bool ownerOnly = false);

/// Makes the files that replaceFile creates (not those it replaces) at or below `folder`
/// owner-only (mode 0600); "" ends that. Folders compare by their canonical paths. Any
/// thread; the last call wins.
void setOwnerOnlyRoot(const std::string& folder);

}  // namespace Util
}  // namespace Orvane
