// The share pages in process: routing and guest identification, downloads and their running
// list, thumbnails and view images with their caches, and the three folder pages.

#include "PorticoPageText.h"
#include "PorticoPlugin.h"
#include "PorticoTestSupport.h"

#include "orvane/dispatch/Accessors.h"
#include "orvane/image/Image.h"
#include "orvane/profile/GuestUserManager.h"
#include "orvane/profile/ProfileManager.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/replies/PoManager.h"
#include "orvane/replies/PoManagerAccessor.h"
#include "orvane/usermanager/UserManager.h"
#include "orvane/usermanager/UserManagerAccessor.h"
#include "orvane/util/Checksum.h"
#include "support/DispatchTestSupport.h"
#include "support/ManualClock.h"
#include "support/ProfileSupport.h"
#include "support/ScopedWorkingDir.h"
#include "support/XmlLint.h"

#include <Poco/File.h>
#include <Poco/Path.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>

using namespace Orvane::Test;
using Orvane::Portico::htmlText;
using Orvane::Portico::jsString;
using Orvane::Portico::nameLabel;
using Orvane::Portico::NameOrder;
using Orvane::Portico::urlPart;

namespace {

// Made during static initialization and never deleted, so the object lasts from before the first
// test until the process ends. Nothing reads the pointer afterwards, hence the attribute.
[[maybe_unused]] CapturedLog* const kSharePagesLog = new CapturedLog("Portico");

// The profile is laid out with this key and the login passes the same one, so the two have to stay
// one constant.
const std::string kSharePagesKey = keyOf("alice password");

/// What a share request carries besides its operation.
struct ShareAsk {
    std::string query;
    // The three numbers are cast to the AuthKey enumerations in send(). The owner helper passes
    // 100 as role and location; the lock-out test uses role 30 for a logged-in guest and puts the
    // guest's name into context.
    int source = 70;
    int role = 0;
    int location = 0;
    std::string context;
    // Written as name:password. When it is empty, send() leaves CRED_INFO out altogether, so the
    // request lacks the field and does not carry an empty one.
    std::string credentials;
    std::string client = "127.0.0.1";
    bool webdav = false;
    std::string fullURL;  // "" for "/app/portico/" + operation
};

/// The reply's parts the tests look at.
struct ShareAnswer {
    Data::MessagePtr message;
    std::string body;
    // Stays -1 when the reply has no Status field. The routing test uses this to recognise an
    // answer that hands over a file through SEND_FILE instead of carrying a page.
    int status = -1;
    std::string type;
    std::string field(const char* name) const
    {
        // A missing field and an empty one both come back as an empty string; has() tells them
        // apart. Both methods dereference message, so a caller has to know that a reply arrived
        // before using them.
        Data::VariantRow& row = (*message)["HTTPResponse"];
        if (!row.hasField(name)) return std::string();
        return row[name].getString();
    }
    bool has(const char* name) const { return (*message)["HTTPResponse"].hasField(name); }
};

// Runs the plug-in inside the test process with a logged-in profile and a folder of awkward file
// names. Shares and guests are put directly into the databases, then askShare() sends a request
// through the sync proxy and reduces the one reply to a ShareAnswer. Tests of the page texts skip
// the request and call the plug-in's page methods themselves. Each test has its own data root,
// folders and plug-in, while the sync proxy, the user manager and the settings are shared by the
// whole process.
class PorticoSharePagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A function-local static starts the sync proxy once, in the first test that gets here;
        // later tests find it running, and TearDown does not stop it.
        static const bool proxy = Orvane::SyncProxyService()->startup(Orvane::Dispatcher());
        (void)proxy;
        ASSERT_TRUE(Orvane::UserManager()->init(""));
        layOutProfile(root, {"alice", kSharePagesKey, "Alice", "hint", "alice@x.org"});
        // The hook runs after the profile is laid out and before the login, so a derived fixture
        // can put files into the profile that are already there when the plug-in starts.
        prepare();
        std::string message;
        ASSERT_TRUE(Orvane::UserManager()->getProfileManager()->loginProfile(
            "alice", kSharePagesKey, root.path(), false, message))
            << message;
        // The plug-in is started only after the login, because its database, portico.db, lies
        // below the folder of the logged-in profile.
        ASSERT_TRUE(plugin.init(buildPath("ORVANE_PORTICO_DIR")));
        ASSERT_TRUE(plugin.startup(Orvane::Dispatcher()));
        layOutShare();
    }
    void TearDown() override
    {
        // The plug-in is shut down first, while the profile that holds its database is still
        // logged in. Reopening the settings in memory then keeps them from depending on the
        // temporary folders, which go with the fixture.
        plugin.shutdown();
        logOutWithoutPause(*Orvane::UserManager()->getProfileManager());
        Orvane::Settings()->getIniConfigManager()->openDB(":memory:", "");
    }
    virtual void prepare() {}

    /// The fixture folder: pictures, music, a hidden file, the system's own file, a link out
    /// of the share and a sub-folder.
    void layOutShare()
    {
        share = folders.path() + "/share";
        Poco::File(share + "/sub").createDirectories();
        // A real picture of 400 by 300 pixels, since the thumbnail tests need something that can
        // be decoded. The other pictures are copies of it, so the one with the ending .png holds
        // JPEG data too.
        const ToolResult made =
            runTool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=400x300",
                               "-frames:v", "1", share + "/a&b.jpg"});
        ASSERT_EQ(0, made.exitCode) << made.err;
        // The copy A&B.jpg differs from a&b.jpg only in case. The pages are expected to list both,
        // which needs a file system that tells case apart.
        for (const char* name : {"A&B.jpg", "<img src=x onerror=window.__x=1>.png", "q\".jpg",
                                 "#1?.jpg", "100%.jpg", "sub/inner.jpg"})
            Poco::File(share + "/a&b.jpg").copyTo(share + "/" + name);
        // Each file holds "data of " and its own name, so notes.txt has 8 + 9 = 17 bytes, the size
        // that the download list and the history are checked for.
        for (const char* name : {"it's.mp3", "x\"+(window.__x=1)+\".mp3", "song.MP3", "song.Mp3",
                                 ".hidden.jpg", "profile.db", "a..b.txt", "notes.txt"})
            writeFile(share + "/" + name, std::string("data of ") + name);
        outside = folders.path() + "/outside.txt";
        writeFile(outside, "outside");
        // The link lies in the share but leads to a file beside it, so a check of the requested
        // path's text alone would not notice the way out.
        ASSERT_EQ(0, ::symlink(outside.c_str(), (share + "/out.txt").c_str()));
    }

    /// A share of the fixture folder.
    int addShare(const std::string& name, const std::string& viewMode, int publicAccess,
                 const std::string& validity = "", const std::string& location = "")
    {
        // An empty location stands for the fixture folder. The record is built without an id; the
        // id is read from it only after the database has taken the share in.
        Portico record(name, location.empty() ? share : location, viewMode, validity, 0, 0, 1,
                       publicAccess);
        EXPECT_TRUE(plugin.database()->addShare(record)) << name;
        return record.getShareID();
    }
    int addGuest(const std::string& name, const std::string& password)
    {
        // The guest is stored with the SHA-1 of the password while requests carry the plain
        // password, so the hash has to be made here.
        Data::GuestUserPtr guest(new Data::GuestUser(name, Util::getSHA1Hash(password)));
        EXPECT_TRUE(Orvane::UserManager()->getGuestUserManager()->guestUserAdd(guest));
        return guest->getUserID();
    }

    /// The one reply to a request of the operation.
    ShareAnswer askShare(const std::string& operation, const ShareAsk& ask = ShareAsk())
    {
        return send("portico", operation, ask);
    }
    // Builds one HTTP request, sends it through the sync proxy and collects its replies. Unless
    // there is exactly one, the failure is recorded and an answer without a message is returned,
    // with status -1. That is also the status of a file answer, so callers check message before
    // they judge the status.
    ShareAnswer send(const std::string& service, const std::string& operation, const ShareAsk& ask)
    {
        Data::MessagePtr m = Util::MessageUtil::createNewMessage(service, operation);
        m->setAuthKey(Data::AuthKey(static_cast<Data::AuthKey::AuthSource>(ask.source),
                                    static_cast<Data::AuthKey::AuthRole>(ask.role),
                                    static_cast<Data::AuthKey::AuthLocation>(ask.location),
                                    ask.context));
        // This has to come before the lines below, which add the client address, the credentials
        // and the WebDAV mark to the HTTPRequest row.
        Util::MessageUtil::addHTTPRequest(
            m, ask.query, "GET", ask.fullURL.empty() ? "/app/portico/" + operation : ask.fullURL);
        Data::VariantRow& row = (*m)["HTTPRequest"];
        row["HTTPClientIP"] = ask.client;
        if (!ask.credentials.empty()) row["CRED_INFO"] = ask.credentials;
        if (ask.webdav) row["WEBDAV_OPERATION"] = Data::VariantField(1);
        System::SyncProxyTokenPtr token = Orvane::SyncProxyService()->SyncProxyMessage(m);
        const std::vector<Data::MessagePtr> replies = collectReplies(*token);
        ShareAnswer answer;
        if (replies.size() != 1) {
            ADD_FAILURE() << "replies to " << operation << ": " << replies.size();
            return answer;
        }
        answer.message = replies[0];
        // The length is passed along because a body may be a picture with zero bytes in it, which
        // a plain C string would cut short.
        answer.body.assign(reinterpret_cast<const char*>(answer.message->getRawData()),
                           static_cast<std::size_t>(answer.message->getRawDataLen()));
        Data::VariantRow& response = (*answer.message)["HTTPResponse"];
        if (response.hasField("Status")) answer.status = response["Status"].getInt();
        if (response.hasField("Content-Type")) answer.type = response["Content-Type"].getString();
        return answer;
    }
    /// The owner's command's reply body.
    std::string owner(const std::string& operation, const std::string& query = "")
    {
        ShareAsk ask;
        ask.query = query;
        ask.role = 100;
        ask.location = 100;
        return askShare(operation, ask).body;
    }
    /// The share's list, gallery and music pages, each with its name.
    std::vector<std::pair<const char*, std::string>> threePages()
    {
        // In these calls the first argument is the folder shown and the last one the share's own
        // location. At the top of the share both are the same; for a sub-folder they differ, as in
        // the list test with share + "/sub".
        return {{"list", plugin.getFileList(share, false, "Pub", "", "share", share)},
                {"gallery", plugin.getThumbList(share, false, "Pub", "", 0, 1, "share", share)},
                {"music", plugin.getMusicList(share, "Pub", "", "share", share)}};
    }

    // The order of the members matters, as they are destroyed in reverse: the plug-in goes before
    // the working directory and the temporary folders, and cwd goes before workingFolder, whose
    // path it was given.
    DataRoot root;
    TempDir folders;
    TempDir workingFolder;
    ScopedWorkingDir cwd{workingFolder.path()};
    PorticoPlugin plugin;
    std::string share;
    std::string outside;
};

