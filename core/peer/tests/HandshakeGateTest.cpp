// Which received "connect" and "doconnect" posts may start a handshake: a bounded table of
// open handshakes whose entries expire, a few unannounced ones per sending address a minute,
// the answers to our own requests let through, and known peers never kept out by strangers.

#include "HandshakeGate.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

using Orvane::Core::HandshakeGate;

namespace {

typedef HandshakeGate::Verdict Verdict;

Poco::Timestamp at(int seconds)
{
    return Poco::Timestamp(Poco::Timestamp::TimeVal(seconds) * 1000000);
}

HandshakeGate::Limits smallLimits()
{
    HandshakeGate::Limits limits;
    limits.open = 3;
    limits.openFor = Poco::Timespan(60, 0);
    limits.perAddress = 2;
    limits.addressWindow = Poco::Timespan(60, 0);
    limits.addresses = 4;
    return limits;
}

}  // namespace

TEST(HandshakeGate, AdmitsAFewHandshakesPerAddressAndAsManyOpenAsTheTableHolds)
{
    struct Step {
        int second;
        const char* peer;
        const char* address;
        Verdict verdict;
    };
    // Every handshake stays open: none finishes in this table.
    const Step steps[] = {
        {0, "p1", "a", Verdict::Admitted}, {1, "p2", "a", Verdict::Admitted},
        {2, "p3", "a", Verdict::TooOften},  // the address's share this minute
        {3, "p3", "b", Verdict::Admitted}, {4, "p4", "c", Verdict::Full},  // three open
        {5, "p1", "b", Verdict::Admitted},  // a new handshake in the place of its own
        {62, "p5", "a", Verdict::Full},     // the address may again, the table is still full
    };
    HandshakeGate gate(smallLimits());
    const auto open = [](const std::string&) { return true; };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(s.second) + " " + s.peer + " from " + s.address);
        EXPECT_EQ(s.verdict, gate.admit(s.peer, s.address, at(s.second), open, false).verdict);
    }
    EXPECT_EQ(3u, gate.openCount());
}

// A flood of strangers fills the table; peers of the owner's groups still get in.
TEST(HandshakeGate, StrangersGiveWayToKnownPeersInAFullTable)
{
    struct Step {
        int second;
        const char* peer;
        const char* address;
        bool known;
        Verdict verdict;
        const char* evicted;
    };
    const Step steps[] = {
        {0, "s1", "a", false, Verdict::Admitted, ""},
        {1, "s2", "a", false, Verdict::Admitted, ""},
        {2, "s3", "a", false, Verdict::TooOften, ""},  // the strangers' share at a
        {3, "s3", "b", false, Verdict::Admitted, ""},  // three open
        {4, "s4", "c", false, Verdict::Full, ""},
        {5, "m1", "a", true, Verdict::Admitted, "s1"},  // a share of its own at a; the oldest
        {6, "m2", "a", true, Verdict::Admitted, "s2"},  // stranger gives way
        {7, "m3", "a", true, Verdict::TooOften, ""},    // the known share at a: s3 stays
        {8, "m3", "d", true, Verdict::Admitted, "s3"},
        {9, "m4", "e", true, Verdict::Full, ""},  // no stranger left to give way
        {10, "s5", "f", false, Verdict::Full, ""},
        {11, "m1", "e", true, Verdict::Admitted, ""},  // a new handshake in the place of its own
    };
    HandshakeGate gate(smallLimits());
    const auto open = [](const std::string&) { return true; };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(s.second) + " " + s.peer + " from " + s.address);
        const HandshakeGate::Admission admission =
            gate.admit(s.peer, s.address, at(s.second), open, s.known);
        EXPECT_EQ(s.verdict, admission.verdict);
        EXPECT_EQ(s.evicted, admission.evicted);
    }
    EXPECT_EQ(3u, gate.openCount());
    // The peers that gave way are no longer counted: they do not expire a second time.
    EXPECT_EQ((std::vector<std::string>{"m2"}), gate.expired(at(67), open));
}

TEST(HandshakeGate, FinishedHandshakesLeaveTheTableAndOpenOnesExpire)
{
    HandshakeGate gate(smallLimits());
    std::set<std::string> open;
    const auto isOpen = [&](const std::string& peer) { return open.count(peer) != 0; };
    for (const char* peer : {"p1", "p2", "p3"}) {
        ASSERT_EQ(Verdict::Admitted, gate.admit(peer, peer, at(0), isOpen, false).verdict);
        open.insert(peer);
    }
    EXPECT_EQ(Verdict::Full, gate.admit("p4", "d", at(1), isOpen, false).verdict);
    open.erase("p2");  // verified (or removed)
    EXPECT_EQ(Verdict::Admitted, gate.admit("p4", "d", at(2), isOpen, false).verdict);
    open.insert("p4");

    EXPECT_TRUE(gate.expired(at(60), isOpen).empty());
    EXPECT_EQ((std::vector<std::string>{"p1", "p3"}), gate.expired(at(61), isOpen));
    EXPECT_EQ(1u, gate.openCount());
    EXPECT_EQ((std::vector<std::string>{"p4"}), gate.expired(at(63), isOpen));
    EXPECT_EQ(0u, gate.openCount());
}

TEST(HandshakeGate, TheAnswerToOurOwnRequestPassesOnceWhileItIsExpected)
{
    HandshakeGate gate(smallLimits());
    const auto open = [](const std::string&) { return true; };
    for (const char* peer : {"p1", "p2", "p3"})
        ASSERT_EQ(Verdict::Admitted,
                  gate.admit(peer, std::string("x") + peer, at(0), open, false).verdict);
    gate.announce("friend", at(1));
    gate.announce("late", at(1));
    const HandshakeGate::Admission answer = gate.admit("friend", "a", at(2), open, false);
    EXPECT_EQ(Verdict::Admitted, answer.verdict);  // full
    EXPECT_TRUE(answer.known);                     // its answer goes with the known peers' posts
    EXPECT_EQ(Verdict::Full, gate.admit("stranger", "a", at(3), open, false).verdict);
    // Announced longer ago than a handshake may stay open: no longer expected.
    EXPECT_EQ(Verdict::Full, gate.admit("late", "a", at(62), open, false).verdict);
    gate.clear();
    EXPECT_EQ(0u, gate.openCount());
}

TEST(HandshakeGate, RemembersOnlySoManyAddresses)
{
    HandshakeGate::Limits limits = smallLimits();
    limits.open = 100;
    HandshakeGate gate(limits);
    const auto open = [](const std::string&) { return true; };
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(Verdict::Admitted, gate.admit("p" + std::to_string(i),
                                                "10.0.0." + std::to_string(i), at(0), open, false)
                                         .verdict);
    EXPECT_EQ(Verdict::TooOften, gate.admit("p9", "10.0.0.9", at(1), open, false).verdict);
    EXPECT_EQ(4u, gate.addressCount());
    // A minute later the addresses are forgotten.
    EXPECT_EQ(Verdict::Admitted, gate.admit("p9", "10.0.0.9", at(61), open, false).verdict);
    EXPECT_EQ(1u, gate.addressCount());
}
