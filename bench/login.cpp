// A profile's log-in and log-out, as felt at every log-in: an encrypted "profile.db" holding a
// few years of use (500 peers in 20 groups, 20,000 activity entries, 5,000 mails), no
// plug-ins, the log-out's pause driven. Aim: log-in p50 under 50 ms with a warm cache.
//
// Beside it, in the same run, the two database opens a log-in makes (the password check on
// a temporary connection, then the profile's own): the log-in reports their share.

#include "BenchSupport.h"
#include "orvane/profile/ConfigDb.h"
#include "orvane/profile/ProfileManager.h"
#include "orvane/settings/Config.h"
#include "orvane/settings/ConfigEx.h"
#include "orvane/settings/IniConfigManager.h"
#include "orvane/settings/MiscSettings.h"
#include "orvane/settings/SettingsAccessor.h"
#include "orvane/storage/wxSQLite3Database.h"
#include "orvane/storage/wxSQLite3Statement.h"
#include "orvane/usermanager/UserManager.h"
#include "orvane/usermanager/UserManagerAccessor.h"
#include "orvane/util/Checksum.h"
#include "orvane/util/Sleeper.h"
#include "orvane/util/UUIDUtil.h"

#include <benchmark/benchmark.h>

#include <Poco/File.h>
#include <Poco/TemporaryFile.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace {

using Orvane::Bench::median;
using Orvane::Bench::millisSince;

using namespace Orvane;

const int Groups = 20;
const int PeersPerGroup = 25;
const int Activities = 20000;
const int Mails = 5000;

std::string key() { return Util::getSHA1Hash("bench password"); }

std::string peerText(int i) { return "peer" + std::to_string(i) + "@orvane.example"; }

// Fills the profile's tables in a few transactions, as years of use leave them.
void fill(const std::string& path)
{
    {
        Misc::ConfigDb db;  // the schema, as profile creation makes it
        db.openDB(path, key());
        db.setConfigValue("PROFILE", "PEERID", "bench@orvane.example");
        db.setConfigValue("PROFILE", "IPAllowAll", "1");
    }
    wxSQLite3Database db;
    db.Open(path, key());
    db.Begin();
    wxSQLite3Statement peer = db.PrepareStatement(
        "insert into PEER (PEERID, EMAILID, LASTONLINE, NAME, LOCATION, GMTOFFSET) "
        "values (?, ?, ?, ?, ?, ?)");
    wxSQLite3Statement member = db.PrepareStatement(
        "insert into PEERGROUP (PEERID, GROUPID, MEMBERSTATUS, UPDATEDVERSION, UPDATEDPEER, "
        "CREATEDVERSION, CREATEDPEER, ISDELETED) values (?, ?, 'M', ?, 'x', ?, 'x', 0)");
    wxSQLite3Statement group = db.PrepareStatement(
        "insert into GROUPTABLE (GROUPID, GROUPNAME, DESCRIPTION, PASSWORD, STATUSSET, GROUPTYPE, "
        "ROOTPASSWORD, ROOTSEED, MASTERPASSWORD) values (?, ?, 'a group', ?, '', 1, '', '', ?)");
    for (int g = 0; g < Groups; ++g) {
        const std::string id = Util::generateUUID().toString();
        group.Bind(1, id);
        group.Bind(2, "group " + std::to_string(g));
        group.Bind(3, id);
        group.Bind(4, id);
        group.ExecuteUpdate();
        group.Reset();
        for (int p = 0; p < PeersPerGroup; ++p) {
            const int n = g * PeersPerGroup + p;
            peer.Bind(1, peerText(n));
            peer.Bind(2, "peer" + std::to_string(n) + "@mail.example");
            peer.Bind(3, "2019-06-01 10:00:00");
            peer.Bind(4, "Peer " + std::to_string(n));
            peer.Bind(5, "Somewhere");
            peer.Bind(6, 3600);
            peer.ExecuteUpdate();
            peer.Reset();
            member.Bind(1, peerText(n));
            member.Bind(2, id);
            member.Bind(3, static_cast<long long>(n));
            member.Bind(4, static_cast<long long>(n));
            member.ExecuteUpdate();
            member.Reset();
        }
    }
    wxSQLite3Statement activity = db.PrepareStatement(
        "insert into ACTIVITY (DATE, LEVEL, SOURCE, MESSAGE) values (?, 2, 8, ?)");
    for (int i = 0; i < Activities; ++i) {
        activity.Bind(1, "2019-01-01 00:00:00");
        activity.Bind(2,
                      "peer" + std::to_string(i % 500) + " joined group " + std::to_string(i % 20));
        activity.ExecuteUpdate();
        activity.Reset();
    }
    wxSQLite3Statement mail = db.PrepareStatement(
        "insert into MESSAGE (MESSAGEID, FROMPEERID, TOPEERID, MESSAGE, STATUS, CREATEDATE) "
        "values (?, ?, 'bench@orvane.example', ?, 'READ', '2019-01-01 00:00:00')");
    for (int i = 0; i < Mails; ++i) {
        mail.Bind(1, Util::generateUUID().toString());
        mail.Bind(2, peerText(i % 500));
        mail.Bind(3, std::string(200, static_cast<char>('a' + i % 26)));
        mail.ExecuteUpdate();
        mail.Reset();
    }
    db.Commit();
}

