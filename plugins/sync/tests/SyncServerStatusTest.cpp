// The owner's management operations: the status, the embedded client's switch and the guest
// users admitted to sync.

#include "SyncServerStatus.h"
#include "SyncOperationsTestSupport.h"

#include "orvane/replies/HTTP.h"
#include "orvane/settings/ConfigEx.h"
#include "orvane/settings/Settings.h"
#include "orvane/settings/SettingsAccessor.h"
#include "support/XmlLint.h"

#include <Poco/Net/NameValueCollection.h>

#include <map>
#include <string>
#include <vector>

using namespace Orvane;
namespace OT = Orvane::Test;
using SyncTest::sqlite;

namespace {

// Makes a form with a single field. The field name is a parameter so that a test can also send a
// name the operation does not look for.
Poco::Net::NameValueCollection statusForm(const std::string& name, const std::string& value)
{
    Poco::Net::NameValueCollection form;
    form.add(name, value);
    return form;
}

// The sync path is escaped, the sizes are given both ways, and the reply is well-formed.
TEST(SyncStatus, ReplyIsWellFormedWithEscapedPath)
{
    // The path holds both & and <, so a reply that copied it raw would fail the parse below. The
    // shift is done on Poco::Int64 because 10 << 30 is 10737418240, too large for a 32-bit int.
    const std::string xml =
        SyncServer::syncStatusXml("/home/a&b/<Sync>", 0, Poco::Int64(10) << 30, true);
    ASSERT_TRUE(OT::xmlWellFormed(xml)) << xml;
    std::vector<std::string> texts;
    ASSERT_TRUE(OT::xmlTexts(
        xml,
        {"/statusdata/status/syncpath", "/statusdata/status/syncstoresize",
         "/statusdata/status/syncstoresizestr", "/statusdata/status/syncstoresizemax",
         "/statusdata/status/syncstoresizemaxstr", "/statusdata/status/syncclientenabled"},
        texts));
    // The texts come back in the order of the paths asked for and already unescaped, which is why
    // the path is compared in its raw form.
    EXPECT_EQ(
        (std::vector<std::string>{"/home/a&b/<Sync>", "0", "0 B", "10737418240", "10.00 GB", "1"}),
        texts);
    // The activity is markup already and goes into the wrapper unescaped.
    EXPECT_EQ("<activitycollection><a/></activitycollection>",
              SyncServer::recentActivityXml("<a/>"));
}

// The limit is the setting when it is a positive number, else 10 GiB.
TEST(SyncStatus, StoreSizeLimitSetting)
{
    OT::TempDir root;
    const auto settings = Orvane::Settings()->getConfigEx();
    // syncStoreSizeMax() takes no argument, so values reach it through this shared settings
    // object. It starts on an empty temporary folder, and the first expectation covers the setting
    // that was never stored.
    settings->init(root.path(), -1, -1);
    EXPECT_EQ(SyncServer::kDefaultSyncStoreSizeMax, SyncServer::syncStoreSizeMax());
    // Pins the constant to a literal, since the cases below that expect the default would follow
    // any change of it.
    EXPECT_EQ(Poco::Int64(10737418240), SyncServer::kDefaultSyncStoreSizeMax);
    struct Case {
        Data::VariantField value;
        Poco::Int64 limit;
    };
    // Strings and integers both count, and 1 << 40 shows that the value is not cut to 32 bits.
    // "12GB" is refused as a whole, not read as 12.
    const Case cases[] = {
        {Data::VariantField(std::string("5368709120")), Poco::Int64(5368709120)},
        {Data::VariantField(1024), 1024},
        {Data::VariantField(Poco::Int64(1) << 40), Poco::Int64(1) << 40},
        {Data::VariantField(std::string("0")), SyncServer::kDefaultSyncStoreSizeMax},
        {Data::VariantField(-5), SyncServer::kDefaultSyncStoreSizeMax},
        {Data::VariantField(std::string("12GB")), SyncServer::kDefaultSyncStoreSizeMax},
        {Data::VariantField(std::string("")), SyncServer::kDefaultSyncStoreSizeMax},
    };
    for (const Case& c : cases) {
        // The index comes from the address of the case, so the loop must bind by reference; with a
        // copy the subtraction would mean nothing.
        SCOPED_TRACE(static_cast<int>(&c - cases));
        settings->setValue("SyncStoreSizeMax", c.value);
        EXPECT_EQ(c.limit, SyncServer::syncStoreSizeMax());
    }
}

// The switch starts a stopped client and stops a running one; the answer never changes.
TEST(SyncStatus, EnableSyncClient)
{
    struct Case {
        const char* enable;  // nullptr: no field
        bool running;
        bool runningAfter;
    };
    // "yes" stops a running client just as "0" does, while a form without the field leaves it
    // running.
    const Case cases[] = {{"1", false, true},  {"1", true, true},    {"0", true, false},
                          {"0", false, false}, {"yes", true, false}, {nullptr, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.enable ? c.enable : "(none)");
        bool running = c.running;
        int calls = 0;
        // The three callbacks are, in order, the query, the start and the stop. They capture the
        // locals of this round by reference, so the control must not outlive it.
        SyncServer::SyncClientControl client{[&] { return running; },
                                             [&] {
            ++calls;
            running = true;
                                             },
                                             [&] {
            ++calls;
            running = false;
        }};
        Poco::Net::NameValueCollection form;
        // A null pointer must not become a std::string, and skipping it is also what makes the
        // form lack the field.
        if (c.enable) form.add("enable", c.enable);
        EXPECT_EQ(Util::HTTP::getXMLResult("enablesyncclient", 1, ""),
                  SyncServer::answerEnableSyncClient(form, client));
        EXPECT_EQ(c.runningAfter, running);
        // Counting the calls catches a needless start or stop that the final state would hide: "1"
        // on a running client must make 0 calls, "1" on a stopped one exactly 1.
        EXPECT_EQ(c.running == c.runningAfter ? 0 : 1, calls);
    }
}

// Pairs a server database with a map that plays the platform's guest users. The callbacks read the
// map when they are called, so a test can edit it after admitting guests and see the operations
// react.
class SyncGuests : public ::testing::Test {
protected:
    SyncGuests()
    {
        for (int id : {3, 5, 7}) platform[id] = "guest" + std::to_string(id);
        // Id 0 has to exist here because text that is no number is read as 0.
        platform[0] = "zero";
        guests.exists = [this](int id) { return platform.count(id) > 0; };
        // at() throws for an id the map lacks, so this lookup relies on exists having been asked
        // first.
        guests.get = [this](int id) {
            return Data::GuestUserPtr(new Data::GuestUser(id, platform.at(id), "digest"));
        };
        // The map is walked by ascending id, which fixes the order that the list tests expect.
        guests.all = [this](std::vector<Data::GuestUserPtr>& all) {
            for (const auto& guest : platform)
                all.push_back(
                    Data::GuestUserPtr(new Data::GuestUser(guest.first, guest.second, "")));
        };
    }

