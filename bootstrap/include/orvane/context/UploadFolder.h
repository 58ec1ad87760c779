#pragma once
// The web server's folder for uploads in progress, as the rest of the process may trust it.

#include <string>

namespace Orvane {
namespace Util {

/// Names the folder where the web server keeps the files being uploaded ("" for none, the
/// start value). Any thread.
void setUploadTempFolder(const std::string& folder);

/// The folder named last; "" when none.
std::string getUploadTempFolder();

/// True when `path` lies inside the upload folder (both taken canonical: symbolic links
/// resolved, so a link out of the folder is outside); false when no folder is named.
bool isInUploadTempFolder(const std::string& path);

}  // namespace Util
}  // namespace Orvane
