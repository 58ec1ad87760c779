#pragma once
// FolderReader: the entries of one folder with their kind, size and time.

#include <Poco/Timestamp.h>
#include <Poco/Types.h>

#include <functional>
#include <string>

namespace Orvane {
namespace Platform {

/// The platform's hidden mark of a bare name: it begins with "." ("." and ".." too).
bool isHiddenName(const std::string& name);

/// One entry of a folder as the file system reports it (links followed, like Poco::File).
struct FolderEntry {
    enum Kind { KIND_DIRECTORY, KIND_FILE, KIND_OTHER };

    std::string name;             ///< the bare name
    Kind kind = KIND_OTHER;       ///< folder, plain file, or anything else (device, socket, ...)
    bool hidden = false;          ///< the platform's hidden mark: the name begins with "."
    bool examined = false;        ///< true when size and modified below were read
    Poco::Int64 size = 0;         ///< the size in bytes the file system reports
    Poco::Timestamp modified{0};  ///< last modification, in whole seconds
    std::string error;            ///< why the entry could not be examined; "" when it was
};

/// Reads folders entry by entry in the order the file system gives.
class FolderReader {
public:
    /// How much a read looks at each entry.
    enum Detail {
        DETAIL_FULL,  ///< kind, size and time of every entry (one look at each)
        DETAIL_KIND,  ///< the kind only, from the folder itself where it says; size and time
                      ///< are read (examined set) only where the kind needed a look anyway
        DETAIL_ENTRY  ///< as DETAIL_FULL, but of the entry itself: a symbolic link is not
                      ///< followed and reads as KIND_OTHER
    };

    /// Calls `visit` for every entry of `folder` but "." and "..", until it answers false.
    /// An entry that cannot be examined (a dangling link, a race with a deletion) is still
    /// handed over, with `error` set and only its name and hidden mark filled. A folder that
    /// cannot be opened or read throws the Poco::FileException of the failure
    /// (FileNotFoundException, FileAccessDeniedException, ...); what `visit` throws passes
    /// through.
    static void read(const std::string& folder,
                     const std::function<bool(const FolderEntry&)>& visit,
                     Detail detail = DETAIL_FULL);

    /// Looks at the entry named `entry.name` in `folder` and fills its kind, size and time
    /// (examined set), or its error when it cannot be examined.
    static void examine(const std::string& folder, FolderEntry& entry);
};

}  // namespace Platform
}  // namespace Orvane