const char kNotFound[] = "unable to find the page";

TEST_F(PorticoSharePagesTest, RequestsAreRoutedToTheirAnswer)
{
    addShare("Pub", "", 1);
    Poco::File(folders.path() + "/odd").createDirectories();
    // Old has a real date in the past, while the period of Odd is no date at all; both are
    // expected to answer 410. Solo shares a single file, so its bare address hands over that file
    // instead of a folder page.
    addShare("Old", "", 1, "2001-01-01 00:00:00", share + "/sub");
    addShare("Odd", "", 1, "next tuesday", folders.path() + "/odd");
    addShare("Solo", "", 1, "", share + "/notes.txt");
    struct Case {
        const char* operation;
        const char* query;
        int status;
        const char* contains;  // in the body, or the SEND_FILE path's end
    };
    // An unknown share, a missing file, the system's own file and a way out of the share all get
    // the same 404 page, so the answer does not tell them apart; only an expired share gets 410.
    // An unknown vm falls back to the list page. An address without its final slash gets a page
    // with status 200 that names the right address, not a redirect.
    const std::vector<Case> cases = {
        {"share", "", 404, kNotFound},
        {"share/", "", 404, kNotFound},
        {"sharehome", "", 404, kNotFound},
        {"share//", "", 404, kNotFound},
        {"share/Nope/", "", 404, kNotFound},
        {"share/Old/", "", 410, "Folder Share Time Period Expired!"},
        {"share/Odd/", "", 410, "Folder Share Time Period Expired!"},
        {"share/Pub", "", 200, "It appears your URL is missing a '/' at the end."},
        {"share/Pub/sub", "", 200, "href=\"/app/portico/share/Pub/sub/\""},
        {"share/Pub/", "", 200, "<td class=\"tbl_filename\">"},
        {"share/Pub/", "vm=gallery", 200, "rel=\"lightbox[slideshow]\""},
        {"share/Pub/", "vm=music", 200, "id=\"jquery_jplayer\""},
        {"share/Pub/", "vm=other", 200, "<td class=\"tbl_filename\">"},
        {"share/Pub/missing.txt", "", 404, kNotFound},
        {"share/Pub/profile.db", "", 404, kNotFound},
        {"share/Pub/profile.db", "thumbsize=1", 404, kNotFound},
        {"share/Pub/out.txt", "", 404, kNotFound},
        {"share/Pub/sub/../../outside.txt", "", 404, kNotFound},
        {"share/Pub/notes.txt", "thumbsize=1", 404, kNotFound},
        // Two dots inside a name are a name; only a whole ".." step is refused.
        {"share/Pub/a..b.txt", "", -1, "/a..b.txt"},
        {"share/Pub/sub/../notes.txt", "", 404, kNotFound},
        {"share/Pub/../share/notes.txt", "", 404, kNotFound},
        {"share/Solo/", "", -1, "/notes.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.operation) + "?" + c.query);
        ShareAsk ask;
        ask.query = c.query;
        const ShareAnswer answer = askShare(c.operation, ask);
        ASSERT_TRUE(answer.message);
        EXPECT_EQ(c.status, answer.status);
        if (c.status == -1) {
            const std::string sent = answer.field("SEND_FILE");
            // The length is asserted first because substr throws when the path is shorter than the
            // expected end: the unsigned subtraction would wrap to a huge offset.
            ASSERT_GE(sent.size(), std::string(c.contains).size());
            EXPECT_EQ(c.contains, sent.substr(sent.size() - std::string(c.contains).size()));
        } else {
            EXPECT_EQ("text/html; charset=utf-8", answer.type);
            EXPECT_NE(std::string::npos, answer.body.find(c.contains)) << answer.body;
        }
    }
}

TEST_F(PorticoSharePagesTest, NoRoadServesAPathThroughAHiddenNameBelowTheShare)
{
    // The hidden name is sometimes the file itself and sometimes a folder above a file with an
    // ordinary name, as in .config/app/settings.txt. A check of the last step alone would let the
    // second kind through.
    for (const char* name : {".ssh/id_rsa", ".config/app/settings.txt", "sub/.inner.txt",
                             ".git/HEAD", "sub/.cache/x.jpg"}) {
        Poco::File(Poco::Path(share + "/" + name).parent()).createDirectories();
        writeFile(share + "/" + name, std::string("secret of ") + name);
    }
    // A real picture in a hidden folder gives the thumbnail and view queries something they could
    // scale; without it, a 404 might only mean that the file is no image.
    Poco::File(share + "/a&b.jpg").copyTo(share + "/.ssh/face.jpg");
    // Folders are asked for with and without the final slash, since the second form has an answer
    // of its own for visible folders. The last two entries reach a hidden folder by way of dot
    // steps.
    const std::vector<std::string> hidden = {
        ".ssh/id_rsa",
        ".ssh/face.jpg",
        ".ssh/",
        ".ssh",
        ".config/app/settings.txt",
        ".config/app/",
        ".hidden.jpg",
        "sub/.inner.txt",
        "sub/.cache/x.jpg",
        "sub/../.git/HEAD",
        "./.git/HEAD",
    };
    // Pages, downloads, thumbnails and view images, for anyone on a public share and for a
    // guest of a private one.
    const std::vector<std::string> queries = {"",           "action=download", "thumbsize=1",
                                              "viewsize=1", "vm=list",         "vm=gallery"};
    // Tries the eleven paths with each of the six queries, 66 requests for a share. The
    // credentials are kim's right ones, so on the private share a 404 comes from the path and not
    // from a failed login. The content of the files begins with "secret of", which makes a leaked
    // text easy to find in the body.
    const auto refusesAll = [&](const std::string& shareName) {
        for (const std::string& path : hidden) {
            for (const std::string& query : queries) {
                SCOPED_TRACE(shareName + "/" + path + "?" + query);
                ShareAsk ask;
                ask.query = query;
                ask.credentials = "kim:secret";
                const ShareAnswer answer = askShare("share/" + shareName + "/" + path, ask);
                ASSERT_TRUE(answer.message);
                EXPECT_EQ(404, answer.status);
                EXPECT_FALSE(answer.has("SEND_FILE"));
                EXPECT_NE(std::string::npos, answer.body.find("Missing or Incorrect Share"));
                EXPECT_EQ(std::string::npos, answer.body.find("secret of"));
            }
        }
        // The visible neighbours are served.
        ShareAsk guest;
        guest.credentials = "kim:secret";
        const ShareAnswer page = askShare("share/" + shareName + "/sub/", guest);
        // Without this check, a share that answers 404 to everything would pass the loop above.
        EXPECT_NE(std::string::npos, page.body.find("inner.jpg")) << page.body;
        EXPECT_EQ(std::string::npos, page.body.find(".inner.txt"));
    };
    const int pub = addShare("Pub", "", 1);
    refusesAll("Pub");
    // The WebDAV pre-check refuses every path.
    ShareAsk webdav;
    webdav.webdav = true;
    const ShareAnswer dav = askShare("share/Pub/.ssh/id_rsa", webdav);
    ASSERT_TRUE(dav.message);
    EXPECT_EQ(0, (*dav.message)["HTTPResponse"]["ALLOW"].getInt());
    EXPECT_FALSE(dav.has("SEND_FILE"));

    // The public share is taken away before the same folder is shared as private, so that in the
    // second round kim's permission is what opens it.
    ASSERT_TRUE(plugin.database()->deleteShare(pub));
    const int id = addShare("Priv", "", 0);
    const int kim = addGuest("kim", "secret");
    ASSERT_TRUE(plugin.database()->addPermission(id, kim, 1));
    refusesAll("Priv");
}

TEST_F(PorticoSharePagesTest, AnInternalCallerAndAWebDAVPreCheckAreAnsweredAtOnce)
{
    addShare("Pub", "", 1);
    ShareAsk internal;
    // An internal caller gets a command result of 0 instead of the page, although the share is
    // public and the address is right.
    internal.source = 50;
    EXPECT_NE(std::string::npos, askShare("share/Pub/", internal).body.find("<result>0</result>"));
    ShareAsk webdav;
    webdav.webdav = true;
    // The refusal does not depend on the address: a valid share and the bare operation name both
    // get ALLOW with 0.
    for (const char* operation : {"share/Pub/", "START_WEBDAV_REQ"}) {
        const ShareAnswer answer = askShare(operation, webdav);
        ASSERT_TRUE(answer.message);
        ASSERT_TRUE(answer.has("ALLOW")) << operation;
        EXPECT_EQ(0, (*answer.message)["HTTPResponse"]["ALLOW"].getInt());
    }
}

TEST_F(PorticoSharePagesTest, APrivateShareAsksForCredentialsAndLocksOutOnlyTheGuessingAddress)
{
    // The clock is driven by hand so that the lock can run out without waiting. It is set up
    // before the first attempt, so the failures and the later jump are measured on the same clock.
    Util::ManualClock clock;
    const int id = addShare("Priv", "", 0);
    const int kim = addGuest("kim", "secret");
    const int lou = addGuest("lou", "other");
    // The last argument is 0 here and 1 in the test of hidden names; kim is expected to see the
    // page with either.
    ASSERT_TRUE(plugin.database()->addPermission(id, kim, 0));
    // Reduces an answer to one word: challenge when a realm is sent, page when the cells of the
    // list are there, ? for anything else and none without a single reply. A failed comparison
    // thus names what came instead. The returns are wrapped in std::string because the deduced
    // return type has to be the same for all of them.
    const auto page = [&](const std::string& credentials, const std::string& client, int role = 0,
                          const std::string& context = "") {
        ShareAsk ask;
        ask.credentials = credentials;
        ask.client = client;
        ask.role = role;
        ask.context = context;
        const ShareAnswer answer = askShare("share/Priv/", ask);
        if (!answer.message) return std::string("none");
        if (answer.has("AUTHENTICATION_REALM")) {
            EXPECT_EQ("Orvane Portico", answer.field("AUTHENTICATION_REALM"));
            EXPECT_NE(std::string::npos, answer.body.find("Invalid Authorization to Access Page"));
            return std::string("challenge");
        }
        return std::string(answer.body.find("tbl_filename") != std::string::npos ? "page" : "?");
    };
    EXPECT_EQ("challenge", page("", "127.0.0.1"));
    EXPECT_EQ("page", page("kim:secret", "127.0.0.1"));
    EXPECT_EQ("challenge", page("lou:other", "127.0.0.1"));  // no permission
    EXPECT_EQ("page", page("", "127.0.0.1", 30, "kim"));     // logged-in guest
    EXPECT_EQ("challenge", page("", "127.0.0.1", 30, "lou"));
    (void)lou;
    for (int i = 0; i < 5; ++i) EXPECT_EQ("challenge", page("kim:wrong", "127.0.0.1"));
    // Locked: right credentials from that address are not even checked; another address and a
    // logged-in guest still get in.
    EXPECT_EQ("challenge", page("kim:secret", "127.0.0.1"));
    EXPECT_EQ("page", page("kim:secret", "127.0.0.2"));
    EXPECT_EQ("page", page("", "127.0.0.1", 30, "kim"));
    // After 601 seconds, one more than ten minutes, the lock has to be over: the same credentials
    // from the same address are accepted again without any other reset.
    clock.advanceSeconds(601);
    EXPECT_EQ("page", page("kim:secret", "127.0.0.1"));
}

TEST_F(PorticoSharePagesTest, DownloadsNameTheirFileAreListedWhileRunningAndEnterTheHistory)
{
    const int id = addShare("Pub", "", 1);
    struct Case {
        const char* file;
        const char* query;
        const char* disposition;  // "-" for none
    };
    // The query picks the header: none gives inline, action=download gives attachment, and
    // action=view sends no Content-Disposition. The quote in q".jpg would end the quoted file name
    // early, so it is dropped from both forms of the name.
    const std::vector<Case> cases = {
        {"notes.txt", "", "inline; filename=\"notes.txt\"; filename*=UTF-8''notes.txt"},
        {"notes.txt", "action=download",
         "attachment; filename=\"notes.txt\"; filename*=UTF-8''notes.txt"},
        {"notes.txt", "action=view", "-"},
        {"q\".jpg", "action=download", "attachment; filename=\"q.jpg\"; filename*=UTF-8''q.jpg"},
    };
    std::vector<std::string> tokens;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + "?" + c.query);
        ShareAsk ask;
        ask.query = c.query;
        const ShareAnswer answer = askShare("share/Pub/" + std::string(c.file), ask);
        ASSERT_TRUE(answer.message);
        EXPECT_EQ(share + "/" + c.file, answer.field("SEND_FILE"));
        EXPECT_EQ("portico", answer.field("SEND_FILE_COMPLETE_SERVICE"));
        const std::string disposition = answer.field("Content-Disposition");
        EXPECT_EQ(c.disposition, disposition.empty() ? "-" : disposition);
        // The token ties a reply to its running download. The loop further down sends it back to
        // report that the transfer is over.
        tokens.push_back(Util::MessageUtil::getSyncProxyToken(answer.message));
    }
    // No completion has been sent yet, so all four downloads still count as running.
    const std::string list = owner("getdownloadlist");
    std::vector<std::string> names;
    // A fourth entry exists only if the three downloads of notes.txt are kept apart and the one
    // with action=view is listed too.
    ASSERT_TRUE(xmlTexts(list, {"/downloadlist/download[4]/filename"}, names)) << list;
    // Unlike the header, the list keeps the quote in the name and escapes it.
    EXPECT_NE(std::string::npos, list.find("q&quot;.jpg")) << list;
    EXPECT_NE(std::string::npos, list.find("<user>Anonymous</user><filesize>17 B</filesize>"));
    for (const std::string& token : tokens) {
        Data::MessagePtr done =
            Util::MessageUtil::createNewMessage("portico", "SEND_FILE_COMPLETE");
        done->setAuthKey(Data::AuthKey(Data::AuthKey::AUTH_SOURCE_UI,
                                       Data::AuthKey::AUTH_ROLE_OWNER,
                                       Data::AuthKey::AUTH_LOCATION_LOCAL));
        Util::MessageUtil::addSyncProxy(done, token);
        // The list is asked for right after this loop, so the test counts on the completions being
        // handled before the request that follows them.
        Orvane::Dispatcher()->postMessage(done);
    }
    EXPECT_EQ("<downloadlist></downloadlist>", owner("getdownloadlist"));
    const std::string rows = sqlite(root.profileRoot("alice") + "/plugindata/portico/portico.db",
                                    "select SHAREID, SHARELOCATION, FILESIZE, USERID, USERNAME, "
                                    "ISUPLOAD from HISTORY order by HISTORYID;");
    // The columns are joined by | in the order of the select: a visitor without a login is stored
    // as user -1 with the name Anonymous, and a download has 0 for ISUPLOAD.
    EXPECT_EQ(std::to_string(id) + "|" + share + "/notes.txt|17|-1|Anonymous|0",
              rows.substr(0, rows.find('\n')));
    // Each row ends in a newline, so this counts four downloads; the completions have neither
    // removed a row nor added one.
    EXPECT_EQ(4, std::count(rows.begin(), rows.end(), '\n')) << rows;
}

