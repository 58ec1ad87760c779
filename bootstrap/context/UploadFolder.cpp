/*
 * Keeps one process-wide upload folder under a mutex and tests whether a path lies strictly inside
 * it. The getter returns a copy, so one test uses one value even if the folder is changed
 * meanwhile.
 */
#include "orvane/context/UploadFolder.h"

#include "orvane/util/PathContainment.h"

#include <mutex>

namespace Orvane {
namespace Util {

namespace {
std::mutex g_uploadFolderMutex;
std::string g_folder;
}  // namespace

void setUploadTempFolder(const std::string& folder)
{
    std::lock_guard<std::mutex> lock(g_uploadFolderMutex);
    g_folder = folder;
}

std::string getUploadTempFolder()
{
    std::lock_guard<std::mutex> lock(g_uploadFolderMutex);
    return g_folder;
}

bool isInUploadTempFolder(const std::string& path)
{
    const std::string folder = getUploadTempFolder();
    // Until a folder is set, no path counts as inside.
    return !folder.empty() && isPathInside(path, folder) &&
           canonicalPath(path) != canonicalPath(folder);
}

}  // namespace Util
}  // namespace Orvane
