// The peer mail commands: the owner writes mail to peers, lists and searches the stored mail
// page by page, marks it read, deletes it, queues failed mail for another try and asks
// whether unread mail waits. Names and identities of peers are escaped like the mail text.

#include "orvane/usermanager/UserManager.h"

#include "CommandSupport.h"
#include "orvane/message/Clock.h"
#include "orvane/message/PeerID.h"
#include "orvane/profile/Mail.h"
#include "orvane/profile/MailManager.h"
#include "orvane/profile/Peer.h"
#include "orvane/profile/PeerManager.h"
#include "orvane/profile/ProfileManager.h"
#include "orvane/replies/TimeUtil.h"
#include "orvane/util/Sanitizers.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Exception.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/StringTokenizer.h>
#include <Poco/UUID.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace Orvane {
namespace System {

using namespace CommandSupport;

namespace {

const char* const kNoMessages = "<messages></messages>";
const char* const kMailUndelivered = "UNDELIVERED";
const char* const kMailUnread = "UNREAD";

/// The current UTC time as mail dates are stored.
std::string mailNow()
{
    return Poco::DateTimeFormatter::format(Util::Clock::now(),
                                           Poco::DateTimeFormat::SORTABLE_FORMAT);
}

/// The items of a comma-separated list, each trimmed; empty items stay.
std::vector<std::string> mailItems(const std::string& list)
{
    const Poco::StringTokenizer items(list, ",", Poco::StringTokenizer::TOK_TRIM);
    return std::vector<std::string>(items.begin(), items.end());
}

/// A mail id of a list; what is no UUID text leaves the handler.
Poco::UUID mailId(const std::string& text)
{
    Poco::UUID id;
    id.parse(text);
    return id;
}

/// The age of a mail in words; empty for a date that does not parse.
std::string mailAge(const Data::Mail& mail)
{
    try {
        return Util::readableTimeSpan(
            Poco::Timespan(Util::Clock::now() - mail.getDateTime().timestamp()));
    } catch (const Poco::Exception&) {
        return std::string();
    }
}

std::string mailFlag(const char* name, bool on)
{
    return std::string("<") + name + ">" + (on ? "1" : "0") + "</" + name + ">";
}

/// The "<messages>" document of a page with the total of its selection. The search writes
/// "topeer" right after "topeerid", the list after "topeerstatus".
std::string mailList(Data::PeerManager& peers, const std::vector<Data::MailPtr>& mails, int total,
                     bool searchOrder)
{
    std::string xml = "<messages><meta><totalrecords>" + std::to_string(total) +
                      "</totalrecords></meta>";
    for (const Data::MailPtr& mail : mails) {
        if (!mail) continue;
        const Data::PeerID& from = mail->getFromPeerID();
        const Data::PeerID& to = mail->getToPeerID();
        const Data::PeerPtr writer = peers.peerGet(from);
        const Data::PeerPtr reader = peers.peerGet(to);
        const std::string toPeer = element("topeer", to.getBaseUser());
        xml += "<message>" + element("createdate", mail->getCreateDate()) +
               element("when", mailAge(*mail)) +
               element("messageid", mail->getMessageID().toString()) +
               element("frompeerid", from.toString()) + element("frompeer", from.getBaseUser()) +
               element("fromname", writer ? writer->getName() : std::string()) +
               mailFlag("frompeerstatus", peers.getPeerOnline(from)) +
               element("topeerid", to.toString()) + (searchOrder ? toPeer : std::string()) +
               element("toname", reader ? reader->getName() : std::string()) +
               mailFlag("topeerstatus", peers.getPeerOnline(to)) +
               (searchOrder ? std::string() : toPeer) + element("status", mail->getStatus()) +
               element("messagedetail", mail->getMessage()) +
               mailFlag("fromblocked", peers.isPeerBlocked(from)) +
               mailFlag("toblocked", peers.isPeerBlocked(to)) + "</message>";
    }
    return xml + "</messages>";
}

}  // namespace

void UserManager::onSendNewMessage(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onSendNewMessage")) return;
    const std::string now = mailNow();
    std::string recipients;
    {
        Poco::Net::HTMLForm form;
        readForm(message, FormSource::Query, form);
        if (!form.has("topeerid")) {
            sendSyncResponse(message, result("messagesent", 0, std::string()));
            passOverOutbox();
            return;
        }
        recipients = form.get("topeerid");
    }
    std::string text;
    if (message->getRawDataLen() > 0)
        text.assign(reinterpret_cast<const char*>(message->getRawData()),
                    static_cast<std::size_t>(message->getRawDataLen()));
    text = Util::allowBROnly(text);

    std::string reply;
    if (!recipients.empty()) {
        const Data::PeerID own = _profiles->getPeerID();
        for (const std::string& item : mailItems(recipients)) {
            const Data::PeerID to(item);
            if (!to.isValid()) {
                // Mail stored for the recipients before stays; the mail manager is not woken.
                sendSyncResponse(message, result("messagesent", 2, std::string()));
                return;
            }
            // Mail to oneself lands in one's own inbox and is never sent.
            Data::MailPtr mail(
                new Data::Mail(own, to, text, now, to == own ? kMailUnread : kMailUndelivered));
            if (!_mail->messageAdd(mail)) {
                // Not stored (a full disk): the recipients after it are not tried.
                reply = result("messagesent", 0, tr("Unable to save message"));
                break;
            }
            reply = result("messagesent", 1, std::string());
        }
    }
    sendSyncResponse(message, reply);
    passOverOutbox();
}

void UserManager::passOverOutbox()
{
    // Off line the peer network drops what it is given, while the outbox would count each
    // mail posted: the pass as the network comes on line, or the receiver's connection, posts
    // what waits.
    if (_network->isOnline()) _mail->onTimer();
}

void UserManager::onDeleteMessages(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onDeleteMessages")) return;
    Poco::Net::HTMLForm form;
    readForm(message, FormSource::Body, form);
    if (!form.has("messageids")) {
        sendSyncResponse(message, result("messagedeleted", 0, std::string()));
        return;
    }
    const std::string ids = form.get("messageids");
    std::string reply;
    if (!ids.empty()) {
        for (const std::string& item : mailItems(ids))
            reply =
                result("messagedeleted", _mail->messageDelete(mailId(item)) ? 1 : 0, std::string());
    }
    sendSyncResponse(message, reply);
}

void UserManager::onSendFailedMessages(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onSendFailedMessages")) return;
    Poco::Net::HTMLForm form;
    readForm(message, FormSource::Query, form);
    if (!form.has("messageids")) {
        sendSyncResponse(message, result("messagesent", 0, std::string()));
        return;
    }
    const std::string ids = form.get("messageids");
    std::string reply;
    if (!ids.empty()) {
        // The mail goes at the mail manager's next pass; the fresh date gives it three more days.
        for (const std::string& item : mailItems(ids)) {
            const std::string now = mailNow();
            const Poco::UUID id = mailId(item);
            const bool queued = _mail->messageStatusUpdate(id, kMailUndelivered) &&
                                _mail->messageDateUpdate(id, now);
            reply = result("messagesent", queued ? 1 : 0, std::string());
        }
    }
    sendSyncResponse(message, reply);
}

void UserManager::onGetMessages(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onGetMessages")) return;
    std::string folder;
    int offset = 0;
    int count = 0;
    try {
        Poco::Net::HTMLForm form;
        readForm(message, FormSource::Query, form);
        folder = sanitized(form.get("type"));
        offset = std::atoi(form.get("offset").c_str());
        count = std::atoi(form.get("recordlimit").c_str());
    } catch (const Poco::NotFoundException&) {
        sendSyncResponse(message, kNoMessages);
        return;
    }
    const int total = _mail->messageCount(folder);
    std::vector<Data::MailPtr> mails;
    _mail->messageCollectionGet(mails, folder, offset, count);
    sendSyncResponse(message, mailList(*_peers, mails, total, false));
}

void UserManager::onSearchMessages(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onSearchMessages")) return;
    std::string keyword;
    int offset = 0;
    int count = 0;
    try {
        Poco::Net::HTMLForm form;
        readForm(message, FormSource::Body, form);
        keyword = form.get("keyword");
        offset = std::atoi(form.get("offset").c_str());
        count = std::atoi(form.get("recordlimit").c_str());
    } catch (const Poco::NotFoundException&) {
        sendSyncResponse(message, kNoMessages);
        return;
    }
    std::vector<Data::MailPtr> mails;
    int total = 0;
    _mail->messageSearch(mails, keyword, offset, count, total);
    sendSyncResponse(message, mailList(*_peers, mails, total, true));
}

void UserManager::onSetMessageRead(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onSetMessageRead")) return;
    Poco::Net::HTMLForm form;
    readForm(message, FormSource::Query, form);
    if (!form.has("messageid")) {
        sendSyncResponse(message, result("messageread", 0, std::string()));
        return;
    }
    const bool read = _mail->messageRead(mailId(form.get("messageid")));
    sendSyncResponse(message, result("messageread", read ? 1 : 0, std::string()));
}

void UserManager::onGetMessagesUpdate(const void*, Data::MessagePtr& message)
{
    if (!passesGate(message, "onGetMessagesUpdate")) return;
    std::vector<Data::MailPtr> unread;
    _mail->messageCollectionGet(unread, kMailUnread);
    sendSyncResponse(message,
                     Util::HTTP::getXMLResult("messagesupdate", !unread.empty(), std::string()));
}

}  // namespace System
}  // namespace Orvane
