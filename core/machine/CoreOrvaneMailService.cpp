/*
 * Polls an HTTP endpoint for mail on a thread of its own, stores the attachments and announces
 * what came. onMessage() only fills a queue; run() empties it and processMessage() sorts log-in,
 * log-out, timer and manual checks. A check repeats three requests in a fixed order, hello, get
 * and acknowledge, because the hash made from the hello reply has to accompany the other two. The
 * upload path and the enabled flag are used by that one thread only, so they carry no lock. A
 * log-in must have prepared the folder before a check does anything.
 */
#include "CoreOrvaneMailService.h"

#include "orvane/context/AccessTests.h"
#include "orvane/dispatch/Accessors.h"
#include "orvane/dispatch/MessageDispatcher.h"
#include "orvane/dispatch/MessageWorkNotification.h"
#include "orvane/net/ReplyBody.h"
#include "orvane/net/SSLSettings.h"
#include "orvane/net/SSLSettingsAccessor.h"
#include "orvane/profile/Activity.h"
#include "orvane/replies/HTTP.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/settings/Settings.h"
#include "orvane/settings/SettingsAccessor.h"
#include "orvane/usermanager/APIActivityManager.h"
#include "orvane/usermanager/APIConfigManager.h"
#include "orvane/usermanager/APIProfileManager.h"
#include "orvane/util/Checksum.h"
#include "orvane/util/UUIDUtil.h"
#include "orvane/util/Validation.h"

#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/URI.h>

#include <cerrno>
#include <exception>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