TEST_F(PorticoSharePagesTest, TheSharedFolderSizeLeavesHiddenFilesAndLinkedFoldersOut)
{
    const std::string top = folders.path() + "/sized";
    Poco::File(top + "/in/.secret").createDirectories();
    writeFile(top + "/one", std::string(100, 'x'));
    writeFile(top + "/in/two", std::string(20, 'x'));
    writeFile(top + "/.hidden", std::string(1000, 'x'));
    writeFile(top + "/in/.secret/three", std::string(1000, 'x'));
    // The link leads back to the top folder. Following it would count the same files again, or
    // never come to an end.
    ASSERT_EQ(0, ::symlink(top.c_str(), (top + "/in/loop").c_str()));
    // The 100 bytes of one and the 20 of in/two make 120. Each of the other files would add 1000:
    // .hidden is hidden by its own name, three only by the folder it lies in.
    EXPECT_EQ(120u, Orvane::Portico::getFolderSize(top));
    const int id = addShare("Sized", "", 1, "", top);
    EXPECT_EQ("<commands><command><type>getsharedfoldersize</type><result>1</result>"
              "<message>120</message></command></commands>",
              owner("getsharedfoldersize", "shareid=" + std::to_string(id)));
    // An unknown share id is answered with a size of 0, not with a missing message.
    EXPECT_NE(std::string::npos,
              owner("getsharedfoldersize", "shareid=999").find("<message>0</message>"));
}

