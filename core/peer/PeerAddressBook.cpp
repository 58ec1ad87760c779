#include "PeerAddressBook.h"

#include <algorithm>

namespace Orvane {
namespace Core {

namespace {

/// The addresses kept for one peer: the directory's and a verified connection's.
const std::size_t kAddressesPerPeer = 2;

}  // namespace

PeerAddressBook::PeerAddressBook(std::size_t peers) : m_bound(peers) {}

void PeerAddressBook::note(const std::string& peer, const std::string& url)
{
    if (url.empty() || m_bound == 0) return;
    auto found = m_entries.find(peer);
    if (found == m_entries.end()) {
        if (m_entries.size() >= m_bound) {
            m_entries.erase(m_byAge.begin()->second);
            m_byAge.erase(m_byAge.begin());
        }
        found = m_entries.emplace(peer, Entry()).first;
    } else {
        m_byAge.erase(found->second.noted);
    }
    Entry& entry = found->second;
    entry.urls.erase(std::remove(entry.urls.begin(), entry.urls.end(), url), entry.urls.end());
    entry.urls.push_front(url);
    if (entry.urls.size() > kAddressesPerPeer) entry.urls.pop_back();
    entry.noted = ++m_clock;
    m_byAge[entry.noted] = peer;
}

bool PeerAddressBook::knows(const std::string& peer, const std::string& url) const
{
    auto found = m_entries.find(peer);
    return found != m_entries.end() &&
           std::find(found->second.urls.begin(), found->second.urls.end(), url) !=
               found->second.urls.end();
}

void PeerAddressBook::clear()
{
    m_entries.clear();
    m_byAge.clear();
}

}  // namespace Core
}  // namespace Orvane
