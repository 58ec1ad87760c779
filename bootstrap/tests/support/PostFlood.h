#pragma once
// PostFlood: posts to a computer's peer road ("/p2p") at a steady rate, in a peer's name from
// changing addresses, on a thread of its own while a test does something else; Paced, the
// thread that keeps such a rate for any round of work.

#include "support/OrvaneServer.h"
#include "support/PeerPosts.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace Orvane {
namespace Test {

/// Runs `round` `perSecond` times a second, with its number (0, 1, ...), on a thread of its own
/// while the object lives. A round that ends late has the next begin at once, so that the
/// rounds keep their count over time.
class Paced {
public:
    Paced(int perSecond, const std::function<void(long)>& round)
        : m_thread([this, perSecond, round]() {
              const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
              for (long i = 0; !m_stop; ++i) {
                  round(i);
                  std::this_thread::sleep_until(
                      start + std::chrono::microseconds(1000000 * (i + 1) / perSecond));
              }
          })
    {
    }
    ~Paced() { stop(); }
    Paced(const Paced&) = delete;
    Paced& operator=(const Paced&) = delete;

    /// Returns once the round under way has ended; no other starts.
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

/// The loopback addresses 127.0.0.2 to 127.0.0.251, none of them where a program's own posts
/// come from: a flood from these comes from another address each time.
inline std::vector<std::string> changingAddresses()
{
    std::vector<std::string> addresses;
    for (int i = 2; i < 252; ++i) addresses.push_back("127.0.0." + std::to_string(i));
    return addresses;
}

/// Posts `body` as `type` in `peer`'s name with `token` to the "/p2p" road of `to`, `perSecond`
/// times a second, each from the next address of `from` in turn, while the object lives.
class PostFlood {
public:
    PostFlood(const OrvaneServer& to, const std::vector<std::string>& from, const std::string& peer,
              const std::string& type, const std::string& token, const std::string& body,
              int perSecond)
        : m_paced(perSecond, [=, &to](long i) {
              const P2PAnswer answer = postP2P(to, from[static_cast<std::size_t>(i) % from.size()],
                                               peer, type, token, body);
              ++m_posted;
              if (answer.taken()) ++m_taken;
          })
    {
    }

    /// Returns once the post under way has been answered; no other is made.
    void stop() { m_paced.stop(); }
    /// The posts made so far.
    int posted() const { return m_posted; }
    /// Those of them the receiver took.
    int taken() const { return m_taken; }

private:
    std::atomic<int> m_posted{0};
    std::atomic<int> m_taken{0};
    // Last: its thread uses the counts, and ends before they go.
    Paced m_paced;
};

}  // namespace Test
}  // namespace Orvane