TEST_F(PorticoSharePagesTest, ThumbnailsAreScaledOnceKeptInTheFolderCacheAndRenewedWhenTouched)
{
    addShare("Pub", "", 1);
    ShareAsk thumb;
    thumb.query = "thumbsize=2&viewsize=1";  // the thumbnail wins, always 128 pixels
    const ShareAnswer first = askShare("share/Pub/a&b.jpg", thumb);
    ASSERT_TRUE(first.message);
    EXPECT_EQ(200, first.status);
    EXPECT_EQ("image/jpeg", first.type);
    EXPECT_EQ("max-age=1800", first.field("Cache-Control"));
    const Data::RawDataPtr bytes(
        new Data::RawData(first.message->getRawData(), first.message->getRawDataLen(), true));
    Data::Image image(Data::Image::JPEG, bytes);
    EXPECT_EQ(128, image.getImageWidth());
    // The longer side becomes 128 and the proportions are kept: 300 * 128 / 400 = 96.
    EXPECT_EQ(96, image.getImageHeight());
    const std::string cache = share + "/orvane.db";
    // The picture is stored in the folder's cache as it is sent, and a download enters the
    // history once its answer is on its way: the rows may follow the reply.
    const auto rowsBecome = [](const std::string& db, const std::string& query,
                               const std::function<bool(const std::string&)>& wanted) {
        std::string rows;
        // Waits about five seconds at most, 500 rounds of 10 milliseconds besides the queries. The
        // last rows read are returned whether or not they were the wanted ones, so the caller
        // still has to check them.
        for (int i = 0; i < 500; ++i) {
            rows = sqlite(db, query);
            if (wanted(rows)) break;
            ::usleep(10000);
        }
        return rows;
    };
    const auto thumbnailRowsBecome = [&](const std::function<bool(const std::string&)>& wanted) {
        return rowsBecome(cache, "select IMAGEPATH, MODIFIED from THUMBNAIL;", wanted);
    };
    // Only the start of the row is matched, because the modification time of a picture made
    // moments ago is not known in advance.
    const std::string row =
        thumbnailRowsBecome([](const std::string& rows) { return rows.find("a&b.jpg|") == 0; });
    EXPECT_EQ(0u, row.find("a&b.jpg|")) << row;

    // The epoch time 1000000000 is 2001-09-09 01:46:40 UTC, the text expected in the row. It is
    // earlier than the time stored before, so the thumbnail must be renewed for a different time
    // and not just for a later one. The whole output is compared, so a second row beside the old
    // one would fail as well.
    Poco::File(share + "/a&b.jpg").setLastModified(Poco::Timestamp::fromEpochTime(1000000000));
    ASSERT_TRUE(askShare("share/Pub/a&b.jpg", thumb).message);
    EXPECT_EQ("a&b.jpg|2001-09-09 01:46:40\n", thumbnailRowsBecome([](const std::string& rows) {
                  return rows == "a&b.jpg|2001-09-09 01:46:40\n";
              }));

    // A PNG is scaled into a JPEG too.
    const ToolResult png =
        runTool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240",
                           "-frames:v", "1", share + "/\xC3\xA9t\xC3\xA9.png"});
    ASSERT_EQ(0, png.exitCode) << png.err;
    // This is a true PNG, unlike the fixture's copy that only has the ending. Its name goes into
    // the address as raw UTF-8 bytes, without percent encoding.
    const ShareAnswer scaledPng = askShare("share/Pub/\xC3\xA9t\xC3\xA9.png", thumb);
    ASSERT_TRUE(scaledPng.message);
    EXPECT_EQ("image/jpeg", scaledPng.type) << scaledPng.body;

    ShareAsk view;
    view.query = "viewsize=1";
    const ShareAnswer slide = askShare("share/Pub/a&b.jpg", view);
    ASSERT_TRUE(slide.message);
    EXPECT_EQ("image/jpeg", slide.type);
    // The view image enters the history with the number of bytes sent, so its row is looked up by
    // the size of the body. The row may come late, hence the polling.
    EXPECT_EQ("1\n", rowsBecome(root.profileRoot("alice") + "/plugindata/portico/portico.db",
                                "select count(*) from HISTORY where FILESIZE=" +
                                    std::to_string(slide.body.size()) + ";",
                                [](const std::string& rows) { return rows == "1\n"; }));
}

