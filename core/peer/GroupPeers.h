#pragma once
// GroupPeers: the members of the owner's groups, kept in memory for the network thread.

#include <cstdint>
#include <mutex>
#include <set>
#include <string>

namespace Orvane {
namespace Core {

/// The peers that belong to one of the owner's groups, as a refresh last read them from the
/// profile: the network thread asks it without touching the profile's database, and a refresh
/// made on another thread when the groups change stores its reading. A clear (log-out) makes
/// any refresh begun before it store nothing. Any thread.
class GroupPeers {
public:
    /// Whether `peer` (a peer id text as PeerID writes it) is a member.
    bool contains(const std::string& peer) const;
    /// The generation that a refresh begun now belongs to.
    std::uint64_t generation() const;
    /// Stores `peers`, read by a refresh begun in `generation`; false, storing nothing, when a
    /// clear came since.
    bool store(std::set<std::string> peers, std::uint64_t generation);
    /// Forgets every member.
    void clear();

private:
    mutable std::mutex m_mutex;
    std::set<std::string> m_peers;
    std::uint64_t m_generation = 0;
};

}  // namespace Core
}  // namespace Orvane
