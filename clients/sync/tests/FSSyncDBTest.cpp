/*
 * Checks the client's sync database from two sides: operations go through FSSyncDB, while the
 * sqlite helper reads or alters the same file by its path, so stored rows are not judged by the
 * class's own reads alone. The usual course is to load a DataSyncStore, change records so that
 * they become dirty, save, and compare the rows, the count and the remaining dirty set. Triggers
 * planted in the file make chosen statements fail, which shows that a save is kept or rolled back
 * as a whole. The closing test uses a database that was never opened.
 */
#include "SyncTestSupport.h"
#include "clients/sync/Exceptions.h"
#include "clients/sync/FSSyncDB.h"

#include "orvane/profile/DataSyncStore.h"
#include "support/CapturedLog.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>

using namespace Orvane;
namespace OT = Orvane::Test;
using SyncTest::fileRecord;
using SyncTest::sqlite;

namespace {

// The folder is declared first because the path is formed from it, and because members go in
// reverse order: the database object is destroyed before its folder.
class ClientDB : public ::testing::Test {
protected:
    ClientDB() : path(dir.file("syncclient.db")) { open(); }

    void open()
    {
        // Calling this again drops the earlier object before the file is opened, so nothing held
        // in its memory can carry over.
        db.reset(new Sync::FSSyncDB());
        // The result is kept rather than checked here, because one test expects the opening to
        // report failure.
        opened = db->openDB(path, "");
    }

    /// A store loaded from the database under the local peer "me".
    DataSync::DataSyncStore load()
    {
        DataSync::DataSyncStore store;
        EXPECT_TRUE(db->loadDataStore("me", store));
        return store;
    }

    OT::TempDir dir;
    std::string path;
    std::unique_ptr<Sync::FSSyncDB> db;
    bool opened = false;
};

}  // namespace

TEST_F(ClientDB, NewFileHasTheTablesInOrderVersionOneAndOwnerOnlyMode)
{
    EXPECT_TRUE(opened);
    // Ordering by rowid gives the order of creation; SQLite's own internal tables are filtered
    // out.
    EXPECT_EQ("OBJECT\nACTIVITY\nCONFIG\nVERSION",
              sqlite(path, "select name from sqlite_master where type='table' and name not like "
                           "'sqlite%' order by rowid;"));
    EXPECT_EQ("1|OK|", sqlite(path, "select * from VERSION;"));
    // The last column is the position within the primary key, with 0 for columns outside it, so
    // OBJID alone identifies a row.
    EXPECT_EQ("OBJID|TEXT|1\nTYPE|INTEGER|0\nNAME|TEXT|0\nPARENT|TEXT|0\nFULLPATH|TEXT|0\n"
              "SIZE|INTEGER|0\nMODIFIED|INTEGER|0\nATTRIBS|TEXT|0\nFLAGS|TEXT|0\n"
              "FRIENDLY|TEXT|0\nUPDATEDVERSION|INTEGER|0\nUPDATEDPEER|TEXT|0\n"
              "CREATEDVERSION|INTEGER|0\nCREATEDPEER|TEXT|0\nISDELETED|INTEGER|0",
              sqlite(path, "select name, type, pk from pragma_table_info('OBJECT');"));
    EXPECT_EQ("ITEMID|INTEGER|1\nDATE|TEXT|0\nLEVEL|INTEGER|0\nTYPE|INTEGER|0\nMESSAGE|TEXT|0\n"
              "FULLPATH|TEXT|0\nFRIENDLY|TEXT|0",
              sqlite(path, "select name, type, pk from pragma_table_info('ACTIVITY');"));
    // KEY and NAME form the key together, so one KEY can hold several named values.
    EXPECT_EQ("KEY|1\nNAME|2\nVALUE|0",
              sqlite(path, "select name, pk from pragma_table_info('CONFIG');"));
    const OT::ToolResult mode = OT::runTool("stat", {"-c", "%a", path});
    // Mode 600 lets the owner read and write and gives nobody else access.
    EXPECT_EQ("600\n", mode.out);

    // A second open finds everything in place.
    open();
    EXPECT_TRUE(opened);
    EXPECT_EQ("1|OK|", sqlite(path, "select * from VERSION;"));
}

