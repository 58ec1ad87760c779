// A folder's cover picture.

#include "orvane/listing/FileListing.h"

#include "ListingSupport.h"

#include "orvane/platform/FolderReader.h"
#include "orvane/util/PathUtil.h"

#include <boost/algorithm/string/case_conv.hpp>

namespace Orvane {
namespace Util {

namespace {
const char kFolderImageFunction[] = "Orvane::Util::getFolderImage";
}

// Gives the bare, unescaped file name of the first picture in the order the reader delivers
// entries, which is not sorted here. The result is empty when the folder is missing, cannot be
// read or holds no picture.
std::string getFolderImage(const std::string& path)
{
    std::string found;
    try {
        if (!Listing::exists(path)) return found;
        std::string folder;
        // The separator must be there before entry names are appended to the folder below.
        addEndingSeparator(path, folder);
        Platform::FolderReader::read(
            folder,
            [&](const Platform::FolderEntry& entry) {
            if (!entry.error.empty()) {
                Listing::logIgnored(kFolderImageFunction, "Exception ignored", entry.error);
                return true;
            }
            if (entry.kind != Platform::FolderEntry::KIND_FILE) return true;
            std::string name, parent;
            splitFolder(folder + entry.name, name, parent);
            const std::string ext = boost::algorithm::to_lower_copy(getExtension(name));
            // Whole extensions are compared, unlike the substring test of isPictureExtension, and
            // gif counts here although that list lacks it.
            if (ext == "jpg" || ext == "jpeg" || ext == "png" || ext == "gif") {
                found = name;
                // False ends the read at the first hit; every other path returns true to go on.
                return false;
            }
            return true;
            },
            Platform::FolderReader::DETAIL_KIND);
    } catch (const std::exception& e) {
        Listing::logIgnored(kFolderImageFunction, "Exception ignored ", e.what());
    }
    return found;
}

}  // namespace Util
}  // namespace Orvane
