// The guest-user commands: the owner lists, adds, renames and removes the guests of the
// logged-in profile; guests log in and out, ask who they are and fetch their picture.

#include "orvane/usermanager/UserManager.h"

#include "CommandSupport.h"
#include "orvane/context/GuestCookieToken.h"
#include "orvane/profile/Activity.h"
#include "orvane/profile/ActivityManager.h"
#include "orvane/profile/GuestUser.h"
#include "orvane/profile/GuestUserManager.h"
#include "orvane/profile/ProfileManager.h"
#include "orvane/replies/HTTP.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/replies/PoManager.h"
#include "orvane/replies/PoManagerAccessor.h"
#include "orvane/util/Checksum.h"
#include "orvane/util/ClientAttemptsTracker.h"
#include "orvane/util/Sanitizers.h"
#include "orvane/util/Validation.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/NumberParser.h>

#include <exception>

namespace Orvane {
namespace System {

using namespace CommandSupport;

using Util::HTTP;
using Util::MessageUtil;

namespace {

const char* const kNoUsers = "<users></users>";
// The picture every guest gets, in the resource archive.
const char* const kGuestPicture = "standard/profile.png";

/// A guest id as the form gives it; text that is not a decimal number reads as 0 (no guest
/// has that id).
int idOf(const std::string& text)
{
    int id = 0;
    return Poco::NumberParser::tryParse(text, id) ? id : 0;
}

/// A guest name as the owner types it: trimmed, tags removed, the markup characters escaped.
std::string guestName(const std::string& typed)
{
    return Util::sanitizeString(Util::trim(typed), true);
}

/// Letters and digits only, and not empty: the one form a guest name may have.
bool isGuestName(const std::string& name) { return !name.empty() && Util::isAlphaNumeric(name); }

std::string usersOf(const Data::GuestUser& guest) { return "<users>" + guest.toXML() + "</users>"; }

}  // namespace

void UserManager::onGetGuestUserList(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onGetGuestUserList")) return;
    sendSyncResponse(message, _guests->getUsersXML());
}

void UserManager::onAddGuestUser(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onAddGuestUser")) return;
    Poco::Net::HTMLForm form;
    readForm(message, form);
    std::string name, password;
    try {
        name = guestName(form.get("guestusername"));
        password = Util::trim(form.get("guestpassword"));
    } catch (const Poco::NotFoundException&) {
        sendSyncResponse(message, kNoUsers);
        return;
    }
    if (!isGuestName(name) || _guests->doesGuestUserExist(name) ||
        !Util::isValidPassword(password)) {
        sendSyncResponse(message, kNoUsers);
        return;
    }
    Data::GuestUserPtr guest(new Data::GuestUser(name, Util::getSHA1Hash(password)));
    // A guest that passed the rules but could not be stored (a full disk) is a failure the
    // owner must see, not a refusal of the name.
    sendSyncResponse(message,
                     _guests->guestUserAdd(guest)
                         ? usersOf(*guest)
                         : HTTP::getXMLResult("addguestuser", 0, tr("Unable to add guest user")));
}

void UserManager::onUpdateGuestUser(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onUpdateGuestUser")) return;
    Poco::Net::HTMLForm form;
    readForm(message, form);
    int id = 0;
    std::string name, password;
    try {
        id = idOf(form.get("guestuserid"));
        name = guestName(form.get("guestusername"));
        password = Util::trim(form.get("guestpassword"));
    } catch (const Poco::NotFoundException&) {
        sendSyncResponse(message, kNoUsers);
        return;
    }
    // An empty password keeps the stored one; a guest that is not there is not updated.
    if (!isGuestName(name) || _guests->doesGuestUserExist(name, id) ||
        (!password.empty() && !Util::isValidPassword(password)) ||
        !_guests->doesGuestUserExist(id)) {
        sendSyncResponse(message, kNoUsers);
        return;
    }
    const std::string hash = password.empty() ? std::string() : Util::getSHA1Hash(password);
    Data::GuestUserPtr guest(new Data::GuestUser(id, name, hash));
    sendSyncResponse(message, _guests->guestUserUpdate(guest)
                                  ? usersOf(Data::GuestUser(id, name, std::string()))
                                  : kNoUsers);
}

void UserManager::onRemoveGuestUser(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onRemoveGuestUser")) return;
    Poco::Net::HTMLForm form;
    readForm(message, form);
    int id = 0;
    try {
        id = idOf(form.get("guestuserid"));
    } catch (const Poco::NotFoundException&) {
        sendSyncResponse(message, HTTP::getXMLResult("guestuserremove", 0, std::string()));
        return;
    }
    if (_guests->guestUserRemove(id))
        sendSyncResponse(message, HTTP::getXMLResult("guestuserremove", 1, std::string()));
    else
        sendSyncResponse(
            message, HTTP::getXMLResult("guestuserremove", 0, tr("Unable to remove guest user")));
}

void UserManager::onLoginGuest(const void*, Data::MessagePtr& message)
{
    if (!passesSource(message, "onLoginGuest")) return;
    try {
        Poco::Net::HTMLForm form;
        readForm(message, form);
        const std::string name = form.has("userid") ? Util::sanitizeString(form.get("userid"), true)
                                                    : std::string();
        // Compared as the guest's password was stored: trimmed, never rewritten by the
        // sanitiser (a quote or a bracket in it would otherwise never match).
        const std::string password = form.has("password") ? Util::trim(form.get("password"))
                                                          : std::string();
        // Guest and profile passwords share one budget of attempts per client: a locked-out
        // client is refused before any password is compared.
        const std::string client = Util::attemptsClientKey(message);
        if (_profiles->isLoginLocked(client)) {
            sendSyncResponse(message, HTTP::getXMLResult("loginguest", 0, tr(kTooManyAttempts)));
            return;
        }
        if (name.empty() || password.empty()) {
            sendSyncResponse(message, HTTP::getXMLResult("loginguest", 0,
                                                         tr("UserName/Password cannot be empty")));
            return;
        }
        Data::MessagePtr answer = cookieAnswer(message);
        std::string reply;
        if (_guests->getGuestUserId(name, password, false) == -1) {
            _profiles->addFailedLogin(client);
            reply = HTTP::getXMLResult("loginguest", 0, tr("Invalid Login Credentials"));
        } else {
            MessageUtil::addSetLoginCookies(answer, Util::guestCookieToken(), name);
            reply = HTTP::getXMLResult("loginguest", 1, std::string());
            _activities->activityAdd(Data::ActivityPtr(
                new Data::Activity(Data::Activity::LEVEL_INFO, Data::Activity::SOURCE_LOGIN,
                                   name + tr(" logged in"))));
        }
        postCookieAnswer(message, answer, reply);
    } catch (const Poco::Exception& e) {
        logger().error(std::string(kQualified) +
                       "onLoginGuest Exception caught : " + e.displayText());
        sendSyncResponse(message, HTTP::getXMLResult("loginguest", 0, tr("Unable to Login")));
    } catch (const std::exception& e) {
        logger().error(std::string(kQualified) + "onLoginGuest Exception caught : " + e.what());
        sendSyncResponse(message, HTTP::getXMLResult("loginguest", 0, tr("Unable to Login")));
    }
}

void UserManager::onLogoutGuest(const void*, Data::MessagePtr& message)
{
    // Only a guest's cookies are cleared here; anyone else is told so rather than left waiting.
    if (roleOf(message) != Data::AuthKey::AUTH_ROLE_GUEST) {
        refuse(message, BAD_ROLE);
        return;
    }
    Data::MessagePtr answer = cookieAnswer(message);
    MessageUtil::addClearLoginCookies(answer);
    postCookieAnswer(message, answer, HTTP::getXMLResult("logoutguest", 1, std::string()));
}

void UserManager::onGuestStatus(const void*, Data::MessagePtr& message)
{
    if (!passesSource(message, "onGuestStatus")) return;
    if (roleOf(message) == Data::AuthKey::AUTH_ROLE_GUEST)
        sendSyncResponse(message,
                         HTTP::getXMLResult("gueststatus", 1, message->getAuthKey().authContext()));
    else
        sendSyncResponse(message, HTTP::getXMLResult("gueststatus", 0, std::string()));
}

void UserManager::onGetGuestImage(const void*, Data::MessagePtr& message)
{
    if (!passesSource(message, "onGetGuestImage")) return;
    if (roleOf(message) < Data::AuthKey::AUTH_ROLE_GUEST) {
        refuse(message, BAD_ROLE);
        return;
    }
    Data::MessagePtr reply = MessageUtil::createNewMessage("SyncProxyService", "SYNC");
    reply->setFromService(_name);
    try {
        HTTP::loadVfsFile(reply, kResources, kGuestPicture);
    } catch (const Poco::Exception& e) {
        // A damaged archive: the picture is missing like any other.
        logger().error(std::string(kQualified) +
                       "onGetGuestImage Exception caught : " + e.displayText());
        reply = MessageUtil::createNewMessage("SyncProxyService", "SYNC");
        reply->setFromService(_name);
        MessageUtil::addHTTPResponse(reply, 404, "text/html");
        const std::string& body = HTTP::FILE_NOT_FOUND_BODY;
        reply->setRawData(reinterpret_cast<const unsigned char*>(body.data()), body.size());
    }
    postReply(message, reply);
}

}  // namespace System
}  // namespace Orvane
