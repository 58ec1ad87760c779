// "DirMonitorService" on the main dispatcher with recording services: the one-time notice,
// changes below registered folders, unregistration, refusals and shutdown.

#include "CoreWinDirMonitorService.h"

#include "orvane/dispatch/Accessors.h"
#include "orvane/replies/MessageUtil.h"
#include "support/CapturedLog.h"
#include "support/DispatchTestSupport.h"

#include <Poco/File.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>

using Orvane::Core::CoreWinDirMonitorService;
using Orvane::Data::AuthKey;
using Orvane::Data::MessagePtr;
using Orvane::Test::CapturedLog;
using Orvane::Test::RecordingService;
using Orvane::Test::TempDir;
using Orvane::Test::hasLine;
using Orvane::Test::writeFile;

namespace {

const char* const kWatcherA = "DirMonitorTest.A";
const char* const kWatcherB = "DirMonitorTest.B";
const char* const kProbe = "DirMonitorTest.Probe";

/// One notice as it arrived: to whom, for which folder.
struct Notice {
    std::string service;
    std::string folder;
    bool operator==(const Notice& o) const { return service == o.service && folder == o.folder; }
};
// Lets a failed comparison print a notice as service <- folder instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Notice& n)
{
    return out << n.service << " <- " << n.folder;
}

// Runs a real monitor against a temporary folder tree, with three recording services on the main
// dispatcher. Two are the subjects of the tests; the third, the probe, marks points in time: once
// it hears of a change in its own folder, earlier changes have been reported too, so a test can
// prove that no notice came without sleeping.
class DirMonitorServiceTest : public ::testing::Test {
protected:
    DirMonitorServiceTest()
    {
        monitor.startup(Orvane::Dispatcher());
        // The probe must stay last in this list, because the constructor and settle() find it as
        // watchers.back().
        for (const char* name : {kWatcherA, kWatcherB, kProbe}) {
            watchers.push_back(std::make_unique<RecordingService>(
                name,
                [this, name](const Orvane::System::Dispatcher*, MessagePtr& m) {
                // The handler may run on another thread than the test, which reads the same list
                // in settle() under this lock.
                std::lock_guard<std::mutex> lock(_mutex);
                _notices.push_back({name, (*m)["PAYLOAD_DATA"]["CHANGED_FOLDER_NAME"].getString()});
                }));
            watchers.back()->startup(Orvane::Dispatcher());
        }
        // The probe's folder sorts after every other folder of the test.
        probeFolder = folder("zz-probe");
        // Registering sends the probe a first notice. Waiting for it here shows that the watch
        // covers the probe's folder, and keeps that notice from being mistaken for the answer to
        // the first mark in settle().
        request("REGISTER_FOLDER", kProbe, probeFolder);
        EXPECT_TRUE(watchers.back()->waitCount(1));
    }
    ~DirMonitorServiceTest() override
    {
        // The handlers use _mutex and _notices, which are declared last and therefore destroyed
        // before the services. Shutting everything down in the destructor's body ends the
        // deliveries while those members still exist; the monitor goes first, as it is the sender.
        monitor.shutdown();
        for (auto& watcher : watchers) watcher->shutdown();
    }

    std::string folder(const std::string& name)
    {
        // The returned text is both what gets registered and what notices are compared with, since
        // a notice carries the folder as it was registered. Missing parents are created too, so
        // nested names work.
        const std::string path = root.file(name);
        Poco::File(path).createDirectories();
        return path;
    }

    /// Hands a request to the monitor as the dispatcher does.
    void request(const std::string& operation, const std::string& service,
                 const std::string& folder = "",
                 const AuthKey& key = Orvane::Util::MessageUtil::internalKey())
    {
        MessagePtr m = Orvane::Util::MessageUtil::createNewMessage("DirMonitorService", operation);
        (*m)["DirMonitorService"]["SERVICE_NAME"] = service;
        // UNREGISTER_ALL_FOLDERS needs just the service name, so an empty folder leaves the field
        // out of the row.
        if (!folder.empty()) (*m)["DirMonitorService"]["FOLDER_NAME"] = folder;
        m->setAuthKey(key);
        // Calls the monitor directly on the test's thread, with no queue between. The refusal
        // tests read the log right after this returns and depend on that.
        monitor.onMessage(Orvane::Dispatcher(), m);
    }

