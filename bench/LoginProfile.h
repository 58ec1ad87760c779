// The profile of the log-in benchmarks: an encrypted "profile.db" holding a few years of use
// (500 peers in 20 groups, 20,000 activity entries, 5,000 mails) in a data root of its own,
// with the log-out's pause driven.

#pragma once

#include "orvane/profile/ConfigDb.h"
#include "orvane/settings/Config.h"
#include "orvane/settings/ConfigEx.h"
#include "orvane/settings/IniConfigManager.h"
#include "orvane/settings/MiscSettings.h"
#include "orvane/settings/SettingsAccessor.h"
#include "orvane/storage/wxSQLite3Database.h"
#include "orvane/storage/wxSQLite3Statement.h"
#include "orvane/util/Checksum.h"
#include "orvane/util/Sleeper.h"
#include "orvane/util/UUIDUtil.h"

#include <Poco/File.h>
#include <Poco/TemporaryFile.h>

#include <string>

#include <unistd.h>

namespace Orvane {
namespace Bench {

const int kLoginGroups = 20;
const int kLoginPeersPerGroup = 25;
const int kLoginActivities = 20000;
const int kLoginMails = 5000;

inline std::string loginKey() { return Util::getSHA1Hash("bench password"); }

inline std::string loginPeerText(int i) { return "peer" + std::to_string(i) + "@orvane.example"; }

/// Fills the profile's tables in a few transactions, as years of use leave them.
inline void fillLoginProfile(const std::string& path)
{
    {
        Misc::ConfigDb db;  // the schema, as profile creation makes it
        db.openDB(path, loginKey());
        db.setConfigValue("PROFILE", "PEERID", "bench@orvane.example");
        db.setConfigValue("PROFILE", "IPAllowAll", "1");
    }
    wxSQLite3Database db;
    db.Open(path, loginKey());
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
    for (int g = 0; g < kLoginGroups; ++g) {
        const std::string id = Util::generateUUID().toString();
        group.Bind(1, id);
        group.Bind(2, "group " + std::to_string(g));
        group.Bind(3, id);
        group.Bind(4, id);
        group.ExecuteUpdate();
        group.Reset();
        for (int p = 0; p < kLoginPeersPerGroup; ++p) {
            const int n = g * kLoginPeersPerGroup + p;
            peer.Bind(1, loginPeerText(n));
            peer.Bind(2, "peer" + std::to_string(n) + "@mail.example");
            peer.Bind(3, "2019-06-01 10:00:00");
            peer.Bind(4, "Peer " + std::to_string(n));
            peer.Bind(5, "Somewhere");
            peer.Bind(6, 3600);
            peer.ExecuteUpdate();
            peer.Reset();
            member.Bind(1, loginPeerText(n));
            member.Bind(2, id);
            member.Bind(3, static_cast<long long>(n));
            member.Bind(4, static_cast<long long>(n));
            member.ExecuteUpdate();
            member.Reset();
        }
    }
    wxSQLite3Statement activity = db.PrepareStatement(
        "insert into ACTIVITY (DATE, LEVEL, SOURCE, MESSAGE) values (?, 2, 8, ?)");
    for (int i = 0; i < kLoginActivities; ++i) {
        activity.Bind(1, "2019-01-01 00:00:00");
        activity.Bind(2,
                      "peer" + std::to_string(i % 500) + " joined group " + std::to_string(i % 20));
        activity.ExecuteUpdate();
        activity.Reset();
    }
    wxSQLite3Statement mail = db.PrepareStatement(
        "insert into MESSAGE (MESSAGEID, FROMPEERID, TOPEERID, MESSAGE, STATUS, CREATEDATE) "
        "values (?, ?, 'bench@orvane.example', ?, 'READ', '2019-01-01 00:00:00')");
    for (int i = 0; i < kLoginMails; ++i) {
        mail.Bind(1, Util::generateUUID().toString());
        mail.Bind(2, loginPeerText(i % 500));
        mail.Bind(3, std::string(200, static_cast<char>('a' + i % 26)));
        mail.ExecuteUpdate();
        mail.Reset();
    }
    db.Commit();
}

/// The data root with the profile "bench", made once per run (the settings initialised on
/// it); the profile's key is loginKey().
inline const std::string& loginDataRoot()
{
    static Poco::TemporaryFile dir;
    static bool made = [] {
        Poco::File(dir.path() + "/profiles/bench/userdata").createDirectories();
        // The run works inside its scratch folder: what a log-in writes relative to the
        // working folder (the update check's ".lastchecked" markers) stays out of the folder
        // the benchmark was started from.
        if (::chdir(dir.path().c_str()) != 0) return false;
        Orvane::Settings()->getConfig()->init(dir.path());
        Orvane::Settings()->getConfigEx()->init(dir.path(), -1, -1);
        Orvane::Settings()->getMisc()->init(dir.path(), "orvane.example");
        Orvane::Settings()->getIniConfigManager()->init();
        fillLoginProfile(dir.path() + "/profiles/bench/profile.db");
        Util::Sleeper::setSource([](long) {});  // the log-out's pause, driven
        return true;
    }();
    (void)made;
    return dir.path();
}

}  // namespace Bench
}  // namespace Orvane
