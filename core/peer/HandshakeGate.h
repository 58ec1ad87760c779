#pragma once
// HandshakeGate: which received "connect" and "doconnect" posts may start a handshake.

#include <Poco/Timespan.h>
#include <Poco/Timestamp.h>

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace Orvane {
namespace Core {

/// A received "connect" or "doconnect" comes from anyone and costs a connection record, a
/// Diffie-Hellman key and a post to the address it names. The gate keeps the handshakes that
/// are open (a record made, not yet verified both ways) in a bounded table whose entries
/// expire, and lets each sending address start only a few handshakes a minute, except a
/// "connect" that answers a "doconnect" of ours (announced). A known peer (one answering our
/// own request, or one the caller counts as known by what a forger cannot claim) is never kept
/// out by strangers: it has a share of its own at each address, and in a full table the oldest
/// stranger's handshake gives way to it. Decisions only: the network service passes the time
/// and acts on the verdicts. No lock: the network thread alone uses it.
class HandshakeGate {
public:
    /// The gate's bounds.
    struct Limits {
        /// Handshakes open at once.
        std::size_t open = 64;
        /// How long a handshake may stay open before its record is removed.
        Poco::Timespan openFor = Poco::Timespan(60, 0);
        /// Unannounced handshakes one address may start within `addressWindow`, for strangers
        /// and for known peers each.
        int perAddress = 16;
        Poco::Timespan addressWindow = Poco::Timespan(60, 0);
        /// Addresses remembered at once.
        std::size_t addresses = 1024;
    };
    enum class Verdict {
        Admitted,
        Full,      ///< as many handshakes are open as the table holds, none a stranger's
        TooOften,  ///< the address started its share of handshakes this minute
    };
    /// What admit decided, and the stranger whose handshake left a full table for a known
    /// peer's (empty when none did): the caller removes that stranger's record.
    struct Admission {
        Verdict verdict;
        std::string evicted;
        /// Whether the admitted peer counts as known: as the caller said, or answering our
        /// own request.
        bool known;
        /// Whether it answers our own request.
        bool announced;
    };
    /// Whether a peer's handshake is still open: its record exists and is not yet verified.
    typedef std::function<bool(const std::string& peer)> OpenTest;

    /// A gate with the default limits.
    HandshakeGate();
    explicit HandshakeGate(const Limits& limits);

    /// Our "doconnect" (or "connect") to `peer` went out: its answer is announced until
    /// `openFor` has passed.
    void announce(const std::string& peer, Poco::Timestamp now);
    /// Whether a received "connect" or "doconnect" from `peer`, posted from `address`, may
    /// make a record; `known` when the peer is one of the owner's groups. When Admitted, the
    /// handshake counts as open from `now`. Handshakes that `isOpen` no longer finds open
    /// leave the table first.
    Admission admit(const std::string& peer, const std::string& address, Poco::Timestamp now,
                    const OpenTest& isOpen, bool known);
    /// A record made for our own "connect" (no gate to pass) counts as open from `now`, as a
    /// known peer's.
    void opened(const std::string& peer, Poco::Timestamp now);
    /// The peers whose handshakes have been open longer than `openFor` and still are; they
    /// leave the table (the caller removes their records). Finished ones leave it silently.
    std::vector<std::string> expired(Poco::Timestamp now, const OpenTest& isOpen);
    /// Forgets everything (log-out, network off).
    void clear();
    /// Whether the peer's handshake is counted open as a known peer's.
    bool isKnown(const std::string& peer) const;

    /// The handshakes counted as open and the addresses remembered.
    std::size_t openCount() const { return m_open.size(); }
    std::size_t addressCount() const { return m_addresses.size(); }

private:
    struct OpenHandshake {
        Poco::Timestamp since;
        bool known = false;
    };
    struct AddressUse {
        Poco::Timestamp since;
        int strangers = 0;
        int known = 0;
    };
    void prune(Poco::Timestamp now, const OpenTest& isOpen);
    /// The stranger whose handshake has been open longest; end() when every one is known.
    std::map<std::string, OpenHandshake>::iterator oldestStranger();

    Limits m_limits;
    std::map<std::string, OpenHandshake> m_open;         // peer -> its open handshake
    std::map<std::string, Poco::Timestamp> m_announced;  // peer -> when we asked it
    std::map<std::string, AddressUse> m_addresses;
};

}  // namespace Core
}  // namespace Orvane
