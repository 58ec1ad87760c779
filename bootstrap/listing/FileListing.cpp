// The page, position and single-entry listings, and the kind tests they share.

#include "orvane/listing/FileListing.h"

#include "ListingSupport.h"

#include "orvane/context/AccessTests.h"
#include "orvane/context/ProfileAccess.h"

#include <Poco/Path.h>

#include <cctype>

namespace Orvane {
namespace Util {

using namespace Listing;

namespace {

const char fileListFunction[] = "Orvane::Util::getFileListXML";
const char filePosFunction[] = "Orvane::Util::getFileListPosXML";

// A substring test on the lower-cased extension, not an equality test: "MP3" matches "mp3", and so
// would a longer extension such as "mp3x". An empty extension matches nothing, since no word in
// the lists is empty.
bool containsAny(const std::string& extension, std::initializer_list<const char*> words)
{
    std::string lower(extension);
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which bytes from 0x80 up give where char is signed.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* word : words)
        if (lower.find(word) != std::string::npos) return true;
    return false;
}

/// A top-level place or drive: path, dirpath, name, type "dir", ext "n/a", isroot "1".
void writeListPlace(std::string& xml, const std::string& path, const std::string& name)
{
    writeElement(xml, "entry",
                 {{"path", path},
                  {"dirpath", path},
                  {"name", name},
                  {"type", "dir"},
                  {"ext", "n/a"},
                  {"isroot", "1"}});
}

/// Desktop and My Documents when they exist, then (when `syncDir` is not empty) My Synced
/// Files.
void writeListPlaces(std::string& xml, const Places& places, const std::string& syncDir)
{
    if (!places.desktop.empty()) writeListPlace(xml, escapeText(places.desktop), "Desktop");
    if (!places.documents.empty())
        writeListPlace(xml, escapeText(places.documents), "My Documents");
    if (!syncDir.empty()) writeListPlace(xml, escapeText(syncDir), "My Synced Files");
}

/// Every drive root the path filter does not match and the search, when given and active,
/// does match.
void writeListDrives(std::string& xml, const Pattern& pathFilter, const Pattern* search)
{
    std::vector<std::string> roots;
    Poco::Path::listRoots(roots);
    for (const std::string& root : roots) {
        if (pathFilter.found(root)) continue;
        // A null or inactive search must be told apart from one that fails to match: found() is
        // false for an inactive pattern, so without the active() test an empty search would hide
        // every drive.
        if (search && search->active() && !search->found(root)) continue;
        const std::string escaped = escapeText(root);
        writeListPlace(xml, escaped, escaped);
    }
}

/// The top level of a page listing (no paging).
std::string topLevelPage(const Places& places, const Pattern& pathFilter, const Pattern& search)
{
    std::string xml = "<entries><meta><parentpath></parentpath></meta>";
    if (places.rootsEnabled) {
        for (const std::string& root : places.roots) {
            const std::string escaped = escapeText(root);
            writeListPlace(xml, escaped, escapeText(lastSegment(root)));
        }
        // The token is sent in place of the path, and getFileListXML and getFileListPosXML turn it
        // back into the sync folder.
        if (!places.syncDir.empty()) writeListPlace(xml, "SYNCEDFILES", "My Synced Files");
    } else {
        writeListPlaces(xml, places, places.syncDir);
        writeListDrives(xml, pathFilter, &search);
    }
    return xml + "</entries>";
}

/// Appends the record of one scanned entry; false (logged) when it can no longer be read.
bool writeEntry(std::string& xml, const std::string& base, const Scanned& scanned)
{
    ListingEntry entry;
    std::string error;
    // The record is complete before anything is appended, so an entry that has vanished since the
    // scan leaves no partial element in the XML.
    if (!makeEntry(base, scanned, entry, error)) {
        logIgnored(fileListFunction, "Exception ignored ", error);
        return false;
    }
    entry.writeXML(xml);
    return true;
}

/// Writes the page window of the folders, then the files.
void writePage(std::string& xml, const FolderContents& contents, Poco::Int32 start,
               Poco::Int32 limit)
{
    // The index runs on from folders to files, while written counts only records really appended.
    // With 3 folders, 4 files, start 2 and limit 3, the page holds the last folder (index 2) and
    // the first two files (3 and 4). An entry that cannot be read uses up an index but no place on
    // the page.
    Poco::Int32 index = 0;
    Poco::Int32 written = 0;
    for (const Scanned& folder : contents.folders) {
        // The start test comes first, so entries before the window are never examined on disk.
        // This is what keeps late pages of a large folder cheap.
        if (index >= start && writeEntry(xml, contents.base, folder)) {
            if (++written >= limit) return;
        }
        ++index;
    }
    for (const Scanned& file : contents.files) {
        if (written >= limit) return;
        if (index >= start && writeEntry(xml, contents.base, file)) {
            if (++written >= limit) return;
        }
        ++index;
    }
}

}  // namespace

bool isAudioExtension(const std::string& extension)
{
    return containsAny(extension, {"mp3", "wav", "wma", "m4a", "ogg", "flac", "aac", "m4b"});
}

bool isPictureExtension(const std::string& extension)
{
    return containsAny(extension, {"jpg", "jpeg", "png", "cr2", "nef", "crw", "arw", "raf", "pef"});
}

std::string getFileListXML(const std::string& requested, Poco::Int32 start, Poco::Int32 limit,
                           const std::string& filter, const std::string& search)
{
    const Mode mode = modeFromFilter(filter);
    // Answered before the profile, the filters or the access test are consulted. The reply is an
    // empty string, not an empty entries element.
    if (mode == Mode::ALL && (requested == "USBDRIVES" || filter == "usbdrives"))
        return std::string();
    const Places places = Places::current();
    // The token is resolved before the access test, so isAllowedPath judges the real folder.
    const std::string path = requested == "SYNCEDFILES" ? places.syncDir : requested;
    const Pattern pathFilter(ProfileAccess::current()->pathFilterRegex());
    const Pattern searchPattern(search);

    if (!isAllowedPath(path)) return "<entries></entries>";
    // Only an unfiltered listing has a top level; the audio and pictures modes get an empty
    // element, as there are no files to show there.
    if (path.empty())
        return mode == Mode::ALL ? topLevelPage(places, pathFilter, searchPattern)
                                 : "<entries></entries>";
    if (path == "USBDRIVES") return std::string();

    std::string xml = "<entries>";
    try {
        if (!exists(path)) return "<entries></entries>";
        const FolderContents contents =
            scanFolder(path, mode, pathFilter, &searchPattern, fileListFunction);
        // The total counts what is left after the filters, the mode and the search, not everything
        // in the folder, so it fits the start and limit of the same query.
        const Poco::Int32 total =
            static_cast<Poco::Int32>(contents.folders.size() + contents.files.size());
        xml += "<meta><parentpath>" + escapeText(parentFolder(path)) + "</parentpath>";
        // A limit of -1 means no paging: the total is left out, and the window below takes the
        // full count as its limit, so everything from start on is written.
        if (limit != -1) xml += "<total>" + std::to_string(total) + "</total>";
        xml += "</meta>";
        writePage(xml, contents, start, limit == -1 ? total : limit);
    } catch (const std::exception& e) {
        // If the scan throws, only the opening tag has been written, and the closing tag added
        // below turns that into an empty, well-formed reply.
        logIgnored(fileListFunction, "Exception ignored ", e.what());
    }
    return xml + "</entries>";
}

std::string getFileListPosXML(const std::string& requested, const std::string& filter,
                              const std::string& name)
{
    const Mode mode = modeFromFilter(filter);
    const std::string path =
        requested == "SYNCEDFILES" ? ProfileAccess::current()->getOrvaneSyncDir() : requested;
    const Pattern pathFilter(ProfileAccess::current()->pathFilterRegex());

    if (!isAllowedPath(path)) return "<entries></entries>";
    if (path.empty()) {
        std::string xml = "<entries>";
        writeListPlaces(xml, Places::current(), std::string());
        // No search is passed, so only the path filter can drop a drive, and this reply carries no
        // meta element.
        writeListDrives(xml, pathFilter, nullptr);
        return xml + "</entries>";
    }

    std::string xml = "<entries>";
    try {
        if (!exists(path)) return "<entries></entries>";
        const FolderContents contents =
            scanFolder(path, mode, pathFilter, nullptr, filePosFunction);
        xml += "<meta> <total>" + std::to_string(contents.folders.size() + contents.files.size()) +
               "</total>";
        long index = 0;
        long found = -1;
        // Walks folders and then files, the order writePage uses, so the index can serve as a
        // start value for getFileListXML with the same filter and no search. With 3 folders, the
        // second file has index 4.
        for (const std::vector<Scanned>* group : {&contents.folders, &contents.files}) {
            for (const Scanned& entry : *group) {
                // The caller's name is compared in escaped form, as the listings show it.
                // Different names can look alike once bad bytes have become U+FFFD; the first one
                // wins. The result stays -1 when nothing matches.
                if (found < 0 && escapeText(entry.name) == name) found = index;
                ++index;
            }
        }
        xml += "<index>" + std::to_string(found) + "</index></meta>\n";
    } catch (const std::exception& e) {
        logIgnored(filePosFunction, "Exception ignored ", e.what());
    }
    return xml + "</entries>";
}

std::string getFileEntryXML(const std::string& path, Poco::Int32 favoritelistid,
                            Poco::Int32 favoriteid, Poco::Int32 order, const std::string& filter)
{
    ListingEntry entry;
    // A missing or hidden item gives an empty string. There is no try block here, so a Poco
    // exception raised while the item is read reaches the caller.
    if (!entry.fromPath(path)) return std::string();
    const Mode mode = modeFromFilter(filter);
    // Folders and files without an extension carry "n/a", which holds none of the listed words, so
    // both filtered modes refuse them.
    if (mode == Mode::AUDIO && !isAudioExtension(entry.ext)) return std::string();
    if (mode == Mode::PICTURES && !isPictureExtension(entry.ext)) return std::string();
    // Set after fromPath, which fills only what the file system can tell about the item.
    entry.favoritelistid = favoritelistid;
    entry.favoriteid = favoriteid;
    entry.order = order;
    std::string xml;
    entry.writeXML(xml);
    return xml;
}

}  // namespace Util
}  // namespace Orvane
