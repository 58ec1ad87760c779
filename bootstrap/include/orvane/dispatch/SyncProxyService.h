#pragma once
// SyncProxyService: lets a caller wait for the reply to a message it posts.

#include "orvane/dispatch/Service.h"
#include "orvane/dispatch/SyncProxyToken.h"

#include <Poco/Mutex.h>
#include <Poco/UUID.h>

#include <map>
#include <string>

namespace Orvane {
namespace System {

/// A request/reply exchange over the message system. The caller hands its request to
/// SyncProxyMessage, which stamps a fresh random token into the row "SyncProxyService",
/// field "Token", remembers it and posts the request; the answering service sends its reply
/// (or its pieces, field "PieceNum", -1 for the last) to "SyncProxyService" with that token,
/// and the proxy queues it on the token, where the caller takes it. Every message that
/// reaches the service is a reply. One mutex guards the table of pending tokens.
class SyncProxyService : public Service {
public:
    SyncProxyService();
    ~SyncProxyService() override;

    /// Stamps the request with a new random token, registers it and posts the request
    /// through the dispatcher; the caller must not post it again. Only between startup()
    /// and shutdown().
    SyncProxyTokenPtr SyncProxyMessage(Data::MessagePtr& request);
    /// As SyncProxyMessage, but a service that takes straight posts receives the request on
    /// the calling thread (Dispatcher::postStraight), without the dispatcher's hop; others
    /// through the dispatcher. The service may have answered before this returns. For a
    /// caller that waits for the reply before it sends its next request.
    SyncProxyTokenPtr SyncProxyStraight(Data::MessagePtr& request);
    /// Stamps `inner` with a new random token, stores its binary form as `wrapper`'s raw
    /// data, registers the token and posts the wrapper.
    SyncProxyTokenPtr SyncNetProxyMessage(Data::MessagePtr& inner, Data::MessagePtr& wrapper);
    /// Marks the request cancelled, wakes its waiters and forgets it; later replies are
    /// dropped. An unknown token is only logged.
    void cancelSync(const Poco::UUID& uuid);
    /// cancelSync for every request pending now (the web server's stop, whose threads wait
    /// for replies); requests made later are tracked as usual.
    void cancelAll();

    /// Ignores the folder; true.
    bool init(const std::string& path) override;
    /// "SyncProxyService".
    const std::string& name() const override;
    /// Registers with the dispatcher; true.
    bool startup(MessageDispatcher* dispatcher) override;
    /// Unregisters and cancels every pending request; true.
    bool shutdown() override;
    /// Delivers a reply to its waiting caller; replies without a token or with an unknown
    /// one are logged and dropped.
    void onMessage(const void* sender, Data::MessagePtr& message) override;
    /// Hands a reply straight to its waiting caller on the calling thread, without the
    /// dispatcher's hop: true when its token is pending here and the reply was queued on it.
    /// False, nothing done and nothing logged, for a reply without a token or with one this
    /// proxy does not hold; the sender then posts it as usual. A sender that answers a
    /// request only this way keeps its replies in the order it sends them.
    bool handOver(Data::MessagePtr& reply);

    /// True when `reply` ends its request: it has no "PieceNum" in its row
    /// "SyncProxyService", or "PieceNum" is -1. A caller that stops at the final reply never
    /// waits on an empty queue for the `complete` flag. A "PieceNum" that is not a 32-bit
    /// integer raises the typed read's failure.
    static bool isFinalReply(const Data::MessagePtr& reply);

    /// The number of pending requests.
    std::size_t pendingCount() const;

private:
    typedef std::map<Poco::UUID, SyncProxyTokenPtr> TokenMap;

    static SyncProxyTokenPtr newToken(Data::MessagePtr& stamped);
    void track(const SyncProxyTokenPtr& token);
    /// Under the mutex: finds the reply's token and deliverTo it; logs a reply it cannot place.
    void deliver(Data::MessagePtr& reply);
    /// Under the mutex: queues the reply on the token at `it`, and ends the request when the
    /// reply is its final one.
    void deliverTo(TokenMap::iterator it, Data::MessagePtr& reply);

    MessageDispatcher* _dispatcher;
    mutable Poco::FastMutex _mutex;
    const std::string _name;
    TokenMap _tokens;
};

}  // namespace System
}  // namespace Orvane
