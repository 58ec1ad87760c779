// The guest decisions the other services ask for (downloads, pictures, audio, uploads and new
// folders through the explorer) and the guest's two listings, its shares and its folders.
// A path is held by a share only when it lies inside the share's folder, symbolic links
// resolved: a sibling whose name begins with the shared folder's name, ".." segments and
// links leading out are outside; nor does a share hold a path through a hidden name below it.

#include "PorticoForm.h"
#include "PorticoPathRules.h"
#include "PorticoPlugin.h"

#include "orvane/listing/FileListing.h"
#include "orvane/message/Clock.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/replies/WebProtocol.h"
#include "orvane/usermanager/APIGuestUserManager.h"
#include "orvane/util/PathContainment.h"
#include "orvane/util/PathUtil.h"

#include <Poco/DateTime.h>
#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeParser.h>
#include <Poco/Exception.h>

#include <string>
#include <vector>

namespace Orvane {
namespace Portico {

namespace Web = Util::WebProtocol;
using Util::MessageUtil;

namespace {

const char* const kGuestAccessRow = "GUESTACCESS";
const char* const kNoFileList = "<filelistfail></filelistfail>";

bool isGuest(const Data::MessagePtr& message)
{
    return message->getAuthKey().authRole() == Data::AuthKey::AUTH_ROLE_GUEST;
}

/// The guest's share ids in the database's order; none for a name of no guest.
std::vector<int> guestShareIDs(PorticoDB& db, int userID)
{
    std::vector<int> ids;
    if (userID != -1) db.getShareIDsForUser(userID, ids);
    return ids;
}

/// True when the share's validity period has passed; Poco::SyntaxException when it does not
/// read as a sortable date (a time-zone part is ignored).
bool hasExpired(const Portico& share)
{
    const std::string& until = share.getValidityPeriod();
    if (until.empty()) return false;
    int zone = 0;
    const Poco::DateTime end =
        Poco::DateTimeParser::parse(Poco::DateTimeFormat::SORTABLE_FORMAT, until, zone);
    return end.timestamp() < Util::Clock::now();
}

void setDecision(Data::MessagePtr& message, bool allow)
{
    (*message)[kGuestAccessRow][Web::kAllow] = Data::VariantField(allow ? 1 : 0);
}

}  // namespace

bool PorticoPlugin::doesGuestHaveAccess(const Data::MessagePtr& message, const std::string& path,
                                        bool& write)
{
    if (!isGuest(message)) return false;
    const int userID = API::GuestUserManager::getGuestUserID(message->getAuthKey().authContext());
    if (userID == -1) return false;
    for (const int id : guestShareIDs(*_db, userID)) {
        const PorticoPtr share = _db->getShareByID(id);
        if (!share || hasExpired(*share)) continue;
        // A share holds no path through a hidden name below it; another share may.
        const std::string& location = share->getShareLocation();
        if (Util::isPathInside(path, location) && !hasHiddenComponentBelow(path, location)) {
            write = _db->getWriteMode(userID, id);
            return true;
        }
    }
    return false;
}

void PorticoPlugin::readdress(Data::MessagePtr& message, const std::string& service)
{
    message->setToService(service);
    // The decided request goes back to the service that waits for it, which answers it.
    _answered = true;
    post(message);
}

void PorticoPlugin::decideRead(Data::MessagePtr& message, const char* field)
{
    bool allowed = false;
    try {
        bool write = false;
        const PorticoForm form = PorticoForm::fromQuery(message);
        allowed = doesGuestHaveAccess(message, form.get(field), write);
    } catch (...) {
        allowed = false;
    }
    // A refusal goes back too, so that the asking service refuses the request at once.
    setDecision(message, allowed);
    readdress(message, "UserManager");
}

void PorticoPlugin::onDownloadFile(const void*, Data::MessagePtr& message)
{
    decideRead(message, "filepath");
}

void PorticoPlugin::onGetFSThumbImage(const void*, Data::MessagePtr& message)
{
    decideRead(message, "name");
}

void PorticoPlugin::onGetFile(const void*, Data::MessagePtr& message)
{
    bool allowed = false;
    try {
        bool write = false;
        const std::string path = message->getVariantTable().hasRow(Web::kRequestRow)
                                     ? (*message)[Web::kRequestRow][Web::kFilePath].getString()
                                     : std::string();
        allowed = !path.empty() && doesGuestHaveAccess(message, path, write);
    } catch (...) {
        allowed = false;
    }
    Data::MessagePtr reply = MessageUtil::createNewMessage("SyncProxyService", "SYNC");
    reply->setFromService(_name);
    MessageUtil::addSyncProxy(reply, MessageUtil::getSyncProxyToken(message));
    // A refusal carries no decision, which the web server answers as failed authentication.
    if (allowed) (*reply)[Web::kResponseRow][Web::kAllow] = Data::VariantField(1);
    post(reply);
}

void PorticoPlugin::decideWrite(Data::MessagePtr& message, const PorticoForm& form)
{
    bool allowed = false;
    try {
        bool write = false;
        allowed = doesGuestHaveAccess(message, form.get("path"), write) && write;
    } catch (...) {
        allowed = false;
    }
    setDecision(message, allowed);
    readdress(message, "explorer");
}

void PorticoPlugin::onStartGuestUpload(const void*, Data::MessagePtr& message)
{
    message->setOperation("START_UPLOAD");
    decideWrite(message, PorticoForm::fromQuery(message));
}

void PorticoPlugin::onCreateFolder(const void*, Data::MessagePtr& message)
{
    decideWrite(message, PorticoForm::fromBody(message));
}

void PorticoPlugin::onGetGuestShares(const void*, Data::MessagePtr& message)
{
    std::string reply = "<shares>";
    if (isGuest(message)) {
        const int userID =
            API::GuestUserManager::getGuestUserID(message->getAuthKey().authContext());
        for (const int id : guestShareIDs(*_db, userID)) {
            const PorticoPtr share = _db->getShareByID(id);
            if (share) reply += share->toXML(true);
        }
    }
    sendSyncResponse(message, reply + "</shares>");
}

void PorticoPlugin::onGetFileList(const void*, Data::MessagePtr& message)
{
    std::string reply = kNoFileList;
    if (isGuest(message)) {
        const int userID =
            API::GuestUserManager::getGuestUserID(message->getAuthKey().authContext());
        try {
            const PorticoForm form = PorticoForm::fromBody(message);
            const int start = form.getInt("start", 0);
            const int limit = form.getInt("limit", -1);
            std::string filter = form.get("filter", std::string());
            if (filter != "audio" && filter != "pictures" && filter != "usbdrives") filter.clear();
            const std::string search = form.get("search", std::string());
            const std::string path = Util::convertPathToNative(form.get("path"));
            const std::vector<int> ids = guestShareIDs(*_db, userID);
            if (userID != -1 && path.empty()) {
                reply = "<entries><meta><parentpath></parentpath></meta>";
                for (const int id : ids) {
                    const PorticoPtr share = _db->getShareByID(id);
                    if (share) reply += share->toEntryXML();
                }
                reply += "</entries>";
            } else if (userID != -1) {
                for (const int id : ids) {
                    const PorticoPtr share = _db->getShareByID(id);
                    if (share && Util::isPathInside(path, share->getShareLocation()) &&
                        !hasHiddenComponentBelow(path, share->getShareLocation())) {
                        reply = Util::getFileListXML(path, start, limit, filter, search);
                        break;
                    }
                }
            }
        } catch (...) {
            // A missing field, or a listing that fails.
            reply = kNoFileList;
        }
    }
    sendSyncResponse(message, reply);
}

}  // namespace Portico
}  // namespace Orvane
