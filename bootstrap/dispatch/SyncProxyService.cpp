#include "orvane/dispatch/SyncProxyService.h"
#include "dispatch/SyncProxyTesting.h"

#include "orvane/dispatch/MessageDispatcher.h"
#include "orvane/dispatch/MessageWorkNotification.h"
#include "orvane/message/ErrorLog.h"
#include "orvane/message/Exceptions.h"
#include "orvane/context/ErrorUtil.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/util/SecureRandom.h"

#include <Poco/Bugcheck.h>
#include <Poco/Exception.h>
#include <Poco/Logger.h>

#include <sstream>

namespace Orvane {
namespace System {

namespace Testing {
std::atomic<void (*)()> syncProxyReplyQueued(nullptr);
}  // namespace Testing

namespace {

Poco::Logger& syncProxyLogger() { return Poco::Logger::get("SyncProxyService"); }

const char* const kOnMessage = "Orvane::System::SyncProxyService::onMessage";

/// Runs `deliver`, logging what it throws instead of passing it on.
template <typename Deliver>
void logFailures(Deliver&& deliver)
{
    try {
        deliver();
    } catch (const Orvane::Exception& e) {
        syncProxyLogger().error(std::string(kOnMessage) + "Exception caught : " + e.message());
    } catch (const Poco::Exception& e) {
        syncProxyLogger().error(std::string(kOnMessage) + "Exception caught : " + e.message());
    } catch (...) {
        syncProxyLogger().error(std::string(kOnMessage) + "Unknown Exception caught : ");
    }
}

}  // namespace

SyncProxyService::SyncProxyService() : _dispatcher(nullptr), _name("SyncProxyService") {}

SyncProxyService::~SyncProxyService() {}

bool SyncProxyService::init(const std::string&) { return true; }

const std::string& SyncProxyService::name() const { return _name; }

bool SyncProxyService::startup(MessageDispatcher* dispatcher)
{
    {
        Poco::FastMutex::ScopedLock lock(_mutex);
        _dispatcher = dispatcher;
    }
    registerWith(dispatcher);
    return true;
}

bool SyncProxyService::shutdown()
{
    syncProxyLogger().trace("SyncProxyService: Shutdown SyncProxyService");
    MessageDispatcher* dispatcher;
    {
        Poco::FastMutex::ScopedLock lock(_mutex);
        dispatcher = _dispatcher;
    }
    // Not under the mutex: the dispatcher thread may be waiting for it in onMessage.
    if (dispatcher) unregisterFrom(dispatcher);
    cancelAll();
    return true;
}

void SyncProxyService::cancelAll()
{
    Poco::FastMutex::ScopedLock lock(_mutex);
    for (auto& entry : _tokens) {
        entry.second->cancelled = true;
        entry.second->queue.close();
    }
    _tokens.clear();
}

SyncProxyTokenPtr SyncProxyService::newToken(Data::MessagePtr& stamped)
{
    // Drawn before the mutex is taken: the random source is at times a system call.
    SyncProxyTokenPtr token(new SyncProxyToken());
    token->uuid = Util::pooledSecureRandomUUID();
    Util::MessageUtil::addSyncProxy(stamped, token->uuid.toString());
    return token;
}

void SyncProxyService::track(const SyncProxyTokenPtr& token)
{
    poco_check_ptr(_dispatcher);
    _tokens[token->uuid] = token;
}

SyncProxyTokenPtr SyncProxyService::SyncProxyMessage(Data::MessagePtr& request)
{
    // The token is in the table before the request is posted, so no reply can come before
    // it. Posting after the mutex is released: the dispatcher thread, woken by the post,
    // takes the mutex to deliver the reply and must not find the caller still holding it
    // (nor a caller held by a full queue).
    SyncProxyTokenPtr token = newToken(request);
    MessageDispatcher* dispatcher;
    {
        Poco::FastMutex::ScopedLock lock(_mutex);
        track(token);
        dispatcher = _dispatcher;
    }
    dispatcher->postMessage(request);
    return token;
}

SyncProxyTokenPtr SyncProxyService::SyncProxyStraight(Data::MessagePtr& request)
{
    // As SyncProxyMessage; the straight call runs without the mutex, since a service that
    // answers at once hands its reply over under it.
    SyncProxyTokenPtr token = newToken(request);
    MessageDispatcher* dispatcher;
    {
        Poco::FastMutex::ScopedLock lock(_mutex);
        track(token);
        dispatcher = _dispatcher;
    }
    if (!dispatcher->postStraight(request)) dispatcher->postMessage(request);
    return token;
}

SyncProxyTokenPtr SyncProxyService::SyncNetProxyMessage(Data::MessagePtr& inner,
                                                        Data::MessagePtr& wrapper)
{
    SyncProxyTokenPtr token = newToken(inner);
    MessageDispatcher* dispatcher;
    {
        Poco::FastMutex::ScopedLock lock(_mutex);
        track(token);
        dispatcher = _dispatcher;
    }
    Data::RawDataPtr raw;
    inner->flatten(raw);
    wrapper->setRawData(raw);
    dispatcher->postMessage(wrapper);
    return token;
}

void SyncProxyService::cancelSync(const Poco::UUID& uuid)
{
    Poco::FastMutex::ScopedLock lock(_mutex);
    const TokenMap::iterator it = _tokens.find(uuid);
    if (it == _tokens.end()) {
        syncProxyLogger().error("Token not found in List for cancel sync: " + uuid.toString());
        return;
    }
    // The flag first: a caller that finds the queue closed then sees it.
    it->second->cancelled = true;
    it->second->queue.close();
    _tokens.erase(it);
}

void SyncProxyService::onMessage(const void*, Data::MessagePtr& message)
{
    Poco::FastMutex::ScopedLock lock(_mutex);
    logFailures([&] { deliver(message); });
}

bool SyncProxyService::handOver(Data::MessagePtr& reply)
{
    const std::string tokenText = Util::MessageUtil::getSyncProxyToken(reply);
    if (tokenText.empty()) return false;
    Poco::UUID uuid;
    if (!uuid.tryParse(tokenText)) return false;
    Poco::FastMutex::ScopedLock lock(_mutex);
    const TokenMap::iterator it = _tokens.find(uuid);
    if (it == _tokens.end()) return false;
    logFailures([&] { deliverTo(it, reply); });
    return true;
}

void SyncProxyService::deliver(Data::MessagePtr& reply)
{
    const std::string tokenText = Util::MessageUtil::getSyncProxyToken(reply);
    if (tokenText.empty()) {
        boost::shared_ptr<Util::ErrorLog> errorLog(
            new Util::ErrorLog("SyncProxyService::ERROR_SYNCPROXY_NO_TOKEN", kOnMessage));
        Util::ErrorUtil::commitLogWithMessage(errorLog, _name, reply);
        std::ostringstream id;
        id << std::hex << errorLog->logId();
        syncProxyLogger().error("SyncProxy Service: Empty Token. Error Log Created: 0x" + id.str());
        return;
    }
    const TokenMap::iterator it = _tokens.find(Poco::UUID(tokenText));
    if (it == _tokens.end()) {
        syncProxyLogger().error("Token not found in List: " + tokenText);
        return;
    }
    deliverTo(it, reply);
}

void SyncProxyService::deliverTo(TokenMap::iterator it, Data::MessagePtr& reply)
{
    const bool final = isFinalReply(reply);
    SyncProxyTokenPtr token = it->second;
    token->queue.enqueueNotification(new MessageWorkNotification(reply));
    if (void (*hook)() = Testing::syncProxyReplyQueued.load()) hook();
    if (final) {
        token->cancelled = false;
        token->complete = true;
        _tokens.erase(it);
        // A caller that took the reply before `complete` was set waits again: closing wakes
        // it if it already waits, and turns a wait it has yet to start into an empty return.
        token->queue.close();
    }
}

bool SyncProxyService::isFinalReply(const Data::MessagePtr& reply)
{
    static const std::string kRow = "SyncProxyService";
    static const std::string kPiece = "PieceNum";
    const Data::VariantRow* row = reply->getVariantTable().findRow(kRow);
    if (!row) return true;
    const Data::VariantField* piece = row->find(kPiece);
    if (!piece || piece->isEmpty()) return true;
    const int pieceNum = piece->getInt();
    syncProxyLogger().trace("SyncProxy _ SyncNum: " + std::to_string(pieceNum));
    return pieceNum == -1;
}

std::size_t SyncProxyService::pendingCount() const
{
    Poco::FastMutex::ScopedLock lock(_mutex);
    return _tokens.size();
}

}  // namespace System
}  // namespace Orvane
