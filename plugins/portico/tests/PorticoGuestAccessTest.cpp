// The guest decisions other services ask for, and the guest's two listings, in process: real
// dispatchers and sync proxy, recording services in place of the asking services.

#include "PorticoPageText.h"
#include "PorticoPlugin.h"
#include "PorticoTestSupport.h"

#include "orvane/dispatch/Accessors.h"
#include "orvane/profile/GuestUserManager.h"
#include "orvane/profile/ProfileManager.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/usermanager/UserManager.h"
#include "orvane/usermanager/UserManagerAccessor.h"
#include "orvane/util/Checksum.h"
#include "support/DispatchTestSupport.h"
#include "support/ManualClock.h"
#include "support/ProfileSupport.h"
#include "support/ScopedWorkingDir.h"

#include <Poco/File.h>
#include <gtest/gtest.h>

#include <unistd.h>

using namespace Orvane::Test;

namespace {

// The profile on disk and the login in SetUp must use the same key, or the login fails and every
// test with it.
const std::string kGuestAccessKey = keyOf("alice password");

/// Who asks, and how.
struct GuestAsk {
    // Cast to AuthKey::AuthRole in request(). In these tests 30 is the role that gets access; 100
    // and 0 are refused even under the name of a guest who holds the share.
    int role = 30;
    std::string guest = "bob";
    // The query goes into the HTTP request and the body into the message's raw data. Which of the
    // two must carry the path depends on the operation: downloads read the query, "createfolder"
    // and "getfilelist" the body.
    std::string query;
    std::string body;
};

// Each test gives guests shares in the plugin's database, then sends a request through the sync
// proxy to the "portico" service. A decision comes back as the request itself, delivered to the
// recording service that stands for the asker and marked with "GUESTACCESS"/"ALLOW"; listings and
// audio decisions go as replies to the waiting token instead. decided() follows the first way,
// replies() the second.
class PorticoGuestAccessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The proxy is shared by the whole process, so the local static starts it once, in the
        // first SetUp, and TearDown leaves it running.
        static const bool proxy = Orvane::SyncProxyService()->startup(Orvane::Dispatcher());
        (void)proxy;
        ASSERT_TRUE(Orvane::UserManager()->init(""));
        // The profile has to be on disk before loginProfile can open it.
        layOutProfile(root, {"alice", kGuestAccessKey, "Alice", "hint", "alice@x.org"});
        std::string message;
        ASSERT_TRUE(Orvane::UserManager()->getProfileManager()->loginProfile(
            "alice", kGuestAccessKey, root.path(), false, message))
            << message;
        // init comes before startup, and the two recording services must be registered before a
        // test sends anything, since decided requests are delivered to them by name.
        ASSERT_TRUE(plugin.init(buildPath("ORVANE_PORTICO_DIR")));
        ASSERT_TRUE(plugin.startup(Orvane::Dispatcher()));
        ASSERT_TRUE(userManager.startup(Orvane::Dispatcher()));
        ASSERT_TRUE(explorer.startup(Orvane::Dispatcher()));

