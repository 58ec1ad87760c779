/*
 * Runs real folder scans over a temporary tree and checks the records they leave in the client's
 * database. A test builds files on disk, runs a pass to its end, changes the tree and runs
 * another; stored() and live() then reload the records, which are keyed by paths with backslashes.
 * Things that vanish stay stored as records marked deleted, so tests look at live() for what
 * exists and at stored() for the tombstones. Pauses go to a substitute that notes their length and
 * advances a manual clock, so passes take no real waiting time.
 */
#include "SyncTestSupport.h"
#include "clients/sync/FSSyncUtil.h"
#include "clients/sync/FolderCacheActivity.h"

#include "orvane/activity/InterruptibleWait.h"
#include "orvane/settings/ConfigEx.h"
#include "orvane/settings/SettingsAccessor.h"
#include "support/CapturedLog.h"
#include "support/FileModeSupport.h"
#include "support/ManualClock.h"
#include "support/TestSupport.h"

#include <Poco/File.h>
#include <Poco/Timestamp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Orvane;
namespace OT = Orvane::Test;

namespace {

typedef std::map<std::string, Sync::FSSyncRecordPtr> ByPath;

// setPacing picks these by position: pause before the pass, pause before a folder, files per pass.
const char* const kPacingKeys[] = {"SyncScanPassPauseMs", "SyncScanFolderPauseMs",
                                   "SyncScanFilesPerPass"};

/// The pacing settings as the test gives them; an empty field reads as the default.
void setPacing(const Data::VariantField& pass, const Data::VariantField& folder,
               const Data::VariantField& files)
{
    Orvane::Settings()->getConfigEx()->setValue(kPacingKeys[0], pass);
    Orvane::Settings()->getConfigEx()->setValue(kPacingKeys[1], folder);
    Orvane::Settings()->getConfigEx()->setValue(kPacingKeys[2], files);
}

/// A scan whose listing of one folder fails.
class FailingListing : public Sync::FolderCacheActivity {
public:
    FailingListing(const std::string& syncPath, const boost::shared_ptr<Sync::FSSyncDB>& db,
                   const std::string& failing)
        : Sync::FolderCacheActivity(syncPath, db, "client", "pc"), _failing(failing)
    {
    }
    // Ends the scan here, before _failing is destroyed and the override is lost; left to the base
    // destructor, a running scan could still call listItems on a half-destroyed object.
    ~FailingListing() override
    {
        stop();
        wait();
    }

protected:
    // Fails for the one absolute path that equals _failing and lists other folders as usual, so
    // the rest of the pass runs normally.
    std::vector<Sync::FolderItem> listItems(const std::string& absolutePath) override
    {
        if (absolutePath == _failing) throw Poco::IOException("listing failed");
        return Sync::FolderCacheActivity::listItems(absolutePath);
    }

private:
    std::string _failing;
};

class FolderScan : public ::testing::Test {
protected:
    FolderScan() : sync(dir.file("OrvaneSync")), db(new Sync::FSSyncDB())
    {
        Poco::File(sync).createDirectories();
        // The database lies beside the synced folder, not in it, so a scan does not meet its own
        // file.
        EXPECT_TRUE(db->openDB(dir.file("syncclient.db"), ""));
        // The settings are shared by the process, so values left by an earlier test are cleared to
        // get the defaults back.
        setPacing(Data::VariantField(), Data::VariantField(), Data::VariantField());
        // Receives milliseconds and advances the clock in microseconds: a 5000 ms pause moves it
        // by 5,000,000. The lock covers the list while a scan adds to it; tests read it after
        // wait() has returned.
        Util::InterruptibleWait::setSource([this](long ms) {
            std::lock_guard<std::mutex> lock(mutex);
            pauses.push_back(ms);
            clock.advance(ms * 1000);
        });
    }
    // The installed function holds this fixture's address, so it must be removed before the
    // fixture goes away.
    ~FolderScan() override { Util::InterruptibleWait::setSource(nullptr); }

    std::string at(const std::string& rel) const { return sync + "/" + rel; }
    void folder(const std::string& rel) { Poco::File(at(rel)).createDirectories(); }
    void file(const std::string& rel, const std::string& bytes = "data")
    {
        OT::writeFile(at(rel), bytes);
    }
    void remove(const std::string& rel) { Poco::File(at(rel)).remove(true); }

