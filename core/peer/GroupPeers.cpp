/*
 * Guards a set of peers with a mutex; a refresh takes generation() first and hands its result to
 * store(), so the lock is not held in between.
 */
#include "GroupPeers.h"

namespace Orvane {
namespace Core {

bool GroupPeers::contains(const std::string& peer) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_peers.count(peer) != 0;
}

std::uint64_t GroupPeers::generation() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_generation;
}

bool GroupPeers::store(std::set<std::string> peers, std::uint64_t generation)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (generation != m_generation) return false;
    // The old set leaves in the parameter, so it is freed after the lock is released.
    m_peers.swap(peers);
    return true;
}

void GroupPeers::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_peers.clear();
    ++m_generation;
}

}  // namespace Core
}  // namespace Orvane
