// The answers the share pages hand back to the web server (pages and files), the running
// downloads the owner can list, the size of a shared folder, and the WebDAV pre-check.

#include "PorticoPageText.h"
#include "PorticoPlugin.h"
#include "PorticoForm.h"
#include "PorticoSupport.h"

#include "orvane/context/AccessTests.h"
#include "orvane/dispatch/MessageDispatcher.h"
#include "orvane/replies/HTTP.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/replies/PoManager.h"
#include "orvane/replies/PoManagerAccessor.h"
#include "orvane/replies/WebProtocol.h"
#include "orvane/util/ContentDisposition.h"
#include "orvane/util/EncodeString.h"
#include "orvane/util/SizeUtil.h"

#include <Poco/Exception.h>
#include <Poco/File.h>

#include <string>

namespace Orvane {
namespace Portico {

namespace Web = Util::WebProtocol;
using Util::HTTP;
using Util::MessageUtil;

namespace {

/// The request's token as a UUID; the null UUID when it does not parse.
Poco::UUID downloadToken(const Data::MessagePtr& message)
{
    // A token that does not parse gives the null UUID, so the callers always have a key to work
    // with. The same function makes the key when a download is recorded and when it is removed,
    // and the two must keep matching.
    Poco::UUID token;
    if (!token.tryParse(MessageUtil::getSyncProxyToken(message))) return Poco::UUID::null();
    return token;
}

/// Whether the system's file and path filters let the path be served.
bool isServedPath(const std::string& path)
{
    // Both filters have to agree. Only a Poco exception is turned into a refusal here; another
    // kind of exception would pass on to the caller.
    try {
        return Util::isAllowedFile(path) && Util::isAllowedPath(path, false);
    } catch (const Poco::Exception&) {
        return false;  // a path filter that does not compile allows nothing
    }
}

}  // namespace

// Answers the waiting web request with a page. The token copied from the request ties the reply to
// that request, so the request passed in must be the one being answered.
void PorticoPlugin::sendSyncHTTPResponse(const Data::MessagePtr& request, const std::string& html,
                                         int status)
{
    Data::MessagePtr reply = MessageUtil::createNewMessage("SyncProxyService", "SYNC");
    reply->setFromService(_name);
    setBody(reply, html);
    MessageUtil::addSyncProxy(reply, MessageUtil::getSyncProxyToken(request));
    MessageUtil::addHTTPResponse(reply, status, "text/html; charset=utf-8");
    post(reply);
}

// Answers with a file by naming its path in the reply; the content is not read here. The filters
// are asked first, and a refused path gets the 404 error page and is not recorded as a running
// download. The entry recorded at the end is what the owner's list shows until onSendFileComplete
// removes it.
void PorticoPlugin::sendChunkedFile(const Data::MessagePtr& request,
                                    System::MessageDispatcher* dispatcher, const std::string& path,
                                    const std::string& fileName, int userID)
{
    if (!isServedPath(path)) {
        sendSyncHTTPResponse(request, getErrorHTML(std::string()), 404);
        return;
    }
    const PorticoForm form = PorticoForm::fromQuery(request);
    const std::string action = form.get("action", std::string());
    // Without an action the file is shown in the browser, and with "download" it is offered for
    // saving. Any other value, such as action=view, leaves the disposition empty.
    std::string disposition;
    if (action.empty())
        disposition = Util::contentDisposition("inline", fileName);
    else if (action == "download")
        disposition = Util::contentDisposition("attachment", fileName);

    Data::MessagePtr reply = MessageUtil::createNewMessage("SyncProxyService", "SYNC");
    reply->setFromService(_name);
    MessageUtil::addSyncProxy(reply, MessageUtil::getSyncProxyToken(request));
    MessageUtil::addSendFile(reply, path, HTTP::getHTTPContentType(path), disposition, _name);
    // The plugin's own post serves only while a request is current and the dispatcher is the
    // plugin's own. Otherwise the reply goes straight to the dispatcher the caller handed in.
    if (_current && dispatcher == _dispatcher) {
        post(reply);
    } else {
        dispatcher->postMessage(reply);
    }

    RunningDownload download;
    download.path = path;
    download.userName = historyUserName(userID);
    // This is the size of the whole file, read once when the download starts. It says nothing
    // about how much has been sent.
    download.size = 0;
    try {
        download.size = static_cast<Poco::Int64>(Poco::File(path).getSize());
    } catch (const Poco::Exception&) {
        // Listed without a size.
    }
    // Keyed by the request's token, so that the completion message carrying the same token finds
    // the entry.
    _downloads.emplace(downloadToken(request), download);
}

// The id -1 stands for no guest. That id, an id the guest store does not know and an absent guest
// store all end in the translated "Anonymous", so the result can be listed as it is.
std::string PorticoPlugin::historyUserName(int userID) const
{
    Data::GuestUserPtr guest;
    if (_guests && userID != -1) guest = _guests->guestUserGet(userID);
    return guest ? guest->getUserName() : Orvane::PoManager()->getTranslation("Anonymous");
}

// Removes the entry that sendChunkedFile recorded. A token that is not listed changes nothing.
void PorticoPlugin::onSendFileComplete(const void*, Data::MessagePtr& message)
{
    if (!ownerCheck(message)) return;
    _downloads.erase(downloadToken(message));
}

void PorticoPlugin::getCurrentlyDownloadedFiles(const void*, Data::MessagePtr& message)
{
    if (!ownerCheck(message)) return;
    std::string xml = "<downloadlist>";
    for (const auto& entry : _downloads) {
        const RunningDownload& download = entry.second;
        // The filename element carries the full path, not just the name. Path and user name are
        // encoded because they may hold characters that would break the XML.
        xml += "<download><filename>" + Util::EncodeString(download.path) + "</filename><user>" +
               Util::EncodeString(download.userName) + "</user><filesize>" +
               Util::readableFileSize(download.size, 0) + "</filesize></download>";
    }
    sendSyncResponse(message, xml + "</downloadlist>");
}

void PorticoPlugin::onGetSharedFolderSize(const void*, Data::MessagePtr& message)
{
    if (!ownerCheck(message)) return;
    const PorticoForm form = PorticoForm::fromQuery(message);
    PorticoPtr share;
    // The field is tested first because getInt without a default throws when it is absent, and
    // nothing here catches that. A value without digits reads as id 0.
    if (form.has("shareid")) share = _db->getShareByID(form.getInt("shareid"));
    const bool known = share && !share->getShareLocation().empty();
    // An unknown share, or one without a location, is reported as a failed result with size 0, and
    // no folder is measured.
    const Poco::UInt64 size = known ? getFolderSize(share->getShareLocation()) : 0;
    sendSyncResponse(message,
                     HTTP::getXMLResult("getsharedfoldersize", known, std::to_string(size)));
}

// A message without a proxy token has no web request to answer, so it is dropped without a reply.
void PorticoPlugin::onStartWebDAVReq(const void*, Data::MessagePtr& message)
{
    // WebDAV is not served below the share pages: refused at once, so the client is not
    // kept waiting for an answer that never comes.
    if (MessageUtil::getSyncProxyToken(message).empty()) return;
    Data::MessagePtr reply = MessageUtil::createNewMessage("SyncProxyService", "SYNC");
    reply->setFromService(_name);
    MessageUtil::addSyncProxy(reply, MessageUtil::getSyncProxyToken(message));
    MessageUtil::addAccessRefused(reply);
    post(reply);
}

}  // namespace Portico
}  // namespace Orvane
