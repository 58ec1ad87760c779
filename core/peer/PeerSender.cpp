/*
 * Sends posts to peers through one queue, or lane, per peer, with at most one post of a peer under
 * way. hand() queues a post and schedule() asks m_threads for a turn; serve() takes the front
 * post, runs the poster and the done callback without the lock, then schedules the next turn.
 * m_mutex guards the lanes and totals, and m_bytes is the sum of the lanes' waiting bytes. hand()
 * refuses posts until start() has run and again after requestStop().
 */
#include "PeerSender.h"

#include <Poco/Logger.h>

#include <iterator>

namespace Orvane {
namespace Core {

namespace {

Poco::Logger& senderLogger() { return Poco::Logger::get("Network"); }

const char* const kPeerFull = "the peer's queue holds its most";
const char* const kAllFull = "the queues of all peers hold their most";

/// Every turn of a peer is one job of the same kind: the poster never takes one for another's.
const char* const kTurn = "";

void logDrops(const std::vector<std::string>& lines)
{
    for (const std::string& line : lines) senderLogger().warning(line);
}

}  // namespace

PeerSender::PeerSender(Poster poster, Done done, PeerSessions::Maker sessions, const Bounds& bounds)
    : m_poster(std::move(poster)),
      m_done(std::move(done)),
      m_sessions(std::move(sessions)),
      m_bounds(bounds),
      m_threads(bounds.threads, bounds.peers)
{
}

// The turns capture `this`, so the threads must be joined before the members go.
PeerSender::~PeerSender() { stop(); }

void PeerSender::start()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_running = true;
    m_threads.start();
}

// Counts the message's raw data, 0 without a message. The size is added on queuing and worked out
// again on removal, so it must not change while the post waits, or the totals drift.
Poco::UInt64 PeerSender::sizeOf(const Post& post)
{
    MessageEncryptionWorkNotification::Ptr item = post.item;
    return item && item->message() ? item->message()->getRawDataLen() : 0;
}

// The lane must have a post waiting. Its size is read before the move empties it, and the post
// goes to `dropped` so that the caller decides when it is released.
void PeerSender::dropOldest(const std::string& peer, Lane& lane, const char* why,
                            std::vector<Post>& dropped, std::vector<std::string>& lines)
{
    const Poco::UInt64 size = sizeOf(lane.waiting.front());
    dropped.push_back(std::move(lane.waiting.front()));
    lane.waiting.pop_front();
    lane.bytes -= size;
    m_bytes -= size;
    lines.push_back("Dropping the oldest message waiting for " + peer + " (" +
                    std::to_string(size) + " bytes): " + why);
}

void PeerSender::schedule(const std::string& peer, Lane& lane, std::vector<std::string>& lines)
{
    if (lane.scheduled || lane.waiting.empty()) return;
    // The turn carries the peer's name, not the lane, because the lane may be erased before the
    // turn runs; serve() looks it up again.
    if (m_threads.submit(peer, kTurn, [this, peer](const std::atomic<bool>& cancelled) {
            serve(peer, cancelled);
        })) {
        lane.scheduled = true;
        return;
    }
    lines.push_back("Dropping the " + std::to_string(lane.waiting.size()) +
                    " messages waiting for " + peer + ": too many peers wait for their turn");
    m_bytes -= lane.bytes;
    lane.bytes = 0;
    lane.waiting.clear();
}

// False means only that the sender is not running; a post dropped for its failed session or for
// lack of a turn still gives true.
bool PeerSender::hand(const std::string& peer, const Post& post)
{
    const Poco::UInt64 size = sizeOf(post);
    std::vector<Post> dropped;
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_running) return false;
        Lane& lane = m_lanes.try_emplace(peer, m_sessions).first->second;
        // Posts of a failed connection are turned away until endLane() lifts the mark or another
        // session's failure replaces it. A post without a session passes.
        if (!post.session.empty() && post.session == lane.failedSession) {
            lines.push_back("Dropping a message for " + peer + ": its connection failed");
        } else {
            // A new post keeps alive a lane that was marked for removal while its last post was
            // live.
            lane.ended = false;
            // With a bound of 100, posts of 40 and 40 waiting and a new one of 50, one is dropped
            // and 90 bytes remain. A post larger than the bound empties the lane and is queued all
            // the same.
            while (!lane.waiting.empty() && lane.bytes + size > m_bounds.peerBytes)
                dropOldest(peer, lane, kPeerFull, dropped, lines);
            while (m_bytes > 0 && m_bytes + size > m_bounds.totalBytes) {
                // The lane with the most waiting bytes pays, whichever peer the new post is for.
                auto most = m_lanes.end();
                for (auto it = m_lanes.begin(); it != m_lanes.end(); ++it)
                    if (!it->second.waiting.empty() &&
                        (most == m_lanes.end() || it->second.bytes > most->second.bytes))
                        most = it;
                if (most == m_lanes.end()) break;
                dropOldest(most->first, most->second, kAllFull, dropped, lines);
            }
            lane.waiting.push_back(post);
            lane.bytes += size;
            m_bytes += size;
            schedule(peer, lane, lines);
        }
    }
    logDrops(lines);
    return true;
}

