/*
 * Decides from path text and canonical forms what a share may expose. Names below a shared folder
 * are tested component by component for hidden ones, relative paths are joined to a location, and
 * a location is checked against the folders that must stay unpublished. The functions keep no
 * state; protectedFolders supplies the list that holdsProtectedFolder takes.
 */
#include "PorticoPathRules.h"

#include "orvane/context/FolderUtil.h"
#include "orvane/platform/FolderReader.h"
#include "orvane/usermanager/APIProfileManager.h"
#include "orvane/util/PathContainment.h"
#include "orvane/util/PathUtil.h"

namespace Orvane {
namespace Portico {

namespace {

/// The hidden-name test over the components of `path` after `folder`, both as given.
bool hiddenAfter(const std::string& path, std::string folder)
{
    if (path.empty() || folder.empty()) return false;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // The closing slash keeps siblings apart: for the folder "/srv/a" the prefix is "/srv/a/", so
    // "/srv/ab/.x" does not match, nor does the folder itself.
    const std::string prefix = folder == "/" ? folder : folder + "/";
    if (path.compare(0, prefix.size(), prefix) != 0) return false;
    std::string::size_type start = prefix.size();
    while (start < path.size()) {
        std::string::size_type end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string name = path.substr(start, end - start);
        // "." and ".." name no entry: where they lead is the containment test's question.
        if (name != "." && name != ".." && Platform::isHiddenName(name)) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

bool hasHiddenComponentBelow(const std::string& path, const std::string& folder)
{
    return hiddenAfter(path, folder) ||
           hiddenAfter(Util::canonicalPath(path), Util::canonicalPath(folder));
}

std::string pathInShare(const std::string& location, const std::string& relativePath)
{
    std::string path = location;
    if (!relativePath.empty()) {
        if (path.empty() || path.back() != '/') path += '/';
        path += relativePath;
    }
    return Util::convertPathToNative(path);
}

std::vector<std::string> protectedFolders()
{
    std::vector<std::string> folders = {"/"};
    for (const std::string& folder : {API::ProfileManager::getAppRoot(), Util::getExeDirectory()})
        if (!folder.empty()) folders.push_back(folder);
    return folders;
}

bool holdsProtectedFolder(const std::string& location, const std::vector<std::string>& folders)
{
    // The argument order matters: the protected folder is looked for inside the location, so with
    // "/opt/app" protected a share of "/opt" is refused.
    for (const std::string& folder : folders)
        if (Util::isPathInside(folder, location)) return true;
    return false;
}

}  // namespace Portico
}  // namespace Orvane
