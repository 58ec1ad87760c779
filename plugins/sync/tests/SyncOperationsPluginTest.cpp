// The download and commit operations through the service "sync" in process, on the real
// dispatchers and sync proxy with a logged-in profile: a guest's download refused at once,
// and an end of a transaction while the last commit runs.

#include "SyncEndTransactionActivity.h"
#include "SyncServerPlugin.h"
#include "clients/sync/SyncRecordList.h"

#include "orvane/dispatch/Accessors.h"
#include "orvane/dispatch/SyncProxyService.h"
#include "orvane/profile/DataSyncStore.h"
#include "orvane/profile/ProfileManager.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/settings/IniConfigManager.h"
#include "orvane/settings/Settings.h"
#include "orvane/settings/SettingsAccessor.h"
#include "orvane/usermanager/UserManager.h"
#include "orvane/usermanager/UserManagerAccessor.h"
#include "orvane/util/Checksum.h"
#include "orvane/util/UUIDUtil.h"
#include "support/CapturedLog.h"
#include "support/DispatchTestSupport.h"
#include "support/ProfileSupport.h"
#include "support/ScopedEnv.h"
#include "support/ScopedWorkingDir.h"
#include "support/TestSupport.h"
#include "support/XmlLint.h"

#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/URI.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Orvane;
using namespace Orvane::Test;
using SyncServer::SyncServerPlugin;

namespace {

// Encodes a value for a query string so that its own separators are not read as the query's: "/a
// b&c" becomes "%2Fa%20b%26c".
std::string opsFormValue(const std::string& text)
{
    std::string encoded;
    Poco::URI::encode(text, "!#$&'()*+,/:;=?@[]%\\ ", encoded);
    return encoded;
}

// Gives each test a fresh plugin and a logged-in profile in temporary folders. The dispatcher, the
// user manager and the settings are shared by the process, so TearDown() has to undo what a test
// leaves in them.
class SyncOperationsPluginTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A static local, so the proxy service is started once per process, however many tests
        // run.
        static const bool proxy = Orvane::SyncProxyService()->startup(Orvane::Dispatcher());
        (void)proxy;
        // Set before the user manager starts, so that paths taken from the environment lead into
        // the temporary folder and not to the real user's files.
        env.set("HOME", home.path());
        env.set("XDG_DATA_HOME", home.path() + "/share");
        env.set("XDG_CONFIG_HOME", home.path() + "/config");
        env.set("XDG_RUNTIME_DIR", home.path());
        ASSERT_TRUE(Orvane::UserManager()->init(""));
        layOutProfile(root, {"owner", keyOf("ops owner"), "Owner", "hint", "owner@x.org"});
        std::string message;
        ASSERT_TRUE(
            profiles()->loginProfile("owner", keyOf("ops owner"), root.path(), false, message))
            << message;
        // Created once the login has succeeded, and started only after init() has accepted its
        // folder.
        plugin.reset(new SyncServerPlugin());
        ASSERT_TRUE(plugin->init(buildPath("ORVANE_SYNC_DIR")));
        ASSERT_TRUE(plugin->startup(Orvane::Dispatcher()));
    }
    void TearDown() override
    {
        // TearDown() also runs when an assertion in SetUp() has failed, and then there may be no
        // plugin yet. The plugin is stopped before the profile is logged out, so it does not run
        // on without one.
        if (plugin) plugin->shutdown();
        plugin.reset();
        logOutWithoutPause(*profiles());
        // Moves the shared settings to a database in memory, before the temporary folders are
        // removed with the fixture's members.
        Orvane::Settings()->getIniConfigManager()->openDB(":memory:", "");
    }

    static Data::ProfileManager* profiles() { return Orvane::UserManager()->getProfileManager(); }

    /// The replies to one request of that role (the context a guest's name), with `body`.
    std::vector<Data::MessagePtr> opsReplies(const std::string& operation, const std::string& query,
                                             int role = 100, const std::string& context = "",
                                             const std::string& body = "")
    {
        // Sends the request through the sync proxy as a web request would go, and gathers what
        // comes back under its token. The method stays GET even when there is a body, which
        // travels as the message's raw data.
        Data::MessagePtr m = Util::MessageUtil::createNewMessage("sync", operation);
        m->setAuthKey(Data::AuthKey(Data::AuthKey::AUTH_SOURCE_UI,
                                    static_cast<Data::AuthKey::AuthRole>(role),
                                    Data::AuthKey::AUTH_LOCATION_LOCAL, context));
        Util::MessageUtil::addHTTPRequest(m, query, "GET", "/app/sync/" + operation);
        if (!body.empty())
            m->setRawData(reinterpret_cast<const unsigned char*>(body.data()), body.size());
        System::SyncProxyTokenPtr token = Orvane::SyncProxyService()->SyncProxyMessage(m);
        return collectReplies(*token);
    }
    static std::string opsBody(const Data::MessagePtr& reply)
    {
        // Takes the length from the reply, as raw data need not end with a zero byte.
        return std::string(reinterpret_cast<const char*>(reply->getRawData()),
                           static_cast<std::size_t>(reply->getRawDataLen()));
    }

    // The order of the members counts, as they are destroyed in reverse: the plugin goes first,
    // then the working directory is restored, and only then are the folders removed. `cwd` must
    // follow `workingFolder`, whose path it is built from.
    TempDir home;
    ScopedEnv env;
    DataRoot root;
    TempDir workingFolder;
    ScopedWorkingDir cwd{workingFolder.path()};
    std::unique_ptr<SyncServerPlugin> plugin;
};

