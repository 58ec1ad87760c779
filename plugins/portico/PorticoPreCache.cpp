// The image pre-cache: "startcaching" lists a share's pictures and starts the activity that
// stores their thumbnails and view images; its progress, status and cancel.

#include "PorticoCacheActivity.h"
#include "PorticoForm.h"
#include "PorticoPlugin.h"

#include "orvane/platform/FolderReader.h"
#include "orvane/replies/HTTP.h"
#include "orvane/util/EncodeString.h"
#include "orvane/util/PathContainment.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>

#include <set>

namespace Orvane {
namespace Portico {

namespace {

Poco::Logger& preCacheLogger() { return Poco::Logger::get("Portico"); }

bool isPreCachedType(const std::string& path)
{
    const std::string type = Util::HTTP::getHTTPContentType(path);
    return type == "image/jpeg" || type == "image/png" || type == "image/raw";
}

/// One listing: the share's folder in canonical form and the folders entered so far.
struct PreCacheWalk {
    std::string top;
    std::set<std::string> visited;
    std::vector<std::string>* list;

    void folder(const std::string& path)
    {
        if (Poco::Path(path).depth() == 0) return;
        for (Poco::DirectoryIterator it(path), end; it != end; ++it) {
            try {
                const Poco::File& entry = *it;
                const std::string full = it.path().toString();
                if (!entry.exists() || Platform::isHiddenName(it.name())) continue;
                // A link is followed only to a target inside the share.
                if (entry.isLink() && !Util::isPathInside(full, top)) continue;
                if (entry.isDirectory()) {
                    if (visited.insert(Util::canonicalPath(full)).second) folder(full);
                } else if (entry.isFile() && isPreCachedType(full)) {
                    list->push_back(full);
                }
            } catch (const Poco::Exception& e) {
                preCacheLogger().error(e.displayText());
            }
        }
    }
};

}  // namespace

void PorticoPlugin::recursiveListFolder(int /*shareID*/, const std::string& folder,
                                        std::vector<std::string>& list)
{
    PreCacheWalk walk;
    walk.top = Util::canonicalPath(folder);
    walk.visited.insert(walk.top);
    walk.list = &list;
    try {
        walk.folder(folder);
    } catch (const Poco::Exception& e) {
        preCacheLogger().error(e.displayText());  // the folder itself cannot be read
    }
}

void PorticoPlugin::onStartCaching(const void*, Data::MessagePtr& message)
{
    if (!ownerCheck(message)) return;
    if (_cacheActivity && _cacheActivity->isRunning()) {
        sendSyncResponse(message, std::string());
        return;
    }
    _cacheActivity.reset();  // a finished one: its thread has ended or ends at once

    std::string shareName;
    try {
        shareName = PorticoForm::fromQuery(message).get("sharename");
    } catch (const Poco::Exception& e) {
        preCacheLogger().error(
            "Orvane::Portico::PorticoPlugin::onStartCaching - Caught unhandled Poco exception [" +
            e.message() + "]");
        sendSyncResponse(message, "<images></images>");
        return;
    }
    const PorticoPtr share = _db->getShareByName(shareName);
    auto list = std::make_shared<std::vector<std::string>>();
    if (share) recursiveListFolder(share->getShareID(), share->getShareLocation(), *list);
    _cacheTotal = static_cast<int>(list->size());
    _cacheCompleted = 0;

    std::string answer = "<images>";
    for (const std::string& path : *list)
        answer += "<image>" + Util::EncodeString(path) + "</image>";
    sendSyncResponse(message, answer + "</images>");
    if (!share) return;

    _cacheActivity.reset(new Cache::CacheActivity(
        list, share->getShareID(), getThumbSizePx(share->getThumbSize()),
        getViewSizeWidthPx(share->getViewSize()), getViewSizeHeightPx(share->getViewSize())));
    _cacheActivity->start();
}

void PorticoPlugin::onCancelCaching(const void*, Data::MessagePtr& message)
{
    if (!ownerCheck(message)) return;
    if (_cacheActivity && _cacheActivity->isRunning()) {
        preCacheLogger().error("Canceling caching activity");
        _cacheActivity->stop();
        _cacheActivity->join();
        _cacheActivity.reset();
    }
    sendSyncResponse(message, Util::HTTP::getXMLResult("cancelcaching", 1, std::string()));
}

void PorticoPlugin::onImagePreCache(const void*, Data::MessagePtr& message)
{
    // Only the activity's own progress counts: anyone's web request reaches this operation.
    if (message->getAuthKey().authSource() != Data::AuthKey::AUTH_SOURCE_INTERNAL) return;
    ++_cacheCompleted;
}

void PorticoPlugin::onGetCachingStatus(const void*, Data::MessagePtr& message)
{
    if (!ownerCheck(message)) return;
    sendSyncResponse(message, "<status><cachestatus><total>" + std::to_string(_cacheTotal) +
                                  "</total><completed>" + std::to_string(_cacheCompleted) +
                                  "</completed></cachestatus></status>");
}

void PorticoPlugin::onCancelSync(const void*, Data::MessagePtr&)
{
    // A guest's cancelled or timed-out request sends it too, and the pre-cache belongs to no
    // waiting request: it is left running.
    preCacheLogger().trace("Portico: onCancelSync ");
}

void PorticoPlugin::stopPreCache()
{
    if (!_cacheActivity) return;
    _cacheActivity->stop();
    _cacheActivity->join();
    _cacheActivity.reset();
}

}  // namespace Portico
}  // namespace Orvane
