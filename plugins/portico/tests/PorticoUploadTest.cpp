// Guest uploads into shares in process: the pre-check's refusals in their order, the target
// folder, the redirect page, the room the guests' kept parts take and their removal, the
// lock-out after wrong credentials, and the history rows.

#include "PorticoPageText.h"
#include "PorticoPlugin.h"
#include "PorticoTestSupport.h"

#include "orvane/dispatch/Accessors.h"
#include "orvane/profile/GuestUserManager.h"
#include "orvane/profile/ProfileManager.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/settings/ConfigEx.h"
#include "orvane/settings/SettingsAccessor.h"
#include "orvane/usermanager/UserManager.h"
#include "orvane/usermanager/UserManagerAccessor.h"
#include "orvane/util/Checksum.h"
#include "support/DispatchTestSupport.h"
#include "support/ManualClock.h"
#include "support/ProfileSupport.h"
#include "support/ScopedWorkingDir.h"

#include <Poco/File.h>
#include <Poco/Path.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>

using namespace Orvane::Test;

namespace {

// Drives a portico plug-in running inside the test process with the messages a guest's upload
// consists of, and checks its answers, the folders on disk and its database. The fixture logs in a
// profile, starts the plug-in, makes a folder to share and adds the guest bob; a test then adds
// shares and sends START_UPLOAD through start() or FINISH_UPLOAD through finish(). Both build
// their message with request() and pass it through the global sync proxy, so that proxy and the
// plug-in must be running first. Expiry, lock-out and the ageing of kept parts are tested on a
// hand-driven clock, which moves only when a test advances it.
const std::string kUploadKey = keyOf("alice password");

/// An upload request: the upload URL's query and who sends it.
struct UploadAsk {
    std::string query;
    // Empty means that no CRED_INFO field is sent at all, which is how a guest without credentials
    // is played.
    std::string credentials = "bob:pw";
    // Cast to the auth key's source. Uploads are decided at 70, while 50 gets an authentication
    // failure instead of a decision.
    int source = 70;
    // Wrong credentials are counted against this address, so a second address shows that a lock
    // holds for the first one only.
    std::string client = "127.0.0.1";
    // Path and size go into the message only when the path is set, which finish() does and a
    // pre-check does not.
    std::string storedPath;
    Poco::Int64 storedSize = 0;
};

/// The upload answer's parts.
struct UploadAnswer {
    std::string body;
    // 1 allows and 0 refuses. The third value matters because a request for credentials carries no
    // decision, and it must not pass for a refusal.
    int allow = -1;  // -1: no field
    std::string folder;
    bool realm = false;
    std::string owner;    // "UPLOADOWNER"
    // 0 is a real answer, a share filled exactly to its limit, so a missing field needs a value of
    // its own.
    long long room = -1;  // "UPLOADROOM", -1: no field
    std::string roomRefusal;
};

// Fixture with a fresh data root, profile, plug-in and share folder for each test. The members
// outlive TearDown, so the plug-in is shut down while its folders are still there.
class PorticoUploadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A function-local static is initialised once per process, so the proxy is started by the
        // first test and then serves the later ones too.
        static const bool proxy = Orvane::SyncProxyService()->startup(Orvane::Dispatcher());
        (void)proxy;
        ASSERT_TRUE(Orvane::UserManager()->init(""));
        layOutProfile(root, {"alice", kUploadKey, "Alice", "hint", "alice@x.org"});
        std::string message;
        // The login comes before the plug-in starts, because the plug-in's database lies in this
        // profile's plugindata folder, where history() reads it.
        ASSERT_TRUE(Orvane::UserManager()->getProfileManager()->loginProfile(
            "alice", kUploadKey, root.path(), false, message))
            << message;
        ASSERT_TRUE(plugin.init(buildPath("ORVANE_PORTICO_DIR")));
        ASSERT_TRUE(plugin.startup(Orvane::Dispatcher()));
        docs = folders.path() + "/docs";
        Poco::File(docs).createDirectories();
        // These 10 bytes count towards the size of the shared folder, so tests with a limit either
        // subtract them or overwrite the file.
        writeFile(docs + "/ten.bin", "0123456789");
        Poco::File(folders.path() + "/elsewhere").createDirectories();
        // The link sits inside the shared folder but points to its sibling "elsewhere". A path
        // such as Docs/out/new therefore looks inside by its text and is outside on disk.
        ASSERT_EQ(0, ::symlink((folders.path() + "/elsewhere").c_str(), (docs + "/out").c_str()));
        Data::GuestUserPtr guest(new Data::GuestUser("bob", Util::getSHA1Hash("pw")));
        ASSERT_TRUE(Orvane::UserManager()->getGuestUserManager()->guestUserAdd(guest));
        // Read only after the guest has been added. Permissions, the upload owner and the history
        // rows are all checked against this number.
        bob = guest->getUserID();
    }
    void TearDown() override
    {
        plugin.shutdown();
        logOutWithoutPause(*Orvane::UserManager()->getProfileManager());
        // Moves the settings to an in-memory database, so they no longer rest on a file when the
        // data root is destroyed after this method.
        Orvane::Settings()->getIniConfigManager()->openDB(":memory:", "");
    }

    // Adds the share and then a permission for bob on it, in that order, since the permission
    // needs the share's id. A writeMode of 1 lets bob upload and 0 does not; with publicAccess 1
    // even writeMode 1 is refused. An empty validity sets no expiry and a sizeLimitKiB of 0 no
    // limit.
    int addShare(const std::string& name, const std::string& location, int writeMode,
                 int publicAccess = 0, const std::string& validity = "", int sizeLimitKiB = 0)
    {
        Portico record(name, location, "", validity, sizeLimitKiB, 0, 1, publicAccess);
        EXPECT_TRUE(plugin.database()->addShare(record)) << name;
        EXPECT_TRUE(plugin.database()->addPermission(record.getShareID(), bob, writeMode));
        return record.getShareID();
    }

    Data::MessagePtr request(const std::string& operation, const UploadAsk& ask)
    {
        Data::MessagePtr m = Util::MessageUtil::createNewMessage("portico", operation);
        // The source is a plain number cast to the enumeration, so a test can send a level below
        // the one the upload needs.
        m->setAuthKey(Data::AuthKey(static_cast<Data::AuthKey::AuthSource>(ask.source),
                                    Data::AuthKey::AUTH_ROLE_ANONYMOUS,
                                    Data::AuthKey::AUTH_LOCATION_LOCAL, ""));
        Util::MessageUtil::addHTTPRequest(m, ask.query, "POST", "/upload");
        Data::VariantRow& row = (*m)["HTTPRequest"];
        row["HTTPClientIP"] = ask.client;
        if (!ask.credentials.empty()) row["CRED_INFO"] = ask.credentials;
        if (!ask.storedPath.empty()) {
            row["UPLOADFILEPATH"] = ask.storedPath;
            row["UPLOADFILESIZE"] = Data::VariantField(static_cast<long long>(ask.storedSize));
        }
        return m;
    }
    // Sends the pre-check and unpacks its single reply. With any other number of replies the test
    // is marked failed and the default answer is returned, whose allow of -1 matches neither a
    // permission nor a refusal.
    UploadAnswer start(const UploadAsk& ask)
    {
        Data::MessagePtr m = request("START_UPLOAD", ask);
        System::SyncProxyTokenPtr token = Orvane::SyncProxyService()->SyncProxyMessage(m);
        const std::vector<Data::MessagePtr> replies = collectReplies(*token);
        UploadAnswer answer;
        if (replies.size() != 1) {
            ADD_FAILURE() << "replies: " << replies.size();
            return answer;
        }
        const Data::MessagePtr& reply = replies[0];
        // The body is taken by pointer and length, so it does not depend on a terminating zero.
        answer.body.assign(reinterpret_cast<const char*>(reply->getRawData()),
                           static_cast<std::size_t>(reply->getRawDataLen()));
        Data::VariantRow& response = (*reply)["HTTPResponse"];
        // Fields are tested before they are read, so one the plug-in left out keeps its default
        // and can be told from one it set to 0 or to an empty text.
        if (response.hasField("ALLOW")) answer.allow = response["ALLOW"].getInt();
        if (response.hasField("DIRNAME")) answer.folder = response["DIRNAME"].getString();
        answer.realm = response.hasField("AUTHENTICATION_REALM");
        if (response.hasField("UPLOADOWNER")) answer.owner = response["UPLOADOWNER"].getString();
        if (response.hasField("UPLOADROOM")) answer.room = response["UPLOADROOM"].getInt64();
        if (response.hasField("UPLOADROOMREFUSAL"))
            answer.roomRefusal = response["UPLOADROOMREFUSAL"].getString();
        return answer;
    }
    UploadAnswer start(const std::string& shareName, const std::string& dirName,
                       const std::string& credentials = "bob:pw")
    {
        UploadAsk ask;
        // Both names are URL-encoded, so spaces, quotes and angle brackets in a folder name reach
        // the plug-in as part of the value and do not break up the query.
        ask.query = "appname=portico&sharename=" + Orvane::Portico::urlPart(shareName) +
                    "&dirname=" + Orvane::Portico::urlPart(dirName);
        ask.credentials = credentials;
        return start(ask);
    }
    /// Sends FINISH_UPLOAD and lets the plug-in handle it; the number of replies it sent.
    std::size_t finish(const std::string& shareName, const std::string& credentials,
                       const std::string& path, Poco::Int64 size)
    {
        UploadAsk ask;
        // The share name goes in unencoded, so callers must pass one that needs no encoding.
        ask.query = "appname=portico&sharename=" + shareName + "&dirname=" + shareName;
        ask.credentials = credentials;
        ask.storedPath = path;
        ask.storedSize = size;
        Data::MessagePtr m = request("FINISH_UPLOAD", ask);
        System::SyncProxyTokenPtr token = Orvane::SyncProxyService()->SyncProxyMessage(m);
        // A status request after it: its reply shows the upload has been handled.
        Data::MessagePtr status = Util::MessageUtil::createNewMessage("portico", "getstatus");
        // The status request comes from the owner at the user interface, not from a guest, so it
        // is answered whatever the upload's credentials were.
        status->setAuthKey(Data::AuthKey(Data::AuthKey::AUTH_SOURCE_UI,
                                         Data::AuthKey::AUTH_ROLE_OWNER,
                                         Data::AuthKey::AUTH_LOCATION_LOCAL, ""));
        System::SyncProxyTokenPtr after = Orvane::SyncProxyService()->SyncProxyMessage(status);
        EXPECT_EQ(1u, collectReplies(*after).size());
        // Counted only after the status reply. Read earlier, the queue could be empty just because
        // the upload had not been handled yet.
        return token->queue.size();
    }
    std::string history() const
    {
        // Reads the database file with the separate sqlite3 tool, so only rows the plug-in has
        // really written to the file show up. Each row is one line with "|" between its columns.
        return sqlite(root.profileRoot("alice") + "/plugindata/portico/portico.db",
                      "select SHAREID, SHARELOCATION, FILESIZE, USERID, USERNAME, ISUPLOAD "
                      "from HISTORY;");
    }

    DataRoot root;
    TempDir folders;
    TempDir workingFolder;
    // Built from workingFolder, so it must stay declared after it. Members are destroyed in
    // reverse order, so this one goes before the folder does.
    ScopedWorkingDir cwd{workingFolder.path()};
    PorticoPlugin plugin;
    std::string docs;
    int bob = -1;
};

