/*
 * Prepares a thumbnail and a slide for each image of a list on one background thread, and posts a
 * message for each path it handles, whether or not the pictures were made. start launches the
 * loop, stop sets a flag that the loop reads between images, and join waits for the thread's end.
 * One mutex keeps start and join from touching the thread object at the same time.
 */
#include "PorticoCacheActivity.h"

#include "orvane/dispatch/Accessors.h"
#include "orvane/dispatch/Dispatcher.h"
#include "orvane/image/ScaledPicture.h"
#include "orvane/message/AuthKey.h"
#include "orvane/replies/MessageUtil.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>

#include <exception>

namespace Orvane {
namespace Cache {

namespace {

Poco::Logger& cacheActivityLogger() { return Poco::Logger::get("Portico"); }

}  // namespace

// A null list becomes an empty one, so doActivity can dereference it without a test.
CacheActivity::CacheActivity(PathList list, int shareID, int thumbSize, int viewWidth,
                             int viewHeight)
    : _list(list ? std::move(list) : std::make_shared<const std::vector<std::string>>()),
      _shareID(shareID),
      _thumbSize(thumbSize),
      _viewWidth(viewWidth),
      _viewHeight(viewHeight),
      _stopped(false),
      _running(false)
{
}

CacheActivity::~CacheActivity()
{
    // Stopping first limits the wait to the image in progress. The join is required, because
    // destroying a std::thread that is still joinable ends the process.
    stop();
    join();
}

void CacheActivity::start()
{
    std::lock_guard<std::mutex> lock(_joining);
    // A thread that has finished stays joinable until join is called, so start does nothing before
    // then.
    if (_thread.joinable() || _running) return;
    // Set before the thread exists: set afterwards, it could overwrite the false of a thread that
    // had already finished.
    _running = true;
    try {
        _thread = std::thread(&CacheActivity::doActivity, this);
    } catch (...) {
        // No thread will clear the flag if creation fails, and a flag left true would block later
        // starts.
        _running = false;
        throw;
    }
}

void CacheActivity::stop() { _stopped = true; }

void CacheActivity::join()
{
    std::lock_guard<std::mutex> lock(_joining);
    if (_thread.joinable()) _thread.join();
}

void CacheActivity::doActivity()
{
    const std::size_t count = _list->size();
    for (std::size_t i = 0; i < count; ++i) {
        cacheImage((*_list)[i], _shareID);
        // Read after the image, so a stop never interrupts one halfway.
        if (_stopped) break;
    }
    _running = false;
}

void CacheActivity::cacheImage(const std::string& path, int shareID)
{
    Data::MessagePtr message = Util::MessageUtil::createNewMessage("portico", "imageprecache");
    Data::VariantRow& row = (*message)["PORTICO"];
    row["IMAGEPATH"] = path;
    row["SHAREID"] = Data::VariantField(shareID);
    try {
        row["THUMBSIZE"] = Data::VariantField(_thumbSize);
        row["VIEWSIZEWIDTH"] = Data::VariantField(_viewWidth);
        row["VIEWSIZEHEIGHT"] = Data::VariantField(_viewHeight);
        const Poco::File file(path);
        if (file.exists() && !file.isDirectory()) {
            // The view image is not made when the thumbnail fails.
            Data::storeScaledPicture(Data::ScaledKind::Thumbnail, path, _thumbSize, _thumbSize);
            Data::storeScaledPicture(Data::ScaledKind::Slide, path, _viewWidth, _viewHeight);
            postMessage(message);
            return;
        }
    } catch (const Poco::Exception&) {
        cacheActivityLogger().trace(":E: Poco exception while caching image-" + path);
    } catch (const std::exception&) {
        cacheActivityLogger().trace(":E: Std exception while caching image-" + path);
    } catch (...) {
        cacheActivityLogger().trace(":E: Unknown exception while caching image-" + path);
    }
    // Reached when the path is missing, is a directory or caused an exception; the success path
    // sets no IMAGESIZE.
    row["IMAGESIZE"] = Data::VariantField(static_cast<long long>(0));
    postMessage(message);
}

void CacheActivity::postMessage(const Data::MessagePtr& message)
{
    message->setAuthKey(Data::AuthKey(Data::AuthKey::AUTH_SOURCE_INTERNAL,
                                      Data::AuthKey::AUTH_ROLE_OWNER,
                                      Data::AuthKey::AUTH_LOCATION_LOCAL, std::string()));
    Orvane::Dispatcher()->postMessage(message);
}

}  // namespace Cache
}  // namespace Orvane
