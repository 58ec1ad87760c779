// The service "sync" in process, on the real dispatchers and sync proxy with a logged-in
// profile: the gate, the lock between two clients on a driven clock, the frame's answer to an
// operation it lacks, and a start-up while another holder has the one-sync-client lock.

#include "SyncServerPlugin.h"

#include "clients/sync/FSAppRunner.h"
#include "clients/sync/FSSyncRecord.h"
#include "clients/sync/SyncRecordList.h"
#include "orvane/dispatch/Accessors.h"
#include "orvane/dispatch/SyncProxyService.h"
#include "orvane/platform/InstanceLock.h"
#include "orvane/profile/GuestUser.h"
#include "orvane/profile/GuestUserManager.h"
#include "orvane/profile/ProfileManager.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/settings/IniConfigManager.h"
#include "orvane/settings/Settings.h"
#include "orvane/settings/SettingsAccessor.h"
#include "orvane/usermanager/UserManager.h"
#include "orvane/usermanager/UserManagerAccessor.h"
#include "orvane/usermanager/APIProfileManager.h"
#include "orvane/util/Checksum.h"
#include "orvane/util/UUIDUtil.h"
#include "support/CapturedLog.h"
#include "support/DispatchTestSupport.h"
#include "support/ManualClock.h"
#include "support/ProfileSupport.h"
#include "support/ScopedEnv.h"
#include "support/ScopedWorkingDir.h"
#include "support/TestSupport.h"
#include "support/TlsTestSupport.h"
#include "support/XmlLint.h"

#include <Poco/File.h>
#include <Poco/Thread.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Orvane;
using namespace Orvane::Test;
using SyncServer::SyncServerPlugin;