    /// Runs one pass to its end.
    void pass(Sync::FolderCacheActivity& scan)
    {
        scan.start();
        scan.wait();
    }
    // The scan object ends with this call, so its limit flag is copied to the fixture for later
    // checks. The result tells whether the pass changed records.
    bool pass()
    {
        Sync::FolderCacheActivity scan(sync, db, "client", "pc");
        pass(scan);
        limitReached = scan.isLimitReached();
        return scan.hasChanges();
    }

    // Replaces the stored records with an empty store and leaves the disk alone, so the next pass
    // sees the whole tree as new.
    void reset()
    {
        DataSync::DataSyncStore none;
        EXPECT_TRUE(db->resetDataStore(none));
    }

    /// Every stored record by full path.
    ByPath stored()
    {
        // Loads afresh from the database on every call, so a map taken before a pass keeps the old
        // values and can be compared with one taken after it.
        DataSync::DataSyncStore store;
        EXPECT_TRUE(db->loadDataStore("client", store));
        ByPath records;
        for (const auto& entry : store.getRecords()) {
            Sync::FSSyncRecordPtr record =
                boost::dynamic_pointer_cast<Sync::FSSyncRecord>(entry.second);
            records[record->getFullPath()] = record;
        }
        return records;
    }
    std::set<std::string> live()
    {
        std::set<std::string> paths;
        for (const auto& entry : stored()) {
            if (!entry.second->isDeleted()) paths.insert(entry.first);
        }
        return paths;
    }

    Util::ManualClock clock;
    OT::TempDir dir;
    std::string sync;
    boost::shared_ptr<Sync::FSSyncDB> db;
    std::mutex mutex;
    std::vector<long> pauses;
    bool limitReached = false;
};

std::vector<std::string> tracesWith(const OT::CapturedLog& log, const std::string& start)
{
    std::vector<std::string> lines;
    for (const auto& line : log.lines()) {
        if (line.text.compare(0, start.size(), start) == 0) lines.push_back(line.text);
    }
    return lines;
}

}  // namespace

TEST_F(FolderScan, NewTreeBecomesRecordsAndAnUnchangedTreeChangesNothing)
{
    file("a.txt", "12345");
    folder("d/e");
    file("d/b.sh", "#!");
    ::chmod(at("d/b.sh").c_str(), 0755);
    ASSERT_TRUE(pass());
    EXPECT_FALSE(limitReached);

    ByPath records = stored();
    // The synced folder itself gets no record, and the parent of a top-level entry is the empty
    // text.
    ASSERT_EQ((std::set<std::string>{"a.txt", "d", "d\\b.sh", "d\\e"}), live());
    const Sync::FSSyncRecord& a = *records["a.txt"];
    EXPECT_EQ(1, a.getType());
    EXPECT_EQ("a.txt", a.getName());
    EXPECT_EQ("", a.getParent());
    EXPECT_EQ(5, a.getSize());
    EXPECT_EQ(Poco::File(at("a.txt")).getLastModified().utcTime(), a.getModified());
    EXPECT_EQ("pc", a.getFriendly());
    EXPECT_EQ("client", a.getCreatedPeer());
    const Sync::FSSyncRecord& script = *records["d\\b.sh"];
    EXPECT_EQ("d", script.getParent());
    EXPECT_EQ("x,", script.getAttribs());
    // The id is made from the path with slashes, although the record holds "d\b.sh". The same
    // relative path therefore gives the same id in later passes, which lets a returning file find
    // its old record.
    EXPECT_EQ(Util::createUUIDFromString("d/b.sh"), script.getID());
    const Sync::FSSyncRecord& e = *records["d\\e"];
    EXPECT_EQ(0, e.getType());
    EXPECT_EQ("d", e.getParent());
    // A folder's record has 0 for size and time, whatever the folder on disk shows.
    EXPECT_EQ(0, e.getSize());
    EXPECT_EQ(0, e.getModified());
    // Reads the column directly: the table stores "d/e" while the loaded object says "d\e".
    EXPECT_EQ("d/e", SyncTest::sqlite(dir.file("syncclient.db"),
                                      "select FULLPATH from OBJECT where TYPE=0 and NAME='e';"));

    EXPECT_FALSE(pass());
}

