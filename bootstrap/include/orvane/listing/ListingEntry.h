#pragma once
// ListingEntry: one file or folder as the folder listings describe it.

#include <Poco/Types.h>

#include <string>

namespace Orvane {
namespace Util {

/// One entry of a folder listing. The texts are stored already escaped for XML; the writer
/// escapes nothing.
struct ListingEntry {
    std::string path;                ///< full native path
    std::string name;                ///< last path component
    std::string ext;                 ///< extension, "n/a" for folders and files without one
    std::string isroot;              ///< "0", or "1" for a top-level place
    std::string type;                ///< "file" or "dir"
    std::string fullfilename;        ///< files: listed folder + name; "" for folders in listings
    std::string size;                ///< readableFileSize(size, 0); "" for folders in listings
    std::string modified;            ///< localNiceTimeStrFromUTCTime of the last change
    std::string dirpath;             ///< parent folder, ending in a separator
    Poco::Int64 modifiedepoch = 0;   ///< last change in whole seconds since 1970 (UTC)
    Poco::Int64 fullsize = 0;        ///< files: the size in bytes; 0 for folders
    Poco::Int32 order = 0;           ///< the favourites position; 0 in listings
    Poco::Int32 favoritelistid = 0;  ///< the favourites list id; 0 in listings
    Poco::Int32 favoriteid = 0;      ///< the favourite's id; 0 in listings

    /// Fills the record from what exists at `path`: false (record untouched) when nothing
    /// exists there or it is hidden. A plain file gets type "file" and its size as fullsize;
    /// anything else type "dir" and ext "n/a" (its size text stays as the platform reports
    /// the size). File-system errors reach the caller as Poco::Exception.
    bool fromPath(const std::string& path);

    /// Appends the "entry" element: path, dirpath, name, ext, isroot, type, fullfilename,
    /// size, modified, then favoritelistid, favoriteid, order (signed decimal), then
    /// fullsize and modifiedepoch (unsigned 64-bit decimal).
    void writeXML(std::string& out) const;
};

}  // namespace Util
}  // namespace Orvane