        docs = folders.path() + "/docs";
        Poco::File(docs + "/sub").createDirectories();
        // "docs2" and "DOCS" are near misses of the shared "docs": one shares its beginning, the
        // other differs only in case. They catch a check that compares bare prefixes or ignores
        // case.
        Poco::File(folders.path() + "/docs2").createDirectories();
        Poco::File(folders.path() + "/DOCS").createDirectories();
        writeFile(docs + "/a.txt", "a");
        writeFile(docs + "/sub/song.mp3", "not really music");
        writeFile(folders.path() + "/docs2/x.txt", "x");
        writeFile(folders.path() + "/DOCS/a.txt", "A");
        writeFile(folders.path() + "/outside.txt", "outside");
        // The link lies inside the share but its target does not, so a check on the text of the
        // path alone would let it through.
        ASSERT_EQ(0, ::symlink((folders.path() + "/outside.txt").c_str(), (docs + "/out").c_str()));
        bob = addGuest("bob");
    }
    void TearDown() override
    {
        // Services stop in the reverse order of their start, and before the logout, so none of
        // them is still running when the profile goes away.
        explorer.shutdown();
        userManager.shutdown();
        plugin.shutdown();
        logOutWithoutPause(*Orvane::UserManager()->getProfileManager());
        // The ini settings change to an in-memory database while the temporary folders still
        // exist; those are removed only with the members, after TearDown.
        Orvane::Settings()->getIniConfigManager()->openDB(":memory:", "");
    }

    // Returns the user ID, read from the guest object after it was added; addShare and
    // addPermission take it.
    int addGuest(const std::string& name)
    {
        Data::GuestUserPtr guest(new Data::GuestUser(name, Util::getSHA1Hash("pw")));
        EXPECT_TRUE(Orvane::UserManager()->getGuestUserManager()->guestUserAdd(guest));
        return guest->getUserID();
    }
    // A guest of -1 makes a share that nobody holds. Write mode 1 allows writing and 0 only
    // reading; an empty validity sets no end.
    int addShare(const std::string& name, const std::string& location, int guest, int writeMode,
                 const std::string& validity = "")
    {
        Portico record(name, location, "", validity, 0, 0, 1, 0);
        EXPECT_TRUE(plugin.database()->addShare(record)) << name;
        if (guest != -1) {
            EXPECT_TRUE(plugin.database()->addPermission(record.getShareID(), guest, writeMode));
        }
        // The ID is read from the record after addShare has stored it, because the permission must
        // name the stored share.
        return record.getShareID();
    }

    // Builds the request without sending it. The raw data is set only for a body that is not
    // empty.
    Data::MessagePtr request(const std::string& operation, const GuestAsk& ask)
    {
        Data::MessagePtr m = Util::MessageUtil::createNewMessage("portico", operation);
        m->setAuthKey(Data::AuthKey(Data::AuthKey::AUTH_SOURCE_UI,
                                    static_cast<Data::AuthKey::AuthRole>(ask.role),
                                    Data::AuthKey::AUTH_LOCATION_LOCAL, ask.guest));
        Util::MessageUtil::addHTTPRequest(m, ask.query, "GET", "/app/portico/" + operation);
        if (!ask.body.empty())
            m->setRawData(reinterpret_cast<const unsigned char*>(ask.body.data()), ask.body.size());
        return m;
    }

    /// The request as the asking service gets it back: the same object, or empty when it
    /// did not come back.
    Data::MessagePtr decided(RecordingService& asking, const std::string& operation,
                             const GuestAsk& ask)
    {
        Data::MessagePtr m = request(operation, ask);
        // Counted before sending, because the answer may arrive before the next statement runs.
        // Waiting for one more than this also lets a test call decided() repeatedly on the same
        // service.
        const std::size_t before = asking.received().size();
        System::SyncProxyTokenPtr token = Orvane::SyncProxyService()->SyncProxyMessage(m);
        // An answer that does not come in time gives an empty pointer, which allowOf turns into
        // -1.
        if (!asking.waitCount(before + 1)) return Data::MessagePtr();
        Data::MessagePtr back = asking.received().back().message;
        EXPECT_EQ(m.get(), back.get()) << "the request itself comes back";
        EXPECT_EQ(ask.query, (*back)["HTTPRequest"]["HTTPRequest"].getString());
        // The sync proxy token has to survive the detour, as it ties the request to the web
        // request that still waits for its reply.
        EXPECT_EQ(Util::MessageUtil::getSyncProxyToken(m),
                  Util::MessageUtil::getSyncProxyToken(back));
        return back;
    }
    /// "GUESTACCESS"/"ALLOW" of a decided request; -1 without the field.
    static int allowOf(const Data::MessagePtr& m)
    {
        // Keeps "no decision" apart from a refusal: a written refusal is 0, while a lost message
        // or a missing field is -1.
        if (!m || !m->getVariantTable().hasRow("GUESTACCESS") ||
            !(*m)["GUESTACCESS"].hasField("ALLOW"))
            return -1;
        return (*m)["GUESTACCESS"]["ALLOW"].getInt();
    }
    /// The replies the waiting web request gets.
    std::vector<Data::MessagePtr> replies(const std::string& operation, const GuestAsk& ask)
    {
        Data::MessagePtr m = request(operation, ask);
        System::SyncProxyTokenPtr token = Orvane::SyncProxyService()->SyncProxyMessage(m);
        return collectReplies(*token);
    }
    std::string replyText(const std::string& operation, const GuestAsk& ask)
    {
        const std::vector<Data::MessagePtr> got = replies(operation, ask);
        if (got.size() != 1) {
            // ADD_FAILURE is used because the ASSERT macros return without a value and so do not
            // compile in a function that returns a string.
            ADD_FAILURE() << "replies to " << operation << ": " << got.size();
            return std::string();
        }
        // The text is built with its length, so it does not depend on a closing zero byte.
        return std::string(reinterpret_cast<const char*>(got[0]->getRawData()),
                           static_cast<std::size_t>(got[0]->getRawDataLen()));
    }
    int download(const std::string& path, int role = 30, const std::string& guest = "bob")
    {
        GuestAsk ask;
        ask.role = role;
        ask.guest = guest;
        ask.query = "filepath=" + urlPart(path);
        return allowOf(decided(userManager, "downloadfile", ask));
    }
    /// The write decision of "createfolder" (body) and "START_GUEST_UPLOAD" (query); they
    /// must agree.
    int writeDecision(const std::string& path, const std::string& guest = "bob")
    {
        // The two operations carry the path in different places, and only the upload comes back
        // under another name: "START_GUEST_UPLOAD" returns as "START_UPLOAD", while "createfolder"
        // keeps its own.
        GuestAsk folder;
        folder.guest = guest;
        folder.body = "path=" + urlPart(path) + "&name=new";
        const Data::MessagePtr made = decided(explorer, "createfolder", folder);
        EXPECT_EQ("createfolder", made ? made->getOperation() : "");
        GuestAsk upload;
        upload.guest = guest;
        upload.query = "path=" + urlPart(path);
        const Data::MessagePtr started = decided(explorer, "START_GUEST_UPLOAD", upload);
        EXPECT_EQ("START_UPLOAD", started ? started->getOperation() : "");
        // Two lost answers would agree as -1, but the callers compare the result with 0 or 1 and
        // so still notice.
        EXPECT_EQ(allowOf(made), allowOf(started)) << path;
        return allowOf(made);
    }
    static std::string urlPart(const std::string& text) { return Orvane::Portico::urlPart(text); }

    DataRoot root;
    TempDir folders;
    // Members are built in this order and destroyed in reverse: cwd needs the path of
    // workingFolder, and is gone again before that folder is removed.
    TempDir workingFolder;
    ScopedWorkingDir cwd{workingFolder.path()};
    PorticoPlugin plugin;
    RecordingService userManager{"UserManager"};
    RecordingService explorer{"explorer"};
    std::string docs;
    int bob = -1;
};