TEST_F(FolderScan, SkippedNamesLeaveNoRecordsAndNamesThatCannotTravelAreLogged)
{
    // These eight names are dropped without a trace: the six log lines counted at the end belong
    // to other names.
    for (const char* name : {"~lock", ".hidden", "a.tmp", "desktop.ini", "f(Conflict_1).txt",
                             "orvane.db", "Thumbs.db", "sync.ico"})
        file(name);
    folder(".orvanecache/inner");
    file(".orvanecache/inner/x");
    // The cache folder's name is matched inside a longer name too, so this folder and its file are
    // left out.
    folder("my.orvanecache.old");
    file("my.orvanecache.old/y");
    // On a Unix disk a backslash is an ordinary character in a name, but records use it as the
    // separator, so this one name would read as two levels.
    file("back\\slash");
    file("ctl\x01name");
    // The bytes 0xff and 0xfe cannot occur in valid UTF-8.
    file("bad\xff\xfe");
    folder("dir\\slash");
    // Appears neither in the records nor in the log, which shows that a refused folder is not
    // entered.
    file("dir\\slash/z");
    file("kept");
    // Following this link would lead the scan out of the synced folder and through the whole file
    // system.
    ASSERT_EQ(0, ::symlink("/", at("root").c_str()));
    ASSERT_EQ(0, ::symlink(at("kept").c_str(), at("link").c_str()));

    OT::CapturedLog log("FolderCacheActivity");
    Sync::FolderCacheActivity scan(sync, db, "client", "pc");
    pass(scan);
    EXPECT_EQ(std::set<std::string>{"kept"}, live());
    // The names, not the links, are the ones the worker tells the user about.
    const std::vector<std::string> untransferable = scan.getUntransferable();
    EXPECT_EQ((std::set<std::string>{"back\\slash", "ctl\x01name", "bad\xff\xfe", "dir\\slash"}),
              std::set<std::string>(untransferable.begin(), untransferable.end()));
    // The set above would hide a name reported twice; the count of the list does not.
    EXPECT_EQ(4u, untransferable.size());
    const std::vector<std::string> invalid = tracesWith(log, "FCA: Ignoring invalid file: ");
    const std::set<std::string> logged(invalid.begin(), invalid.end());
    for (const char* rel :
         {"back\\slash", "ctl\x01name", "bad\xff\xfe", "dir\\slash", "root", "link"})
        EXPECT_EQ(1u, logged.count(std::string("FCA: Ignoring invalid file: ") + rel)) << rel;
    EXPECT_EQ(6u, invalid.size());
}

TEST_F(FolderScan, FilesOfTwoThousandMebibytesOrMoreAreNotRecorded)
{
    // The root comes first: the file that fits then ends the pass at the size limit.
    file("big");
    folder("sub");
    file("sub/fits");
    ::truncate(at("big").c_str(), Sync::kMaxSyncFileSize);
    ::truncate(at("sub/fits").c_str(), Sync::kMaxSyncFileSize - 1);
    OT::CapturedLog log("FolderCacheActivity");
    pass();
    // A single recorded file sets the flag, far below the default of 101 files, so the pass is
    // limited by bytes as well as by file count.
    EXPECT_TRUE(limitReached);
    // The limit itself is already too large: "big" has exactly kMaxSyncFileSize bytes and is
    // refused, "fits" has one byte less and is recorded.
    EXPECT_EQ((std::set<std::string>{"sub", "sub\\fits"}), live());
    EXPECT_EQ(std::vector<std::string>{"FCA: Ignoring invalid file: big"},
              tracesWith(log, "FCA: Ignoring invalid file: "));
}