TEST_F(ClientDB, VersionTableWithoutRowReadsMinusOneAndTheDatabaseStaysInUse)
{
    // The first object is let go before the row is removed, so the -1 must come from reading the
    // file at the next open.
    db.reset();
    sqlite(path, "delete from VERSION;");
    // Capturing has to start before the open, which is what writes the message.
    OT::CapturedLog log("Sync");
    open();
    EXPECT_FALSE(opened);
    std::string status, notes;
    EXPECT_EQ(-1, db->getVersionInfo(status, notes));
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ("FSSyncDB::DB Version is at -1", log.lines().front().text);
    // openDB returned false, yet the connection remains usable for reads and writes.
    db->setConfigValue("config", "url", "http://x");
    EXPECT_EQ("http://x", db->getConfigValue("config", "url", ""));
}

TEST_F(ClientDB, VersionIsReplacedWholeOrNotAtAll)
{
    // The trigger refuses the new row. Had the old one been removed for good before the insert,
    // the table would now be empty; the unchanged row shows that both steps stand or fall
    // together.
    sqlite(path, "create trigger refuse before insert on VERSION begin select raise(abort, "
                 "'refused'); end;");
    EXPECT_FALSE(db->setVersionInfo(5, "NEW", "n"));
    EXPECT_EQ("1|OK|", sqlite(path, "select * from VERSION;"));
}

TEST_F(ClientDB, RecordsAreStoredWithSlashesAndFoundUnderEitherForm)
{
    DataSync::DataSyncStore store = load();
    store.addNewRecord(fileRecord("docs\\a.txt", 10));
    store.addNewRecord(fileRecord("docs", 0, 0));
    int count = -1;
    // The count starts at -1 so that the 2 must have been set by the save; a successful save also
    // empties the dirty set.
    ASSERT_TRUE(db->saveDataStore(store, count));
    EXPECT_EQ(2, count);
    EXPECT_TRUE(store.getDirtyRecords().empty());

    // Slashes are the form on disk only: the lookups below give the path back with backslashes.
    EXPECT_EQ("docs/a.txt|docs\ndocs|",
              sqlite(path, "select FULLPATH, PARENT from OBJECT order by FULLPATH desc;"));
    // SQLite stores a type per value, not per column. One line of output for two rows means that
    // both hold integers in all six columns.
    EXPECT_EQ("integer|integer|integer|integer|integer|integer",
              sqlite(path, "select distinct typeof(TYPE), typeof(SIZE), typeof(MODIFIED), "
                           "typeof(UPDATEDVERSION), typeof(CREATEDVERSION), typeof(ISDELETED) "
                           "from OBJECT;"));
    for (const char* form : {"docs\\a.txt", "docs/a.txt"}) {
        Sync::FSSyncRecordPtr found = db->objectGetByFullPath(form);
        ASSERT_TRUE(found) << form;
        EXPECT_EQ("docs\\a.txt", found->getFullPath());
        EXPECT_EQ("docs", found->getParent());
        EXPECT_EQ(10, found->getSize());
    }
    Sync::SyncObjectDB::RecordList children;
    db->objectCollectionGetByParent("docs", children);
    ASSERT_EQ(1u, children.size());
    EXPECT_EQ("a.txt", children[0]->getName());

    // Loaded back: the same records, versions and status set.
    DataSync::DataSyncStore again = load();
    EXPECT_TRUE(again == store);
    EXPECT_TRUE(again.getDirtyRecords().empty());
    EXPECT_EQ("FSDATASTORE", again.getStoreName());
    // The status set is stored as its text form in a CONFIG row, next to ordinary settings.
    EXPECT_EQ(store.getSyncStatusSet().toString(),
              sqlite(path, "select VALUE from CONFIG where KEY='FSSYNC' and NAME='STATUSSET';"));
}

