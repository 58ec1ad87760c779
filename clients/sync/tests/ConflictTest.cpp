/*
 * Exercises how a sync worker applies a server's delta to the local folder: conflict checks,
 * conflict copies, deletions, and the end step that joins them with the database, the activity
 * rows and the notices. The fixture builds a temporary sync folder, a download cache, a client
 * database and a worker connected to a shared fake server. A test typically lays out local files,
 * cache copies and the records of the last sync, hands the worker a delta with setDelta, then runs
 * one step. Results are read back from the disk, the activity rows, the stored status and the next
 * notice. The delta's base status has to match the stored one, or the merge is refused.
 */
#include "DownloadTestSupport.h"
#include "clients/sync/DownloadRules.h"
#include "SyncTestSupport.h"

#include "orvane/dispatch/NotificationQueueAccessors.h"
#include "orvane/profile/DataSyncManager.h"
#include "orvane/profile/DataSyncStatusSet.h"
#include "orvane/profile/DataSyncStore.h"
#include "orvane/util/SizeUtil.h"
#include "support/CapturedLog.h"
#include "support/ManualClock.h"

#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/Timestamp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace {

using Orvane::SyncTest::StepWorker;
using Orvane::SyncTest::deltaReply;
using Orvane::SyncTest::deltaReplyBody;
using Orvane::SyncTest::serverRecord;
using Orvane::Sync::FSActivityPtr;
using Orvane::Sync::FSSyncDB;
using Orvane::Sync::FSSyncRecordPtr;
using Orvane::Test::readFile;
using Orvane::Test::writeFile;

/// The modified time of the records of these tests, and a later one.
const Poco::Int64 kConflictTicks = 130000000000000000LL;
// Poco's UTC time counts 100-nanosecond units, so 100000000 of them are 10 seconds: enough to show
// even where a file system keeps whole seconds.
const Poco::Int64 kConflictLaterTicks = kConflictTicks + 100000000LL;
/// 2011-09-30 14:05:07 UTC.
const std::time_t kConflictNow = 1317391507;

/// The conflict copies' date of kConflictNow in this machine's local time.
std::string conflictLocalDate()
{
    // The expected name is computed in the machine's own time zone, so the tests hold wherever
    // they run.
    std::tm local{};
    localtime_r(&kConflictNow, &local);
    // The format yields 19 characters and a terminator, for example 2011-09-30-14-05-07, so 32
    // bytes leave room.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d-%H-%M-%S", &local);
    return text;
}

// A directory listing has no fixed order; sorting lets the tests compare whole lists and pick
// entries by index.
std::vector<std::string> conflictFolderNames(const std::string& path)
{
    std::vector<std::string> names;
    Poco::File(path).list(names);
    std::sort(names.begin(), names.end());
    return names;
}

// One temporary directory for each test, with three neighbours in it: the sync folder, the data
// folder holding the cache, and the database file. As the database lies outside the sync folder,
// listings of that folder show nothing but synced files.
class SyncConflictTest : public ::testing::Test {
protected:
    // The folders come first, then the database, then the worker that is given both. The checks
    // here are EXPECT because gtest's fatal ASSERT macros cannot be used in a constructor.
    SyncConflictTest()
        : fake(Orvane::SyncTest::sharedFakeSyncServer()),
          clock(Poco::Timestamp::fromEpochTime(kConflictNow))
    {
        Poco::File(sync()).createDirectory();
        // The cache lies two levels down and its parent does not exist yet, hence the plural call
        // that creates the parents too.
        Poco::File(cache()).createDirectories();
        db.reset(new FSSyncDB);
        EXPECT_TRUE(db->openDB(dir.file("syncclient.db"), ""));
        worker.reset(new StepWorker(sync(), dir.file("data"), db));
        worker->connect(fake);
    }
    // The fake server outlives the fixture, so planned replies left in it would reach the next
    // test.
    ~SyncConflictTest() override { fake.plan({}); }