TEST_F(FolderScan, PacingSettingsDecideFilesPerPassAndPauses)
{
    folder("d");
    for (int i = 0; i < 150; ++i) file("d/f" + std::to_string(i));
    // A file setting of 0 means no limit, and a pause of 0 or less asks for no wait. With 151
    // allowed and 150 present the limit is not reached, so the flag stays false.
    const struct {
        Data::VariantField pass, folder, files;
        std::size_t firstPass;
        bool limit;
        std::vector<long> pausesAsked;
    } cases[] = {
        // Defaults: 101 files, 5 s before the walk, 50 ms before each of the two folders.
        {Data::VariantField(),
         Data::VariantField(),
         Data::VariantField(),
         101,
         true,
         {5000, 50, 50}},
        {0, 0, 0, 150, false, {}},
        {7, 3, 10, 10, true, {7, 3, 3}},
        {-5, 0, 151, 150, false, {}},
    };
    for (const auto& c : cases) {
        reset();
        setPacing(c.pass, c.folder, c.files);
        pauses.clear();
        pass();
        // With the defaults this is 101 files and the folder, 102 records.
        EXPECT_EQ(c.firstPass + 1, live().size());  // the folder "d" too
        EXPECT_EQ(c.limit, limitReached);
        EXPECT_EQ(c.pausesAsked, pauses);
    }
    // The next passes go on where the limit stopped the last.
    setPacing(Data::VariantField(), Data::VariantField(), Data::VariantField());
    reset();
    pass();
    pass();
    EXPECT_FALSE(limitReached);
    // The second pass adds the 49 files left over: 101 + 49 + 1 folder = 151.
    EXPECT_EQ(151u, live().size());
}

TEST_F(FolderScan, RemovedFolderTombstonesItselfAndWhatWasBelowItOnly)
{
    // The neighbours of "a" catch a path match that is too loose: "ab" shares its beginning, "xa"
    // its end, and "q/a" has the same name one level down.
    for (const char* name : {"a", "ab", "xa", "axb", "a_b"}) {
        folder(name);
        file(std::string(name) + "/f");
    }
    folder("a/sub");
    file("a/sub/g");
    folder("q/a");
    file("q/a/h");
    pass();
    remove("a");
    // Here the file goes and its folder stays, so "ab" must remain live while "ab\f" becomes a
    // tombstone.
    remove("ab/f");
    pass();
    EXPECT_EQ((std::set<std::string>{"ab", "xa", "xa\\f", "axb", "axb\\f", "a_b", "a_b\\f", "q",
                                     "q\\a", "q\\a\\h"}),
              live());
    ByPath records = stored();
    for (const char* gone : {"a", "a\\f", "a\\sub", "a\\sub\\g", "ab\\f"})
        EXPECT_TRUE(records[gone]->isDeleted()) << gone;
}

TEST_F(FolderScan, FolderThatCannotBeListedKeepsItsRecords)
{
    folder("d");
    file("d/one");
    file("d/two");
    pass();
    // A failed listing must not be taken for an empty folder, or both files would be marked
    // deleted although they are still on disk.
    FailingListing scan(sync, db, at("d"));
    pass(scan);
    EXPECT_EQ((std::set<std::string>{"d", "d\\one", "d\\two"}), live());
}

TEST_F(FolderScan, ChangedSizeOrSecondUpdatesAndATimeSetFromTheRecordDoesNot)
{
    file("same-size", "aaaa");
    file("applied", "bbbb");
    file("grown", "cc");
    file("guarded.txt", "dd");
    pass();
    ByPath before = stored();

    // The size stays at four bytes, so the new time alone has to cause the update.
    OT::runTool("touch", {"-d", "2001-02-03 04:05:06", at("same-size")});
    // A download sets its file's time from the record: a whole second.
    Poco::File(at("applied"))
        .setLastModified(Poco::Timestamp::fromUtcTime(before["applied"]->getModified()));
    file("grown", "cccccc");
    file("guarded.txt", "dddddd");
    // A conflict copy beside "guarded.txt" makes the scan leave that file's record alone: it keeps
    // size 2 and its version although the file now has six bytes.
    file("guarded(Conflict_pc).txt", "x");
    ASSERT_TRUE(pass());

    ByPath after = stored();
    EXPECT_NE(before["same-size"]->getModified(), after["same-size"]->getModified());
    EXPECT_GT(after["same-size"]->getUpdateVersion(), before["same-size"]->getUpdateVersion());
    EXPECT_EQ(before["applied"]->getUpdateVersion(), after["applied"]->getUpdateVersion());
    EXPECT_EQ(6, after["grown"]->getSize());
    EXPECT_EQ(2, after["guarded.txt"]->getSize());
    EXPECT_EQ(before["guarded.txt"]->getUpdateVersion(), after["guarded.txt"]->getUpdateVersion());
}

