// The folder tree: the sub-folders of one folder, or the top-level places.

#include "orvane/listing/FileListing.h"

#include "ListingSupport.h"

#include "orvane/platform/FolderReader.h"
#include "orvane/context/AccessTests.h"
#include "orvane/context/ProfileAccess.h"

#include <Poco/Path.h>

#include <algorithm>

namespace Orvane {
namespace Util {

using namespace Listing;

namespace {

const char function[] = "Orvane::Util::getDirectoryListXML";

/// A place without type and ext: path, dirpath, name, then empty modified and size.
std::vector<Child> placeChildren(const std::string& path, const std::string& name)
{
    // Path and dirpath are the same because a place stands for itself, not for an item inside a
    // folder. The texts go into the XML as they come, so callers escape anything that is not a
    // fixed label first.
    return {{"path", path}, {"dirpath", path}, {"name", name}};
}

/// A place with type "dir" and ext "n/a" before the empty modified and size.
void writeTypedPlace(std::string& xml, const std::string& path, const std::string& name)
{
    std::vector<Child> children = placeChildren(path, name);
    // Children appear in the XML in vector order, so these four must be appended after path,
    // dirpath and name.
    children.insert(children.end(),
                    {{"type", "dir"}, {"ext", "n/a"}, {"modified", ""}, {"size", ""}});
    writeElement(xml, "directory", children);
}

// Takes one of two shapes. With roots enabled, the profile's own roots are listed, and the
// desktop, the documents folder and the drives are left out. Otherwise those special folders come
// first and the drives follow. The sync folder is added in both shapes when the profile has one.
std::string topLevel(const Places& places, const Pattern& pathFilter)
{
    std::string xml = "<directories>";
    if (places.rootsEnabled) {
        for (const std::string& root : places.roots) {
            const std::string escaped = escapeText(root);
            writeElement(xml, "directory",
                         {{"path", escaped},
                          {"dirpath", escaped},
                          {"name", escapeText(lastSegment(root))},
                          {"type", "dir"},
                          {"ext", "n/a"},
                          {"isroot", "1"}});
        }
        // The path written here is a token: getDirectoryListXML maps SYNCEDFILES back to the sync
        // folder when it is requested, so both spellings must stay equal. The other branch writes
        // the real folder path instead.
        if (!places.syncDir.empty()) writeTypedPlace(xml, "SYNCEDFILES", "My Synced Files");
    } else {
        if (!places.desktop.empty()) writeTypedPlace(xml, escapeText(places.desktop), "Desktop");
        if (!places.documents.empty()) {
            std::vector<Child> documents =
                placeChildren(escapeText(places.documents), "My Documents");
            documents.insert(documents.end(), {{"modified", ""}, {"size", ""}});
            writeElement(xml, "directory", documents);
        }
        if (!places.syncDir.empty())
            writeTypedPlace(xml, escapeText(places.syncDir), "My Synced Files");
        std::vector<std::string> roots;
        Poco::Path::listRoots(roots);
        for (const std::string& root : roots) {
            // The filter is matched against the raw root, before escapeText can change its
            // characters.
            if (pathFilter.found(root)) continue;
            const std::string escaped = escapeText(root);
            std::vector<Child> drive = placeChildren(escaped, escaped);
            drive.insert(drive.end(), {{"modified", ""}, {"size", ""}});
            writeElement(xml, "directory", drive);
        }
    }
    return xml + "</directories>";
}

}  // namespace

std::string getDirectoryListXML(const std::string& requested)
{
    // Compiled outside the try block, so an invalid filter expression throws to the caller instead
    // of giving an empty list.
    const Pattern pathFilter(ProfileAccess::current()->pathFilterRegex());
    const Places places = Places::current();
    if (!isAllowedPath(requested)) return "<entries></entries>";
    const std::string path = requested == "SYNCEDFILES" ? places.syncDir : requested;
    // Also reached when SYNCEDFILES is requested but the profile has no sync folder, because the
    // mapped path is then empty.
    if (path.empty()) return topLevel(places, pathFilter);
    if (path == "USBDRIVES") return std::string();

    std::string xml = "<directories>";
    try {
        if (!exists(path)) return "<directories></directories>";
        const std::string base = normaliseFolder(path);
        std::vector<std::pair<std::string, std::string>> folders;  // full path, name
        Platform::FolderReader::read(
            base,
            [&](const Platform::FolderEntry& entry) {
            const std::string full = base + entry.name;
            if (pathFilter.found(full)) return true;
            try {
                // Errors of single entries are logged and passed over, so one unreadable item does
                // not cost the caller the rest of the list. Plain files and hidden folders are
                // dropped without a log line.
                if (!entry.error.empty())
                    logIgnored(function, "Exception ignored", entry.error);
                else if (entry.kind == Platform::FolderEntry::KIND_DIRECTORY && !entry.hidden)
                    folders.emplace_back(full, entry.name);
            } catch (const std::exception& e) {
                logIgnored(function, "Exception ignored", e.what());
            }
            return true;
            },
            Platform::FolderReader::DETAIL_KIND);
        // Every full path starts with the same base, so comparing full paths gives the same order
        // as comparing names.
        std::sort(folders.begin(), folders.end(),
                  [](const std::pair<std::string, std::string>& a,
                     const std::pair<std::string, std::string>& b) {
            return nameLess(a.first, b.first);
        });
        // Counted over the whole folder first, so that the log gets one line with a total and not
        // one line for each name.
        std::size_t controlled = 0;
        for (const auto& folder : folders)
            if (isShownReplaced(folder.second)) ++controlled;
        logControlCharacters(function, base, controlled);
        for (const auto& folder : folders) {
            const std::string escaped = escapeText(folder.first);
            writeElement(
                xml, "directory",
                {{"path", escaped}, {"dirpath", escaped}, {"name", escapeText(folder.second)}});
        }
    } catch (const std::exception& e) {
        // The elements are written only after the read has finished, so a folder that cannot be
        // read gives an empty but well-formed directories element.
        logIgnored(function, "Exception ignored ", e.what());
    }
    return xml + "</directories>";
}

}  // namespace Util
}  // namespace Orvane