namespace {

[[maybe_unused]] CapturedLog* const kSyncPluginLog = new CapturedLog("Sync");
// The process's SSL set-up (the embedded client's) is made once, on the main thread, before
// any test.
[[maybe_unused]] ::testing::Environment* const kSyncTls =
    ::testing::AddGlobalTestEnvironment(new TrustTestCA);

const std::string kSyncKey = keyOf("sync owner password");

/// Who asks: the request's key (the context is a guest's user name).
struct SyncCaller {
    int source;
    int role;
    std::string context;
};

const SyncCaller kSyncOwnerCaller = {70, 100, ""};

const char* const kSyncBusyReply =
    "<lockstatus><lock><success>false</success><reason>busy</reason></lock></lockstatus>";

class SyncServerPluginTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        static const bool proxy = Orvane::SyncProxyService()->startup(Orvane::Dispatcher());
        (void)proxy;
        env.set("HOME", home.path());
        env.set("XDG_DATA_HOME", home.path() + "/share");
        env.set("XDG_CONFIG_HOME", home.path() + "/config");
        env.set("XDG_RUNTIME_DIR", home.path());
        ASSERT_TRUE(Orvane::UserManager()->init(""));
        layOutProfile(root, {"owner", kSyncKey, "Owner", "hint", "owner@x.org"});
        std::string message;
        ASSERT_TRUE(profiles()->loginProfile("owner", kSyncKey, root.path(), false, message))
            << message;
        plugin.reset(new SyncServerPlugin());
        ASSERT_TRUE(plugin->init(buildPath("ORVANE_SYNC_DIR")));
        if (startPlugin()) {
            ASSERT_TRUE(plugin->startup(Orvane::Dispatcher()));
        }
    }
    void TearDown() override
    {
        if (plugin && startPlugin()) plugin->shutdown();
        plugin.reset();
        logOutWithoutPause(*profiles());
        Orvane::Settings()->getIniConfigManager()->openDB(":memory:", "");
    }
    virtual bool startPlugin() const { return true; }

    static Data::ProfileManager* profiles() { return Orvane::UserManager()->getProfileManager(); }

    /// The replies to one request with `body` as its raw data (none when the plug-in sends
    /// none in time).
    std::vector<Data::MessagePtr> replies(const std::string& operation, const std::string& query,
                                          const SyncCaller& who = kSyncOwnerCaller,
                                          const std::string& body = std::string())
    {
        Data::MessagePtr m = Util::MessageUtil::createNewMessage("sync", operation);
        m->setAuthKey(Data::AuthKey(static_cast<Data::AuthKey::AuthSource>(who.source),
                                    static_cast<Data::AuthKey::AuthRole>(who.role),
                                    Data::AuthKey::AUTH_LOCATION_LOCAL, who.context));
        Util::MessageUtil::addHTTPRequest(m, query, body.empty() ? "GET" : "POST",
                                          "/app/sync/" + operation);
        if (!session.empty()) (*m)["HTTPRequest"]["LOGIN_SESSION"] = session;
        if (!body.empty())
            m->setRawData(reinterpret_cast<const unsigned char*>(body.data()), body.size());
        System::SyncProxyTokenPtr token = Orvane::SyncProxyService()->SyncProxyMessage(m);
        return collectReplies(*token);
    }
    /// The login session the requests come through ("": none).
    std::string session;
    /// The body of the one reply.
    std::string ask(const std::string& operation, const std::string& query,
                    const SyncCaller& who = kSyncOwnerCaller)
    {
        const std::vector<Data::MessagePtr> answers = replies(operation, query, who);
        if (answers.size() != 1) {
            ADD_FAILURE() << "replies to " << operation << ": " << answers.size();
            return std::string();
        }
        return std::string(reinterpret_cast<const char*>(answers[0]->getRawData()),
                           static_cast<std::size_t>(answers[0]->getRawDataLen()));
    }
    /// Begins a transaction of "clientE", confirms `uploads` files of its stage folder by
    /// FINISH_UPLOAD, ends it with `body`: the reply's type and result ("type|result").
    std::string endTransaction(const std::string& stage, int uploads, const std::string& body)
    {
        EXPECT_EQ(1u, replies("begintransaction", "friendly=E&name=clientE").size());
        for (int i = 0; i < uploads; ++i) {
            Data::MessagePtr finished =
                Util::MessageUtil::createNewMessage("sync", "FINISH_UPLOAD");
            finished->setAuthKey(Data::AuthKey(Data::AuthKey::AUTH_SOURCE_UI,
                                               Data::AuthKey::AUTH_ROLE_OWNER,
                                               Data::AuthKey::AUTH_LOCATION_LOCAL));
            (*finished)["HTTPRequest"]["UPLOADFILEPATH"] = stage + "/docs/x";
            (*finished)["HTTPRequest"]["UPLOADFILESIZE"] = static_cast<long long>(1);
            Orvane::Dispatcher()->postMessage(finished);
        }
        const std::vector<Data::MessagePtr> answers =
            replies("endtransaction", "friendly=E&name=clientE", kSyncOwnerCaller, body);
        if (answers.size() != 1) return std::string("replies: ") + std::to_string(answers.size());
        const std::string xml(reinterpret_cast<const char*>(answers[0]->getRawData()),
                              static_cast<std::size_t>(answers[0]->getRawDataLen()));
        return xmlText(xml, "/commands/command/type") + "|" +
               xmlText(xml, "/commands/command/result");
    }
    /// The server status set a "getsyncdelta" of "clientE" reports.
    std::string deltaStatus()
    {
        Data::Message request("", "sync", "GETSYNCDELTA");
        request["DataSync"]["RemoteStatus"] = "";
        Data::RawDataPtr flat;
        request.flatten(flat);
        const std::vector<Data::MessagePtr> answers =
            replies("getsyncdelta", "friendly=E&name=clientE", kSyncOwnerCaller,
                    std::string(reinterpret_cast<const char*>(flat->getRawData()),
                                static_cast<std::size_t>(request.messageLength())));
        if (answers.size() != 1) return std::string("replies: ") + std::to_string(answers.size());
        Data::Message body(answers[0]->getRawData(), answers[0]->getRawDataLen());
        if (body.getOperation() == "GETDELTAFAIL") return body.getOperation();
        return body["DataSync"]["RemoteStatus"].getString();
    }
    /// The success reply of "lock" for that client.
    std::string locked(const std::string& name) const
    {
        return "<lockstatus><lock><success>true</success><reason></reason><syncversion>2"
               "</syncversion><uploadpath>" +
               plugin->clientStageFolder(name) + "</uploadpath></lock></lockstatus>";
    }
    int addGuest(const std::string& name)
    {
        Data::GuestUserPtr guest(new Data::GuestUser(name, Util::getSHA1Hash("guest pw")));
        EXPECT_TRUE(Orvane::UserManager()->getGuestUserManager()->guestUserAdd(guest));
        return guest->getUserID();
    }

    Util::ManualClock clock;
    TempDir home;
    ScopedEnv env;
    DataRoot root;
    // A working folder without a "plugins" folder: the log-in loads no plug-in of its own.
    TempDir workingFolder;
    ScopedWorkingDir cwd{workingFolder.path()};
    std::unique_ptr<SyncServerPlugin> plugin;
};

