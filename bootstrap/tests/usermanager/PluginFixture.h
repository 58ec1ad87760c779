#pragma once
// The plug-in, update and news commands under test: a logged-in profile of the account
// commands' service, a program folder of the test's own as the working folder (with the
// resource archive), plug-in folders laid out with the login test plug-in, the activity log
// and the lines of the root logger and "UserManager".

#include "usermanager/SettingsFixture.h"

#include "orvane/profile/ActivityManager.h"
#include "orvane/runner/PluginManager.h"
#include "orvane/runner/PluginManagerAccessor.h"
#include "support/LogTap.h"
#include "support/ScopedWorkingDir.h"
#include "support/TestSupport.h"

#include <Poco/File.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace Orvane {
namespace Test {

/// What a plug-in folder holds.
enum class Laid {
    Native,      ///< a manifest and the login test plug-in
    Web,         ///< a manifest and no library (a script plug-in)
    Broken,      ///< a manifest and a library file that is not a library
    FailsInit,   ///< Native, whose service refuses to initialise
    FailsStart,  ///< Native, whose service refuses to start
    Bare         ///< a folder without a manifest
};

/// A manifest without signatures or files: Name `name`, OS Linux, `meta` added to its Meta
/// element, `actions` as its Actions.
inline std::string pluginManifest(const std::string& name, const std::string& meta = "",
                                  const std::string& actions = "")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<OrvaneManifest><Meta><Name>" + name +
           "</Name><DisplayName>The " + name +
           "</DisplayName><Version>1.0.0.0</Version><OS>Linux</OS>" + meta +
           "</Meta><Files></Files><SharedLibraries/><Actions>" + actions +
           "</Actions></OrvaneManifest>\n";
}

class PluginFixture : public SettingsFixture {
protected:
    PluginFixture() { Poco::File(programFolder() + "/resources.zip").copyTo(program.path()); }
    ~PluginFixture() override
    {
        UserManagerProbe::endPluginUpdate(*service);
        if (profiles->isProfileLoggedIn()) profiles->logoutProfile();
    }

    /// The program's plug-ins folder as the commands name it (relative).
    static std::string programPlugins() { return "plugins/"; }
    /// The profile's plug-ins folder.
    std::string profilePlugins() const { return profiles->getProfileRootDir() + "/plugins/"; }

    /// Lays out the plug-in `name` below `folder`; returns its key.
    static std::string lay(const std::string& folder, const std::string& name, Laid what,
                           const std::string& meta = "", const std::string& actions = "")
    {
        const std::string path = folder + name;
        Poco::File(path).createDirectories();
        if (what == Laid::Bare) return path + "/";
        writeFile(path + "/manifest.xml", pluginManifest(name, meta, actions));
        if (what == Laid::Web) return path + "/";
        const std::string library = path + "/" + name + ".so";
        if (what == Laid::Broken)
            writeFile(library, "not a library");
        else
            Poco::File(buildPath("ORVANE_LOGIN_PLUGIN")).copyTo(library);
        if (what == Laid::FailsInit) writeFile(path + "/fail", "init\n");
        if (what == Laid::FailsStart) writeFile(path + "/fail", "start\n");
        return library;
    }

    /// Logs out and in again, so that the login pass loads what lies in the folders now.
    void relogin()
    {
        ASSERT_EQ("1", resultOf(ask("logoutprofile")).result);
        ASSERT_EQ(
            "1",
            resultOf(ask("loginprofile", "profile=HARBOUR7&password=" + keyOf(kTyped))).result);
    }

    static bool loaded(const std::string& key)
    {
        return Orvane::PluginManager()->isPluginLoaded(key);
    }
    static bool marked(const std::string& folder)
    {
        return Poco::File(folder + "/.suspendplugin").exists();
    }

    /// The activity log's entries as "level/source text", oldest first, forgetting none.
    std::vector<std::string> activities() const
    {
        std::vector<Data::ActivityPtr> entries;
        service->getActivityManager()->activityCollectionGet(entries);
        std::vector<std::string> texts;
        for (const Data::ActivityPtr& a : entries)
            texts.push_back(std::to_string(a->getLevel()) + "/" + std::to_string(a->getSource()) +
                            " " + a->getMessage());
        return texts;
    }
    /// True when the activity log holds that entry.
    bool hasActivity(const std::string& entry) const
    {
        const std::vector<std::string> all = activities();
        return std::find(all.begin(), all.end(), entry) != all.end();
    }

    /// True when `log` has the line.
    static bool logged(const CapturedLog& log, const std::string& text)
    {
        for (const CapturedLog::Line& line : log.lines())
            if (line.text == text) return true;
        return false;
    }

    /// The application plug-ins registered, in order of key.
    static std::vector<std::string> registered()
    {
        std::vector<std::string> keys;
        Orvane::PluginManager()->getApplicationPluginList(keys);
        return keys;
    }

    TempDir program;
    ScopedWorkingDir here{program.path()};
    LogTap rootLog{""};
    LogTap userLog{"UserManager"};
};

}  // namespace Test
}  // namespace Orvane
