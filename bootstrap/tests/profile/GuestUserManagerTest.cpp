// Guest users of the logged-in profile, and the events that announce them.

#include "LoggedInProfile.h"
#include "orvane/dispatch/Accessors.h"
#include "orvane/profile/GuestUserManager.h"
#include "support/DispatchTestSupport.h"
#include "support/XmlLint.h"

#include <gtest/gtest.h>

using namespace Orvane;
using Orvane::Data::GuestUser;
using Orvane::Data::GuestUserPtr;

namespace {

// Runs a GuestUserManager against the database of a logged-in profile while a recording service
// collects the events it posts. Adding and removing guests are checked through the events, the
// returned IDs and the XML list; look-ups and updates through return values and a direct query of
// the table. One test logs out midway to show that each call then fails or answers empty, and logs
// in again to show that the stored guest survived.
std::string sha1Hex(const std::string& text)
{
    return Orvane::Test::runTool("sha1sum", {}, text).out.substr(0, 40);
}

class GuestUserManagerTest : public Orvane::Test::LoggedInProfile {
protected:
    // The recorder starts after the base set-up and, in TearDown, stops before the base tear-down,
    // so it runs only while the base fixture is in place.
    void SetUp() override
    {
        LoggedInProfile::SetUp();
        events.startup(Orvane::Dispatcher());
    }
    void TearDown() override
    {
        events.shutdown();
        LoggedInProfile::TearDown();
    }

    // Only the hash of the password goes into the record. The returned object is the one handed to
    // guestUserAdd, which writes the new ID into it.
    GuestUserPtr add(const std::string& name, const std::string& password)
    {
        GuestUserPtr guest(new GuestUser(name, sha1Hex(password)));
        EXPECT_TRUE(guests.guestUserAdd(guest));
        return guest;
    }

    /// The events received so far as "NAME GuestID".
    std::vector<std::string> eventsSeen(std::size_t count)
    {
        // Events arrive through the dispatcher, so the count is waited for before the list is
        // read. If the wait fails, the test goes on and the comparison shows what did arrive.
        EXPECT_TRUE(events.waitCount(count));
        std::vector<std::string> seen;
        for (const auto& r : events.received()) {
            Data::VariantTable& table = r.message->getVariantTable();
            seen.push_back(table["EventNotifierService"]["EventName"].getString() + " " +
                           std::to_string(table["UserManager"]["GuestID"].getInt()));
        }
        return seen;
    }

    Orvane::Test::RecordingService events{"EventNotifierService"};
    Data::GuestUserManager guests;
};

}  // namespace

TEST_F(GuestUserManagerTest, AddAndRemoveAreAnnounced)
{
    GuestUserPtr first = add("alice", "pw1");
    GuestUserPtr second = add("bob<script>x</script> & co", "pw2");
    // IDs are given out from 1 in the order of adding.
    EXPECT_EQ(1, first->getUserID());
    EXPECT_EQ(2, second->getUserID());
    EXPECT_TRUE(guests.guestUserRemove(7));  // no such guest: still true, still announced
    EXPECT_EQ((std::vector<std::string>{"GUEST ADDED 1", "GUEST ADDED 2", "GUEST REMOVED 7"}),
              eventsSeen(3));

    const std::string xml = guests.getUsersXML();
    EXPECT_TRUE(Orvane::Test::xmlWellFormed(xml)) << xml;
    // Tags are stripped from the name and the rest is escaped: "bob<script>x</script> & co" loses
    // both tags, giving "bobx & co", and the ampersand becomes "&amp;".
    EXPECT_EQ("<users><user><userid>1</userid><username>alice</username></user><user><userid>2"
              "</userid><username>bobx &amp; co</username></user></users>",
              xml);
    EXPECT_EQ(std::string::npos, xml.find(sha1Hex("pw1")));  // never the password
}