// Drops the waiting posts of `session`, or all of them when it is empty, and returns whether the
// caller may erase the lane. A live lane must stay, since serve() is using its kept connection
// without the lock.
bool PeerSender::endLane(const std::string& peer, Lane& lane, const std::string& session,
                         std::vector<Post>& dropped)
{
    if (session.empty() || lane.failedSession == session) lane.failedSession.clear();
    for (auto it = lane.waiting.begin(); it != lane.waiting.end();) {
        if (!session.empty() && it->session != session) {
            ++it;
            continue;
        }
        const Poco::UInt64 size = sizeOf(*it);
        lane.bytes -= size;
        m_bytes -= size;
        dropped.push_back(std::move(*it));
        it = lane.waiting.erase(it);
    }
    if (lane.live) {
        if (session.empty() || lane.liveSession == session) {
            // The live post ends at once and closes the kept connection as it does; the
            // peer's turn waiting behind it goes too, and the post gives the next one.
            m_threads.cancel(peer);
            // The cancelled turn will not reset this flag itself; left set, it would keep
            // schedule() from asking for another.
            lane.scheduled = false;
            lane.ended = lane.waiting.empty();
        }
        return false;
    }
    lane.kept.clear();
    return lane.waiting.empty();
}

void PeerSender::end(const std::string& peer, const std::string& session)
{
    // Declared before the lock, so the posts are released after the mutex.
    std::vector<Post> dropped;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_lanes.find(peer);
    if (found != m_lanes.end() && endLane(peer, found->second, session, dropped))
        m_lanes.erase(found);
}

// A post stays live until its done callback has returned, so the peer still counts as busy during
// that callback.
bool PeerSender::busy(const std::string& peer) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_lanes.find(peer);
    return found != m_lanes.end() && (found->second.live || !found->second.waiting.empty());
}

bool PeerSender::busy() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& lane : m_lanes)
        if (lane.second.live || !lane.second.waiting.empty()) return true;
    return false;
}

// The live post is not included: serve() subtracts it before posting.
Poco::UInt64 PeerSender::waitingBytes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bytes;
}

// Does not wait: lanes with a live post remain, and serve() removes them when the post returns.
void PeerSender::requestStop()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_running = false;
    m_threads.requestStop();
    std::vector<Post> dropped;
    for (auto it = m_lanes.begin(); it != m_lanes.end();)
        it = endLane(it->first, it->second, std::string(), dropped) ? m_lanes.erase(it)
                                                                    : std::next(it);
}

void PeerSender::join()
{
    // Joined without the lock, because a turn that is finishing needs it; holding it here would
    // deadlock.
    m_threads.join();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lanes.clear();
    m_bytes = 0;
}

void PeerSender::stop()
{
    requestStop();
    join();
}

void PeerSender::serve(const std::string& peer, const std::atomic<bool>& cancelled)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    auto found = m_lanes.find(peer);
    if (found == m_lanes.end()) return;
    Lane& lane = found->second;
    lane.scheduled = false;
    // Its posts were dropped while its turn waited.
    if (lane.waiting.empty() || lane.live) return;
    Post post = std::move(lane.waiting.front());
    lane.waiting.pop_front();
    const Poco::UInt64 size = sizeOf(post);
    lane.bytes -= size;
    m_bytes -= size;
    lane.live = true;
    lane.liveSession = post.session;
    // The lane stays while its post is live, and the poster runs one turn of the peer at a
    // time: only this thread uses the kept connection.
    PeerSessions& kept = lane.kept;
    // While the post runs, other threads, and the callbacks too, can call hand() or end() without
    // deadlock.
    lock.unlock();
    std::string reply;
    bool posted = false;
    try {
        posted = m_poster(post, reply, kept, cancelled);
    } catch (...) {
        // The poster reports its own failures; the post failed.
    }
    try {
        // A failure after cancelling goes unreported, since the cancelling explains it; a post
        // that got through is reported even then.
        if (posted || !cancelled) m_done(post, posted, reply);
    } catch (...) {
        // The one told reports its own failures.
    }
    std::vector<Post> dropped;
    std::vector<std::string> lines;
    lock.lock();
    // The lane is still there: endLane() does not release a live one, and join() clears the lanes
    // only after the threads have ended.
    Lane& after = m_lanes.find(peer)->second;
    after.live = false;
    after.liveSession.clear();
    if (!cancelled && fails(posted, post.checked, reply == post.token)) {
        endLane(peer, after, post.session, dropped);
        // Set after endLane(), which lifts the mark for this very session.
        after.failedSession = post.session;
    }
    // schedule() does nothing when hand() has already asked for a turn. An empty lane is otherwise
    // kept, with its connection, unless it was ended or the sender is stopping.
    if (!after.waiting.empty() && m_running)
        schedule(peer, after, lines);
    else if (after.waiting.empty() && (after.ended || !m_running))
        m_lanes.erase(peer);
    // What the posts hold is released outside the lock.
    lock.unlock();
    post = Post();
    dropped.clear();
    logDrops(lines);
}

bool PeerSender::fails(bool posted, bool checked, bool sameToken)
{
    return !posted || (checked && !sameToken);
}

// A checked post answered with the wrong token ends the connection if that is still the same one,
// and is ignored if not. An unchecked success counts only on the total.
PeerSender::Verdict PeerSender::verdict(bool posted, bool checked, bool sameConnection,
                                        bool sameToken)
{
    if (fails(posted, checked, sameToken))
        return sameConnection ? Verdict::EndsConnection : Verdict::Ignored;
    return checked && sameConnection ? Verdict::Counted : Verdict::CountedOnTotal;
}

}  // namespace Core
}  // namespace Orvane