TEST_F(FolderScan, ChangedAndVanishedFilesKeepTheFieldsTheScanDoesNotCompare)
{
    file("changed", "1");
    file("vanished", "2");
    file("kept", "3");
    pass();
    // Writes values that differ from what the scan would put in a new record ("pc", "client"), so
    // a record rebuilt from scratch instead of updated shows up below.
    SyncTest::sqlite(dir.file("syncclient.db"),
                     "update OBJECT set FLAGS='flag', FRIENDLY='other pc', CREATEDPEER='server', "
                     "CREATEDVERSION=7;");
    file("changed", "11");
    remove("vanished");
    ASSERT_TRUE(pass());

    ByPath records = stored();
    EXPECT_EQ(2, records["changed"]->getSize());
    EXPECT_TRUE(records["vanished"]->isDeleted());
    for (const char* path : {"changed", "vanished", "kept"}) {
        const Sync::FSSyncRecord& record = *records[path];
        EXPECT_EQ("flag", record.getFlags()) << path;
        EXPECT_EQ("other pc", record.getFriendly()) << path;
        EXPECT_EQ("server", record.getCreatedPeer()) << path;
        EXPECT_EQ(7, record.getCreatedVersion()) << path;
    }
    // The update peer does change: it names the client whose scan saw the new size, while the
    // creator stays "server".
    EXPECT_EQ("client", records["changed"]->getUpdatePeer());
}

TEST_F(FolderScan, VanishedFilesOfAFolderTakeTheirVersionsInIdOrder)
{
    const std::vector<std::string> names = {"a", "b", "c", "d", "e", "f", "g", "h"};
    folder("d");
    // Recorded in two passes, so the rows' order is not the ids' order.
    for (std::size_t i = 0; i < names.size(); ++i) {
        file("d/" + names[i]);
        // With eight names this is index 3, so "a" to "d" are recorded first and "e" to "h" by the
        // pass after the loop.
        if (i == names.size() / 2 - 1) pass();
    }
    pass();
    for (const std::string& name : names) remove("d/" + name);
    pass();
    std::vector<Sync::FSSyncRecordPtr> gone;
    for (const auto& entry : stored()) {
        if (entry.first == "d") continue;
        ASSERT_TRUE(entry.second->isDeleted()) << entry.first;
        gone.push_back(entry.second);
    }
    ASSERT_EQ(names.size(), gone.size());
    // Sorted by id, the update versions must rise strictly, which fixes the order in which one
    // folder's deletions are numbered whatever the order of the rows.
    std::sort(gone.begin(), gone.end(),
              [](const Sync::FSSyncRecordPtr& a, const Sync::FSSyncRecordPtr& b) {
        return a->getID() < b->getID();
    });
    for (std::size_t i = 1; i < gone.size(); ++i)
        EXPECT_LT(gone[i - 1]->getUpdateVersion(), gone[i]->getUpdateVersion());
}

TEST_F(FolderScan, NewFileWhoseIdARowOfAnotherPathHoldsIsLeftOut)
{
    // A row under another path with the id the new file's path makes.
    Sync::FSSyncRecordPtr other(new Sync::FSSyncRecord(
        Util::createUUIDFromString("new.txt"), 1, "other", "", "other", 1, 1000, "", "", "pc"));
    // Added straight to the database, since a scan would not give the path "other" an id made from
    // "new.txt".
    ASSERT_TRUE(db->objectAdd(other));
    folder("other");  // present, so the row stays as it is
    file("new.txt");
    file("plain.txt");
    pass();
    // The clash costs the one file its record and does not end the pass: "plain.txt" is still
    // recorded.
    EXPECT_EQ((std::set<std::string>{"other", "plain.txt"}), live());
    EXPECT_EQ(0, stored()["other"]->getUpdateVersion());
}

