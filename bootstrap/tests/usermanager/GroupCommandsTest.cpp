// The group commands through the command service with a profile logged in: the group list with
// texts from other computers, new groups and their pictures, changes, removals, the refused
// owner hand-over and a member's removal.

#include "usermanager/GroupCommandsFixture.h"

#include "orvane/profile/ConfigDb.h"
#include "support/CapturedLog.h"
#include "support/FullDisk.h"
#include "support/TestSupport.h"

#include <Poco/Path.h>
#include <Poco/String.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Orvane;
using namespace Orvane::Test;

namespace {

::testing::Environment* const g_groupCommandsTrust =
    ::testing::AddGlobalTestEnvironment(new TrustTestCA);

/// Writes a PNG of `width` x `height` pixels (grey) at `path` with Python's zlib.
void writeGroupTestPng(const std::string& path, int width, int height)
{
    // The picture is 8-bit greyscale: each row is a filter byte 0 followed by `w` bytes of 0x80. A
    // chunk is a big-endian length, the type, the data and a CRC over type and data together;
    // libraries that check the CRC would reject the file without it.
    const std::string script =
        "import struct,sys,zlib\n"
        "w,h=int(sys.argv[2]),int(sys.argv[3])\n"
        "def chunk(t,d):\n"
        "    return struct.pack('>I',len(d))+t+d+struct.pack('>I',zlib.crc32(t+d)&0xffffffff)\n"
        "raw=b''.join(b'\\x00'+b'\\x80'*w for _ in range(h))\n"
        "png=b'\\x89PNG\\r\\n\\x1a\\n'+chunk(b'IHDR',struct.pack('>IIBBBBB',w,h,8,0,0,0,0))"
        "+chunk(b'IDAT',zlib.compress(raw))+chunk(b'IEND',b'')\n"
        "open(sys.argv[1],'wb').write(png)\n";
    // With "-c" the script itself takes the place of argv[0], so the path is argv[1] and the two
    // sizes are argv[2] and argv[3]. Passing the path as an argument spares quoting it inside the
    // script.
    const ToolResult made =
        runTool("python3", {"-c", script, path, std::to_string(width), std::to_string(height)});
    // A fatal assertion returns from this helper alone, not from the test that called it, and it
    // compiles here because the helper returns void.
    ASSERT_EQ(0, made.exitCode) << made.err;
}

/// Width and height from a PNG's header; 0 x 0 for anything else.
std::pair<unsigned, unsigned> groupPngSize(const Data::RawDataPtr& bytes)
{
    // 24 bytes are the least that hold both sizes: 8 of signature, 4 of chunk length, 4 of chunk
    // type, then 4 each for width and height.
    if (!bytes || bytes->getTotalBytes() < 24) return {0, 0};
    const unsigned char* b = bytes->getRawData();
    // The signature's first byte is 0x89, so the readable letters start at offset 1.
    if (std::string(reinterpret_cast<const char*>(b) + 1, 3) != "PNG") return {0, 0};
    // PNG numbers are big-endian: the bytes 00 00 00 56 give 86. The cast comes before the shift
    // so that a high first byte is not shifted into the sign bit of an int.
    auto word = [b](int at) {
        return (unsigned(b[at]) << 24) | (unsigned(b[at + 1]) << 16) | (unsigned(b[at + 2]) << 8) |
               unsigned(b[at + 3]);
    };
    // IHDR has to be a PNG's first chunk, which fixes the width at offset 16 and the height at 20.
    return {word(16), word(20)};
}

// A null picture becomes an empty string, so a comparison with the default picture fails with a
// message instead of dereferencing null. The explicit length keeps zero bytes inside the picture.
std::string groupPictureBytes(const Data::RawDataPtr& bytes)
{
    return bytes ? std::string(reinterpret_cast<const char*>(bytes->getRawData()),
                               static_cast<std::size_t>(bytes->getTotalBytes()))
                 : std::string();
}

/// The default group picture as the resource archive holds it.
std::string defaultGroupPicture()
{
    // "-p" sends the bare file contents to standard output, without file names or messages, so
    // `out` can be compared byte for byte.
    const ToolResult read =
        runTool("unzip", {"-p", buildPath("ORVANE_RESOURCES_ZIP"), "standard/group.png"});
    // The function returns a value, which rules out ASSERT_EQ here; after a failure it still
    // returns whatever was read.
    EXPECT_EQ(0, read.exitCode) << read.err;
    // An empty default would equal the empty string that groupPictureBytes gives for a missing
    // picture, and the fallback checks would then pass without proving anything.
    EXPECT_FALSE(read.out.empty());
    return read.out;
}

// Requests go through the command service, while the checks read the managers behind it directly,
// so a reply that claims success is compared with what was really stored.
class GroupCommandsTest : public GroupCommandsFixture {
protected:
    /// "addnewgroup" with the fields as given (URL-encoded by the caller).
    Envelope addGroup(const std::string& query) { return answer(askQuery("addnewgroup", query)); }