TEST_F(PorticoGuestAccessTest, PathsAreHeldOnlyInsideTheSharedFolder)
{
    // Write mode 1 lets one table serve both kinds of decision, since any path that may be read
    // here may be written as well.
    addShare("Docs", docs, bob, 1);
    const std::string base = folders.path();
    // Paths are judged by where they lead. "docs/sub/../a.txt" stays in the share and is allowed,
    // while "docs/sub/../../docs2/x.txt" climbs out of it and is refused.
    const std::vector<std::pair<std::string, int>> cases = {
        {docs, 1},
        {docs + "/", 1},
        {docs + "/a.txt", 1},
        {docs + "/sub/song.mp3", 1},
        {docs + "/sub/../a.txt", 1},
        // Nothing through a hidden name below the share.
        {docs + "/.ssh/id_rsa", 0},
        {docs + "/.ssh", 0},
        {docs + "/sub/.hidden/x.txt", 0},
        {docs + "/sub/../.git/HEAD", 0},
        {docs + "/a..b.txt", 1},
        {base + "/docs2/x.txt", 0},  // a sibling whose name begins with the share's
        {docs + "/../outside.txt", 0},
        {docs + "/sub/../../docs2/x.txt", 0},
        {docs + "/out", 0},  // a link leading out
        {base + "/DOCS/a.txt", 0},
        {base, 0},
        {"", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        // Refused paths, even the empty one, must give 0 and not -1: the asking service always
        // gets its request back with a decision.
        EXPECT_EQ(c.second, download(c.first));
        EXPECT_EQ(c.second, writeDecision(c.first));
    }
}

TEST_F(PorticoGuestAccessTest, ReadDecisionsGoBackToTheUserManagerAllowedOrNot)
{
    addShare("Docs", docs, bob, 0);
    // Carol has an account but no permission, whereas "nobody" has no account at all; both must be
    // refused.
    const int carol = addGuest("carol");
    (void)carol;
    struct Case {
        const char* operation;
        std::string query;
        int role;
        const char* guest;
        int allow;
    };
    // The first three rows are the allowed forms. Each later row changes one thing, the parameter
    // name, the guest or the role, so a wrong result points at its cause.
    const std::vector<Case> cases = {
        {"downloadfile", "filepath=" + urlPart(docs + "/a.txt"), 30, "bob", 1},
        {"getfsthumbimage", "name=" + urlPart(docs + "/a.txt"), 30, "bob", 1},
        {"getfsslideimage", "name=" + urlPart(docs + "/a.txt"), 30, "bob", 1},
        // The image operations read "name", the download "filepath".
        {"getfsthumbimage", "filepath=" + urlPart(docs + "/a.txt"), 30, "bob", 0},
        {"downloadfile", "name=" + urlPart(docs + "/a.txt"), 30, "bob", 0},
        {"downloadfile", "filepath=" + urlPart(docs + "/a.txt"), 30, "carol", 0},
        {"downloadfile", "filepath=" + urlPart(docs + "/a.txt"), 30, "nobody", 0},
        {"downloadfile", "filepath=" + urlPart(docs + "/a.txt"), 100, "bob", 0},
        {"downloadfile", "filepath=" + urlPart(docs + "/a.txt"), 0, "bob", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.operation) + " " + c.guest + " " + std::to_string(c.role));
        GuestAsk ask;
        ask.role = c.role;
        ask.guest = c.guest;
        ask.query = c.query;
        const Data::MessagePtr back = decided(userManager, c.operation, ask);
        ASSERT_TRUE(back);
        EXPECT_EQ(c.operation, back->getOperation());
        EXPECT_EQ(c.allow, allowOf(back));
    }
    // Write mode 0: reading is allowed, writing is not.
    EXPECT_EQ(0, writeDecision(docs));
    EXPECT_TRUE(explorer.operations().size() >= 2);
}

