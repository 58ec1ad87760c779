/*
 * Passes folder questions on to the platform layer and sets the current folder.
 */
#include "orvane/context/FolderUtil.h"

#include "orvane/platform/CurrentFolder.h"
#include "orvane/platform/Folders.h"
#include "orvane/platform/SpecialFolders.h"

namespace Orvane {
namespace Util {

std::string getExeDirectory() { return Platform::Folders::programFolder(); }

void setWorkingDirectory(const std::string& path) { Platform::setCurrentFolder(path); }

std::string setWorkingDirectoryToExePath()
{
    std::string folder = getExeDirectory();
    // The current folder belongs to the whole process, so this changes how relative file names
    // resolve in every thread.
    setWorkingDirectory(folder);
    return folder;
}

std::string getDesktopPath() { return Platform::SpecialFolders::desktop(); }

std::string getUserHomePath() { return Platform::SpecialFolders::documents(); }

}  // namespace Util
}  // namespace Orvane