    /// The notices that arrived since the last call, the probe's own left out, once every
    /// change made before the call has been told: a change of the probe's folder is waited
    /// for, which the monitor reads after every earlier change.
    std::vector<Notice> settle()
    {
        RecordingService& probe = *watchers.back();
        // The count is taken before the mark is made; taken afterwards, it could already include
        // the answer, and the wait would then look for a notice that does not come.
        const std::size_t before = probe.received().size();
        // Each mark needs a new name (mark1, mark2 and so on), because writing to an existing file
        // sends no notice.
        writeFile(probeFolder + "/mark" + std::to_string(++_marks), "");
        EXPECT_TRUE(probe.waitCount(before + 1));
        std::lock_guard<std::mutex> lock(_mutex);
        std::vector<Notice> fresh;
        // Starts at the first notice not yet handed out. With _taken at 3 and five notices stored,
        // indexes 3 and 4 are looked at and _taken becomes 5.
        for (std::size_t i = _taken; i < _notices.size(); ++i)
            if (_notices[i].service != kProbe) fresh.push_back(_notices[i]);
        _taken = _notices.size();
        return fresh;
    }

    /// Waits until `count` notices other than the probe's arrived since the last look.
    std::vector<Notice> waitNotices(std::size_t count)
    {
        std::vector<Notice> all;
        const auto end = std::chrono::steady_clock::now() + Orvane::Test::SAFETY_WAIT;
        // One settle() can bring several notices, so the result may hold more than asked for.
        // After the deadline it may hold fewer, and the caller's comparison has to catch that. A
        // count of 0 returns at once without looking.
        while (all.size() < count && std::chrono::steady_clock::now() < end) {
            std::vector<Notice> more = settle();
            all.insert(all.end(), more.begin(), more.end());
        }
        return all;
    }

