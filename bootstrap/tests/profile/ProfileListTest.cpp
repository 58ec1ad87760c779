// The profile list: what a browser is offered before anybody logs in.

#include "ProfileTestSupport.h"
#include "support/XmlLint.h"

#include <gtest/gtest.h>

using namespace Orvane;
using namespace Orvane::Test;

namespace {

// Checks the profile list XML and the profile count against a data root laid out afresh for each
// test, with folders that must be listed beside entries that must be left out. The tests call
// getProfileList before they read getNumProfiles, because the count follows the last listing made
// while nobody is logged in. The boolean argument switches between the local list and the remote
// one, which withholds hints. Texts are compared after the XML has been parsed, so escaping is
// proved by the round trip.
class ProfileListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        layOutProfile(
            root, {"alice", keyOf("alice password"), "Al <i> & Co", "a < b & \"c\"", "a@x.org"});
        // The record file is left out, so the display name and hint given here must not turn up:
        // the list shows empty texts for bob.
        ProfileFixture noRecord{"bob", keyOf("bob password"), "Bob", "ignored", "b@x.org"};
        noRecord.withRecordFile = false;
        layOutProfile(root, noRecord);
        layOutProfile(root, {"r&d", keyOf("rd password"), "R</displayname>", "h", "r@x.org"});
        layOutProfile(root, {".hidden", keyOf("hidden password"), "Hidden", "h", "h@x.org"});
        Poco::File(root.profileRoot("nodatabase")).createDirectories();
        writeFile(root.profileRoot("notafolder"), "a file");
    }

    // The name goes between single quotes in the path, so it must not hold an apostrophe; the
    // ampersand in "r&d" needs no escaping there.
    std::string field(const std::string& xml, const std::string& name, const std::string& element)
    {
        return xmlText(xml, "/profiles/profile[name='" + name + "']/" + element);
    }

    DataRoot root;
    TestOwner owner;
    // Bound to a member of owner, so it has to be declared after it.
    Data::ProfileManager& profiles = owner.profiles;
};

TEST_F(ProfileListTest, ListsFoldersHoldingADatabaseWithEveryTextEscaped)
{
    const std::string xml = profiles.getProfileList(root.path(), false);
    ASSERT_TRUE(xmlWellFormed(xml)) << xml;
    // Of the six entries laid out, alice, bob and r&d count.
    EXPECT_EQ("3", xmlText(xml, "count(/profiles/profile)"));
    EXPECT_EQ(3, profiles.getNumProfiles());
    EXPECT_EQ("a < b & \"c\"", field(xml, "alice", "hint"));
    EXPECT_EQ("Al <i> & Co", field(xml, "alice", "displayname"));
    // Without "profile.vr" the profile is still listed, with empty texts.
    EXPECT_EQ("1", xmlText(xml, "count(/profiles/profile[name='bob'])"));
    EXPECT_EQ("", field(xml, "bob", "hint"));
    EXPECT_EQ("", field(xml, "bob", "displayname"));
    // A folder name and a display name holding markup stay text.
    EXPECT_EQ("R</displayname>", field(xml, "r&d", "displayname"));
    EXPECT_EQ(std::string::npos, xml.find("hidden"));
    EXPECT_EQ(std::string::npos, xml.find("nodatabase"));
    EXPECT_EQ(std::string::npos, xml.find("notafolder"));
    EXPECT_EQ(std::string::npos, xml.find('\n'));
}

TEST_F(ProfileListTest, RemoteListingHidesHintsAndShowsNames)
{
    const std::string xml = profiles.getProfileList(root.path(), true);
    ASSERT_TRUE(xmlWellFormed(xml)) << xml;
    for (const char* name : {"alice", "bob", "r&d"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ("Not Shown Remotely", field(xml, name, "hint"));
        // Remotely the folder name stands in for the display name: alice is shown as "alice", not
        // "Al <i> & Co".
        EXPECT_EQ(name, field(xml, name, "displayname"));
    }
}

TEST_F(ProfileListTest, NothingIsListedWhileAProfileIsLoggedIn)
{
    profiles.getProfileList(root.path(), false);
    std::string message;
    ASSERT_TRUE(
        profiles.loginProfile("alice", keyOf("alice password"), root.path(), false, message))
        << message;
    Poco::File(root.profileRoot("carol")).createDirectories();
    // An empty database file is enough for a folder to count. Since carol arrives during the
    // log-in, the count stays 3 until a listing after the log-out makes it 4.
    writeFile(root.database("carol"), "");
    EXPECT_EQ("<profiles></profiles>", profiles.getProfileList(root.path(), false));
    EXPECT_EQ(3, profiles.getNumProfiles());
    profiles.logoutProfile();
    profiles.getProfileList(root.path(), false);
    EXPECT_EQ(4, profiles.getNumProfiles());
}

TEST(ProfileList, MakesAMissingProfilesFolder)
{
    TempDir dir;
    TestOwner owner;
    const std::string root = dir.file("fresh");
    EXPECT_EQ("<profiles></profiles>", owner.profiles.getProfileList(root, false));
    EXPECT_TRUE(Poco::File(root + "/profiles").isDirectory());
    EXPECT_EQ(0, owner.profiles.getNumProfiles());
}

}  // namespace
