#pragma once
// CoreOrvaneMailService: polls the peer mail endpoint and saves the attachments of the mails.

#include "MailReading.h"

#include "orvane/dispatch/Service.h"
#include "orvane/util/JoinableThread.h"

#include <Poco/Event.h>
#include <Poco/Net/NameValueCollection.h>
#include <Poco/NotificationQueue.h>
#include <Poco/Runnable.h>
#include <Poco/Types.h>

#include <atomic>
#include <functional>
#include <string>

namespace Orvane {
namespace Core {

/// Fetches the mails sent to this computer's peer id from the mail endpoint (the settings
/// "PeerMailScheme", "PeerMailHost" and "PeerMailPort": by default plain HTTP to the domain
/// of the own peer id on port 80; "https" verifies the server like every outgoing TLS
/// connection). Each check greets the endpoint, fetches one mail and acknowledges it, as
/// long as the endpoint counts more mails; every request carries a fresh salt and its token,
/// the SHA-1 of the profile's lookup token followed by the salt. An attachment is saved into
/// the profile's "uploads" folder under its own name when that is a plain name and no file
/// of that name exists (the file is created exclusively), with an activity; every mail is
/// announced as the event "ORVANEMAIL_RECVD". The timer "ORVANEMAILTIMER" starts the checks
/// (first after 30 s, then after the wait the endpoint asks for, in minutes, 60 by default);
/// "checkorvanemail" from the owner checks at once and answers the result envelope.
/// Everything but onMessage runs on the service's own thread.
class CoreOrvaneMailService : public System::Service, public Poco::Runnable {
public:
    /// The largest reply body taken, bytes: a larger one fails its request.
    static const std::size_t MAX_REPLY_BYTES = 64u * 1024u * 1024u;

    CoreOrvaneMailService();
    ~CoreOrvaneMailService() override;

    bool init(const std::string& path) override;
    const std::string& name() const override;
    /// Registers, subscribes to log-in and log-out, arms the first timer and starts the
    /// thread.
    bool startup(System::MessageDispatcher* dispatcher) override;
    /// Unsubscribes, ends and joins the thread, unregisters. The timer is left to run out.
    bool shutdown() override;
    /// Queues the message for the service's thread.
    void onMessage(const void* sender, Data::MessagePtr& message) override;

    void run() override;

private:
    /// One exchange with the endpoint: status, the headers read, the body.
    struct MailReply {
        int status = 0;
        Poco::Net::NameValueCollection headers;
        std::string body;
        bool has(const std::string& name) const { return headers.has(name); }
        Poco::Int64 number(const std::string& name) const;
    };

    void processMessage(const Data::MessagePtr& message);
    void prepareUploads();
    void doCheckMail(bool rearm);
    bool doMailHelo(Poco::Int64& wait, std::string& serverHash);
    bool getMail(Poco::Int64& wait, Poco::Int64& mailId, const std::string& serverHash);
    Poco::Int64 doMailOK(Poco::Int64& wait, Poco::Int64 mailId, const std::string& serverHash);
    /// Sends GET `path` + "?id=...&salt=...&token=..." + `more` to the endpoint; `onHead`,
    /// when given, sees the status and headers before the body is read (what it takes stays
    /// when reading the body fails).
    MailReply request(const std::string& path, const std::string& more,
                      const std::function<void(const MailReply&)>& onHead = {});
    /// Saves the attachments of a fetched mail and announces it.
    void takeMail(const std::string& bytes);
    void saveAttachment(const std::string& disposition, const std::string& body);
    void answer(const Data::MessagePtr& request, const std::string& type, bool success);
    static void setWait(Poco::Int64& wait, const MailReply& reply);

    System::MessageDispatcher* _dispatcher;
    const std::string _name;
    Util::JoinableThread _thread;
    std::atomic<bool> _stop;
    Poco::Event _started;
    Poco::NotificationQueue _queue;
    std::string _uploads;
    bool _enabled;
};

}  // namespace Core
}  // namespace Orvane
