#include "HandshakeGate.h"

namespace Orvane {
namespace Core {

HandshakeGate::HandshakeGate() : HandshakeGate(Limits()) {}

HandshakeGate::HandshakeGate(const Limits& limits) : m_limits(limits) {}

void HandshakeGate::announce(const std::string& peer, Poco::Timestamp now)
{
    m_announced[peer] = now;
}

void HandshakeGate::prune(Poco::Timestamp now, const OpenTest& isOpen)
{
    for (auto it = m_open.begin(); it != m_open.end();)
        it = isOpen(it->first) ? std::next(it) : m_open.erase(it);
    for (auto it = m_announced.begin(); it != m_announced.end();)
        it = now - it->second > m_limits.openFor.totalMicroseconds() ? m_announced.erase(it)
                                                                     : std::next(it);
    for (auto it = m_addresses.begin(); it != m_addresses.end();)
        it = now - it->second.since > m_limits.addressWindow.totalMicroseconds()
                 ? m_addresses.erase(it)
                 : std::next(it);
}

HandshakeGate::Verdict HandshakeGate::admit(const std::string& peer, const std::string& address,
                                            Poco::Timestamp now, const OpenTest& isOpen)
{
    prune(now, isOpen);
    auto announced = m_announced.find(peer);
    if (announced != m_announced.end()) {
        // One answer per announcement; it passes even a full table.
        m_announced.erase(announced);
        opened(peer, now);
        return Verdict::Admitted;
    }
    if (m_open.size() >= m_limits.open && m_open.count(peer) == 0) return Verdict::Full;
    auto use = m_addresses.find(address);
    if (use == m_addresses.end()) {
        if (m_addresses.size() >= m_limits.addresses) return Verdict::TooOften;
        use = m_addresses.emplace(address, AddressUse{now, 0}).first;
    }
    if (use->second.count >= m_limits.perAddress) return Verdict::TooOften;
    ++use->second.count;
    opened(peer, now);
    return Verdict::Admitted;
}

void HandshakeGate::opened(const std::string& peer, Poco::Timestamp now) { m_open[peer] = now; }

std::vector<std::string> HandshakeGate::expired(Poco::Timestamp now, const OpenTest& isOpen)
{
    prune(now, isOpen);
    std::vector<std::string> peers;
    for (auto it = m_open.begin(); it != m_open.end();) {
        if (now - it->second > m_limits.openFor.totalMicroseconds()) {
            peers.push_back(it->first);
            it = m_open.erase(it);
        } else {
            ++it;
        }
    }
    return peers;
}

void HandshakeGate::clear()
{
    m_open.clear();
    m_announced.clear();
    m_addresses.clear();
}

}  // namespace Core
}  // namespace Orvane