TEST_F(PorticoGuestAccessTest, ExpiryAndTheFirstShareDecide)
{
    Util::ManualClock clock;  // 2020-01-01
    const std::string sub = docs + "/sub";
    // "Sub" is added first, so it comes before "Docs" in database order. The folder docs/sub lies
    // in both shares and gets write mode 0 from "Sub"; docs/a.txt lies only in "Docs" and gets 1.
    const int subID = addShare("Sub", sub, bob, 0, "2020-01-02 00:00:00");
    const int docsID = addShare("Docs", docs, bob, 1);
    // The first share in database order that holds the path gives the write mode.
    EXPECT_EQ(0, writeDecision(sub));
    EXPECT_EQ(1, writeDecision(docs + "/a.txt"));

    // Two days on, the clock stands at 2020-01-03, past the end of "Sub" on 2020-01-02. "Docs" has
    // no end and stays valid.
    clock.advanceSeconds(2 * 24 * 3600);
    // "Sub" has expired: "Docs" holds the folder now.
    EXPECT_EQ(1, writeDecision(sub));

    // Another guest holds both shares the other way round: the expired one writes, the
    // lasting one does not.
    const int dora = addGuest("dora");
    // The modes are swapped so that the result tells which share decided: 1 would mean the expired
    // "Sub" was still used, 0 means "Docs" was.
    ASSERT_TRUE(plugin.database()->addPermission(subID, dora, 1));
    ASSERT_TRUE(plugin.database()->addPermission(docsID, dora, 0));
    EXPECT_EQ(1, download(sub + "/song.mp3", 30, "dora"));  // through "Docs"
    EXPECT_EQ(0, writeDecision(sub + "/song.mp3", "dora"));
    // An expired share is still listed, and its folder still lists.
    GuestAsk ask;
    ask.guest = "dora";
    const std::string shares = replyText("getguestshares", ask);
    EXPECT_NE(std::string::npos, shares.find("Sub")) << shares;
    EXPECT_NE(std::string::npos, shares.find("Docs")) << shares;
    GuestAsk listing;
    listing.body = "path=" + urlPart(sub);
    EXPECT_NE(std::string::npos, replyText("getfilelist", listing).find("song.mp3"));

    // A validity period that does not read refuses.
    const int erin = addGuest("erin");
    addShare("Odd", folders.path() + "/docs2", erin, 1, "next tuesday");
    // The guest holds the share with write mode 1 and the file exists, so only the unreadable
    // period can cause the 0.
    EXPECT_EQ(0, download(folders.path() + "/docs2/x.txt", 30, "erin"));
}