    // Declared first and so destroyed last, after the monitor that watches folders below it.
    TempDir root;
    CoreWinDirMonitorService monitor;
    std::vector<std::unique_ptr<RecordingService>> watchers;
    std::string probeFolder;

private:
    std::mutex _mutex;
    std::vector<Notice> _notices;
    // Index of the first notice that settle() has not yet returned; guarded by _mutex like the
    // list itself.
    std::size_t _taken = 0;
    int _marks = 0;
};

// Follows one file through creation, overwriting, renaming and deletion, two levels below the
// registered folder.
TEST_F(DirMonitorServiceTest, NamesCreatedRenamedOrDeletedBelowTheFolderAreToldWritesAreNot)
{
    const std::string photos = folder("photos");
    request("REGISTER_FOLDER", kWatcherA, photos);
    EXPECT_EQ((std::vector<Notice>{{kWatcherA, photos}}), settle());

    // Makes two folders, 2024 and june, which may be read in one batch or two. One notice is
    // enough to go on, and the settle() after it takes any remainder so that it is not credited to
    // the first step.
    Poco::File(photos + "/2024/june").createDirectories();
    EXPECT_FALSE(waitNotices(1).empty());
    settle();

    struct Step {
        const char* what;
        std::function<void()> change;
        bool told;
    };
    // The steps share one file and build on each other, so their order matters: the write needs
    // the file from the first step, and the deletion needs the renamed one.
    const std::vector<Step> steps =
        {
            {"a file made in a sub-sub-folder made after registering",
             [&] { writeFile(photos + "/2024/june/beach.jpg", "jpg"); }, true},
            {"a write to an existing file",
             [&] { writeFile(photos + "/2024/june/beach.jpg", "v2"); }, false},
            {"a rename",
             [&] {
        std::rename((photos + "/2024/june/beach.jpg").c_str(),
                    (photos + "/2024/june/sea.jpg").c_str());
             },
             true},
            {"a deletion", [&] { Poco::File(photos + "/2024/june/sea.jpg").remove(); }, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        // A step that should be told waits for its notice; for a silent one a single settle() is
        // enough, as the probe's answer comes after anything the step caused.
        const std::vector<Notice> notices = step.told ? waitNotices(1) : settle();
        if (step.told) {
            ASSERT_FALSE(notices.empty());
            const Notice expected{kWatcherA, photos};
            // The number of notices is left open, because one change may be read in more than one
            // batch; what is checked is that each names the right service and folder.
            for (const Notice& n : notices) EXPECT_EQ(expected, n);
        } else {
            EXPECT_TRUE(notices.empty());
        }
    }
}

TEST_F(DirMonitorServiceTest, EveryServiceOfAFolderIsToldInNameOrderAndOnEachRegistration)
{
    const std::string music = folder("music");
    request("REGISTER_FOLDER", kWatcherB, music);
    request("REGISTER_FOLDER", kWatcherA, music);
    request("REGISTER_FOLDER", kWatcherA, music);  // twice: still once in the set
    // Five notices from three registrations: the first tells B alone, the second tells A and B,
    // and the repeated one tells both again. Within a registration A precedes B, since the
    // services are kept in a sorted set.
    EXPECT_EQ((std::vector<Notice>{{kWatcherB, music},
                                   {kWatcherA, music},
                                   {kWatcherB, music},
                                   {kWatcherA, music},
                                   {kWatcherB, music}}),
              settle());
    writeFile(music + "/song.mp3", "mp3");
    EXPECT_EQ((std::vector<Notice>{{kWatcherA, music}, {kWatcherB, music}}), waitNotices(2));
}

TEST_F(DirMonitorServiceTest, UnregisteringStopsTheNoticesOfThatServiceOnly)
{
    // Each case starts with A and B registered for f and A alone for g; the two lists name who
    // should still hear of a new file in either folder after the unregistering.
    struct Case {
        const char* what;
        std::function<void(const std::string& f, const std::string& g)> unregister;
        std::vector<std::string> toldForF, toldForG;
    };
    const std::vector<Case> cases =
        {
            {"one folder of one service",
             [&](const std::string& f, const std::string&) {
        request("UNREGISTER_FOLDER", kWatcherA, f);
             },
             {kWatcherB},
             {kWatcherA}},
            {"every folder of one service",
             [&](const std::string&,
                 const std::string&) { request("UNREGISTER_ALL_FOLDERS", kWatcherA); },
             {kWatcherB},
             {}},
            {"a folder never registered",
             [&](const std::string&, const std::string&) {
        request("UNREGISTER_FOLDER", kWatcherA, root.file("never"));
             },
             {kWatcherA, kWatcherB},
             {kWatcherA}},
                            {"the last service of both folders",
                             [&](const std::string& f, const std::string& g) {
        request("UNREGISTER_ALL_FOLDERS", kWatcherA);
        // A has already left both folders and B was registered for f alone, so this leaves neither
        // folder with a service.
        request("UNREGISTER_FOLDER", kWatcherB, f);
        (void)g;
                             },
                             {},
                             {}},
        };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh folders for each round (f0 and g0, then f1 and g1) keep the files and notices of
        // one case out of the next.
        const std::string f = folder("f" + std::to_string(round));
        const std::string g = folder("g" + std::to_string(round));
        ++round;
        request("REGISTER_FOLDER", kWatcherA, f);
        request("REGISTER_FOLDER", kWatcherB, f);
        request("REGISTER_FOLDER", kWatcherA, g);
        // Takes the four notices that the registrations themselves send: one for A, two when B
        // joins, and one for g.
        settle();
        c.unregister(f, g);
        writeFile(f + "/new", "");
        writeFile(g + "/new", "");
        std::vector<Notice> expected;
        // Built in the order of arrival: f is written first and sorts before g, and A comes before
        // B. The third case expects A for f2, B for f2, then A for g2.
        for (const std::string& s : c.toldForF) expected.push_back({s, f});
        for (const std::string& s : c.toldForG) expected.push_back({s, g});
        // With nothing expected, waitNotices(0) would return empty without looking and the check
        // would pass regardless, so settle() is used instead.
        const std::vector<Notice> told = expected.empty() ? settle() : waitNotices(expected.size());
        EXPECT_EQ(expected, told);
        request("UNREGISTER_ALL_FOLDERS", kWatcherA);
        request("UNREGISTER_ALL_FOLDERS", kWatcherB);
    }
}

TEST_F(DirMonitorServiceTest, RequestsThatCannotBeTakenAreLoggedAndChangeNothing)
{
    CapturedLog log("DirMonitorService");
    const std::string file = root.file("plain.txt");
    writeFile(file, "x");
    const std::string docs = folder("docs");
    struct Case {
        const char* what;
        std::function<void()> send;
        std::string line;
    };
    const std::vector<Case>
        cases =
            {
                {"a file path", [&] { request("REGISTER_FOLDER", kWatcherA, file); },
                 "] Directory [" + file + "] does not exist or is not a directory. Ignoring"},
                {"a missing folder",
                 [&] { request("REGISTER_FOLDER", kWatcherA, root.file("gone")); },
                 "] Directory [" + root.file("gone") +
                     "] does not exist or is not a directory. Ignoring"},
                {"from the web",
                 [&] {
        // The folder exists, so the key alone is the reason for refusal. The three foreign keys
        // vary the source or the role and keep the location local.
        request("REGISTER_FOLDER", kWatcherA, docs,
                AuthKey(AuthKey::AUTH_SOURCE_UI, AuthKey::AUTH_ROLE_OWNER,
                        AuthKey::AUTH_LOCATION_LOCAL));
                 },
                 "CoreWinDirMonitorService: Failed Authentication for MO_REGISTER_FOLDER"},
                {"from a peer",
                 [&] {
        // Aimed at the probe's own registration: were it carried out, the closing settle() would
        // get no answer.
        request("UNREGISTER_FOLDER", kProbe, probeFolder,
                AuthKey(AuthKey::AUTH_SOURCE_NETWORK, AuthKey::AUTH_ROLE_OWNER,
                        AuthKey::AUTH_LOCATION_LOCAL));
                 },
                 "CoreWinDirMonitorService: Failed Authentication for MO_UNREGISTER_FOLDER"},
        {"all from a guest",
         [&] {
        request("UNREGISTER_ALL_FOLDERS", kProbe, "",
                AuthKey(AuthKey::AUTH_SOURCE_INTERNAL, AuthKey::AUTH_ROLE_GUEST,
                        AuthKey::AUTH_LOCATION_LOCAL));
         },
         "CoreWinDirMonitorService: Failed Authentication for MO_UNREGISTER_ALL_FOLDERS"},
        };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.send();
        EXPECT_TRUE(hasLine(log.lines(), c.line));
    }
    // This folder was named in the refused web request; a notice about it would show that the
    // registration had been taken after all.
    writeFile(docs + "/new.txt", "x");
    // The probe is still told (settle() would fail otherwise), and nobody else is.
    EXPECT_TRUE(settle().empty());
}

