/*
 * Checks the form in which a list of sync records travels: a row whose fields are named by
 * position ("0", "1", ...) and hold the raw bytes of one record each. The writing tests turn lists
 * into bytes and compare them with a row put together field by field, or read them back. The
 * reading tests feed rows with broken or missing fields and expect the good records to survive,
 * with one warning for the field that failed. The last table pins which pairs of full path and
 * parent are accepted at all.
 */
#include "SyncTestSupport.h"
#include "clients/sync/SyncRecordList.h"

#include "support/CapturedLog.h"

#include <boost/weak_ptr.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Orvane;
namespace OT = Orvane::Test;

namespace {

/// A record whose paths are given as held ("\" form), written raw into a row field.
Data::RawDataPtr rawRecord(const std::string& fullPath, const std::string& parent)
{
    // Path and parent go in just as given, so a test can make a pair that disagrees; fileRecord
    // would derive the parent from the path and could not.
    Sync::FSSyncRecord record(Poco::UUID::null(), 1, "n", parent, fullPath, 1, 1, "", "", "");
    return record.toRawData();
}

// Keeps log order and drops other priorities, so comparing the result with a one-element list
// fails on a missing warning as well as on a second one.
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
    // Neither sorted nor grouped by folder: a writer or reader that ordered records by path would
    // fail the comparison by index below.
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

namespace {

std::string rawBytes(const Data::RawDataPtr& raw)
{
    // The length is passed along, so zero bytes inside the record data do not cut the text short.
    return std::string(reinterpret_cast<const char*>(raw->getRawData()),
                       static_cast<std::size_t>(raw->getTotalBytes()));
}

/// A record of another kind: its raw form is made by its own writer.
class OtherRecord : public DataSync::DataSyncRecord {
public:
    explicit OtherRecord(const std::string& text) : _text(text) {}
    Data::RawDataPtr toRawData() override
    {
        Data::RawDataPtr raw(new Data::RawData(_text.size() + 5));
        raw->writeData(_text);
        raw->reset();
        return raw;
    }

private:
    std::string _text;
};

}  // namespace

TEST(SyncRecordList, ListIsWrittenAsItsRowInFieldNameOrder)
{
    // Field names sort as texts ("0", "1", "10", "100", "11", ...): every count where that
    // order turns, a kind of record that is no file record, and the list let go as written.
    for (const int n :
         {0, 1, 2, 9, 10, 11, 19, 20, 21, 99, 100, 101, 110, 999, 1000, 1001, 1234, 2000}) {
        const std::size_t count = static_cast<std::size_t>(n);
        std::vector<DataSync::DataSyncRecordPtr> records;
        Data::VariantRow row;
        for (std::size_t i = 0; i < count; ++i) {
            // Positions 3, 10, 17 and so on hold the other kind, so the counts 0 to 2 cover file
            // records alone and 9 is the first mixed list.
            if (i % 7 == 3) {
                records.emplace_back(new OtherRecord("other " + std::to_string(i)));
                row[std::to_string(i)] = records.back()->toRawData();
                continue;
            }
            const Sync::FSSyncRecordPtr file =
                SyncTest::fileRecord("d" + std::to_string(i % 13) + "\\f" + std::to_string(i),
                                     static_cast<Poco::Int64>(i));
            records.push_back(file);
            // The expected bytes come from the general row writer, one record at a time, and so do
            // not depend on the list writer under test.
            const Data::VariantRow form = file->toVariantRow();
            Data::RawDataPtr raw(new Data::RawData(form.getSize()));
            ASSERT_TRUE(form.write(raw));
            row[std::to_string(i)] = raw;
        }
        Data::RawDataPtr expected(new Data::RawData(row.getSize()));
        ASSERT_TRUE(row.write(expected));

        const Data::RawDataPtr raw = Sync::recordListRawData(records);
        // Total less remaining is the position in the buffer: the list must be handed over
        // standing at its start.
        EXPECT_EQ(0u, raw->getTotalBytes() - raw->getRemainingBytes());
        EXPECT_EQ(rawBytes(expected), rawBytes(raw)) << count;
        EXPECT_EQ(count, records.size());

        // The loop's own pointers are gone by now and the list holds the records, so an expired
        // pointer shows that taking the list let its record go.
        std::vector<boost::weak_ptr<DataSync::DataSyncRecord>> watched(records.begin(),
                                                                       records.end());
        EXPECT_EQ(rawBytes(expected), rawBytes(Sync::takeRecordListRawData(records))) << count;
        EXPECT_TRUE(records.empty());
        for (const auto& record : watched) EXPECT_TRUE(record.expired());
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
    // The bad field sits between two good ones, so a reader that stopped at it would lose "last".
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
        // A record that can be read is named by its path, a field that cannot by its position,
        // here "1". The empty path leaves nothing after the colon.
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
    // Two fields make the reader look for "0" and "1". The record under "x" is not picked up, and
    // the warning names the missing position.
    const std::vector<Sync::FSSyncRecordPtr> records = Sync::readRecordList(row);
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(std::vector<std::string>{"Invalid record in delta: 1"}, warnings(log));
}

TEST(SyncRecordList, BytesThatHoldNoRowGiveNoRecords)
{
    // The length is given because the literal holds zero bytes; a plain conversion would stop at
    // the first of them.
    const std::string bytes("\x05\0\0\0\xff\xff\xff\x7f", 8);
    Data::RawDataPtr raw(new Data::RawData(reinterpret_cast<const unsigned char*>(bytes.data()),
                                           bytes.size(), true));
    // Starts with an old record in the list: a failed read must empty it too, or the caller could
    // take old records for new ones.
    std::vector<Sync::FSSyncRecordPtr> records{SyncTest::fileRecord("stale")};
    EXPECT_FALSE(Sync::readRecordList(raw, records));
    EXPECT_TRUE(records.empty());
}

TEST(SyncRecordList, ValidPathsTable)
{
    // Whole path parts are judged: "..." and "..x" pass, "." and ".." do not. "Z:" fails while
    // "1:" passes as a parent, since a digit is no drive letter. The parent must be all that
    // precedes the last separator, so "a\b\c" needs "a\b" and fails with "a".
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
