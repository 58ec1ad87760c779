/*
 * Looks up a peer's HTTP session in a map and remakes it in place, so a returned reference stays
 * valid until that peer is dropped or all are cleared.
 */
#include "PeerSessions.h"

namespace Orvane {
namespace Core {

const Poco::Timespan PeerSessions::kIdle(1, 0);

PeerSessions::PeerSessions(Maker maker) : m_maker(std::move(maker)) {}

PeerSession& PeerSessions::session(const std::string& peer, const Address& address, bool& open)
{
    Kept& kept = m_sessions[peer];
    // A peer's new entry has no http yet, so it is filled here just as after an address change.
    if (!kept.session.http || !(kept.address == address)) {
        kept.session = m_maker(address);
        kept.address = address;
        kept.session.http->setKeepAlive(true);
        kept.session.http->setKeepAliveTimeout(kIdle);
    }
    open = kept.session.http->connected();
    return kept.session;
}

void PeerSessions::drop(const std::string& peer) { m_sessions.erase(peer); }

void PeerSessions::clear() { m_sessions.clear(); }

}  // namespace Core
}  // namespace Orvane
