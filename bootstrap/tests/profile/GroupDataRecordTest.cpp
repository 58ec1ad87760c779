// The member record's raw form against bytes laid out independently, its reading back, and
// the record id shared by one peer's records in every group.

#include "orvane/profile/GroupDataRecord.h"
#include "support/TestSupport.h"

#include <Poco/Exception.h>
#include <gtest/gtest.h>

using Orvane::Data::GroupDataRecord;
using Orvane::Data::PeerID;
using Orvane::Data::RawData;
using Orvane::Data::RawDataPtr;
using Orvane::Data::VariantRow;

namespace {

// The record group_record_bytes.py lays out.
GroupDataRecord fixedRecord()
{
    // These values must stay in step with the script that lays out the expected bytes. The header
    // takes the id, update version and peer, created version and peer, and last the deleted flag,
    // here 1.
    const Orvane::DataSync::DataSyncRecord header(
        Poco::UUID("00112233-4455-6677-8899-aabbccddeeff"), 137000000000000042LL, "update-peer",
        137000000000000000LL, "creator-peer", 1);
    return GroupDataRecord(header, PeerID("alice@host.example"), "M");
}

std::string expectedBytes()
{
    // The script prints the expected bytes as hex, so the layout is worked out apart from the C++
    // writer. This needs python3 and the source tree at test time.
    const auto result =
        Orvane::Test::runTool("python3", {Orvane::Test::buildPath("ORVANE_SOURCE_DIR") +
                                          "/bootstrap/tests/profile/group_record_bytes.py"});
    EXPECT_EQ(0, result.exitCode) << result.err;
    return Orvane::Test::fromHex(result.out);
}

std::string bytesOf(const RawDataPtr& raw)
{
    // The length is passed explicitly because the bytes may contain zeros, which would otherwise
    // end the string early.
    return std::string(reinterpret_cast<const char*>(raw->getRawData()), raw->getTotalBytes());
}

RawDataPtr rawOf(const std::string& bytes)
{
    return RawDataPtr(
        new RawData(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), true));
}

TEST(GroupDataRecordTest, RawFormIsTheRowOfEightFieldsInNameOrder)
{
    const std::string expected = expectedBytes();
    // Stops here if the script gave no output, before the comparison and the read below work on
    // nothing.
    ASSERT_FALSE(expected.empty());
    GroupDataRecord record = fixedRecord();
    // Compared as hex so that a mismatch prints readably.
    EXPECT_EQ(Orvane::Test::toHex(expected), Orvane::Test::toHex(bytesOf(record.toRawData())));

    GroupDataRecord read;
    RawDataPtr raw = rawOf(expected);
    read.fromRawData(raw);
    EXPECT_TRUE(read == record);
    EXPECT_EQ("alice@host.example", read.getPeerID().toString());
    EXPECT_EQ("M", read.getMemberStatus());
    EXPECT_TRUE(read.isDeleted());
    // Writing the record that was read gives the same bytes again, so nothing is lost or reordered
    // on the way.
    EXPECT_EQ(expected, bytesOf(read.toRawData()));
}

TEST(GroupDataRecordTest, MarkupInThePeerIdIsStoredSanitised)
{
    GroupDataRecord sent(PeerID("bob@h"), "M");
    VariantRow row;
    ASSERT_TRUE(row.read(sent.toRawData()));
    // Puts the markup straight into the row, so it first meets the record class in fromRawData, as
    // data from another peer would.
    row["PEERID"] = "<b>bob</b>\"x\"@h";
    RawDataPtr raw(new RawData(row.getSize()));
    ASSERT_TRUE(row.write(raw));
    // Called on the buffer, not on the pointer: each buffer written in these tests gets this call
    // before it is read.
    raw->reset();

    GroupDataRecord read;
    read.fromRawData(raw);
    VariantRow back;
    ASSERT_TRUE(back.read(read.toRawData()));
    // The tags are dropped and each quote becomes &#34;, while the name and host remain.
    EXPECT_EQ("bob&#34;x&#34;@h", back["PEERID"].getString());
}

TEST(GroupDataRecordTest, WhatCannotBeRead)
{
    GroupDataRecord sent(PeerID("bob@h"), "M");
    VariantRow row;
    ASSERT_TRUE(row.read(sent.toRawData()));

    // Without "PEERID": the read of the field fails.
    VariantRow noPeer(row);
    // Works on a copy of the row and overwrites the field with an empty one, so the original row
    // can serve the next case.
    noPeer.find("PEERID")->operator=(Orvane::Data::VariantField());
    RawDataPtr raw(new RawData(noPeer.getSize()));
    ASSERT_TRUE(noPeer.write(raw));
    raw->reset();
    GroupDataRecord read;
    EXPECT_THROW(read.fromRawData(raw), Poco::AssertionViolationException);

    // Without "MEMBERSTATUS": read, with an empty status.
    VariantRow noStatus(row);
    noStatus.find("MEMBERSTATUS")->operator=(Orvane::Data::VariantField());
    // Here the pointer itself is given a new buffer, sized for the changed row.
    raw.reset(new RawData(noStatus.getSize()));
    ASSERT_TRUE(noStatus.write(raw));
    raw->reset();
    GroupDataRecord partial;
    // Unlike the peer id, the member status may be missing: the read goes through and the other
    // fields are filled in.
    partial.fromRawData(raw);
    EXPECT_EQ("", partial.getMemberStatus());
    EXPECT_EQ("bob@h", partial.getPeerID().toString());

    // Cut short: the row cannot be read.
    const std::string whole = bytesOf(sent.toRawData());
    // Drops the last three bytes, so the row ends in the middle of its data and the failed read
    // becomes an assertion.
    RawDataPtr cut = rawOf(whole.substr(0, whole.size() - 3));
    EXPECT_THROW(GroupDataRecord().fromRawData(cut), Poco::AssertionViolationException);
}

TEST(GroupDataRecordTest, OnePeerHasOneIdInEveryGroup)
{
    GroupDataRecord inFirst(PeerID("carol@h"), "M");
    GroupDataRecord inSecond(PeerID("carol@h"), "O");
    // The member status differs, "M" against "O", and the ids still match, so the id depends on
    // the peer and not on the status.
    EXPECT_EQ(inFirst.getID(), inSecond.getID());
    EXPECT_NE(inFirst.getID(), GroupDataRecord(PeerID("dave@h"), "M").getID());
    inSecond.setMemberStatus("M");
    inSecond.setPeerID(PeerID("dave@h"));
    EXPECT_EQ("dave@h", inSecond.getPeerID().toString());
    EXPECT_EQ("M", inSecond.getMemberStatus());
}

}  // namespace
