// The picture commands of the local command service: thumbnails and slides scaled once and kept
// in the picture folder's image cache, folder covers, and turning a picture.

#include "orvane/usermanager/UserManager.h"

#include "CommandSupport.h"
#include "QueryFields.h"
#include "orvane/context/AccessTests.h"
#include "orvane/image/Image.h"
#include "orvane/image/LocalCacheDBHolderAccessor.h"
#include "orvane/image/OrvaneCacheDB.h"
#include "orvane/image/ScaledPicture.h"
#include "orvane/replies/HTTP.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/replies/WebProtocol.h"
#include "orvane/util/ContentDisposition.h"
#include "orvane/util/PathUtil.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Path.h>

#include <cstdlib>
#include <string>

namespace Orvane {
namespace System {

using namespace CommandSupport;

using Util::HTTP;
using Util::MessageUtil;

namespace {

// The resource archive's two default pictures.
const char* const kCannotFind = "standard/photos_cannotfind.gif";
const char* const kAlbumFolder = "standard/album_folder.jpg";

// The cover names of a folder, in the order they are looked for.
const char* const kCoverNames[] = {"folder.jpg", "Folder.jpg",  "folder.jpeg", "Folder.jpeg",
                                   "FOLDER.jpg", "FOLDER.jpeg", "FOLDER.JPG",  "FOLDER.JPEG"};

bool isFile(const std::string& path)
{
    if (path.empty()) return false;
    const Poco::File file(path);
    return file.exists() && file.isFile();
}

// The default size of a thumbnail asked for without one.
const int kThumbnailWidth = 128;
const int kThumbnailHeight = 128;

}  // namespace

void UserManager::answerDefaultPicture(const Data::MessagePtr& request, const char* member)
{
    Data::MessagePtr reply = MessageUtil::createNewMessage("SyncProxyService", "SYNC");
    HTTP::loadVfsFile(reply, kResources, member);
    postReply(request, reply);
}

struct UserManager::PictureSlot : Data::ScaledPictureSlot {};

Data::RawDataPtr UserManager::cachedPicture(PictureKind kind, const std::string& path,
                                            const std::string& stamp, int width, int height,
                                            PictureSlot& slot, const char* handler) const
{
    Data::RawDataPtr bytes = Data::cachedScaledPicture(
        kind == PictureKind::Thumbnail ? Data::ScaledKind::Thumbnail : Data::ScaledKind::Slide,
        path, stamp, width, height, slot);
    if (slot.cache.isNull()) logBracket(handler, "Cannot Find CacheDB");
    return bytes;
}

void UserManager::answerPicture(PictureKind kind, const std::string& name,
                                const Data::RawDataPtr& bytes, const Data::MessagePtr& request)
{
    Data::MessagePtr reply = MessageUtil::createNewMessage("SyncProxyService", "SYNC");
    reply->setRawData(bytes);
    reply->setFromService(_name);
    MessageUtil::addHTTPResponse(reply, 200, "image/jpeg");
    Data::VariantRow& response = (*reply)[Util::WebProtocol::kResponseRow];
    response[Util::WebProtocol::kCacheControl] = std::string("max-age=1800");
    if (kind == PictureKind::Slide)
        response[Util::WebProtocol::kContentDisposition] = Util::contentDisposition("inline", name);
    postReply(request, reply);
}

void UserManager::serveScaledPicture(PictureKind kind, const std::string& path, int width,
                                     int height, const Data::MessagePtr& request,
                                     const char* handler)
{
    bool answered = false;
    try {
        Data::serveScaledPicture(kind == PictureKind::Thumbnail ? Data::ScaledKind::Thumbnail
                                                                : Data::ScaledKind::Slide,
                                 path, width, height, Data::ScaledPictureSource(),
                                 [&](const std::string& name, const Data::RawDataPtr& bytes) {
            answered = true;
            answerPicture(kind, name, bytes, request);
        });
    } catch (const std::exception& e) {
        logBracket(handler, e.what());
        if (!answered) answerDefaultPicture(request, kCannotFind);
    }
}

bool UserManager::answerCachedThumbnail(Data::MessagePtr& message)
{
    // Only the owner's request past the gate, for a picture the cache holds; every other case
    // (a refusal, a guest, a picture to scale) is left to the service thread, which runs the
    // whole command. Nothing is answered here but the hit.
    const char* const handler = "onGetFSThumbImage";
    PictureSlot slot;
    Data::RawDataPtr bytes;
    try {
        bool sourceFailed = false;
        if (gateRefusal(message, sourceFailed)) return false;
        // The three fields as the command's form reads them; a query the form would read
        // with more care, or without a name, is left to the command.
        QueryField fields[] = {{"name"}, {"width"}, {"height"}};
        if (!readQueryFields(queryText(message), fields, 3) || !fields[0].found) return false;
        const std::string& name = fields[0].value;
        const int width = fields[1].found ? std::atoi(fields[1].value.c_str()) : kThumbnailWidth;
        const int height = fields[2].found ? std::atoi(fields[2].value.c_str()) : kThumbnailHeight;
        // One look at the file tells both that it is one and which cached row is current.
        std::string stamp;
        if (!Util::isAllowedPath(name, false) || !Data::pictureFileStamp(name, stamp)) return false;
        bytes = cachedPicture(PictureKind::Thumbnail, name, stamp, width, height, slot, handler);
        if (!bytes) return false;
    } catch (const std::exception&) {
        return false;
    }
    try {
        answerPicture(PictureKind::Thumbnail, slot.name, bytes, message);
    } catch (const std::exception& e) {
        logBracket(handler, e.what());
        answerDefaultPicture(message, kCannotFind);
    }
    return true;
}

void UserManager::processThumbImageRequest(const std::string& path, int width, int height,
                                           const Data::MessagePtr& request)
{
    serveScaledPicture(PictureKind::Thumbnail, path, width, height, request,
                       "processThumbImageRequest");
}

void UserManager::onGetFSThumbImage(const void*, Data::MessagePtr& message)
{
    onGetFSScaledImage(message, "onGetFSThumbImage", PictureKind::Thumbnail, 128, 128,
                       "processThumbImageRequest");
}

void UserManager::onGetFSSlideImage(const void*, Data::MessagePtr& message)
{
    onGetFSScaledImage(message, "onGetFSSlideImage", PictureKind::Slide, 800, 600,
                       "onGetFSSlideImage");
}

void UserManager::onGetFSScaledImage(Data::MessagePtr& message, const char* handler,
                                     PictureKind kind, int defaultWidth, int defaultHeight,
                                     const char* servingName)
{
    if (!passesSource(message, handler)) return;
    const GuestGate gate = guestGate(message, false, false);
    if (gate == GuestGate::Done) return;
    if (gate == GuestGate::Owner && !passesGate(message, handler)) return;

    Poco::Net::HTMLForm form;
    readForm(message, FormSource::Query, form);
    try {
        const std::string name = form.get("name");
        const int width = form.has("width") ? std::atoi(form.get("width").c_str()) : defaultWidth;
        const int height = form.has("height") ? std::atoi(form.get("height").c_str())
                                              : defaultHeight;
        if (Util::isAllowedPath(name, false) && isFile(name))
            serveScaledPicture(kind, name, width, height, message, servingName);
        else
            answerDefaultPicture(message, kCannotFind);
    } catch (const std::exception& e) {
        logBracket(handler, e.what());
        answerDefaultPicture(message, kCannotFind);
    }
}

void UserManager::onGetFolderJpg(const void*, Data::MessagePtr& message)
{
    const char* const handler = "onGetFolderJpg";
    if (!passesGate(message, handler)) return;
    Poco::Net::HTMLForm form;
    readForm(message, FormSource::Query, form);
    try {
        const std::string folder = form.get("path");
        std::string cover;
        // A folder outside the shares, or hidden by a filter, shows no cover: its cache database
        // would otherwise be made there.
        if (!folder.empty() && Util::isAllowedPath(folder, false)) {
            std::string base;
            Util::addEndingSeparator(folder, base);
            for (const char* candidate : kCoverNames) {
                if (isFile(base + candidate)) {
                    cover = base + candidate;
                    break;
                }
            }
        }
        if (!cover.empty() && Util::isAllowedPath(cover, false))
            processThumbImageRequest(cover, 128, 128, message);
        else
            answerDefaultPicture(message, kAlbumFolder);
    } catch (const std::exception& e) {
        logBracket(handler, e.what());
        answerDefaultPicture(message, kAlbumFolder);
    }
}

void UserManager::onRotateFSImage(const void*, Data::MessagePtr& message)
{
    const char* const handler = "onRotateFSImage";
    if (!passesGate(message, handler)) return;
    Poco::Net::HTMLForm form;
    readForm(message, FormSource::Query, form);
    std::string reply = HTTP::getXMLResult("fsrotateimage", false, std::string());
    try {
        const std::string name = form.get("name");
        const int angle = std::atoi(form.get("angle").c_str());
        if (Util::isAllowedPath(name, false) && isFile(name)) {
            Data::Image image(name);
            const int turn = ((angle % 360) + 360) % 360;
            bool written = true;
            // Only a real turn rewrites the file: encoding it again would cost quality and
            // metadata for nothing. A camera raw picture is never written.
            if ((turn == 90 || turn == 180 || turn == 270) && image.rotateImage(turn))
                written = image.saveToFile(name);
            reply = HTTP::getXMLResult("fsrotateimage", written, std::string());
        } else {
            reply = HTTP::getXMLResult("fsrotateimage", false, "bad file path");
        }
    } catch (const std::exception& e) {
        logBracket(handler, e.what());
        reply = HTTP::getXMLResult("fsrotateimage", false, std::string());
    }
    sendSyncResponse(message, reply);
}

}  // namespace System
}  // namespace Orvane
