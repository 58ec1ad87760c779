/*
 * Fills an entry record from a path on disk and writes a record out as one XML entry element. Text
 * is escaped when the record is filled, and writing copies it unchanged, so whoever sets a text
 * field must escape it first. Folder listings fill the same record through makeEntry instead and
 * share only the writing step.
 */
#include "orvane/listing/ListingEntry.h"

#include "ListingSupport.h"

#include "orvane/util/SizeUtil.h"

#include <Poco/File.h>
#include <Poco/Path.h>

namespace Orvane {
namespace Util {

namespace {

void writeChild(std::string& out, const char* tag, const std::string& text)
{
    out += "<";
    out += tag;
    out += ">";
    out += text;
    out += "</";
    out += tag;
    out += ">";
}

}  // namespace

bool ListingEntry::fromPath(const std::string& path)
{
    Poco::File file(path);
    if (!file.exists() || file.isHidden()) return false;
    Poco::Path parsed(path);
    // Turns a trailing folder segment into a file name, so "/music/rock/" gives the name "rock"
    // and the parent "/music/", just as "/music/rock" does. Without it the name of such a path
    // would be empty.
    parsed.makeFile();
    const std::string bareName = parsed.getFileName();
    const std::string extension = Listing::extensionOf(bareName);
    const Poco::Int64 bytes = static_cast<Poco::Int64>(file.getSize());
    const Poco::Timestamp changed = file.getLastModified();
    const bool plainFile = file.isFile();

    // Set for folders as well, as is the size text; makeEntry fills these two for files only.
    fullfilename = Listing::escapeText(path);
    size = readableFileSize(bytes, 0);
    Listing::setModified(*this, changed);
    this->path = fullfilename;
    dirpath = Listing::escapeText(parsed.parent().toString());
    name = Listing::escapeText(bareName);
    isroot = "0";
    if (plainFile) {
        type = "file";
        ext = extension.empty() ? "n/a" : Listing::escapeText(extension);
        fullsize = bytes;
    } else {
        type = "dir";
        ext = "n/a";
    }
    return true;
}

void ListingEntry::writeXML(std::string& out) const
{
    out += "<entry>";
    writeChild(out, "path", path);
    writeChild(out, "dirpath", dirpath);
    writeChild(out, "name", name);
    writeChild(out, "ext", ext);
    writeChild(out, "isroot", isroot);
    writeChild(out, "type", type);
    writeChild(out, "fullfilename", fullfilename);
    writeChild(out, "size", size);
    writeChild(out, "modified", modified);
    writeChild(out, "favoritelistid", std::to_string(favoritelistid));
    writeChild(out, "favoriteid", std::to_string(favoriteid));
    writeChild(out, "order", std::to_string(order));
    // Printed as unsigned: a negative value would come out wrapped, -1 as 18446744073709551615.
    writeChild(out, "fullsize", std::to_string(static_cast<Poco::UInt64>(fullsize)));
    writeChild(out, "modifiedepoch", std::to_string(static_cast<Poco::UInt64>(modifiedepoch)));
    out += "</entry>";
}

}  // namespace Util
}  // namespace Orvane
