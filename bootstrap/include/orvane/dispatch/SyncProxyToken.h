#pragma once
// SyncProxyToken: one request waiting for its reply through the sync proxy.

#include "orvane/dispatch/ReplyQueue.h"
#include "orvane/message/VariantRow.h"

#include <Poco/UUID.h>
#include <boost/shared_ptr.hpp>

#include <atomic>

namespace Orvane {
namespace System {

/// A pending request, shared by the proxy's table and the waiting caller. Replies arrive in
/// `queue` as MessageWorkNotifications, in arrival order. The caller waits on the queue
/// (waitDequeueNotification with a time-out) and stops when `cancelled` is true, or when
/// `complete` is true and the queue is empty: the final reply is queued before `complete`
/// is set, so by then every piece has been taken. The queue is closed after `complete` or
/// `cancelled` is set, so a wait that starts after the end returns at once, and a wait under
/// way when it comes is woken: the end is never slept through.
class SyncProxyToken {
public:
    SyncProxyToken();
    SyncProxyToken(const SyncProxyToken&) = delete;
    SyncProxyToken& operator=(const SyncProxyToken&) = delete;

    /// The token; its 36-character text form travels in the messages. Set before the token
    /// is handed out, never changed afterwards.
    Poco::UUID uuid;
    /// The replies, each a MessageWorkNotification; closed when the request ends.
    ReplyQueue queue;
    /// True once the request was cancelled (cancelSync or the proxy's shutdown).
    std::atomic<bool> cancelled;
    /// True once the final reply is in `queue`.
    std::atomic<bool> complete;
    /// The caller's own notes (for example "TOSERVICE"); the proxy never reads it.
    Data::VariantRow context;

    /// Orders tokens by their UUIDs.
    bool operator<(const SyncProxyToken& other) const { return uuid < other.uuid; }
};

/// The shared form in which the proxy and the caller hold a token.
typedef boost::shared_ptr<SyncProxyToken> SyncProxyTokenPtr;

}  // namespace System
}  // namespace Orvane
