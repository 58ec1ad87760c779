// The picture commands on a real profile database, through the real dispatcher and sync
// proxy: stored pictures and files byte for byte, the standard pictures of the resource
// archive as `unzip -p` reads them, the content types, and the requests that name nothing
// or something outside the profiles.

#include "usermanager/PeerProfileFixture.h"

#include "orvane/profile/Invitation.h"

#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/Path.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace Orvane;
using namespace Orvane::Test;

namespace {

const std::string kPicturePeer = "alice@127.0.0.1:24001";
const std::string kPicturePlainPeer = "bob@127.0.0.1:24002";

/// The member of "resources.zip" in the program folder, as `unzip -p` prints it.
std::string archiveMember(const std::string& member)
{
    const std::string command = "unzip -p '" + programFolder() + "/resources.zip' '" + member +
                                "' 2>/dev/null";
    std::string bytes;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t read = 0;
        while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) bytes.append(buffer, read);
        ::pclose(pipe);
    }
    return bytes;
}

/// A picture answer: its body and content type.
struct Picture {
    std::string bytes;
    std::string type;
};

class PictureCommandsTest : public PeerProfileTest {
protected:
    Picture pictureOf(const std::string& operation, const std::string& query, int role = 100)
    {
        const Data::MessagePtr answer = replyTo(commandWith(operation, query, "", 70, role));
        if (!answer) return Picture();
        return {bodyOf(answer), (*answer)["HTTPResponse"]["Content-Type"].getString()};
    }

    /// Writes the profile's own "profile.png".
    void writeProfilePicture(const std::string& bytes)
    {
        Poco::Path file(root.path());
        file.makeDirectory();
        file.pushDirectory("profiles");
        file.pushDirectory("quay7070");
        file.setFileName("profile.png");
        Poco::FileOutputStream out(file.toString());
        out << bytes;
    }
};

}  // namespace

TEST_F(PictureCommandsTest, TheStandardPicturesComeFromTheResourceArchive)
{
    const std::string profile = archiveMember("standard/profile.png");
    const std::string group = archiveMember("standard/group.png");
    ASSERT_FALSE(profile.empty());
    ASSERT_FALSE(group.empty());
    addPeer(kPicturePlainPeer, "Bob", "", bytesOf(""));
    const Data::GroupPtr plain = addGroup("Plain", Data::Group::GROUP_PRIVATE, "O");

    struct Case {
        std::string operation;
        std::string query;
        const std::string& bytes;
    };
    const Case cases[] = {
        {"getprofileimage", "profile=nobody", profile},            // a profile without a picture
        {"getpeerimage", "peerid=" + kPicturePlainPeer, profile},  // an empty picture
        {"getpeerimage", "peerid=stranger@127.0.0.1:24009", profile},
        {"getpeerimage", "peerid=", profile},
        {"getpeerimage", "", profile},
        {"getgroupimage", "groupid=", group},
        {"getgroupimage", "", group},
        {"getgroupimage", "groupid=" + plain->getGroupID().toString(), group},
        {"getinvitationimage", "inviteid=", group},
        {"getinvitationimage", "inviteid=" + plain->getGroupID().toString(), group},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation + "?" + c.query);
        const Picture picture = pictureOf(c.operation, c.query);
        EXPECT_TRUE(picture.bytes == c.bytes) << picture.bytes.size() << " bytes";
        EXPECT_EQ("image/png", picture.type);
    }
}

// The profile's picture: a name that is not a plain name gets the logged-in profile's, never
// a file outside the profiles' folders; names are folded to lower case.
TEST_F(PictureCommandsTest, TheProfilePictureIsTheFileOfAPlainName)
{
    writeProfilePicture("\x89PNG own picture");
    for (const char* query : {"", "profile=quay7070", "profile=QUAY7070", "profile=..%2Fquay7070",
                              "profile=../../etc", "profile=a.b"}) {
        SCOPED_TRACE(query);
        const Picture picture = pictureOf("getprofileimage", query);
        EXPECT_EQ("\x89PNG own picture", picture.bytes);
        EXPECT_EQ("image/png", picture.type);
    }
    // Nobody logged in: the standard picture unless a plain name is given.
    ASSERT_TRUE(profiles->logoutProfile());
    EXPECT_TRUE(pictureOf("getprofileimage", "").bytes == archiveMember("standard/profile.png"));
    EXPECT_EQ("\x89PNG own picture", pictureOf("getprofileimage", "profile=quay7070").bytes);
}

TEST_F(PictureCommandsTest, StoredPicturesAreAnsweredByteForByte)
{
    const std::string bytes("\x89PNG\r\n\x1a\n\0peer", 13);
    addPeer(kPicturePeer, "Alice", "", bytesOf(bytes));
    for (int role : {100, 30}) {
        const Picture picture = pictureOf("getpeerimage", "peerid=" + kPicturePeer, role);
        EXPECT_EQ(bytes, picture.bytes) << role;
        EXPECT_EQ("image/png", picture.type);
    }
    // Below the guests: told so instead of left without an answer.
    const Result refused =
        resultOf(bodyOf(replyTo(commandWith("getpeerimage", "peerid=" + kPicturePeer, "", 70, 0))));
    EXPECT_EQ("AuthenticationFailed", refused.type);
    EXPECT_EQ("Bad Role", refused.message);

    const Data::GroupPtr group =
        addGroup("Pictured", Data::Group::GROUP_PUBLIC, "O", "", bytesOf("group picture"));
    EXPECT_EQ("group picture",
              pictureOf("getgroupimage", "groupid=" + group->getGroupID().toString()).bytes);
    const Result failed = resultOf(askWith("getgroupimage", "groupid=not-a-uuid"));
    EXPECT_EQ("getgroupimage", failed.type);
    EXPECT_EQ("0", failed.result);
}

// The invitation keeps the picture its group had when it was made.
TEST_F(PictureCommandsTest, AnInvitationShowsThePictureItWasMadeWith)
{
    const Data::GroupPtr group =
        addGroup("Invited", Data::Group::GROUP_PUBLIC, "O", "", bytesOf("old picture"));
    Data::GroupPtr copy(new Data::Group(*group));
    Data::InvitationPtr invitation(new Data::Invitation("2019-12-31 10:00:00", copy, own,
                                                        Data::PeerID(kPicturePeer), "", "secret",
                                                        "", "join us", "PENDING", "SINGLEUSE"));
    ASSERT_TRUE(db().invitationAdd(invitation));
    group->setImage(bytesOf("new picture"));
    ASSERT_TRUE(service->getGroupManager()->groupUpdate(group));

    const std::string query = "inviteid=" + invitation->getID().toString();
    EXPECT_EQ("old picture", pictureOf("getinvitationimage", query).bytes);
    EXPECT_EQ("new picture",
              pictureOf("getgroupimage", "groupid=" + group->getGroupID().toString()).bytes);

    ASSERT_TRUE(profiles->logoutProfile());
    EXPECT_EQ("No Profile Available for Operation",
              resultOf(askWith("getinvitationimage", query)).message);
}