/// A profile with an image cache of an earlier installation holding one thumbnail.
class PorticoSharePagesImageDBTest : public PorticoSharePagesTest {
protected:
    void prepare() override
    {
        // The folder has to be made first, since sqlite creates a database file but not the
        // folders above it. The table stays empty here because the fixture's pictures do not exist
        // yet; the test adds the row once it can read the picture's size.
        const std::string cache = root.profileRoot("alice") + "/userdata/portico/imagecache.db";
        Poco::File(Poco::Path(cache).parent()).createDirectories();
        sqlite(cache, "CREATE TABLE THUMBNAILCACHE (FILENAME TEXT primary key, SIZE INTEGER, "
                      "SHAREID INTEGER, THUMBNAIL BLOB);");
    }
};

TEST_F(PorticoSharePagesImageDBTest, TheOldImageCacheIsAskedBeforeScalingAndNotCopied)
{
    addShare("Pub", "", 1);
    const std::string cache = root.profileRoot("alice") + "/userdata/portico/imagecache.db";
    const std::string picture = share + "/a&b.jpg";
    // The row's key is the width 128, an underscore and the full path, and its SIZE is the present
    // size of the picture. The four stored bytes could not come from scaling a real picture, so
    // getting them back shows that this cache gave the answer.
    sqlite(cache, "INSERT INTO THUMBNAILCACHE VALUES ('128_" + picture + "', " +
                      std::to_string(Poco::File(picture).getSize()) + ", 1, x'ffd8ffd9');");
    ShareAsk thumb;
    thumb.query = "thumbsize=1";
    EXPECT_EQ(fromHex("ffd8ffd9"), askShare("share/Pub/a&b.jpg", thumb).body);
    // The count can be 0 only if the table exists. The folder cache is therefore set up even
    // though the picture came from the old one, and the hit is not written into it.
    EXPECT_EQ("0\n", sqlite(share + "/orvane.db", "select count(*) from THUMBNAIL;"));
}

