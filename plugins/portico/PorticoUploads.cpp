// Guest uploads into a share: the web server asks before it stores ("START_UPLOAD") and
// reports each stored file afterwards ("FINISH_UPLOAD"), which the share history records.

#include "PorticoForm.h"
#include "PorticoHistory.h"
#include "PorticoPageText.h"
#include "PorticoPathRules.h"
#include "PorticoPlugin.h"
#include "PorticoSupport.h"

#include "orvane/message/Clock.h"
#include "orvane/replies/HTTP.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/replies/PoManager.h"
#include "orvane/replies/PoManagerAccessor.h"
#include "orvane/replies/WebProtocol.h"
#include "orvane/util/PathContainment.h"
#include "orvane/util/PathUtil.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/File.h>
#include <Poco/Logger.h>

#include <string>

namespace Orvane {
namespace Portico {

namespace Web = Util::WebProtocol;
using Util::HTTP;
using Util::MessageUtil;

namespace {

/// The page that sends the browser to the share page of the folder: "dirname" enters the
/// address percent-encoded segment by segment, and the address is an escaped script string.
/// A folder's address ends with "/", so that the browser lands on the folder's page.
std::string uploadedPage(const std::string& shareURL, const std::string& dirName)
{
    std::string folder = urlPath(dirName);
    if (folder.empty() || folder.back() != '/') folder += '/';
    return "<HEAD><SCRIPT language='JavaScript'>\n<!--\nwindow.location=" +
           jsString("../../.." + shareURL + folder) + ";\n//-->\n</SCRIPT>\n" +
           "<!-- MESSAGE: FILE UPLOAD: OK --></HEAD>\n";
}

}  // namespace

void PorticoPlugin::sendSyncHTTPUploadResponse(const Data::MessagePtr& request,
                                               const std::string& page, bool allow,
                                               const std::string& folder)
{
    post(uploadResponse(request, page, allow, folder));
}

Data::MessagePtr PorticoPlugin::uploadResponse(const Data::MessagePtr& request,
                                               const std::string& page, bool allow,
                                               const std::string& folder)
{
    Data::MessagePtr reply = MessageUtil::createNewMessage("SyncProxyService", "SYNC");
    setBody(reply, page);
    reply->setFromService(_name);
    MessageUtil::addSyncProxy(reply, MessageUtil::getSyncProxyToken(request));
    Data::VariantRow& response = (*reply)[Web::kResponseRow];
    response[Web::kAllow] = Data::VariantField(static_cast<Poco::Int32>(allow ? 1 : 0));
    response[Web::kDirName] = folder;
    MessageUtil::addHTTPResponse(reply, 200, "text/html; charset=utf-8");
    return reply;
}

void PorticoPlugin::onStartUpload(const void*, Data::MessagePtr& message)
{
    Poco::Logger& log = Poco::Logger::get("Portico");
    const auto refuse = [&](const char* text) {
        sendSyncHTTPUploadResponse(message, getErrorHTML(text), false, std::string());
    };
    if (!onAuthentication(message, Data::AuthKey::AUTH_SOURCE_UI)) {
        log.error("Authentication Failed.");
        sendSyncResponse(message,
                         HTTP::getXMLResult("Authentication Failed", 0,
                                            Orvane::PoManager()->getTranslation("Bad Source")));
        return;
    }
    // The client address the share pages count wrong credentials under.
    if (_loginAttempts.isLocked(Util::attemptsClientKey(message))) {
        log.error("Too many Bad Login Attempts, Portico Locked!");
        return refuse("Too many Bad Login Attempts");
    }
    const PorticoForm form = PorticoForm::fromQuery(message);
    const std::string dirName = form.get("dirname", std::string());
    const std::string shareName = form.get("sharename", std::string());

    const PorticoPtr share = _db->getShareByName(shareName);
    if (!share) return refuse("Invalid Share Name");
    if (share->isExpired()) return refuse("Folder Share Time Period Expired!");
    const int userID = getShareUserID(share, message);
    if (userID == -1) return;  // asked for credentials
    if (share->getAllowPublicAccess() || !_db->getWriteMode(userID, share->getShareID()))
        return refuse("No upload access for the user");

    const std::string location = share->getShareLocation();
    const Poco::UInt64 limit = static_cast<Poco::UInt64>(_db->getShareSizeLimit(shareName)) * 1024;
    // One walk of the shared folder serves the refusal and the room left below; it counts the
    // guests' unfinished parts and removes those left too long.
    Poco::UInt64 used = 0;
    if (limit != 0 || !_sweptShares.has(location)) {
        used = getShareUse(location);
        _sweptShares.add(location, true);
    }
    if (limit != 0 && used > limit) return refuse("Unable to upload file(s). Size Limit Exceeded");

    std::string head;
    std::string inside;
    splitAtFirstSlash(dirName, head, inside);
    const std::string target = pathInShare(location, inside);
    // Nothing outside the shared folder: no ".." climbing out, no link leading out; and no
    // folder through a hidden name, which the share pages neither list nor serve.
    if (!Util::isPathInside(target, location)) return refuse("Bad Params");
    if (hasHiddenComponentBelow(target, location)) {
        sendSyncHTTPUploadResponse(message, getErrorHTML(std::string()), false, std::string());
        return;
    }

    try {
        Poco::File folder(target);
        if (!folder.exists()) folder.createDirectories();
        if (!folder.exists()) {
            log.error("Unable to make the upload folder " + target);
            return refuse("Unable to upload file(s) : Error Making Path");
        }
    } catch (...) {
        log.error("Orvane::Portico::PorticoPlugin::onStartUpload Caught Unknown Exception : ");
        return refuse("Unable to upload file(s) : Unknown error");
    }
    // The web server keeps the guest's parts apart until they are whole, lets an offset
    // continue only the guest's own unfinished part, and stops at the share's size limit,
    // counting a part that is there already only by what it grows.
    Data::MessagePtr reply =
        uploadResponse(message, uploadedPage(getShareURL(), dirName), true, target);
    Data::VariantRow& response = (*reply)[Web::kResponseRow];
    response[Web::kUploadOwner] = "guest " + std::to_string(userID);
    if (limit != 0) {
        response[Web::kUploadRoom] =
            Data::VariantField(static_cast<long long>(used < limit ? limit - used : 0));
        response[Web::kUploadRoomRefusal] =
            getErrorHTML("Unable to upload file(s). Size Limit Exceeded");
    }
    post(reply);
}

void PorticoPlugin::onFinishUpload(const void*, Data::MessagePtr& message)
{
    if (!onAuthentication(message, Data::AuthKey::AUTH_SOURCE_UI)) {
        Poco::Logger::get("Portico").error("Authentication Failed.");
        sendSyncResponse(message,
                         HTTP::getXMLResult("Authentication Failed", 0,
                                            Orvane::PoManager()->getTranslation("Bad Source")));
        return;
    }
    const PorticoForm form = PorticoForm::fromQuery(message);
    const PorticoPtr share = _db->getShareByName(form.get("sharename", std::string()));
    if (!share) return;
    // The upload was allowed already: nothing is answered here and no attempt is counted.
    const int userID = identifyGuest(share, message);
    if (userID == -1 && !share->getAllowPublicAccess()) return;
    Data::GuestUserPtr guest;
    if (_guests && userID != -1) guest = _guests->guestUserGet(userID);
    if (!guest) return;
    Data::VariantRow& request = (*message)[Web::kRequestRow];
    const std::string date =
        Poco::DateTimeFormatter::format(Util::Clock::now(), Poco::DateTimeFormat::SORTABLE_FORMAT);
    _db->addHistory(PorticoHistory(share->getShareID(), request[Web::kUploadFilePath].getString(),
                                   request[Web::kUploadFileSize].getInt64(), date, userID,
                                   guest->getUserName(), true));
}

}  // namespace Portico
}  // namespace Orvane
