/*
 * Checks that a sync record survives in three shapes: the object, a variant row and raw bytes. The
 * object holds its paths with backslashes, while the row and the bytes carry slashes, so the tests
 * compare the row with the expected slash text and the record read back with the original object.
 * The row serves as the reference for the byte layout, because the raw form is written without
 * building one. The last tests cover the helpers for path separators and for the executable
 * attribute, the latter on real files in a temporary folder.
 */
#include "clients/sync/FSSyncRecord.h"
#include "clients/sync/FSSyncUtil.h"

#include "support/FileModeSupport.h"
#include "support/TestSupport.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <gtest/gtest.h>

#include <string>

using namespace Orvane;
namespace OT = Orvane::Test;
using Sync::FSSyncRecord;

namespace {

// Takes the length from the byte count, since the raw form has NUL bytes inside its numbers and
// after its strings; a plain C string would end at the first of them.
std::string bytesOf(const Data::RawDataPtr& raw)
{
    return std::string(reinterpret_cast<const char*>(raw->getRawData()),
                       static_cast<std::size_t>(raw->getTotalBytes()));
}

// Compares getter by getter with EXPECT, so a failing run lists the differing fields together
// instead of ending at the first.
void expectSameRecord(const FSSyncRecord& a, const FSSyncRecord& b)
{
    EXPECT_EQ(a.getID(), b.getID());
    EXPECT_EQ(a.getUpdateVersion(), b.getUpdateVersion());
    EXPECT_EQ(a.getUpdatePeer(), b.getUpdatePeer());
    EXPECT_EQ(a.getCreatedVersion(), b.getCreatedVersion());
    EXPECT_EQ(a.getCreatedPeer(), b.getCreatedPeer());
    EXPECT_EQ(a.isDeleted(), b.isDeleted());
    EXPECT_EQ(a.getType(), b.getType());
    EXPECT_EQ(a.getName(), b.getName());
    EXPECT_EQ(a.getParent(), b.getParent());
    EXPECT_EQ(a.getFullPath(), b.getFullPath());
    EXPECT_EQ(a.getSize(), b.getSize());
    EXPECT_EQ(a.getModified(), b.getModified());
    EXPECT_EQ(a.getAttribs(), b.getAttribs());
    EXPECT_EQ(a.getFlags(), b.getFlags());
    EXPECT_EQ(a.getFriendly(), b.getFriendly());
}

}  // namespace

TEST(FSSyncRecord, DefaultRecordWritesAllFifteenFieldsInNameOrder)
{
    FSSyncRecord record;
    const Data::RawDataPtr raw = record.toRawData();
    const std::string bytes = bytesOf(raw);
    // The count comes first, little-endian; each name is a counted, NUL-ended string.
    ASSERT_GE(bytes.size(), 4u);
    // The explicit length 4 keeps the three NUL bytes; without it the literal would shrink to one
    // byte. 0x0f is 15, the field count asserted on the row below.
    EXPECT_EQ(std::string("\x0f\0\0\0", 4), bytes.substr(0, 4));
    const char* const order[] = {"BDR_CPEER",  "BDR_CTS",    "BDR_DELETED", "BDR_ID",
                                 "BDR_UPEER",  "BDR_UTS",    "FSATTRIBS",   "FSFLAGS",
                                 "FSFRIENDLY", "FSFULLPATH", "FSMODIFIED",  "FSNAME",
                                 "FSPARENT",   "FSSIZE",     "FSTYPE"};
    // The count fills offsets 0 to 3, so even the first name is found beyond 0 and passes the
    // strict comparison.
    std::string::size_type last = 0;
    for (const char* name : order) {
        // The appended NUL makes the match end where the name ends, so a longer name that merely
        // starts the same way cannot satisfy the search.
        const std::string::size_type at = bytes.find(std::string(name) + '\0');
        ASSERT_NE(std::string::npos, at) << name;
        EXPECT_GT(at, last) << name << " is out of order";
        last = at;
    }
    EXPECT_EQ(raw->getTotalBytes(), record.toVariantRow().getSize());

    Data::VariantRow row = record.toVariantRow();
    ASSERT_EQ(15, row.getNumFields());
    // -1 marks a record without a kind; the scan's records use 0 for a folder and 1 for a file.
    EXPECT_EQ(-1, row["FSTYPE"].getInt());
    EXPECT_EQ(0, row["FSSIZE"].getInt64());
    EXPECT_EQ(0, row["FSMODIFIED"].getInt64());
    for (const char* text : {"FSNAME", "FSPARENT", "FSFULLPATH", "FSATTRIBS", "FSFLAGS",
                             "FSFRIENDLY", "BDR_UPEER", "BDR_CPEER"})
        EXPECT_EQ("", row[text].getString()) << text;
}