TEST_F(PorticoSharePagesTest, WithoutAFolderCacheTheThumbnailIsStillServed)
{
    addShare("Pub", "", 1);
    // The file blocks the folder cache in two ways: its content is no database, and mode 0 takes
    // away the right to open it. The mode does not stop the root user, so in that case the content
    // alone has to do it.
    writeFile(share + "/sub/orvane.db", "this is not a database, and it cannot become one");
    ::chmod((share + "/sub/orvane.db").c_str(), 0);
    ShareAsk thumb;
    thumb.query = "thumbsize=1";
    const ShareAnswer answer = askShare("share/Pub/sub/inner.jpg", thumb);
    ASSERT_TRUE(answer.message);
    EXPECT_EQ("image/jpeg", answer.type);
    // A JPEG begins with these two bytes, so the body is a picture and not an error page.
    EXPECT_EQ(fromHex("ffd8"), answer.body.substr(0, 2));
}

// ---- The pages ---------------------------------------------------------------------------

TEST(PorticoPageText, TextsAreEscapedForWhereTheyGo)
{
    // Both kinds of quotes are escaped, so the result fits into attributes quoted either way.
    EXPECT_EQ("a&amp;b &lt;i&gt; &quot;q&quot; it&#39;s", htmlText("a&b <i> \"q\" it's"));
    EXPECT_EQ("%231%3F.jpg", urlPart("#1?.jpg"));
    EXPECT_EQ("100%25%20%C3%A9t%C3%A9.png", urlPart("100% été.png"));
    EXPECT_EQ("a%2Fb", urlPart("a/b"));
    // urlPath keeps the slash as a separator and encodes the steps between, while urlPart above
    // takes the slash as part of a name.
    EXPECT_EQ("a%20b/c%26d/", Orvane::Portico::urlPath("a b/c&d/"));
    EXPECT_EQ("\"x\\u0022+(w=1)+\\u0022 \\u003C/script\\u003E \\u0026 \\u0027 \\u005C \\u2028\"",
              jsString("x\"+(w=1)+\" </script> & ' \\ \xE2\x80\xA8"));
}

TEST(PorticoPageText, LabelsAreCutByCharacters)
{
    // The numbers are the length left alone and the characters kept from the start and from the
    // end. Twenty letters fit the limit of 20; twenty-five become 5 letters, three dots and 12
    // letters, which is 20 again.
    EXPECT_EQ("abcdefghijklmnopqrst", nameLabel("abcdefghijklmnopqrst", 20, 5, 12));
    EXPECT_EQ("abcde...nopqrstuvwxy", nameLabel("abcdefghijklmnopqrstuvwxy", 20, 5, 12));
    // Characters, not bytes: "é" is two bytes.
    std::string accents;
    // This makes 25 characters in 50 bytes. A cut after 5 bytes would fall into the middle of the
    // third letter.
    for (int i = 0; i < 25; ++i) accents += "é";
    EXPECT_EQ("ééééé...éééééééééééé", nameLabel(accents, 20, 5, 12));
}

TEST(PorticoPageText, NamesOrderCaselesslyAndKeepBothSpellings)
{
    // Names that differ only in case need a second comparison: if B.jpg and b.jpg were equal keys,
    // emplace would drop one of them and the page would lose a file.
    std::map<std::string, int, NameOrder> names;
    for (const char* name : {"c.JPG", "B.jpg", "a.png", "b.jpg", "ab", "a"}) names.emplace(name, 0);
    std::vector<std::string> order;
    for (const auto& entry : names) order.push_back(entry.first);
    EXPECT_EQ((std::vector<std::string>{"a", "a.png", "ab", "B.jpg", "b.jpg", "c.JPG"}), order);
}

/// The page's text between `from` and the next `to`.
std::string between(const std::string& page, const std::string& from, const std::string& to)
{
    // An empty result means either that `from` is missing or that nothing stands between the two
    // texts. Without a later `to`, the rest of the page is returned.
    const std::string::size_type start = page.find(from);
    if (start == std::string::npos) return std::string();
    const std::string::size_type end = page.find(to, start + from.size());
    return page.substr(start + from.size(),
                       end == std::string::npos ? end : end - start - from.size());
}

/// Every occurrence of `needle` in the text.
std::size_t occurrences(const std::string& text, const std::string& needle)
{
    // The search goes on behind each hit, so overlapping occurrences are not counted: "aa" occurs
    // once in "aaa". The needle must not be empty, or the search would never move on.
    std::size_t count = 0;
    for (std::string::size_type at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + needle.size()))
        ++count;
    return count;
}

