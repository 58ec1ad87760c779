/*
 * Decides which handshakes may start, using three maps: open handshakes by peer, announcements by
 * peer and use counts by address. admit() prunes all three, lets an announced peer through at
 * once, and otherwise checks room in the table and then the address's share before it changes the
 * open table. Time comes in as an argument, and the state of a peer's record comes through the
 * isOpen callback.
 */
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
    // Age plays no part here: a handshake that is too old but still open keeps its slot until
    // expired() removes and reports it, so that the caller learns of it.
    for (auto it = m_open.begin(); it != m_open.end();)
        it = isOpen(it->first) ? std::next(it) : m_open.erase(it);
    for (auto it = m_announced.begin(); it != m_announced.end();)
        it = now - it->second > m_limits.openFor.totalMicroseconds() ? m_announced.erase(it)
                                                                     : std::next(it);
    // The window runs from the address's first counted start and is not extended by later ones;
    // dropping the entry resets both of its counts.
    for (auto it = m_addresses.begin(); it != m_addresses.end();)
        it = now - it->second.since > m_limits.addressWindow.totalMicroseconds()
                 ? m_addresses.erase(it)
                 : std::next(it);
}

// Scans the whole table, which the open limit does not strictly bound, since opened() adds entries
// without checking it.
std::map<std::string, HandshakeGate::OpenHandshake>::iterator HandshakeGate::oldestStranger()
{
    auto oldest = m_open.end();
    for (auto it = m_open.begin(); it != m_open.end(); ++it)
        if (!it->second.known &&
            (oldest == m_open.end() || it->second.since < oldest->second.since))
            oldest = it;
    return oldest;
}

HandshakeGate::Admission HandshakeGate::admit(const std::string& peer, const std::string& address,
                                              Poco::Timestamp now, const OpenTest& isOpen,
                                              bool known)
{
    prune(now, isOpen);
    // Pruning has already dropped announcements older than openFor, so a late answer is treated
    // like an unannounced request.
    auto announced = m_announced.find(peer);
    if (announced != m_announced.end()) {
        // One answer per announcement; it passes even a full table.
        m_announced.erase(announced);
        opened(peer, now);
        return {Verdict::Admitted, std::string(), true, true};
    }
    // Who gives way in a full table; the table changes only once the address may start one.
    auto giveWay = m_open.end();
    // A peer already in the table reuses its own entry and needs no free slot, so a full table
    // does not turn it away.
    if (m_open.size() >= m_limits.open && m_open.count(peer) == 0) {
        if (known) giveWay = oldestStranger();
        if (giveWay == m_open.end()) return {Verdict::Full, std::string(), known, false};
    }
    auto use = m_addresses.find(address);
    if (use == m_addresses.end()) {
        if (m_addresses.size() >= m_limits.addresses)
            return {Verdict::TooOften, std::string(), known, false};
        use = m_addresses.emplace(address, AddressUse{now, 0, 0}).first;
    }
    // Strangers and known peers are counted apart, so strangers who use up their share at an
    // address leave the known peers' share there untouched.
    int& started = known ? use->second.known : use->second.strangers;
    // Tested before counting: with a limit of 16, the start that finds 15 passes and the one that
    // finds 16 is refused.
    if (started >= m_limits.perAddress) return {Verdict::TooOften, std::string(), known, false};
    ++started;
    std::string evicted;
    if (giveWay != m_open.end()) {
        // The name is copied first because erasing the entry destroys its key.
        evicted = giveWay->first;
        m_open.erase(giveWay);
    }
    m_open[peer] = OpenHandshake{now, known};
    return {Verdict::Admitted, evicted, known, false};
}

void HandshakeGate::opened(const std::string& peer, Poco::Timestamp now)
{
    m_open[peer] = OpenHandshake{now, true};
}

std::vector<std::string> HandshakeGate::expired(Poco::Timestamp now, const OpenTest& isOpen)
{
    // Finished handshakes must go first, or the loop below would report them as expired and the
    // caller would remove their records.
    prune(now, isOpen);
    std::vector<std::string> peers;
    for (auto it = m_open.begin(); it != m_open.end();) {
        if (now - it->second.since > m_limits.openFor.totalMicroseconds()) {
            peers.push_back(it->first);
            it = m_open.erase(it);
        } else {
            ++it;
        }
    }
    return peers;
}

bool HandshakeGate::isKnown(const std::string& peer) const
{
    auto found = m_open.find(peer);
    return found != m_open.end() && found->second.known;
}

void HandshakeGate::clear()
{
    m_open.clear();
    m_announced.clear();
    m_addresses.clear();
}

}  // namespace Core
}  // namespace Orvane
