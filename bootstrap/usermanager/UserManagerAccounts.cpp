// The account commands: profile list and creation, login and the browser session, deletion,
// reset and recovery, profile settings and passwords.

#include "orvane/usermanager/UserManager.h"

#include "CommandSupport.h"
#include "orvane/context/GuestCookieToken.h"
#include "orvane/context/LocalRequest.h"
#include "orvane/message/Clock.h"
#include "orvane/profile/Activity.h"
#include "orvane/profile/ActivityManager.h"
#include "orvane/profile/ConfigManager.h"
#include "orvane/profile/EmailManager.h"
#include "orvane/profile/GuestUserManager.h"
#include "orvane/profile/Profile.h"
#include "orvane/profile/ProfileManager.h"
#include "orvane/replies/HTTP.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/replies/PoManager.h"
#include "orvane/replies/PoManagerAccessor.h"
#include "orvane/settings/ConfigEx.h"
#include "orvane/settings/SettingsAccessor.h"
#include "orvane/util/ClientAttemptsTracker.h"
#include "orvane/util/EncodeString.h"
#include "orvane/util/Sanitizers.h"
#include "orvane/util/SecureRandom.h"
#include "orvane/util/UniqueTokenManager.h"
#include "orvane/util/Validation.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/String.h>

namespace Orvane {
namespace System {

using namespace CommandSupport;

using Util::HTTP;
using Util::MessageUtil;

namespace {

// Both constants are lower bounds, compared with < and >=, so a source or role above 100 passes as
// well and one of 99 does not. Raising either value narrows who gets through.
const int kSourceInternal = 100;
const int kRoleOwner = 100;

}  // namespace

// Read from the settings again on each call instead of being cached in a member. A setting that
// was never written counts as false, so remote administration has to be switched on explicitly.
bool UserManager::allowRemoteAdmin() const
{
    return Orvane::Settings()->getBool("RemoteAdmin", false);
}

void UserManager::sendSavePasswordMessage(const std::string&, const std::string&,
                                          const std::string&)
{
}

// onLoginProfile writes the timestamp under this same mutex. It is returned by value, so the
// caller holds a copy and no lock.
Poco::Timestamp UserManager::getLoginTime() const
{
    std::lock_guard<std::mutex> lock(_loginTimeMutex);
    return _loginTime;
}

// Builds the envelope of a browser reply without its body, so that a handler can still add or
// clear login cookies before sending. The sync proxy token of the request is copied in, which is
// what ties the reply to the waiting request. The order is cookieAnswer, then the cookie calls,
// then postCookieAnswer.
Data::MessagePtr UserManager::cookieAnswer(const Data::MessagePtr& request)
{
    Data::MessagePtr answer = MessageUtil::createNewMessage("SyncProxyService", "SYNC");
    answer->setFromService(_name);
    MessageUtil::addSyncProxy(answer, MessageUtil::getSyncProxyToken(request));
    MessageUtil::addHTTPResponse(answer, 200, "text/xml; charset=utf-8");
    return answer;
}

// Last step for a reply made by cookieAnswer: fills in the body, posts it and marks the request as
// answered. Without a sync proxy token nothing is posted and the request is not marked. The
// handler's work is already done by then, so a login or logout stays in force even though no reply
// goes out.
void UserManager::postCookieAnswer(const Data::MessagePtr& request, Data::MessagePtr& answer,
                                   const std::string& reply)
{
    if (MessageUtil::getSyncProxyToken(request).empty()) {
        logger().trace("UserManager: No Sync Proxy Token, Not Answering " +
                       request->getOperation());
        return;
    }
    // The XML goes in as raw bytes with an explicit length, so no terminating null is part of the
    // body.
    answer->setRawData(reinterpret_cast<const unsigned char*>(reply.data()), reply.size());
    post(answer, "reply");
    markAnswered(request);
}

// Called once a profile has been created or recovered, so that the permission for remote
// administration does not outlast the setup it was granted for. The early return avoids a needless
// write of the configuration when it is already off. A failed save is logged and nothing more: the
// profile exists by then, and the caller still reports success.
void UserManager::endRemoteAdmin()
{
    if (!allowRemoteAdmin()) return;
    Orvane::Settings()->getConfigEx()->setValue("RemoteAdmin", Data::VariantField(false));
    if (!Orvane::Settings()->getConfigEx()->save())
        logger().error("UserManager: Failed saving RemoteAdmin");
}

void UserManager::passOnSavedPassword(const Poco::Net::HTMLForm& form, const std::string& profile)
{
    // Both fields must be there before either is read, because form.get throws NotFoundException
    // for a missing one. createAndAnswer makes this call outside the try blocks of its callers, so
    // such an exception would escape the handler after the profile was created.
    if (!form.has("savepassword") || !form.has("savesecretans")) return;
    sendSavePasswordMessage(Util::sanitizeSQL(Poco::toLower(profile)),
                            Util::sanitizeSQL(form.get("savepassword")),
                            Util::sanitizeSQL(form.get("savesecretans")));
}

// -- profile list and creation ------------------------------------------------------------

void UserManager::onGetProfileList(const void*, Data::MessagePtr& message)
{
    if (!passesSource(message, "onGetProfileList")) return;
    const bool remote = locationOf(message) != kLocationLocal;
    sendSyncResponse(message, _profiles->getProfileList(_appRoot, remote));
}

// Tells the page whether a profile may be created now and creates nothing itself. onCreateProfile
// tests the login state and the location again, so this reply is information for the page and not
// a permission.
void UserManager::onBeginProfileCreation(const void*, Data::MessagePtr& message)
{
    if (!passesSource(message, "onBeginProfileCreation")) return;
    const std::string domain = Orvane::Settings()->getString("Domain", _domain);
    std::string reply = "<profilecreation><profilecreationrecord><creation>1</creation>" +
                        element("domain", domain);
    // Two conditions must hold: nobody is logged in, and the request either comes from
    // kLocationLocal or above or finds RemoteAdmin on. A request from below that level with
    // RemoteAdmin off therefore gets creationallowed 0, and the same request with it on gets 1.
    const bool allowed = !_profiles->isProfileLoggedIn() &&
                         (allowRemoteAdmin() || locationOf(message) >= kLocationLocal);
    if (allowed) {
        reply += "<creationallowed>1</creationallowed><reason></reason>";
    } else {
        reply +=
            "<creationallowed>0</creationallowed>" +
            element("reason", "Remote Profile Creation is not enabled, please enable it first");
    }
    reply += "<savepassword>0</savepassword></profilecreationrecord></profilecreation>";
    sendSyncResponse(message, reply);
}

// Tells whether an ID can be used for a new profile. It keeps the limits of creation, nobody
// logged in and no remote caller unless RemoteAdmin is on, so that a caller who could not create a
// profile cannot query IDs either.
void UserManager::onCheckID(const void*, Data::MessagePtr& message)
{
    if (!passesSource(message, "onCheckID")) return;
    if (_profiles->isProfileLoggedIn()) {
        sendSyncResponse(
            message, result("checkid", 0, tr("Cannot perform checkid when profile is logged in")));
        return;
    }
    if (locationOf(message) < kLocationLocal && !allowRemoteAdmin()) {
        sendSyncResponse(message,
                         result("checkid", 0, tr("Cannot perform checkid from remote location")));
        return;
    }
    Poco::Net::HTMLForm form;
    readForm(message, form);
    std::string id;
    try {
        id = Poco::toLower(form.get("id"));
    } catch (const Poco::NotFoundException&) {
        sendSyncResponse(message, result("checkid", 0, tr("incomplete form data")));
        return;
    }
    // Checked here before the profile manager is asked. The ID was put in lower case above, so
    // "Bob7" is looked up as "bob7", while "Bob" has three characters and is answered with "bad
    // ID" without a lookup.
    if (id.size() >= 4 && Util::isAlphaNumeric(id)) {
        sendSyncResponse(message, _profiles->checkID(id));
    } else {
        sendSyncResponse(message, result("checkid", 0, tr("bad ID")));
    }
}

void UserManager::onCheckOrvaneURL(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onCheckOrvaneURL")) return;
    // The token is all that checkURL receives of the request, so without one the check could not
    // reach anybody with its result and is not started.
    const std::string token = MessageUtil::getSyncProxyToken(message);
    if (token.empty()) {
        logger().trace("UserManager: No Sync Proxy Token, Not Answering checkorvaneurl");
        return;
    }
    // The check answers the waiting request itself; one already running leaves this one
    // nothing to wait for.
    if (!_profiles->checkURL(token))
        sendSyncResponse(message, result("checkid", 0, "failed to checkid"));
}

void UserManager::onCreateProfile(const void*, Data::MessagePtr& message)
{
    if (!passesSource(message, "onCreateProfile")) return;
    if (_profiles->isProfileLoggedIn()) {
        sendSyncResponse(message, result("createprofile", 0,
                                         tr("Cannot create profile when profile is logged in")));
        return;
    }
    Poco::Net::HTMLForm form;
    readForm(message, form);
    if (!allowRemoteAdmin() && locationOf(message) < kLocationLocal) {
        sendSyncResponse(
            message, result("createprofile", 0, tr("Cannot create profile from remote location")));
        return;
    }
    Data::Profile profile;
    try {
        // The picture is confined by the profile manager (browsable files and uploads only).
        profile.setProfileImage(optional(form, "profileimage"));
        profile.setHint(sanitized(optional(form, "hint")));
        profile.setDisplayName(sanitized(optional(form, "displayname")));
        // The name is put in lower case here as in onCheckID, onLoginProfile, onResetProfile and
        // onRecoverProfile. These have to stay in step, or a profile created as "Alice" would no
        // longer be found when its owner logs in.
        profile.setProfileName(Poco::toLower(sanitized(form.get("profile"))));
        profile.setPassword(form.get("password"));
        profile.setEmail(Poco::toLower(optional(form, "email")));
    } catch (const Poco::NotFoundException&) {
        sendSyncResponse(message, result("createprofile", 0, tr("Bad Request")));
        return;
    }
    createAndAnswer(message, form, profile, "createprofile", false);
}

// Common end of onCreateProfile and onRecoverProfile. The operation string names the command in
// the reply, and recover is handed on to the profile manager. The text filled in by createProfile
// goes out in both cases, as the reason of a failure or as the message of a success.
void UserManager::createAndAnswer(Data::MessagePtr& message, const Poco::Net::HTMLForm& form,
                                  Data::Profile& profile, const std::string& operation,
                                  bool recover)
{
    std::string text;
    if (!_profiles->createProfile(profile, _appRoot, text, recover)) {
        sendSyncResponse(message, result(operation, 0, text));
        return;
    }
    // Reached on success alone. After a failed attempt RemoteAdmin stays on, so a remote user can
    // correct the form and try again.
    endRemoteAdmin();
    passOnSavedPassword(form, profile.getProfileName());
    sendSyncResponse(message, result(operation, 1, text));
}

// Reports who is logged in and whether this caller counts as the owner. With no profile logged in,
// the names and the peer ID are sent empty and authenticated is 0, so the page gets a complete
// record and not an error.
void UserManager::onGetAuthenticationInfo(const void*, Data::MessagePtr& message)
{
    if (!passesSource(message, "onGetAuthenticationInfo")) return;
    std::string profile, displayName, peer;
    bool authenticated = false;
    if (_profiles->isProfileLoggedIn()) {
        const Data::PeerID own = _profiles->getPeerID();
        profile = _profiles->getProfile();
        displayName = _profiles->getDisplayName();
        // A profile without a display name is shown under the base user of its peer ID, so the
        // page has something to print.
        if (displayName.empty()) displayName = own.getBaseUser();
        peer = own.getUser().empty() ? std::string() : own.toString();
        // A logged-in profile alone does not make the caller authenticated. A caller with role 99
        // still receives the names but authenticated 0, and from role 100 on it is 1.
        authenticated = roleOf(message) >= kRoleOwner;
    }
    const bool remote = locationOf(message) == kLocationRelay;
    // Written into one string: the browser's pages ask this at every turn.
    std::string reply = "<authenticationinfo><info>";
    appendElement(reply, "profile", profile);
    appendElement(reply, "displayname", displayName);
    appendElement(reply, "peerid", peer);
    reply += authenticated ? "<authenticated>1</authenticated>"
                           : "<authenticated>0</authenticated>";
    reply += remote ? "<isremote>1</isremote>" : "<isremote>0</isremote>";
    reply += "<reasoncode>0</reasoncode></info></authenticationinfo>";
    sendSyncResponse(message, reply);
}

// -- login, authentication, logout and session lock ----------------------------------------

void UserManager::onLoginProfile(const void*, Data::MessagePtr& message)
{
    // Tries in this order: the lock on the client, the profile's own login, then a guest of the
    // logged-in profile. Result 1 means logged in, 2 means the secret question is still open, and
    // 0 means refused. As an example of the counting, with "alice" logged in, a wrong password for
    // "bob" is counted by the guest branch, while one for "Alice" is not counted there, since the
    // names are compared without regard to case.
    if (!passesSource(message, "onLoginProfile")) return;
    Poco::Net::HTMLForm form;
    readForm(message, form);
    // Made before the outcome is known, because the branches below each put their own cookie
    // change on it and share the one postCookieAnswer at the end.
    Data::MessagePtr answer = cookieAnswer(message);
    std::string reply;
    try {
        const std::string password = form.get("password");
        _safeMode = form.has("safemode") && form.get("safemode") == "1";
        const bool remember = form.has("autologin") && form.get("autologin") == "1";
        const std::string typed = form.get("profile");
        // One key identifies the client for the lock test, for loginProfile and for
        // addFailedLogin. They must use the same key, or failures would be counted under one name
        // and the lock looked up under another.
        const std::string client = Util::attemptsClientKey(message);
        std::string reason;
        if (_profiles->isLoginLocked(client)) {
            // Refused before any password is compared, the guests' included.
            reply = result("loginprofile", 0, tr(kTooManyAttempts));
            MessageUtil::addClearLoginCookies(answer);
        } else if (_profiles->loginProfile(Poco::toLower(typed), password, _appRoot, remember,
                                           reason, client)) {
            // Local by the connection's address, never by the Host header the browser chose.
            const bool local = Util::isLocalRequest(message);
            // The password was right, but a caller that is neither local nor at kLocationTrusted
            // must also answer the secret question if one is set. The reply carries the question
            // with result 2 and clears the cookies, so the browser holds no session until
            // onAuthenticateProfile accepts the answer.
            if (!local && locationOf(message) < kLocationTrusted && _profiles->secretQnAnsSet()) {
                reply = result("loginprofile", 2,
                               _config->getConfigValue("PROFILE", "SECRETQN", std::string()));
                MessageUtil::addClearLoginCookies(answer);
            } else {
                reply = result("loginprofile", 1, std::string());
                MessageUtil::addSetLoginCookies(answer, sessionSecurityToken());
            }
            // Guards the write against getLoginTime on another thread. It is reached with result 2
            // as well as 1, because loginProfile has succeeded in both cases.
            std::lock_guard<std::mutex> lock(_loginTimeMutex);
            _loginTime = Util::Clock::now();
        } else {
            // A guest of the logged-in profile with these credentials; never without a password.
            const std::string guest = sanitized(typed);
            // An id of -1 stands for no such guest. An empty password yields it directly, without
            // a lookup.
            const int id = password.empty() ? -1 : _guests->getGuestUserId(guest, password, true);
            if (id != -1) {
                // A guest receives the guest cookie token together with the guest name, not the
                // session security token that the owner's login sets. Mixing the two up would hand
                // a guest the owner's session.
                MessageUtil::addSetLoginCookies(answer, Util::guestCookieToken(), guest);
                reply = result("loginguest", 1, std::string());
                _activities->activityAdd(Data::ActivityPtr(
                    new Data::Activity(Data::Activity::LEVEL_INFO, Data::Activity::SOURCE_LOGIN,
                                       guest + tr(" logged in"))));
            } else {
                // A wrong guest password is an attempt of the client like a wrong profile
                // password. The profile log-in counted none when it was refused for naming
                // another profile than the logged-in one; one request counts once.
                if (!typed.empty() && !password.empty() && _profiles->isProfileLoggedIn() &&
                    Poco::icompare(typed, _profiles->getProfile()) != 0)
                    _profiles->addFailedLogin(client);
                // The reason is the one given by loginProfile. The failed guest lookup adds none,
                // so the reply does not reveal that guests were tried too.
                reply = result("loginprofile", 0, reason);
                MessageUtil::addClearLoginCookies(answer);
            }
        }
    } catch (const Poco::NotFoundException&) {
        // A missing password or profile field ends here, before any credential was compared. The
        // reply then has no reason, and the login cookies are neither set nor cleared.
        reply = result("loginprofile", 0, std::string());
    }
    postCookieAnswer(message, answer, reply);
}

// Second step of a login that onLoginProfile answered with result 2. The password is verified
// again along with the question and answer, under the same kind of client key as the login. The
// reply is named loginprofile, so the browser handles both steps alike.
void UserManager::onAuthenticateProfile(const void*, Data::MessagePtr& message)
{
    if (!passesSource(message, "onAuthenticateProfile")) return;
    Poco::Net::HTMLForm form;
    readForm(message, form);
    Data::MessagePtr answer = cookieAnswer(message);
    bool accepted = false;
    try {
        const std::string password = form.get("password");
        const std::string answerText = form.get("secretans");
        const std::string question = sanitized(form.get("secretqn"));
        accepted = _profiles->verifySecretQnAns(question, answerText, password,
                                                Util::attemptsClientKey(message));
    } catch (const Poco::NotFoundException&) {
        // An incomplete form is treated like a wrong answer: result 0 and cleared cookies.
        accepted = false;
    }
    if (accepted)
        MessageUtil::addSetLoginCookies(answer, sessionSecurityToken());
    else
        MessageUtil::addClearLoginCookies(answer);
    postCookieAnswer(message, answer, result("loginprofile", accepted ? 1 : 0, std::string()));
}

void UserManager::onLogoutProfile(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onLogoutProfile")) return;
    // A caller that comes through the relay is refused, because logging out ends the session of
    // the whole profile and not just that of the one browser.
    if (locationOf(message) == kLocationRelay) {
        sendSyncResponse(message, result("logoutprofile", 0, std::string()));
        return;
    }
    _profiles->logoutProfile();
    Data::MessagePtr answer = cookieAnswer(message);
    MessageUtil::addClearLoginCookies(answer);
    postCookieAnswer(message, answer, result("logoutprofile", 1, std::string()));
}

// Clears the login cookies of the asking browser and nothing else. The profile manager is not
// called, so the profile stays logged in, in contrast to onLogoutProfile.
void UserManager::onLockSession(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onLockSession")) return;
    Data::MessagePtr answer = cookieAnswer(message);
    MessageUtil::addClearLoginCookies(answer);
    postCookieAnswer(message, answer, result("locksession", 1, std::string()));
}

// -- deletion, reset and recovery ---------------------------------------------------------

void UserManager::onDeleteProfile(const void*, Data::MessagePtr& message)
{
    if (!passesSource(message, "onDeleteProfile")) return;
    if (_profiles->isProfileLoggedIn()) {
        sendSyncResponse(message,
                         result("deleteprofile", 0,
                                tr("Cannot perform delete profile when profile is logged in")));
        return;
    }
    // A refusal for the location has result 2, so the page can tell it from the other failures,
    // which have 0. onResetProfile does the same.
    if (locationOf(message) < kLocationLocal && !_profiles->allowRemoteAdmin()) {
        sendSyncResponse(
            message, result("deleteprofile", 2, tr("Cannot delete profile from remote location")));
        return;
    }
    Poco::Net::HTMLForm form;
    readForm(message, form);
    std::string password, name;
    try {
        password = form.get("password");
        name = form.get("profilename");
    } catch (const Poco::NotFoundException&) {
        sendSyncResponse(message, result("deleteprofile", 0, std::string()));
        return;
    }
    // The client key goes along with the password, as it does at login. The reply gives one text
    // for whatever went wrong and does not say whether the name or the password was the problem.
    if (_profiles->deleteProfile(name, password, _appRoot, Util::attemptsClientKey(message)))
        sendSyncResponse(message, result("deleteprofile", 1, std::string()));
    else
        sendSyncResponse(message, result("deleteprofile", 0, tr("Unable to delete profile")));
}

void UserManager::onResetProfile(const void*, Data::MessagePtr& message)
{
    if (!passesSource(message, "onResetProfile")) return;
    if (_profiles->isProfileLoggedIn()) {
        sendSyncResponse(
            message, result("resetprofile", 0,
                            tr("Cannot perform resetprofile profile when profile is logged in")));
        return;
    }
    if (locationOf(message) < kLocationLocal && !_profiles->allowRemoteAdmin()) {
        sendSyncResponse(message, result("resetprofile", 2,
                                         tr("Cannot resetprofile profile from remote location")));
        return;
    }
    Poco::Net::HTMLForm form;
    readForm(message, form);
    std::string email, name;
    // Name and email are both required and no password is asked for, since this command serves an
    // owner who has lost it.
    try {
        email = Poco::toLower(form.get("email"));
        name = Poco::toLower(sanitized(form.get("profile")));
    } catch (const Poco::NotFoundException&) {
        sendSyncResponse(message, result("resetprofile", 0, tr("Bad Request")));
        return;
    }
    std::string text;
    // Success is the value 1 exactly. Any other return value counts as a failure and is answered
    // with the text that resetProfile filled in.
    if (_profiles->resetProfile(name, email, text) == 1)
        sendSyncResponse(message, result("resetprofile", 1, std::string()));
    else
        sendSyncResponse(message, result("resetprofile", 0, text));
}

void UserManager::onRecoverProfile(const void*, Data::MessagePtr& message)
{
    if (!passesSource(message, "onRecoverProfile")) return;
    if (_profiles->isProfileLoggedIn()) {
        sendSyncResponse(message, result("recoverprofile", 0,
                                         tr("Cannot recover profile when profile is logged in")));
        return;
    }
    Poco::Net::HTMLForm form;
    readForm(message, form);
    if (!allowRemoteAdmin() && locationOf(message) < kLocationLocal) {
        sendSyncResponse(message, result("recoverprofile", 0,
                                         tr("Cannot Recover profile from remote location")));
        return;
    }
    // Email and token are required here, whereas onCreateProfile takes the email as optional and
    // reads no token. Picture, hint and display name are not read from the form.
    Data::Profile profile;
    try {
        profile.setProfileName(Poco::toLower(sanitized(form.get("profile"))));
        profile.setPassword(form.get("password"));
        profile.setEmail(Poco::toLower(form.get("email")));
        profile.setRecoveryToken(form.get("token"));
    } catch (const Poco::NotFoundException&) {
        sendSyncResponse(message, result("recoverprofile", 0, tr("Bad Request")));
        return;
    }
    createAndAnswer(message, form, profile, "recoverprofile", true);
}

void UserManager::onGetInternalProfileInfo(const void*, Data::MessagePtr& message)
{
    if (locationOf(message) < kLocationLocal) {
        refuse(message, {"AuthenticationFailed", "Bad Location"});
        return;
    }
    // The database key goes only to a service of this process, as the sync plug-in asks.
    if (sourceOf(message) < kSourceInternal) {
        refuse(message, BAD_SOURCE);
        return;
    }
    // The call gets nothing of the request, and no reply is sent from this handler. The refusals
    // above go out through refuse and not as a result record.
    _profiles->sendProfileInfo();
}

void UserManager::onRecoverNewAccount(const void*, Data::MessagePtr& message)
{
    sendSyncResponse(message, result("recovernewaccount", 0, std::string()));
}

// -- profile settings and passwords ---------------------------------------------------------

void UserManager::onGetProfileSettings(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onGetProfileSettings")) return;
    Data::Profile profile;
    _profiles->getProfileData(profile);
    const Data::PeerID own = _profiles->getPeerID();
    // A profile that has no root of its own is shown with the root directory of the profile
    // manager.
    const std::string root = profile.getProfileRoot().empty() ? _profiles->getProfileRootDir()
                                                              : profile.getProfileRoot();
    const bool remote = locationOf(message) == kLocationRelay;
    // The question is sent but secretans is always empty, so the stored answer does not reach the
    // browser. The page must still post a secretans field, because onSetProfileSettings refuses a
    // form without one.
    sendSyncResponse(
        message,
        "<settings><profilesettings>" + element("nickname", own.getBaseUser()) +
            element("peerid", own.getUser().empty() ? std::string() : own.toString()) +
            element("profileroot", root) + element("location", profile.getLocation()) +
            element("displayname", profile.getDisplayName()) +
            element("email", profile.getEmail()) + element("secretqn", profile.getSecretQn()) +
            "<secretans></secretans>" + element("hint", profile.getHint()) +
            element("dateformat", profile.getDateFormat()) + "<isremote>" + (remote ? "1" : "0") +
            "</isremote>" + element("profileuserdatadir", _profiles->getProfileUserDataDir()) +
            "</profilesettings></settings>");
}

void UserManager::onSetProfileSettings(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onSetProfileSettings")) return;
    const std::string refused = result("profilesettings", 0, std::string());
    Poco::Net::HTMLForm form;
    readForm(message, form);
    // Passing the gate is not enough to change settings: the form must also carry a valid token
    // from _formTokens. It is tested before any field is read, so a request without it changes
    // nothing.
    if (!form.has("token") || !_formTokens->isTokenValid(form.get("token"))) {
        sendSyncResponse(message, refused);
        return;
    }
    Data::Profile profile;
    // The values are collected in a local Profile first. If secretqn, secretans, location or email
    // is missing, the exception leaves before updateProfile, and none of them is stored.
    try {
        // The picture is confined by the profile manager (browsable files and uploads only).
        profile.setProfileImage(optional(form, "profileimage"));
        profile.setHint(sanitized(optional(form, "hint")));
        profile.setDisplayName(sanitized(optional(form, "displayname")));
        profile.setSecretQn(sanitized(form.get("secretqn")));
        profile.setSecretAns(sanitized(form.get("secretans")));
        profile.setLocation(sanitized(form.get("location")));
        profile.setEmail(sanitized(form.get("email")));
        profile.setDateFormat(sanitized(optional(form, "dateformat")));
    } catch (const Poco::NotFoundException&) {
        sendSyncResponse(message, refused);
        return;
    }
    // The data directory is not part of Profile and goes to the profile manager by a call of its
    // own. A form without the field leaves the directory as it is.
    if (form.has("profileuserdatadir"))
        _profiles->setProfileUserDataDir(sanitized(form.get("profileuserdatadir")));
    std::string reason;
    if (_profiles->updateProfile(profile, reason))
        sendSyncResponse(message, result("profilesettings", 1, std::string()));
    else
        sendSyncResponse(message, result("profilesettings", 0, reason));
}

// Changes the password of the logged-in profile, for which the old one must be given. Failures are
// sent without touching the cookies, so the browser keeps the session it has.
void UserManager::onUpdatePassword(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onUpdatePassword")) return;
    Poco::Net::HTMLForm form;
    readForm(message, form);
    std::string newPassword, oldPassword;
    try {
        newPassword = sanitized(form.get("newpassword"));
        oldPassword = sanitized(form.get("oldpassword"));
    } catch (const Poco::NotFoundException&) {
        sendSyncResponse(message, result("updatepassword", 0, std::string()));
        return;
    }
    if (!_profiles->updatePassword(oldPassword, newPassword)) {
        sendSyncResponse(message, result("updatepassword", 0, std::string()));
        return;
    }
    // Success goes out through cookieAnswer because the browser needs a login cookie made after
    // the change. A plain sendSyncResponse gives no place to add one.
    Data::MessagePtr answer = cookieAnswer(message);
    MessageUtil::addSetLoginCookies(answer, sessionSecurityToken());
    postCookieAnswer(message, answer, result("updatepassword", 1, std::string()));
}

// Replaces the password of the logged-in profile with a random one of at most 11 characters and
// mails it to the address in the profile. The old password is not asked for, so the request must
// be local, and the new password is never shown in the reply.
void UserManager::onResetPassword(const void*, Data::MessagePtr& message)
{
    if (!passesSource(message, "onResetPassword")) return;
    const std::string failed = result("resetpassword", 0, tr("Failed to Reset Password"));
    if (!_profiles->isProfileLoggedIn()) {
        sendSyncResponse(message, failed);
        return;
    }
    // Local by the connection's address and the relay mark, never by the Host header.
    if (!Util::isLocalRequest(message)) {
        sendSyncResponse(message, result("resetpassword", 0,
                                         tr("Cannot reset password from a remote location!")));
        return;
    }
    Data::Profile profile;
    _profiles->getProfileData(profile);
    const std::string email = profile.getEmail();
    // Tested before a password is made: without a usable address the new one could not reach the
    // owner.
    if (email.empty() || !Util::isEmailID(email)) {
        sendSyncResponse(
            message, result("resetpassword", 0, tr("Invalid Email or Empty Email Address Setup")));
        return;
    }
    const Data::PeerID own = _profiles->getPeerID();
    // The new password is mailed first and takes effect only once the mail went out, so that
    // a lost mail never locks the owner out.
    const std::string password = Util::secureRandomToken().substr(0, 11);
    const std::string line(35, '-');
    const std::string body =
        "Your Password has been reset. It is recommended you change the password once you "
        "login.\r\n\r\n" +
        line + "\r\n\r\nID: " + own.toString() + "\r\n\r\nPassword: " + password + "\r\n\r\n" +
        line + "\r\n\r\n";
    std::string error;
    if (!_email->sendEmail(own.getBaseUser(), email, "Orvane Password Reset for " + own.toString(),
                           body, email, error)) {
        sendSyncResponse(message,
                         result("resetpassword", 0,
                                tr("Failed to Send Email. Check if you are connected to the "
                                   "Internet!")));
        return;
    }
    // From here on the mailed password is the valid one. If the mail could not be sent, the
    // handler has returned above and the old password still works.
    if (!_profiles->resetPassword(password)) {
        sendSyncResponse(message, failed);
        return;
    }
    sendSyncResponse(message, result("resetpassword", 1, std::string()));
}

}  // namespace System
}  // namespace Orvane
