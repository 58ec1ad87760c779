/*
 * Changes the key of database files with ReKey and looks at the result from two sides: through the
 * connection that did it, and from outside by reopening the file, decrypting it with the oracle or
 * reading it with the sqlite3 tool. The cases cover the round trip through several keys, calls
 * that must change nothing, copies left behind by a dead re-key, and a file larger than 1 GiB.
 * They share the 500 rows written by fill, which serve as the mark of an intact database.
 */
#include "storage/DatabaseCodec.h"
#include "orvane/storage/wxSQLite3Database.h"
#include "orvane/storage/wxSQLite3Exception.h"
#include "orvane/storage/wxSQLite3ResultSet.h"
#include "orvane/storage/wxSQLite3Statement.h"

#include "StorageTestSupport.h"

#include <gtest/gtest.h>

#include <Poco/File.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace Orvane::Test;

namespace {

// Length 16 includes the zero byte that ends the magic.
const std::string kPlainHeader("SQLite format 3\0", 16);

void fill(wxSQLite3Database& db)
{
    db.ExecuteUpdate("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)");
    // The recursive query counts from 1 to 500, and a single INSERT writes all rows in one
    // transaction. The printf call pads each text with 100 stars, so the table fills many pages.
    db.ExecuteUpdate(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
        "INSERT INTO t(v) SELECT 'row-text-' || i || printf('%.100c', '*') FROM n");
}

int rows(wxSQLite3Database& db) { return db.ExecuteScalar("SELECT count(*) FROM t"); }

// Opens a second connection of its own. The result is 0 for a readable file with all 500 rows, -1
// for a readable one with another count, and otherwise the SQLite error code, such as 26 for a
// wrong key.
int errorOf(const std::string& path, const std::string& key)
{
    try {
        wxSQLite3Database db;
        db.Open(path, key);
        return rows(db) == 500 ? 0 : -1;
    } catch (const wxSQLite3Exception& e) {
        return e.GetErrorCode();
    }
}

}  // namespace

// plain -> key -> other key -> plain, checking the file from outside after each step.
TEST(ReKey, RoundTripsLeaveValidFiles)
{
    TempDir dir;
    const std::string path = dir.file("profile.db");
    wxSQLite3Database db;
    db.Open(path, "");
    fill(db);
    ::chmod(path.c_str(), 0600);

    db.ReKey("first");
    // A re-key puts a copy in place of the file by renaming it, so the mode 0600 set above
    // survives only if it was carried over to the copy.
    struct stat status;
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u) << "the re-keyed file keeps its permissions";
    EXPECT_EQ(rows(db), 500) << "the connection goes on under the new key";
    // Writes through the still open connection under the new key, then restores the count to 500
    // that the later checks expect.
    db.ExecuteUpdate("INSERT INTO t(v) VALUES ('after first')");
    db.ExecuteUpdate("DELETE FROM t WHERE v = 'after first'");
    EXPECT_NE(readFile(path).substr(0, 16), kPlainHeader);
    EXPECT_EQ(errorOf(path, "first"), 0);
    EXPECT_EQ(errorOf(path, "wrong"), 26);
    std::string plain = decryptWithOracle(path, "first", dir.file("check1.db"));
    ASSERT_FALSE(plain.empty());
    EXPECT_EQ(sqliteTool(plain, "PRAGMA integrity_check; SELECT count(*) FROM t;"), "ok\n500\n");

    db.ReKey("second");
    EXPECT_EQ(rows(db), 500);
    EXPECT_EQ(errorOf(path, "first"), 26) << "the old key no longer opens it";
    EXPECT_EQ(errorOf(path, "second"), 0);
    plain = decryptWithOracle(path, "second", dir.file("check2.db"));
    ASSERT_FALSE(plain.empty());
    EXPECT_EQ(sqliteTool(plain, "PRAGMA integrity_check; SELECT count(*) FROM t;"), "ok\n500\n");

    db.ReKey("");
    EXPECT_EQ(rows(db), 500);
    EXPECT_EQ(readFile(path).substr(0, 16), kPlainHeader);
    // With the empty key the file is plain again, so the tool reads it directly and the oracle is
    // not needed.
    EXPECT_EQ(sqliteTool(path, "PRAGMA integrity_check; SELECT count(*) FROM t;"), "ok\n500\n");
    EXPECT_FALSE(Poco::File(path + Orvane::Storage::DatabaseCodec::ReKeySuffix).exists());
}

TEST(ReKey, PlainToPlainLeavesTheFileAlone)
{
    TempDir dir;
    const std::string path = dir.file("plain.db");
    wxSQLite3Database db;
    db.Open(path, "");
    fill(db);
    const std::string before = readFile(path);
    db.ReKey("");
    EXPECT_EQ(readFile(path), before);
    EXPECT_EQ(rows(db), 500);
}

