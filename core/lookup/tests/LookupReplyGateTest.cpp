// Which replies answer the requests the lookup service made.

#include "LookupReplyGate.h"

#include <gtest/gtest.h>

using Orvane::Core::LookupReplyGate;
using Poco::Net::SocketAddress;
using GateRequest = LookupReplyGate::Request;

namespace {

const SocketAddress kSouthDirectory("127.0.0.1:24466");
// Poco counts time differences in microseconds, so this is 1000000 and a bare 1 in the tests is
// the smallest step there is.
const Poco::Timestamp::TimeDiff kGateSecond = Poco::Timestamp::resolution();

}  // namespace

// Two requests are noted once and every row is asked against them. Asking does not use up a
// request, so the rows are independent and may stand in any order.
TEST(LookupReplyGateTest, AReplyAnswersOnlyItsRequestFromTheAddressAskedWithinAMinute)
{
    // A fixed time instead of the clock: the tests pass the minutes by arithmetic and never wait.
    const Poco::Timestamp start(1000 * kGateSecond);
    LookupReplyGate gate;
    gate.sent(GateRequest::FwdPing, "south@127.0.0.1:24466", kSouthDirectory, start);
    gate.sent(GateRequest::Lookup, "", kSouthDirectory, start);

    // Each refused forward ping row differs from the accepted first one in a single point, so it
    // shows which part of the match turned it away. The offsets 60 s, 60 s + 1 and -1 mark both
    // edges of the window: the last moment still counts, and a time before the request does not.
    const struct {
        const char* name;
        GateRequest kind;
        const char* peer;
        const char* from;
        Poco::Timestamp::TimeDiff after;
        bool answers;
    } cases[] = {
        {"the reply", GateRequest::FwdPing, "south@127.0.0.1:24466", "127.0.0.1:24466", 0, true},
        {"at 60 s", GateRequest::FwdPing, "south@127.0.0.1:24466", "127.0.0.1:24466",
         60 * kGateSecond, true},
        {"after 60 s", GateRequest::FwdPing, "south@127.0.0.1:24466", "127.0.0.1:24466",
         60 * kGateSecond + 1, false},
        {"another port", GateRequest::FwdPing, "south@127.0.0.1:24466", "127.0.0.1:24467", 0,
         false},
        {"another host", GateRequest::FwdPing, "south@127.0.0.1:24466", "127.0.0.2:24466", 0,
         false},
        {"the peer written in capitals", GateRequest::FwdPing, "South@127.0.0.1:24466",
         "127.0.0.1:24466", 0, true},
        {"another peer", GateRequest::FwdPing, "west@127.0.0.1:24466", "127.0.0.1:24466", 0, false},
        {"a verification never asked", GateRequest::PeerVerify, "south@127.0.0.1:24466",
         "127.0.0.1:24466", 0, false},
        {"a look-up reply", GateRequest::Lookup, "", "127.0.0.1:24466", 5 * kGateSecond, true},
        {"a look-up reply from elsewhere", GateRequest::Lookup, "", "127.0.0.1:9", 0, false},
        {"before the request", GateRequest::FwdPing, "south@127.0.0.1:24466", "127.0.0.1:24466", -1,
         false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.answers, gate.answers(c.kind, c.peer, SocketAddress(c.from), start + c.after))
            << c.name;
    }
}

TEST(LookupReplyGateTest, OldAndForgottenRequestsGo)
{
    const Poco::Timestamp start(1000 * kGateSecond);
    LookupReplyGate gate;
    gate.sent(GateRequest::PeerVerify, "south@127.0.0.1:24466", kSouthDirectory, start);
    gate.sent(GateRequest::PeerVerify, "west@127.0.0.1:24466", kSouthDirectory, start);
    // A repeated request renews its entry; it does not add one.
    gate.sent(GateRequest::PeerVerify, "west@127.0.0.1:24466", kSouthDirectory,
              start + 30 * kGateSecond);
    EXPECT_EQ(2u, gate.size());
    // 80 s after the start is 50 s after the renewed request, hence inside the window; measured
    // from the first request it would be too late.
    EXPECT_TRUE(gate.answers(GateRequest::PeerVerify, "west@127.0.0.1:24466", kSouthDirectory,
                             start + 80 * kGateSecond));

    // At 61 s south's entry is 61 s old and is dropped by this call, while west's, renewed at 30
    // s, is only 31 s old.
    gate.sent(GateRequest::Lookup, "", kSouthDirectory, start + 61 * kGateSecond);
    EXPECT_EQ(2u, gate.size());  // south's went, west's and the look-up stay
    // The capitals show that forget compares peer ids and not raw text. The look-up, noted under
    // an empty peer, is the one that remains.
    gate.forget("WEST@127.0.0.1:24466");
    EXPECT_EQ(1u, gate.size());
    // Only 32 s have passed since west's renewed request, so the refusal comes from forget and not
    // from the window.
    EXPECT_FALSE(gate.answers(GateRequest::PeerVerify, "west@127.0.0.1:24466", kSouthDirectory,
                              start + 62 * kGateSecond));
}
