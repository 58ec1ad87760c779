#include "SyncTestSupport.h"
#include "clients/sync/SyncRecordList.h"

#include "support/CapturedLog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Orvane;
namespace OT = Orvane::Test;

namespace {

/// A record whose paths are given as held ("\" form), written raw into a row field.
Data::RawDataPtr rawRecord(const std::string& fullPath, const std::string& parent)
{
    Sync::FSSyncRecord record(Poco::UUID::null(), 1, "n", parent, fullPath, 1, 1, "", "", "");
    return record.toRawData();
}

std::vector<std::string> warnings(const OT::CapturedLog& log)
{
    std::vector<std::string> texts;
    for (const auto& line : log.lines()) {
        if (line.priority == Poco::Message::PRIO_WARNING) texts.push_back(line.text);
    }
    return texts;
}

}  // namespace

TEST(SyncRecordList, RecordsTravelInListOrder)
{
    std::vector<DataSync::DataSyncRecordPtr> records;
    for (const char* path : {"b.txt", "a\\c.txt", "a", "z\\y\\x"})
        records.push_back(SyncTest::fileRecord(path));
    const Data::RawDataPtr raw = Sync::recordListRawData(records);
    EXPECT_EQ(raw->getTotalBytes(), Sync::writeRecordList(records).getSize());

    std::vector<Sync::FSSyncRecordPtr> back;
    ASSERT_TRUE(Sync::readRecordList(raw, back));
    ASSERT_EQ(records.size(), back.size());
    for (std::size_t i = 0; i < back.size(); ++i) {
        EXPECT_EQ(records[i]->getID(), back[i]->getID());
        EXPECT_EQ(Sync::FSSyncRecordPtr(boost::static_pointer_cast<Sync::FSSyncRecord>(records[i]))
                      ->getFullPath(),
                  back[i]->getFullPath());
    }
}

TEST(SyncRecordList, InvalidRecordsAreLeftOutWithTheirLineAndTheOthersKept)
{
    const struct {
        const char* fullPath;  // as held; null: the field holds no record
        const char* parent;
        const char* logged;
    } cases[] = {
        {"..\\x", "..", "..\\x"}, {"a\\.\\b", "a\\.", "a\\.\\b"}, {"", "", ""},
        {"\\abs", "", "\\abs"},   {"C:\\win", "C:", "C:\\win"},   {"a\\\\b", "a\\", "a\\\\b"},
        {"a\\b", "c", "a\\b"},  // the parent is not the folder part
        {"a\\b", "", "a\\b"},     {nullptr, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        Data::VariantRow row;
        row["0"] = rawRecord("ok\\first", "ok");
        if (c.fullPath) {
            row["1"] = rawRecord(c.fullPath, c.parent);
        } else {
            // Bytes that are no record's row.
            Data::RawDataPtr junk(new Data::RawData(8));
            row["1"] = junk;
        }
        row["2"] = rawRecord("last", "");
        OT::CapturedLog log("Sync");
        const std::vector<Sync::FSSyncRecordPtr> records = Sync::readRecordList(row);
        ASSERT_EQ(2u, records.size()) << (c.fullPath ? c.fullPath : "(junk)");
        EXPECT_EQ("ok\\first", records[0]->getFullPath());
        EXPECT_EQ("last", records[1]->getFullPath());
        const std::string expected = std::string("Invalid record in delta: ") +
                                     (c.fullPath ? c.logged : "1");
        EXPECT_EQ(std::vector<std::string>{expected}, warnings(log));
    }
}

TEST(SyncRecordList, MissingPositionIsAnInvalidField)
{
    Data::VariantRow row;
    row["0"] = rawRecord("a", "");
    row["x"] = rawRecord("b", "");  // counted, but "1" is not there
    OT::CapturedLog log("Sync");
    const std::vector<Sync::FSSyncRecordPtr> records = Sync::readRecordList(row);
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(std::vector<std::string>{"Invalid record in delta: 1"}, warnings(log));
}

TEST(SyncRecordList, BytesThatHoldNoRowGiveNoRecords)
{
    const std::string bytes("\x05\0\0\0\xff\xff\xff\x7f", 8);
    Data::RawDataPtr raw(new Data::RawData(reinterpret_cast<const unsigned char*>(bytes.data()),
                                           bytes.size(), true));
    std::vector<Sync::FSSyncRecordPtr> records{SyncTest::fileRecord("stale")};
    EXPECT_FALSE(Sync::readRecordList(raw, records));
    EXPECT_TRUE(records.empty());
}

TEST(SyncRecordList, ValidPathsTable)
{
    const struct {
        const char* fullPath;
        const char* parent;
        bool valid;
    } cases[] = {{"a", "", true},       {"a\\b", "a", true},   {"a b\\c d", "a b", true},
                 {"...", "", true},     {"a\\..x", "a", true}, {".", "", false},
                 {"a\\..", "a", false}, {"a\\", "a", false},   {"\\", "", false},
                 {"Z:", "", false},     {"1:\\x", "1:", true}, {"a\\b\\c", "a", false}};
    for (const auto& c : cases)
        EXPECT_EQ(c.valid, Sync::isValidRecordPath(c.fullPath, c.parent)) << c.fullPath;
}