TEST_F(FolderScan, DeletedFileThatReturnsRevivesItsRecord)
{
    file("f", "one");
    pass();
    remove("f");
    pass();
    EXPECT_TRUE(stored()["f"]->isDeleted());
    // The path gives the same id as before, so the file meets its own tombstone, which becomes
    // live again with the new size of five bytes.
    file("f", "three");
    pass();
    const Sync::FSSyncRecordPtr back = stored()["f"];
    EXPECT_FALSE(back->isDeleted());
    EXPECT_EQ(5, back->getSize());
}

TEST_F(FolderScan, AFolderMadeAgainAfterItsDeletionRevivesAndCanBeDeletedAgain)
{
    folder("d");
    file("d/f", "one");
    folder("empty");
    pass();
    // Kept from before the deletion, to show later that the revived folder has a newer version and
    // not its first one.
    const Poco::Int64 first = stored()["d"]->getUpdateVersion();
    remove("d");
    remove("empty");
    pass();
    ASSERT_TRUE(stored()["d"]->isDeleted());
    ASSERT_TRUE(stored()["empty"]->isDeleted());

    // Made again, the one with a file, the other empty: both live with newer versions, so
    // both travel.
    folder("d");
    file("d/f", "two");
    folder("empty");
    ASSERT_TRUE(pass());
    EXPECT_EQ((std::set<std::string>{"d", "d\\f", "empty"}), live());
    ByPath records = stored();
    EXPECT_GT(records["d"]->getUpdateVersion(), first);
    EXPECT_EQ(0, records["d"]->getType());
    EXPECT_EQ(0, records["empty"]->getType());
    EXPECT_EQ(3, records["d\\f"]->getSize());

    // Deleted again: the folder and the file below it go.
    remove("d");
    // A revived record must be a full one again: if the folder or its file had come back
    // incomplete, this second removal would not turn both into tombstones.
    ASSERT_TRUE(pass());
    EXPECT_EQ(std::set<std::string>{"empty"}, live());
    records = stored();
    EXPECT_TRUE(records["d"]->isDeleted());
    EXPECT_TRUE(records["d\\f"]->isDeleted());
}

TEST_F(FolderScan, ANameOfAnotherKindTakesItsKindWhenItComesBack)
{
    file("x", "file");
    folder("y");
    pass();
    remove("x");
    remove("y");
    pass();
    // The kinds are swapped after a pass has marked both names deleted, so the scan revives each
    // tombstone as the other kind.
    folder("x");
    file("y", "now a file");
    pass();
    ByPath records = stored();
    EXPECT_FALSE(records["x"]->isDeleted());
    EXPECT_EQ(0, records["x"]->getType());
    // The old file had four bytes; as a folder the record must drop that size.
    EXPECT_EQ(0, records["x"]->getSize());
    EXPECT_FALSE(records["y"]->isDeleted());
    EXPECT_EQ(1, records["y"]->getType());
    EXPECT_EQ(10, records["y"]->getSize());
}

TEST_F(FolderScan, ReadOnlyFileBecomesWritable)
{
    file("ro");
    ::chmod(at("ro").c_str(), 0444);
    pass();
    // The mask compares the bits of 0644 alone: the file began at 0444, so the owner's write bit
    // must have been added and the read bits kept.
    EXPECT_EQ(0644, OT::modeOf(at("ro")) & 0644);
    EXPECT_EQ(std::set<std::string>{"ro"}, live());
}

TEST_F(FolderScan, StopEndsTheFirstPauseAndStillSaves)
{
    // Brings back real waits, because the fixture's substitute returns at once and would leave no
    // pause to interrupt.
    Util::InterruptibleWait::setSource(nullptr);
    // 600000 ms is ten minutes, so the test finishes promptly only if stop() cuts the pause short.
    setPacing(600000, Data::VariantField(), Data::VariantField());
    file("f");
    Sync::FolderCacheActivity scan(sync, db, "client", "pc");
    scan.start();
    scan.stop();
    scan.wait();
    EXPECT_TRUE(scan.isStopped());
    // The pause comes before the walk, so a scan stopped in it has not yet recorded "f".
    EXPECT_TRUE(live().empty());
}
