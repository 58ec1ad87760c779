#pragma once
// Pieces shared by the folder listings: filters, name order, folder scans, fixed elements.

#include "orvane/listing/ListingEntry.h"

#include <Poco/RegularExpression.h>
#include <Poco/Timestamp.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Orvane {
namespace Util {
namespace Listing {

/// The kind filter of a listing.
enum class Mode { ALL, AUDIO, PICTURES };

/// "audio" and "pictures" pick their modes; anything else lists everything.
Mode modeFromFilter(const std::string& filter);

/// An optional regular expression, compiled caseless; inactive when built from "".
class Pattern {
public:
    /// Throws Poco::RegularExpressionException for an invalid expression.
    explicit Pattern(const std::string& expression);
    bool active() const { return _expression != nullptr; }
    /// True when the expression finds a match anywhere in `text` (false when inactive).
    bool found(const std::string& text) const;

private:
    std::unique_ptr<Poco::RegularExpression> _expression;
};

/// The listings' name order: bytes lower-cased with tolower and compared as signed values,
/// a prefix first; names equal under that order fall back to plain byte order, so that
/// names differing only in case are all listed.
bool nameLess(const std::string& a, const std::string& b);

/// The text after the last dot of the name; "" when there is none.
std::string extensionOf(const std::string& name);

/// The folder with one ending separator, in the platform's native form.
std::string normaliseFolder(const std::string& path);

/// The parent folder of a path, native, ending in a separator; a root is its own parent.
std::string parentFolder(const std::string& path);

/// The last segment of a path as splitFolder gives it.
std::string lastSegment(const std::string& path);

/// True when something exists at the path.
bool exists(const std::string& path);

/// The path when it names a folder (also through a symbolic link), else "".
std::string existingFolder(const std::string& path);

/// What the logged-in profile offers at the top level.
struct Places {
    bool rootsEnabled = false;
    std::vector<std::string> roots;  ///< root paths with filter 1, in stored order
    std::string syncDir;             ///< "" when the profile has no sync folder
    std::string desktop;             ///< the user's desktop folder; "" when it does not exist
    std::string documents;           ///< the user's documents folder; "" when it does not exist

    /// The answers of the installed profile access, and the special folders that exist.
    static Places current();
};

/// One admitted entry of a scanned folder. Size and time are read only for the entries a
/// listing writes, unless the scan had to look at the entry anyway (`examined`).
struct Scanned {
    std::string name;
    bool isDirectory = false;
    bool examined = false;
    Poco::Int64 size = 0;
    Poco::Timestamp::TimeVal modified = 0;  ///< microseconds since 1970 (UTC)
};

/// The admitted folders and files of one folder, each group in name order.
struct FolderContents {
    std::string base;  ///< the normalised folder, ending in a separator
    std::vector<Scanned> folders;
    std::vector<Scanned> files;
};

/// Scans `path` under the listing rules: entries the path filter matches, that the mode or
/// the search (when given and active) refuses, hidden ones and files isAllowedFile refuses
/// are left out. An entry that cannot be examined is logged on "root" as `function`
/// "Exception ignored " and its error, and passed over; names with control characters are
/// logged once (logControlCharacters), and so are names that are not UTF-8. A folder that
/// cannot be read throws.
FolderContents scanFolder(const std::string& path, Mode mode, const Pattern& pathFilter,
                          const Pattern* search, const char* function);

/// Fills `entry` with the record of a scanned entry of the folder `base`, reading its size
/// and time first when the scan did not. False, with `error` set, when the entry can no
/// longer be examined.
bool makeEntry(const std::string& base, const Scanned& scanned, ListingEntry& entry,
               std::string& error);

/// Sets the time texts and number of the record from a modification time.
void setModified(ListingEntry& entry, const Poco::Timestamp& modified);

/// A child element: its name and its text (already escaped).
using Child = std::pair<const char*, std::string>;

/// Appends "<tag>", each child as "<name>text</name>", "</tag>".
void writeElement(std::string& out, const char* tag, const std::vector<Child>& children);

/// The text as a listing writes it: bytes that are not UTF-8 of an XML character become
/// U+FFFD (replaceNonXmlUtf8), then EncodeString escapes it. Valid UTF-8 text gives what
/// EncodeString alone gives.
std::string escapeText(const std::string& text);

/// True when escapeText shows some byte of the name as U+FFFD: a control byte XML cannot
/// carry, or a byte that is not part of UTF-8 (a Latin-1 name, say).
bool isShownReplaced(const std::string& name);

/// Logs `function` + `ignored` + `what` at trace level on "root".
void logIgnored(const char* function, const char* ignored, const std::string& what);

/// Logs at debug level on "root", once for the listing of `folder`, that `count` names in
/// it hold control characters that XML cannot carry or bytes that are not UTF-8: they are
/// shown with U+FFFD (isShownReplaced), and such an entry cannot be reached by the name
/// shown. Nothing when `count` is 0.
void logControlCharacters(const char* function, const std::string& folder, std::size_t count);

}  // namespace Listing
}  // namespace Util
}  // namespace Orvane
