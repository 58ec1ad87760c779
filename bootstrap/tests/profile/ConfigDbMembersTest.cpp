// Group member lists: load and save between PEERGROUP/STATUSSET and a record store.

#include "ConfigDbFixture.h"

#include "support/ManualClock.h"
#include "orvane/profile/DataSyncStore.h"
#include "orvane/profile/GroupDataRecord.h"
#include "orvane/profile/PeerRegistryAccess.h"
#include "orvane/settings/ApplicationFlags.h"
#include "orvane/settings/ConfigEx.h"
#include "orvane/settings/MiscSettings.h"
#include "orvane/settings/Settings.h"
#include "orvane/settings/SettingsAccessor.h"
#include "orvane/util/UUIDUtil.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <gtest/gtest.h>

using Orvane::Data::Group;
using Orvane::Data::GroupDataRecord;
using Orvane::Data::GroupDataRecordPtr;
using Orvane::Data::GroupPtr;
using Orvane::Data::PeerID;
using Orvane::Data::RawData;
using Orvane::Data::RawDataPtr;
using Orvane::DataSync::DataSyncStore;
using Orvane::Test::ConfigDbFixture;

namespace {

// Written in lower case, the form in which the store name is compared and in which the SQL below
// looks for GROUPID.
const char* const kGroup = "6f1c2a4e-0d3b-4c5e-8f70-112233445566";
// Has a row in PEERGROUP but none in GROUPTABLE, which serves both as a second membership and as a
// group that cannot be loaded.
const char* const kOtherGroup = "7a2b3c4d-5e6f-4a1b-9c2d-aabbccddeeff";
// Becomes the store's peer name and so the author of the changes made in these tests. The rows
// inserted by SetUp carry P1 instead, which keeps old and new stamps apart.
const char* const kLocalPeer = "11111111-2222-3333-4444-555555555555";

// Finds a member's record by rebuilding its id from the identity text. Going through PeerID gives
// the same text that the record itself reports. The result is null if the record is of another
// type.
GroupDataRecordPtr member(DataSyncStore& store, const std::string& peer)
{
    return boost::dynamic_pointer_cast<GroupDataRecord>(
        store.getRecord(Orvane::Util::createUUIDFromString(PeerID(peer).toString())));
}

// Works on a group with three members: an owner, a plain member and a tombstone. Tests load them
// into a DataSyncStore, change the store, save it and compare the tables, with triggers to make
// chosen statements fail. The shutdown flag is shared by the whole process, so it is cleared
// before and after each test.
class ConfigDbMembersTest : public ConfigDbFixture {
protected:
    void SetUp() override
    {
        // The base class goes first, since db and sql are used right after it.
        ConfigDbFixture::SetUp();
        // The status set "P1,100;" covers the versions of the rows below, the highest of which is
        // 100. The PEERGROUP rows are inserted by position: peer, group, status, updated version
        // and peer, created version and peer, deleted flag. t@h has no row in PEER.
        ASSERT_TRUE(db.groupAdd(GroupPtr(new Group(Poco::UUID(kGroup), "G", "", "pw",
                                                   RawDataPtr(new RawData(Poco::UInt64(0))),
                                                   "P1,100;", Group::GROUP_PRIVATE, "", "", ""))));
        // me: owner; a: member known as a peer; t: tombstone.
        sql(std::string("INSERT INTO PEER (PEERID, NAME) VALUES ('me@h', 'Me'), ('a@h', 'A');"
                        "INSERT INTO PEERGROUP VALUES ") +
            "('me@h', '" + kGroup + "', 'O', 100, 'P1', 90, 'P1', 0), " + "('a@h', '" + kGroup +
            "', 'M', 95, 'P1', 95, 'P1', 0), " + "('t@h', '" + kGroup +
            "', 'M', 99, 'P1', 97, 'P1', 1), " + "('a@h', '" + kOtherGroup +
            "', 'M', 1, 'P9', 1, 'P9', 0);");
        Orvane::RequestApplicationShutdown(false);
    }
    // Some tests make a save request shutdown, and that must not reach the next test.
    void TearDown() override { Orvane::RequestApplicationShutdown(false); }

