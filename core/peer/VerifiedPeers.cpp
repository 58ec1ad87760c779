/*
 * Holds one record per peer name, a later set() replacing the earlier, and tests a post's claims
 * against it. The mutex stays locked through the whole comparison, so a record cannot change
 * halfway.
 */
#include "VerifiedPeers.h"

namespace Orvane {
namespace Core {

bool VerifiedPeers::fits(const Connection& connection, const std::string& token,
                         const Poco::Net::IPAddress& address, bool relayed)
{
    if (token != connection.token) return false;
    // A relayed connection is matched by token alone. For a direct one, an address text that does
    // not parse matches nothing.
    if (connection.relayed) return true;
    Poco::Net::IPAddress own;
    return !relayed && Poco::Net::IPAddress::tryParse(connection.address, own) && own == address;
}

void VerifiedPeers::set(const std::string& peer, const Connection& connection)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_peers[peer] = connection;
}

void VerifiedPeers::remove(const std::string& peer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_peers.erase(peer);
}

void VerifiedPeers::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_peers.clear();
}

bool VerifiedPeers::matches(const std::string& peer, const std::string& token,
                            const Poco::Net::IPAddress& address, bool relayed) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_peers.find(peer);
    return found != m_peers.end() && fits(found->second, token, address, relayed);
}

}  // namespace Core
}  // namespace Orvane
