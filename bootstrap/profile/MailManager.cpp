#include "orvane/profile/MailManager.h"

#include "ManagerSupport.h"
#include "NetworkHandlerSupport.h"
#include "orvane/dispatch/Accessors.h"
#include "orvane/dispatch/NotificationQueue.h"
#include "orvane/dispatch/NotificationQueueAccessors.h"
#include "orvane/message/Clock.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/util/Sanitizers.h"
#include "orvane/util/Validation.h"

#include <Poco/DateTime.h>
#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Timespan.h>

#include <map>
#include <mutex>
#include <vector>

namespace Orvane {
namespace Data {

namespace {

const int MaxAgeDays = 3;
// A notification shows at most this many bytes of the body whole; longer bodies are cut.
const std::size_t NotificationBodyLimit = 40;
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

MailManager::MailManager() = default;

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
    return count > 0 ? static_cast<unsigned int>(count) : 0u;
}

// -- the exchange ---------------------------------------------------------------------------------

void MailManager::sendMessage(const MailPtr& mail)
{
    ProfileManager* profiles = ManagerSupport::loggedInProfile();
    if (!profiles || !mail) return;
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
        if (MailPtr stored = messageGet(id)) {
            mailLogger().warning("Message already exists. Sending OK");
            sendMessageReceivedOK(stored);
            return;
        }
        MailPtr mail(new Mail(id, from, to, Util::allowBROnly(row["MESSAGEDETAIL"].getString()),
                              Util::sanitizeString(row["CREATEDATE"].getString(), true), "UNREAD"));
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

const Poco::Timestamp::TimeDiff MailManager::kRepostPause = 30 * Poco::Timestamp::resolution();

void MailManager::processPeerConnect(const PeerID& peer)
{
    std::vector<MailPtr> outbox;
    if (!messageCollectionGet(outbox, "UNDELIVERED")) return;
    const Poco::Timestamp now = Util::Clock::now();
    std::vector<MailPtr> due;
    {
        std::lock_guard<std::mutex> lock(_repostedMutex);
        // Only what still waits for this receiver stays remembered for it.
        std::map<Poco::UUID, Reposted> waiting;
        for (const MailPtr& mail : outbox) {
            if (mail->getToPeerID() != peer) continue;
            const Poco::UUID id = mail->getMessageID();
            auto last = _reposted.find(id);
            if (last != _reposted.end() && last->second.peer == peer &&
                pauseLeft(last->second, now) > 0) {
                // The trigger is not dropped: the mail goes once its pause has passed.
                Reposted owed = last->second;
                owed.owed = true;
                waiting.emplace(id, owed);
                continue;
            }
            waiting.emplace(id, Reposted{peer, now, false});
            due.push_back(mail);
        }
        forgetReposts(peer);
        _reposted.insert(waiting.begin(), waiting.end());
    }
    for (const MailPtr& mail : due) sendMessage(mail);
}

Poco::Timestamp::TimeDiff MailManager::owedDueIn()
{
    const Poco::Timestamp now = Util::Clock::now();
    std::lock_guard<std::mutex> lock(_repostedMutex);
    Poco::Timestamp::TimeDiff first = -1;
    for (const auto& entry : _reposted) {
        if (!entry.second.owed) continue;
        const Poco::Timestamp::TimeDiff left = pauseLeft(entry.second, now);
        if (first < 0 || left < first) first = left;
    }
    return first;
}

void MailManager::resendOwed()
{
    std::vector<MailPtr> outbox;
    if (!messageCollectionGet(outbox, "UNDELIVERED")) return;
    const Poco::Timestamp now = Util::Clock::now();
    std::vector<MailPtr> due;
    {
        std::lock_guard<std::mutex> lock(_repostedMutex);
        std::map<Poco::UUID, MailPtr> waiting;
        for (const MailPtr& mail : outbox) waiting.emplace(mail->getMessageID(), mail);
        for (auto entry = _reposted.begin(); entry != _reposted.end();) {
            if (!entry->second.owed) {
                ++entry;
                continue;
            }
            auto mail = waiting.find(entry->first);
            if (mail == waiting.end() || mail->second->getToPeerID() != entry->second.peer) {
                // Acknowledged, failed or deleted meanwhile: nothing is owed any more.
                entry = _reposted.erase(entry);
                continue;
            }
            if (pauseLeft(entry->second, now) == 0) {
                entry->second = Reposted{entry->second.peer, now, false};
                due.push_back(mail->second);
            }
            ++entry;
        }
    }
    for (const MailPtr& mail : due) sendMessage(mail);
}

Poco::Timestamp::TimeDiff MailManager::pauseLeft(const Reposted& reposted,
                                                 const Poco::Timestamp& now)
{
    // A clock set back counts as the pause having passed.
    if (reposted.at > now) return 0;
    const Poco::Timestamp::TimeDiff left = kRepostPause - (now - reposted.at);
    return left > 0 ? left : 0;
}

void MailManager::processPeerDisconnect(const PeerID& peer)
{
    std::lock_guard<std::mutex> lock(_repostedMutex);
    forgetReposts(peer);
}

void MailManager::processPeerLookupOffline(const PeerID& peer)
{
    std::lock_guard<std::mutex> lock(_repostedMutex);
    forgetReposts(peer);
}

void MailManager::forgetReposts(const PeerID& peer)
{
    for (auto entry = _reposted.begin(); entry != _reposted.end();) {
        if (entry->second.peer == peer)
            entry = _reposted.erase(entry);
        else
            ++entry;
    }
}

void MailManager::processNetworkOnline() { onTimer(); }

void MailManager::onTimer()
{
    std::vector<MailPtr> outbox;
    if (!messageCollectionGet(outbox, "UNDELIVERED")) return;
    const Poco::Timestamp now = Util::Clock::now();
    std::vector<MailPtr> due;
    for (const MailPtr& mail : outbox) {
        Poco::DateTime created;
        try {
            created = mail->getDateTime();
        } catch (const Poco::Exception& e) {
            // One broken date must not hold up the rest of the outbox.
            mailLogger().error("Orvane::Data::MailManager::onTimer: create date of " +
                               mail->getMessageID().toString() + " does not parse: " + e.message());
            continue;
        }
        if ((Poco::DateTime(now) - created).days() < MaxAgeDays) {
            due.push_back(mail);
        } else {
            messageDeliveryFailed(mail->getMessageID());
            mailLogger().trace("Failed message delivery to : " + mail->getToPeerID().toString());
        }
    }
    {
        // The pass's posts count as resent now and pay what was owed; what no longer waits is
        // forgotten.
        std::lock_guard<std::mutex> lock(_repostedMutex);
        _reposted.clear();
        for (const MailPtr& mail : due)
            _reposted.emplace(mail->getMessageID(), Reposted{mail->getToPeerID(), now, false});
    }
    for (const MailPtr& mail : due) sendMessage(mail);
}

}  // namespace Data
}  // namespace Orvane