    // Each call fills a new store, so a second load shows what is in the database and not what an
    // earlier store remembers.
    DataSyncStore load()
    {
        DataSyncStore store;
        EXPECT_TRUE(db.groupDataStoreGet(Poco::UUID(kGroup), Poco::UUID(kLocalPeer), store));
        return store;
    }

    // Limited to kGroup, so a@h's row in the other group does not appear, and sorted so the text
    // can be compared whole.
    std::string rows()
    {
        return query(
            std::string("SELECT PEERID, MEMBERSTATUS, UPDATEDVERSION, UPDATEDPEER, CREATEDVERSION, "
                        "CREATEDPEER, ISDELETED FROM PEERGROUP WHERE GROUPID='") +
            kGroup + "' ORDER BY PEERID;");
    }
    std::string statusSet()
    {
        return query(std::string("SELECT STATUSSET FROM GROUPTABLE WHERE GROUPID='") + kGroup +
                     "';");
    }

    // Time stands still unless a test moves it, so the versions and dates derived from it can be
    // predicted.
    Orvane::Util::ManualClock clock;
};

TEST_F(ConfigDbMembersTest, LoadGivesEveryRowWithItsHeader)
{
    DataSyncStore store = load();
    EXPECT_EQ(kGroup, store.getStoreName());
    EXPECT_EQ(kLocalPeer, store.getPeerName());
    EXPECT_EQ("P1,100;", store.getSyncStatusSet().toString());
    // The total includes the tombstone and the active count leaves it out. Loading is not a
    // change, so nothing is dirty afterwards.
    EXPECT_EQ(3, store.totalCount());
    EXPECT_EQ(2, store.activeCount());
    EXPECT_TRUE(store.getDirtyRecords().empty());
    GroupDataRecordPtr owner = member(store, "me@h");
    ASSERT_TRUE(owner);
    EXPECT_EQ("O", owner->getMemberStatus());
    EXPECT_EQ("me@h", owner->getPeerID().toString());
    EXPECT_EQ(100, owner->getUpdateVersion());
    EXPECT_EQ(90, owner->getCreatedVersion());
    EXPECT_EQ("P1", owner->getUpdatePeer());
    EXPECT_EQ("P1", owner->getCreatedPeer());
    EXPECT_FALSE(owner->isDeleted());
    GroupDataRecordPtr tombstone = member(store, "t@h");
    ASSERT_TRUE(tombstone);
    EXPECT_TRUE(tombstone->isDeleted());
}

TEST_F(ConfigDbMembersTest, RecordIdsAreTheMd5OfTheIdentityText)
{
    DataSyncStore store = load();
    for (const auto& entry : store.getRecords()) {
        GroupDataRecordPtr record = boost::dynamic_pointer_cast<GroupDataRecord>(entry.second);
        ASSERT_TRUE(record);
        // An outside tool computes the hash, so the id is not checked against the code that made
        // it. The identity text goes in as standard input, without a newline, which would alter
        // the hash.
        const Orvane::Test::ToolResult md5 =
            Orvane::Test::runTool("md5sum", {}, record->getPeerID().toString());
        ASSERT_EQ(0, md5.exitCode);
        std::string id = entry.first.toString();
        // A UUID is 36 characters with 4 dashes. Without them it has the 32 hex digits that md5sum
        // prints before the file name.
        id.erase(std::remove(id.begin(), id.end(), '-'), id.end());
        EXPECT_EQ(md5.out.substr(0, 32), id) << record->getPeerID().toString();
    }
}

TEST_F(ConfigDbMembersTest, GroupWithoutRowsLoadsEmptyWithItsStatusSet)
{
    // Only the member rows go. The group's row stays, and the status set comes from there.
    sql(std::string("DELETE FROM PEERGROUP WHERE GROUPID='") + kGroup + "';");
    DataSyncStore store = load();
    EXPECT_EQ(0, store.totalCount());
    EXPECT_EQ("P1,100;", store.getSyncStatusSet().toString());
}

TEST_F(ConfigDbMembersTest, SaveWritesNewMembersTombstonesAndTheStatusSet)
{
    DataSyncStore store = load();
    store.addNewRecord(GroupDataRecordPtr(new GroupDataRecord(PeerID("new@h"), "M")));
    // Deleting keeps the record and marks it as a tombstone, so the save has to update a row, not
    // remove it.
    store.deleteRecord(member(store, "a@h"));
    const Poco::Int64 v1 = clock.now().utcTime();
    const std::string statusText = store.getSyncStatusSet().toString();
    // The clock does not move between the two changes, so the first takes v1 and the second v1 +
    // 1. The local peer's entry keeps the higher one and joins the existing P1 entry.
    EXPECT_EQ(std::string(kLocalPeer) + "," + std::to_string(v1 + 1) + ";P1,100;", statusText);

    ASSERT_TRUE(db.groupDataStoreSave(store));
    EXPECT_TRUE(store.getDirtyRecords().empty());
    const std::string local = kLocalPeer;
    // The deleted a@h takes a new updated version and peer but keeps its created pair 95 and P1.
    // The new member has v1 in both pairs, and the two unchanged rows stay as they were.
    EXPECT_EQ("a@h|M|" + std::to_string(v1 + 1) + "|" + local + "|95|P1|1\n" +
                  "me@h|O|100|P1|90|P1|0\n" + "new@h|M|" + std::to_string(v1) + "|" + local + "|" +
                  std::to_string(v1) + "|" + local + "|0\n" + "t@h|M|99|P1|97|P1|1\n",
              rows());
    // Text and integer look alike in the output above, so the column types are checked separately.
    EXPECT_EQ("integer|integer|integer\n",
              query("SELECT typeof(UPDATEDVERSION), typeof(CREATEDVERSION), typeof(ISDELETED) FROM "
                    "PEERGROUP "
                    "WHERE PEERID='new@h';"));
    EXPECT_EQ(statusText + "\n", statusSet());
    // The unknown member became a peer, seen now (driven clock: 2020-01-01 00:00:00 UTC).
    EXPECT_EQ("new@h||||2020-01-01 00:00:00|0|null\n",
              query("SELECT PEERID, EMAILID, NAME, LOCATION, LASTONLINE, GMTOFFSET, typeof(IMAGE) "
                    "FROM PEER "
                    "WHERE PEERID='new@h';"));

    // Loaded again, the tombstone keeps its flag; saving with nothing dirty changes no row.
    DataSyncStore again = load();
    EXPECT_TRUE(member(again, "a@h")->isDeleted());
    const std::string before = rows();
    // The status set is still written when no record is dirty, and it must come out the same.
    ASSERT_TRUE(db.groupDataStoreSave(again));
    EXPECT_EQ(before, rows());
    EXPECT_EQ(statusText + "\n", statusSet());
}

TEST_F(ConfigDbMembersTest, SaveTellsStoredRowsFromNewOnesWhetherFewOrManyRecordsChange)
{
    // Three changed records among 4 (a good part of the list: the group's rows are read at
    // once) and among 44 (each looked up); the tombstone's row is rewritten, not added again.
    for (const int untouched : {0, 40}) {
        // Undoes the previous pass by removing the added rows and reviving a@h, so both passes
        // begin with the same three members.
        sql(std::string("DELETE FROM PEERGROUP WHERE PEERID LIKE 'x%' OR PEERID='new@h';"
                        "UPDATE PEERGROUP SET ISDELETED=0 WHERE PEERID='a@h';"));
        for (int i = 0; i < untouched; ++i) {
            sql("INSERT INTO PEERGROUP VALUES ('x" + std::to_string(i) + "@h', '" + kGroup +
                "', 'M', 1, 'P1', 1, 'P1', 0);");
        }
        DataSyncStore store = load();
        store.addNewRecord(GroupDataRecordPtr(new GroupDataRecord(PeerID("new@h"), "M")));
        store.deleteRecord(member(store, "a@h"));
        // Makes the tombstone dirty without a new version. Its row must come back with 99 and 97
        // unchanged, and exactly once.
        store.markRecordAsDirty(member(store, "t@h"));
        ASSERT_TRUE(db.groupDataStoreSave(store)) << untouched;
        EXPECT_EQ("a@h|1\nme@h|0\nnew@h|0\nt@h|1\n",
                  query(std::string("SELECT PEERID, ISDELETED FROM PEERGROUP WHERE GROUPID='") +
                        kGroup + "' AND PEERID NOT LIKE 'x%' ORDER BY PEERID;"))
            << untouched;
        EXPECT_EQ("t@h|M|99|P1|97|P1|1\n",
                  query("SELECT PEERID, MEMBERSTATUS, UPDATEDVERSION, UPDATEDPEER, CREATEDVERSION, "
                        "CREATEDPEER, ISDELETED FROM PEERGROUP WHERE PEERID='t@h';"))
            << untouched;
        // The untouched members must be neither lost nor duplicated.
        EXPECT_EQ(std::to_string(untouched) + "\n",
                  query("SELECT count(*) FROM PEERGROUP WHERE PEERID LIKE 'x%';"));
    }
    EXPECT_FALSE(Orvane::RequestApplicationShutdown());
}

TEST_F(ConfigDbMembersTest, FailingSecondRowLeavesEverythingAsBefore)
{
    // Error logs go to a fresh data root.
    Orvane::Test::TempDir root;
    // The settings must point at the temporary directory before ErrorLogRoot is read, or the path
    // would belong to another root.
    Orvane::Settings()->getConfigEx()->init(root.path(), -1, -1);
    Orvane::Settings()->getMisc()->init(root.path(), "orvane.example");
    Orvane::Settings()->getConfigEx()->setValue("EnableErrorLog", true);
    const std::string logs = Orvane::Settings()->getSetting("ErrorLogRoot").getString();
    Poco::File(logs).createDirectories();

    // N counts the inserts made from here on. The first save insert raises it to 1, and the second
    // then meets the refusing trigger. In SQLite, ABORT undoes just the failing statement and
    // leaves the transaction open, so removing the first row depends on the save rolling back.
    sql("CREATE TABLE N (c INTEGER); INSERT INTO N VALUES (0);"
        "CREATE TRIGGER count_rows AFTER INSERT ON PEERGROUP BEGIN UPDATE N SET c = c + 1; END;"
        "CREATE TRIGGER refuse_second BEFORE INSERT ON PEERGROUP WHEN (SELECT c FROM N) >= 1 "
        "BEGIN SELECT RAISE(ABORT, 'second row refused'); END;");
    const std::string rowsBefore = rows();
    const std::string peersBefore = query("SELECT PEERID FROM PEER ORDER BY PEERID;");
    DataSyncStore store = load();
    store.addNewRecord(GroupDataRecordPtr(new GroupDataRecord(PeerID("x@h"), "M")));
    store.addNewRecord(GroupDataRecordPtr(new GroupDataRecord(PeerID("y@h"), "M")));

    EXPECT_FALSE(db.groupDataStoreSave(store));
    EXPECT_EQ(rowsBefore, rows());
    EXPECT_EQ("P1,100;\n", statusSet());
    EXPECT_EQ(peersBefore, query("SELECT PEERID FROM PEER ORDER BY PEERID;"));
    // The counter is back at 0, which shows that the first insert was undone along with its
    // trigger's work.
    EXPECT_EQ("0\n", query("SELECT c FROM N;"));
    // The records stay dirty after a failure, so a later save would still include them.
    EXPECT_EQ(2u, store.getDirtyRecords().size());
    // A database error during the save asks the application to shut down. A group that does not
    // exist does not, as a later test shows.
    EXPECT_TRUE(Orvane::RequestApplicationShutdown());
    bool loggedError = false;
    for (const auto& line : log.lines()) {
        loggedError = loggedError || line.text.find("second row refused") != std::string::npos;
    }
    EXPECT_TRUE(loggedError);
    std::string errorLog;
    // The log's file name is not assumed: the contents of whatever lies in the directory are
    // joined and searched.
    for (Poco::DirectoryIterator it(logs), end; it != end; ++it)
        errorLog += Orvane::Test::readFile(it->path());
    EXPECT_NE(std::string::npos, errorLog.find("GroupDataStoreSave Failed"));
    EXPECT_NE(std::string::npos, errorLog.find("second row refused"));
    // No transaction stays open: the next write lands on the file.
    db.setConfigValue("S", "N", "V");
    EXPECT_EQ("V\n", query("SELECT VALUE FROM CONFIG;"));
}

TEST_F(ConfigDbMembersTest, RowThatChangesNothingRaisesAndRollsBack)
{
    // IGNORE skips the second insert without an error, so the statement succeeds with 0 changed
    // rows. Only the save's own check of the row count can notice that.
    sql("CREATE TABLE N (c INTEGER); INSERT INTO N VALUES (0);"
        "CREATE TRIGGER count_rows AFTER INSERT ON PEERGROUP BEGIN UPDATE N SET c = c + 1; END;"
        "CREATE TRIGGER ignore_second BEFORE INSERT ON PEERGROUP WHEN (SELECT c FROM N) >= 1 "
        "BEGIN SELECT RAISE(IGNORE); END;");
    const std::string rowsBefore = rows();
    DataSyncStore store = load();
    store.addNewRecord(GroupDataRecordPtr(new GroupDataRecord(PeerID("x@h"), "M")));
    store.addNewRecord(GroupDataRecordPtr(new GroupDataRecord(PeerID("y@h"), "M")));
    try {
        db.groupDataStoreSave(store);
        // Reached only if the save returns normally.
        FAIL() << "no assertion";
    } catch (const Poco::AssertionViolationException& e) {
        EXPECT_NE(std::string::npos, e.message().find("num > 0")) << e.message();
    }
    // The exception must not leave the first row behind or the transaction open. Unlike an SQL
    // error, this path does not set the shutdown flag.
    EXPECT_EQ(rowsBefore, rows());
    EXPECT_EQ("P1,100;\n", statusSet());
    EXPECT_EQ("0\n", query("SELECT c FROM N;"));
    EXPECT_FALSE(Orvane::RequestApplicationShutdown());
}

TEST_F(ConfigDbMembersTest, FailingStatusSetUpdateUndoesTheRows)
{
    // Lets the member rows through and blocks the group's update, which proves that both belong to
    // one transaction. The new peer entry for x@h must vanish too.
    sql("CREATE TRIGGER keep BEFORE UPDATE ON GROUPTABLE BEGIN SELECT RAISE(ABORT, 'group kept'); "
        "END;");
    const std::string rowsBefore = rows();
    DataSyncStore store = load();
    store.addNewRecord(GroupDataRecordPtr(new GroupDataRecord(PeerID("x@h"), "M")));
    EXPECT_FALSE(db.groupDataStoreSave(store));
    EXPECT_EQ(rowsBefore, rows());
    EXPECT_EQ("0\n", query("SELECT count(*) FROM PEER WHERE PEERID='x@h';"));
    EXPECT_EQ(1u, store.getDirtyRecords().size());
    EXPECT_TRUE(Orvane::RequestApplicationShutdown());
}

TEST_F(ConfigDbMembersTest, UnknownMembersGoThroughThePeerRegistry)
{
    std::vector<std::string> offered;
    // The installed function takes over the adding of peers. It notes who was offered and returns
    // false, which means the add was refused.
    Orvane::Data::PeerRegistryAccess::install([&offered](const Orvane::Data::PeerPtr& peer) {
        offered.push_back(peer->getPeerID().toString());
        return false;
    });
    DataSyncStore store = load();
    store.addNewRecord(GroupDataRecordPtr(new GroupDataRecord(PeerID("x@h"), "M")));
    store.updateRecord(member(store, "a@h"));  // a known peer: not offered
    const bool saved = db.groupDataStoreSave(store);
    // Removed before the checks, since the function holds a reference to the local list and must
    // not outlive it.
    Orvane::Data::PeerRegistryAccess::install(nullptr);
    EXPECT_TRUE(saved);  // a refused add does not stop the save
    EXPECT_EQ(std::vector<std::string>{"x@h"}, offered);
    EXPECT_TRUE(logged("Error Adding Peer!"));
    // The member row is written although no peer row exists, so PEERGROUP may name identities that
    // PEER lacks.
    EXPECT_EQ("1|0\n", query("SELECT (SELECT count(*) FROM PEERGROUP WHERE PEERID='x@h'), "
                             "(SELECT count(*) FROM PEER WHERE PEERID='x@h');"));
}

TEST_F(ConfigDbMembersTest, GroupWithoutRowIsRefusedAndStoreUntouched)
{
    DataSyncStore store;
    // Member rows alone are not enough: without a row in GROUPTABLE the load is refused and the
    // store keeps its empty name.
    EXPECT_FALSE(db.groupDataStoreGet(Poco::UUID(kOtherGroup), Poco::UUID(kLocalPeer), store));
    EXPECT_EQ("", store.getStoreName());
    EXPECT_EQ(0, store.totalCount());

    // Sets the store up by hand, because the load above gave nothing to save.
    store.init(kOtherGroup, "", kLocalPeer);
    store.addNewRecord(GroupDataRecordPtr(new GroupDataRecord(PeerID("x@h"), "M")));
    EXPECT_FALSE(db.groupDataStoreSave(store));
    EXPECT_EQ(1u, store.getDirtyRecords().size());
    EXPECT_EQ("0\n", query("SELECT count(*) FROM PEERGROUP WHERE PEERID='x@h';"));
    EXPECT_FALSE(Orvane::RequestApplicationShutdown());
}

TEST_F(ConfigDbMembersTest, MemberStatusAndMembership)
{
    // Two broken rows, one with an empty status and one with NULL. Both must read as an empty
    // status.
    sql(std::string(
            "INSERT INTO PEERGROUP (PEERID, GROUPID, MEMBERSTATUS, ISDELETED) VALUES ('e@h', '") +
        kGroup + "', '', 0), ('n@h', '" + kGroup + "', NULL, 0);");
    struct Case {
        const char* peer;
        const char* status;
    };
    for (const Case& c : {Case{"me@h", "O"}, Case{"a@h", "M"}, Case{"t@h", ""},
                          Case{"nobody@h", ""}, Case{"e@h", ""}, Case{"n@h", ""}}) {
        EXPECT_EQ(c.status, db.getPeerGroupMemberStatus(PeerID(c.peer), Poco::UUID(kGroup)))
            << c.peer;
    }
    // A tombstone and an unknown peer also answer with an empty status, but without an error, so
    // the log tells bad data from plain absence.
    EXPECT_EQ(2, errorCount());  // the two rows without status

    // The set is replaced, not added to: "stale" has to go, and a peer whose only row is a
    // tombstone ends with an empty set.
    std::set<std::string> groups{"stale"};
    db.getPeerGroupMembership(PeerID("a@h"), groups);
    EXPECT_EQ((std::set<std::string>{kGroup, kOtherGroup}), groups);
    db.getPeerGroupMembership(PeerID("t@h"), groups);
    EXPECT_TRUE(groups.empty());
}

TEST_F(ConfigDbMembersTest, RemovePeersForGroupTakesTombstonesToo)
{
    db.removePeersForGroup(kGroup);
    EXPECT_EQ("", rows());
    // The remaining row is a@h in the other group.
    EXPECT_EQ("1\n", query("SELECT count(*) FROM PEERGROUP;"));
}

TEST(ConfigDbMembersUnopened, AnswersEmpty)
{
    // Never opened, so the calls must cope without a connection instead of failing on a missing
    // one.
    Orvane::Misc::ConfigDb db;
    DataSyncStore store;
    std::set<std::string> groups{"kept"};
    EXPECT_FALSE(db.groupDataStoreGet(Poco::UUID(kGroup), Poco::UUID(kLocalPeer), store));
    EXPECT_FALSE(db.groupDataStoreSave(store));
    EXPECT_EQ("", db.getPeerGroupMemberStatus(PeerID("a@h"), Poco::UUID(kGroup)));
    db.getPeerGroupMembership(PeerID("a@h"), groups);
    // Without a connection the set is left as it was, while an open database clears it first.
    // Callers cannot rely on old entries being gone.
    EXPECT_EQ(1u, groups.size());
    // Returns nothing to check. The test passes if the call comes back without an exception.
    db.removePeersForGroup(kGroup);
}

}  // namespace