namespace Orvane {
namespace Core {

namespace {

const char* const kMailTimerTag = "ORVANEMAILTIMER";
const char* const kMailProcessMessage = "Orvane::Core::CoreOrvaneMailService::processMessage";
/// The characters the id is percent-encoded with besides the URI's own.
const char* const kMailIdReserved = "#:?/\\$@!^&*()-;'><=+";
const Poco::Int64 kMailDefaultWait = 60;

Poco::Logger& mailLogger() { return Poco::Logger::get("CoreOrvaneMailService"); }

/// The text setting `key`, `fallback` when it is missing, not a text or empty.
std::string mailTextSetting(const char* key, const std::string& fallback)
{
    try {
        const std::string value = Orvane::Settings()->getSetting(key).getString();
        if (!value.empty()) return value;
    } catch (const std::exception&) {
        // Not set, or not a text.
    }
    return fallback;
}

/// The int setting `key`, `fallback` when it is missing, not an int or not a port.
int mailPortSetting(const char* key, int fallback)
{
    try {
        const int value = Orvane::Settings()->getSetting(key).getInt();
        // Keeps the result within 1 to 65535, so the later cast to Poco::UInt16 loses nothing:
        // 65536 would turn into 0.
        if (value > 0 && value < 65536) return value;
    } catch (const std::exception&) {
        // Not set, or not an int.
    }
    return fallback;
}

/// Writes `body` into a new file `target`; false, writing nothing, when the file exists.
/// Throws Poco::FileException when it cannot be written (a partial file is removed).
bool writeNewMailFile(const std::string& target, const std::string& body)
{
    // O_EXCL makes the test for an existing file and the creation one step, so a file that appears
    // in between is not overwritten. O_CLOEXEC keeps the descriptor out of programs started
    // meanwhile.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (errno == EEXIST) return false;
        throw Poco::FileException("cannot create " + target);
    }
    std::size_t at = 0;
    while (at < body.size()) {
        // write() may take less than it is given, so `at` moves on by what was taken: a 10-byte
        // body accepted as 6 and then 4 bytes needs two rounds. An interrupted call is repeated; a
        // result of 0 counts as a failure, since the loop would otherwise make no progress.
        const ssize_t n = ::write(fd, body.data() + at, body.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            ::unlink(target.c_str());
            throw Poco::FileException("cannot write " + target);
        }
        at += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only at close, so a failure here removes the file as
    // well.
    if (::close(fd) != 0) {
        ::unlink(target.c_str());
        throw Poco::FileException("cannot write " + target);
    }
    return true;
}

}  // namespace

// Parses an optional sign and the leading digits and stops at the first other character: "12 min"
// gives 12, "-5" gives -5, and a missing header, an empty value or plain text gives 0. Callers
// that must tell 0 from missing ask has() first.
Poco::Int64 CoreOrvaneMailService::MailReply::number(const std::string& name) const
{
    const std::string value = headers.get(name, "");
    std::size_t at = 0;
    bool negative = false;
    if (at < value.size() && (value[at] == '-' || value[at] == '+')) negative = value[at++] == '-';
    Poco::Int64 result = 0;
    for (; at < value.size() && value[at] >= '0' && value[at] <= '9'; ++at) {
        // Up to this bound one more digit still fits: 922337203685477579 * 10 + 9 stays under
        // INT64_MAX. Past it the loop ends and the digits read so far are the result.
        if (result > (INT64_MAX - 9) / 10) break;  // larger than any count or wait
        result = result * 10 + (value[at] - '0');
    }
    return negative ? -result : result;
}

CoreOrvaneMailService::CoreOrvaneMailService()
    : _dispatcher(nullptr), _name("CoreOrvaneMailService"), _stop(false), _enabled(false)
{
}

CoreOrvaneMailService::~CoreOrvaneMailService()
{
    // Covers an object destroyed without shutdown(): the thread works on this object's members, so
    // it must have ended before they go.
    _stop = true;
    // An item, not a wake-up: one that comes before the thread waits would be lost.
    _queue.enqueueUrgentNotification(new Poco::Notification);
    _thread.join();
}

bool CoreOrvaneMailService::init(const std::string&) { return true; }

const std::string& CoreOrvaneMailService::name() const { return _name; }

bool CoreOrvaneMailService::startup(System::MessageDispatcher* dispatcher)
{
    _dispatcher = dispatcher;
    registerWith(dispatcher);
    // The subscriptions and the timer are posted before the thread runs; whatever they bring
    // meanwhile waits in _queue until run() takes it.
    dispatcher->postMessage(Util::MessageUtil::createNewEventNotifierSubscribeMessage(
        _name, "BOOT_PROFILE_LOGIN_EVENT"));
    dispatcher->postMessage(Util::MessageUtil::createNewEventNotifierSubscribeMessage(
        _name, "BOOT_PROFILE_LOGOUT_EVENT"));
    dispatcher->postMessage(
        Util::MessageUtil::createNewTimerStartMessage(_name, kMailTimerTag, 30000, 1));
    // Cleared before the start, or a thread started after an earlier shutdown() would leave its
    // loop at once.
    _stop = false;
    _thread.setName(_name);
    _thread.start(*this);
    _started.wait();
    return true;
}

bool CoreOrvaneMailService::shutdown()
{
    mailLogger().trace("Shutdown CoreOrvaneMailService Service");
    if (_dispatcher != nullptr)
        _dispatcher->postMessage(
            Util::MessageUtil::createNewEventNotifierUnSubscribeAllMessage(_name));
    // Set before the item is queued: the thread may take the item at once and must then find the
    // flag set, or it would go back to waiting. The urgent item goes to the front, so messages
    // still queued are not worked off first.
    _stop = true;
    // An item, not a wake-up: one that comes before the thread waits would be lost.
    _queue.enqueueUrgentNotification(new Poco::Notification);
    _thread.join();
    if (_dispatcher != nullptr) unregisterFrom(_dispatcher);
    mailLogger().trace("CoreOrvaneMailService:Shutdown complete");
    return true;
}

void CoreOrvaneMailService::onMessage(const void*, Data::MessagePtr& message)
{
    _queue.enqueueNotification(new System::MessageWorkNotification(message));
}

void CoreOrvaneMailService::run()
{
    _started.set();
    while (!_stop) {
        Poco::AutoPtr<Poco::Notification> next(_queue.waitDequeueNotification());
        if (_stop) break;
        auto* work = dynamic_cast<System::MessageWorkNotification*>(next.get());
        // The stop item is a plain Notification, so the cast gives null for it; one left over from
        // an earlier stop is passed over here.
        if (work != nullptr) processMessage(work->message());
    }
    mailLogger().trace(" CoreOrvaneMailService Thread Exiting ");
}

void CoreOrvaneMailService::processMessage(const Data::MessagePtr& message)
{
    try {
        const std::string& operation = message->getOperation();
        if (operation == "BOOT_EVENT_NOTIFICATION") {
            if (!Util::checkAuthentication(message, Data::AuthKey::AUTH_SOURCE_INTERNAL,
                                           Data::AuthKey::AUTH_ROLE_OWNER,
                                           Data::AuthKey::AUTH_LOCATION_LOCAL)) {
                mailLogger().error(
                    "CoreOrvaneMailService: Failed Authentication for Event Notification");
                return;
            }
            const std::string event = (*message)["EVENT"]["EVENT_NAME"].getString();
            if (event == "BOOT_PROFILE_LOGIN_EVENT") {
                prepareUploads();
            } else if (event == "BOOT_PROFILE_LOGOUT_EVENT") {
                // _uploads keeps its old path, but doCheckMail() returns at once while the flag is
                // false, and the next log-in sets the path anew.
                _enabled = false;
            }
        } else if (operation == "TIMER") {
            if ((*message)["TimerService"]["Tag"].getString() == kMailTimerTag) doCheckMail(true);
        } else if (operation == "checkorvanemail") {
            if (!Util::checkAuthentication(message, Data::AuthKey::AUTH_SOURCE_UI,
                                           Data::AuthKey::AUTH_ROLE_OWNER,
                                           Data::AuthKey::AUTH_LOCATION_REMOTE)) {
                mailLogger().error(
                    "CoreOrvaneMailService: Failed Authentication for Event Notification");
                answer(message, operation, false);
                return;
            }
            // A manual check leaves the timer alone; arming another here would start a second
            // chain of checks beside the first. The answer follows when all rounds are over and
            // says that the check ran, not that mail was found.
            doCheckMail(false);
            answer(message, operation, true);
        } else {
            mailLogger().error("Unknown Message Received by CoreOrvaneMailService" + operation);
        }
    } catch (const Poco::Exception& e) {
        mailLogger().error(std::string(kMailProcessMessage) +
                           " Caught UnHandled Poco::Exception : " + e.what() + ": " +
                           e.className() + " : " + e.message());
    } catch (const std::exception& e) {
        mailLogger().error(std::string(kMailProcessMessage) +
                           " Caught UnHandled std::exception : " + e.what());
    } catch (...) {
        mailLogger().error(std::string(kMailProcessMessage) +
                           " Caught UnHandled Unknown Exception ");
    }
}

void CoreOrvaneMailService::prepareUploads()
{
    _uploads = API::ProfileManager::getProfileUserDataDir() + "/uploads";
    try {
        Poco::File folder(_uploads);
        if (!folder.exists()) folder.createDirectories();
        if (folder.exists()) {
            _enabled = true;
            return;
        }
    } catch (const Poco::Exception&) {
        // Logged below.
    }
    mailLogger().error("Failed creating upload file directory!");
}

void CoreOrvaneMailService::answer(const Data::MessagePtr& request, const std::string& type,
                                   bool success)
{
    if (_dispatcher == nullptr) return;
    const std::string xml = Util::HTTP::getXMLResult(type, success, "");
    Data::MessagePtr reply = Util::MessageUtil::createNewMessage("SyncProxyService", "SYNC");
    reply->setRawData(reinterpret_cast<const unsigned char*>(xml.data()), xml.size());
    reply->setFromService(_name);
    Util::MessageUtil::addSyncProxy(reply, Util::MessageUtil::getSyncProxyToken(request));
    Util::MessageUtil::addHTTPResponse(reply, 200, "text/xml; charset=utf-8");
    _dispatcher->postMessage(reply);
}

void CoreOrvaneMailService::doCheckMail(bool rearm)
{
    if (!API::ProfileManager::isProfileLoggedIn() || !_enabled) return;
    Poco::Int64 wait = kMailDefaultWait;
    // Each round handles one mail and greets anew, since the hash belongs to one hello reply. The
    // loop ends when the hello fails, when no mail id came, or when the acknowledgement counts no
    // more: counts of 2, 1 and 0 make three rounds.
    for (;;) {
        std::string serverHash;
        if (!doMailHelo(wait, serverHash)) break;
        Poco::Int64 mailId = 0;
        // The return value is not needed: mailId alone steers the loop. The id is taken from the
        // headers, so it stands even when the body could not be read, and the mail is then
        // acknowledged all the same.
        getMail(wait, mailId, serverHash);
        if (mailId == 0) break;
        if (doMailOK(wait, mailId, serverHash) == 0) break;
    }
    // 0 is what setWait() leaves for a retry below 1 minute. The timer message takes milliseconds:
    // 60 minutes give 3600000.
    if (wait == 0) wait = kMailDefaultWait;
    if (rearm && _dispatcher != nullptr) {
        mailLogger().trace("CoreOrvaneMailService: Restarting Wait Timer. Wait Time: " +
                           std::to_string(wait));
        _dispatcher->postMessage(Util::MessageUtil::createNewTimerStartMessage(
            _name, kMailTimerTag, static_cast<Poco::UInt64>(wait) * 60000ULL, 1));
    }
}

void CoreOrvaneMailService::setWait(Poco::Int64& wait, const MailReply& reply)
{
    // Without the header the wait from an earlier reply stands, so the last reply that names one
    // decides.
    if (!reply.has("OrvaneMailRetry")) return;
    const Poco::Int64 minutes = reply.number("OrvaneMailRetry");
    // Below 1 minute counts as none: the next check comes after the default wait.
    wait = minutes < 1 ? 0 : minutes;
}

CoreOrvaneMailService::MailReply CoreOrvaneMailService::request(
    const std::string& path, const std::string& more,
    const std::function<void(const MailReply&)>& onHead)
{
    const std::string lookupToken = API::ConfigManager::getConfigValue("LOOKUP", "AUTHTOKEN", "");
    // The lookup token itself does not travel: the request carries the salt in clear and the SHA-1
    // of token and salt, which an endpoint that knows the token can recompute.
    const std::string salt = Util::generateUUID().toString();
    std::string id;
    // Characters such as & and = have to be encoded, or an id holding them would break the query
    // apart.
    Poco::URI::encode(API::ProfileManager::getPeerID().toString(), kMailIdReserved, id);
    const std::string target = path + "?id=" + id + "&salt=" + salt +
                               "&token=" + Util::getSHA1Hash(lookupToken + salt) + more;

    const std::string scheme = mailTextSetting("PeerMailScheme", "http");
    const std::string host =
        mailTextSetting("PeerMailHost", API::ProfileManager::getPeerID().getDomain());
    const Poco::UInt16 port = static_cast<Poco::UInt16>(mailPortSetting("PeerMailPort", 80));
    std::unique_ptr<Poco::Net::HTTPClientSession> session;
    if (scheme == "https")
        session.reset(
            new Poco::Net::HTTPSClientSession(host, port, Orvane::SSLSettings()->clientContext()));
    else
        session.reset(new Poco::Net::HTTPClientSession(host, port));
    session->setTimeout(Poco::Timespan(10, 0));
    if (API::ProfileManager::getHTTPProxyEnabled())
        session->setProxy(API::ProfileManager::getHTTPProxyHost(),
                          static_cast<Poco::UInt16>(API::ProfileManager::getHTTPProxyPort()));

    Poco::Net::HTTPRequest get(Poco::Net::HTTPRequest::HTTP_GET, target,
                               Poco::Net::HTTPMessage::HTTP_1_1);
    session->sendRequest(get);
    Poco::Net::HTTPResponse response;
    // The stream belongs to the session, so the body has to be read before `session` goes out of
    // scope; the headers are copied because `response` is local too.
    std::istream& in = session->receiveResponse(response);
    MailReply reply;
    reply.status = static_cast<int>(response.getStatus());
    for (const auto& header : response) reply.headers.add(header.first, header.second);
    // Called before the body is read, which may throw for a body that is too large or cut off;
    // getMail() keeps the mail id this way.
    if (onHead) onHead(reply);
    reply.body = Util::readReplyBody(in, response, MAX_REPLY_BYTES);
    return reply;
}

bool CoreOrvaneMailService::doMailHelo(Poco::Int64& wait, std::string& serverHash)
{
    int status = 0;
    bool greeted = false;
    try {
        const MailReply reply = request("/mailhelo.php", "");
        status = reply.status;
        if (status == 200 && reply.has("OrvaneMailServerToken")) {
            // The hash joins the endpoint's token with the own lookup token, in that order, and
            // getMail() and doMailOK() send it back as serverhash.
            serverHash =
                Util::getSHA1Hash(reply.headers.get("OrvaneMailServerToken") +
                                  API::ConfigManager::getConfigValue("LOOKUP", "AUTHTOKEN", ""));
            greeted = true;
        }
        // Read from a refusal as well, so the endpoint can set the wait without greeting.
        setWait(wait, reply);
    } catch (const Poco::Exception& e) {
        mailLogger().error("Failed to getMail " + e.message());
        return false;
    } catch (...) {
        mailLogger().error("Failed to getMail ");
        return false;
    }
    mailLogger().trace("MAILHELO Response: " + std::to_string(status));
    return greeted;
}

bool CoreOrvaneMailService::getMail(Poco::Int64& wait, Poco::Int64& mailId,
                                    const std::string& serverHash)
{
    try {
        const MailReply reply = request("/getmail.php", "&serverhash=" + serverHash,
                                        [&mailId](const MailReply& head) {
            if (head.has("OrvaneMailID")) mailId = head.number("OrvaneMailID");
        });
        mailLogger().trace("GETMAIL Response: " + std::to_string(reply.status) +
                           " ID: " + std::to_string(mailId));
        if (reply.status != 200) {
            setWait(wait, reply);
            return false;
        }
        takeMail(reply.body);
        return true;
    } catch (const Poco::Exception& e) {
        mailLogger().error("Failed to getMail " + e.message());
    } catch (...) {
        mailLogger().error("Failed to getMail ");
    }
    return false;
}

Poco::Int64 CoreOrvaneMailService::doMailOK(Poco::Int64& wait, Poco::Int64 mailId,
                                            const std::string& serverHash)
{
    Poco::Int64 count = 0;
    try {
        const MailReply reply = request("/mailok.php", "&mailid=" + std::to_string(mailId) +
                                                           "&serverhash=" + serverHash);
        if (reply.status == 200 && reply.has("OrvaneMailCount"))
            count = reply.number("OrvaneMailCount");
        setWait(wait, reply);
        mailLogger().trace("MAILOK Response: " + std::to_string(reply.status) +
                           " NumEmail: " + std::to_string(count));
    } catch (const Poco::Exception& e) {
        mailLogger().error("Failed to getMail " + e.message());
        return 0;
    } catch (...) {
        mailLogger().error("Failed to getMail ");
        return 0;
    }
    return count;
}

void CoreOrvaneMailService::takeMail(const std::string& bytes)
{
    ReceivedMail mail;
    readMail(bytes, mail);
    std::string text;
    // One index runs through bodies, dispositions and types, so readMail() has to fill the three
    // in step. An attachment goes to disk; of several text parts the last one wins, as `text` is
    // overwritten each time.
    for (std::size_t i = 0; i < mail.bodies.size(); ++i) {
        const std::string& disposition = mail.dispositions[i];
        if (disposition.find("attachment") != std::string::npos) {
            saveAttachment(disposition, mail.bodies[i]);
        } else if (disposition.find("text/plain") != std::string::npos ||
                   disposition.find("text/html") != std::string::npos ||
                   mail.types[i].find("text/html") != std::string::npos) {
            text = mail.bodies[i];
        } else {
            mailLogger().trace("====> Skipping Non File :  " + disposition);
        }
    }
    Data::MessagePtr event = Util::MessageUtil::createNewEventMessage("ORVANEMAIL_RECVD");
    Data::VariantRow& row = (*event)["ORVANEMAIL"];
    row["S_FROM"] = mail.sender;
    if (mail.hasRecipient) row["S_TO"] = mail.firstRecipient;
    row["S_SUBJECT"] = mail.subject;
    // A multipart mail is announced with its chosen text part, another one with its whole content;
    // when that is empty the event carries no raw data.
    const std::string& raw = mail.multipart ? text : mail.content;
    if (!raw.empty())
        event->setRawData(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
    Orvane::Dispatcher()->postMessage(event);
}

void CoreOrvaneMailService::saveAttachment(const std::string& disposition, const std::string& body)
{
    const std::string name = attachmentFileName(disposition);
    // Both tests come before the path is put together, because the name is taken from the mail:
    // one with a folder part could lead out of _uploads. A refused attachment is skipped and the
    // rest of the mail goes on.
    if (!isPlainFileName(name) || !Util::isAllowedFile(name)) {
        mailLogger().trace("====> Skipping Unsafe File Name :  " + name);
        return;
    }
    const std::string target = _uploads + "/" + name;
    if (!writeNewMailFile(target, body)) return;  // an existing file is kept
    mailLogger().trace("====> Save File :  " + target);
    Data::ActivityPtr activity(new Data::Activity(Data::Activity::LEVEL_INFO,
                                                  static_cast<Data::Activity::Source>(6),
                                                  target + " uploaded via OrvaneMail"));
    API::ActivityManager::activityAdd(activity);
}

}  // namespace Core
}  // namespace Orvane