// A download that is not an admitted guest's, of a file of the cache, is answered 403 without
// a body at once, and nothing goes back to the platform. (The admitted guest's download,
// handed back and sent, is shown end to end.)
TEST_F(SyncOperationsPluginTest, GuestDownloadRefusalsAreAnsweredAtOnce)
{
    ASSERT_TRUE(plugin->database().guestAdd(1));
    const std::string file = plugin->cacheFolder() + "/report.txt";
    writeFile(file, "report");
    // A real file beside the cache, so its refusal cannot be put down to a missing file.
    Poco::File(plugin->serverDataFolder() + "/cache2").createDirectories();
    writeFile(plugin->serverDataFolder() + "/cache2/x", "x");
    // Stands in for the platform's service of that name and records what is sent to it, so the
    // test can show at the end that no download was handed back.
    RecordingService platform("UserManager");
    platform.startup(Orvane::Dispatcher());

    struct Refused {
        std::string path;
        std::string who;
    };
    // A real cache file asked for under an unknown and under an empty name, a file outside the
    // cache named directly and through "..", a folder, and an empty path.
    const std::vector<Refused> refused = {
        {file, "nobody"},
        {file, ""},
        {plugin->serverDataFolder() + "/cache2/x", "nobody"},
        {plugin->cacheFolder() + "/../cache2/x", "nobody"},
        {plugin->stageFolder(), "nobody"},
        {"", "nobody"},
    };
    for (const Refused& c : refused) {
        SCOPED_TRACE(c.path + " " + c.who);
        const auto start = std::chrono::steady_clock::now();
        const std::vector<Data::MessagePtr> replies =
            opsReplies("downloadfile",
                       "filepath=" + opsFormValue(c.path) + "&filename=r.txt&app=sync", 30, c.who);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        ASSERT_EQ(1u, replies.size());
        EXPECT_EQ(403, (*replies[0])["HTTPResponse"]["Status"].getInt());
        EXPECT_EQ(0u, replies[0]->getRawDataLen());
        EXPECT_FALSE((*replies[0])["HTTPResponse"].hasField("SEND_FILE"));
    }
    // Without "filepath" too.
    EXPECT_EQ(
        403, (*opsReplies("downloadfile", "app=sync", 30, "nobody").at(0))["HTTPResponse"]["Status"]
                 .getInt());
    EXPECT_TRUE(platform.received().empty());
    platform.shutdown();
}

