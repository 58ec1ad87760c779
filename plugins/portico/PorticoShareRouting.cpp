// The share pages' routing: "share/" + share name + "/" + path inside the share becomes a
// download, a thumbnail or view image, or the gallery, list or music page of a folder.

#include "PorticoForm.h"
#include "PorticoHistory.h"
#include "PorticoPageText.h"
#include "PorticoPathRules.h"
#include "PorticoPlugin.h"
#include "PorticoSupport.h"

#include "orvane/context/AccessTests.h"
#include "orvane/image/ScaledPicture.h"
#include "orvane/message/Clock.h"
#include "orvane/replies/HTTP.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/replies/PoManager.h"
#include "orvane/replies/PoManagerAccessor.h"
#include "orvane/replies/WebProtocol.h"
#include "orvane/usermanager/APIGuestUserManager.h"
#include "orvane/util/PathContainment.h"
#include "orvane/util/PathUtil.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>

#include <exception>
#include <string>

namespace Orvane {
namespace Portico {

namespace Web = Util::WebProtocol;
using Util::HTTP;
using Util::MessageUtil;

namespace {

const char* const kShareHTMLType = "text/html; charset=utf-8";

// Gives an empty text for a missing request row, a missing field and a field sent empty alike.
// Where that difference matters, as with credentials, hasRequestField is asked first.
std::string requestField(const Data::MessagePtr& message, const char* field)
{
    if (!message->getVariantTable().hasRow(Web::kRequestRow)) return std::string();
    Data::VariantRow& row = (*message)[Web::kRequestRow];
    return row.hasField(field) ? row[field].getString() : std::string();
}

bool hasRequestField(const Data::MessagePtr& message, const char* field)
{
    return message->getVariantTable().hasRow(Web::kRequestRow) &&
           (*message)[Web::kRequestRow].hasField(field);
}

/// The page that sends a folder address without its final "/" on to the address with it.
std::string missingSlashPage(const std::string& fullURL)
{
    const std::string product = htmlText(PorticoPlugin::getProductName());
    return "<html><head><title>" + product + " - Portico</title></head><body><h1>" + product +
           " Portico</h1>It appears your URL is missing a '/' at the end.<br><a href=\"" +
           htmlText(fullURL + "/") + "\">Click here to Continue</a></body></html>";
}

}  // namespace

// The tests run from the cheapest to the most specific: kind of request, source, address, share,
// validity period, guest, and then the path itself. Each refusal answers and returns, so no later
// step runs for a request already answered.
void PorticoPlugin::onGetShare(const void* sender, Data::MessagePtr& message)
{
    Poco::Logger& log = Poco::Logger::get("Portico");
    // WebDAV requests leave before the source test and the address parsing below; onStartWebDAVReq
    // answers them by its own rules.
    if (hasRequestField(message, Web::kWebDAVOperation)) {
        onStartWebDAVReq(sender, message);
        return;
    }
    if (!onAuthentication(message, Data::AuthKey::AUTH_SOURCE_UI)) {
        log.error("Authentication Failed.");
        sendSyncResponse(message,
                         HTTP::getXMLResult("Authentication Failed", 0,
                                            Orvane::PoManager()->getTranslation("Bad Source")));
        return;
    }
    // The error pages carry the status of what they say: a share or path that is not there
    // is not found, a share whose time has run out is gone.
    const std::string notFound = getErrorHTML(std::string());
    const std::string& operation = message->getOperation();
    // compare looks at no more than the first six characters, so a shorter operation is unequal
    // and does not throw. "share/" alone names no share and is refused here as well.
    if (operation.compare(0, 6, "share/") != 0 || operation == "share/") {
        sendSyncHTTPResponse(message, notFound, kShareNotFound);
        return;
    }
    std::string shareName;
    std::string relativePath;
    // For "share/pics/summer/a.jpg" the text after the prefix is "pics/summer/a.jpg", giving the
    // share "pics" and the relative path "summer/a.jpg". "share//a.jpg" gives an empty share name,
    // which the next test refuses.
    splitAtFirstSlash(operation.substr(6), shareName, relativePath);
    if (shareName.empty()) {
        sendSyncHTTPResponse(message, notFound, kShareNotFound);
        return;
    }
    const PorticoPtr share = _db->getShareByName(shareName);
    if (!share) {
        sendSyncHTTPResponse(message, notFound, kShareNotFound);
        return;
    }
    // An unreadable validity period counts as run out.
    if (share->isExpired()) {
        sendSyncHTTPResponse(message, getErrorHTML("Folder Share Time Period Expired!"),
                             kShareExpired);
        return;
    }
    // Remains -1 for a public share, where nobody is asked who they are; the history then records
    // the visit as anonymous.
    int userID = -1;
    if (share->getAllowPublicAccess() == 0) {
        userID = getShareUserID(share, message);
        // getShareUserID has already posted the request for credentials when it returns -1, so a
        // reply from here would be a second one.
        if (userID == -1) return;
    }

    const std::string location = share->getShareLocation();
    const std::string path = pathInShare(location, relativePath);
    try {
        // Nothing outside the shared folder is served, a link leading out of it included, and
        // nothing the pages do not list: no path through a hidden name below the share.
        Poco::File entry(path);
        // A path outside the share, a hidden one and a missing one get the same page and status,
        // so the answer does not tell which of them it was.
        if (!Util::isPathInside(path, location) || hasHiddenComponentBelow(path, location) ||
            !entry.exists()) {
            sendSyncHTTPResponse(message, notFound, 404);
        } else if (!entry.isDirectory()) {
            answerShareFile(message, share, path, userID);
        } else {
            answerShareFolder(message, share, path, relativePath);
        }
    } catch (const Poco::Exception& e) {
        log.error(e.what());
        // An exception can also come after the reply, for instance from writing the history once
        // the file has been sent. The flag keeps such a request from being answered twice; the two
        // handlers below need the test for the same reason.
        if (!_answered) sendSyncHTTPResponse(message, notFound, kShareNotFound);
    } catch (const std::exception& e) {
        // Poco::Exception derives from std::exception, so its handler has to stand before this one
        // to be reached.
        log.error(std::string("Unknown Exception in GetShare: ") + e.what());
        if (!_answered) sendSyncHTTPResponse(message, notFound, kShareNotFound);
    } catch (...) {
        log.error("Unknown Exception in GetShare");
        if (!_answered) sendSyncHTTPResponse(message, notFound, kShareNotFound);
    }
}

int PorticoPlugin::identifyGuest(const PorticoPtr& share, const Data::MessagePtr& message) const
{
    const Data::AuthKey& key = message->getAuthKey();
    if (key.authRole() == Data::AuthKey::AUTH_ROLE_GUEST) {
        const int id = API::GuestUserManager::getGuestUserID(key.authContext());
        // A guest session without permission on this share does not end the search: the
        // credentials sent with the request are tried next.
        if (id != -1 && _db->hasPermission(share->getShareID(), id)) return id;
    }
    int id = -1;
    if (hasRequestField(message, Web::kCredInfo) &&
        _db->getUserIDFromCredentials(share->getShareID(), requestField(message, Web::kCredInfo),
                                      id))
        return id;
    return -1;
}

// Tries the guest session first, then the credentials of the request. When neither leads to a
// guest with access, it posts the page that asks for credentials, so the caller must not answer
// after -1.
int PorticoPlugin::getShareUserID(const PorticoPtr& share, const Data::MessagePtr& message)
{
    const Data::AuthKey& key = message->getAuthKey();
    if (key.authRole() == Data::AuthKey::AUTH_ROLE_GUEST) {
        const int id = API::GuestUserManager::getGuestUserID(key.authContext());
        // A guest signed in without permission on this share is not refused outright but may still
        // enter with credentials valid for it.
        if (id != -1 && _db->hasPermission(share->getShareID(), id)) return id;
    }
    // A client locked out for wrong credentials is asked again without a check, as if its
    // credentials were wrong; other clients are not concerned.
    if (hasRequestField(message, Web::kCredInfo)) {
        const std::string client = Util::attemptsClientKey(message);
        if (!_loginAttempts.isLocked(client)) {
            int id = -1;
            // The id is compared with -1 although the check succeeded, because the caller takes -1
            // to mean that a reply was posted. Returning it from here would leave the request
            // without one.
            if (_db->getUserIDFromCredentials(share->getShareID(),
                                              requestField(message, Web::kCredInfo), id) &&
                id != -1)
                return id;
            // Reached only after credentials were really checked and failed. A first request
            // without credentials is not counted, and neither is one from a client already locked
            // out.
            _loginAttempts.addAttempt(client);
        }
    }
    // The token of the waiting web request is copied into the reply, which is how the reply finds
    // its way back to that request.
    Data::MessagePtr reply = MessageUtil::createNewMessage("SyncProxyService", "SYNC");
    reply->setFromService(_name);
    MessageUtil::addSyncProxy(reply, MessageUtil::getSyncProxyToken(message));
    setBody(reply, getErrorHTML("Invalid Authorization to Access Page"));
    MessageUtil::addHTTPResponse(reply, 200, kShareHTMLType);
    (*reply)[Web::kResponseRow][Web::kRealm] = getProductName() + " Portico";
    post(reply);
    return -1;
}

void PorticoPlugin::answerShareFile(const Data::MessagePtr& message, const PorticoPtr& share,
                                    const std::string& path, int userID)
{
    std::string name;
    std::string folder;
    Util::splitFolder(path, name, folder);
    const PorticoForm form = PorticoForm::fromQuery(message);
    // Only the presence of the fields counts, not their values, and "thumbsize" wins when both are
    // sent.
    if (form.has("thumbsize") || form.has("viewsize")) {
        answerShareImage(message, share, path, form.has("thumbsize"), userID);
        return;
    }
    // Read before anything is sent: if the file has vanished meanwhile, this throws while the
    // request is still unanswered, and onGetShare can answer with the error page.
    const Poco::Int64 size = static_cast<Poco::Int64>(Poco::File(path).getSize());
    // sendChunkedFile applies the system's filters itself but returns nothing, so they are asked
    // here too; without this a refused file would appear in the history as a download.
    const bool served = Util::isAllowedFile(path) && Util::isAllowedPath(path, false);
    sendChunkedFile(message, _dispatcher, path, name, userID);
    // Written as soon as the answer is posted, not when the transfer ends, and with the full file
    // size.
    if (served) addDownloadHistory(share, path, size, userID);
}

void PorticoPlugin::answerShareImage(const Data::MessagePtr& message, const PorticoPtr& share,
                                     const std::string& path, bool thumbnail, int userID)
{
    // Pictures pass the same filters as downloads.
    if (!Util::isAllowedFile(path) || !Util::isAllowedPath(path, false)) {
        sendSyncHTTPResponse(message, getErrorHTML(std::string()), 404);
        return;
    }
    // The sizes come from fixed codes, so neither the value in the address nor the share's own
    // size settings change them. A thumbnail uses one size for both sides and so fits a square.
    const int width = thumbnail ? getThumbSizePx(1) : getViewSizeWidthPx(0);
    const int height = thumbnail ? getThumbSizePx(1) : getViewSizeHeightPx(0);
    const Poco::Int64 fileSize = static_cast<Poco::Int64>(Poco::File(path).getSize());
    // A local copy for the lambda below: its [=] copies local variables, while a member would be
    // reached through this. The lookup thus holds its own reference to the database.
    const std::shared_ptr<PorticoImageDB> imageDB = _imageDB;
    // With a width of 160 the key of /srv/pics/a.jpg is "160_/srv/pics/a.jpg". Whatever stores
    // pictures in the image database has to build the key the same way, or they are not found
    // here.
    const std::string imageKey = std::to_string(width) + "_" + path;
    Data::ScaledPictureSource fromImageDB;
    // Without an image database the function stays empty, and the picture is served without that
    // source.
    if (imageDB) {
        fromImageDB = [=]() {
            return thumbnail ? imageDB->getThumbnail(imageKey, fileSize)
                             : imageDB->getViewImage(imageKey, fileSize);
        };
    }
    Poco::Int64 sent = 0;
    // The reply function refers to this method's local variables, and the size it stores in `sent`
    // is read right after the call, so it has to run before serveScaledPicture returns.
    Data::serveScaledPicture(thumbnail ? Data::ScaledKind::Thumbnail : Data::ScaledKind::Slide,
                             path, width, height, fromImageDB,
                             [&](const std::string&, const Data::RawDataPtr& bytes) {
        Data::MessagePtr reply = MessageUtil::createNewMessage("SyncProxyService", "SYNC");
        reply->setFromService(_name);
        // The type is fixed: the reply is labelled as JPEG even when the shared picture is a PNG
        // or a RAW file.
        HTTP::loadRawData(reply, bytes, "image/jpeg");
        (*reply)[Web::kResponseRow][Web::kCacheControl] = std::string("max-age=1800");
        MessageUtil::addSyncProxy(reply, MessageUtil::getSyncProxyToken(message));
        // The size of the scaled picture, which is what the history shows for a view image, not
        // the size of the file on disk.
        sent = static_cast<Poco::Int64>(bytes->getTotalBytes());
        post(reply);
    });
    // Thumbnails are left out of the history: one visit to a gallery of 200 pictures would
    // otherwise add 200 entries.
    if (!thumbnail) addDownloadHistory(share, path, sent, userID);
}

void PorticoPlugin::addDownloadHistory(const PorticoPtr& share, const std::string& path,
                                       Poco::Int64 size, int userID)
{
    Data::GuestUserPtr guest;
    // No guest is looked up for a public share (-1) or while the guest store is absent, and the
    // entry then falls back to the anonymous form.
    if (_guests && userID != -1) guest = _guests->guestUserGet(userID);
    // The sortable format runs from the year down to the second, as in "2024-03-09 08:05:00", so
    // ordering the entries as text orders them by time.
    const std::string date =
        Poco::DateTimeFormatter::format(Util::Clock::now(), Poco::DateTimeFormat::SORTABLE_FORMAT);
    // Id and name both come from the guest found, not from userID, so a guest who cannot be found
    // is recorded as -1 together with the anonymous name and the two never disagree.
    _db->addHistory(PorticoHistory(
        share->getShareID(), path, size, date, guest ? guest->getUserID() : -1,
        guest ? guest->getUserName() : Orvane::PoManager()->getTranslation("Anonymous")));
}

void PorticoPlugin::answerShareFolder(const Data::MessagePtr& message, const PorticoPtr& share,
                                      const std::string& folderPath,
                                      const std::string& relativePath)
{
    const std::string fullURL = requestField(message, Web::kFullURL);
    if (fullURL.empty()) {
        sendSyncHTTPResponse(message, getErrorHTML(std::string()), kShareNotFound);
        return;
    }
    // Browsers resolve relative links against the address up to its last "/". At ".../share/pics"
    // a link to "a.jpg" would lead to ".../share/a.jpg"; with the final "/" it leads to
    // ".../share/pics/a.jpg".
    if (fullURL.back() != '/') {
        sendSyncHTTPResponse(message, missingSlashPage(fullURL), 200);
        return;
    }
    const PorticoForm form = PorticoForm::fromQuery(message);
    std::string view = form.get("vm", std::string());
    // An unknown "vm" is treated like a missing one, so the share's own view mode decides.
    if (view != "gallery" && view != "list" && view != "music") view.clear();
    const std::string accessMode = form.get("am", "share");
    const std::string& mode = share->getViewMode();
    // The share's thumbnail size applies only when its own mode is the gallery; a gallery reached
    // through "vm" on another share uses size code 1.
    const int thumbSize = mode == "GALLERY" ? share->getThumbSize() : 1;
    const std::string& shareName = share->getShareName();
    const std::string& location = share->getShareLocation();
    const bool inSubfolder = !relativePath.empty();
    std::string page;
    // The address wins over the share's mode, and the list is the fallback. On a "MUSIC" share,
    // "vm=list" shows the list, because a filled `view` rules out both mode tests, while no "vm"
    // shows the music page. The address uses lower case and the stored mode upper case.
    if (view == "gallery" || (view.empty() && mode == "GALLERY"))
        page = getThumbList(folderPath, inSubfolder, shareName, relativePath, share->getViewSize(),
                            thumbSize, accessMode, location);
    else if (view == "music" || (view.empty() && mode == "MUSIC"))
        page = getMusicList(folderPath, shareName, relativePath, accessMode, location);
    else
        page = getFileList(folderPath, inSubfolder, shareName, relativePath, accessMode, location);
    sendSyncHTTPResponse(message, page, 200);
}

}  // namespace Portico
}  // namespace Orvane
