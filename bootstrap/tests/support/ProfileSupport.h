#pragma once
// Helpers of the suites that log profiles in: a data root with the process settings
// pointing at it, profiles laid out on disk as profile creation leaves them, and services that
// record what is posted.

#include "orvane/dispatch/Accessors.h"
#include "orvane/message/VariantRow.h"
#include "orvane/profile/ConfigDb.h"
#include "orvane/profile/ProfileManager.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/settings/Config.h"
#include "orvane/settings/ConfigEx.h"
#include "orvane/settings/IniConfigManager.h"
#include "orvane/settings/MiscSettings.h"
#include "orvane/settings/SettingsAccessor.h"
#include "orvane/util/Checksum.h"
#include "orvane/util/Sleeper.h"
#include "support/DispatchTestSupport.h"
#include "support/TestSupport.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Orvane {
namespace Test {

/// The domain of the test profiles' identities (numeric, so that they are valid without DNS).
const char* const kDomain = "127.0.0.1";

/// The SHA-1 of a typed password: the form a profile's password and key take.
inline std::string keyOf(const std::string& typed) { return Util::getSHA1Hash(typed); }

/// A fresh data root, made the process settings' "AppRoot" (with the defaults of
/// "configex.xml" and an open "ini.db") while the object lives.
class DataRoot {
public:
    DataRoot() : _before(Orvane::Settings()->getConfigEx()->getRow()) { makeAppRoot(path()); }
    ~DataRoot()
    {
        // Later tests must not write into a folder that is gone.
        Orvane::Settings()->getIniConfigManager()->openDB(":memory:", "");
        // ... and find the data-root settings that the process had before (a suite's own
        // keys among them), not those of this root.
        const auto settings = Orvane::Settings()->getConfigEx();
        for (const std::string* key = _before.getFirstIndex(); key; key = _before.getNextIndex())
            settings->setValue(*key, *_before.find(*key));
    }
    DataRoot(const DataRoot&) = delete;
    DataRoot& operator=(const DataRoot&) = delete;

    /// Makes the folder `root` the process settings' "AppRoot" as a DataRoot does, for a
    /// process of its own that works in another's data root.
    static void makeAppRoot(const std::string& root)
    {
        Orvane::Settings()->getConfig()->init(root);
        Orvane::Settings()->getConfigEx()->init(root, -1, -1);
        Orvane::Settings()->getMisc()->init(root, kDomain);
        Orvane::Settings()->getIniConfigManager()->init();
    }

    /// The data root, without a trailing separator.
    const std::string& path() const { return _dir.path(); }
    /// The profile's folder.
    std::string profileRoot(const std::string& name) const { return path() + "/profiles/" + name; }
    /// The profile's database file.
    std::string database(const std::string& name) const
    {
        return profileRoot(name) + "/profile.db";
    }
    /// A value of "ini.db" ("" when absent).
    std::string ini(const std::string& section, const std::string& name) const
    {
        return Orvane::Settings()->getIniConfigManager()->getConfigValue(section, name, "");
    }

private:
    TempDir _dir;
    Data::VariantRow _before;
};

/// What one profile laid out by `layOutProfile` holds.
struct ProfileFixture {
    std::string name;            ///< folder name
    std::string key;             ///< the database key (the password as the browser sends it)
    std::string displayName;     ///< in "profile.vr" and the own peer record
    std::string hint;            ///< in "profile.vr"
    std::string email;           ///< own peer record
    bool withRecordFile = true;  ///< write "profile.vr"
};

/// The identity of a test profile of that name.
inline Data::PeerID identityOf(const std::string& name) { return Data::PeerID(name, kDomain); }

/// Logs the profile of `profiles` out without the log-out's pause of a second, which lets the
/// core services act on the log-out event while the profile is still open: for the tear-down
/// of a fixture that runs no core service and has shut its plug-in down already.
inline void logOutWithoutPause(Data::ProfileManager& profiles)
{
    struct Pause {
        Pause()
        {
            Util::Sleeper::setSource([](long) {});
        }
        ~Pause() { Util::Sleeper::setSource(nullptr); }
    } noPause;
    profiles.logoutProfile();
}

/// Lays a profile out as profile creation leaves it: "profile.db" keyed with the fixture's
/// key, holding "PROFILE"/"PEERID" and the own peer record; "profile.vr"; "userdata" and
/// "plugindata". The database is closed afterwards.
inline void layOutProfile(const DataRoot& root, const ProfileFixture& profile)
{
    Poco::File(root.profileRoot(profile.name) + "/userdata").createDirectories();
    Poco::File(root.profileRoot(profile.name) + "/plugindata").createDirectories();
    Misc::ConfigDb db;
    ASSERT_TRUE(db.openDB(root.database(profile.name), profile.key));
    db.setConfigValue("PROFILE", "PEERID", identityOf(profile.name).toString());
    db.setConfigValue("PROFILE", "IPAllowAll", "1");
    ASSERT_TRUE(db.peerAdd(
        Data::PeerPtr(new Data::Peer(identityOf(profile.name), profile.email, profile.displayName,
                                     "Home", Data::RawDataPtr(), "", 3600))));
    db.closeDB();
    if (profile.withRecordFile) {
        Data::VariantRow record;
        record["hint"] = profile.hint;
        record["displayname"] = profile.displayName;
        ASSERT_TRUE(record.write(root.profileRoot(profile.name) + "/profile.vr"));
    }
}

/// A service registered with the main dispatcher under `name` while it lives, keeping what
/// reaches it.
class Recorder {
public:
    explicit Recorder(const std::string& name) : _service(name)
    {
        _service.startup(Orvane::Dispatcher());
    }
    ~Recorder() { _service.shutdown(); }

    /// The messages that arrived since the previous call, once every message posted before
    /// this call has been delivered: a marker posted now is waited for by its own name, since
    /// messages still on their way may arrive before it.
    std::vector<Data::MessagePtr> messages()
    {
        const std::string marker = "FLUSH" + std::to_string(++_flushes);
        Orvane::Dispatcher()->postMessage(
            Util::MessageUtil::createNewMessage(_service.name(), marker));
        // Each arrival is looked at once: only what came since the last look is copied.
        std::vector<Data::MessagePtr> fresh;
        for (;;) {
            if (!_service.waitCount(_seen + 1)) {
                ADD_FAILURE() << "the marker " << marker << " never arrived";
                break;
            }
            const std::vector<RecordingService::Received> more = _service.receivedFrom(_seen);
            _seen += more.size();
            bool arrived = false;
            for (const RecordingService::Received& r : more) {
                const std::string& operation = r.message->getOperation();
                if (operation == marker) {
                    arrived = true;
                } else if (operation.compare(0, 5, "FLUSH") != 0) {
                    fresh.push_back(r.message);
                }
            }
            if (arrived) break;
        }
        return fresh;
    }

private:
    RecordingService _service;
    std::size_t _seen = 0;
    int _flushes = 0;
};

/// The events of that name posted since the recorder was last asked.
inline std::vector<Data::MessagePtr> eventsNamed(Recorder& events, const std::string& name)
{
    std::vector<Data::MessagePtr> found;
    for (const Data::MessagePtr& m : events.messages()) {
        if ((*m)["EventNotifierService"]["EventName"].getString() == name) found.push_back(m);
    }
    return found;
}

}  // namespace Test
}  // namespace Orvane
