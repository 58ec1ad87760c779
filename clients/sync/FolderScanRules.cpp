/*
 * Decides by name which items the folder scan skips or cannot send, fills the pacing from the
 * settings and compares file times by whole seconds.
 */
#include "FolderScanRules.h"
#include "SyncPacing.h"

#include "orvane/util/XmlText.h"

#include <algorithm>

namespace Orvane {
namespace Sync {

namespace {

bool contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

}  // namespace

bool isIgnoredName(const std::string& name)
{
    // Each part matches anywhere in the name and by exact case, so "report.tmp.txt" is ignored as
    // well.
    static const char* const kParts[] = {"orvane.db",    "Thumbs.db", "desktop.ini", ".tmp",
                                         ".orvanecache", "Conflict_", "sync.ico"};
    if (name.empty() || name[0] == '.' || name[0] == '~') return true;
    for (const char* part : kParts) {
        if (contains(name, part)) return true;
    }
    return false;
}

bool isTransferableName(const std::string& name)
{
    // Unsigned, because UTF-8 bytes from 0x80 up would be negative in a signed char and pass for
    // control characters.
    for (unsigned char c : name) {
        if (c == '\\' || c < 0x20 || c == 0x7F) return false;
    }
    return !Util::hasNonXmlUtf8(name);
}

ScanPacing ScanPacing::fromSettings()
{
    ScanPacing pacing;
    pacing.passPauseMs = pacingSetting("SyncScanPassPauseMs", static_cast<int>(pacing.passPauseMs));
    pacing.folderPauseMs =
        pacingSetting("SyncScanFolderPauseMs", static_cast<int>(pacing.folderPauseMs));
    pacing.filesPerPass = static_cast<Poco::UInt64>(
        pacingSetting("SyncScanFilesPerPass", static_cast<int>(pacing.filesPerPass)));
    return pacing;
}

bool sameSecond(Poco::Int64 a, Poco::Int64 b)
{
    const Poco::Int64 kTicksPerSecond = 10000000;
    // Ticks 10000000 and 19999999 both give 1; 20000000, one tick later, gives 2.
    return a / kTicksPerSecond == b / kTicksPerSecond;
}

}  // namespace Sync
}  // namespace Orvane
