#pragma once
// PluginFolders: where application plug-ins live, and whether a folder is one of them.

#include <string>

namespace Orvane {
namespace Patch {

/// The program's plug-ins folder: "plugins" and the separator, below the working folder
/// (the program folder).
std::string programPluginsFolder();

/// The logged-in profile's plug-ins folder: its root folder + "/plugins/"; "" when no
/// profile is logged in (or no owner of the data managers is registered). Takes the profile
/// manager's lock for a moment.
std::string profilePluginsFolder();

/// The folder of a plug-in key: the key itself when it names an existing folder (a web-only
/// plug-in), else the folder part of the key, ending in a separator.
std::string pluginFolderOf(const std::string& key);

/// True when `folder` lies strictly below the program's plug-ins folder or, while a profile
/// is logged in, the profile's, both taken in canonical form (".." and symbolic links
/// resolved, compared case-sensitively): a plug-ins folder itself, and a path that leads
/// out of it through ".." or a link, are not.
bool isPluginFolder(const std::string& folder);

}  // namespace Patch
}  // namespace Orvane
