/*
 * Checks the server's sync database on real files. Each test opens a database in a temporary
 * folder of its own, changes it through the database's methods, and in most cases reads the file
 * back with plain SQL, so that stored rows are checked and not only the object's answers. Records
 * take a fixed path: a store is loaded from the open database, records are added to it, and it is
 * saved back. The last test shares one database between two threads.
 */
#include "SyncServerDB.h"
#include "clients/sync/tests/SyncTestSupport.h"

#include "orvane/profile/DataSyncStore.h"
#include "support/CapturedLog.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace Orvane;
namespace OT = Orvane::Test;
using SyncTest::fileRecord;
using SyncTest::sqlite;

namespace {

class ServerDB : public ::testing::Test {
protected:
    ServerDB() : path(dir.file("syncserver.db")) {}

    // Declared first: path is built from it, and db is destroyed before the folder is.
    OT::TempDir dir;
    std::string path;
    SyncServer::SyncServerDB db;
};

// Compares the whole text, so a longer line that merely contains it does not count.
bool logged(const OT::CapturedLog& log, const std::string& text)
{
    for (const auto& line : log.lines()) {
        if (line.text == text) return true;
    }
    return false;
}

}  // namespace

TEST_F(ServerDB, NewFileReachesVersionTwoWithGuests)
{
    OT::CapturedLog log("Sync");
    EXPECT_TRUE(db.openDB(path, ""));
    // Ordered by rowid, so the tables are listed as they were entered and their order is checked
    // too.
    EXPECT_EQ("OBJECT\nCONFIG\nGUESTS\nVERSION",
              sqlite(path, "select name from sqlite_master where type='table' and name not like "
                           "'sqlite%' order by rowid;"));
    EXPECT_EQ("2|OK|", sqlite(path, "select * from VERSION;"));
    EXPECT_TRUE(logged(log, "SyncServerDB::DB Version is at 1"));
}

TEST_F(ServerDB, VersionOneFileIsLiftedWhenOpened)
{
    sqlite(path, "CREATE TABLE OBJECT (OBJID TEXT PRIMARY KEY, TYPE INTEGER, NAME TEXT, PARENT "
                 "TEXT, FULLPATH TEXT, SIZE INTEGER, MODIFIED INTEGER, ATTRIBS TEXT, FLAGS TEXT, "
                 "FRIENDLY TEXT, UPDATEDVERSION integer, UPDATEDPEER TEXT, CREATEDVERSION "
                 "integer, CREATEDPEER TEXT, ISDELETED integer); CREATE TABLE CONFIG (KEY TEXT, "
                 "NAME TEXT, VALUE TEXT, PRIMARY KEY(KEY, NAME)); CREATE TABLE VERSION "
                 "(VERSIONID INTEGER PRIMARY KEY, STATUS TEXT, NOTES TEXT); INSERT INTO VERSION "
                 "VALUES (1, 'OK', 'old');");
    EXPECT_TRUE(db.openDB(path, ""));
    // The query returns all rows, so the old row with the note 'old' must be gone, not just joined
    // by a second one.
    EXPECT_EQ("2|OK|", sqlite(path, "select * from VERSION;"));
    EXPECT_EQ("GUESTS", sqlite(path, "select name from sqlite_master where name='GUESTS';"));
}

TEST_F(ServerDB, PathsAreStoredAsRecordsHoldThemAndMatchExactly)
{
    ASSERT_TRUE(db.openDB(path, ""));
    DataSync::DataSyncStore store;
    ASSERT_TRUE(db.loadDataStore("SYNCSERVER", store));
    store.addNewRecord(fileRecord("docs\\a.txt", 3));
    int count = 0;
    OT::CapturedLog log("Sync");
    ASSERT_TRUE(db.saveDataStore(store, count));
    EXPECT_TRUE(logged(log, "SyncServerDB saveDataStore start"));
    EXPECT_TRUE(logged(log, "SyncServerDB Add: docs\\a.txt"));
    EXPECT_TRUE(logged(log, "SyncServerDB saveDataStore DONE OK with 1"));
    EXPECT_EQ("docs\\a.txt|docs", sqlite(path, "select FULLPATH, PARENT from OBJECT;"));
    EXPECT_TRUE(db.objectGetByFullPath("docs\\a.txt"));
    EXPECT_FALSE(db.objectGetByFullPath("docs/a.txt"));
    // One record made with 3 is stored, so the answer 3 is not a count of records.
    EXPECT_EQ(3, db.getSyncStoreSize());
}

TEST_F(ServerDB, GuestsAreAdmittedOnce)
{
    ASSERT_TRUE(db.openDB(path, ""));
    EXPECT_TRUE(db.guestAdd(9));
    EXPECT_TRUE(db.guestAdd(3));
    EXPECT_TRUE(db.guestAdd(5));
    EXPECT_FALSE(db.guestAdd(5));
    EXPECT_EQ("3", sqlite(path, "select count(*) from GUESTS;"));
    // Removing a guest who was not there also answers true; the result does not tell whether one
    // was removed.
    EXPECT_TRUE(db.guestRemove(42));
    EXPECT_TRUE(db.guestRemove(9));
    std::vector<int> guests;
    db.guestCollectionGet(guests);
    EXPECT_EQ((std::vector<int>{3, 5}), guests);
    EXPECT_TRUE(db.doesGuestExist(3));
    EXPECT_FALSE(db.doesGuestExist(9));
}

TEST_F(ServerDB, LoadsAndGuestTestsWaitForASaveOnAnotherThread)
{
    ASSERT_TRUE(db.openDB(path, ""));
    ASSERT_TRUE(db.guestAdd(1));
    const int kPerSave = 40;
    const int kSaves = 15;
    std::atomic<bool> saving(true);
    std::thread saver([&] {
        // One store serves all the saves, growing by 40 records before each.
        DataSync::DataSyncStore store;
        db.loadDataStore("SYNCSERVER", store);
        for (int s = 0; s < kSaves; ++s) {
            for (int i = 0; i < kPerSave; ++i)
                store.addNewRecord(fileRecord("s" + std::to_string(s) + "\\f" + std::to_string(i)));
            int count = 0;
            // An ASSERT would leave the lambda before saving is cleared, and the loop below would
            // never end.
            EXPECT_TRUE(db.saveDataStore(store, count));
        }
        saving = false;
    });
    int loads = 0;
    // The second condition gives at least one load even when the saver has already finished.
    while (saving || loads == 0) {
        DataSync::DataSyncStore store;
        ASSERT_TRUE(db.loadDataStore("SYNCSERVER", store));
        // A load sees whole saves only.
        EXPECT_EQ(0, store.totalCount() % kPerSave);
        EXPECT_TRUE(db.doesGuestExist(1));
        ++loads;
    }
    saver.join();
    DataSync::DataSyncStore last;
    ASSERT_TRUE(db.loadDataStore("SYNCSERVER", last));
    // 40 records in each of 15 saves, with distinct paths from s0\f0 to s14\f39, make 600.
    EXPECT_EQ(kPerSave * kSaves, last.totalCount());
}
