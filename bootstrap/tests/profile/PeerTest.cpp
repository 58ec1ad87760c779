/*
 * Checks the peer record on its own, without registry or database: its empty state, how it writes
 * times, and what copies have in common. The fixture puts a fixed time source under the clock, so
 * the time texts can be compared exactly.
 */
#include "orvane/message/Clock.h"
#include "orvane/profile/Peer.h"

#include <Poco/DateTime.h>
#include <gtest/gtest.h>

using namespace Orvane::Data;

namespace {

// Half an hour before New Year, so that adding one hour changes day, month and year at once.
Poco::Timestamp fixedTime() { return Poco::DateTime(2011, 12, 31, 23, 30, 5).timestamp(); }

// Drives the wall clock for one test.
class PeerTest : public ::testing::Test {
protected:
    void SetUp() override { Orvane::Util::Clock::setSource(fixedTime); }
    // The source is set for the whole process, so it is taken away again before other tests run.
    void TearDown() override { Orvane::Util::Clock::setSource(nullptr); }
};

TEST_F(PeerTest, EmptyRecord)
{
    Peer peer;
    EXPECT_FALSE(peer.getPeerID().isValid());
    EXPECT_EQ("@", peer.getPeerID().toString());
    EXPECT_EQ("", peer.getEmailId());
    EXPECT_EQ("", peer.getName());
    EXPECT_EQ("", peer.getLocation());
    EXPECT_EQ("", peer.getLastOnline());
    EXPECT_FALSE(peer.getImage());
    EXPECT_EQ(0, peer.getGMTOffset());
}

TEST_F(PeerTest, TimesAreUtcInTheSortableForm)
{
    Peer peer;
    peer.updateLastOnline();
    EXPECT_EQ("2011-12-31 23:30:05", peer.getLastOnline());
    // The offset counts seconds: 23:30:05 plus 3600 gives 00:30:05 on 1 January 2012.
    peer.setGMTOffset(3600);
    EXPECT_EQ("2012-01-01 00:30:05", peer.getLocalTime());
    peer.setGMTOffset(-5 * 3600);
    EXPECT_EQ("2011-12-31 18:30:05", peer.getLocalTime());
}

TEST_F(PeerTest, CopiesShareThePicture)
{
    RawDataPtr picture(new RawData(Poco::UInt64(2)));
    Peer first(PeerID(std::string("a@127.0.0.1")), "a@mail", "Ann", "Home", picture,
               "2011-01-01 00:00:00", 60);
    Peer copy(first);
    EXPECT_EQ(first.getImage(), copy.getImage());
    EXPECT_EQ("Ann", copy.getName());
    EXPECT_EQ(60, copy.getGMTOffset());
    EXPECT_EQ("a@mail", copy.getEmailId());
    EXPECT_EQ("Home", copy.getLocation());
    EXPECT_EQ("2011-01-01 00:00:00", copy.getLastOnline());

    copy.setImage(RawDataPtr(new RawData(Poco::UInt64(1))));
    EXPECT_EQ(2u, first.getImage()->getTotalBytes());  // replacing the copy's picture
    Peer other;
    other = first;
    other.getImage()->getRawData()[0] = 9;  // writing into the shared buffer
    EXPECT_EQ(9, first.getImage()->getRawData()[0]);
}

}  // namespace
