#pragma once
// LookupPeerInfo: an entry of the lookup service's active peer cache.

#include "SessionKeyInfo.h"

#include <Poco/Timestamp.h>

#include <string>

namespace Orvane {
namespace Core {

/// Where a peer is and how far the way to it has come: a state of the cache's own, when a
/// message last went to it, the connection's key material (shared, empty until connected)
/// and the peer's base URL, host, HTTPS flag and port. Copies share the key material.
class LookupPeerInfo {
public:
    /// State 0, sent now, no key material.
    LookupPeerInfo(const std::string& url, const std::string& host, unsigned char ssl,
                   unsigned int port)
        : m_state(0), m_url(url), m_host(host), m_ssl(ssl), m_port(port)
    {
    }

    int m_state;
    Poco::Timestamp m_lastSent;
    SessionKeyInfoPtr m_keyInfo;
    std::string m_url;
    std::string m_host;
    unsigned char m_ssl;
    unsigned int m_port;
};

}  // namespace Core
}  // namespace Orvane