TEST_F(SyncServerPluginTest, TheOperationTableNamesEveryOperationInOrder)
{
    std::vector<std::string> names;
    for (const SyncServerPlugin::Operation& operation : SyncServerPlugin::operations())
        names.push_back(operation.name);
    EXPECT_EQ((std::vector<std::string>{"lock",
                                        "refreshlock",
                                        "unlock",
                                        "skipupload",
                                        "begintransaction",
                                        "endtransaction",
                                        "getsyncdelta",
                                        "getchecksum",
                                        "START_UPLOAD",
                                        "FINISH_UPLOAD",
                                        "TIMER",
                                        "BOOT_EVENT_NOTIFICATION",
                                        "profileinfo",
                                        "getsyncstatus",
                                        "enablesyncclient",
                                        "getrecentactivity",
                                        "addguestuser",
                                        "addmanyguestuser",
                                        "removeguestuser",
                                        "getguestuserlist",
                                        "getremainingguestlist",
                                        "downloadfile"}),
              names);
    EXPECT_EQ("sync", plugin->name());
    const std::string share = home.path() + "/share/OrvaneSyncData";
    for (const char* folder : {"/server/stage", "/server/cache", "/client"})
        EXPECT_TRUE(Poco::File(share + folder).isDirectory()) << folder;
    EXPECT_TRUE(Poco::File(share + "/server/syncserver.db").isFile());
    EXPECT_TRUE(Poco::File(root.profileRoot("owner") + "/plugindata/syncserver").isDirectory());
    EXPECT_EQ(plugin->runner()->getSyncPath(), API::ProfileManager::getOrvaneSyncDir());
}

