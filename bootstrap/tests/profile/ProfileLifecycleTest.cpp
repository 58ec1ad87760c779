// Creating, updating and deleting profiles, with the stand-in identity service.

#include "ProfileTestSupport.h"
#include "orvane/context/UploadFolder.h"
#include "orvane/profile/Group.h"
#include "orvane/profile/RootListManagerAccessor.h"
#include "support/ManualClock.h"
#include "support/ScopedWorkingDir.h"
#include "support/ServicesProcess.h"
#include "support/SharedServices.h"
#include "support/XmlLint.h"

#include <Poco/Net/ServerSocket.h>
#include <Poco/Path.h>
#include <Poco/Timezone.h>
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>
#include <unistd.h>

using namespace Orvane;
using namespace Orvane::Test;

namespace {

// The key with which these tests create, log in to and delete profiles. The update test also uses
// the plain words, to show that a hint or question giving the password away is noticed.
const std::string kPassword = keyOf("correct horse");

/// Writes a PNG of that size (a plain grey picture), drawn by Python's standard library.
void writePng(const std::string& path, int width, int height)
{
    // Every row is a zero filter byte followed by three bytes per pixel; 200 by 100 pixels make
    // 100 rows of 601 bytes. Each chunk is written as length, type, data and a CRC over type and
    // data, as PNG readers demand.
    const std::string script =
        "import struct,sys,zlib\n"
        "w,h=int(sys.argv[2]),int(sys.argv[3])\n"
        "raw=b''.join(b'\\x00'+b'\\x80\\x80\\x80'*w for _ in range(h))\n"
        "c=lambda k,d:struct.pack('>I',len(d))+k+d+struct.pack('>I',zlib.crc32(k+d))\n"
        "open(sys.argv[1],'wb').write(b'\\x89PNG\\r\\n\\x1a\\n'+c(b'IHDR',struct.pack('>IIBBBBB',w,"
        "h,8,2,0,0,0))"
        "+c(b'IDAT',zlib.compress(raw))+c(b'IEND',b''))\n";
    const ToolResult r =
        runTool("python3", {"-c", script, path, std::to_string(width), std::to_string(height)});
    // A failed ASSERT leaves only this helper. The calling test goes on, though it is already
    // marked as failed.
    ASSERT_EQ(0, r.exitCode) << r.err;
}

/// Width and height from a PNG file's header.
std::pair<int, int> pngSize(const std::string& path)
{
    const std::string bytes = readFile(path);
    // The signature takes 8 bytes and the first chunk's length and type 8 more, so the width lies
    // at 16 and the height at 20, which needs 24 bytes. Anything shorter or not a PNG gives {0,
    // 0}, which matches no expected size.
    if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return {0, 0};
    auto be32 = [&](std::size_t at) {
        // The casts keep bytes of 128 and above from being sign-extended, which would set all the
        // higher bits of the result. PNG stores its numbers with the highest byte first.
        return (static_cast<unsigned char>(bytes[at]) << 24) |
               (static_cast<unsigned char>(bytes[at + 1]) << 16) |
               (static_cast<unsigned char>(bytes[at + 2]) << 8) |
               static_cast<unsigned char>(bytes[at + 3]);
    };
    return {static_cast<int>(be32(16)), static_cast<int>(be32(20))};
}

std::string sha1sumOf(const std::string& text)
{
    // The tool prints 40 hex digits followed by a file name, so only the digits are kept. Using an
    // outside program makes the expected hash independent of the code under test.
    return runTool("sha1sum", {}, text).out.substr(0, 40);
}

/// The folder of the built resources.zip: the program folder of the tests.
std::string programFolder()
{
    return Poco::Path(buildPath("ORVANE_RESOURCES_ZIP")).parent().toString();
}

// Every test gets an empty data root, fresh services and a new owner. Members are destroyed in
// reverse order, so the owner goes while the data root and the working folder still exist. The
// constructor body runs after all members are set up and can therefore use both the owner and the
// services.
class ProfileLifecycleTest : public ::testing::Test {
protected:
    // Directs the owner to the local services. The address also becomes the second half of each
    // identity created here, which is why the tests build the expected PeerID from hostAndPort().
    ProfileLifecycleTest() { owner->profiles.setDomain(services.hostAndPort()); }