    // Compares the stored name exactly, case included, and reads the store anew on each call.
    // Returns null when no group matches, so callers assert the result before they use it.
    Data::GroupPtr groupNamed(const std::string& name)
    {
        std::vector<Data::GroupPtr> all;
        groups().groupCollectionGet(all);
        for (const Data::GroupPtr& g : all)
            if (g->getGroupName() == name) return g;
        return Data::GroupPtr();
    }
};

}  // namespace

// The whole reply is compared as one string, which also pins the order of the groups and of the
// elements within them. A private group has type 0, a public one type 1.
TEST_F(GroupCommandsTest, ListWritesEveryTextEscapedAndNamesTheOwner)
{
    // This holds because the fixture's constructor removed the group that a new profile starts
    // with.
    EXPECT_EQ("<groups></groups>", askQuery("getgrouplist", ""));

    // Names from other computers hold markup, an ampersand and a tilde.
    const Data::GroupPtr mine =
        seedGroup("R&D <lab> ~1", "desc <b> & more", Data::Group::GROUP_PRIVATE, "O");
    // Bob and carol together with the profile itself make the 3 in "nummembers"; carol counts
    // although she has no peer record.
    seedMember(mine, "bob~home@127.0.0.1", "Bob & <Co>", "M");
    seedMember(mine, "carol@127.0.0.1", "", "M", false);  // a member without a peer record
    const Data::GroupPtr theirs = seedGroup("Club", "", Data::Group::GROUP_PUBLIC, "M");
    // The owner is shown as the part of the peer id before the tilde, "dave", not as the record's
    // name "Dave".
    seedMember(theirs, "dave~x&y@127.0.0.1", "Dave", "O");
    // No member has status "O" here, so the list has no owner to name and writes "Unknown".
    const Data::GroupPtr ownerless = seedGroup("Lonely", "", Data::Group::GROUP_PUBLIC, "M");

    const std::string list = askQuery("getgrouplist", "");
    ASSERT_TRUE(xmlWellFormed(list)) << list;
    EXPECT_EQ("<groups><group><id>" + mine->getGroupID().toString() +
                  "</id><name>R&amp;D &lt;lab&gt; ~1</name><desc>desc &lt;b&gt; &amp; more</desc>"
                  "<isowner>1</isowner><type>0</type><nummembers>3</nummembers>"
                  "<owner>harbour7</owner></group>"
                  "<group><id>" +
                  theirs->getGroupID().toString() +
                  "</id><name>Club</name><desc></desc><isowner>0</isowner><type>1</type>"
                  "<nummembers>2</nummembers><owner>dave</owner></group>"
                  "<group><id>" +
                  ownerless->getGroupID().toString() +
                  "</id><name>Lonely</name><desc></desc><isowner>0</isowner><type>1</type>"
                  "<nummembers>1</nummembers><owner>Unknown</owner></group></groups>",
              list);
    // Read back through an XML parser, the escaped name must be the original text again, which
    // rules out double escaping.
    EXPECT_EQ("R&D <lab> ~1", xmlText(list, "/groups/group[1]/name"));

    // A group that does not count the profile as member is listed as not owned, beside the
    // others, and named in the log.
    Data::GroupPtr foreign(
        new Data::Group("Foreign", "", Data::RawDataPtr(), Data::Group::GROUP_PUBLIC));
    // Adding through the database instead of the group manager passes no member status for the
    // profile, which seedGroup always does.
    ASSERT_TRUE(service->getConfigDB()->groupAdd(foreign));
    CapturedLog log("UserManager");
    const std::string withForeign = askQuery("getgrouplist", "");
    EXPECT_EQ("4", xmlText(withForeign, "count(/groups/group)")) << withForeign;
    // Selects by id, so the check does not depend on where the list places this group.
    const std::string entry = "/groups/group[id='" + foreign->getGroupID().toString() + "']";
    EXPECT_EQ("0", xmlText(withForeign, entry + "/isowner")) << withForeign;
    EXPECT_EQ("0", xmlText(withForeign, entry + "/nummembers")) << withForeign;
    bool logged = false;
    for (const auto& line : log.lines())
        logged |= line.text.find(foreign->getGroupID().toString()) != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST_F(GroupCommandsTest, NewGroupsAreCheckedStoredAndLogged)
{
    // A null message is not compared, because a success answers with an id that the table cannot
    // know; "" demands an empty message. The type is read leniently: "x" ends up private like 0,
    // and "07" public like 1.
    const struct {
        const char* query;
        const char* result;
        const char* message;
    } cases[] = {
        {"imagepath=&type=1&desc=First+%3Cb%3E(1)&name=Alpha+%26+Co", "1", nullptr},
        {"imagepath=&type=x&desc=&name=Beta", "1", nullptr},
        {"imagepath=&type=07&desc=&name=Gamma~7", "1", nullptr},
        // The duplicate test compares the typed name as it is stored (cleaned) with the stored
        // ones, ignoring case.
        {"imagepath=&type=1&desc=&name=BETA", "0",
         "Group is not created because a Group already exists with the same name."},
        {"imagepath=&type=1&desc=&name=Team+(A)", "1", nullptr},
        {"imagepath=&type=1&desc=&name=team+(a)", "0",
         "Group is not created because a Group already exists with the same name."},
        // Every field must be present, the picture's path too.
        {"type=1&desc=&name=Delta", "0", ""},
        {"imagepath=&desc=&name=Delta", "0", ""},
        {"imagepath=&type=1&name=Delta", "0", ""},
        {"imagepath=&type=1&desc=", "0", ""},
    };
    // The rows share one store and depend on their order: "BETA" is refused because "Beta" was
    // added two rows earlier.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const Envelope e = addGroup(c.query);
        EXPECT_EQ("addnewgroup", e.type);
        EXPECT_EQ(c.result, e.result);
        if (c.message) {
            EXPECT_EQ(c.message, e.message);
        }
    }

    // Names and descriptions are stored cleaned; the answer named the new group's id.
    const Data::GroupPtr alpha = groupNamed("Alpha & Co");
    ASSERT_TRUE(alpha);
    // The sent text was "First <b>(1)": the tag is gone and the parentheses are stored as
    // entities.
    EXPECT_EQ("First &#40;1&#41;", alpha->getDescription());
    EXPECT_EQ(Data::Group::GROUP_PUBLIC, alpha->getGroupType());
    EXPECT_EQ(Data::GroupManager::kOwnerStatus,
              groups().getPeerGroupMemberStatus(own(), alpha->getGroupID()));
    ASSERT_TRUE(groupNamed("Beta"));
    EXPECT_EQ(Data::Group::GROUP_PRIVATE, groupNamed("Beta")->getGroupType());
    ASSERT_TRUE(groupNamed("Gamma~7"));
    EXPECT_EQ(Data::Group::GROUP_PUBLIC, groupNamed("Gamma~7")->getGroupType());
    EXPECT_FALSE(groupNamed("Delta"));

    const Envelope again = addGroup("imagepath=&type=0&desc=&name=Epsilon");
    ASSERT_EQ("1", again.result);
    ASSERT_TRUE(groupNamed("Epsilon"));
    EXPECT_EQ(groupNamed("Epsilon")->getGroupID().toString(), again.message);

    // Five additions succeeded, so five entries exist; the refused requests left none. The log
    // holds the names unescaped.
    EXPECT_EQ((std::vector<std::string>{"2/5/Alpha & Co group created", "2/5/Beta group created",
                                        "2/5/Gamma~7 group created", "2/5/Team (A) group created",
                                        "2/5/Epsilon group created"}),
              newActivities());
}