TEST_F(SyncServerPluginTest, TheSyncGateAdmitsTheOwnerAndListedGuestsOnly)
{
    const int listed = addGuest("listed");
    addGuest("unlisted");
    ASSERT_TRUE(plugin->database().guestAdd(listed));
    const std::string badSource = "Authentication Failed|0|Bad Source";
    const std::string badRole = "Authentication Failed|0|Bad Role";
    const std::string noProfile = "Profile Unavailable|0|No Profile Available for Operation";
    struct Case {
        SyncCaller who;
        bool loggedIn;
        std::string refusal;  // empty: admitted
    };
    const std::vector<Case> cases = {
        {{70, 100, ""}, true, ""},
        {{100, 100, ""}, true, ""},
        {{50, 100, ""}, true, badSource},
        {{50, 30, "listed"}, true, badSource},
        {{70, 0, ""}, true, badRole},
        {{100, 0, ""}, true, badRole},
        {{70, 30, "listed"}, true, ""},
        {{100, 30, "listed"}, true, ""},
        {{70, 30, "unlisted"}, true, noProfile},
        {{100, 30, "unlisted"}, true, noProfile},
        {{50, 30, "unlisted"}, true, badSource},
        {{70, 30, "nobody"}, true, noProfile},
        {{50, 0, ""}, true, badSource},
        {{70, 100, ""}, false, noProfile},
        {{100, 100, ""}, false, noProfile},
        {{50, 100, ""}, false, badSource},
        {{70, 0, ""}, false, badRole},
        {{100, 0, ""}, false, badRole},
        {{50, 0, ""}, false, badSource},
        {{50, 30, "listed"}, false, badSource},
        {{70, 30, "unlisted"}, false, noProfile},
        // Without a profile no guest is known: a listed one is refused as well.
        {{70, 30, "listed"}, false, noProfile},
        {{100, 30, "listed"}, false, noProfile},
    };
    bool loggedIn = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.who.source) + "/" + std::to_string(c.who.role) + " " +
                     c.who.context + (c.loggedIn ? " in" : " out"));
        if (loggedIn && !c.loggedIn) profiles()->logoutProfile();
        loggedIn = c.loggedIn;
        CapturedLog log("Sync");
        const std::string xml = ask("refreshlock", "name=gate", c.who);
        if (c.refusal.empty()) {
            EXPECT_EQ("<lockstatus><lock><success>true</success><reason></reason></lock>"
                      "</lockstatus>",
                      xml);
            continue;
        }
        std::vector<std::string> parts;
        ASSERT_TRUE(xmlTexts(
            xml,
            {"/commands/command/type", "/commands/command/result", "/commands/command/message"},
            parts))
            << xml;
        EXPECT_EQ(c.refusal, parts[0] + "|" + parts[1] + "|" + parts[2]);
        EXPECT_TRUE(hasLine(log.lines(), parts[0] + "."));
    }
}

TEST_F(SyncServerPluginTest, TheLockPassesToAnotherClientOnlyAfterMoreThanItsTimeOut)
{
    EXPECT_EQ(locked("alpha"), ask("lock", "name=alpha"));
    EXPECT_EQ(kSyncBusyReply, ask("lock", "name=beta"));
    // "lock" by the holder answers success but does not renew the lock.
    clock.advanceSeconds(60);
    EXPECT_EQ(locked("alpha"), ask("lock", "name=alpha"));
    clock.advanceSeconds(60);
    EXPECT_EQ(kSyncBusyReply, ask("lock", "name=beta"));  // 120 whole seconds: still held
    clock.advance(999999);
    EXPECT_EQ(kSyncBusyReply, ask("lock", "name=beta"));  // still 120 whole seconds
    clock.advance(1);
    EXPECT_EQ(locked("beta"), ask("lock", "name=beta"));  // 121: alpha's lock is gone
    EXPECT_EQ(kSyncBusyReply, ask("lock", "name=alpha"));
    EXPECT_EQ(kSyncBusyReply, ask("lock", "name=BETA"));  // names differ in case: another client

    // The holder's "refreshlock" renews its lock.
    clock.advanceSeconds(100);
    EXPECT_EQ("<lockstatus><lock><success>true</success><reason></reason></lock></lockstatus>",
              ask("refreshlock", "name=beta"));
    clock.advanceSeconds(100);
    EXPECT_EQ(kSyncBusyReply, ask("lock", "name=alpha"));
    EXPECT_EQ(kSyncBusyReply, ask("refreshlock", "name=alpha"));

    // "unlock" frees it only for its owner; "refreshlock" never takes a free lock.
    EXPECT_EQ("<unlockstatus><unlock><success>false</success></unlock></unlockstatus>",
              ask("unlock", "name=alpha&friendly=Alpha%20PC"));
    EXPECT_TRUE(hasLine(kSyncPluginLog->lines(), "FSS: Failed to Unlock: Alpha PC"));
    EXPECT_EQ("<unlockstatus><unlock><success>false</success></unlock></unlockstatus>",
              ask("unlock", "name=beta"));  // no "friendly": refused, still held
    EXPECT_EQ("<unlockstatus><unlock><success>true</success></unlock></unlockstatus>",
              ask("unlock", "name=beta&friendly=Beta"));
    EXPECT_EQ("<lockstatus><lock><success>true</success><reason></reason></lock></lockstatus>",
              ask("refreshlock", "name=alpha"));
    EXPECT_EQ("", plugin->lock().owner());
}

