// Guest users in the profile database.

#include "ConfigDbFixture.h"

using namespace Orvane;
using Orvane::Data::GuestUser;
using Orvane::Data::GuestUserPtr;

namespace {

// The SHA-1 digest of the text as the sha1sum tool prints it.
std::string sha1sum(const std::string& text)
{
    // The text goes to the tool's standard input as it is, with no newline added, since that would
    // change the digest.
    const Orvane::Test::ToolResult r = Orvane::Test::runTool("sha1sum", {}, text);
    EXPECT_EQ(0, r.exitCode);
    // A SHA-1 digest is 40 hex digits; the tool prints a file name mark and a newline after it.
    return r.out.substr(0, 40);
}

// Guests are added with a digest already made by the sha1sum tool, which gives the look-ups a
// reference independent of the code under test. Adding and updating store the password field as
// given; only getGuestUserId hashes, and only when told that its input is plain. Names are
// stripped of tags on the way into the table but not in look-ups, so a caller has to search for
// the stored form.
class ConfigDbGuestsTest : public Test::ConfigDbFixture {
protected:
    GuestUserPtr add(const std::string& name, const std::string& password)
    {
        // The digest is made here because guestUserAdd does not hash.
        GuestUserPtr guest(new GuestUser(name, sha1sum(password)));
        EXPECT_TRUE(db.guestUserAdd(guest));
        return guest;
    }
};

TEST_F(ConfigDbGuestsTest, PasswordLookups)
{
    GuestUserPtr first = add("alice", "pa'ss word");
    GuestUserPtr guest = add("carol", "s3cret");
    // guestUserAdd writes the new row's id back into the object it was given.
    EXPECT_EQ(1, first->getUserID());
    EXPECT_EQ(2, guest->getUserID());
    EXPECT_EQ("carol|" + sha1sum("s3cret") + "\n",
              query("select USERNAME, USERPASSWORD from GUESTUSER where USERID=2;"));

    // The flag says whether the password is already a digest, and -1 stands for no match. With
    // false, "s3cret" is hashed and matches carol, while her digest would be hashed a second time
    // and does not. An empty password drops the password check but not the name check, so "nobody"
    // still gives -1, and so does the name containing quotes, which is compared as plain text.
    const struct {
        const char* name;
        std::string password;
        bool hashed;
        int id;
    } cases[] = {
        {"carol", "s3cret", false, 2},
        {"carol", sha1sum("s3cret"), true, 2},
        {"carol", sha1sum("s3cret"), false, -1},  // the digest is hashed again
        {"carol", "s3cret", true, -1},            // a plain password is not a digest
        {"carol", "wrong", false, -1},
        {"Carol", "s3cret", false, -1},  // names are compared byte for byte
        {"alice", "pa'ss word", false, 1},
        {"carol", "", false, 2},  // an empty password: a look-up by name
        {"nobody", "", true, -1},
        {"' OR ''='", "", false, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " / " + c.password);
        EXPECT_EQ(c.id, db.getGuestUserId(c.name, c.password, c.hashed));
    }
}

TEST_F(ConfigDbGuestsTest, NamesAreSanitisedWhenStored)
{
    GuestUserPtr guest = add("bob<script>alert(1)</script>", "x");
    // Only the tags go; the text between them stays.
    EXPECT_EQ("bobalert(1)\n", query("select USERNAME from GUESTUSER;"));
    EXPECT_FALSE(db.doesGuestUserExist("bob<script>alert(1)</script>"));
    EXPECT_TRUE(db.doesGuestUserExist("bobalert(1)"));
    // The lookup uses the name as given.
    EXPECT_EQ(-1, db.getGuestUserId("bob<script>alert(1)</script>", "x", false));
}

TEST_F(ConfigDbGuestsTest, UpdateKeepsTheDigestWhenThePasswordIsEmpty)
{
    GuestUserPtr guest = add("dave", "old");
    // An empty password changes the name alone, so a guest can be renamed without knowing the
    // digest.
    ASSERT_TRUE(db.guestUserUpdate(GuestUserPtr(new GuestUser(guest->getUserID(), "david", ""))));
    EXPECT_EQ("david|" + sha1sum("old") + "\n",
              query("select USERNAME, USERPASSWORD from GUESTUSER;"));

    // The password goes through the statement escaped: a quote cannot reach the SQL.
    ASSERT_TRUE(db.guestUserUpdate(
        GuestUserPtr(new GuestUser(guest->getUserID(), "david", "x', USERNAME='owned"))));
    // The whole string sits in the password column, and the name is still "david".
    EXPECT_EQ("david|x', USERNAME='owned\n",
              query("select USERNAME, USERPASSWORD from GUESTUSER;"));

    ASSERT_TRUE(db.guestUserUpdate(
        GuestUserPtr(new GuestUser(guest->getUserID(), "<b>dav</b>", sha1sum("new")))));
    // Updates strip tags as well: "<b>dav</b>" is stored and found as "dav".
    EXPECT_EQ(guest->getUserID(), db.getGuestUserId("dav", "new", false));
    // No row with that id: still true.
    EXPECT_TRUE(db.guestUserUpdate(GuestUserPtr(new GuestUser(99, "x", ""))));
}

TEST_F(ConfigDbGuestsTest, ListingsAndXML)
{
    add("b", "1");
    add("A", "2");
    // "<co>" is taken for a tag and removed, which leaves "a & " with its trailing space.
    add("a & <co>", "3");
    add("a", "4");
    // Listed by name and not by id, with the ampersand escaped for XML.
    EXPECT_EQ("<users><user><userid>2</userid><username>A</username></user>"
              "<user><userid>4</userid><username>a</username></user>"
              "<user><userid>3</userid><username>a &amp; </username></user>"
              "<user><userid>1</userid><username>b</username></user></users>",
              db.getUsersXML());

    // Starts with one unrelated guest: the result of exactly four shows that the listing replaces
    // the content, where the group listing appends.
    std::vector<GuestUserPtr> guests{GuestUserPtr(new GuestUser)};
    db.guestUserCollectionGet(guests);
    ASSERT_EQ(4u, guests.size());
    EXPECT_EQ("A", guests[0]->getUserName());
    EXPECT_EQ(sha1sum("2"), guests[0]->getPassword());
    EXPECT_EQ("b", guests[3]->getUserName());

    GuestUserPtr got = db.guestUserGet(3);
    ASSERT_TRUE(got);
    EXPECT_EQ(3, got->getUserID());
    EXPECT_EQ("a & ", got->getUserName());
    EXPECT_FALSE(db.guestUserGet(42));

    EXPECT_TRUE(db.doesGuestUserExist("a"));
    EXPECT_FALSE(db.doesGuestUserExist("B"));
    // With an id the question is whether another user has the name. Guest 4 is "a" itself, so the
    // answer is no, and "A" does not count; asked for guest 1, it is yes.
    EXPECT_FALSE(db.doesGuestUserExist("a", 4));  // its own name and id
    EXPECT_TRUE(db.doesGuestUserExist("a", 1));
    EXPECT_TRUE(db.doesGuestUserExist(2));
    EXPECT_FALSE(db.doesGuestUserExist(5));

    EXPECT_TRUE(db.guestUserRemove(2));
    // Removing a guest who is already gone succeeds.
    EXPECT_TRUE(db.guestUserRemove(2));
    EXPECT_FALSE(db.doesGuestUserExist(2));
}

TEST_F(ConfigDbGuestsTest, WithoutConnectionAndAfterErrors)
{
    add("erin", "1");
    // Dropped through a second connection while this one stays open, so the calls below meet a
    // failing statement and not a closed database.
    Orvane::Test::runTool("sqlite3", {path, "DROP TABLE GUESTUSER;"});
    GuestUserPtr guest(new GuestUser("frank", "d"));
    EXPECT_FALSE(db.guestUserAdd(guest));
    // A failed add leaves the object without an id.
    EXPECT_EQ(0, guest->getUserID());
    EXPECT_EQ("<users></users>", db.getUsersXML());
    EXPECT_EQ(-1, db.getGuestUserId("erin", "", false));
    // Here the statement itself fails, which is reported; a missing row would not be.
    EXPECT_FALSE(db.guestUserRemove(1));

    db.closeDB();
    std::vector<GuestUserPtr> guests{guest};
    db.guestUserCollectionGet(guests);
    // Without a connection the vector is not even cleared, so the old guest is still in it.
    EXPECT_EQ(1u, guests.size());
    EXPECT_EQ("<users></users>", db.getUsersXML());
    EXPECT_EQ(-1, db.getGuestUserId("erin", "1", false));
    EXPECT_FALSE(db.guestUserGet(1));
    EXPECT_FALSE(db.guestUserAdd(guest));
    EXPECT_FALSE(db.guestUserUpdate(guest));
    EXPECT_FALSE(db.doesGuestUserExist("erin"));
    EXPECT_FALSE(db.doesGuestUserExist(1));
}

}  // namespace
