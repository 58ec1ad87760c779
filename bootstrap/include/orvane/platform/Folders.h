#pragma once
// Folders: the places the system keeps and finds things, as this platform names them.

#include <string>
#include <vector>

namespace Orvane {
namespace Platform {

/// The folders the system asks the operating system for. One implementation file per
/// platform; callers never test the platform themselves.
class Folders {
public:
    /// The native path separator ("/").
    static const std::string& separator();
    /// The default data root: $XDG_DATA_HOME/Orvane/data, where XDG_DATA_HOME defaults to
    /// $HOME/.local/share (and HOME to the account's home folder). Not created here.
    static std::string dataRoot();
    /// The folder of the running program (no trailing separator); "" when it cannot be read.
    static std::string programFolder();
    /// The folders under which removable drives appear ("USBDRIVES"): /media/$USER and
    /// /run/media/$USER, in that order, whether or not they exist. USER defaults to the
    /// account's login name; with no name at all the list is /media and /run/media.
    static std::vector<std::string> removableDriveFolders();
    /// The current user's home folder: $HOME, else the account's entry; "" when neither.
    static std::string homeFolder();
    /// Creates the folder with its missing parents; true when a folder is there afterwards
    /// (false for a file in the way, a missing permission or an empty path). Never throws.
    static bool makeFolder(const std::string& path);
};

}  // namespace Platform
}  // namespace Orvane