TEST_F(SyncServerPluginTest, TheLockServesOnlyTheLoginSessionThatTookIt)
{
    session = "session-one";
    EXPECT_EQ(locked("alpha"), ask("lock", "name=alpha"));
    // Another session of the same owner naming alpha is another client.
    session = "session-two";
    const std::string refreshed =
        "<lockstatus><lock><success>true</success><reason></reason></lock></lockstatus>";
    const std::string unlocked =
        "<unlockstatus><unlock><success>true</success></unlock></unlockstatus>";
    EXPECT_EQ(kSyncBusyReply, ask("lock", "name=alpha"));
    EXPECT_EQ(kSyncBusyReply, ask("refreshlock", "name=alpha"));
    EXPECT_EQ("<unlockstatus><unlock><success>false</success></unlock></unlockstatus>",
              ask("unlock", "name=alpha&friendly=Other"));
    EXPECT_EQ("begintransaction|0", [this]() {
        const std::string xml = ask("begintransaction", "friendly=A&name=alpha");
        return xmlText(xml, "/commands/command/type") + "|" +
               xmlText(xml, "/commands/command/result");
    }());
    session.clear();
    EXPECT_EQ(kSyncBusyReply, ask("lock", "name=alpha"));
    EXPECT_EQ("alpha", plugin->lock().owner());

    session = "session-one";
    EXPECT_EQ(refreshed, ask("refreshlock", "name=alpha"));
    EXPECT_EQ(1u, replies("begintransaction", "friendly=A&name=alpha").size());
    EXPECT_EQ(unlocked, ask("unlock", "name=alpha&friendly=Alpha"));
    EXPECT_EQ("", plugin->lock().owner());

    // The empty name holds no lock: from any session, the holder's included, it is busy
    // while the lock is held and renews nothing, and it never takes a free lock.
    EXPECT_EQ(refreshed, ask("refreshlock", "name="));
    EXPECT_EQ(locked("alpha"), ask("lock", "name=alpha"));
    for (const char* from : {"session-two", "", "session-one"}) {
        SCOPED_TRACE(from);
        session = from;
        clock.advanceSeconds(40);
        EXPECT_EQ(kSyncBusyReply, ask("refreshlock", "name="));
    }
    clock.advanceSeconds(1);  // 121 seconds since alpha took it: it ran out
    session = "session-two";
    EXPECT_EQ(locked("beta"), ask("lock", "name=beta"));
}

