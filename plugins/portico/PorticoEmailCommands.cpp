// The share's addresses for e-mail, and the e-mail that tells someone about a share.

#include "PorticoLinks.h"
#include "PorticoPlugin.h"
#include "PorticoForm.h"

#include "orvane/context/HostUtil.h"
#include "orvane/usermanager/APIEmailManager.h"
#include "orvane/usermanager/APIProfileManager.h"
#include "orvane/util/EncodeString.h"
#include "orvane/util/Sanitizers.h"
#include "orvane/util/Validation.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>

namespace Orvane {
namespace Portico {

namespace {

Poco::Logger& emailLogger() { return Poco::Logger::get("Portico"); }

// The reason goes into the XML as it stands. Callers must pass fixed text without markup
// characters, or encode it first as onSendShareToEmail does with the mail error.
std::string status0(const std::string& reason)
{
    return "<emailstatus><status>0</status><reason>" + reason + "</reason></emailstatus>";
}

}  // namespace

// Joins the public base address, the share path and the trimmed share name, then encodes the
// whole. A missing sharename field throws, which is logged and leaves the answer empty; the
// response is sent either way.
void PorticoPlugin::onGetURLForEmail(const void*, Data::MessagePtr& message)
{
    if (!ownerCheck(message)) return;
    std::string answer;
    try {
        const PorticoForm form = PorticoForm::fromQuery(message);
        answer = encodeEmailAddress(Util::getPublicBaseURL() + getShareURL() +
                                    Util::trim(form.get("sharename")) + "/");
    } catch (const Poco::Exception& e) {
        emailLogger().error(e.displayText());
    }
    sendSyncResponse(message, answer);
}

void PorticoPlugin::onGetPrivateURLForEmail(const void*, Data::MessagePtr& message)
{
    if (!ownerCheck(message)) return;
    std::string address;
    bool fallback = false;
    if (!Util::getPrivateIPAddress(address, fallback) || address.empty()) {
        emailLogger().error("Unable to get Private IP Address of this peer");
        // Without a private address the link is still built, but the loopback address works only
        // on this machine.
        address = "127.0.0.1";
    }
    std::string answer;
    try {
        const PorticoForm form = PorticoForm::fromQuery(message);
        const std::string scheme = API::ProfileManager::isHTTPS() ? "https://" : "http://";
        answer = encodeEmailAddress(scheme + address + ":" +
                                    std::to_string(API::ProfileManager::getHTTPPort()) +
                                    getShareURL() + Util::trim(form.get("sharename")) + "/");
    } catch (const Poco::Exception& e) {
        emailLogger().error(e.displayText());
    }
    sendSyncResponse(message, answer);
}

// Checks the fields in order: sender name, recipient, reply address and, for a share that is not
// public, the user id. The first bad value is answered with its own reason and ends the handler
// there, so that the response at the end is not sent as a second one.
void PorticoPlugin::onSendShareToEmail(const void*, Data::MessagePtr& message)
{
    if (!ownerCheck(message)) return;
    // This answer without a reason stands when a field is missing, a Poco exception is thrown or
    // no guest is found.
    std::string answer = "<emailstatus><status>0</status></emailstatus>";
    try {
        const PorticoForm form = PorticoForm::fromBody(message);
        const std::string text = form.get("message");
        const std::string from = form.get("from");
        if (!Util::isAlphaSpace(from)) {
            sendSyncResponse(
                message, status0("Only letters [A-z] and Space are allowed in Your Name Field"));
            return;
        }
        // The value is not used, but the call throws when the field is absent, so a form without a
        // share name ends in the catch below and no mail is sent. Removing the line would drop
        // that check.
        form.get("sharename");
        const std::string to = form.get("toemailid");
        if (!Util::isEmailID(to)) {
            sendSyncResponse(message, status0("Invalid Email ID"));
            return;
        }
        const std::string replyTo = form.get("replyto");
        if (!Util::isEmailID(replyTo)) {
            sendSyncResponse(message, status0("From Email ID is invalid"));
            return;
        }
        const std::string url = form.get("url");
        // Only the exact text "true" makes the share public. "True" or "1" takes the guest path
        // and so needs a valid userid.
        const bool publicShare = form.get("publicshare") == "true";
        Data::GuestUserPtr guest;
        if (!publicShare) {
            const std::string userID = form.get("userid");
            // Checked before the conversion because toInt does not report bad text: "abc" would
            // become user 0.
            if (!Util::isNumeric(userID)) {
                sendSyncResponse(message, status0("Invalid User ID"));
                return;
            }
            if (_guests) guest = _guests->guestUserGet(PorticoForm::toInt(userID));
        }
        // A private share is mailed only when its guest was found, since the mail is composed with
        // the guest's user name.
        if (guest || publicShare) {
            const ShareEmail mail = composeShareEmail(from, url, getProductName(), publicShare,
                                                      guest ? guest->getUserName() : "", text);
            // Handed to sendEmail along with the mail. Whatever it holds after a failure becomes
            // the reason, encoded because that text is not fixed here.
            std::string error = "Failed to send email via server";
            if (API::EmailManager::sendEmail(from, to, mail.subject, mail.body, replyTo, error))
                answer = "<emailstatus><status>1</status><reason></reason></emailstatus>";
            else
                answer = status0(Util::EncodeString(error));
        }
    } catch (const Poco::Exception& e) {
        emailLogger().error(e.displayText());
    }
    sendSyncResponse(message, answer);
}

}  // namespace Portico
}  // namespace Orvane
