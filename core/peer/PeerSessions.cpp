#include "PeerSessions.h"

namespace Orvane {
namespace Core {

const Poco::Timespan PeerSessions::kIdle(1, 0);

bool PeerSessions::Address::operator==(const Address& other) const
{
    return host == other.host && port == other.port && ssl == other.ssl &&
           proxyHost == other.proxyHost && proxyPort == other.proxyPort;
}

PeerSessions::PeerSessions(Maker maker) : m_maker(std::move(maker)) {}

Poco::Net::HTTPClientSession& PeerSessions::session(const std::string& peer, const Address& address,
                                                    bool& open)
{
    Kept& kept = m_sessions[peer];
    if (!kept.session || !(kept.address == address)) {
        kept.session = m_maker(address);
        kept.address = address;
        kept.session->setKeepAlive(true);
        kept.session->setKeepAliveTimeout(kIdle);
    }
    open = kept.session->connected();
    return *kept.session;
}

void PeerSessions::drop(const std::string& peer) { m_sessions.erase(peer); }

void PeerSessions::clear() { m_sessions.clear(); }

}  // namespace Core
}  // namespace Orvane
