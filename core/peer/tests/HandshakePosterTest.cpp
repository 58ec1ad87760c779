// The handshake posters' threads: one live job per peer, which a newer handshake of that peer
// ends, jobs of other peers running beside it, and cancels and stops that end jobs at once.

#include "HandshakePoster.h"
#include "support/DispatchTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Orvane;
using Core::HandshakePoster;

namespace {

// What the jobs did, in order, and a wait for it.
class PosterJournal {
public:
    void note(const std::string& line)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.push_back(line);
        }
        m_changed.notify_all();
    }
    bool waitFor(const std::string& line)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, Test::SAFETY_WAIT, [&] {
            for (const std::string& held : m_lines)
                if (held == line) return true;
            return false;
        });
    }
    std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
};

// A job that notes its start and, once cancelled, its end: a post that the peer holds.
HandshakePoster::Job heldJob(PosterJournal& journal, const std::string& name)
{
    return [&journal, name](const std::atomic<bool>& cancelled) {
        journal.note(name + " started");
        while (!cancelled) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        journal.note(name + " ended");
    };
}

// A job that notes that it ran.
HandshakePoster::Job quickJob(PosterJournal& journal, const std::string& name)
{
    return [&journal, name](const std::atomic<bool>&) { journal.note(name + " ran"); };
}

}  // namespace

TEST(HandshakePoster, APeerHasOneLiveJobAndANewerHandshakeEndsIt)
{
    HandshakePoster poster(4, 8);
    poster.start();
    PosterJournal journal;
    ASSERT_TRUE(poster.submit("south", "first", heldJob(journal, "held")));
    ASSERT_TRUE(journal.waitFor("held started"));
    // The same handshake's next post waits behind the live one; another peer's does not.
    ASSERT_TRUE(poster.submit("south", "first", quickJob(journal, "behind")));
    ASSERT_TRUE(poster.submit("east", "other", quickJob(journal, "east")));
    ASSERT_TRUE(journal.waitFor("east ran"));
    EXPECT_TRUE(poster.busy("south"));
    // A newer handshake of the peer ends the live post and drops the one waiting.
    ASSERT_TRUE(poster.submit("south", "second", quickJob(journal, "newer")));
    ASSERT_TRUE(journal.waitFor("newer ran"));
    poster.stop();
    std::vector<std::string> south;
    for (const std::string& line : journal.lines())
        if (line != "east ran") south.push_back(line);
    EXPECT_EQ((std::vector<std::string>{"held started", "held ended", "newer ran"}), south);
    EXPECT_FALSE(poster.busy("south"));
}

TEST(HandshakePoster, ACancelEndsThePeersJobsAndAStopEndsEveryOne)
{
    HandshakePoster poster(4, 2);
    poster.start();
    PosterJournal journal;
    ASSERT_TRUE(poster.submit("south", "s", heldJob(journal, "south")));
    ASSERT_TRUE(poster.submit("east", "e", heldJob(journal, "east")));
    ASSERT_TRUE(journal.waitFor("south started") && journal.waitFor("east started"));
    ASSERT_TRUE(poster.submit("south", "s", quickJob(journal, "south again")));
    ASSERT_TRUE(poster.submit("east", "e", quickJob(journal, "east again")));
    // As many wait as it takes.
    EXPECT_FALSE(poster.submit("west", "w", quickJob(journal, "west")));

    poster.cancel("south");
    ASSERT_TRUE(journal.waitFor("south ended"));
    EXPECT_TRUE(poster.busy("east"));

    const auto start = std::chrono::steady_clock::now();
    poster.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    const std::vector<std::string> lines = journal.lines();
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "east ended"));
    for (const char* dropped : {"south again ran", "east again ran", "west ran"})
        EXPECT_EQ(lines.end(), std::find(lines.begin(), lines.end(), dropped)) << dropped;
    EXPECT_FALSE(poster.submit("south", "s", quickJob(journal, "after the stop")));
}