TEST(FSSyncRecord, BothFormsCarrySlashesAndReadBackAsHeld)
{
    const DataSync::DataSyncRecord header(Poco::UUID("6ba7b810-9dad-11d1-80b4-00c04fd430c8"),
                                          1234567, "client-a", 99, "client-b", 1);
    const struct {
        FSSyncRecord record;
        const char* wirePath;
        const char* wireParent;
    } cases[] = {
        {FSSyncRecord(), "", ""},
        {FSSyncRecord(header, 1, "c.txt", "a\\b", "a\\b\\c.txt", 42, 137000000, "x,", "f",
                      "laptop"),
         "a/b/c.txt", "a/b"},
        {FSSyncRecord(header, 0, "top", "", "top", 0, 0, "", "", "pc"), "top", ""},
        // A name keeps its separators: only the paths are converted.
        {FSSyncRecord(header, 1, "we\\ird/name", "d", "d\\x", 1, 2, "", "", ""), "d/x", "d"},
    };
    for (const auto& c : cases) {
        FSSyncRecord record(c.record);
        Data::VariantRow row = record.toVariantRow();
        EXPECT_EQ(c.wirePath, row["FSFULLPATH"].getString());
        EXPECT_EQ(c.wireParent, row["FSPARENT"].getString());
        EXPECT_EQ(record.getName(), row["FSNAME"].getString());

        Data::RawDataPtr raw = record.toRawData();
        FSSyncRecord back;
        back.fromRawData(raw);
        // Compares with the object, not the row, so the reader must turn separators back:
        // "a/b/c.txt" in the bytes has to return as "a\b\c.txt".
        expectSameRecord(record, back);
    }
}