    /// A complete record for a new profile.
    Data::Profile profileOf(const std::string& name)
    {
        Data::Profile p;
        p.setProfileName(name);
        p.setPassword(kPassword);
        p.setEmail(Poco::toLower(name) + "@example.org");
        // The display name and the hint hold characters that are special in XML, so a profile file
        // written without escaping them would not parse back.
        p.setDisplayName("Dis & <Play>");
        p.setLocation("Harbour St");
        p.setHint("horse & battery");
        return p;
    }

    bool create(Data::Profile& p, bool recover = false)
    {
        // A marker text: after a success it must still be there, and after a refusal the refusal's
        // message must have replaced it.
        message = "unchanged";
        return owner->profiles.createProfile(p, root.path(), message, recover);
    }

    bool login(const std::string& name, const std::string& key = kPassword)
    {
        std::string ignored;
        return owner->profiles.loginProfile(name, key, root.path(), false, ignored);
    }

    // The working folder must be the one holding resources.zip for as long as the fixture lives.
    ScopedWorkingDir cwd{programFolder()};
    DataRoot root;
    ServicesProcess& services = SharedServices::fresh();
    std::unique_ptr<TestOwner> owner{new TestOwner()};
    std::string message;
};

}  // namespace

TEST_F(ProfileLifecycleTest, CreationLaysOutAWholeProfile)
{
    TempDir pictures;
    writePng(pictures.file("me.png"), 200, 100);
    Data::Profile p = profileOf("Harbour7");
    p.setProfileImage(pictures.file("me.png"));
    p.setSecretQn("first pet");
    p.setSecretAns(keyOf("rex"));
    ASSERT_TRUE(create(p)) << message;
    // Creation writes the lowered name back into the caller's record. It does not log the new
    // profile in.
    EXPECT_EQ("harbour7", p.getProfileName());
    EXPECT_FALSE(owner->profiles.isProfileLoggedIn());

    const std::string folder = root.profileRoot("harbour7");
    for (const char* item : {"profile.db", "profile.vr", "profile.png", "plugindata", "userdata"})
        EXPECT_TRUE(Poco::File(folder + "/" + item).exists()) << item;
    // The longer side is brought down to 64 and the proportions are kept: 200 by 100 becomes 64 by
    // 32.
    EXPECT_EQ(std::make_pair(64, 32), pngSize(folder + "/profile.png"));
    const std::string record = readFile(folder + "/profile.vr");
    EXPECT_TRUE(xmlWellFormed(record)) << record;
    // Reading the value through an XML query gives the text after unescaping, so "&" must come
    // back exactly as it was entered.
    EXPECT_EQ("horse & battery", xmlText(record, "/variantrow/rowentry[name='hint']/value"));
    EXPECT_EQ("Dis & <Play>", xmlText(record, "/variantrow/rowentry[name='displayname']/value"));

    const Data::PeerID peer("harbour7", services.hostAndPort());
    {
        // A second database object opens the file directly, to check what is on disk and not what
        // the owner holds in memory. It is closed before the login further down opens the same
        // file.
        Misc::ConfigDb db;
        ASSERT_TRUE(db.openDB(folder + "/profile.db", kPassword));
        EXPECT_EQ(peer.toString(), db.getConfigValue("PROFILE", "PEERID", ""));
        const std::string token = db.getConfigValue("LOOKUP", "AUTHTOKEN", "");
        // The form alone would not show where the token came from, so the same token is also
        // looked for in the identity service's own account file.
        EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{32}"))) << token;
        EXPECT_NE(std::string::npos,
                  readFile(services.dataFolder() + "/identity/accounts.json").find(token));
        // The "-" default would appear if the entry were missing, so a match proves that the value
        // was stored.
        EXPECT_EQ("first pet", db.getConfigValue("PROFILE", "SECRETQN", "-"));
        EXPECT_EQ(keyOf("rex"), db.getConfigValue("PROFILE", "SECRETANS", "-"));
        EXPECT_EQ("1", db.getConfigValue("PROFILE", "IPAllowAll", ""));
        EXPECT_EQ("0", db.getConfigValue("PROFILE", "RemoteAccessAllowAll", ""));

        Data::PeerPtr own = db.peerGet(peer);
        ASSERT_TRUE(own);
        EXPECT_EQ("harbour7@example.org", own->getEmailId());
        EXPECT_EQ("Dis & <Play>", own->getName());
        EXPECT_EQ("Harbour St", own->getLocation());
        EXPECT_EQ("", own->getLastOnline());
        // Poco gives the difference to UTC in seconds, daylight saving included, and the record
        // must hold the same figure.
        EXPECT_EQ(Poco::Timezone::tzd(), own->getGMTOffset());
        ASSERT_TRUE(own->getImage());
        // The peer record carries the reduced picture byte for byte, not the one the user chose.
        EXPECT_EQ(readFile(folder + "/profile.png"),
                  std::string(reinterpret_cast<const char*>(own->getImage()->getRawData()),
                              static_cast<std::size_t>(own->getImage()->getTotalBytes())));

        std::vector<Data::GroupPtr> groups;
        db.groupCollectionGet(groups);
        ASSERT_EQ(1u, groups.size());
        const Data::Group& group = *groups[0];
        EXPECT_EQ("harbour7 Group", group.getGroupName());
        EXPECT_EQ("My Default Orvane Group", group.getDescription());
        EXPECT_EQ(Data::Group::GROUP_PRIVATE, group.getGroupType());
        EXPECT_EQ(readFile(programFolder() + "/resources.zip").empty(), false);
        EXPECT_GT(group.getImage()->getTotalBytes(), 0u);
        // The owner's master password: SHA-1 of root seed, root password and the identity.
        EXPECT_EQ(sha1sumOf(group.getRootSeed() + group.getRootPassword() + peer.toString()),
                  group.getMasterPassword());
        // The creator must also be entered as a member of the default group, with status "O"; the
        // group record alone would not show this.
        EXPECT_EQ("O", db.getPeerGroupMemberStatus(peer, group.getGroupID()));
        db.closeDB();
    }

    // Listed, and it logs in.
    const std::string list = owner->profiles.getProfileList(root.path(), false);
    EXPECT_EQ("harbour7", xmlText(list, "/profiles/profile/name")) << list;
    EXPECT_TRUE(login("harbour7"));
    EXPECT_EQ(peer, owner->profiles.getPeerID());
}