TEST_F(ClientDB, ScanRowsHoldWhatTheFullLoadReadsAndAnIdThatIsNoUuidFailsTheLoad)
{
    DataSync::DataSyncStore store = load();
    Sync::FSSyncRecordPtr gone = fileRecord("docs\\gone.txt", 3);
    store.addNewRecord(fileRecord("docs\\sub\\a.txt", 10));
    store.addNewRecord(fileRecord("docs", 0, 0));
    store.addNewRecord(gone);
    // Deleted before the first save, so the record is stored as a tombstone and must still appear
    // among the scan rows.
    store.deleteRecord(gone);
    int count = 0;
    ASSERT_TRUE(db->saveDataStore(store, count));

    DataSync::DataSyncStore header;
    Sync::ScanRows rows;
    ASSERT_TRUE(db->loadScanRows("me", header, rows));
    // The header store receives the names and the status set but no records; those come separately
    // as rows.
    EXPECT_EQ(0, header.totalCount());
    EXPECT_EQ("FSDATASTORE", header.getStoreName());
    EXPECT_EQ("me", header.getPeerName());
    EXPECT_EQ(store.getSyncStatusSet().toString(), header.getSyncStatusSet().toString());
    const DataSync::DataSyncStore full = load();
    ASSERT_EQ(3u, rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Sync::ScanRow& row = rows[i];
        // Matched by id, so the check does not depend on the order in which rows are returned.
        const Sync::FSSyncRecord& record = Sync::asFileRecord(full.getRecord(row.id));
        EXPECT_EQ(record.getName(), row.name);
        EXPECT_EQ(record.getParent(), row.parent);
        EXPECT_EQ(record.getFullPath(), row.fullPath);
        EXPECT_EQ(record.getSize(), row.size);
        EXPECT_EQ(record.getModified(), row.modified);
        EXPECT_EQ(record.getType(), row.type);
        EXPECT_EQ(record.isDeleted(), row.deleted);
        // The single lookup by id is a third way to read the same row, and it has to agree with
        // the full load.
        const Sync::FSSyncRecordPtr byId = db->objectGetById(row.id);
        ASSERT_TRUE(byId);
        EXPECT_TRUE(*byId == record) << record.getFullPath();  // the header
        // Compared separately, because the equality above covers only the header.
        EXPECT_EQ(record.getFullPath(), byId->getFullPath());
        EXPECT_EQ(record.getFriendly(), byId->getFriendly());
    }
    EXPECT_FALSE(db->objectGetById(Util::createUUIDFromString("none")));

    // One unreadable id among three rows fails the whole load instead of being skipped.
    sqlite(path, "update OBJECT set OBJID='not-a-uuid' where FULLPATH='docs';");
    OT::CapturedLog log("Sync");
    EXPECT_FALSE(db->loadScanRows("me", header, rows));
}

TEST_F(ClientDB, FailingRowRollsTheWholeSaveBackAndKeepsTheDirtySet)
{
    DataSync::DataSyncStore store = load();
    store.addNewRecord(fileRecord("kept", 1));
    int count = 0;
    ASSERT_TRUE(db->saveDataStore(store, count));
    // Both tables are copied as text before the failing save, so any leftover change would show.
    const std::string objectBefore = sqlite(path, "select * from OBJECT;");
    const std::string statusBefore = sqlite(path, "select * from CONFIG;");

    // The second insert of the next save fails.
    sqlite(path, "create trigger second before insert on OBJECT when (select count(*) from "
                 "OBJECT) >= 2 begin select raise(abort, 'disk trouble'); end;");
    // One row is already stored, so the trigger lets the first insert through with the count at 1
    // and refuses the next with the count at 2. The failure thus comes after a row has been
    // written, and there is something to roll back.
    store.addNewRecord(fileRecord("one", 1));
    store.addNewRecord(fileRecord("two", 2));
    store.addNewRecord(fileRecord("three", 3));
    const std::size_t dirty = store.getDirtyRecords().size();
    // An arbitrary start value shows that a failed save leaves the caller's count alone.
    count = -7;
    OT::CapturedLog log("Sync");
    EXPECT_FALSE(db->saveDataStore(store, count));
    EXPECT_EQ(-7, count);
    EXPECT_EQ(dirty, store.getDirtyRecords().size());
    EXPECT_EQ(objectBefore, sqlite(path, "select * from OBJECT;"));
    // The status set must not be stored without its records, or the next load would claim versions
    // whose rows are absent.
    EXPECT_EQ(statusBefore, sqlite(path, "select * from CONFIG;"));
    bool logged = false;
    for (const auto& line : log.lines())
        logged |= line.text.find("Exception in DataStoreSave ") == 0;
    EXPECT_TRUE(logged);

    // Once the fault is gone the same store saves whole.
    sqlite(path, "drop trigger second;");
    ASSERT_TRUE(db->saveDataStore(store, count));
    // All three records were still dirty, so the retry writes them without being told again; with
    // the first one the table holds 4.
    EXPECT_EQ(3, count);
    EXPECT_EQ("4", sqlite(path, "select count(*) from OBJECT;"));
}