TEST_F(PorticoSharePagesTest, TheListPageEscapesOrdersAndLabelsItsRows)
{
    // The value is carried into the links of the page. It tries to close a single-quoted attribute
    // and add a handler, so it has to come out percent-encoded.
    const std::string am = "' onmouseover='window.__x=1";
    writeFile(share + "/a..", "two dots at the end");
    const std::string page = plugin.getFileList(share, false, "P&Q", "", am, share);
    EXPECT_EQ(std::string::npos, page.find("<img src=x")) << page;
    EXPECT_EQ(std::string::npos, page.find("onmouseover='"));
    EXPECT_NE(std::string::npos, page.find("am=%27%20onmouseover%3D%27window.__x%3D1"));
    EXPECT_NE(std::string::npos, page.find("<div id=\"location\">P&amp;Q/</div>"));
    for (const char* hidden : {".hidden.jpg", "profile.db", "out.txt", "orvane.db"})
        EXPECT_EQ(std::string::npos, page.find(hidden)) << hidden;
    // Two dots inside a name, or at its end, make no step up.
    for (const char* dots : {"a..b.txt", "a.."})
        EXPECT_NE(std::string::npos, page.find("title=\"" + std::string(dots) + "\"")) << dots;
    // Both spellings, in order; the folder first; every row the first row at the top.
    const std::vector<std::string> links = {"sub/?vm=list", "%231%3F.jpg", "100%25.jpg",
                                            "A%26B.jpg", "a%26b.jpg"};
    // Each search starts at the previous hit, so the loop checks the order of the links and not
    // just their presence.
    std::string::size_type at = 0;
    for (const std::string& link : links) {
        const std::string::size_type next = page.find("href=\"" + link + "\"", at);
        ASSERT_NE(std::string::npos, next) << link;
        at = next;
    }
    EXPECT_EQ(occurrences(page, "<tr class=\"tbl_first_row\">"),
              occurrences(page, "<td class=\"tbl_filename\">"));
    EXPECT_NE(std::string::npos, page.find("id=\"music\""));
    EXPECT_NE(std::string::npos, page.find("/app/portico/fileicons/txt.png"));
    EXPECT_NE(std::string::npos, page.find("/app/portico/file.png"));  // MP3, Mp3

    const std::string inner =
        plugin.getFileList(share + "/sub", true, "P&Q", "sub/", "share", share);
    // Below the top of the share only one row has this class, although the page holds both the
    // entry for going up and inner.jpg.
    EXPECT_EQ(1u, occurrences(inner, "tbl_first_row"));
    EXPECT_NE(std::string::npos, inner.find("Go up one Level"));
    EXPECT_NE(std::string::npos, inner.find("style=\"width:226px\""));
    const std::string empty = folders.path() + "/empty";
    Poco::File(empty).createDirectories();
    EXPECT_NE(std::string::npos, plugin.getFileList(empty, true, "P", "e/", "share", "")
                                     .find("This folder does not contain any files"));
}

TEST_F(PorticoSharePagesTest, TheListPageCutsLongNamesAndKeepsThemAsTitles)
{
    // The name has 20 + 40 + 4 = 64 characters. Its label keeps the first 5 and the last 40, that
    // is 36 times b and the ending, while the title holds the full name.
    const std::string name = std::string(20, 'a') + std::string(40, 'b') + ".txt";
    writeFile(share + "/" + name, "x");
    const std::string page = plugin.getFileList(share, false, "P", "", "share", share);
    EXPECT_NE(std::string::npos,
              page.find("title=\"" + name + "\">aaaaa..." + name.substr(name.size() - 40) + "<"));
}

TEST_F(PorticoSharePagesTest, TheGalleryFillsItsRowsAndLinksEveryPictureEncoded)
{
    const std::string page = plugin.getThumbList(share, false, "Pub", "", 0, 1, "share", share);
    EXPECT_EQ(1u, occurrences(page, "id=\"firstimagelink\""));
    // The picture that carries the id is the first one in the order of names, and # sorts before
    // digits and letters.
    EXPECT_NE(std::string::npos,
              page.find("href=\"%231%3F.jpg?viewsize=0\" id=\"firstimagelink\""));
    EXPECT_NE(std::string::npos,
              page.find("src=\"%3Cimg%20src%3Dx%20onerror%3Dwindow.__x%3D1%3E.png?thumbsize=1\""));
    EXPECT_EQ(std::string::npos, page.find("<img src=x"));
    // The six are a&b.jpg, A&B.jpg, #1?.jpg, 100%.jpg, q".jpg and the one whose name begins with
    // <img. The hidden picture and the one in sub are not among them.
    EXPECT_EQ(6u, occurrences(page, "rel=\"lightbox[slideshow]\""));  // both a&b spellings
    EXPECT_EQ(6u, occurrences(page, "class=\"ph_item_view\""));
    EXPECT_EQ(1u, occurrences(page, "ptb_ph_item last"));  // the fifth of a row of five
    EXPECT_NE(std::string::npos, page.find("loading=\"lazy\""));
    EXPECT_NE(std::string::npos, page.find("id=\"music\""));

    // Code 0 in a sub-folder: Go Up takes the first slot, six pictures fill the row.
    const std::string small = folders.path() + "/small";
    Poco::File(small).createDirectories();
    for (int i = 0; i < 8; ++i)
        Poco::File(share + "/a&b.jpg").copyTo(small + "/p" + std::to_string(i) + ".jpg");
    // The name has 25 letters, so the page has to show it cut to 5 and 12 letters around three
    // dots, with the full name as the title.
    Poco::File(small + "/abcdefghijklmnopqrstuvwxy").createDirectories();
    const std::string grid = plugin.getThumbList(small, true, "Pub", "small/", 0, 0, "share", "");
    EXPECT_NE(std::string::npos, grid.find("class=\"view_64\""));
    EXPECT_EQ(std::string::npos, grid.find("class=\"ph_item_view\""));
    EXPECT_NE(
        std::string::npos,
        grid.find("<div class=\"ptb_ph_item last\"><div class=\"img_wrapper\"><a class=\"image\" "
                  "href=\"p5.jpg?viewsize=0\""));
    EXPECT_NE(std::string::npos,
              grid.find("title=\"abcdefghijklmnopqrstuvwxy\">abcde...nopqrstuvwxy<"));
    EXPECT_NE(std::string::npos, grid.find("style=\"width:226px\""));

    const std::string empty = folders.path() + "/empty";
    Poco::File(empty).createDirectories();
    // For an empty folder the gallery leaves its container empty, where the list page prints a
    // sentence.
    EXPECT_NE(std::string::npos, plugin.getThumbList(empty, false, "Pub", "", 0, 1, "share", "")
                                     .find("<div id=\"ptb_ph_content\"></div>"));
}