TEST_F(ProfileLifecycleTest, AProfileWithoutAPictureGetsAStockOne)
{
    Data::Profile p = profileOf("stock");
    ASSERT_TRUE(create(p)) << message;
    const std::string png = readFile(root.profileRoot("stock") + "/profile.png");
    EXPECT_EQ(std::make_pair(64, 64), pngSize(root.profileRoot("stock") + "/profile.png"));
    // The archive is listed one name to a line, and each icon is unpacked to standard output and
    // compared with the profile's picture. No particular icon is expected, only that one of them
    // matches.
    const ToolResult members = runTool("unzip", {"-Z1", buildPath("ORVANE_RESOURCES_ZIP")});
    bool fromArchive = false;
    std::istringstream names(members.out);
    for (std::string name; std::getline(names, name);)
        if (name.rfind("usericons/", 0) == 0)
            fromArchive |= runTool("unzip", {"-p", buildPath("ORVANE_RESOURCES_ZIP"), name}).out ==
                           png;
    EXPECT_TRUE(fromArchive);
}

TEST_F(ProfileLifecycleTest, RefusedInputs)
{
    TempDir elsewhere;
    writePng(elsewhere.file("pic.png"), 10, 10);
    // A sound picture apart from its file name, so the refusal in the table below can only come
    // from the path containing "profile.db".
    writePng(elsewhere.file("profile.db.png"), 10, 10);
    const std::string outside = elsewhere.file("pic.png");

    struct Case {
        const char* what;
        // std::function is needed here because the picture rows capture the temporary folder.
        std::function<void(Data::Profile&)> change;
        bool created;
        std::string message;
        bool recover;
    };
    const Case cases[] = {
        {"3 letters", [](Data::Profile& p) { p.setProfileName("abc"); }, false,
         "Profile name is too small", false},
        {"21 letters", [](Data::Profile& p) { p.setProfileName(std::string(21, 'a')); }, false,
         "Profile Name exceeds 20 Characters", false},
        {"4 letters", [](Data::Profile& p) { p.setProfileName("abcd"); }, true, "unchanged", false},
        {"20 letters", [](Data::Profile& p) { p.setProfileName(std::string(20, 'b')); }, true,
         "unchanged", false},
        {"empty", [](Data::Profile& p) { p.setProfileName(""); }, false, "Bad Profile Name", false},
        {"underscore", [](Data::Profile& p) { p.setProfileName("ab_cd"); }, false,
         "Bad Profile Name", false},
        {"reserved", [](Data::Profile& p) { p.setProfileName("ADMIN"); }, false, "Bad Profile Name",
         false},
        {"7 characters", [](Data::Profile& p) { p.setPassword("1234567"); }, false, "Bad Password",
         false},
        {"password = hint", [](Data::Profile& p) { p.setHint(p.getPassword()); }, false,
         "Password and Hint cannot be the same", false},
        {"password = question", [](Data::Profile& p) { p.setSecretQn(p.getPassword()); }, false,
         "Password and Secret Question cannot be the same", false},
        {"password = answer", [](Data::Profile& p) { p.setSecretAns(p.getPassword()); }, false,
         "Password and Secret Answer cannot be the same", false},
        {"question = hint", [](Data::Profile& p) { p.setSecretQn(p.getHint()); }, false,
         "Secret Qn and Hint cannot be the same", false},
        {"recovery without token", [](Data::Profile&) {}, false,
         "Missing Recovery Token for Profile Recovery", true},
        {"picture holding profile.db",
         [&](Data::Profile& p) { p.setProfileImage(elsewhere.file("profile.db.png")); }, false,
         "Profile Image is invalid", false},
        {"picture with ..",
         [&](Data::Profile& p) { p.setProfileImage(elsewhere.file("x/../pic.png")); }, false,
         "Profile Image is invalid", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every row gets a name of its own, name0, name1 and so on, so a profile created by an
        // earlier row cannot cause an "already exists" refusal in a later one.
        Data::Profile p = profileOf("name" + std::to_string(n++));
        c.change(p);
        EXPECT_EQ(c.created, create(p, c.recover));
        EXPECT_EQ(c.message, message);
        // With an empty name the path would not point to any single profile, so the folder check
        // is skipped. For the other rows the folder must exist exactly when creation succeeded,
        // which means a refusal leaves nothing behind.
        if (!p.getProfileName().empty()) {
            EXPECT_EQ(c.created,
                      Poco::File(root.profileRoot(Poco::toLower(p.getProfileName()))).exists());
        }
    }

    // With roots switched on, a picture must lie inside one; an upload is taken too.
    System::RootListManager* roots = Orvane::RootListManager();
    // The only root is the data root, and the picture lies in another temporary folder. The file
    // itself is good, so its place is the sole reason for the refusal.
    roots->rootPathAdd(root.path(), true, true);
    roots->enableRoots(true);
    Data::Profile outsideRoots = profileOf("outside");
    outsideRoots.setProfileImage(outside);
    EXPECT_FALSE(create(outsideRoots));
    EXPECT_EQ("Profile Image is invalid", message);
    // The same file is accepted as soon as its folder is named as the upload folder, although it
    // still lies outside every root.
    Util::setUploadTempFolder(elsewhere.path());
    Data::Profile uploaded = profileOf("uploaded");
    uploaded.setProfileImage(outside);
    EXPECT_TRUE(create(uploaded)) << message;
    // These settings do not belong to the fixture and would reach later tests, so they are put
    // back here. The checks in between are all EXPECT, so a failing one does not skip the
    // clean-up.
    Util::setUploadTempFolder("");
    roots->enableRoots(false);
    roots->rootPathRemove(root.path());

    // The same name again, and any creation while logged in.
    Data::Profile again = profileOf("UPLOADED");
    // The earlier profile is called "uploaded"; the capitals show that names differing only in
    // case count as the same.
    EXPECT_FALSE(create(again));
    EXPECT_EQ("Profile Already Exists", message);
    ASSERT_TRUE(login("uploaded"));
    Data::Profile whileIn = profileOf("another");
    EXPECT_FALSE(create(whileIn));
    EXPECT_EQ("Profile Already Logged In", message);
    // The refusal comes before anything is written for the new name.
    EXPECT_FALSE(Poco::File(root.profileRoot("another")).exists());
}

TEST_F(ProfileLifecycleTest, TheIdentityServiceDecidesTheName)
{
    Data::Profile first = profileOf("taken");
    ASSERT_TRUE(create(first)) << message;
    // Removes the folder with all its contents. The name is now free on this computer, so the
    // refusal that follows must come from the service.
    Poco::File(root.profileRoot("taken")).remove(true);  // gone here, still registered there
    Data::Profile second = profileOf("taken");
    EXPECT_FALSE(create(second));
    EXPECT_EQ("The Orvane ID you entered is already in use. Please choose an another ID.", message);
    // The service's refusal must not leave a half-made profile folder behind.
    EXPECT_FALSE(Poco::File(root.profileRoot("taken")).exists());

    // Recovery with the token the reset mailed re-creates it.
    std::string reply;
    EXPECT_EQ(1, owner->profiles.resetProfile("taken", "taken@example.org", reply));
    std::smatch match;
    // The mail is kept in a named string because the match refers into its text; with a temporary,
    // match[1] would be invalid below.
    const std::string mail = services.mails().back();
    ASSERT_TRUE(std::regex_search(mail, match, std::regex("Recovery token: ([0-9a-f]{32})")));
    // A wrong token is tried first, to show that the service compares it and that the failed
    // attempt does not use up the right one.
    second.setRecoveryToken("wrong");
    EXPECT_FALSE(create(second, true));
    EXPECT_EQ("ID, Email or recovery token do not match", message);
    second.setRecoveryToken(match[1]);
    EXPECT_TRUE(create(second, true)) << message;

    EXPECT_EQ("1", xmlText(owner->profiles.checkID("free1"), "/commands/command/result"));
    // The name was registered in lower case and is asked about in capitals, so the service must
    // treat both as one ID.
    EXPECT_EQ("ID in use", xmlText(owner->profiles.checkID("TAKEN"), "/commands/command/message"));
}

TEST_F(ProfileLifecycleTest, Update)
{
    TempDir pictures;
    writePng(pictures.file("new.png"), 80, 160);
    Data::Profile p = profileOf("upd8");
    p.setSecretQn("q");
    p.setSecretAns(keyOf("a"));
    ASSERT_TRUE(create(p)) << message;
    std::string m = "unchanged";
    // Before any login the update fails without touching the message, so a caller cannot rely on a
    // text being there.
    EXPECT_FALSE(owner->profiles.updateProfile(p, m));
    EXPECT_EQ("unchanged", m);  // no profile logged in
    ASSERT_TRUE(login("upd8"));

    struct Case {
        std::function<void(Data::Profile&)> change;
        std::string message;
    };
    const Case refused[] =
        {
            {[](Data::Profile& u) {
        // The question arrives as plain text and the answer as a hash. Comparing the two strings
        // would miss that both are "q2", so the check has to hash the question first.
        u.setSecretQn("q2");
        u.setSecretAns(sha1sumOf("q2"));
             },
             "Bad Secret Qn Ans"},
            {[](Data::Profile& u) { u.setSecretQn("correct horse"); }, "Bad Secret Qn"},
            {[](Data::Profile& u) { u.setSecretAns(kPassword); },
             "Password and Secret Answer cannot be the same"},
            {[](Data::Profile& u) {
        // The same trap with the hint: the answer is the hash of "h", so only hashing the hint
        // reveals that they are equal.
        u.setHint("h");
        u.setSecretAns(sha1sumOf("h"));
             },
             "Secret Ans and Hint cannot be the same"},
               {[](Data::Profile& u) { u.setHint("correct horse"); }, "Bad Hint"},
               {[](Data::Profile& u) { u.setEmail(""); }, "Invalid Email"},
               {[&](Data::Profile& u) { u.setProfileImage(pictures.file("missing.png")); },
                "Profile Image is invalid"},
               {[](Data::Profile& u) { u.setEmail("bad@"); },
                "Bad Email"},  // refused by the service
        };
    for (const Case& c : refused) {
        Data::Profile u = profileOf("upd8");
        c.change(u);
        // Emptied in each round, so that a message left from the previous row cannot satisfy the
        // check.
        m.clear();
        EXPECT_FALSE(owner->profiles.updateProfile(u, m));
        EXPECT_EQ(c.message, m);
    }

    // Empty question and answer: the question is cleared, the answer kept.
    Data::Profile u = profileOf("upd8");
    u.setEmail("new.upd8@example.org");
    u.setDisplayName("New Name");
    u.setLocation("Hill Rd");
    u.setDateFormat("%Y-%m-%d");
    u.setProfileImage(pictures.file("new.png"));
    m.clear();
    ASSERT_TRUE(owner->profiles.updateProfile(u, m)) << m;
    Misc::ConfigDb* db = owner->profiles.getConfigDB();
    // The empty result where "-" is the default shows that the question was overwritten with an
    // empty text and its entry not removed.
    EXPECT_EQ("", db->getConfigValue("PROFILE", "SECRETQN", "-"));
    EXPECT_EQ(keyOf("a"), db->getConfigValue("PROFILE", "SECRETANS", "-"));
    EXPECT_EQ("%Y-%m-%d", db->getConfigValue("PROFILE", "DateFormat", ""));
    Data::PeerPtr own = db->peerGet(owner->profiles.getPeerID());
    ASSERT_TRUE(own);
    EXPECT_EQ("New Name", own->getName());
    EXPECT_EQ("Hill Rd", own->getLocation());
    EXPECT_EQ("new.upd8@example.org", own->getEmailId());
    // The tall picture is limited by its height: 80 by 160 becomes 32 by 64.
    EXPECT_EQ(std::make_pair(32, 64), pngSize(root.profileRoot("upd8") + "/profile.png"));
    EXPECT_NE(
        std::string::npos,
        readFile(services.dataFolder() + "/identity/accounts.json").find("new.upd8@example.org"));

    // The answer is still stored, but without a question the pair does not count as set.
    EXPECT_FALSE(owner->profiles.secretQnAnsSet());
    // Question and answer fit in both calls; only the password differs, so it is checked too. The
    // empty stored question is matched by an empty one.
    EXPECT_FALSE(owner->profiles.verifySecretQnAns("", keyOf("a"), kPassword + "x"));
    EXPECT_TRUE(owner->profiles.verifySecretQnAns("", keyOf("a"), kPassword));
}

TEST_F(ProfileLifecycleTest, SecretQuestionFailuresCountTowardsTheLockOut)
{
    // With time in the test's hands, the failure count and the lock-out do not depend on how long
    // the test takes to run.
    Util::ManualClock clock;
    Data::Profile p = profileOf("secret");
    p.setSecretQn("q");
    p.setSecretAns(keyOf("a"));
    ASSERT_TRUE(create(p)) << message;
    ASSERT_TRUE(login("secret"));
    EXPECT_TRUE(owner->profiles.secretQnAnsSet());
    // The answer is wrong and the password right, yet each attempt counts as a failed one.
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(owner->profiles.verifySecretQnAns("q", keyOf("b"), kPassword));
    // The correct answer is still accepted after five failures, and it does not wipe them out: the
    // login below is refused although its password is right.
    EXPECT_TRUE(owner->profiles.verifySecretQnAns("q", keyOf("a"), kPassword));  // asks no lock
    owner->profiles.logoutProfile();
    EXPECT_FALSE(login("secret"));  // locked out
}

TEST_F(ProfileLifecycleTest, CheckURLStartsOneCheckAtATime)
{
    // Stands in for the service that receives the answers of the checks, since checkURL itself
    // only tells whether a check was started.
    RecordingService replies("SyncProxyService");
    replies.startup(Orvane::Dispatcher());
    // A listener that never accepts: the check waits in its TLS handshake.
    std::unique_ptr<Poco::Net::ServerSocket> silent(
        new Poco::Net::ServerSocket(Poco::Net::SocketAddress("127.0.0.1", 0)));
    owner->profiles.setDomain("127.0.0.1:" + std::to_string(silent->address().port()));
    EXPECT_TRUE(owner->profiles.checkURL("first"));
    // The first check cannot have finished, because nothing has answered its handshake. The
    // refusal is therefore certain and not a matter of timing.
    EXPECT_FALSE(owner->profiles.checkURL("second"));
    silent.reset();  // the waiting connection is reset: the first check answers

    ASSERT_TRUE(replies.waitCount(1));
    const Data::MessagePtr reply = replies.received()[0].message;
    // The token passed to checkURL comes back with the reply, which lets a caller match an answer
    // to its request.
    EXPECT_EQ("first", Util::MessageUtil::getSyncProxyToken(reply));
    EXPECT_EQ("failed to checkid",
              xmlText(std::string(reinterpret_cast<const char*>(reply->getRawData()),
                                  static_cast<std::size_t>(reply->getRawDataLen())),
                      "/commands/command/message"));
    // Finished: the next call starts a new check (nothing listens now: it answers at once).
    // The check posts its answer just before it ends, so the next call may come a moment early.
    bool started = false;
    // At most 500 tries 10 milliseconds apart, about five seconds. The loop ends with the first
    // call that starts a check, so "third" is started once only.
    for (int i = 0; i < 500 && !(started = owner->profiles.checkURL("third")); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(started);
    ASSERT_TRUE(replies.waitCount(2));
    EXPECT_EQ("third", Util::MessageUtil::getSyncProxyToken(replies.received()[1].message));
    // Waiting for the answer to "third" comes first. A check started for "second" would have
    // raised the count to 3.
    EXPECT_EQ(2u, replies.received().size());  // nothing for "second"
    replies.shutdown();
}

TEST_F(ProfileLifecycleTest, Deletion)
{
    Util::ManualClock clock;
    // The profiles are laid out directly, without the identity service, as deletion is tested here
    // on local files alone.
    layOutProfile(root, {"gone", kPassword, "Gone", "", "g@x.org"});
    layOutProfile(root, {"kept", kPassword, "Kept", "", "k@x.org"});
    TempDir outside;
    writeFile(outside.file("precious"), "keep me");
    // One link points to a folder and one to a file, since a recursive removal could go wrong on
    // either: by descending into the folder or by deleting the target.
    ASSERT_EQ(0, ::symlink(outside.path().c_str(),
                           (root.profileRoot("gone") + "/userdata/link").c_str()));
    ASSERT_EQ(0, ::symlink(outside.file("precious").c_str(),
                           (root.profileRoot("gone") + "/file").c_str()));

    // While a profile is logged in nothing moves.
    ASSERT_TRUE(login("kept"));
    EXPECT_FALSE(owner->profiles.deleteProfile("gone", kPassword, root.path()));
    EXPECT_TRUE(Poco::File(root.database("gone")).exists());
    owner->profiles.logoutProfile();

    // Joined to the profiles' folder, these names would lead to that folder itself, to its parent
    // or to some nested path. They must be refused although the password is right for the existing
    // profiles.
    for (const char* name : {"", "../gone", ".", "..", "no/pe"})
        EXPECT_FALSE(owner->profiles.deleteProfile(name, kPassword, root.path())) << name;
    EXPECT_FALSE(owner->profiles.deleteProfile("gone", "", root.path()));

    // The folder is called "gone", so the name has to be lowered before the path is built.
    EXPECT_TRUE(owner->profiles.deleteProfile("GONE", kPassword, root.path()));
    EXPECT_FALSE(Poco::File(root.profileRoot("gone")).exists());
    EXPECT_EQ("keep me", readFile(outside.file("precious")));  // links removed, not followed
    // The second deletion finds no profile and reports failure; a missing profile does not count
    // as deleted.
    EXPECT_FALSE(owner->profiles.deleteProfile("gone", kPassword, root.path()));

    // Wrong passwords count on the login tracker: five lock deletions and logins out.
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(owner->profiles.deleteProfile("kept", keyOf("wrong"), root.path()));
        EXPECT_TRUE(Poco::File(root.database("kept")).exists());
    }
    {
        CapturedLog log("UserManager");
        // This time the password is right, so the refusal comes from the lock alone. The caller
        // sees just false, and the reason is found in the last log line.
        EXPECT_FALSE(owner->profiles.deleteProfile("kept", kPassword, root.path()));
        EXPECT_EQ("Too many Login Attempts, Locked!", log.lines().back().text);
    }
    EXPECT_FALSE(login("kept"));
    // Moving the clock on by 601 seconds outlasts the lock, and the right password then deletes
    // the profile without any further reset.
    clock.advanceSeconds(601);
    EXPECT_TRUE(owner->profiles.deleteProfile("kept", kPassword, root.path()));
}