TEST_F(ClientDB, UpdateThatChangesNoRowFailsAndRollsTheSaveBack)
{
    // No row has this id, so the update matches nothing, and that is raised as an exception
    // instead of passing quietly.
    EXPECT_THROW(db->objectUpdate(fileRecord("never-stored")), Sync::SyncRowNotWritten);

    DataSync::DataSyncStore store = load();
    Sync::FSSyncRecordPtr record = fileRecord("a", 1);
    store.addNewRecord(record);
    int count = 0;
    ASSERT_TRUE(db->saveDataStore(store, count));
    // The row is there, but its rewrite changes nothing.
    sqlite(path, "create trigger skip before update on OBJECT begin select raise(ignore); end;");
    // The trigger's raise(ignore) skips the row without an SQL error, so the failure can only be
    // noticed from the number of rows changed.
    record->setSize(2);
    store.updateRecord(record);
    // This insert would succeed by itself; its absence afterwards shows that the rollback reaches
    // the other record too.
    store.addNewRecord(fileRecord("b", 1));
    EXPECT_FALSE(db->saveDataStore(store, count));
    EXPECT_EQ(2u, store.getDirtyRecords().size());
    EXPECT_EQ("a|1", sqlite(path, "select FULLPATH, SIZE from OBJECT;"));
}

TEST_F(ClientDB, TombstonesStayAsRowsAndLeaveTheLiveQueries)
{
    DataSync::DataSyncStore store = load();
    Sync::FSSyncRecordPtr gone = fileRecord("d\\gone.txt", 5);
    store.addNewRecord(gone);
    store.addNewRecord(fileRecord("d\\kept.txt", 7));
    int count = 0;
    ASSERT_TRUE(db->saveDataStore(store, count));
    // The row already exists as live, so this save rewrites it as deleted and counts just that one
    // record.
    store.deleteRecord(gone);
    ASSERT_TRUE(db->saveDataStore(store, count));
    EXPECT_EQ(1, count);
    EXPECT_EQ("d/gone.txt|1\nd/kept.txt|0",
              sqlite(path, "select FULLPATH, ISDELETED from OBJECT order by FULLPATH;"));

    Sync::SyncObjectDB::RecordList byParent, found;
    db->objectCollectionGetByParent("d", byParent);
    db->objectCollectionSearch("gone", found);
    ASSERT_EQ(1u, byParent.size());
    EXPECT_EQ("kept.txt", byParent[0]->getName());
    EXPECT_TRUE(found.empty());
    // Unlike the listing by parent and the search, the lookup by path also returns tombstones, so
    // callers must check isDeleted.
    Sync::FSSyncRecordPtr tomb = db->objectGetByFullPath("d\\gone.txt");
    ASSERT_TRUE(tomb);
    EXPECT_TRUE(tomb->isDeleted());
    EXPECT_TRUE(load().getRecord(gone->getID())->isDeleted());
    // Only the kept file's 7 bytes count, not the 5 of the deleted one.
    EXPECT_EQ(7, db->getSyncStoreSize());

    // A record deleted before it was ever saved arrives as a tombstone.
    Sync::FSSyncRecordPtr brief = fileRecord("brief", 3);
    store.addNewRecord(brief);
    store.deleteRecord(brief);
    ASSERT_TRUE(db->saveDataStore(store, count));
    EXPECT_EQ("1", sqlite(path, "select ISDELETED from OBJECT where FULLPATH='brief';"));

    // Nothing dirty: only the status set is written.
    ASSERT_TRUE(db->saveDataStore(store, count));
    // The count covers records, so writing the status set alone gives 0.
    EXPECT_EQ(0, count);
}

TEST_F(ClientDB, SearchIsLikeWithItsWildcardsAndQuotesAreData)
{
    DataSync::DataSyncStore store = load();
    for (const char* p : {"a_b", "axb", "AXB", "it's", "other"}) store.addNewRecord(fileRecord(p));
    int count = 0;
    ASSERT_TRUE(db->saveDataStore(store, count));
    Sync::SyncObjectDB::RecordList found;
    db->objectCollectionSearch("a_b", found);
    // The underscore stands for any one character, and SQLite's LIKE ignores the case of ASCII
    // letters, so a_b, axb and AXB all match.
    EXPECT_EQ(3u, found.size());
    // Emptied so that the next count covers the second search alone.
    found.clear();
    db->objectCollectionSearch("it's", found);
    ASSERT_EQ(1u, found.size());
    EXPECT_EQ("it's", found[0]->getFullPath());
    // The quote was taken as part of the text and all five rows are still there.
    EXPECT_EQ("5", sqlite(path, "select count(*) from OBJECT;"));
}