// While a commit runs, the next end of a transaction is refused and the running one is not
// disturbed.
TEST_F(SyncOperationsPluginTest, EndTransactionWhileTheCommitRunsFails)
{
    // Holds the commit at its first log line: the callback runs inside the logging call, so the
    // commit cannot go on until the gate opens. This makes the overlap certain instead of a matter
    // of timing.
    Gate gate;
    CapturedLog hold("SETA", [&](const Poco::Message& line) {
        if (line.getText() == "SETA Starting.... ") gate.pass();
    });
    std::string status;
    plugin->database().statusSetGet(status);
    // No upload has been counted, which fits transactions that carry only a folder.
    ASSERT_EQ(0u, plugin->uploadedFiles().size());
    // Folders need no upload.
    const auto body = [&](const std::string& path) {
        // The length of the path sets the versions apart: "first" gives 137000000000000005 and
        // "second" 137000000000000006. The same number goes into the record and into the client's
        // status, so the two agree.
        Poco::Int64 version = 137000000000000000LL + static_cast<Poco::Int64>(path.size());
        Sync::FSSyncRecordPtr record(
            new Sync::FSSyncRecord(DataSync::DataSyncRecord(Util::createUUIDFromString(path),
                                                            version, "pc1", version, "pc1", 0),
                                   0, path, "", path, 0, 0, "", "", "pc"));
        Data::Message message("", "sync", "ENDTRANSACTION");
        message["DataSync"]["LocalStatus"] = status;
        message["DataSync"]["RemoteStatus"] = "pc1," + std::to_string(version) + ";";
        message["DataSync"]["RemotePeer"] = std::string("pc1");
        message.setRawData(Sync::recordListRawData({record}));
        Data::RawDataPtr flat;
        message.flatten(flat);
        return std::string(reinterpret_cast<const char*>(flat->getRawData()),
                           flat->getTotalBytes());
    };
    // Returns the result element of the single reply. With another number of replies it returns
    // that number as text, so a failed comparison shows what happened.
    const auto result = [&](const std::string& path) {
        const std::vector<Data::MessagePtr> replies =
            opsReplies("endtransaction", "name=pc1", 100, "", body(path));
        return replies.size() == 1 ? xmlText(opsBody(replies[0]), "/commands/command/result")
                                   : std::string("replies: ") + std::to_string(replies.size());
    };
    // The answer arrives while the commit is still held, so it confirms that the transaction was
    // accepted, not that the commit is finished.
    EXPECT_EQ("1", result("first"));
    // Waits until the commit has reached the gate; before that, the checks below could run too
    // early.
    ASSERT_TRUE(gate.waitEntered());
    EXPECT_FALSE(plugin->ready());

    // Opened after the first transaction, so the lines searched below belong to the second.
    CapturedLog log("Sync");
    EXPECT_EQ("0", result("second"));
    bool asserted = false;
    for (const auto& line : log.lines())
        asserted = asserted ||
                   line.text.find("onEndTransactionException caught : ") != std::string::npos;
    // Matched as part of a line, because the text of the exception follows it.
    EXPECT_TRUE(asserted);

    gate.open();
    // The wait has a limit, so a commit that never ends fails the check below instead of hanging
    // the test.
    const auto until = std::chrono::steady_clock::now() + SAFETY_WAIT;
    while (!plugin->ready() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(plugin->ready());
    // The held commit still did its work once released, and the refused transaction left nothing
    // in the cache.
    EXPECT_TRUE(Poco::File(plugin->cacheFolder() + "/first").isDirectory());
    EXPECT_FALSE(Poco::File(plugin->cacheFolder() + "/second").exists());
}

}  // namespace