// A group that passed the checks but could not be stored (a full disk) is a failure with a
// message; with room again the same group is added.
TEST_F(GroupCommandsTest, AGroupThatCannotBeStoredIsAFailureWithAMessage)
{
    // Declared outside the block so that the answer outlives the full disk, which must end before
    // the store is read and the second attempt is made.
    Envelope e;
    {
        FullDisk full;
        e = addGroup("imagepath=&type=0&desc=&name=Stored");
    }
    EXPECT_EQ("addnewgroup", e.type);
    EXPECT_EQ("0", e.result);
    EXPECT_EQ("Unable to add group", e.message);
    EXPECT_FALSE(groupNamed("Stored"));
    // The same name is used on purpose: had the failed attempt left a group behind, this one would
    // be refused as a duplicate.
    EXPECT_EQ("1", addGroup("imagepath=&type=0&desc=&name=Stored").result);
}

TEST_F(GroupCommandsTest, PicturesComeOnlyFromFilesTheProfileMayOffer)
{
    TempDir pictures;
    const std::string wide = pictures.file("wide.png");
    writeGroupTestPng(wide, 1000, 500);
    const std::string notPicture = pictures.file("notes.png");
    writeFile(notPicture, "not a picture");
    const std::string database = pictures.file("profile.db");
    writeGroupTestPng(database, 40, 40);  // a picture, but under a name of the system's files

    const std::string fallback = defaultGroupPicture();
    // 1000 x 500 is scaled to 86 x 43, keeping the ratio of 2:1. "Climbing" leads to the very file
    // that "Wide" uses, so the ".." in its path is what makes the difference.
    const struct {
        const char* name;
        std::string path;
        unsigned width, height;  // 0 x 0: the default picture
    } cases[] = {
        {"Wide", wide, 86, 43},
        {"Empty", "", 0, 0},
        {"Missing", pictures.file("missing.png"), 0, 0},
        {"Unreadable", notPicture, 0, 0},
        {"Database", database, 0, 0},
        {"Climbing",
         pictures.path() + "/../" + Poco::Path(pictures.path()).getFileName() + "/wide.png", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Envelope e =
            addGroup("imagepath=" + groupFormValue(c.path) + "&type=1&desc=&name=" + c.name);
        // A bad picture never refuses the group. The assertion must stop the test here, since a
        // message that is no id would make the UUID constructor below throw.
        ASSERT_EQ("1", e.result) << e.message;
        const Data::GroupPtr group = groups().groupGet(Poco::UUID(e.message));
        ASSERT_TRUE(group);
        if (c.width == 0) {
            EXPECT_EQ(fallback, groupPictureBytes(group->getImage()));
        } else {
            EXPECT_EQ(std::make_pair(c.width, c.height), groupPngSize(group->getImage()));
        }
    }

    // With the shares limited to another folder, the same picture is outside them.
    TempDir elsewhere;
    {
        // The "Wide" row accepted this same path, so the fallback below comes from the limited
        // shares. The limit ends with the block.
        GroupsOnlyRoot only(elsewhere.path());
        const Envelope e =
            addGroup("imagepath=" + groupFormValue(wide) + "&type=1&desc=&name=Outside");
        ASSERT_EQ("1", e.result);
        EXPECT_EQ(fallback,
                  groupPictureBytes(groups().groupGet(Poco::UUID(e.message))->getImage()));
    }
}

TEST_F(GroupCommandsTest, UpdateChangesOnlyOwnedGroupsAndKeepsTheOldPicture)
{
    TempDir pictures;
    const std::string wide = pictures.file("wide.png");
    writeGroupTestPng(wide, 1000, 500);
    // Seeded without a picture, so the 86 x 43 found at the end can only come from the update that
    // sent one.
    const Data::GroupPtr owned = seedGroup("Owned", "old", Data::Group::GROUP_PUBLIC, "O");
    const Data::GroupPtr joined = seedGroup("Joined", "old", Data::Group::GROUP_PUBLIC, "M");
    const std::string ownedID = owned->getGroupID().toString();
    const std::string upper = Poco::toUpper(ownedID);

    // The refused rows are, in order, a group joined but not owned, an id that names no group, and
    // a request without the picture field. The last row must follow the one that sets the picture,
    // or there would be nothing to keep.
    const struct {
        std::string query;
        const char* result;
        std::string message;
    } cases[] = {
        {"id=" + joined->getGroupID().toString() + "&imagepath=&name=X&desc=Y", "0", ""},
        {"id=" + Poco::UUID::null().toString() + "&imagepath=&name=X&desc=Y", "0", ""},
        {"id=" + ownedID + "&name=X&desc=Y", "0", ""},
        {"id=" + ownedID + "&imagepath=" + groupFormValue(wide) + "&name=New+%3Ci%3E&desc=D", "1",
         ownedID},
        // The id as it was sent; no picture keeps the one stored.
        {"id=" + upper + "&imagepath=&name=Newer&desc=D2", "1", upper},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const Envelope e = answer(askQuery("updategroup", c.query));
        EXPECT_EQ("updategroup", e.type);
        EXPECT_EQ(c.result, e.result);
        EXPECT_EQ(c.message, e.message);
    }
    // Fetched again because the store is what counts, not the object seeded above.
    const Data::GroupPtr stored = groups().groupGet(owned->getGroupID());
    EXPECT_EQ("Newer", stored->getGroupName());
    EXPECT_EQ("D2", stored->getDescription());
    EXPECT_EQ(std::make_pair(86u, 43u), groupPngSize(stored->getImage()));
    EXPECT_EQ("Joined", groups().groupGet(joined->getGroupID())->getGroupName());
    // Unlike creation and removal, a change leaves no entry in the activity log.
    EXPECT_TRUE(newActivities().empty());

    // An id that does not parse leaves the handler: the service answers the failure.
    const Envelope bad = answer(askQuery("updategroup", "id=nonsense&imagepath=&name=X&desc=Y"));
    EXPECT_EQ("updategroup", bad.type);
    EXPECT_EQ("0", bad.result);
}

TEST_F(GroupCommandsTest, RemovalsAnswerWhatTheStoreDid)
{
    const Data::GroupPtr alone = seedGroup("Alone & <co>", "", Data::Group::GROUP_PUBLIC, "O");
    const Data::GroupPtr crowded = seedGroup("Crowded", "", Data::Group::GROUP_PRIVATE, "O");
    seedMember(crowded, "bob@127.0.0.1", "Bob", "M");

    // A group with another member is refused, and so are an unknown id and a missing field. The
    // last row repeats a removal that worked and fails because the group is gone.
    const struct {
        std::string query;
        const char* result;
    } cases[] = {
        {"groupid=" + crowded->getGroupID().toString(), "0"},
        {"groupid=" + Poco::UUID::null().toString(), "0"},
        {"", "0"},
        {"groupid=" + alone->getGroupID().toString(), "1"},
        {"groupid=" + alone->getGroupID().toString(), "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const Envelope e = answer(askQuery("removegroup", c.query));
        EXPECT_EQ("removegroup", e.type);
        EXPECT_EQ(c.result, e.result);
        // Even a success has an empty message here, whereas adding and updating answer with the
        // group's id.
        EXPECT_EQ("", e.message);
    }
    EXPECT_TRUE(groups().groupGet(crowded->getGroupID()));
    EXPECT_FALSE(groups().groupGet(alone->getGroupID()));
    EXPECT_EQ(std::vector<std::string>{"2/5/Alone & <co> group removed"}, newActivities());

    // The request is refused although the profile owns the group and bob is a member of it.
    const Envelope assign =
        answer(askQuery("assigngroupowner",
                        "groupid=" + crowded->getGroupID().toString() + "&peerid=bob@127.0.0.1"));
    EXPECT_EQ("assigngroupowner", assign.type);
    EXPECT_EQ("0", assign.result);
    EXPECT_EQ("", assign.message);
    EXPECT_EQ(Data::GroupManager::kOwnerStatus,
              groups().getPeerGroupMemberStatus(own(), crowded->getGroupID()));
}

TEST_F(GroupCommandsTest, MemberRemovalReadsTheFlagLikeAtoi)
{
    const Data::GroupPtr group = seedGroup("Private", "", Data::Group::GROUP_PRIVATE, "O");
    seedMember(group, "bob~b@127.0.0.1", "Bob", "M");
    seedMember(group, "carol@127.0.0.1", "Carol", "M");
    seedMember(group, "erin@127.0.0.1", "Erin", "M");
    const std::string id = group->getGroupID().toString();
    std::string password = groups().groupGet(group->getGroupID())->getPassword();

    // "x" reads as 0, so carol is removed and the password stays; "01" reads as 1 and changes it.
    // A removal that fails leaves the password alone even with the flag set.
    const struct {
        std::string body;
        const char* result;
        bool passwordChanges;
    } cases[] = {
        {"changepassword=x&peerid=carol@127.0.0.1&groupid=" + id, "1", false},
        {"changepassword=01&peerid=bob~b@127.0.0.1&groupid=" + id, "1", true},
        {"changepassword=1&peerid=carol@127.0.0.1&groupid=" + id, "0", false},  // gone already
        {"changepassword=1&peerid=nohost&groupid=" + id, "0", false},
        {"changepassword=1&groupid=" + id, "0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // This command takes its fields from the request body, unlike the other group commands
        // here, which use the query.
        const Envelope e = answer(ask("removegroupmember", c.body));
        EXPECT_EQ("removegroupmember", e.type);
        EXPECT_EQ(c.result, e.result);
        const std::string now = groups().groupGet(group->getGroupID())->getPassword();
        EXPECT_EQ(c.passwordChanges, now != password);
        // Moves the baseline on, so each row is judged against the state the previous one left;
        // otherwise the rows after bob's would all seem to change the password.
        password = now;
    }
    // An empty status means that the peer is no member; erin, whom no request named, keeps hers.
    EXPECT_EQ("", groups().getPeerGroupMemberStatus(Data::PeerID("carol@127.0.0.1"),
                                                    group->getGroupID()));
    EXPECT_EQ("M", groups().getPeerGroupMemberStatus(Data::PeerID("erin@127.0.0.1"),
                                                     group->getGroupID()));
    EXPECT_EQ((std::vector<std::string>{"2/5/carol member removed from group",
                                        "2/5/bob member removed from group"}),
              newActivities());
}

TEST_F(GroupCommandsTest, ChecksAnswerBeforeAnythingIsRead)
{
    // The requests carry no fields, so a handler that read its form first would answer under its
    // own operation name. The "removegroup" row fails both tests and shows that the source is
    // tested before the role.
    const struct {
        const char* operation;
        int source, role;
        const char* type;
        const char* message;
    } cases[] = {
        {"getgrouplist", 70, 30, "AuthenticationFailed", "Bad Role"},
        {"getgrouplist", 50, 100, "AuthenticationFailed", "Bad Source"},
        {"addnewgroup", 50, 100, "AuthenticationFailed", "Bad Source"},
        {"updategroup", 70, 30, "AuthenticationFailed", "Bad Role"},
        {"removegroup", 50, 30, "AuthenticationFailed", "Bad Source"},
        {"assigngroupowner", 70, 0, "AuthenticationFailed", "Bad Role"},
        {"removegroupmember", 50, 100, "AuthenticationFailed", "Bad Source"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        Origin origin;
        origin.source = c.source;
        origin.role = c.role;
        const Envelope e = answer(askQuery(c.operation, "", origin));
        EXPECT_EQ(c.type, e.type);
        EXPECT_EQ("0", e.result);
        EXPECT_EQ(c.message, e.message);
    }
    // Comes last because it takes the profile away from all later requests. The default origin
    // passes the source and role tests, which leaves the missing profile as the reason.
    profiles->logoutProfile();
    const Envelope e = answer(askQuery("getgrouplist", ""));
    EXPECT_EQ("Profile Unavailable", e.type);
    EXPECT_EQ("No Profile Available for Operation", e.message);
}
