/*
 * Scans a folder once, applies the listing rules and hands back folders and files as two sorted
 * groups that the listings turn into XML. Size and time are put off until makeEntry builds the
 * record of an entry that is really written. File-system names stay raw while they are filtered,
 * sorted and used to reach the disk, and pass through escapeText only on their way into XML or the
 * control-character log line. The shared normalised base ends in a separator, so code here joins
 * it and a name by plain concatenation.
 */
#include "ListingSupport.h"

#include "orvane/platform/FolderReader.h"
#include "orvane/context/AccessTests.h"
#include "orvane/util/EncodeString.h"
#include "orvane/util/XmlText.h"
#include "orvane/listing/FileListing.h"
#include "orvane/util/PathUtil.h"
#include "orvane/context/FolderUtil.h"
#include "orvane/context/ProfileAccess.h"
#include "orvane/util/SizeUtil.h"
#include "orvane/replies/TimeUtil.h"

#include <Poco/DateTime.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace Orvane {
namespace Util {
namespace Listing {

namespace {

/// Each byte as the name order sees it: tolower for ASCII, then taken as signed.
const std::array<signed char, 256>& foldTable()
{
    // Built once, on first use, and read-only afterwards. 'A' (65) becomes 97, while byte 0xC3
    // keeps its bits and becomes -61 as a signed value.
    static const std::array<signed char, 256> table = [] {
        std::array<signed char, 256> t{};
        for (int i = 0; i < 256; ++i)
            t[i] = static_cast<signed char>(i < 0x80 ? std::tolower(i) : i);
        return t;
    }();
    return table;
}

bool admitted(Mode mode, const Platform::FolderEntry& entry)
{
    switch (mode) {
    case Mode::AUDIO:
        // Audio mode refuses directories outright. Picture mode looks only at the extension, so a
        // directory passes there only if its name ends in a picture extension.
        return entry.kind != Platform::FolderEntry::KIND_DIRECTORY &&
               isAudioExtension(extensionOf(entry.name));
    case Mode::PICTURES:
        return isPictureExtension(extensionOf(entry.name));
    case Mode::ALL:
        break;
    }
    return true;
}

}  // namespace

Mode modeFromFilter(const std::string& filter)
{
    // The match is exact and case-sensitive, so "Audio" lists everything.
    if (filter == "audio") return Mode::AUDIO;
    if (filter == "pictures") return Mode::PICTURES;
    return Mode::ALL;
}

Pattern::Pattern(const std::string& expression)
{
    if (!expression.empty())
        _expression.reset(
            new Poco::RegularExpression(expression, Poco::RegularExpression::RE_CASELESS, true));
}

bool Pattern::found(const std::string& text) const
{
    // An inactive pattern matches nothing. That suits the path filter, where a match excludes, but
    // a search must check active() first.
    if (!_expression) return false;
    Poco::RegularExpression::Match match;
    return _expression->match(text, 0, match) > 0;
}

bool nameLess(const std::string& a, const std::string& b)
{
    const std::array<signed char, 256>& fold = foldTable();
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        // Signed comparison puts bytes from 0x80 up before all ASCII: a name starting with "é"
        // (first byte 0xC3, -61) sorts ahead of one starting with "a" (97).
        signed char x = fold[static_cast<unsigned char>(a[i])];
        signed char y = fold[static_cast<unsigned char>(b[i])];
        if (x != y) return x < y;
    }
    // Reached when the shared part folds alike. "ab" comes before "abc"; for "B" and "b" the plain
    // comparison decides and puts "B" (66) before "b" (98), which keeps the order repeatable.
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
}

std::string extensionOf(const std::string& name)
{
    // The last dot counts: "a.tar.gz" gives "gz", ".profile" gives "profile", and a name ending in
    // a dot gives an empty string.
    std::string::size_type dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

std::string normaliseFolder(const std::string& path)
{
    std::string folder;
    // With the ending separator Poco::Path takes the last segment for a directory and not a file
    // name, so toString also ends in a separator.
    addEndingSeparator(path, folder);
    return Poco::Path(folder).toString();
}

std::string parentFolder(const std::string& path) { return Poco::Path(path).parent().toString(); }

std::string lastSegment(const std::string& path)
{
    std::string name, folder;
    splitFolder(path, name, folder);
    return name;
}

bool exists(const std::string& path) { return !path.empty() && Poco::File(path).exists(); }

std::string existingFolder(const std::string& path)
{
    try {
        // isDirectory throws for a missing path instead of returning false, hence the catch below.
        if (!path.empty() && Poco::File(path).isDirectory()) return path;
    } catch (const Poco::Exception&) {
        // Missing, or not reachable: not offered.
    }
    return std::string();
}

Places Places::current()
{
    // One shared pointer is held throughout, so the profile's three answers come from the same
    // object even if another is installed meanwhile.
    std::shared_ptr<const ProfileAccess> profile = ProfileAccess::current();
    Places places;
    places.rootsEnabled = profile->enableRoots();
    places.roots = profile->getRootPathList(1);
    places.syncDir = profile->getOrvaneSyncDir();
    places.desktop = existingFolder(getDesktopPath());
    places.documents = existingFolder(getUserHomePath());
    return places;
}

FolderContents scanFolder(const std::string& path, Mode mode, const Pattern& pathFilter,
                          const Pattern* search, const char* function)
{
    FolderContents contents;
    contents.base = normaliseFolder(path);
    const bool searching = search && search->active();
    Platform::FolderReader::read(
        contents.base,
        [&](const Platform::FolderEntry& entry) {
        try {
            // The path filter is tried before the error check, so an unreadable entry it excludes
            // is not even logged. It sees the full path, while the search further down sees only
            // the name.
            if (pathFilter.active() && pathFilter.found(contents.base + entry.name)) return true;
            if (!entry.error.empty()) {
                logIgnored(function, "Exception ignored ", entry.error);
                return true;
            }
            if (!admitted(mode, entry)) return true;
            if (searching && !search->found(entry.name)) return true;
            if (entry.hidden) return true;
            const bool isDirectory = entry.kind == Platform::FolderEntry::KIND_DIRECTORY;
            // What is neither a directory nor a plain file is dropped, and isAllowedFile is asked
            // about plain files only.
            if (!isDirectory &&
                (entry.kind != Platform::FolderEntry::KIND_FILE || !isAllowedFile(entry.name)))
                return true;
            Scanned scanned;
            scanned.name = entry.name;
            scanned.isDirectory = isDirectory;
            scanned.examined = entry.examined;
            scanned.size = entry.size;
            scanned.modified = entry.modified.epochMicroseconds();
            (isDirectory ? contents.folders : contents.files).push_back(std::move(scanned));
        } catch (const std::exception& e) {
            // Caught inside the callback, so a failure on one entry skips that entry and the scan
            // goes on.
            logIgnored(function, "Exception ignored ", e.what());
        }
        return true;
        },
        Platform::FolderReader::DETAIL_KIND);
    std::size_t controlled = 0;
    for (const std::vector<Scanned>* group : {&contents.folders, &contents.files})
        for (const Scanned& scanned : *group)
            if (isShownReplaced(scanned.name)) ++controlled;
    logControlCharacters(function, contents.base, controlled);
    auto byName = [](const Scanned& a, const Scanned& b) { return nameLess(a.name, b.name); };
    std::sort(contents.folders.begin(), contents.folders.end(), byName);
    std::sort(contents.files.begin(), contents.files.end(), byName);
    return contents;
}

void setModified(ListingEntry& entry, const Poco::Timestamp& modified)
{
    entry.modified = localNiceTimeStrFromUTCTime(Poco::DateTime(modified));
    entry.modifiedepoch = static_cast<Poco::Int64>(modified.epochTime());
}

bool makeEntry(const std::string& base, const Scanned& scanned, ListingEntry& entry,
               std::string& error)
{
    Poco::Int64 size = scanned.size;
    Poco::Timestamp modified(scanned.modified);
    // Only entries the scan did not look at cost a disk access here. On failure the function
    // returns before the caller's entry is touched.
    if (!scanned.examined) {
        Platform::FolderEntry look;
        look.name = scanned.name;
        Platform::FolderReader::examine(base, look);
        if (!look.error.empty()) {
            error = look.error;
            return false;
        }
        size = look.size;
        modified = look.modified;
    }
    // Resets a reused record, so that a directory does not inherit the size or fullfilename of a
    // file written earlier.
    entry = ListingEntry();
    const std::string name = escapeText(scanned.name);
    entry.dirpath = escapeText(base);
    entry.path = entry.dirpath + name;
    entry.name = name;
    entry.isroot = "0";
    if (scanned.isDirectory) {
        entry.type = "dir";
        entry.ext = "n/a";
    } else {
        // The extension is taken from the raw name and escaped by itself, because escaping can
        // alter the text.
        const std::string ext = extensionOf(scanned.name);
        entry.type = "file";
        entry.ext = ext.empty() ? "n/a" : escapeText(ext);
        entry.fullfilename = entry.path;
        entry.size = readableFileSize(size, 0);
        entry.fullsize = size;
    }
    setModified(entry, modified);
    return true;
}

void writeElement(std::string& out, const char* tag, const std::vector<Child>& children)
{
    out += "<";
    out += tag;
    out += ">";
    for (const Child& child : children) {
        out += "<";
        out += child.first;
        out += ">";
        // The text is copied as it is; an unescaped ampersand or angle bracket would break the
        // document.
        out += child.second;
        out += "</";
        out += child.first;
        out += ">";
    }
    out += "</";
    out += tag;
    out += ">";
}

std::string escapeText(const std::string& text) { return EncodeString(replaceNonXmlUtf8(text)); }

bool isShownReplaced(const std::string& name)
{
    // Both tests are needed: replaceNonXmlUtf8 keeps every byte below 0x80, so hasNonXmlUtf8 does
    // not notice control bytes.
    return hasForbiddenControlBytes(name) || hasNonXmlUtf8(name);
}

void logIgnored(const char* function, const char* ignored, const std::string& what)
{
    Poco::Logger& log = Poco::Logger::get("root");
    // The three texts are joined without separators, so any spacing must come from the arguments.
    // The level test saves building the string when tracing is off.
    if (log.trace()) log.trace(std::string(function) + ignored + what);
}

void logControlCharacters(const char* function, const std::string& folder, std::size_t count)
{
    if (count == 0) return;
    Poco::Logger& log = Poco::Logger::get("root");
    // The folder is written as the listing writes it, so that the line holds no control byte.
    if (log.debug())
        log.debug(std::string(function) +
                  " shows control characters or bytes that are not UTF-8 as U+FFFD in " +
                  std::to_string(count) + " names in " + escapeText(folder));
}

}  // namespace Listing
}  // namespace Util
}  // namespace Orvane
