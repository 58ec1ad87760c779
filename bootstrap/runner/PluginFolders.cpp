/*
 * Works out the plug-in folders of the program and of the logged-in profile, and tests whether a
 * folder lies below one of them. The profile's folder is looked up anew on each call, so the
 * answer follows login and logout.
 */
#include "runner/PluginFolders.h"

#include "orvane/profile/ManagerOwner.h"
#include "orvane/profile/ProfileManager.h"
#include "orvane/util/PathContainment.h"
#include "orvane/util/PathUtil.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>

namespace Orvane {
namespace Patch {

namespace {

const std::string kPathSeparator(1, Poco::Path::separator());

/// True when `path` is inside `folder` and not `folder` itself (both canonical).
bool strictlyInside(const std::string& path, const std::string& folder)
{
    // profilePluginsFolder() gives "" while no profile is logged in; nothing counts as inside
    // that.
    if (folder.empty()) return false;
    return Util::isPathInside(path, folder) &&
           Util::canonicalPath(path) != Util::canonicalPath(folder);
}

}  // namespace

std::string programPluginsFolder() { return "plugins" + kPathSeparator; }

std::string profilePluginsFolder()
{
    Data::ManagerOwner* owner = Data::ManagerOwner::get();
    if (!owner) return std::string();
    Data::ProfileManager* profiles = owner->getProfileManager();
    if (!profiles->isProfileLoggedIn()) return std::string();
    const std::string root = profiles->getProfileRootDir();
    if (root.empty()) return std::string();
    return root + kPathSeparator + "plugins" + kPathSeparator;
}

std::string pluginFolderOf(const std::string& key)
{
    try {
        Poco::File file(key);
        // The key comes back unchanged, so unlike the split folder below it may lack the ending
        // separator.
        if (file.exists() && file.isDirectory()) return key;
    } catch (const Poco::Exception&) {
        // Not a folder we can examine: take its folder part.
    }
    std::string name, folder;
    Util::splitFolder(key, name, folder);
    return folder;
}

bool isPluginFolder(const std::string& folder)
{
    if (folder.empty()) return false;
    // For example "plugins/foo" passes, while "plugins/" itself and "plugins/../foo" do not.
    return strictlyInside(folder, programPluginsFolder()) ||
           strictlyInside(folder, profilePluginsFolder());
}

}  // namespace Patch
}  // namespace Orvane
