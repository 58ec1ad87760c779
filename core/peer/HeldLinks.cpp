/*
 * Judges each received post against an immutable snapshot of what is held with the peers.
 * publish() swaps in a new snapshot and current() hands out a shared pointer to it, both under the
 * mutex. The member verdict() runs the static one on that pointer, so a whole decision, trial
 * decryption included, reads one consistent state without holding the lock.
 */
#include "HeldLinks.h"

#include "ConnectionInfo.h"
#include "PeerConnectMessage.h"

#include <Poco/Exception.h>

#include <algorithm>

namespace Orvane {
namespace Core {

namespace {

// The session id a connect body names; empty when it is no connect message.
std::string connectSession(const unsigned char* body, std::size_t length)
{
    if (length == 0) return std::string();
    // An unreadable body yields the same empty text as one without a session. verdict() compares
    // only with a non-empty sought session, so both are refused there.
    try {
        Data::Message message(body, length);
        return PeerConnectMessage::read(message).haid;
    } catch (...) {
        return std::string();
    }
}

}  // namespace

const char* const HeldLinks::kRefusal = "Not held";

void HeldLinks::publish(const Snapshot& snapshot)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (*m_snapshot == snapshot) return;
    // A new object is made instead of changing the old one: a reader may still be using the old
    // snapshot, which lives until its last pointer is dropped.
    m_snapshot = std::make_shared<const Snapshot>(snapshot);
}

std::shared_ptr<const HeldLinks::Snapshot> HeldLinks::current() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_snapshot;
}

bool HeldLinks::opens(const std::string& session, const unsigned char* body, std::size_t length)
{
    if (session.empty() || length == 0) return false;
    // Decryption rewrites the bytes in place, so it works on a copy. verdict() may try several
    // sessions on one body, and each try needs the bytes as received.
    std::string copy(reinterpret_cast<const char*>(body), length);
    unsigned char* bytes = reinterpret_cast<unsigned char*>(&copy[0]);
    if (!ConnectionInfo::decryptHandshake(session, bytes, static_cast<unsigned int>(length)))
        return false;
    // Decryption that reports success is not enough: the result must also parse as a message.
    try {
        Data::Message message(bytes, length);
        return true;
    } catch (...) {
        return false;
    }
}

PostHeld HeldLinks::verdict(const Snapshot& held, const std::string& type, const std::string& peer,
                            const std::string& token, const unsigned char* body, std::size_t length)
{
    if (!held.active) return PostHeld::Refuse;
    const auto found = held.peers.find(peer);
    const Peer* with = found == held.peers.end() ? nullptr : &found->second;
    if (type == "message") {
        if (!with || with->token != token) return PostHeld::Refuse;
        // With a matching token, an empty body is answered for a proven peer but refused for one
        // that is only keyed.
        if (with->proven) return length == 0 ? PostHeld::Answer : PostHeld::Queue;
        return with->keyed && length > 0 ? PostHeld::Queue : PostHeld::Refuse;
    }
    if (type == "connect") {
        // Ids compare as text: with own id "b", a "connect" from "a" is refused and its
        // "doconnect" queued; for peer "c" it is the reverse.
        if (peer < held.own) return PostHeld::Refuse;
        if (with && !with->seeking.empty() && connectSession(body, length) != with->seeking)
            return PostHeld::Refuse;
        return PostHeld::Queue;
    }
    if (type == "doconnect") return peer > held.own ? PostHeld::Refuse : PostHeld::Queue;
    const bool offer = type == "dhhandshake";
    if (offer || type == "dhresponse" || type == "verify" || type == "verifyresp") {
        if (!with) return PostHeld::Refuse;
        // The peer's record is tried first; echoed sessions are tried only for an offer, so a
        // "verify" that opens under one of them alone is refused.
        if (opens(with->record, body, length)) return PostHeld::Queue;
        if (offer)
            for (const std::string& session : with->echoed)
                if (opens(session, body, length)) return PostHeld::Queue;
        return PostHeld::Refuse;
    }
    return PostHeld::Queue;
}

PostHeld HeldLinks::verdict(const std::string& type, const std::string& peer,
                            const std::string& token, const unsigned char* body,
                            std::size_t length) const
{
    // The temporary pointer lives until the call returns, so a publish() meanwhile cannot free the
    // snapshot being read.
    return verdict(*current(), type, peer, token, body, length);
}

}  // namespace Core
}  // namespace Orvane
