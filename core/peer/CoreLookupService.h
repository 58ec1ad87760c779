#pragma once
// CoreLookupService: the network service's companion that finds peers; for now it keeps what
// reaches it and passes on the requests it is told to make.

#include "SessionKeyInfo.h"
#include "orvane/message/Message.h"
#include "orvane/message/PeerID.h"

#include <functional>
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
/// to verify. It keeps each in arrival order; beyond that it subscribes the network service to
/// the log-in, log-out, enable and disable events while it runs, makes the requests
/// "CONNECT" and "VERIFYPEERINFO" (with the network service's pass phrase) when told, and
/// answers verification requests through a verifier when one is set: no directory, no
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

    /// The seed and the expected answer with which `peer` is verified; false when there are
    /// none.
    typedef std::function<bool(const Data::PeerID& peer, std::string& seed, std::string& answer)>
        Verifier;
    /// Answers every later verification request at once with what `verifier` gives, as the
    /// directory server's answer would be handed on; an empty one only keeps the requests.
    void setVerifier(const Verifier& verifier);

    /// Asks the network service to connect to `peer` at the base URL `url` ("CONNECT").
    void requestConnect(const std::string& peer, const std::string& url, const std::string& host,
                        int ssl, int port);
    /// Hands the network service the seed and answer for `peer` ("VERIFYPEERINFO").
    void sendVerification(const std::string& peer, const std::string& seed,
                          const std::string& answer);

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
    Verifier m_verifier;
};

}  // namespace Core
}  // namespace Orvane