TEST(FSSyncRecord, RawFormIsTheRowWrittenOut)
{
    // The raw form is written without building the row: byte for byte the row's form.
    const DataSync::DataSyncRecord header(Poco::UUID("f81d4fae-7dec-11d0-a765-00a0c91e6bf6"), -5,
                                          "peer-with-a-longer-name-than-sso", 1LL << 40, "", 1);
    const std::string longText(300, 'q');
    // The values press on the encoding: negative numbers, a version of 2^40 that needs more than
    // 32 bits, empty and 300-character texts, paths made of separators alone and an id with its
    // bits all set.
    const FSSyncRecord cases[] = {
        FSSyncRecord(),
        FSSyncRecord(header, 1, "c.txt", "a\\b", "a\\b\\c.txt", 42, 137000000, "x,", "f", "laptop"),
        FSSyncRecord(header, 0, "", "\\\\", "\\\\\\", -1, -2, longText, "", longText),
        FSSyncRecord(DataSync::DataSyncRecord(Poco::UUID("ffffffff-ffff-ffff-ffff-ffffffffffff"), 0,
                                              "", 0, "", 0),
                     7, "we\\ird/name", "d", "d\\x", 1, 2, "", "", ""),
    };
    for (const FSSyncRecord& record : cases) {
        const Data::VariantRow row = record.toVariantRow();
        // The buffer is exactly as large as the row claims to be, so the successful write below
        // also proves that getSize is not too small.
        Data::RawDataPtr expected(new Data::RawData(row.getSize()));
        ASSERT_TRUE(row.write(expected));
        EXPECT_EQ(row.getSize(), record.rawSize());
        EXPECT_EQ(bytesOf(expected), bytesOf(FSSyncRecord(record).toRawData()))
            << record.getFullPath();

        // Written at a cursor part-way into a larger buffer, and refused by a short one.
        Data::RawDataPtr larger(new Data::RawData(record.rawSize() + 7));
        // This string takes the seven extra bytes: a four-byte count, two letters and the closing
        // NUL. The record then has exactly rawSize() bytes left, which is why nothing may remain
        // afterwards and the comparison starts at offset 7.
        ASSERT_TRUE(larger->writeData(std::string("ab")));
        ASSERT_TRUE(record.writeRaw(*larger));
        EXPECT_EQ(0u, larger->getRemainingBytes());
        EXPECT_EQ(bytesOf(expected), bytesOf(larger).substr(7));
        // One byte too few must give false, so a caller has to check the result of writeRaw before
        // using the buffer.
        Data::RawData shorter(record.rawSize() - 1);
        EXPECT_FALSE(record.writeRaw(shorter));
    }
}

TEST(FSSyncRecord, MissingOrMistypedFieldFailsAfterTheFieldsBeforeIt)
{
    FSSyncRecord source(DataSync::DataSyncRecord(Poco::UUID::null()), 1, "n", "p", "p\\n", 5, 6, "",
                        "", "");
    Data::VariantRow row = source.toVariantRow();
    row["FSSIZE"] = std::string("five");  // a text where an int64 belongs
    FSSyncRecord target;
    // A failed read is not rolled back: the path is already the source's, while the size still has
    // its default 0 instead of 5. A target that threw holds a mixture and should not be used as a
    // record.
    EXPECT_THROW(target.fromVariantRow(row), Poco::AssertionViolationException);
    EXPECT_EQ("p\\n", target.getFullPath());  // read before the failing field
    EXPECT_EQ(0, target.getSize());
}

TEST(FSSyncRecord, PathConvertersTurnEverySeparator)
{
    // Both inputs mix the two separators, so those already in the wanted form must pass through
    // unchanged.
    EXPECT_EQ("a/b/c", Sync::toUnixPath("a\\b/c"));
    EXPECT_EQ("a\\b\\c", Sync::toWindowsPath("a/b\\c"));
    EXPECT_EQ("", Sync::toUnixPath(""));
}

TEST(FSSyncRecord, OnlyAnExactXTokenMarksAFileExecutable)
{
    OT::TempDir dir;
    // The text is split at commas and a token must equal "x" exactly. "r,x" matches by its second
    // token, while "X,", " x" and "xx" fail because case, blanks and length count.
    const struct {
        const char* attribs;
        bool executable;
    } cases[] = {{"x,", true},  {"x", true}, {"r,x", true}, {"X,", false},
                 {" x", false}, {"", false}, {"xx", false}};
    for (const auto& c : cases) {
        const std::string path = dir.file("f");
        OT::writeFile(path, "data");
        ::chmod(path.c_str(), 0644);
        Poco::File file(path);
        Sync::setFileAttribs(c.attribs, file);
        // 0100 is the owner's execute bit; the file starts at 0644, so the bit can come from
        // setFileAttribs alone.
        EXPECT_EQ(c.executable, (OT::modeOf(path) & 0100) != 0) << '"' << c.attribs << '"';
        // Reading back gives one normal form whatever was applied: "x", "x," and "r,x" return as
        // "x,", the rest as an empty text.
        EXPECT_EQ(c.executable ? "x," : "", Sync::getFileAttribs(file)) << c.attribs;
        file.remove();
    }
}
