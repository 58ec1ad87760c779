#pragma once
// SpecialFolders: the user's desktop and documents folders, as this platform names them.

#include <string>

namespace Orvane {
namespace Platform {

/// The user's special folders. Nothing is created; a folder named here may not exist.
class SpecialFolders {
public:
    /// The desktop folder: XDG_DESKTOP_DIR of the user-dirs file
    /// ($XDG_CONFIG_HOME/user-dirs.dirs, XDG_CONFIG_HOME defaulting to $HOME/.config), else
    /// $HOME/Desktop; "" when there is no home folder.
    static std::string desktop();
    /// The documents folder: XDG_DOCUMENTS_DIR of the same file, else $HOME/Documents; ""
    /// when there is no home folder.
    static std::string documents();
};

}  // namespace Platform
}  // namespace Orvane
