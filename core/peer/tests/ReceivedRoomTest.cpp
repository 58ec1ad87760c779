// The room received peer bodies take in the receive queue's bound: taken as their bytes
// arrive, bounded for bodies still being read by shares in all, of the address groups and of
// each sender, given back when a body is dropped and held by one that has arrived.

#include "ReceivedRoom.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Orvane;
using Core::ReceivedRoom;

namespace {

std::shared_ptr<ReceivedRoom> roomOf(Poco::UInt64 bound)
{
    return std::make_shared<ReceivedRoom>([bound] { return bound; });
}

}  // namespace

// What one more block finds beside the bodies that others hold. Bound 1600: 1200 for bodies
// being read, 400 of it for address groups, 100 for each group, 800 for each peer.
TEST(ReceivedRoom, BodiesBeingReadHoldOnlyTheirSharesAndArrivedOnesTheRest)
{
    using S = ReceivedRoom::Sender;
    struct Held {
        S sender;
        Poco::UInt64 bytes;
        bool last;
    };
    const std::vector<Held> groups = {{S::group("10.0.0.1"), 100, false},
                                      {S::group("relay tunnel"), 100, false},
                                      {S::group("10.0.0.3"), 100, false},
                                      {S::group("10.0.0.4"), 100, false}};
    std::vector<Held> full = groups;
    full.push_back({S::peer("one"), 800, false});
    std::vector<Held> fullAndArrived = full;
    fullAndArrived.push_back({S::group("10.0.0.9"), 400, true});
    const struct Case {
        const char* what;
        std::vector<Held> held;
        S sender;
        Poco::UInt64 bytes;
        bool last;
        bool taken;
    } cases[] = {
        {"a group reads up to its share, in all its bodies",
         {{S::group("10.0.0.1"), 60, false}, {S::group("10.0.0.1"), 40, false}},
         S::group("10.0.0.1"),
         1,
         false,
         false},
        {"another group reads beside it",
         {{S::group("10.0.0.1"), 100, false}},
         S::group("10.0.0.2"),
         100,
         false,
         true},
        {"a group's last block passes its share",
         {{S::group("10.0.0.1"), 100, false}},
         S::group("10.0.0.1"),
         50,
         true,
         true},
        {"the groups hold their share in all", groups, S::group("10.0.0.5"), 8, false, false},
        {"a group's body that arrives whole still has room", groups, S::group("10.0.0.5"), 900,
         true, true},
        {"a peer reads beside full groups", groups, S::peer("one"), 800, false, true},
        {"a peer reads up to its share",
         {{S::peer("one"), 800, false}},
         S::peer("one"),
         1,
         false,
         false},
        {"another peer reads beside it",
         {{S::peer("one"), 800, false}},
         S::peer("two"),
         400,
         false,
         true},
        {"a group named as a peer is not that peer",
         {{S::peer("one"), 800, false}},
         S::group("one"),
         100,
         false,
         true},
        {"the bodies being read hold their share in all", full, S::peer("two"), 1, false, false},
        {"arrived bodies take what the bound leaves", full, S::peer("two"), 400, true, true},
        {"beyond the bound nothing fits", fullAndArrived, S::group("10.0.0.8"), 1, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::shared_ptr<ReceivedRoom> room = roomOf(1600);
        std::vector<ReceivedRoom::Body> bodies;
        for (const Held& held : c.held) {
            bodies.push_back(room->body(held.sender));
            ASSERT_TRUE(bodies.back().take(held.bytes, held.last));
        }
        const Poco::UInt64 before = room->held();
        ReceivedRoom::Body body = room->body(c.sender);
        EXPECT_EQ(c.taken, body.take(c.bytes, c.last));
        EXPECT_EQ(before + (c.taken ? c.bytes : 0), room->held());
    }
}

// A body that goes unqueued gives back what it took: its group reads again, and the room is
// empty once every body has gone.
TEST(ReceivedRoom, ADroppedBodyGivesItsRoomBack)
{
    std::shared_ptr<ReceivedRoom> room = roomOf(1600);
    const ReceivedRoom::Sender group = ReceivedRoom::Sender::group("10.0.0.1");
    ReceivedRoom::Body first = room->body(group);
    ASSERT_TRUE(first.take(60, false));
    ASSERT_TRUE(first.take(40, false));
    ReceivedRoom::Body second = room->body(group);
    EXPECT_FALSE(second.take(8, false));
    first = ReceivedRoom::Body();
    EXPECT_EQ(0u, room->held());
    EXPECT_TRUE(second.take(100, false));
    EXPECT_EQ(100u, room->reading());
    second = ReceivedRoom::Body();
    EXPECT_EQ(0u, room->held());
    EXPECT_EQ(0u, room->reading());
}

// A body that has arrived holds its bytes until it goes, whoever holds it; its sender's share
// of reading is free again from the moment it arrived.
TEST(ReceivedRoom, AnArrivedBodyHoldsItsRoomUntilItGoes)
{
    std::shared_ptr<ReceivedRoom> room = roomOf(1600);
    const ReceivedRoom::Sender group = ReceivedRoom::Sender::group("10.0.0.1");
    ReceivedRoom::Body queued = room->body(group);
    ASSERT_TRUE(queued.take(90, false));
    // Read to its end and handed on without a last block (a chunked body's end comes alone).
    queued.end();
    EXPECT_EQ(90u, queued.bytes());
    EXPECT_EQ(0u, room->reading());
    ReceivedRoom::Body next = room->body(group);
    EXPECT_TRUE(next.take(100, false));
    EXPECT_TRUE(next.take(10, true));
    EXPECT_EQ(200u, room->held());

    // Moved into the queue's item, it is given back once, when the item goes.
    std::unique_ptr<ReceivedRoom::Body> item(new ReceivedRoom::Body(std::move(queued)));
    queued = ReceivedRoom::Body();
    EXPECT_EQ(200u, room->held());
    item.reset();
    EXPECT_EQ(110u, room->held());
    next = ReceivedRoom::Body();
    EXPECT_EQ(0u, room->held());

    // With nothing held, one body has room even above the bound; beside it, nothing does.
    ReceivedRoom::Body large = room->body(group);
    EXPECT_TRUE(large.take(5000, true));
    EXPECT_FALSE(room->body(group).take(1, true));
    // No room to take from: any body fits.
    EXPECT_TRUE(ReceivedRoom::Body().take(1ull << 40, false));
}

// At the default bound, address groups that hold all they may leave a peer room for a message
// of the largest size (16 MiB), read in the web server's 8 KiB blocks, beside bodies that
// arrive whole.
TEST(ReceivedRoom, APeersLargestMessageIsReadWhileGroupsHoldAllTheyMay)
{
    const Poco::UInt64 bound = 32ull << 20, block = 8192, message = 16ull << 20;
    std::shared_ptr<ReceivedRoom> room = roomOf(bound);
    std::vector<ReceivedRoom::Body> groups;
    for (int address = 1; address < 40; ++address) {
        groups.push_back(
            room->body(ReceivedRoom::Sender::group("10.0.0." + std::to_string(address))));
        while (groups.back().take(block, false)) {
        }
    }
    EXPECT_EQ(bound / 4, room->reading());
    ReceivedRoom::Body whole = room->body(ReceivedRoom::Sender::group("10.0.0.99"));
    EXPECT_TRUE(whole.take(200, true));

    ReceivedRoom::Body peer = room->body(ReceivedRoom::Sender::peer("south@example.com"));
    Poco::UInt64 read = 0;
    while (read + block < message && peer.take(block, false)) read += block;
    ASSERT_EQ(message - block, read);
    EXPECT_TRUE(peer.take(block, true));
    EXPECT_EQ(bound / 4 + 200 + message, room->held());
}