TEST_F(SyncServerPluginTest, DownloadsAndUploadsOfTheSyncApplicationKeepTheLockAlive)
{
    const auto notice = [](const std::string& operation, const std::string& row,
                           const std::string& field, const std::string& value) {
        Data::MessagePtr m = Util::MessageUtil::createNewMessage("sync", operation);
        (*m)[row][field] = value;
        m->setAuthKey(Util::MessageUtil::internalKey());
        return m;
    };
    struct Case {
        const char* what;
        Data::MessagePtr message;
        bool renews;
    };
    Data::MessagePtr download = notice("BOOT_EVENT_NOTIFICATION", "MS_FILE", "S_APP", "sync");
    (*download)["EVENT"]["EVENT_NAME"] = "FILE_DOWNLOAD_STARTED";
    Data::MessagePtr otherApp = notice("BOOT_EVENT_NOTIFICATION", "MS_FILE", "S_APP", "portico");
    (*otherApp)["EVENT"]["EVENT_NAME"] = "FILE_DOWNLOAD_STARTED";
    Data::MessagePtr upload = notice("FINISH_UPLOAD", "HTTPRequest", "UPLOADFILEPATH", "/x");
    (*upload)["HTTPRequest"]["UPLOADFILESIZE"] = static_cast<long long>(1);
    const std::vector<Case> cases = {
        {"a download of the sync application", download, true},
        {"an upload", upload, true},
        {"a download of another application", otherApp, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clock.advanceSeconds(121);  // whoever held the lock has lost it
        EXPECT_EQ(locked("alpha"), ask("lock", "name=alpha"));
        clock.advanceSeconds(60);
        Orvane::Dispatcher()->postMessage(c.message);
        // Messages are handled in order on one thread: once a request that leaves the lock
        // alone is answered, the notice has been handled.
        ask("nosuchoperation", "");
        clock.advanceSeconds(100);
        EXPECT_EQ(c.renews ? kSyncBusyReply : locked("beta"), ask("lock", "name=beta"));
    }
}

TEST_F(SyncServerPluginTest, LockNamesThatCannotNameAStageFolderAreRefused)
{
    const std::string unknown =
        "<lockstatus><lock><success>false</success><reason>unknown</reason></lock></lockstatus>";
    for (const char* query :
         {"name=..", "name=.", "name=a%2Fb", "name=..%2F..%2Fetc", "name=a%5Cb", "friendly=x",
          "name=a%00b", "name=a%0Ab", "name=a%1Fb", "name=a%7F"}) {
        SCOPED_TRACE(query);
        EXPECT_EQ(unknown, ask("lock", query));
        EXPECT_EQ(unknown, ask("refreshlock", query));
    }
    EXPECT_EQ("", plugin->lock().owner());
    // The empty name is answered with the stage folder itself and takes nothing.
    EXPECT_EQ(locked(""), ask("lock", "name="));
    EXPECT_EQ(locked("gamma"), ask("lock", "name=gamma"));
}

TEST_F(SyncServerPluginTest, EveryRequestIsAnsweredEvenForAnOperationWithoutHandler)
{
    const std::vector<Data::MessagePtr> answers = replies("nosuchoperation", "name=x");
    ASSERT_EQ(1u, answers.size());
    const std::string xml(reinterpret_cast<const char*>(answers[0]->getRawData()),
                          static_cast<std::size_t>(answers[0]->getRawDataLen()));
    EXPECT_EQ("nosuchoperation", xmlText(xml, "/commands/command/type")) << xml;
    EXPECT_EQ("0", xmlText(xml, "/commands/command/result"));
    // "downloadfile" refused (not yet a guest's file) is answered too.
    EXPECT_EQ(1u, replies("downloadfile", "filepath=%2Fetc%2Fpasswd").size());
}

TEST_F(SyncServerPluginTest, TheSystemsMessagesPassOnlyTheInternalGate)
{
    CapturedLog log("Sync");
    Data::MessagePtr info = Util::MessageUtil::createNewMessage("sync", "profileinfo");
    (*info)["profile"]["name"] = "owner";
    (*info)["profile"]["password"] = kSyncKey;
    info->setAuthKey(Data::AuthKey(Data::AuthKey::AUTH_SOURCE_UI, Data::AuthKey::AUTH_ROLE_OWNER,
                                   Data::AuthKey::AUTH_LOCATION_LOCAL));
    Orvane::Dispatcher()->postMessage(info);
    Data::MessagePtr internal = Util::MessageUtil::createNewMessage("sync", "profileinfo");
    (*internal)["profile"]["name"] = "owner";
    (*internal)["profile"]["password"] = kSyncKey;
    internal->setAuthKey(Util::MessageUtil::internalKey());
    Orvane::Dispatcher()->postMessage(internal);
    // Both are handled on one thread in order: a lock request after them sees them done.
    ask("refreshlock", "name=x");
    EXPECT_TRUE(hasLine(log.lines(), "SS: Authentication Failed."));
    EXPECT_TRUE(hasLine(log.lines(), "SS: Setting Profile Info"));
    // The configuration reaches the client off the handlers' thread.
    plugin->awaitClientControl();
    const Orvane::SyncConfigList config = plugin->runner()->getConfig();
    ASSERT_FALSE(config.empty());
    EXPECT_EQ("http://127.0.0.1:" + std::to_string(API::ProfileManager::getHTTPPort()),
              config[0].at("url"));
    EXPECT_EQ("owner", config[0].at("profile"));
    for (const CapturedLog::Line& line : log.lines())
        EXPECT_EQ(std::string::npos, line.text.find(kSyncKey)) << line.text;
}

/// A file or folder record of the client "clientE" at that version.
DataSync::DataSyncRecordPtr syncClientRecord(const std::string& fullPath, Poco::Int64 size,
                                             int type, Poco::Int64 version)
{
    const std::string::size_type cut = fullPath.rfind('\\');
    const std::string name = cut == std::string::npos ? fullPath : fullPath.substr(cut + 1);
    const std::string parent = cut == std::string::npos ? "" : fullPath.substr(0, cut);
    const DataSync::DataSyncRecord header(Util::createUUIDFromString(fullPath), version, "clientE",
                                          version, "clientE", 0);
    return DataSync::DataSyncRecordPtr(
        new Sync::FSSyncRecord(header, type, name, parent, fullPath, size, 0, "", "", "E"));
}

/// An ENDTRANSACTION body of the client "clientE" (or `peer`) for the server's empty store:
/// `records` (their versions 1 to their count), else the folder "docs" with "a.txt" (5 bytes)
/// and "b.txt" (2 bytes).
std::string syncEndBody(const std::string& localStatus, const std::string& peer = "clientE",
                        std::vector<DataSync::DataSyncRecordPtr> records = {})
{
    if (records.empty())
        records = {syncClientRecord("docs", 0, 0, 1), syncClientRecord("docs\\a.txt", 5, 1, 2),
                   syncClientRecord("docs\\b.txt", 2, 1, 3)};
    Data::MessagePtr body = Util::MessageUtil::createNewMessage("sync", "ENDTRANSACTION");
    (*body)["DataSync"]["Operation"] = "DeltaList";
    (*body)["DataSync"]["StoreName"] = "FSCLIENT";
    (*body)["DataSync"]["RemoteStatus"] = "clientE," + std::to_string(records.size()) + ";";
    (*body)["DataSync"]["LocalStatus"] = localStatus;
    (*body)["DataSync"]["RemotePeer"] = peer;
    (*body)["DataSync"]["LocalPeer"] = "SYNCSERVER";
    body->setRawData(Sync::recordListRawData(records));
    Data::RawDataPtr flat;
    body->flatten(flat);
    return std::string(reinterpret_cast<const char*>(flat->getRawData()),
                       static_cast<std::size_t>(body->messageLength()));
}

TEST_F(SyncServerPluginTest, EndTransactionCommitsOnlyWhenEveryChangedFileIsStagedWhole)
{
    ASSERT_NE(std::string::npos, ask("lock", "name=clientE").find("<success>true</success>"));
    const std::string stage = plugin->clientStageFolder("clientE");
    Poco::File(stage + "/docs").createDirectories();
    writeFile(stage + "/docs/a.txt", "12345");
    writeFile(stage + "/docs/b.txt", "x");  // one byte of two: a failed part

    const auto end = [&](int uploads, const std::string& body) {
        return endTransaction(stage, uploads, body);
    };
    struct Case {
        const char* what;
        int uploads;
        std::string body;
        std::string line;
    };
    const std::vector<Case> refused = {
        {"one confirmation for two files", 1, syncEndBody(""), "Transaction needs: 2 only 1 found"},
        {"a partial staged file", 2, syncEndBody(""),
         "Staged file missing or incomplete: " + stage + "/docs/b.txt"},
        {"a stale status set", 2, syncEndBody("clientE,1;"),
         "Failed to apply DeltaRecord Set, Potential Conflict"},
        {"no message", 2, "not a message",
         "Orvane::SyncServer::SyncServerPlugin::onEndTransactionException caught : "},
        {"a client name leading out", 2, syncEndBody("", ".."),
         "Orvane::SyncServer::SyncServerPlugin::onEndTransactionException caught : "},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        CapturedLog log("Sync");
        EXPECT_EQ("endtransaction|0", end(c.uploads, c.body));
        EXPECT_TRUE(hasLine(log.lines(), c.line));
    }
    EXPECT_TRUE(plugin->ready());

    writeFile(stage + "/docs/b.txt", "xy");
    EXPECT_EQ("endtransaction|1", end(2, syncEndBody("")));
}

// "endtransaction" answers before its commit has moved the files and saved the store: a delta
// asked for meanwhile is refused at once as busy (the handlers' thread waits for nothing), so
// its client never meets a store without its own transaction and asks again. The commit is
// held after its save: a delta that waited for it would get no answer while it is held, and
// the committed transaction once it was let go.
TEST_F(SyncServerPluginTest, ADeltaAskedWhileACommitRunsIsBusyAndAfterItHoldsTheTransaction)
{
    ASSERT_NE(std::string::npos, ask("lock", "name=clientE").find("<success>true</success>"));
    const std::string before = deltaStatus();
    const std::string stage = plugin->clientStageFolder("clientE");
    Poco::File(stage + "/docs").createDirectories();
    writeFile(stage + "/docs/a.txt", "12345");
    writeFile(stage + "/docs/b.txt", "xy");
    const std::shared_ptr<Gate> held = std::make_shared<Gate>();
    plugin->setCommittedHook([held] { held->pass(); });
    ASSERT_EQ("endtransaction|1", endTransaction(stage, 2, syncEndBody("")));
    ASSERT_TRUE(held->waitEntered());
    ASSERT_FALSE(plugin->ready());
    EXPECT_EQ("GETDELTAFAIL", deltaStatus());
    held->open();
    // The commit ends once the hook returns; a loaded machine may take a while to get there.
    for (int i = 0; i < 6000 && !plugin->ready(); ++i) Poco::Thread::sleep(10);
    ASSERT_TRUE(plugin->ready());
    const std::string after = deltaStatus();
    EXPECT_NE(before, after);
    EXPECT_NE("GETDELTAFAIL", after);
}

class SyncServerStartTest : public SyncServerPluginTest {
protected:
    bool startPlugin() const override { return false; }
};

TEST_F(SyncServerStartTest, ASecondSyncClientOnTheComputerDoesNotStartAndMakesNoFolder)
{
    Platform::InstanceLock other("OrvaneSyncClient");
    ASSERT_TRUE(other.tryLock());
    CapturedLog log("Sync");
    EXPECT_FALSE(plugin->startup(Orvane::Dispatcher()));
    EXPECT_TRUE(hasLine(log.lines(), "SS: Another Sync Client already running in the system"));
    EXPECT_FALSE(Poco::File(home.path() + "/share/OrvaneSyncData").exists());
    EXPECT_FALSE(Poco::File(root.profileRoot("owner") + "/plugindata/syncserver").exists());
    EXPECT_TRUE(other.isLocked());
}

// Every timer the service starts ends with it: a tick left pending would reach it after it has
// gone, once its service is no longer there (a log-out in the first seconds after the log-in).
TEST_F(SyncServerStartTest, EveryTimerItStartsIsStoppedWhenItEnds)
{
    RecordingService timers("TimerService");
    ASSERT_TRUE(timers.startup(Orvane::Dispatcher()));
    ASSERT_TRUE(plugin->startup(Orvane::Dispatcher()));
    plugin->shutdown();
    std::vector<std::string> started;
    std::vector<std::string> stopped;
    const auto tally = [&] {
        started.clear();
        stopped.clear();
        for (const auto& r : timers.received()) {
            const std::string tag = (*r.message)["TimerService"]["Tag"].getString();
            (r.message->getOperation() == "START" ? started : stopped).push_back(tag);
        }
        std::sort(started.begin(), started.end());
        std::sort(stopped.begin(), stopped.end());
        return !started.empty() && started == stopped;
    };
    const auto until = std::chrono::steady_clock::now() + SAFETY_WAIT;
    while (!tally() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    timers.shutdown();
    EXPECT_FALSE(started.empty());
    EXPECT_EQ(started, stopped);
}

}  // namespace