TEST_F(PorticoUploadTest, RefusalsAnswerTheirPageAndStoreNothing)
{
    Util::ManualClock clock;  // 2020-01-01
    addShare("Docs", docs, 1);
    Poco::File(folders.path() + "/ro").createDirectories();
    addShare("ReadOnly", folders.path() + "/ro", 0);
    Poco::File(folders.path() + "/pub").createDirectories();
    addShare("Pub", folders.path() + "/pub", 1, 1);
    Poco::File(folders.path() + "/old").createDirectories();
    // The share ran out on the day before the clock's date, so the result does not depend on the
    // day the test is run.
    addShare("Old", folders.path() + "/old", 1, 0, "2019-12-31 23:59:59");
    Poco::File(folders.path() + "/full").createDirectories();
    // One byte over the limit of 1 KiB set on the next line: 1025 against 1024.
    writeFile(folders.path() + "/full/big.bin", std::string(1025, 'x'));
    addShare("Full", folders.path() + "/full", 1, 0, "", 1);
    struct Case {
        const char* share;
        std::string dir;
        const char* text;
    };
    // Apart from the unknown name, the cases name folders that would be easy to create, so a
    // missing check would leave a folder behind for the loop further down to find.
    const std::vector<Case> cases = {
        {"Nope", "Nope/new", "Invalid Share Name"},
        {"Old", "Old/new", "Folder Share Time Period Expired!"},
        {"ReadOnly", "ReadOnly/new", "No upload access for the user"},
        {"Pub", "Pub/new", "No upload access for the user"},
        {"Full", "Full/new", "Unable to upload file(s). Size Limit Exceeded"},
        {"Docs", "Docs/../new", "Bad Params"},
        {"Docs", "Docs/x/../../new", "Bad Params"},
        {"Docs", "Docs/out/new", "Bad Params"},  // a link leading out
        // The share is the one named by "sharename", whatever "dirname" begins with.
        {"ReadOnly", "Docs/new", "No upload access for the user"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir);
        const UploadAnswer answer = start(c.share, c.dir);
        EXPECT_EQ(0, answer.allow);
        EXPECT_EQ("", answer.folder);
        EXPECT_NE(std::string::npos, answer.body.find(c.text)) << answer.body;
        EXPECT_EQ(std::string::npos, answer.body.find("FILE UPLOAD: OK"));
    }
    // Covers the places outside the shares as well: Docs/../new and Docs/x/../../new would both
    // end at "/new", and the link at "/elsewhere/new".
    for (const char* folder :
         {"/new", "/docs/new", "/ro/new", "/pub/new", "/old/new", "/full/new", "/elsewhere/new"}) {
        EXPECT_FALSE(Poco::File(folders.path() + folder).exists()) << folder;
    }

    // Without credentials the guest is asked for them, on a public share too.
    for (const char* share : {"Docs", "Pub"}) {
        const UploadAnswer asked = start(share, share, "");
        EXPECT_TRUE(asked.realm) << share;
        EXPECT_EQ(-1, asked.allow);
    }
    // A request from below the interface's level gets the command result, without a decision.
    UploadAsk low;
    low.query = "sharename=Docs&dirname=Docs";
    low.source = 50;
    const UploadAnswer refused = start(low);
    EXPECT_EQ(-1, refused.allow);
    EXPECT_NE(std::string::npos, refused.body.find("<type>Authentication Failed</type>"))
        << refused.body;
}

