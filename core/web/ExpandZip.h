#pragma once
// expandZip: unpacks an uploaded zip archive beside itself.
#include <Poco/Types.h>

#include <string>

namespace Orvane {
namespace Core {

/// The most bytes an archive of `archiveBytes` may expand to: the setting
/// "MaxGZipInflatedSize" (256 MiB when missing or not above 0), or 20 times the archive's
/// size when that is more.
Poco::UInt64 zipExpansionLimit(Poco::UInt64 archiveBytes);

/// Writes the entries of the zip archive at `zipPath` into the archive's folder, in the
/// archive's order, then deletes the archive, and returns true. Entries whose names are
/// absolute or contain a ".." component, or that would land outside the folder (through a
/// symbolic link), are skipped and logged; no link is ever created and no existing link is
/// followed. The entries together may write no more than zipExpansionLimit of the archive's
/// size. Returns false, keeping the archive, when anything was left out: a skipped entry, an
/// archive that cannot be read, a named entry that is missing, a damaged entry, a failed write
/// or the limit reached. The entry being written when it failed is removed; the entries
/// written before it stay. Logs, never throws.
bool expandZip(const std::string& zipPath);

}  // namespace Core
}  // namespace Orvane
