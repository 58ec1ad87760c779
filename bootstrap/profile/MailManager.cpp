/*
 * Stores the logged-in profile's mails and exchanges them with other peers. The store calls look
 * up the current database afresh and report failure, null or zero while nobody is logged in. An
 * outgoing mail is posted as MAILMESSAGE; the receiver checks it, stores it as UNREAD and answers
 * MAILMESSAGEOK, upon which the sender marks its copy DELIVERED. Until then the outbox pass, a
 * connection of the receiver or an owed post may send it again, each after asking the shared
 * MailReposts records which mails are due.
 */
#include "orvane/profile/MailManager.h"

#include "MailReposts.h"
#include "ManagerSupport.h"
#include "NetworkHandlerSupport.h"
#include "orvane/dispatch/Accessors.h"
#include "orvane/dispatch/NotificationQueue.h"
#include "orvane/dispatch/NotificationQueueAccessors.h"
#include "orvane/message/Clock.h"
#include "orvane/profile/ManagerOwner.h"
#include "orvane/profile/PeerManager.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/util/Sanitizers.h"
#include "orvane/util/Validation.h"

#include <Poco/DateTime.h>
#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Timespan.h>

#include <map>
#include <vector>

namespace Orvane {
namespace Data {

namespace {

const int MaxAgeDays = 3;
// A notification shows at most this many bytes of the body whole; longer bodies are cut.
const std::size_t NotificationBodyLimit = 40;
// 37 bytes and the three dots make exactly 40, so a cut body stays within the limit: 40 bytes are
// shown whole, 41 become 37 plus the dots.
const std::size_t NotificationBodyCut = 37;

Poco::Logger& mailLogger() { return Poco::Logger::get("UserManager"); }

void postMail(const MessagePtr& message) { Orvane::Dispatcher()->postMessage(message); }

// What the desktop shows for a received mail.
std::string notificationText(const Mail& mail)
{
    std::string body = mail.getMessage();
    if (body.size() > NotificationBodyLimit) body = body.substr(0, NotificationBodyCut) + "...";
    return mail.getFromPeerID().getBaseUser() + " writes " + body;
}

}  // namespace

MailManager::MailManager() : _reposts(new MailReposts()) {}

MailManager::~MailManager() = default;

// -- the store ------------------------------------------------------------------------------------

bool MailManager::messageAdd(MailPtr& mail)
{
    Misc::ConfigDb* db = ManagerSupport::loggedInDatabase();
    return db && mail && db->messageAdd(mail);
}

MailPtr MailManager::messageGet(const Poco::UUID& id)
{
    Misc::ConfigDb* db = ManagerSupport::loggedInDatabase();
    return db ? db->messageGet(id) : MailPtr();
}

bool MailManager::messageCollectionGet(std::vector<MailPtr>& mails, const std::string& selector)
{
    return messageCollectionGet(mails, selector, -1, 0);
}

bool MailManager::messageCollectionGet(std::vector<MailPtr>& mails, const std::string& selector,
                                       int offset, int limit)
{
    Misc::ConfigDb* db = ManagerSupport::loggedInDatabase();
    return db && db->messageCollectionGet(mails, selector, offset, limit);
}

bool MailManager::messageSearch(std::vector<MailPtr>& mails, const std::string& text, int offset,
                                int count, int& total)
{
    Misc::ConfigDb* db = ManagerSupport::loggedInDatabase();
    return db && db->messageSearch(mails, text, offset, count, total);
}

int MailManager::messageCount(const std::string& selector)
{
    Misc::ConfigDb* db = ManagerSupport::loggedInDatabase();
    return db ? db->messageCount(selector) : 0;
}

bool MailManager::messageDelete(const Poco::UUID& id)
{
    Misc::ConfigDb* db = ManagerSupport::loggedInDatabase();
    return db && db->messageDelete(id);
}

// This and the setters below go through messageStatusUpdate and differ only in the status word;
// each returns false when nobody is logged in or the database reports failure.
bool MailManager::messageRead(const Poco::UUID& id) { return messageStatusUpdate(id, "READ"); }

bool MailManager::messageUnRead(const Poco::UUID& id) { return messageStatusUpdate(id, "UNREAD"); }

bool MailManager::messageSent(const Poco::UUID& id) { return messageStatusUpdate(id, "SENT"); }

bool MailManager::messageDelivered(const Poco::UUID& id)
{
    return messageStatusUpdate(id, "DELIVERED");
}

bool MailManager::messageDeliveryFailed(const Poco::UUID& id)
{
    return messageStatusUpdate(id, "DELIVERYFAILED");
}

bool MailManager::messageStatusUpdate(const Poco::UUID& id, const std::string& status)
{
    Misc::ConfigDb* db = ManagerSupport::loggedInDatabase();
    return db && db->messageUpdateStatus(id, status);
}

bool MailManager::messageDateUpdate(const Poco::UUID& id, const std::string& createDate)
{
    Misc::ConfigDb* db = ManagerSupport::loggedInDatabase();
    return db && db->messageUpdateDate(id, createDate);
}

unsigned int MailManager::messagesUnreadCount()
{
    const int count = messageCount("UNREAD");
    // A negative count would turn into a huge number in the unsigned result, so it is reported as
    // 0.
    return count > 0 ? static_cast<unsigned int>(count) : 0u;
}

// -- the exchange ---------------------------------------------------------------------------------

void MailManager::sendMessage(const MailPtr& mail)
{
    // Neither reads nor writes the repost records, so the repeating callers in this class filter
    // their mails through MailReposts first.
    ProfileManager* profiles = ManagerSupport::loggedInProfile();
    if (!profiles || !mail) return;
    // A mail to oneself is not put on the network: its stored row becomes the received mail by
    // turning UNREAD, and no acknowledgement is awaited.
    if (mail->getToPeerID() == profiles->getPeerID()) {
        mail->setStatus("UNREAD");
        messageStatusUpdate(mail->getMessageID(), "UNREAD");
        return;
    }
    MessagePtr out = Util::MessageUtil::createNewNetworkMessage("UserManager", "MAILMESSAGE",
                                                                mail->getToPeerID(), "UserManager");
    if (!out) {
        mailLogger().error("Null Message from createNewNetworkMessage");
        return;
    }
    VariantRow& row = (*out)["MESSAGE"];
    row["MESSAGEID"] = mail->getMessageID().toString();
    row["FROMPEERID"] = mail->getFromPeerID().toString();
    row["FROMPEER"] = mail->getFromPeerID().getBaseUser();
    row["TOPEERID"] = mail->getToPeerID().toString();
    row["TOPEER"] = mail->getToPeerID().getBaseUser();
    row["MESSAGEDETAIL"] = Util::allowBROnly(mail->getMessage());
    row["STATUS"] = mail->getStatus();
    row["CREATEDATE"] = Util::sanitizeString(mail->getCreateDate(), true);
    postMail(Util::MessageUtil::prepareNetworkMessage(out, AuthKey::AUTH_ROLE_ANONYMOUS, ""));
}

void MailManager::onMessageReceived(MessagePtr& message)
{
    static const char* const Method = "Orvane::Data::MailManager::onMessageReceived";
    ProfileManager* profiles = ManagerSupport::loggedInProfile();
    if (!profiles) return;
    if (!ManagerSupport::fromNetwork(message)) {
        ManagerSupport::logFailedAuthentication(Method);
        return;
    }
    // Poco's UUID constructor throws on malformed text; guarded logs that, and the handler ends
    // without storing or answering. A return inside the lambda leaves only the lambda, so code
    // added after this call would run even when a check had failed.
    ManagerSupport::guarded(Method, [&] {
        VariantRow& row = (*message)["MESSAGE"];
        // The writer named inside must be the peer the transport authenticated, and the
        // receiver this profile: a peer cannot file mail under another's name.
        const PeerID from(row["FROMPEERID"].getString());
        const PeerID to(row["TOPEERID"].getString());
        if (from != message->getFromPeerID() || to != profiles->getPeerID()) {
            ManagerSupport::logFailedAuthentication(Method);
            return;
        }
        const Poco::UUID id(row["MESSAGEID"].getString());
        // A repeated id means that an earlier acknowledgement may not have reached the sender, who
        // goes on posting. Answering again lets that end, while the store and the notification are
        // left alone, so the mail shows up once.
        if (MailPtr stored = messageGet(id)) {
            mailLogger().warning("Message already exists. Sending OK");
            sendMessageReceivedOK(stored);
            return;
        }
        // The status the sender wrote in the row is ignored; an arriving mail starts as UNREAD.
        MailPtr mail(new Mail(id, from, to, Util::allowBROnly(row["MESSAGEDETAIL"].getString()),
                              Util::sanitizeString(row["CREATEDATE"].getString(), true), "UNREAD"));
        // Without a stored copy no acknowledgement goes out, so the sender doesn't mark the mail
        // delivered and can post it again later.
        if (!messageAdd(mail)) {
            mailLogger().error("Error Adding Message!");
            return;
        }
        sendMessageReceivedOK(mail);
        Orvane::AppNotificationQueue()->insertItem("Orvane", notificationText(*mail), "", false);
    });
}

void MailManager::sendMessageReceivedOK(const MailPtr& mail)
{
    // Goes to the mail's writer and carries the id alone, by which onMailMessageOK finds the
    // sender's own copy.
    MessagePtr out = Util::MessageUtil::createNewNetworkMessage(
        "UserManager", "MAILMESSAGEOK", mail->getFromPeerID(), "UserManager");
    if (!out) {
        mailLogger().error("Null Message from createNewNetworkMessage");
        return;
    }
    (*out)["MESSAGE"]["MESSAGEID"] = mail->getMessageID().toString();
    postMail(Util::MessageUtil::prepareNetworkMessage(out, AuthKey::AUTH_ROLE_ANONYMOUS, ""));
}

void MailManager::onMailMessageOK(MessagePtr& message)
{
    static const char* const Method = "Orvane::Data::MailManager::onMailMessageOK";
    if (!ManagerSupport::loggedInProfile()) return;
    if (!ManagerSupport::fromNetwork(message)) {
        ManagerSupport::logFailedAuthentication(Method);
        return;
    }
    ManagerSupport::guarded(Method, [&] {
        const Poco::UUID id((*message)["MESSAGE"]["MESSAGEID"].getString());
        MailPtr mail = messageGet(id);
        if (!mail) {
            mailLogger().error("Message doesn't exist. Ignoring!");
            return;
        }
        // Only the mail's receiver can confirm that it arrived.
        if (mail->getToPeerID() != message->getFromPeerID()) {
            ManagerSupport::logFailedAuthentication(Method);
            return;
        }
        if (!messageDelivered(id)) mailLogger().error("Failed to mark message as delivered");
    });
}

void MailManager::processPeerConnect(const PeerID& peer)
{
    std::vector<MailPtr> outbox;
    // A failed read has to stop here: keepOnly with an empty outbox would erase every record, and
    // mails posted a moment ago would count as never posted.
    if (!messageCollectionGet(outbox, "UNDELIVERED")) return;
    // Gets the whole outbox, not just this peer's mails, because keepOnly forgets every id it
    // isn't shown.
    _reposts->keepOnly(outbox);
    std::vector<MailPtr> theirs;
    for (const MailPtr& mail : outbox) {
        if (mail->getToPeerID() == peer) theirs.push_back(mail);
    }
    // A mail still inside its window is left out of the result, but due marks it owed and
    // resendOwed can pick it up later.
    const std::vector<MailPtr> due = _reposts->due(
        theirs, [](const PeerID&) { return MailReposts::Trigger::Connection; }, Util::Clock::now());
    for (const MailPtr& mail : due) sendMessage(mail);
}

Poco::Timestamp::TimeDiff MailManager::owedDueIn()
{
    // Tells how soon resendOwed will have work. Test the sign before waiting: -1 stands for no
    // owed mail, 0 for one that is due already.
    return _reposts->owedDueIn(Util::Clock::now());
}

void MailManager::resendOwed()
{
    std::vector<MailPtr> outbox;
    if (!messageCollectionGet(outbox, "UNDELIVERED")) return;
    _reposts->keepOnly(outbox);
    // The connection isn't checked here. A mail stops being owed when processPeerDisconnect or
    // processPeerLookupOffline runs for its receiver, so those hooks must be called when a peer
    // goes away.
    for (const MailPtr& mail : _reposts->owedDue(outbox, Util::Clock::now())) sendMessage(mail);
}

void MailManager::processPeerDisconnect(const PeerID& peer) { _reposts->connectionEnded(peer); }

void MailManager::processPeerLookupOffline(const PeerID& peer) { _reposts->foundOffline(peer); }

// Coming on line runs the same full pass as the timer, so mails that are too old are failed then
// too.
void MailManager::processNetworkOnline() { onTimer(); }

void MailManager::onTimer()
{
    std::vector<MailPtr> outbox;
    if (!messageCollectionGet(outbox, "UNDELIVERED")) return;
    const Poco::Timestamp now = Util::Clock::now();
    std::vector<MailPtr> young;
    for (const MailPtr& mail : outbox) {
        Poco::DateTime created;
        try {
            created = mail->getDateTime();
        } catch (const Poco::Exception& e) {
            // One broken date must not hold up the rest of the outbox.
            mailLogger().error("Orvane::Data::MailManager::onTimer: create date of " +
                               mail->getMessageID().toString() + " does not parse: " + e.message());
            // A skipped mail is neither failed nor posted, but it is still in the outbox and so
            // keeps its record in keepOnly below.
            continue;
        }
        // Ages are cut to whole days: 2 days and 23 hours count as 2 and the mail stays in play,
        // exactly 3 days fail it. A date ahead of the clock gives an age of zero or less and stays
        // young.
        if ((Poco::DateTime(now) - created).days() < MaxAgeDays) {
            young.push_back(mail);
        } else {
            messageDeliveryFailed(mail->getMessageID());
            mailLogger().trace("Failed message delivery to : " + mail->getToPeerID().toString());
        }
    }
    _reposts->keepOnly(outbox);
    // Whether each receiver is connected: its post then leaves on the link, else it waits in
    // the peer network for a connection.
    std::map<PeerID, bool> connected;
    PeerManager* peers = ManagerOwner::get()->getPeerManager();
    // Filled before due is called, because due runs the trigger under the MailReposts lock. The
    // peer manager is thus asked once for each receiver and outside that lock.
    for (const MailPtr& mail : young) connected.emplace(mail->getToPeerID(), false);
    for (auto& receiver : connected) receiver.second = peers->isPeerConnected(receiver.first);
    const auto trigger = [&](const PeerID& receiver) {
        return connected[receiver] ? MailReposts::Trigger::LinkedPass
                                   : MailReposts::Trigger::QueuedPass;
    };
    for (const MailPtr& mail : _reposts->due(young, trigger, now)) sendMessage(mail);
}

}  // namespace Data
}  // namespace Orvane
