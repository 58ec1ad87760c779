#pragma once
// PeerLink: what a test sees of the link between two running programs: how each lists the
// other, the connection events each raised, peer mail as their owners write and read it, and
// mail written back and forth while the test does something else, with the time each mail took.

#include "support/OrvaneServer.h"
#include "support/TwoComputers.h"
#include "support/XmlLint.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Orvane {
namespace Test {

/// The state in which `computer` lists `peer` in its network service's cache ("CONNECTED" once
/// their connection is verified both ways; "" when it does not list it).
inline std::string listedState(const OrvaneServer& computer, const std::string& peer)
{
    const HttpReply reply = computer.curl("/app/CoreNetworkService/activecachedata");
    return xmlText(reply.body, "/activecache/cacheitem[peerid='" + peer + "']/state");
}

/// Waits until `computer` lists `peer` as connected, asking every 250 ms; false after `seconds`.
inline bool waitListedConnected(const OrvaneServer& computer, const std::string& peer,
                                int seconds = 120)
{
    return TwoComputers::waitUntil([&]() { return listedState(computer, peer) == "CONNECTED"; },
                                   seconds, 250);
}

/// How often `text` stands in `log`.
inline std::size_t occurrences(const std::string& log, const std::string& text)
{
    std::size_t count = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
        ++count;
    return count;
}

/// The connection events `computer` raised for `peer` so far, and the disconnect events it
/// raised for any peer, as its whole log tells them.
struct LinkEvents {
    std::size_t connected = 0;
    std::size_t disconnected = 0;
    bool operator==(const LinkEvents& o) const
    {
        return connected == o.connected && disconnected == o.disconnected;
    }
};
inline LinkEvents linkEvents(const OrvaneServer& computer, const std::string& peer)
{
    const std::string log = computer.wholeLog();
    LinkEvents events;
    events.connected = occurrences(log, "Raising connection event from Peer: " + peer + "\n");
    events.disconnected = occurrences(log, "Orvane Event [PEER_NETWORK_DISCONNECT]");
    return events;
}

/// `from`'s owner writes peer mail `text` to `toPeer`; the reply's result ("1": taken for
/// sending).
inline std::string sendPeerMail(const OrvaneServer& from, const std::string& toPeer,
                                const std::string& text)
{
    const HttpReply sent = from.curl("/core/sendmessage?topeerid=" + toPeer,
                                     {"-H", "Content-Type: text/plain", "--data-binary", text});
    return TwoComputers::result(sent);
}

/// How many mails in the inbox of `at` hold `text` (which holds no "'").
inline int inboxCount(const OrvaneServer& at, const std::string& text)
{
    const std::string page =
        TwoComputers::command(at, "getmessages",
                              {{"type", "INBOX"}, {"offset", "0"}, {"recordlimit", "0"}})
            .body;
    return std::atoi(
        xmlText(page, "count(/messages/message[messagedetail='" + text + "'])").c_str());
}

/// Writes `text` from `from` to `toPeer` and waits until it is in the inbox of `to`, polling
/// every 100 ms; how long that took, or -1 ms when it did not arrive within `seconds` (or was
/// not taken for sending).
inline std::chrono::milliseconds mailArrival(const OrvaneServer& from, const OrvaneServer& to,
                                             const std::string& toPeer, const std::string& text,
                                             int seconds = 30)
{
    const auto sent = std::chrono::steady_clock::now();
    if (sendPeerMail(from, toPeer, text) != "1") return std::chrono::milliseconds(-1);
    if (!TwoComputers::waitUntil([&]() { return inboxCount(to, text) == 1; }, seconds, 100))
        return std::chrono::milliseconds(-1);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 sent);
}

/// Mail written back and forth between two connected computers while the object lives: on its
/// own thread, north writes to south, then south to north, and so on, each mail waited for in
/// the other's inbox (30 s at most) before the next is written, `pause` after it. Each mail's
/// text holds `label` (which holds no "'") and its number.
class MailBothWays {
public:
    /// The mails of one direction: how many were written and how many arrived, and the
    /// longest time one took.
    struct Direction {
        int written = 0;
        int arrived = 0;
        std::chrono::milliseconds longest{0};
    };

    MailBothWays(TwoComputers& computers, const std::string& label,
                 std::chrono::milliseconds pause = std::chrono::milliseconds(500))
        : m_thread([this, &computers, label, pause]() {
              for (int i = 0; !m_stop; ++i) {
                  const bool north = i % 2 == 0;
                  const std::chrono::milliseconds took =
                      mailArrival(north ? computers.north() : computers.south(),
                                  north ? computers.south() : computers.north(),
                                  north ? computers.southPeer() : computers.northPeer(),
                                  label + " " + std::to_string(i));
                  {
                      std::lock_guard<std::mutex> lock(m_mutex);
                      Direction& d = m_directions[north ? 0 : 1];
                      ++d.written;
                      if (took.count() >= 0) {
                          ++d.arrived;
                          d.longest = std::max(d.longest, took);
                      }
                  }
                  for (auto slept = std::chrono::milliseconds(0); slept < pause && !m_stop;
                       slept += std::chrono::milliseconds(50))
                      std::this_thread::sleep_for(std::chrono::milliseconds(50));
              }
          })
    {
    }
    ~MailBothWays() { stop(); }
    MailBothWays(const MailBothWays&) = delete;
    MailBothWays& operator=(const MailBothWays&) = delete;

    /// Writes no more mail; returns once the last one written has arrived or was given up.
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    /// North's mails to south so far.
    Direction northToSouth() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_directions[0];
    }
    /// South's mails to north so far.
    Direction southToNorth() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_directions[1];
    }
    /// "<arrived>/<written> north to south (longest <ms> ms), ..." for a test's figures.
    std::string figures() const
    {
        const auto text = [](const Direction& d, const char* way) {
            return std::to_string(d.arrived) + "/" + std::to_string(d.written) + " " + way +
                   " (longest " + std::to_string(d.longest.count()) + " ms)";
        };
        return text(northToSouth(), "north to south") + ", " +
               text(southToNorth(), "south to north");
    }

private:
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    Direction m_directions[2];
    std::thread m_thread;
};

}  // namespace Test
}  // namespace Orvane