    std::string sync(const std::string& path = "") const
    {
        return dir.file("sync") + (path.empty() ? "" : "/" + path);
    }
    // Where the worker looks for downloaded content: the same relative path as below the sync
    // folder, under the data folder's cache. Tests that skip the download step write the incoming
    // version here themselves.
    std::string cache(const std::string& path = "") const
    {
        return dir.file("data") + "/.orvanecache" + (path.empty() ? "" : "/" + path);
    }

    /// A local file with that content and modified time.
    void local(const std::string& path, const std::string& content,
               Poco::Int64 ticks = kConflictTicks)
    {
        writeFile(sync(path), content);
        // Set after the content, because writing the file would move its modified time to the
        // present.
        Poco::File(sync(path)).setLastModified(Poco::Timestamp::fromUtcTime(ticks));
    }
    /// What the client database recorded at the last sync.
    void known(const std::string& fullPath, Poco::Int64 size, Poco::Int64 ticks = kConflictTicks,
               const std::string& peer = "laptop", int type = 1)
    {
        FSSyncRecordPtr record = serverRecord(fullPath, size, type, false, peer, 100);
        // Replaces the time that serverRecord chose, so that by default it equals the one local()
        // gives a file: a file and a record made with the defaults count as unchanged if their
        // sizes agree.
        record->setModified(ticks);
        // A failed ASSERT leaves this helper, not the calling test, which then goes on without the
        // record.
        ASSERT_TRUE(db->objectAdd(record));
    }
    // Gives the rows oldest first by turning round what the database returns, so a test can read
    // them as the order in which changes were applied.
    std::vector<FSActivityPtr> activities()
    {
        std::vector<FSActivityPtr> list;
        db->activityCollectionGet(list);
        std::reverse(list.begin(), list.end());
        return list;
    }

    // A reference to the one server all these tests share, so its plan has to be reset between
    // them.
    Orvane::SyncTest::FakeSyncServer& fake;
    // Holds the time at kConflictNow, which makes the date in a conflict copy's name predictable.
    Orvane::Util::ManualClock clock;
    // Declared before the database and the worker, and therefore destroyed after them: members go
    // in reverse order, so the files outlast the fixture's hold on their users.
    Orvane::Test::TempDir dir;
    boost::shared_ptr<FSSyncDB> db;
    // A pointer, so that a test can replace the worker with one connected in another mode.
    std::unique_ptr<StepWorker> worker;
};

