/*
 * Decides which paths and file names may be reached. The path test takes a filter expression and a
 * list of roots from the current ProfileAccess, while the name test needs no profile. The picture
 * test requires both, or else a place in the upload temp folder.
 */
#include "orvane/context/AccessTests.h"

#include "orvane/platform/Folders.h"
#include "orvane/util/PathContainment.h"
#include "orvane/context/ProfileAccess.h"
#include "orvane/context/UploadFolder.h"

#include <Poco/Exception.h>
#include <Poco/Path.h>
#include <Poco/RegularExpression.h>
#include <Poco/String.h>

#include <memory>

namespace Orvane {
namespace Util {

namespace {

/// True when the path lies inside one of the roots.
bool insideSomeRoot(const std::string& path, const std::vector<std::string>& roots)
{
    // An empty list gives false, and an empty root is skipped so that it can match nothing.
    for (const std::string& root : roots) {
        if (root == "USBDRIVES") {
            for (const std::string& drives : Platform::Folders::removableDriveFolders()) {
                if (isPathInside(path, drives)) return true;
            }
        } else if (!root.empty() && isPathInside(path, root)) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool isAllowedFile(const std::string& name)
{
    static const char* const REFUSED[] = {"ini.db", "profile.db", "profile.vr", "orvane.db",
                                          "rootlist.xml"};
    // Searching the lower-cased text for a substring refuses "Profile.DB" and "profile.db-journal"
    // alike, and also works on the full path that isOfferablePicture passes.
    const std::string lower = Poco::toLower(name);
    for (const char* refused : REFUSED) {
        if (lower.find(refused) != std::string::npos) return false;
    }
    return true;
}

bool isAllowedPath(const std::string& requested, bool)
{
    std::shared_ptr<const ProfileAccess> profile = ProfileAccess::current();
    std::string path = requested;
    if (path == "SYNCEDFILES") {
        path = profile->getOrvaneSyncDir();
        if (path.empty()) return false;
    }
    if (path.empty() || path == "usbdrives" || path == "USBDRIVES") return true;
    if (Util::hasParentComponent(path)) return false;

    const std::string filter = profile->pathFilterRegex();
    std::unique_ptr<Poco::RegularExpression> expression;
    // A malformed filter makes this constructor throw out of isAllowedPath, so callers must be
    // ready for the exception.
    if (!filter.empty())
        expression.reset(new Poco::RegularExpression(filter, Poco::RegularExpression::RE_CASELESS));

    std::string native;
    try {
        native = Poco::Path(path).toString();
    } catch (const Poco::Exception&) {
        return false;
    }
    if (expression) {
        Poco::RegularExpression::Match match;
        // A hit anywhere in the path refuses it, even when the path lies inside a root.
        if (expression->match(native, 0, match) > 0) return false;
    }

    // With roots off, a path that got this far is allowed; with roots on, an empty list refuses
    // it.
    if (!profile->enableRoots()) return true;
    return insideSomeRoot(native, profile->getRootPathList(0));
}

bool isOfferablePicture(const std::string& path)
{
    try {
        return (isAllowedPath(path) && isAllowedFile(path)) || isInUploadTempFolder(path);
    } catch (const std::exception&) {
        return false;  // an invalid path filter refuses
    }
}

}  // namespace Util
}  // namespace Orvane