TEST_F(PorticoGuestAccessTest, AudioStreamsAreAllowedByAReplyAndRefusedWithoutADecision)
{
    addShare("Docs", docs, bob, 0);
    // The second number is what the reply should hold: 1 when allowed, and -1 for a reply without
    // an "ALLOW" field, which is how this operation refuses.
    for (const auto& c : std::vector<std::pair<std::string, int>>{
             {docs + "/sub/song.mp3", 1}, {folders.path() + "/outside.txt", -1}}) {
        SCOPED_TRACE(c.first);
        // The path goes straight into the "FILEPATH" field of the request row, not into the query
        // as for the other operations.
        Data::MessagePtr m = request("GETFILE", GuestAsk());
        (*m)["HTTPRequest"]["FILEPATH"] = c.first;
        System::SyncProxyTokenPtr token = Orvane::SyncProxyService()->SyncProxyMessage(m);
        const std::vector<Data::MessagePtr> got = collectReplies(*token);
        // A refusal must still send one reply, or the web request would be left waiting.
        ASSERT_EQ(1u, got.size());
        Data::VariantRow& response = (*got[0])["HTTPResponse"];
        EXPECT_EQ(c.second, response.hasField("ALLOW") ? response["ALLOW"].getInt() : -1);
        EXPECT_EQ("portico", got[0]->getFromService());
    }
    // The decision goes to the waiting token directly, so nothing may pass through the user
    // manager.
    EXPECT_TRUE(userManager.received().empty());
}

TEST_F(PorticoGuestAccessTest, GuestSharesListEveryShareOfTheGuestOnly)
{
    addShare("Docs", docs, bob, 0);
    // Stored without a permission, so it must not show up in the guest's list.
    addShare("Other", folders.path() + "/docs2", -1, 0);
    const std::string shares = replyText("getguestshares", GuestAsk());
    EXPECT_EQ(0u, shares.find("<shares>")) << shares;
    EXPECT_NE(std::string::npos, shares.find("../../app/portico/share/Docs")) << shares;
    EXPECT_EQ(std::string::npos, shares.find("Other")) << shares;

    // The name is still "bob", who holds a share, so the empty list comes from the role alone.
    GuestAsk owner;
    owner.role = 100;
    EXPECT_EQ("<shares></shares>", replyText("getguestshares", owner));
    GuestAsk stranger;
    stranger.guest = "nobody";
    EXPECT_EQ("<shares></shares>", replyText("getguestshares", stranger));
}

TEST_F(PorticoGuestAccessTest, GuestFolderListingsStayInsideTheShares)
{
    addShare("Docs", docs, bob, 0);
    const std::string fail = "<filelistfail></filelistfail>";
    struct Case {
        std::string body;
        int role;
        const char* contains;  // "" for the failure reply
    };
    // An empty path asks for the roots and succeeds, while a body with no path at all fails. The
    // search for a lone "(" gets the failure reply although the folder itself is shared.
    const std::vector<Case> cases = {
        {"path=", 30, "<entries><meta><parentpath></parentpath></meta>"},
        {"path=" + urlPart(docs), 30, "a.txt"},
        {"path=" + urlPart(docs) + "&filter=documents", 30, "a.txt"},
        {"path=" + urlPart(docs + "/sub") + "&filter=audio", 30, "song.mp3"},
        {"path=" + urlPart(folders.path() + "/docs2"), 30, ""},
        {"path=" + urlPart(docs + "/../docs2"), 30, ""},
        {"path=" + urlPart(docs + "/out"), 30, ""},
        {"start=0", 30, ""},
        {"path=" + urlPart(docs), 100, ""},
        {"path=" + urlPart(docs) + "&search=" + urlPart("("), 30, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body + " role " + std::to_string(c.role));
        GuestAsk ask;
        ask.role = c.role;
        ask.body = c.body;
        const std::string text = replyText("getfilelist", ask);
        // An empty text has to be singled out, because find would match it in any reply and the
        // check could not fail.
        if (std::string(c.contains).empty()) {
            EXPECT_EQ(fail, text);
        } else {
            EXPECT_NE(std::string::npos, text.find(c.contains)) << text;
        }
    }
    // The roots list the guest's shares.
    GuestAsk roots;
    roots.body = "path=";
    // The search heeds case, so it finds the folder name "docs" and not the share name "Docs".
    EXPECT_NE(std::string::npos, replyText("getfilelist", roots).find("docs"));
}

}  // namespace
