#pragma once
// The pieces the share pages are written from: escaping for each place a text goes, the
// order of names, labels, and the parts every page shares.

#include <Poco/Types.h>

#include <functional>
#include <string>

namespace Orvane {
namespace Portico {

/// The text for HTML character data or a quoted attribute: "&", "<", ">", the double quote
/// and the apostrophe as character references; every other byte as it is.
std::string htmlText(const std::string& text);

/// The text as one percent-encoded path segment or query value: every byte but letters,
/// digits and "-_.~" as "%" and two upper-case hexadecimal digits.
std::string urlPart(const std::string& text);

/// A relative path ("a/b c/") percent-encoded segment by segment, its "/" kept.
std::string urlPath(const std::string& path);

/// The text as a double-quoted JavaScript string literal that may stand inside an HTML
/// script element: quotes, backslash, "<", ">", "&", control characters, U+2028 and U+2029
/// as escapes.
std::string jsString(const std::string& text);

/// The name as a label of at most `longest` characters (UTF-8 characters, not bytes): a
/// longer one shows its first `head` characters, "..." and its last `tail`.
std::string nameLabel(const std::string& name, std::size_t longest, std::size_t head,
                      std::size_t tail);

/// The pages' order of names: lowered character by character (ASCII) and compared by code,
/// a prefix first; names equal so are ordered by their bytes, so both are kept.
struct NameOrder {
    bool operator()(const std::string& a, const std::string& b) const;
};

/// The extension: the text after the last "." of the name, "" when it has none.
std::string nameExtension(const std::string& name);

/// True for the extensions "mp3" and "MP3" (and no other spelling).
bool isMusicExtension(const std::string& extension);

/// Whether the entry at `path` (native) may be listed on a share page: not refused by the
/// file and path filters, not hidden, and, when `location` is given, inside it (a link
/// leading out of the share is not).
bool isListedEntry(const std::string& path, const std::string& location);

/// When the text holds a "/", `head` gets the text before the first one and `tail` the rest;
/// else `head` gets the whole text and `tail` stays as it was.
void splitAtFirstSlash(const std::string& text, std::string& head, std::string& tail);

/// The bytes of the files below the folder, hidden files and everything below hidden
/// folders left out; links to folders are not followed (a link never counts twice and a
/// cycle ends). An entry that cannot be read counts nothing.
Poco::UInt64 getFolderSize(const std::string& folderPath);

/// The bytes a share's folder holds against its size limit: what getFolderSize counts, and
/// the guests' unfinished upload parts kept beside those files (hidden, so getFolderSize
/// leaves them out). A part unchanged for longer than the setting "UploadPartKeepHours" (24)
/// that no upload is writing is removed first and counts nothing.
Poco::UInt64 getShareUse(const std::string& location);

/// What the three folder pages share. Every text they take is written escaped.
struct SharePage {
    /// The share name and the path inside the share ("" or ending in "/").
    SharePage(const std::string& shareName, const std::string& relativePath);

    /// "/app/portico/share/" + encoded share name + "/" + encoded path: the page's address.
    std::string address;
    /// Share name + "/" + path, HTML-escaped: the location shown in the box.
    std::string location;
    /// The logo's address, the share's top page.
    std::string top;

    /// The head's opening: doctype, html, head, the two meta elements and the title.
    static std::string headStart(const std::string& title);
    /// The hidden loading spinner and the script that hides it.
    static std::string spinner();
    /// The functions hideSpinner() and showSpinner(), as script text.
    static std::string spinnerFunctions();
    /// The header: "content_wrapper", "content" and "header" open, the logo, "header_text"
    /// with "Home" and, when `slideShow`, the slide-show entry; "header" closes.
    std::string header(bool slideShow) const;
    /// The view tabs: "Files", "Gallery" and, with `music`, "Music", the `active` one
    /// ("files", "gallery" or "music") marked; `accessMode` carried in every link.
    std::string tabs(const std::string& active, bool music, const std::string& accessMode) const;
    /// The footer naming the profile's owner, the product and now.
    static std::string footer();
};

/// Calls `visit` with the name and native path of each entry of the folder that a share page
/// may list (isListedEntry), in the order the file system gives. An entry that cannot be
/// examined is logged at trace level and left out; a folder that cannot be listed throws.
void forEachListedEntry(const std::string& folderPath, const std::string& location,
                        const std::function<void(const std::string& name, const std::string& path,
                                                 bool folder)>& visit);

}  // namespace Portico
}  // namespace Orvane