TEST(ReKey, RefusedWhileStatementsOrTransactionsAreOpen)
{
    TempDir dir;
    const std::string path = dir.file("busy.db");
    wxSQLite3Database db;
    db.Open(path, "old");
    fill(db);
    const std::string before = readFile(path);
    {
        // Preparing the statement is enough to block the re-key, although no row has been fetched.
        // The block ends its life before the transaction case starts.
        wxSQLite3Statement pending = db.PrepareStatement("SELECT v FROM t");
        EXPECT_THROW(db.ReKey("new"), wxSQLite3Exception);
    }
    db.Begin();
    try {
        db.ReKey("new");
        FAIL() << "no exception";
    } catch (const wxSQLite3Exception& e) {
        EXPECT_EQ(e.GetErrorCode(), 1);
    }
    // Ends the transaction first, so that the comparison sees the file at rest and errorOf can
    // open it.
    db.Rollback();
    EXPECT_EQ(readFile(path), before);
    EXPECT_EQ(errorOf(path, "old"), 0);
    EXPECT_TRUE(db.IsOpen());
}

// A copy left by a re-key that died before its rename is dropped at the next open, and the file
// is still wholly under the old key.
TEST(ReKey, LeftoverCopyIsRemovedAtOpen)
{
    TempDir dir;
    const std::string path = dir.file("profile.db");
    {
        wxSQLite3Database db;
        db.Open(path, "old");
        fill(db);
    }
    const std::string copy = path + Orvane::Storage::DatabaseCodec::ReKeySuffix;
    // Neither file holds a valid database or journal, so the cleanup cannot depend on reading
    // them.
    writeFile(copy, "half-written copy");
    writeFile(copy + "-journal", "journal of the copy");
    // The open inside errorOf does the cleanup; 0 also says that the real file kept its rows and
    // its old key.
    EXPECT_EQ(errorOf(path, "old"), 0);
    EXPECT_FALSE(Poco::File(copy).exists());
    EXPECT_FALSE(Poco::File(copy + "-journal").exists());
}

// SQLite never uses the page at offset 1 GiB; a re-key's copy must not write it either. The
// database past 1 GiB is made sparse: a small database whose header claims pages up to
// 1 GiB + 64 KiB, the file extended to that size with a hole, so the source takes no disk.
TEST(ReKey, LockBytePageIsNeverWritten)
{
    TempDir dir;
    const std::string path = dir.file("big.db");
    {
        wxSQLite3Database db;
        db.Open(path, "");
        fill(db);
    }
    const std::uint32_t pageSize = 4096;
    // 1073741824 + 65536 bytes at 4096 per page make 262144 + 16 = 262160 pages.
    const std::uint32_t pages = (0x40000000u + 65536u) / pageSize;
    {
        FILE* f = std::fopen(path.c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        // SQLite stores header numbers with the high byte first: 262160 is 0x00040010, written as
        // 00 04 00 10. The change counter stays untouched, so SQLite still accepts this page
        // count.
        const unsigned char count[4] = {
            static_cast<unsigned char>(pages >> 24), static_cast<unsigned char>(pages >> 16),
            static_cast<unsigned char>(pages >> 8), static_cast<unsigned char>(pages)};
        std::fseek(f, 28, SEEK_SET);  // the header's page count
        ASSERT_EQ(std::fwrite(count, 1, 4, f), 4u);
        std::fclose(f);
        // Extends the file to 262160 * 4096 = 1073807360 bytes. If it stayed short, the header
        // would claim pages beyond its end.
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(pages) * pageSize), 0);
    }
    wxSQLite3Database db;
    db.Open(path, "");
    db.ReKey("key");
    // A byte offset, not a page number; counted from 1, the page there is 262145.
    const std::int64_t lockPage = 0x40000000;
    ASSERT_GT(Poco::File(path).getSize(), static_cast<Poco::File::FileSize>(lockPage + 4096));
    // Each buffer starts with the opposite of what is expected, so a buffer that was never filled
    // could not pass the checks.
    std::string atLock(4096, 'x');
    std::string afterLock(4096, '\0');
    {
        FILE* f = std::fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        std::fseek(f, lockPage, SEEK_SET);
        ASSERT_EQ(std::fread(&atLock[0], 1, 4096, f), 4096u);
        ASSERT_EQ(std::fread(&afterLock[0], 1, 4096, f), 4096u);
        std::fclose(f);
    }
    EXPECT_EQ(atLock, std::string(4096, '\0')) << "the lock-byte page stays a hole";
    EXPECT_NE(afterLock, std::string(4096, '\0')) << "the page after it is written, encrypted";
    EXPECT_EQ(rows(db), 500);
}
