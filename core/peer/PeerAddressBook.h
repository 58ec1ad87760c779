#pragma once
// PeerAddressBook: where peers were found by what a forger cannot choose.

#include "PeerConnectMessage.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>

namespace Orvane {
namespace Core {

/// The base URLs at which peers have been reached in ways that anyone who merely posts in a
/// peer's name cannot decide: the address the directory gave for the peer (our own connect
/// request goes there) and that of a connection verified both ways. A received "connect" or
/// "doconnect" that names one of them for its sender is answered at an address the real peer
/// holds. Handshakes in a peer's name are made only at an address noted for it. The two latest
/// of each peer are kept, for at most `peers` peers; the peer noted
/// longest ago is forgotten first. No lock: the network thread alone uses it.
class PeerAddressBook {
public:
    explicit PeerAddressBook(std::size_t peers = 1024);

    /// Notes that `peer` was found at `address` (its URL, host, SSL flag and port).
    void note(const std::string& peer, const PeerConnectMessage::Address& address);
    /// The address noted last for `peer`; false when none is.
    bool latest(const std::string& peer, PeerConnectMessage::Address& out) const;
    /// Whether `url` is one of the addresses noted for `peer`.
    bool knows(const std::string& peer, const std::string& url) const;
    /// Forgets every address (log-out).
    void clear();
    /// The peers with addresses noted.
    std::size_t size() const { return m_entries.size(); }

private:
    struct Entry {
        std::deque<PeerConnectMessage::Address> addresses;  // latest first
        std::uint64_t noted = 0;
    };
    std::size_t m_bound;
    std::map<std::string, Entry> m_entries;
    std::map<std::uint64_t, std::string> m_byAge;  // when noted -> peer
    std::uint64_t m_clock = 0;
};

}  // namespace Core
}  // namespace Orvane