TEST_F(DirMonitorServiceTest, AnUnknownOperationKeepsAnErrorLog)
{
    Orvane::Test::ErrorLogFolder errorLogs;
    CapturedLog log("DirMonitorService");
    request("WATCH_EVERYTHING", kWatcherA, root.path());
    // Comparing the whole list also requires that exactly one error log was written.
    EXPECT_EQ(std::vector<std::string>{"DirMonitorService::BOOT_ERR_DIR_MONITOR_UNKNOWN_OP"},
              errorLogs.reasons());
    EXPECT_TRUE(hasLine(log.lines(), "Orvane::Core::CoreWinDirMonitorService::onMessage:"
                                     "DirMonitorService:Unknown Operation [WATCH_EVERYTHING] "
                                     "received.Error 0x"));
}

TEST_F(DirMonitorServiceTest, TwoHundredFoldersAreWatchedAtOnce)
{
    std::vector<std::string> folders;
    for (int i = 0; i < 200; ++i) {
        // Counting from 1000 gives names of equal length, so their sorted order is the order of
        // the indexes, as the comparison below expects.
        folders.push_back(folder("many/" + std::to_string(1000 + i)));
        request("REGISTER_FOLDER", kWatcherA, folders.back());
    }
    // One service and 200 separate folders give one first notice per registration.
    EXPECT_EQ(200u, settle().size());
    for (int i : {0, 150, 199}) writeFile(folders[static_cast<std::size_t>(i)] + "/x", "");
    std::vector<Notice> told = waitNotices(3);
    EXPECT_EQ((std::vector<Notice>{
                  {kWatcherA, folders[0]}, {kWatcherA, folders[150]}, {kWatcherA, folders[199]}}),
              told);
}

TEST_F(DirMonitorServiceTest, ShutdownEndsTheMonitorWithinASecond)
{
    request("REGISTER_FOLDER", kWatcherA, folder("busy"));
    // Once this returns the watch is armed, so the shutdown has to wake a monitor that may be
    // waiting for changes.
    settle();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(monitor.shutdown());
    // The time includes waiting for the thread to end, and the limit lies well under the 5000 ms
    // retry pause, so sitting out that pause would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    monitor.startup(Orvane::Dispatcher());  // the fixture shuts it down again
}

}  // namespace