// The data root with the profile "bench", made once per run.
const std::string& dataRoot()
{
    static Poco::TemporaryFile dir;
    static bool made = [] {
        Poco::File(dir.path() + "/profiles/bench/userdata").createDirectories();
        Orvane::Settings()->getConfig()->init(dir.path());
        Orvane::Settings()->getConfigEx()->init(dir.path(), -1, -1);
        Orvane::Settings()->getMisc()->init(dir.path(), "orvane.example");
        Orvane::Settings()->getIniConfigManager()->init();
        fill(dir.path() + "/profiles/bench/profile.db");
        Util::Sleeper::setSource([](long) {});  // the log-out's pause, driven
        return true;
    }();
    (void)made;
    return dir.path();
}

// The two opens of a log-in: a temporary connection that checks the key, then the profile's.
double twoOpensMillis(const std::string& path)
{
    const auto start = std::chrono::steady_clock::now();
    {
        Misc::ConfigDb probe;
        probe.openDB(path, key());
        probe.closeDB();
    }
    Misc::ConfigDb db;
    db.openDB(path, key());
    db.closeDB();
    return millisSince(start);
}

void BM_TwoDatabaseOpens(benchmark::State& state)
{
    const std::string path = dataRoot() + "/profiles/bench/profile.db";
    std::vector<double> opens;
    for (auto _ : state) {
        const double ms = twoOpensMillis(path);
        opens.push_back(ms);
        state.SetIterationTime(ms / 1000);
    }
    state.counters["p50_ms"] = median(opens);
}
BENCHMARK(BM_TwoDatabaseOpens)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_LoginLogout(benchmark::State& state)
{
    const std::string root = dataRoot();
    Data::ProfileManager* profiles = Orvane::UserManager()->getProfileManager();
    std::vector<double> logins, logouts, opens;
    for (auto _ : state) {
        std::string message;
        auto start = std::chrono::steady_clock::now();
        if (!profiles->loginProfile("bench", key(), root, false, message)) {
            state.SkipWithError(("login failed: " + message).c_str());
            break;
        }
        const double login = millisSince(start);
        start = std::chrono::steady_clock::now();
        profiles->logoutProfile();
        const double logout = millisSince(start);
        logins.push_back(login);
        logouts.push_back(logout);
        state.SetIterationTime((login + logout) / 1000);
        opens.push_back(twoOpensMillis(root + "/profiles/bench/profile.db"));  // not timed
    }
    const double login = median(logins);
    state.counters["login_p50_ms"] = login;
    state.counters["logout_p50_ms"] = median(logouts);
    state.counters["opens_p50_ms"] = median(opens);
    state.counters["opens_share"] = login > 0 ? median(opens) / login : 0;
}
BENCHMARK(BM_LoginLogout)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
