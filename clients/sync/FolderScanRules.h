#pragma once
// The folder scan's rules on names, sizes and pacing, apart from the walk that applies them.

#include <Poco/Types.h>

#include <string>

namespace Orvane {
namespace Sync {

/// Files the scan never records and never mentions: the system's own files ("orvane.db",
/// "Thumbs.db", "desktop.ini", "sync.ico", the download cache ".orvanecache"), temporary
/// files (".tmp", a leading "~"), hidden ones (a leading ".") and conflict copies
/// ("Conflict_").
bool isIgnoredName(const std::string& name);

/// Whether a name can travel between client and server: it holds no "\" (the wire turns it
/// into "/"), no control character and only well-formed UTF-8 (exports are XML).
bool isTransferableName(const std::string& name);

/// Files of this size or more are not synchronised (2000 MiB).
const Poco::Int64 kMaxSyncFileSize = 2097152000LL;

/// A pass stops once the files it added or updated hold more than this (100 MiB).
const Poco::UInt64 kPassByteLimit = 104857600ULL;

/// How a pass paces itself: the pause before it starts, the pause before each folder, and
/// the files added or updated after which it stops (0: no limit). The settings
/// "SyncScanPassPauseMs", "SyncScanFolderPauseMs" and "SyncScanFilesPerPass" change them;
/// a negative setting counts as 0.
struct ScanPacing {
    long passPauseMs = 5000;
    long folderPauseMs = 50;
    Poco::UInt64 filesPerPass = 101;

    /// The pacing the process's settings ask for, the defaults above where they say nothing.
    static ScanPacing fromSettings();
};

/// Whether two modified times (100-ns ticks) fall in the same whole second, the precision a
/// file's modified time keeps when it is set from a record.
bool sameSecond(Poco::Int64 a, Poco::Int64 b);

}  // namespace Sync
}  // namespace Orvane
