#pragma once
// HeldLinks: what this computer holds with each peer, for the threads that answer its posts.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Orvane {
namespace Core {

/// How the "/p2p" road answers a received post: it queues it for the network thread; it
/// answers it as taken without queuing anything (an empty "message", which asks whether the
/// connection is still held); or it answers that nothing this computer holds takes it, which
/// makes its sender end what it holds and start again.
enum class PostHeld { Queue, Answer, Refuse };

/// The connections and handshakes this computer holds with its peers, as the network thread
/// last published them, and the verdict on a received post that this gives: a post is answered
/// as taken only by the computer holding what it belongs to. Any thread.
class HeldLinks {
public:
    /// The message of the "/p2p" answer (a result 0) to a post that nothing held takes.
    static const char* const kRefusal;

    /// What is held with one peer.
    struct Peer {
        /// The session id of the peer's record (a handshake under way or its connection);
        /// empty without one.
        std::string record;
        /// The token (the peer's start-up time) the record was made with.
        std::string token;
        /// Whether the peer has proved itself on the record's key: its "message" posts are
        /// taken.
        bool proven = false;
        /// Whether the record's keys are exchanged. A peer that holds our proof and has sent
        /// its own counts itself connected as soon as its proof was taken, and may post on the
        /// key before the network thread has checked that proof: such a "message" waits behind
        /// it in the queue, where the network thread takes it only once the proof holds.
        bool keyed = false;
        /// The sessions of the "doconnect" posts this computer answered, whose key-exchange
        /// offer may still come.
        std::vector<std::string> echoed;
        /// The session of this computer's own "doconnect" while it seeks a connection with the
        /// peer: the only "connect" then taken from the peer is the one that echoes it.
        std::string seeking;
        bool operator==(const Peer& o) const
        {
            return record == o.record && token == o.token && proven == o.proven &&
                   keyed == o.keyed && echoed == o.echoed && seeking == o.seeking;
        }
    };
    /// Everything held, and the facts the verdicts read.
    struct Snapshot {
        /// Whether peer traffic is handled (a profile is logged in with networking on).
        bool active = false;
        /// The own peer id text.
        std::string own;
        std::map<std::string, Peer> peers;
        bool operator==(const Snapshot& o) const
        {
            return active == o.active && own == o.own && peers == o.peers;
        }
    };

    /// Replaces what is held (network thread).
    void publish(const Snapshot& snapshot);
    /// What is held now.
    std::shared_ptr<const Snapshot> current() const;

    /// The verdict on a post of `type` that names `peer` as its sender with `token`, whose body
    /// is `length` bytes at `body`, given what `held` holds:
    ///   - nothing is taken while no profile is logged in with networking on;
    ///   - "message": taken from a peer that proved itself on a record made with that token;
    ///     an empty one is only answered; a non-empty one is also taken on such a record whose
    ///     keys are exchanged, to wait behind the peer's proof;
    ///   - "connect": only a peer with the greater id sends one (the smaller makes the key
    ///     exchange's offer); while this computer seeks a connection with it, only the one that
    ///     echoes its "doconnect" is taken;
    ///   - "doconnect": only a peer with the smaller id sends one;
    ///   - the handshake steps: taken when the body opens under the handshake encryption of a
    ///     session held with the peer (the offer "dhhandshake" also under an echoed one);
    ///   - anything else ("disconnect", types the network thread logs as unknown): taken.
    static PostHeld verdict(const Snapshot& held, const std::string& type, const std::string& peer,
                            const std::string& token, const unsigned char* body,
                            std::size_t length);
    /// verdict() on what is held now.
    PostHeld verdict(const std::string& type, const std::string& peer, const std::string& token,
                     const unsigned char* body, std::size_t length) const;

    /// Whether `length` bytes at `body` open under the handshake encryption of `session` into a
    /// message.
    static bool opens(const std::string& session, const unsigned char* body, std::size_t length);

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<const Snapshot> m_snapshot = std::make_shared<Snapshot>();
};

}  // namespace Core
}  // namespace Orvane