TEST_F(ClientDB, StoreSizeCountsLiveFilesOnly)
{
    EXPECT_EQ(0, db->getSyncStoreSize());
    DataSync::DataSyncStore store = load();
    store.addNewRecord(fileRecord("f1", 100));
    store.addNewRecord(fileRecord("folder", 50, 0));
    Sync::FSSyncRecordPtr dead = fileRecord("f2", 1000);
    store.addNewRecord(dead);
    store.deleteRecord(dead);
    int count = 0;
    ASSERT_TRUE(db->saveDataStore(store, count));
    // The folder's 50 and the tombstone's 1000 are left out, which leaves the 100 of f1.
    EXPECT_EQ(100, db->getSyncStoreSize());
}

TEST_F(ClientDB, StoreSizeAnswersTheLastSizeWhileTheDatabaseIsBusy)
{
    // Deriving is what gives the test access to the database's own mutex.
    struct Busy : Sync::FSSyncDB {
        std::recursive_mutex& lock() { return _mutex; }
    };
    Busy busy;
    ASSERT_TRUE(busy.openDB(dir.file("busy.db"), ""));
    DataSync::DataSyncStore store;
    ASSERT_TRUE(busy.loadDataStore("me", store));
    store.addNewRecord(fileRecord("f", 64));
    int count = 0;
    ASSERT_TRUE(busy.saveDataStore(store, count));
    // This call also leaves 64 as the last known size, which the busy answer further down relies
    // on.
    EXPECT_EQ(64, busy.getSyncStoreSize());
    // The stored total is now 100, but the size is not asked for yet, so the remembered value is
    // out of date on purpose.
    store.addNewRecord(fileRecord("g", 36));
    ASSERT_TRUE(busy.saveDataStore(store, count));

    std::promise<void> held, done;
    // The lock has to be held by another thread: the mutex is recursive and would let this one in
    // again.
    std::thread holder([&] {
        std::lock_guard<std::recursive_mutex> lock(busy.lock());
        held.set_value();
        done.get_future().wait();
    });
    // Waits until the lock is really taken; otherwise the size could be read freely and come out
    // as 100.
    held.get_future().wait();
    EXPECT_EQ(64, busy.getSyncStoreSize());  // the cached answer, without waiting
    done.set_value();
    // Joining makes sure the lock has been released, so the next call can compute 64 + 36 = 100.
    holder.join();
    EXPECT_EQ(100, busy.getSyncStoreSize());
}

TEST_F(ClientDB, ConfigRowsAndResetOfTheStore)
{
    EXPECT_EQ("fallback", db->getConfigValue("config", "url", "fallback"));
    EXPECT_FALSE(db->doesConfigExist("config", "url"));
    db->setConfigValue("config", "url", "first");
    // Writing the same key and name again replaces the value, so one row remains, and the quotes
    // are kept as text.
    db->setConfigValue("config", "url", "second 'quoted'");
    EXPECT_EQ("second 'quoted'", db->getConfigValue("config", "url", ""));
    EXPECT_EQ("1", sqlite(path, "select count(*) from CONFIG where KEY='config';"));

    DataSync::DataSyncStore store = load();
    store.addNewRecord(fileRecord("f", 1));
    int count = 0;
    ASSERT_TRUE(db->saveDataStore(store, count));
    ASSERT_TRUE(db->resetDataStore(store));
    EXPECT_EQ("0", sqlite(path, "select count(*) from OBJECT;"));
    // The separator shows that the row is still there with an empty value; a missing row would
    // print nothing.
    EXPECT_EQ("|", sqlite(path, "select VALUE, '' from CONFIG where KEY='FSSYNC';"));
    DataSync::DataSyncStore empty = load();
    EXPECT_EQ(0, empty.totalCount());
    EXPECT_EQ("", empty.getSyncStatusSet().toString());
    // The reset clears the records and the status set but leaves other settings in the same table.
    EXPECT_EQ("second 'quoted'", db->getConfigValue("config", "url", ""));
}

TEST(ClientDBClosed, OperationsAnswerTheirFailureValues)
{
    // openDB is not called, so each operation has to answer with its failure value: false, -1,
    // null, 0 or the caller's fallback, with the count left at 3.
    Sync::FSSyncDB db;
    DataSync::DataSyncStore store;
    int count = 3;
    std::string status, notes;
    EXPECT_FALSE(db.loadDataStore("me", store));
    EXPECT_FALSE(db.saveDataStore(store, count));
    EXPECT_EQ(3, count);
    EXPECT_EQ(-1, db.getVersionInfo(status, notes));
    EXPECT_EQ("d", db.getConfigValue("k", "n", "d"));
    EXPECT_FALSE(db.objectGetByFullPath("x"));
    EXPECT_EQ(0, db.getSyncStoreSize());
}