    // Reads the table itself and not through the operations under test. Rows are sorted by the
    // first column and parted by newlines, as in "0\n3".
    std::string admitted() { return sqlite(server.dbPath, "select * from GUESTS order by 1;"); }

    SyncTest::ServerFolder server;
    std::map<int, std::string> platform;
    SyncServer::GuestDirectory guests;
};

TEST_F(SyncGuests, AddAndRemove)
{
    const std::string added = Util::HTTP::getXMLResult("addguestuser", 1, "");
    const std::string notAdded =
        Util::HTTP::getXMLResult("addguestuser", 0, "Failed to add Guest User");
    EXPECT_EQ(added, SyncServer::answerAddGuest(statusForm("guestuserid", "3"), server.db, guests));
    // The same id again is refused as a duplicate, and 4 below is refused because the platform has
    // no such guest.
    EXPECT_EQ(notAdded,
              SyncServer::answerAddGuest(statusForm("guestuserid", "3"), server.db, guests));
    EXPECT_EQ(notAdded,
              SyncServer::answerAddGuest(statusForm("guestuserid", "4"), server.db, guests));
    // "abc" reads as 0, a guest the platform has.
    EXPECT_EQ(added,
              SyncServer::answerAddGuest(statusForm("guestuserid", "abc"), server.db, guests));
    // A missing field fails with an empty message, unlike a refused guest.
    EXPECT_EQ(Util::HTTP::getXMLResult("addguestuser", 0, ""),
              SyncServer::answerAddGuest(statusForm("other", "3"), server.db, guests));
    EXPECT_EQ("0\n3", admitted());

    const std::string removed = Util::HTTP::getXMLResult("removeguestuser", 1, "");
    EXPECT_EQ(removed, SyncServer::answerRemoveGuest(statusForm("guestuserid", "3"), server.db));
    // Removing a guest that was never admitted still answers success.
    EXPECT_EQ(removed, SyncServer::answerRemoveGuest(statusForm("guestuserid", "9"), server.db));
    EXPECT_EQ(Util::HTTP::getXMLResult("removeguestuser", 0, ""),
              SyncServer::answerRemoveGuest(statusForm("id", "0"), server.db));
    EXPECT_EQ("0", admitted());
}

TEST_F(SyncGuests, AddManyTriesEveryToken)
{
    // 3 and 5 are admitted, x is read as 0, and 8 is unknown to the platform; neither the empty
    // token nor x stops the ones after it.
    EXPECT_EQ(
        Util::HTTP::getXMLResult("addguestuser", 1, ""),
        SyncServer::answerAddManyGuests(statusForm("guestuserids", "3,,x,5,8"), server.db, guests));
    EXPECT_EQ("0\n3\n5", admitted());
    // The answer is 1 even when no guest could be admitted.
    EXPECT_EQ(Util::HTTP::getXMLResult("addguestuser", 1, ""),
              SyncServer::answerAddManyGuests(statusForm("guestuserids", "99"), server.db, guests));
}

// The list drops the guests the platform no longer has, for good; the remaining list is the
// platform's other guests.
TEST_F(SyncGuests, ListsCleanThemselves)
{
    SyncServer::answerAddManyGuests(statusForm("guestuserids", "3,5,7"), server.db, guests);
    // Both edits come after the admission, so the database still holds 5 and has never seen 9.
    platform.erase(5);
    platform[9] = "a&b";
    const std::string list = SyncServer::guestListXml(server.db, guests);
    // The lookup hands out "digest" where these guests have an empty string, so the texts match
    // only if the list leaves it out.
    EXPECT_EQ("<guestuserlist>" + Data::GuestUser(3, "guest3", "").toXML() +
                  Data::GuestUser(7, "guest7", "").toXML() + "</guestuserlist>",
              list);
    // Building the list above has deleted row 5 from the database.
    EXPECT_EQ("3\n7", admitted());
    const std::string remaining = SyncServer::remainingGuestListXml(server.db, guests);
    ASSERT_TRUE(OT::xmlWellFormed(remaining)) << remaining;
    // The platform has 0, 3, 7 and 9 by now; without the admitted 3 and 7 that leaves 0 and 9.
    EXPECT_EQ("0\n9", OT::xmlText(remaining, "/guestuserlist/user[1]/userid") + "\n" +
                          OT::xmlText(remaining, "/guestuserlist/user[2]/userid"));
    EXPECT_EQ("a&b", OT::xmlText(remaining, "/guestuserlist/user[2]/username"));
}

}  // namespace