TEST_F(PorticoUploadTest, AnAllowedUploadNamesItsFolderAndLeadsBackToItsSharePage)
{
    addShare("Docs", docs, 1, 0, "", 0);
    struct Case {
        std::string dir;
        std::string folder;
        std::string address;
    };
    // The share's root loses its trailing slash in the folder, a subfolder keeps the one it was
    // given, and the address ends in exactly one slash either way. Two dots inside or at the end
    // of a longer name are not a step up. In the last case the folder keeps its raw characters
    // while the address has them percent-encoded, so the quote cannot end the script's string.
    const std::vector<Case> cases = {
        {"Docs", docs, "../../../app/portico/share/Docs/"},
        {"Docs/", docs, "../../../app/portico/share/Docs/"},
        {"Docs/new/sub", docs + "/new/sub", "../../../app/portico/share/Docs/new/sub/"},
        {"Docs/new/sub/", docs + "/new/sub/", "../../../app/portico/share/Docs/new/sub/"},
        {"Docs/a..b", docs + "/a..b", "../../../app/portico/share/Docs/a..b/"},
        {"Docs/a..", docs + "/a..", "../../../app/portico/share/Docs/a../"},
        {"Docs/it's \"<x>", docs + "/it's \"<x>",
         "../../../app/portico/share/Docs/it%27s%20%22%3Cx%3E/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir);
        const UploadAnswer answer = start("Docs", c.dir);
        EXPECT_EQ(1, answer.allow) << answer.body;
        EXPECT_EQ(c.folder, answer.folder);
        // The pre-check itself creates the folder, parents included: nothing in the test made
        // "new" or "new/sub".
        EXPECT_TRUE(Poco::File(c.folder).isDirectory());
        EXPECT_EQ("<HEAD><SCRIPT language='JavaScript'>\n<!--\nwindow.location=\"" + c.address +
                      "\";\n//-->\n</SCRIPT>\n<!-- MESSAGE: FILE UPLOAD: OK --></HEAD>\n",
                  answer.body);
        // The guest's parts are kept apart from everyone else's; no limit, no room.
        EXPECT_EQ("guest " + std::to_string(bob), answer.owner);
        EXPECT_EQ(-1, answer.room);
    }
    // A step up, and a folder through a hidden name, are refused and nothing is made.
    for (const char* dir : {"Docs/../x", "Docs/a/../../x", "Docs/.ssh", "Docs/new/.git/hooks"}) {
        SCOPED_TRACE(dir);
        const UploadAnswer answer = start("Docs", dir);
        EXPECT_EQ(0, answer.allow) << answer.body;
        EXPECT_EQ("", answer.folder);
    }
    // Neither hidden name may exist, at the top of the share or below "new", which the allowed
    // uploads above have already created.
    EXPECT_FALSE(Poco::File(docs + "/.ssh").exists());
    EXPECT_FALSE(Poco::File(docs + "/new/.git").exists());
    EXPECT_FALSE(Poco::File(folders.path() + "/x").exists());
}

TEST_F(PorticoUploadTest, TheSizeLimitLetsAFolderOfExactlyItsSizeUpload)
{
    // Replaces the 10 bytes from the set-up, so the folder holds exactly the 1024 bytes its limit
    // allows.
    writeFile(docs + "/ten.bin", std::string(1024, 'x'));
    const int id = addShare("Docs", docs, 1, 0, "", 1);
    (void)id;
    // Allowed, with no room left: the web server stops at the first byte.
    const UploadAnswer full = start("Docs", "Docs");
    EXPECT_EQ(1, full.allow);
    EXPECT_EQ(0, full.room);
    EXPECT_NE(std::string::npos,
              full.roomRefusal.find("Unable to upload file(s). Size Limit Exceeded"));
    // The folder now holds 1025 bytes, and the answer changes from allowed without room to
    // refused.
    writeFile(docs + "/one.bin", "1");
    EXPECT_EQ(0, start("Docs", "Docs").allow);
    // The room is what the limit leaves; hidden files count nothing, as in the folder's size.
    ::unlink((docs + "/one.bin").c_str());
    writeFile(docs + "/ten.bin", std::string(1000, 'x'));
    writeFile(docs + "/.part", std::string(500, 'x'));
    // 1024 - 1000 = 24; had the hidden file's 500 bytes been counted, the folder would be over its
    // limit.
    EXPECT_EQ(24, start("Docs", "Docs").room);
}

/// Writes a file of `size` bytes last changed `hoursAgo` before the driven clock's time.
void writeAged(const std::string& path, std::size_t size, const Util::ManualClock& clock,
               int hoursAgo)
{
    Poco::File(Poco::Path(path).parent()).createDirectories();
    writeFile(path, std::string(size, 'p'));
    // The time is set after writing, because writing stamps the file with the machine's real time,
    // which has nothing to do with the driven clock.
    const time_t when = clock.now().epochTime() - hoursAgo * 3600;
    const struct timeval times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(0, ::utimes(path.c_str(), times));
}

TEST_F(PorticoUploadTest, GuestsKeptPartsCountAgainstTheLimitAndGoWhenLeftADay)
{
    Util::ManualClock clock;
    addShare("Docs", docs, 1, 0, "", 1);  // 1 KiB, ten.bin holds 10 bytes
    const std::string young = docs + "/.orvane-part-young";
    const std::string old = docs + "/sub/.orvane-part-old";
    const std::string held = docs + "/.orvane-part-held";
    const std::string other = docs + "/.other";
    // With a keep time of a day, 23 hours is just inside it and 25 just past it. The old part lies
    // in a subfolder, so the sweep has to go below the share's top folder.
    writeAged(young, 600, clock, 23);
    writeAged(old, 600, clock, 25);
    writeAged(held, 100, clock, 25);
    writeAged(other, 500, clock, 25);
    // An upload writing a part holds its lock: the part is neither removed nor left out.
    const int writer = ::open(held.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_LE(0, writer);
    // A flock belongs to the open file description, so this lock also stands against another open
    // of the same file within this process.
    ASSERT_EQ(0, ::flock(writer, LOCK_EX));

    // That leaves 314 bytes. The old part is removed before the room is worked out, and the 500
    // bytes of ".other" are not counted, since only names of the kept-part kind are.
    EXPECT_EQ(1024 - 10 - 600 - 100, start("Docs", "Docs").room);
    EXPECT_FALSE(Poco::File(old).exists());
    for (const std::string& kept : {young, held, other}) EXPECT_TRUE(Poco::File(kept).exists());
    // The parts there leave less room than a file of their size: refused, as a file would be.
    writeAged(docs + "/.orvane-part-more", 400, clock, 1);
    // 10 + 600 + 100 + 400 = 1110 bytes against a limit of 1024.
    const UploadAnswer full = start("Docs", "Docs");
    EXPECT_EQ(0, full.allow);
    EXPECT_NE(std::string::npos, full.body.find("Size Limit Exceeded")) << full.body;
    ::close(writer);

    // A share without a limit is swept too, at most once an hour, and every share at start.
    Poco::File(folders.path() + "/open").createDirectories();
    addShare("Open", folders.path() + "/open", 1);
    const std::string first = folders.path() + "/open/.orvane-part-1";
    const std::string second = folders.path() + "/open/.orvane-part-2";
    writeAged(first, 10, clock, 25);
    EXPECT_EQ(-1, start("Open", "Open").room);
    EXPECT_FALSE(Poco::File(first).exists());
    // Written after the sweep that removed the first part. The clock has not moved since, so the
    // next upload finds the hour not yet over and leaves this part alone.
    writeAged(second, 10, clock, 25);
    start("Open", "Open");
    EXPECT_TRUE(Poco::File(second).exists());
    // One second more than the hour between two sweeps.
    clock.advanceSeconds(3601);
    start("Open", "Open");
    EXPECT_FALSE(Poco::File(second).exists());

    writeAged(first, 10, clock, 25);
    // Must be set before the restart, since the sweep under test runs during startup. No upload is
    // sent afterwards, so the removals below can only come from there.
    Orvane::Settings()->getConfigEx()->setValue("UploadPartKeepHours", 1);
    plugin.shutdown();
    ASSERT_TRUE(plugin.startup(Orvane::Dispatcher()));
    Orvane::Settings()->getConfigEx()->setValue("UploadPartKeepHours", 24);
    EXPECT_FALSE(Poco::File(first).exists());
    EXPECT_FALSE(Poco::File(young).exists());  // 23 hours: older than the hour now set
    // Older than the keep time as well, but its name is not that of a kept part, so the sweep
    // leaves it.
    EXPECT_TRUE(Poco::File(other).exists());
}

TEST_F(PorticoUploadTest, WrongCredentialsLockUploadsFromThatAddressForTheLockPeriod)
{
    Util::ManualClock clock;
    addShare("Docs", docs, 1);
    // The five wrong attempts are still answered with a request for credentials; the lock shows
    // from the sixth request on, even though that one carries the right password.
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(start("Docs", "Docs", "bob:wrong").realm);
    const UploadAnswer locked = start("Docs", "Docs");
    EXPECT_EQ(0, locked.allow);
    EXPECT_NE(std::string::npos, locked.body.find("Too many Bad Login Attempts")) << locked.body;
    // Before the share is looked at.
    EXPECT_NE(std::string::npos, start("Nope", "Nope").body.find("Too many Bad Login Attempts"));

    UploadAsk other;
    other.query = "sharename=Docs&dirname=Docs";
    other.client = "127.0.0.2";
    // The same guest and share from another address, while the first is locked: the lock goes by
    // address, not by user name.
    EXPECT_EQ(1, start(other).allow);

    // 599 seconds are still inside the lock and 601 are past it. The requests refused in between
    // do not prolong it.
    clock.advanceSeconds(599);
    EXPECT_EQ(0, start("Docs", "Docs").allow);
    clock.advanceSeconds(2);
    EXPECT_EQ(1, start("Docs", "Docs").allow);
}

TEST_F(PorticoUploadTest, EachStoredFileIsAnUploadInTheHistoryAndNothingIsAnswered)
{
    const int id = addShare("Docs", docs, 1);
    Poco::File(folders.path() + "/pub").createDirectories();
    addShare("Pub", folders.path() + "/pub", 0, 1);
    // No file a.txt is ever written, so the 12 in the row comes from the message and not from the
    // disk.
    EXPECT_EQ(0u, finish("Docs", "bob:pw", docs + "/a.txt", 12));
    EXPECT_EQ(std::to_string(id) + "|" + docs + "/a.txt|12|" + std::to_string(bob) + "|bob|1\n",
              history());

    // Not identified, an unknown share, a public share without a guest: no trace, no answer,
    // and wrong credentials count no attempt.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(0u, finish("Docs", "bob:wrong", docs + "/b.txt", 1));
    EXPECT_EQ(0u, finish("Nope", "bob:pw", docs + "/c.txt", 1));
    EXPECT_EQ(0u, finish("Pub", "", folders.path() + "/pub/d.txt", 1));
    const std::string rows = history();
    // One line per row, so a single line break means that only the first upload was recorded.
    EXPECT_EQ(1, std::count(rows.begin(), rows.end(), '\n')) << rows;
    EXPECT_EQ(1, start("Docs", "Docs").allow);
}

}  // namespace