TEST_F(SyncConflictTest, ConflictCopyNames)
{
    const std::string d = "2011-09-30-14-05-07";
    struct Case {
        const char* file;
        const char* friendly;
        std::string name;
    };
    const Case cases[] = {
        {"report.doc", "laptop", "report(Conflict_laptop_" + d + ").doc"},
        {"README", "laptop", "README(Conflict_laptop_" + d + ")"},
        {"a.tar.gz", "pc", "a.tar(Conflict_pc_" + d + ").gz"},
        {"r.doc", "../../x", "r(Conflict_.._.._x_" + d + ").doc"},
        {"r.doc", "a\\b\tc\x7f", "r(Conflict_a_b_c__" + d + ").doc"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.name, Orvane::Sync::conflictFileName(c.file, c.friendly, d)) << c.file;
}

// The incoming version lands beside the local file, dated by the clock; only this file's
// earlier copies from the same client go.
TEST_F(SyncConflictTest, ConflictCopyReplacesOnlyThisFilesEarlierCopy)
{
    // Of the five older files, one has to go: the copy of report.doc from laptop with a full date.
    // The others differ in the file name (xreport), in the client (desk) or in having no date
    // after the client's name (notes).
    Poco::File(sync("docs")).createDirectory();
    local("docs/report.doc", "mine");
    for (const char* other :
         {"report(Conflict_laptop_2011-01-01-00-00-00).doc", "xreport(Conflict_laptop_1).doc",
          "xreport(Conflict_laptop_2011-01-01-00-00-00).doc",
          "report(Conflict_desk_2011-01-01-00-00-00).doc", "report(Conflict_laptop_notes).doc"})
        writeFile(sync("docs/") + other, "old");
    // The incoming version has to be in the cache beforehand, as that is where createConflictFile
    // takes it from; afterwards the cache entry is gone.
    Poco::File(cache("docs")).createDirectories();
    writeFile(cache("docs/report.doc"), "incoming");

    EXPECT_TRUE(
        worker->createConflictFile(serverRecord("docs\\report.doc", 8), sync("docs/report.doc")));
    const std::string copy = "report(Conflict_laptop_" + conflictLocalDate() + ").doc";
    std::vector<std::string> expected = {copy,
                                         "report(Conflict_desk_2011-01-01-00-00-00).doc",
                                         "report(Conflict_laptop_notes).doc",
                                         "report.doc",
                                         "xreport(Conflict_laptop_1).doc",
                                         "xreport(Conflict_laptop_2011-01-01-00-00-00).doc"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, conflictFolderNames(sync("docs")));
    EXPECT_EQ("incoming", readFile(sync("docs/") + copy));
    EXPECT_EQ("mine", readFile(sync("docs/report.doc")));
    EXPECT_FALSE(Poco::File(cache("docs/report.doc")).exists());
    const std::vector<FSActivityPtr> rows = activities();
    ASSERT_EQ(1u, rows.size());
    // A conflict is recorded as type 3, while a plain download in the hostile delta test gives
    // type 1. The message carries the record's backslash path and its readable size.
    EXPECT_EQ(3, rows[0]->getType());
    EXPECT_EQ(2, rows[0]->getLevel());
    EXPECT_EQ("docs\\report.doc (" + Orvane::Util::readableFileSize(8, 2) + ")",
              rows[0]->getMessage());
    EXPECT_EQ("laptop", rows[0]->getFriendly());
}

// Shows when an incoming version may replace the local file. It may if the file still has the size
// and time recorded at the last sync, that record came from the same client as the incoming one,
// and no upload is waiting. checkConflict then removes the local file itself to make way: "abc"
// with a matching record of 3 bytes is gone afterwards. Equal content is reported as a conflict
// too, but with the same flag set, so the caller can tell that nothing was lost.
TEST_F(SyncConflictTest, CheckConflictTable)
{
    struct Case {
        const char* name;
        const char* localContent;  ///< nullptr: no local file
        Poco::Int64 localTicks;
        std::string incoming;   ///< the cache copy; the record has its size
        Poco::Int64 knownSize;  ///< -1: no record of the last sync
        Poco::Int64 knownTicks;
        const char* knownPeer;
        bool pendingUpload;
        bool conflict;
        bool same;
        bool localKept;
    };
    const Case cases[] = {
        {"no local file", nullptr, kConflictTicks, "new", -1, 0, "", false, false, false, false},
        {"same content", "abcd", kConflictLaterTicks, "abcd", -1, 0, "", false, true, true, true},
        {"same size, other content, no record", "abcd", kConflictTicks, "wxyz", -1, 0, "", false,
         true, false, true},
        {"same size, other content, unchanged", "abcd", kConflictTicks, "wxyz", 4, kConflictTicks,
         "laptop", false, false, false, false},
        {"unchanged since the last sync", "abc", kConflictTicks, "hello", 3, kConflictTicks,
         "laptop", false, false, false, false},
        {"unchanged but waiting for upload", "abc", kConflictTicks, "hello", 3, kConflictTicks,
         "laptop", true, true, false, true},
        {"same size, touched since", "abc", kConflictLaterTicks, "hello", 3, kConflictTicks,
         "laptop", false, true, false, true},
        {"made by another client", "abc", kConflictTicks, "hello", 3, kConflictTicks, "desk", false,
         true, false, true},
        {"edited", "abcdef", kConflictTicks, "hello", 3, kConflictTicks, "laptop", false, true,
         false, true},
    };
    for (const Case& c : cases) {
        // Loading an empty store drops the record of the previous case, which would otherwise
        // decide the rows meant to have none.
        db->resetDataStore(
            *std::unique_ptr<Orvane::DataSync::DataSyncStore>(new Orvane::DataSync::DataSyncStore));
        // Cases that keep the local file leave it behind, and the case without a local file must
        // not find it.
        if (Poco::File(sync("doc.txt")).exists()) Poco::File(sync("doc.txt")).remove();
        if (c.localContent) local("doc.txt", c.localContent, c.localTicks);
        writeFile(cache("doc.txt"), c.incoming);
        if (c.knownSize >= 0) known("doc.txt", c.knownSize, c.knownTicks, c.knownPeer);
        // The size comes from the cache content, so record and download agree and the outcome
        // depends on the local side alone.
        const FSSyncRecordPtr record = serverRecord("doc.txt", c.incoming.size());
        // Cleared for each case, since a pending upload of doc.txt turns an otherwise unchanged
        // file into a conflict.
        worker->setUploads({});
        if (c.pendingUpload) worker->setUploads({serverRecord("doc.txt", 3)});

        // Starts as false, so the check below shows that the flag is raised for equal content and
        // left alone elsewhere.
        bool same = false;
        EXPECT_EQ(c.conflict, worker->checkConflict(record, sync("doc.txt"), same)) << c.name;
        EXPECT_EQ(c.same, same) << c.name;
        EXPECT_EQ(c.localKept, Poco::File(sync("doc.txt")).exists()) << c.name;
        if (c.localKept) {
            EXPECT_EQ(c.localContent, readFile(sync("doc.txt"))) << c.name;
        }
        if (c.same) {
            // The kept file takes the record's time, so the next scan sends nothing back.
            EXPECT_EQ(Poco::Timestamp::fromUtcTime(record->getModified()),
                      Poco::File(sync("doc.txt")).getLastModified())
                << c.name;
        }
    }
}

// A server's deletion is applied when nothing local would be lost. A file has to match its record
// in size and time and must not wait for upload: 3 bytes on disk against 2 recorded keeps it. A
// folder may go with ignorable entries inside, but not with other files or with an upload pending
// below it. A pending tombstone does not count as such an upload. The sync folder itself stays
// even when a record with an empty path names it.
TEST_F(SyncConflictTest, ApplyDeleteTable)
{
    struct Case {
        const char* name;
        const char* fullPath;  ///< "\" form
        int type;
        std::vector<std::string> files;  ///< below the sync folder, each "abc"
        Poco::Int64 knownSize;           ///< of the file's record at the last sync; -1 none
        Poco::Int64 knownTicks;
        std::vector<std::string> uploads;
        bool removed;
        bool kept;  ///< the entry exists afterwards
    };
    const Case cases[] = {
        {"file as recorded", "x.txt", 1, {"x.txt"}, 3, kConflictTicks, {}, true, false},
        {"file grown since", "x.txt", 1, {"x.txt"}, 2, kConflictTicks, {}, false, true},
        {"file touched since", "x.txt", 1, {"x.txt"}, 3, kConflictLaterTicks, {}, false, true},
        {"file waiting for upload",
         "x.txt",
         1,
         {"x.txt"},
         3,
         kConflictTicks,
         {"x.txt"},
         false,
         true},
        {"folder of ignorable entries",
         "f",
         0,
         {"f/Thumbs.db", "f/desktop.ini"},
         -1,
         0,
         {},
         true,
         false},
        {"folder holding a file", "f", 0, {"f/notes.txt"}, -1, 0, {}, false, true},
        {"folder of a pending upload", "f", 0, {"f/Thumbs.db"}, -1, 0, {"f\\new.txt"}, false, true},
        // "-" in front: the tombstone of a file moved out of the folder on this side.
        {"folder a file left", "f", 0, {"f/Thumbs.db"}, -1, 0, {"-f\\moved.txt"}, true, false},
        {"missing", "nothing", 1, {}, -1, 0, {}, false, false},
        {"the sync folder itself", "", 0, {"keep.txt"}, -1, 0, {}, false, true},
    };
    for (const Case& c : cases) {
        // Takes the whole folder with what the last case left in it; the worker holds just the
        // path, so the folder can be made again under the same name.
        Poco::File(sync()).remove(true);
        Poco::File(sync()).createDirectory();
        db->resetDataStore(
            *std::unique_ptr<Orvane::DataSync::DataSyncStore>(new Orvane::DataSync::DataSyncStore));
        for (const std::string& file : c.files) {
            // Entries such as f/Thumbs.db need their folder first; for a file at the top, the
            // parent is the sync folder, which exists already.
            Poco::File(Poco::Path(sync(file)).parent()).createDirectories();
            local(file, "abc");
        }
        if (c.knownSize >= 0) known(c.fullPath, c.knownSize, c.knownTicks);
        std::vector<FSSyncRecordPtr> uploads;
        // A leading "-" is cut off and makes the record a deletion: "-f\moved.txt" becomes a
        // tombstone for f\moved.txt, while "f\new.txt" becomes a live record of 3 bytes.
        for (const std::string& path : c.uploads)
            uploads.push_back(path[0] == '-' ? serverRecord(path.substr(1), 0, 1, true)
                                             : serverRecord(path, 3));
        worker->setUploads(uploads);
        // Counting beforehand keeps the check independent of rows from earlier cases: one more row
        // for a removal, none for a refusal or a missing entry.
        const std::size_t rowsBefore = activities().size();

        const FSSyncRecordPtr tombstone = serverRecord(c.fullPath, 0, c.type, true);
        EXPECT_EQ(c.removed, worker->applyDelete(tombstone, sync(c.fullPath))) << c.name;
        // The paths in this table have no separator, so the record's backslash form and the form
        // on disk are the same text.
        EXPECT_EQ(c.kept, Poco::File(sync(c.fullPath)).exists()) << c.name;
        EXPECT_TRUE(Poco::File(sync()).exists()) << c.name;
        EXPECT_EQ(rowsBefore + (c.removed ? 1 : 0), activities().size()) << c.name;
    }
}

// Contents before their folder: a deleted folder is emptied by its own tombstones first.
TEST_F(SyncConflictTest, EndSyncAppliesDeeperPathsFirst)
{
    // Folder a has to be empty before it can go, and both its entries arrive as tombstones in the
    // same delta.
    Poco::File(sync("a/c")).createDirectories();
    local("a/b.txt", "abc");
    known("a", 0, 0, "laptop", 0);
    known("a\\b.txt", 3);
    known("a\\c", 0, 0, "laptop", 0);
    // Has to equal the base status given to setDelta below, as the merge is refused otherwise and
    // nothing would be deleted.
    ASSERT_TRUE(db->statusSetSave("laptop,100;"));
    // The parent is listed first on purpose: the order found afterwards is then the work of
    // doEndSync and not that of the delta.
    worker->setDelta({serverRecord("a", 0, 0, true, "laptop", 200),
                      serverRecord("a\\b.txt", 0, 1, true, "laptop", 200),
                      serverRecord("a\\c", 0, 0, true, "laptop", 200)},
                     "laptop,100;", "laptop,200;");

    EXPECT_TRUE(worker->doEndSync());
    EXPECT_FALSE(Poco::File(sync("a")).exists());
    std::vector<std::string> order;
    for (const FSActivityPtr& row : activities()) order.push_back(row->getFullPath());
    // Reverse path order puts a behind everything below it, so the folder is empty when its turn
    // comes.
    EXPECT_EQ((std::vector<std::string>{"a\\c", "a\\b.txt", "a"}), order);
    // A delta that was applied is dropped, whereas a failed end step keeps it for another try.
    EXPECT_TRUE(worker->deltaPaths().empty());
    std::string title, message, extra;
    ASSERT_TRUE(worker->getNextNotice(title, message, extra));
    EXPECT_EQ("OrvaneSync", title);
    // Each count adds its number, its word and a blank, which explains the blank at the end;
    // counts of zero are left out.
    EXPECT_EQ("3 removed ", message);
    std::string status;
    db->statusSetGet(status);
    EXPECT_EQ("laptop,200;", status);
}

// Checks where the summary goes and how it reads. An embedded worker posts to the application's
// notification queue, with a "Sync: " prefix and its own title; a standalone one keeps the notice
// for getNextNotice. With two new files and one deletion the embedded text is "Sync: 2 changed 1
// removed ".
TEST_F(SyncConflictTest, EndSyncNoticeTexts)
{
    struct Case {
        bool embedded;
        std::vector<std::string> newFiles;
        std::vector<std::string> conflicting;  ///< local files that differ, unknown to the store
        bool removeOne;
        std::string title;
        std::string message;
    };
    const Case cases[] = {
        {true, {"n1.txt", "n2.txt"}, {}, true, "Orvane Sync", "Sync: 2 changed 1 removed "},
        {false, {}, {"c1.txt", "c2.txt", "c3.txt"}, false, "OrvaneSync", "3 conflicts "},
        {true, {"n3.txt"}, {"c4.txt"}, false, "Orvane Sync", "Sync: 1 changed 1 conflicts "},
    };
    Orvane::AppNotificationQueue()->embeddedMode(false);
    std::string title, message, extra;
    // The queue belongs to the application and not to the fixture, so it is emptied first; a
    // notice left by another test would be read in place of the expected one.
    while (Orvane::AppNotificationQueue()->getNextItem(title, message, extra)) {
    }
    // The sync folder is not cleared between cases, which is why each case uses file names of its
    // own.
    for (const Case& c : cases) {
        db->resetDataStore(
            *std::unique_ptr<Orvane::DataSync::DataSyncStore>(new Orvane::DataSync::DataSyncStore));
        worker.reset(new StepWorker(sync(), dir.file("data"), db));
        worker->connect(fake, c.embedded);
        std::vector<FSSyncRecordPtr> delta;
        for (const std::string& name : c.newFiles) {
            writeFile(cache(name), "new " + name);
            // The content is "new " and the name, so n1.txt gives 4 + 6 = 10 bytes, the size the
            // record must state.
            delta.push_back(serverRecord(name, 4 + name.size()));
        }
        for (const std::string& name : c.conflicting) {
            // Twelve bytes here against six from the server, and no record in the store: that
            // makes it a conflict.
            local(name, "mine, longer");
            writeFile(cache(name), "theirs");
            delta.push_back(serverRecord(name, 6));
        }
        if (c.removeOne) {
            local("old.txt", "abc");
            // Matches old.txt in size and time, so the deletion passes the check for local
            // changes.
            known("old.txt", 3);
            delta.push_back(serverRecord("old.txt", 0, 1, true, "laptop", 200));
        }
        // Taking the base from the database makes it match whatever status the reset left, so the
        // merge is accepted in each round.
        std::string status;
        db->statusSetGet(status);
        worker->setDelta(delta, status, "laptop,200;");

        EXPECT_TRUE(worker->doEndSync()) << c.message;
        for (const std::string& name : c.newFiles)
            EXPECT_EQ("new " + name, readFile(sync(name))) << c.message;
        for (const std::string& name : c.conflicting)
            EXPECT_EQ("mine, longer", readFile(sync(name))) << c.message;
        if (c.embedded) {
            ASSERT_TRUE(Orvane::AppNotificationQueue()->getNextItem(title, message, extra));
            // An embedded worker must not offer the same notice a second time through its own
            // queue.
            EXPECT_FALSE(worker->getNextNotice(title, message, extra));
        } else {
            ASSERT_TRUE(worker->getNextNotice(title, message, extra));
        }
        EXPECT_EQ(c.title, title);
        EXPECT_EQ(c.message, message);
    }
}

TEST_F(SyncConflictTest, AConflictKeepsTheLocalVersionAsAChangeTheNextUploadSends)
{
    // A client that joins anew with its own report.txt: the server's differs.
    local("report.txt", "mine, longer", kConflictLaterTicks);
    writeFile(cache("report.txt"), "theirs");
    // The empty base status matches a database that has not stored any yet, as for a client on its
    // first sync.
    worker->setDelta({serverRecord("report.txt", 6, 1, false, "laptop", 200)}, "", "laptop,200;");
    EXPECT_TRUE(worker->doEndSync());
    EXPECT_EQ("mine, longer", readFile(sync("report.txt")));
    const std::vector<std::string> names = conflictFolderNames(sync());
    ASSERT_EQ(2u, names.size());
    // "(" sorts before ".", so the conflict copy comes ahead of report.txt and is the first of the
    // two names.
    EXPECT_EQ("theirs", readFile(sync(names[0])));

    // The store holds the local version as this client's own change, past what the server
    // has seen: the next upload half sends it.
    Orvane::DataSync::DataSyncStore store;
    ASSERT_TRUE(db->loadDataStore("client-1", store));
    Orvane::DataSync::DataSyncManager manager;
    // Asks for what a peer at status laptop,200; has not seen. The server's own record is covered
    // by that status, so the one result is the local version.
    const auto upload =
        manager.getDeltaRecordSet(store, Orvane::DataSync::DataSyncStatusSet("laptop,200;"));
    ASSERT_EQ(1u, upload.size());
    const FSSyncRecordPtr mine = boost::dynamic_pointer_cast<Orvane::Sync::FSSyncRecord>(upload[0]);
    ASSERT_TRUE(mine);
    EXPECT_EQ("report.txt", mine->getFullPath());
    EXPECT_EQ(12, mine->getSize());
    // Dividing by 10000000 compares whole seconds, because a file system may keep less than the
    // 100-nanosecond units of the record.
    EXPECT_EQ(kConflictLaterTicks / 10000000, mine->getModified() / 10000000);
    // The kept version now counts as made by this client, client-1 with the friendly name pc, and
    // no longer by laptop, whose record it met.
    EXPECT_EQ("client-1", mine->getUpdatePeer());
    EXPECT_EQ("pc", mine->getFriendly());
    EXPECT_FALSE(mine->isDeleted());
}

// With no records there is nothing to apply or announce, yet the new status must be stored. The
// local file, which the store does not know, stays as it is.
TEST_F(SyncConflictTest, EmptyDeltaOnlyAdoptsTheServerStatus)
{
    local("mine.txt", "abc");
    worker->setDelta({}, "", "laptop,100;");
    EXPECT_TRUE(worker->doEndSync());
    EXPECT_EQ(std::vector<std::string>{"mine.txt"}, conflictFolderNames(sync()));
    std::string title, message, extra;
    EXPECT_FALSE(worker->getNextNotice(title, message, extra));
    std::string status;
    db->statusSetGet(status);
    EXPECT_EQ("laptop,100;", status);
}

// A store that missed the delta answers false, so no upload half runs on it; the same delta
// comes again with the next cycle.
TEST_F(SyncConflictTest, EndSyncFailsWhenTheStoreCannotBeSaved)
{
    writeFile(cache("n.txt"), "new");
    worker->setDelta({serverRecord("n.txt", 3)}, "", "laptop,100;");
    // The trigger makes inserts into OBJECT fail while the database stays readable, so the end
    // step breaks at saving and the status can still be checked.
    Orvane::SyncTest::sqlite(dir.file("syncclient.db"),
                             "CREATE TRIGGER refuse BEFORE INSERT ON OBJECT BEGIN "
                             "SELECT RAISE(ABORT, 'refused'); END;");
    EXPECT_FALSE(worker->doEndSync());
    // Delta and status both stay as they were. Had the status moved to laptop,100; the server
    // would take the record as received and n.txt would be lost to this client.
    EXPECT_EQ(std::vector<std::string>{"n.txt"}, worker->deltaPaths());
    std::string status;
    db->statusSetGet(status);
    EXPECT_EQ("", status);
}

TEST_F(SyncConflictTest, EndSyncLeavesTheFolderAloneWhenTheMergeIsRefusedOrStopped)
{
    writeFile(cache("n.txt"), "new");
    // The database has no status yet, so the base someone,1; does not fit and the merge is
    // refused. That still answers true, since it is no failure of the store.
    worker->setDelta({serverRecord("n.txt", 3)}, "someone,1;", "laptop,100;");
    EXPECT_TRUE(worker->doEndSync());
    EXPECT_FALSE(Poco::File(sync("n.txt")).exists());

    worker->setDelta({serverRecord("n.txt", 3)}, "", "laptop,100;");
    // This time the base fits, so the stop request alone prevents the change; the answer is false
    // and the delta is kept.
    worker->requestStop();
    EXPECT_FALSE(worker->doEndSync());
    EXPECT_FALSE(Poco::File(sync("n.txt")).exists());
    EXPECT_EQ(std::vector<std::string>{"n.txt"}, worker->deltaPaths());
}

// A hostile server: records naming places outside the sync folder, directly or through a
// symbolic link in it, change nothing there; the valid records beside them are applied.
TEST_F(SyncConflictTest, HostileDeltaChangesNothingOutsideTheSyncFolder)
{
    const std::string outside = dir.file("outside");
    Poco::File(outside).createDirectory();
    writeFile(outside + "/victim.txt", "abc");
    // Poco creates the link at the path given as the argument, so sync/link leads to the folder
    // outside.
    Poco::File(outside).linkTo(sync("link"));
    local("clash.txt", "mine, longer");
    // The tree the fake server serves from. Its link is a real folder, so the download of
    // link\x.txt has content to deliver and the refusal has to come from the client.
    const std::string base = dir.file("server");
    Poco::File(base + "/link").createDirectories();
    writeFile(base + "/ok.txt", "fine");
    writeFile(base + "/clash.txt", "theirs");
    writeFile(base + "/link/x.txt", "evil");

    FSSyncRecordPtr clash = serverRecord("clash.txt", 6);
    clash->setFriendly("../../x");
    // Three records are invalid by their path alone: two climb above the sync folder and one is
    // empty. The two below link look ordinary by name and pass this first check; the link shows up
    // when they are applied to the disk.
    const std::vector<FSSyncRecordPtr> records = {
        serverRecord("..\\x", 4),
        serverRecord("a\\..\\..\\x", 4),
        serverRecord("", 0, 1, true),
        clash,
        serverRecord("ok.txt", 4),
        serverRecord("link\\x.txt", 4),
        serverRecord("link\\victim.txt", 0, 1, true),
    };
    fake.plan({{"/app/sync/getsyncdelta",
                {deltaReply(deltaReplyBody(records, base, "2", "GETDELTA", "laptop,100;"))}}});
    Orvane::Test::CapturedLog log("Sync");

    bool gotDelta = false;
    ASSERT_TRUE(worker->doGetSyncDelta(gotDelta));
    EXPECT_EQ((std::vector<std::string>{"clash.txt", "ok.txt", "link\\x.txt", "link\\victim.txt"}),
              worker->deltaPaths());
    int invalid = 0;
    // rfind with position 0 tests whether the line starts with the text.
    for (const auto& line : log.lines())
        if (line.text.rfind("Invalid record in delta: ", 0) == 0) ++invalid;
    EXPECT_EQ(3, invalid);
    // Runs the real sequence of delta, download and end step, so the cache is filled by the worker
    // and not by the test.
    ASSERT_TRUE(worker->doDownloadFiles());
    EXPECT_TRUE(worker->doEndSync());

    // Covers both directions at once: x.txt was not written through the link, and victim.txt was
    // not deleted through it.
    EXPECT_EQ((std::vector<std::string>{"victim.txt"}), conflictFolderNames(outside));
    EXPECT_EQ("abc", readFile(outside + "/victim.txt"));
    // Both climbing paths would end here, beside the sync folder: sync/../x and sync/a/../../x
    // name the same place.
    EXPECT_FALSE(Poco::File(dir.file("x")).exists());
    EXPECT_EQ("fine", readFile(sync("ok.txt")));
    EXPECT_EQ("mine, longer", readFile(sync("clash.txt")));
    EXPECT_EQ("theirs", readFile(sync("clash(Conflict_.._.._x_" + conflictLocalDate() + ").txt")));
    std::vector<std::string> rows;
    for (const FSActivityPtr& row : activities())
        rows.push_back(std::to_string(row->getType()) + " " + row->getMessage() + " " +
                       row->getFullPath() + " " + row->getFriendly());
    // The refused records leave no rows. The client's name is shown as received, since its
    // separators are replaced for the file name alone.
    EXPECT_EQ((std::vector<std::string>{
                  "1 ok.txt (" + Orvane::Util::readableFileSize(4, 2) + ") ok.txt laptop",
                  "3 clash.txt (" + Orvane::Util::readableFileSize(6, 2) + ") clash.txt ../../x"}),
              rows);
}

}  // namespace
