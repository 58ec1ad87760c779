#pragma once
// FolderUtil: the program's folder, the process's current folder and the user's folders.

#include <string>

namespace Orvane {
namespace Util {

/// The folder of the running program (not of this library), without a trailing separator;
/// "" when the platform cannot say.
std::string getExeDirectory();

/// Makes `path` the process's current folder; a folder that cannot be entered leaves the
/// current folder as it was.
void setWorkingDirectory(const std::string& path);

/// Makes the running program's folder the current folder and returns it.
std::string setWorkingDirectoryToExePath();

/// The user's desktop folder; "" when the platform cannot say. Never created here.
std::string getDesktopPath();

/// The user's documents folder (not the home folder); "" when the platform cannot say.
std::string getUserHomePath();

}  // namespace Util
}  // namespace Orvane