TEST_F(PorticoSharePagesTest, TheSlideShowEntryIsTranslated)
{
    // A catalogue of the plug-in's domain that says the entry otherwise. The plug-in's own
    // catalogue is set aside meanwhile: catalogues are asked in path order, and where the
    // build folder sorts before the temporary one, the shipped text would answer first.
    TempDir catalogue;
    writeFile(catalogue.file("english.po"), "msgid \"Slideshow\"\nmsgstr \"Diashow <&>\"\n");
    // env -C changes into the folder before zip runs, so the archive holds english.po under its
    // bare name and not under the temporary folder's path.
    const ToolResult zipped = runTool(
        "env", {"-C", catalogue.path(), "zip", "-q", "-X", "translations.zip", "english.po"});
    ASSERT_EQ(0, zipped.exitCode) << zipped.err;
    std::string shipped = buildPath("ORVANE_PORTICO_DIR");
    // The shipped catalogue has to be found under this path to be removed, so the folder and the
    // file name are joined with exactly one slash.
    if (!shipped.empty() && shipped.back() != '/') shipped += '/';
    shipped += "translations.zip";
    ASSERT_TRUE(Orvane::PoManager()->removePoVfs(shipped));
    ASSERT_TRUE(Orvane::PoManager()->addPoVfs(catalogue.file("translations.zip"), "portico"));
    const std::string page = plugin.getThumbList(share, false, "Pub", "", 0, 1, "share", share);
    // The catalogues are put back before the page is checked, so a failed expectation does not
    // leave the test's translation to later tests.
    Orvane::PoManager()->removePoVfs(catalogue.file("translations.zip"));
    Orvane::PoManager()->addPoVfs(shipped, "portico");
    // The translated text holds <&>, so the entry has to be looked up first and escaped
    // afterwards.
    EXPECT_NE(std::string::npos,
              page.find("onclick=\"return startSlideShow();\">Diashow &lt;&amp;&gt;</a>"))
        << page;
}

TEST_F(PorticoSharePagesTest, AShareOfTheRootRecordsPathsWithOneSeparator)
{
    // Made before shares of the root were refused: its pages still record plain paths.
    const int id = addShare("Root", "", 1, "", "/");
    // The fixture path begins with a slash, so the address is share/Root/ followed by the file's
    // whole path from the root. The share's location is itself a slash, and joining it with
    // another one would record a path that starts with two.
    const ShareAnswer answer = askShare("share/Root" + share + "/notes.txt");
    ASSERT_TRUE(answer.message);
    EXPECT_EQ(share + "/notes.txt", answer.field("SEND_FILE"));
    // The history row follows the reply.
    const std::string expected = std::to_string(id) + "|" + share + "/notes.txt\n";
    std::string rows;
    // The first round reads without a pause; later ones wait 10 milliseconds each, about five
    // seconds in all.
    for (int i = 0; i < 500 && rows != expected; ++i) {
        if (i > 0) ::usleep(10000);
        rows = sqlite(root.profileRoot("alice") + "/plugindata/portico/portico.db",
                      "select SHAREID, SHARELOCATION from HISTORY;");
    }
    EXPECT_EQ(expected, rows);
}

TEST_F(PorticoSharePagesTest, TheMusicPageListsOnlyMp3AndMP3AsScriptStrings)
{
    const std::string page = plugin.getMusicList(share, "Pub", "", "share", share);
    // Only the playlist is searched, so a file name elsewhere on the page can neither satisfy nor
    // spoil the checks.
    const std::string list = between(page, "var myPlayList=[", "];");
    EXPECT_NE(std::string::npos,
              list.find("{name:\"it\\u0027s.mp3\",mp3:\"/app/portico/share/Pub/it%27s.mp3\"}"));
    EXPECT_NE(std::string::npos, list.find("\"song.MP3\""));
    // The ending is compared with the two spellings mp3 and MP3 and not without regard to case, so
    // song.Mp3 stays out.
    EXPECT_EQ(std::string::npos, list.find("Mp3"));
    EXPECT_NE(std::string::npos, list.find("{name:\"x\\u0022+(window.__x=1)+\\u0022.mp3\""));
    // The three are it's.mp3, song.MP3 and the name with the quotes and plus signs.
    EXPECT_EQ(3u, occurrences(list, "{name:"));
    const std::string inner = plugin.getMusicList(share + "/sub", "Pub", "sub/", "share", share);
    EXPECT_EQ("", between(inner, "var myPlayList=[", "];"));
    EXPECT_NE(
        std::string::npos,
        inner.find("href='/app/portico/share/Pub/sub/?vm=music&amp;am=share' id=\"music_active\""));
}

TEST_F(PorticoSharePagesTest, WithoutAProductAddressTheFooterLinksNowhere)
{
    const std::vector<std::pair<const char*, std::string>> pages = threePages();
    for (const auto& page : pages) {
        // The text is taken up to the first closing div, so a div nested in the footer would cut
        // it short.
        const std::string footer = between(page.second, "<div class=\"footer\">", "</div>");
        EXPECT_NE(std::string::npos, footer.find(" to share this folder (and you can too).</b>"))
            << page.first << "\n"
            << footer;
        EXPECT_EQ(std::string::npos, footer.find("href")) << page.first << "\n" << footer;
        // The whole page is searched here, not just the footer. The ending .invalid is reserved
        // for names that never resolve, so a link to such an address would lead nowhere.
        EXPECT_EQ(std::string::npos, page.second.find(".invalid")) << page.first;
    }
}

TEST_F(PorticoSharePagesTest, ThePagesPassTidyWithoutErrors)
{
    const std::vector<std::pair<const char*, std::string>> pages = threePages();
    for (const auto& page : pages) {
        // The pages are written beside the shared folder, not into it, so they do not become
        // entries of the share.
        const std::string file = folders.file(std::string(page.first) + ".html");
        writeFile(file, page.second);
        const ToolResult result = runTool("tidy", {"-q", "-e", "-utf8", file});
        EXPECT_EQ(std::string::npos, result.err.find("Error:")) << page.first << "\n" << result.err;
        // tidy exits with 1 for warnings and 2 for errors, so warnings are let through.
        EXPECT_LT(result.exitCode, 2) << page.first << "\n" << result.err;
    }
}

}  // namespace
