/*
 * Keeps two maps in step: one from peer to its entry, the other from the count at its last note to
 * the peer, so the smallest key is the peer noted longest ago. A note moves its peer to the newest
 * end; lookups leave the order alone.
 */
#include "PeerAddressBook.h"

#include <algorithm>

namespace Orvane {
namespace Core {

namespace {

/// The addresses kept for one peer: the directory's and a verified connection's.
const std::size_t kAddressesPerPeer = 2;

}  // namespace

PeerAddressBook::PeerAddressBook(std::size_t peers) : m_bound(peers) {}

void PeerAddressBook::note(const std::string& peer, const PeerConnectMessage::Address& address)
{
    // With a bound of 0 the empty map would count as full, and the eviction below would use
    // begin() of an empty map.
    if (address.url.empty() || m_bound == 0) return;
    auto found = m_entries.find(peer);
    if (found == m_entries.end()) {
        if (m_entries.size() >= m_bound) {
            m_entries.erase(m_byAge.begin()->second);
            m_byAge.erase(m_byAge.begin());
        }
        found = m_entries.emplace(peer, Entry()).first;
    } else {
        // The old age key must go, or a later eviction would meet it and forget a peer noted
        // since.
        m_byAge.erase(found->second.noted);
    }
    Entry& entry = found->second;
    // Noting A, B, A thus leaves A, B: the repeat moves to the front instead of pushing B out.
    entry.addresses.erase(
        std::remove_if(entry.addresses.begin(), entry.addresses.end(),
                       [&](const PeerConnectMessage::Address& a) { return a.url == address.url; }),
        entry.addresses.end());
    entry.addresses.push_front(address);
    if (entry.addresses.size() > kAddressesPerPeer) entry.addresses.pop_back();
    entry.noted = ++m_clock;
    m_byAge[entry.noted] = peer;
}

bool PeerAddressBook::knows(const std::string& peer, const std::string& url) const
{
    auto found = m_entries.find(peer);
    return found != m_entries.end() &&
           std::any_of(found->second.addresses.begin(), found->second.addresses.end(),
                       [&](const PeerConnectMessage::Address& a) { return a.url == url; });
}

bool PeerAddressBook::latest(const std::string& peer, PeerConnectMessage::Address& out) const
{
    auto found = m_entries.find(peer);
    if (found == m_entries.end() || found->second.addresses.empty()) return false;
    out = found->second.addresses.front();
    return true;
}

void PeerAddressBook::clear()
{
    m_entries.clear();
    m_byAge.clear();
}

}  // namespace Core
}  // namespace Orvane
