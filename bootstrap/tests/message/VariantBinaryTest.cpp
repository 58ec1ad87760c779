/*
 * Pins the binary form of VariantField, VariantRow and VariantTable, and the lookup, iteration and
 * removal that work on them in memory. The forms nest: a table is a row count followed by named
 * rows, a row is a field count followed by named fields, and a field is a type code followed by
 * its value. A writer asks getSize() for the buffer size first, and a buffer just written needs
 * reset() before it is read. No entry states its total length, so a reader can pass over a bad one
 * only if it still knows where the next begins; the failure tests turn on this. Rows and tables
 * keep their own iteration position, so a getFirst call must come before the getNext calls.
 */
#include "orvane/message/VariantTable.h"

#include "message/MessageBytes.h"
#include "support/TestSupport.h"

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Orvane::Data;
using namespace Orvane::Test;

namespace {

// Sizes the buffer with getSize() and expects write() to fill it exactly, so each test that uses
// this helper also checks that the two agree.
std::string rowBytes(const VariantRow& row)
{
    RawDataPtr raw(new RawData(row.getSize()));
    EXPECT_TRUE(row.write(raw));
    EXPECT_EQ(0u, raw->getRemainingBytes());
    return bytesOf(*raw);
}

// Does the same for a table, whose size must also cover the row count and the row names.
std::string tableBytes(const VariantTable& table)
{
    RawDataPtr raw(new RawData(table.getSize()));
    EXPECT_TRUE(table.write(raw));
    EXPECT_EQ(0u, raw->getRemainingBytes());
    return bytesOf(*raw);
}

RawDataPtr rawOf(const std::string& bytes) { return bufferOf(bytes); }

TEST(VariantField, EachTypeHasItsBinaryForm)
{
    struct Case {
        const char* what;
        VariantField field;
        int code;
        const char* hex;
    };
    // The code takes four bytes, low byte first, and so does a bool. A string has a four-byte
    // length that counts its NUL, so "hi" stores 3, but raw data has an eight-byte length and no
    // terminator: AABB takes 4 + 8 + 2 = 14 bytes.
    const Case cases[] = {
        {"bool true", VariantField(true), 0, "00000000 01000000"},
        {"bool false", VariantField(false), 0, "00000000 00000000"},
        {"int", VariantField(-1), 1, "01000000 FFFFFFFF"},
        {"double", VariantField(2.0), 2, "02000000 0000000000000040"},
        {"string", VariantField("hi"), 3, "03000000 03000000 686900"},
        {"int64", VariantField(-2LL), 4, "04000000 FEFFFFFFFFFFFFFF"},
        {"uint64", VariantField(5ULL), 5, "05000000 0500000000000000"},
        {"uint32", VariantField(7u), 6, "06000000 07000000"},
        {"raw data", VariantField(rawOf(fromHex("AABB"))), 7, "07000000 0200000000000000 AABB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string expected = fromHex(c.hex);
        // The number from which() is also the stored type code, and type() must give it again
        // after the read. Renumbering the types would make existing bytes read as something else.
        EXPECT_EQ(c.code, c.field.getImpl().which());
        EXPECT_EQ(expected.size(), c.field.getSize());
        RawDataPtr raw(new RawData(expected.size()));
        EXPECT_TRUE(c.field.write(raw));
        EXPECT_EQ(toHex(expected), toHex(bytesOf(*raw)));

        raw->reset();
        VariantField back;
        EXPECT_TRUE(back.read(raw));
        EXPECT_FALSE(back.isEmpty());
        EXPECT_EQ(c.code, back.type());
        // Writing the field a second time compares the value for each type without needing a
        // different getter per row.
        RawDataPtr again(new RawData(expected.size()));
        EXPECT_TRUE(back.write(again));
        EXPECT_EQ(toHex(expected), toHex(bytesOf(*again)));
    }
}

TEST(VariantField, EmptyFieldWritesNothing)
{
    VariantField empty;
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_EQ(0u, empty.getSize());
    RawDataPtr raw(new RawData(16));
    // There is plenty of room, so false here means that there was nothing to write, not that the
    // buffer was full.
    EXPECT_FALSE(empty.write(raw));
    EXPECT_EQ(16u, raw->getRemainingBytes());
}

TEST(VariantField, TypedGettersNeverConvert)
{
    VariantField number(5);
    EXPECT_EQ(5, number.getInt());
    // The value 5 would fit an unsigned int, but the getter goes by the stored type and raises the
    // assertion instead of converting.
    EXPECT_THROW(number.getUInt32(), Poco::AssertionViolationException);
    EXPECT_THROW(number.getString(), Poco::AssertionViolationException);
    EXPECT_THROW(VariantField().getBool(), Poco::AssertionViolationException);  // empty
    try {
        number.getDouble();
    } catch (const Poco::AssertionViolationException& e) {
        EXPECT_NE(std::string::npos, e.message().find("Variant"));
    }
    EXPECT_EQ(std::numeric_limits<unsigned long long>::max(),
              VariantField(std::numeric_limits<unsigned long long>::max()).getUInt64());
    // Poco::Int64 may be long or long long depending on the platform; either way it must end up as
    // the one 64-bit type.
    EXPECT_EQ(VariantField::TYPE_INT64, VariantField(Poco::Int64(3)).type());
    EXPECT_EQ(VariantField::TYPE_UINT64, VariantField(Poco::UInt64(3)).type());
    // A pointer converts to bool more readily than to std::string, so a literal has to be kept
    // from turning into a true flag.
    EXPECT_EQ("text", VariantField("text").getString());
}

TEST(VariantField, ReadOutcomes)
{
    struct Case {
        const char* what;
        const char* hex;
        bool ok;
        bool empty;
        Poco::UInt64 left;
    };
    // Only a stored 1 counts as true, so 2 reads as false. An unknown code returns true with an
    // empty field and leaves its four payload bytes unread. A raw data length beyond the end is
    // consumed before the refusal, 12 of 13 bytes, so one is left. A cut code consumes nothing,
    // while a cut int has already used up its code.
    const Case cases[] = {
        {"bool stored as 2 reads false", "00000000 02000000", true, false, 0},
        {"unknown type code consumes only the code", "09000000 AABBCCDD", true, true, 4},
        {"raw data of length 0", "07000000 0000000000000000", false, true, 0},
        {"raw data longer than what remains", "07000000 FFFFFFFFFFFFFF7F AA", false, true, 1},
        {"code cut short", "0100", false, true, 2},
        {"int cut short", "01000000 0500", false, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawDataPtr raw = rawOf(fromHex(c.hex));
        VariantField field;
        EXPECT_EQ(c.ok, field.read(raw));
        EXPECT_EQ(c.empty, field.isEmpty());
        EXPECT_EQ(c.left, raw->getRemainingBytes());
        // The bool row is the only one that leaves a value, so getBool() cannot hit a wrong type
        // here.
        if (!c.empty) {
            EXPECT_FALSE(field.getBool());
        }
    }
}

TEST(VariantRow, IntFieldNamedAHasThePartsBytes)
{
    VariantRow row;
    row["a"] = 5;
    // 4 for the count, 4 + 2 for the name "a" with its NUL, and 4 + 4 for the type code and the
    // int make 18.
    EXPECT_EQ(18u, row.getSize());
    EXPECT_EQ(fromHex("01000000 02000000 6100 01000000 05000000"), rowBytes(row));
}

TEST(VariantRow, EmptyFieldsAreSkipped)
{
    VariantRow row;
    // Naming a field with operator[] is enough to create it. It then counts in getNumFields(), but
    // the stored count covers only fields that hold a value, so it is 0 here.
    row["a"];
    row["b"];
    EXPECT_EQ(2, row.getNumFields());
    EXPECT_EQ(fromHex("00000000"), rowBytes(row));
    VariantTable table;
    table["row"] = row;
    // Row count 4, name 3 + 5, and the row's own count 4 make 16. A row without values is still
    // written, unlike a field without one.
    EXPECT_EQ(4u + 3 + 5 + 4, table.getSize());
    EXPECT_EQ(fromHex("01000000 04000000 726F7700 00000000"), tableBytes(table));
}

TEST(VariantTable, EveryTypeSurvivesTheRoundTrip)
{
    VariantTable table;
    table["one"]["b"] = true;
    table["one"]["i"] = -3;
    table["one"]["d"] = 0.1;
    table["one"]["nan"] = std::numeric_limits<double>::quiet_NaN();
    table["one"]["s"] = std::string("x\0y", 3);
    table["one"]["empty string"] = "";
    table["two"]["i64"] = std::numeric_limits<long long>::min();
    table["two"]["u64"] = std::numeric_limits<unsigned long long>::max();
    table["two"]["u32"] = 4000000000u;
    table["two"]["raw"] = rawOf(fromHex("000102"));
    table["three"];
    const std::string bytes = tableBytes(table);

    VariantTable back;
    ASSERT_TRUE(back.read(rawOf(bytes)));
    // Comparing the bytes of both tables covers the NaN as well, which would never compare equal
    // as a double.
    EXPECT_EQ(bytes, tableBytes(back));
    EXPECT_TRUE(back["one"]["b"].getBool());
    EXPECT_EQ(-3, back["one"]["i"].getInt());
    EXPECT_EQ(0.1, back["one"]["d"].getDouble());
    EXPECT_TRUE(std::isnan(back["one"]["nan"].getDouble()));
    EXPECT_EQ(std::string("x\0y", 3), back["one"]["s"].getString());
    EXPECT_EQ("", back["one"]["empty string"].getString());
    EXPECT_EQ(std::numeric_limits<long long>::min(), back["two"]["i64"].getInt64());
    EXPECT_EQ(std::numeric_limits<unsigned long long>::max(), back["two"]["u64"].getUInt64());
    EXPECT_EQ(4000000000u, back["two"]["u32"].getUInt32());
    EXPECT_EQ(fromHex("000102"), bytesOf(*back["two"]["raw"].getRawData()));
    EXPECT_TRUE(back.hasRow("three"));
    // The row that was only named, never filled, must survive as an empty row and not vanish.
    EXPECT_EQ(0, back["three"].getNumFields());
}

// A row with fields a (int 1), b (int 2), c (int 3): the bytes of a row of three entries.
std::string threeFieldRow()
{
    VariantRow row;
    row["a"] = 1;
    row["b"] = 2;
    row["c"] = 3;
    return rowBytes(row);
}

TEST(VariantRow, SkipsWhatKeepsTheStreamInStep)
{
    // a: raw data of length 0 (logged, skipped), b: unknown code 9, c: int 3.
    const std::string bytes = fromHex("03000000"
                                      "0200000061 00 07000000 0000000000000000"
                                      "0200000062 00 09000000"
                                      "0200000063 00 01000000 03000000");
    VariantRow row;
    RawDataPtr raw = rawOf(bytes);
    // Field a fails to read on its own, yet the row goes on, because a zero length leaves no
    // payload to skip. In this input nothing follows code 9 either, so the next name starts right
    // where the reader stands.
    EXPECT_TRUE(row.read(raw));
    EXPECT_EQ(0u, raw->getRemainingBytes());
    // Skipped entries leave no empty field behind under their names.
    EXPECT_EQ(1, row.getNumFields());
    EXPECT_EQ(3, row["c"].getInt());
}

TEST(VariantRow, StopsWhereTheInputCanNoLongerBeRead)
{
    const std::string whole = threeFieldRow();
    // Every cut inside the second entry: the first field stays, the read fails.
    const std::size_t secondEntry = 4 + 6 + 8;
    // An entry takes 14 bytes, 6 for the name and 8 for the int, so the first ends at 4 + 14 = 18.
    // The cuts run from 19 to 31, which is one byte short of the complete second entry.
    for (std::size_t cut = secondEntry + 1; cut < secondEntry + 14; ++cut) {
        SCOPED_TRACE(cut);
        VariantRow row;
        EXPECT_FALSE(row.read(rawOf(whole.substr(0, cut))));
        EXPECT_EQ(1, row.getNumFields());
        EXPECT_EQ(1, row["a"].getInt());
    }
    // A name length beyond the end.
    VariantRow row;
    // The name claims 2147483647 bytes and only one is left, so the length has to be checked
    // against what remains before it is used.
    EXPECT_FALSE(row.read(rawOf(fromHex("01000000 FFFFFF7F 61"))));
    // Nothing left at all.
    EXPECT_FALSE(row.read(rawOf("")));
    // A count that cannot be read: an empty row, and success.
    EXPECT_TRUE(row.read(rawOf(fromHex("0100"))));
    EXPECT_EQ(0, row.getNumFields());
}

TEST(VariantTable, ReadFailures)
{
    VariantTable good;
    good["r"]["a"] = 1;
    const std::string bytes = tableBytes(good);
    struct Case {
        const char* what;
        std::string input;
        bool ok;
    };
    // The input is 28 bytes: count 4, row name 6, row 18. A cut at 10 therefore ends right after
    // the name. A count cut short fails here, whereas a row treats it as empty and succeeds. A
    // count of -1 is accepted like 0, and a huge one fails because the rows it promises do not
    // follow.
    const Case cases[] = {
        {"whole", bytes, true},
        {"nothing", "", false},
        {"count cut short", bytes.substr(0, 3), false},
        {"row name missing", bytes.substr(0, 4), false},
        {"row missing", bytes.substr(0, 4 + 6), false},
        {"row cut inside a field", bytes.substr(0, bytes.size() - 1), false},
        {"count 0", fromHex("00000000"), true},
        {"negative count", fromHex("FFFFFFFF"), true},
        {"huge count", fromHex("FFFFFF7F"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VariantTable table;
        table["stale"];
        EXPECT_EQ(c.ok, table.read(rawOf(c.input)));
        // The old rows are gone even after a failed read, so a caller who needs them must read
        // into a separate table.
        EXPECT_FALSE(table.hasRow("stale"));
    }
}

TEST(VariantTable, WriteIntoTooSmallABufferFails)
{
    VariantTable table;
    table["r"]["a"] = "some text";
    // The string value comes last, so the missing byte is only noticed inside the field, and the
    // failure has to travel up through the row to the table.
    RawDataPtr raw(new RawData(table.getSize() - 1));
    EXPECT_FALSE(table.write(raw));
}

TEST(VariantTable, RowsAndCursors)
{
    VariantTable table;
    table.addRow("b");
    table["b"]["x"] = 1;
    table.addRow("b");  // keeps the existing row
    EXPECT_EQ(1, table["b"]["x"].getInt());
    table["a"];  // operator[] creates
    EXPECT_TRUE(table.hasRow("a"));
    // Deleting a row that does not exist is harmless.
    table.deleteRow("missing");
    std::vector<std::string> names;
    // Rows come in name order, not in the order they were added, and a null pointer ends the walk.
    for (const std::string* name = table.getFirstRowName(); name; name = table.getNextRowName())
        names.push_back(*name);
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), names);
    int rows = 0;
    for (VariantRow* row = table.getFirstRow(); row; row = table.getNextRow()) ++rows;
    EXPECT_EQ(2, rows);
    table.deleteRow("a");
    EXPECT_FALSE(table.hasRow("a"));
    table.clearAll();
    EXPECT_EQ(nullptr, table.getFirstRow());

    VariantTable copy;
    {
        VariantTable source;
        source["r"]["f"] = "v";
        // The source is destroyed before the copy is examined, so the copy must not depend on
        // anything the source owned.
        copy = source;
    }
    EXPECT_EQ("v", copy["r"]["f"].getString());
}

TEST(VariantRow, IterationAndRemoval)
{
    VariantRow row;
    row["c"] = 3;
    row["a"] = 1;
    row["b"] = 2;
    std::string order;
    for (const std::string* name = row.getFirstIndex(); name; name = row.getNextIndex())
        order += *name;
    EXPECT_EQ("abc", order);
    int sum = 0;
    for (VariantField* field = row.getFirstField(); field; field = row.getNextField())
        sum += field->getInt();
    EXPECT_EQ(6, sum);

    // The loops above ran off the end, so the position has to be set again. removeCurrentEntry()
    // acts on the entry where the last such call stopped, here "a".
    ASSERT_NE(nullptr, row.getFirstIndex());
    // The result is the name of the entry that has moved into the current position, or null at the
    // end.
    const std::string* next = row.removeCurrentEntry();
    ASSERT_NE(nullptr, next);
    EXPECT_EQ("b", *next);
    // The position already stands on "b" after the removal, so this step goes to "c". A loop that
    // removes an entry and then also steps on would pass over one.
    row.getNextIndex();
    EXPECT_EQ(nullptr, row.removeCurrentEntry());  // "c" removed, nothing follows
    EXPECT_EQ(1, row.getNumFields());
    EXPECT_TRUE(row.hasField("b"));
    EXPECT_EQ(nullptr, row.find("a"));
    ASSERT_NE(nullptr, row.find("b"));
    // Setting an existing field replaces its type together with its value, here from int to
    // string.
    row.setVariantField("b", VariantField("two"));
    EXPECT_EQ("two", row.getVariantField("b").getString());
    EXPECT_EQ(nullptr, VariantRow().getFirstField());
}

}  // namespace
