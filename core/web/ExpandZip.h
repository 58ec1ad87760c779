#pragma once
// expandZip: unpacks an uploaded zip archive beside itself.
#include <string>

namespace Orvane {
namespace Core {

/// Writes the entries of the zip archive at `zipPath` into the archive's folder, in the
/// archive's order, then deletes the archive. Entries whose names are absolute or contain a
/// ".." component, or that would land outside the folder (through a symbolic link), are
/// skipped and logged; no link is ever created and no existing link is followed. A failure
/// (an archive that cannot be read, a named entry that is missing, a damaged entry) keeps
/// the archive and what was written before it; it is logged, never thrown.
void expandZip(const std::string& zipPath);

}  // namespace Core
}  // namespace Orvane