TEST_F(GuestUserManagerTest, NothingWithoutAProfile)
{
    add("carol", "pw");
    // The event of this add must be in before the log-out, so that the count of 1 further down
    // stands for it.
    ASSERT_TRUE(events.waitCount(1));
    logOut();
    GuestUserPtr guest(new GuestUser("dave", sha1Hex("pw")));
    EXPECT_FALSE(guests.guestUserAdd(guest));
    // A refused add leaves the ID at 0.
    EXPECT_EQ(0, guest->getUserID());
    EXPECT_FALSE(guests.guestUserUpdate(guest));
    EXPECT_FALSE(guests.guestUserRemove(1));
    EXPECT_EQ("<users></users>", guests.getUsersXML());
    EXPECT_EQ(-1, guests.getGuestUserId("carol"));
    EXPECT_EQ(-1, guests.getGuestUserId("carol", "pw", false));
    EXPECT_FALSE(guests.doesGuestUserExist("carol"));
    EXPECT_FALSE(guests.doesGuestUserExist(1));
    EXPECT_FALSE(guests.guestUserGet(1));
    std::vector<GuestUserPtr> list;
    guests.guestUserCollectionGet(list);
    EXPECT_TRUE(list.empty());

    EXPECT_EQ(1u, events.received().size());  // no event while logged out
    logIn();
    EXPECT_EQ(1, guests.getGuestUserId("carol"));  // nothing was changed meanwhile
}

TEST_F(GuestUserManagerTest, LookUpsAndUpdates)
{
    GuestUserPtr erin = add("erin", "s3cret");
    GuestUserPtr frank = add("frank", "other");
    // The flag says whether the password given is already a hash. With true it is compared as it
    // stands, so the clear text "s3cret" fails there while its SHA-1 matches.
    const struct {
        const char* name;
        std::string password;
        bool hashed;
        int id;
    } cases[] = {
        {"erin", "s3cret", false, 1}, {"erin", sha1Hex("s3cret"), true, 1},
        {"erin", "s3cret", true, -1}, {"erin", "wrong", false, -1},
        {"erin", "", false, -1},  // an empty password never matches
        {"erin", "", true, -1},       {"nobody", "s3cret", false, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.id, guests.getGuestUserId(c.name, c.password, c.hashed))
            << c.name << "/" << c.password;
    EXPECT_EQ(2, guests.getGuestUserId("frank"));
    // Names are matched with regard to case.
    EXPECT_EQ(-1, guests.getGuestUserId("Frank"));

    // The second argument is the ID to leave out of the search, so a guest's own record does not
    // count as a clash: leaving out 1 finds no erin, leaving out 2 still finds her.
    EXPECT_FALSE(guests.doesGuestUserExist("erin", 1));  // only erin herself has the name
    EXPECT_TRUE(guests.doesGuestUserExist("erin", 2));
    EXPECT_TRUE(guests.doesGuestUserExist(2));
    EXPECT_FALSE(guests.doesGuestUserExist(3));

    // An empty password keeps the stored one.
    ASSERT_TRUE(guests.guestUserUpdate(GuestUserPtr(new GuestUser(1, "erin2", ""))));
    EXPECT_EQ("erin2|" + sha1Hex("s3cret") + "\n",
              query("select USERNAME, USERPASSWORD from GUESTUSER where USERID=1;"));
    GuestUserPtr got = guests.guestUserGet(1);
    ASSERT_TRUE(got);
    EXPECT_EQ("erin2", got->getUserName());

    // The list starts with an entry of its own to show that the call does not clear it: 1 kept and
    // 2 stored make 3.
    std::vector<GuestUserPtr> list{GuestUserPtr(new GuestUser("kept", ""))};
    guests.guestUserCollectionGet(list);
    ASSERT_EQ(3u, list.size());  // appended, by name
    EXPECT_EQ("erin2", list[1]->getUserName());
    EXPECT_EQ("frank", list[2]->getUserName());
}
