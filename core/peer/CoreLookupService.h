#pragma once
// CoreLookupService: the network service's companion that finds peers; for now it only keeps
// what reaches it.

#include "SessionKeyInfo.h"
#include "orvane/message/Message.h"
#include "orvane/message/PeerID.h"

#include <mutex>
#include <string>
#include <vector>

namespace Orvane {
namespace System {
class MessageDispatcher;
}
namespace Core {

class CoreNetworkService;

/// The lookup service as the network service calls it: the messages handed to it (the
/// operations it routes and the peer network events), the connection changes and the peers
/// to verify. It keeps each in arrival order; beyond that it only subscribes the network
/// service to the log-in, log-out, enable and disable events while it runs: no directory, no
/// routing. Any thread may call it.
class CoreLookupService {
public:
    /// What reached one of the entries.
    struct Entry {
        enum Kind { Message, ConnectionState, VerifyPeer } kind;
        Data::MessagePtr message;   // Message, ConnectionState
        bool connected;             // ConnectionState
        SessionKeyInfoPtr keyInfo;  // ConnectionState
        Data::PeerID peer;          // VerifyPeer
    };

    /// `network` owns it and outlives it.
    explicit CoreLookupService(CoreNetworkService* network);
    CoreLookupService(const CoreLookupService&) = delete;
    CoreLookupService& operator=(const CoreLookupService&) = delete;

    bool init(const std::string& folder);
    bool startup(System::MessageDispatcher* dispatcher);
    bool shutdown();

    /// A message for the lookup service.
    void onMessage(const void* sender, Data::MessagePtr& message);
    /// A connection came up (`connected`) or went down; `event` is the peer network event.
    void onConnectionStateMessage(bool connected, const Data::MessagePtr& event,
                                  const SessionKeyInfoPtr& keyInfo);
    /// A connection's key exchange is done: the peer's verification is to be fetched.
    void onVerifyPeerMessage(const Data::PeerID& peer);

    /// Everything kept so far, oldest first.
    std::vector<Entry> entries() const;
    /// Forgets what was kept.
    void clearEntries();
    /// The network service's pass phrase, which internal requests to it carry.
    std::string passPhrase() const;

private:
    void keep(const Entry& entry);

    CoreNetworkService* m_network;
    System::MessageDispatcher* m_dispatcher;
    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
};

}  // namespace Core
}  // namespace Orvane
