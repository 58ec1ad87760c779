#pragma once
// FileListing: the XML texts with which browsers and guests walk the computer's folders.
//
// A path is a native folder path, or one of the words "" (the top-level places),
// "SYNCEDFILES" (the profile's sync folder) and "USBDRIVES" (removable drives, answered
// with an empty text). Entries the profile's path filter matches (case-insensitive, anywhere
// in the full path) are never listed, nor hidden entries, nor the system's own files
// (isAllowedFile). Names sort by bytes lower-cased with tolower and taken as signed, so
// UTF-8 letters come before ASCII; folders come before files. Every variable text is
// escaped with EncodeString after each byte that is not UTF-8 of an XML character (a
// Latin-1 name, say) became U+FFFD, so that the document is well-formed whatever bytes a
// name holds; such an entry cannot be reached by the name shown. No declaration, no
// whitespace between elements. The file system is read afresh at every call; any thread
// may call.

#include <Poco/Types.h>

#include <string>

namespace Orvane {
namespace Util {

/// True when the lower-cased extension contains mp3, wav, wma, m4a, ogg, flac, aac or m4b.
bool isAudioExtension(const std::string& extension);

/// True when the lower-cased extension contains jpg, jpeg, png, cr2, nef, crw, arw, raf or
/// pef.
bool isPictureExtension(const std::string& extension);

/// The sub-folders of `path` as "<directories>" of "directory" elements, or the top-level
/// places for "". A path outside the allowed roots gives "<entries></entries>"; a missing
/// or unreadable folder "<directories></directories>".
std::string getDirectoryListXML(const std::string& path);

/// One page of the entries of `path` (folders, then files): skip `start` entries, write at
/// most `limit` (-1 for all). `filter` "audio" or "pictures" admits only those kinds;
/// "usbdrives" answers "". `search`, when not empty, is a regular expression that must find
/// a match (case-insensitive) in each entry's name. An invalid path filter or search
/// expression raises Poco::RegularExpressionException.
std::string getFileListXML(const std::string& path, Poco::Int32 start, Poco::Int32 limit,
                           const std::string& filter, const std::string& search);

/// The total and the position ("<index>", -1 when absent) of the entry whose escaped name
/// is `name` in the listing of `path` under `filter`; the index element is followed by a
/// line break. A path outside the allowed roots gives "<entries></entries>".
std::string getFileListPosXML(const std::string& path, const std::string& filter,
                              const std::string& name);

/// The "entry" element of the file or folder at `path` with the favourites' numbers, or ""
/// when nothing is there, it is hidden, or `filter` ("audio", "pictures") refuses its
/// extension. File-system errors reach the caller as Poco::Exception.
std::string getFileEntryXML(const std::string& path, Poco::Int32 favoritelistid,
                            Poco::Int32 favoriteid, Poco::Int32 order, const std::string& filter);

/// The bare name of the first jpg, jpeg, png or gif file found directly in the folder, in
/// the file system's order; "" when there is none or the folder is missing.
std::string getFolderImage(const std::string& path);

}  // namespace Util
}  // namespace Orvane
