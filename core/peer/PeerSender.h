#pragma once
// PeerSender: the "message" posts to connected peers, made on threads of their own.

#include "HandshakePoster.h"
#include "MessageEncryptionWorkNotification.h"
#include "PeerSessions.h"

#include <Poco/Types.h>

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Orvane {
namespace Core {

/// Posts the messages the network service hands it, each peer's in the order they were handed
/// over, on a few threads of its own (a HandshakePoster's, which runs one job of a peer at a
/// time and takes the peers in turn): a peer that answers slowly or never holds one of them
/// until its post's deadline, and only its own messages wait meanwhile, never the network
/// thread nor another peer's. Each peer has a queue that at most one thread serves at a time,
/// one post a turn, with the peer's kept HTTP connection, which only that thread uses.
///
/// A post that fails (fails()) ends its connection: the posts of that connection waiting, and
/// those handed over later, are dropped, for the network thread ends the connection as it
/// learns of the failure.
///
/// What waits is bounded in bytes (a message's raw-data length): per peer and over all peers.
/// A post that does not fit makes the oldest waiting posts give way, logged: its own peer's for
/// the peer's bound, those of the peer holding the most for the bound of all; a post that finds
/// nothing waiting before it is taken whatever its size. A post under way ends within a tenth of
/// a second once it is ended (end() or a stop). Any thread may call any member.
class PeerSender {
public:
    /// One message handed over.
    struct Post {
        MessageEncryptionWorkNotification::Ptr item;
        /// The session id of the connection the message was handed over on.
        std::string session;
        /// The peer's token on that connection, which a checked post's answer carries.
        std::string token;
        /// This computer's peer id text, which the post carries as "frompeer".
        std::string fromPeer;
        /// Whether the peer's answer is checked against the connection and counted on it (every
        /// post but those of the throttle's timer drain).
        bool checked = true;
    };
    /// Posts one message on `kept` (the peer's kept connection); true when the peer took it, its
    /// token in `reply`. Ends soon after `cancelled` is set.
    typedef std::function<bool(const Post& post, std::string& reply, PeerSessions& kept,
                               const std::atomic<bool>& cancelled)>
        Poster;
    /// Told on the posting thread how a post ended, before the peer's next post starts; not
    /// told of a post that was ended (by end() or a stop) before the peer took it.
    typedef std::function<void(const Post& post, bool posted, const std::string& reply)> Done;

    struct Bounds {
        std::size_t threads = 16;
        /// The most peers whose turn waits for a thread.
        std::size_t peers = 4096;
        /// The most bytes waiting for one peer, and for all peers together.
        Poco::UInt64 peerBytes = 16ull * 1024 * 1024;
        Poco::UInt64 totalBytes = 64ull * 1024 * 1024;
    };

    /// `sessions` makes the peers' kept connections.
    PeerSender(Poster poster, Done done, PeerSessions::Maker sessions, const Bounds& bounds);
    /// Stops (stop()).
    ~PeerSender();
    PeerSender(const PeerSender&) = delete;
    PeerSender& operator=(const PeerSender&) = delete;

    /// Takes posts (again after a stop).
    void start();
    /// Queues the post behind the peer's others; false, dropping it, while stopped.
    bool hand(const std::string& peer, const Post& post);
    /// Ends the posts of the peer's connection `session`: the one under way ends, those
    /// waiting are dropped, and the peer's kept connection is closed.
    void end(const std::string& peer, const std::string& session);
    /// Whether a post to the peer runs or waits; with no peer, to any.
    bool busy(const std::string& peer) const;
    bool busy() const;
    /// The bytes of the posts waiting, for all peers.
    Poco::UInt64 waitingBytes() const;
    /// Ends every post and takes no more until the next start; returns at once.
    void requestStop();
    /// Returns once the threads have finished (after requestStop()).
    void join();
    /// requestStop(), then join().
    void stop();

    /// Whether a post failed: the peer did not take it, or its checked answer is not the
    /// token of the connection (`sameToken`): the peer has started again since.
    static bool fails(bool posted, bool checked, bool sameToken);
    /// What the network thread does with a post's end: the post counts on the connection
    /// and on the service's total, on the total alone, ends the connection, or changes nothing.
    enum class Verdict { Counted, CountedOnTotal, EndsConnection, Ignored };
    /// The verdict for a post that the peer took (`posted`) or not; `checked` as the post
    /// says; `sameConnection` when the peer's connection is still the one it was handed over
    /// on, `sameToken` when the peer's answer is that connection's token. A post that failed,
    /// or whose checked answer shows that the peer started again, ends only its own
    /// connection: one that has given way to another meanwhile is left alone.
    static Verdict verdict(bool posted, bool checked, bool sameConnection, bool sameToken);

private:
    /// The posts of one peer.
    struct Lane {
        explicit Lane(const PeerSessions::Maker& sessions) : kept(sessions) {}
        std::deque<Post> waiting;
        Poco::UInt64 bytes = 0;
        /// Used by the thread of the live post alone, or under the lock while none runs.
        PeerSessions kept;
        /// Whether a post runs, and its connection.
        bool live = false;
        std::string liveSession;
        /// Whether the peer's turn waits among the threads' jobs.
        bool scheduled = false;
        /// Whether the lane goes once its live post ends with nothing waiting.
        bool ended = false;
        /// The connection whose post failed last: its posts are dropped.
        std::string failedSession;
    };
    typedef std::map<std::string, Lane> Lanes;

    /// One turn of the peer: posts the front of its queue. On a thread of m_threads.
    void serve(const std::string& peer, const std::atomic<bool>& cancelled);
    /// Gives the peer a turn among the threads' jobs unless it has one; with the lock held.
    void schedule(const std::string& peer, Lane& lane, std::vector<std::string>& lines);
    /// The bytes a post holds.
    static Poco::UInt64 sizeOf(const Post& post);
    /// Takes the lane's oldest waiting post out into `dropped`; with the lock held.
    void dropOldest(const std::string& peer, Lane& lane, const char* why,
                    std::vector<Post>& dropped, std::vector<std::string>& lines);
    /// Ends the lane's posts of `session` (all of them when empty) into `dropped`; true when
    /// the lane may go now. With the lock held.
    bool endLane(const std::string& peer, Lane& lane, const std::string& session,
                 std::vector<Post>& dropped);

    const Poster m_poster;
    const Done m_done;
    const PeerSessions::Maker m_sessions;
    const Bounds m_bounds;
    mutable std::mutex m_mutex;
    Lanes m_lanes;
    Poco::UInt64 m_bytes = 0;  // waiting in all lanes
    bool m_running = false;
    /// The threads; declared last, so that they stop before the lanes go.
    HandshakePoster m_threads;
};

}  // namespace Core
}  // namespace Orvane
