#pragma once
// PluginArchive: unpacking an uploaded plug-in archive below the program's plug-ins folder.

#include <Poco/Types.h>

#include <istream>
#include <string>

namespace Poco {
class Logger;
}  // namespace Poco

namespace Orvane {
namespace System {

/// The zip archives of "installzip": their entries name plug-in folders and files relative
/// to the working folder (the program folder), such as "plugins/notes/notes.so".
class PluginArchive {
public:
    /// True when an entry (its name with "/" separators) may be written: a safe entry name
    /// (not absolute, no ".." component) that lies inside `pluginsFolder` with symbolic
    /// links resolved; a file entry must lie strictly below it.
    static bool mayWrite(const std::string& name, bool directory, const std::string& pluginsFolder);

    /// Unpacks the zip archive read from `archive` (seekable; bytes that do not begin with a
    /// zip header throw Poco::DataFormatException) into the working folder, the
    /// entries in the order of the archive's directory (by name), each traced on `logger`
    /// as "==== Install " + name. Every entry is checked with mayWrite before anything is
    /// written; one that fails throws Poco::DataFormatException and nothing of the archive
    /// is written. A file entry replaces the file at its name whole, its missing folders
    /// made first: it is written beside that file and renamed over it (Util::replaceFile),
    /// so a library that a loaded plug-in maps keeps its old content for that plug-in.
    /// Writing stops with Poco::DataFormatException once the entries' content passes
    /// `limit` bytes in all (the file being written keeps what it held); a file entry
    /// without its local header, or whose content does not read whole, throws as well.
    /// Files written before a failure stay.
    static void unpack(std::istream& archive, const std::string& pluginsFolder, Poco::UInt64 limit,
                       Poco::Logger& logger);
};

}  // namespace System
}  // namespace Orvane
