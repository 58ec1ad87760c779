#pragma once
// What the update tests share: an update server serving packages made by PatchMaker, and
// plug-in and program folders with their local manifests.

#include "orvane/profile/ActivityManager.h"
#include "orvane/profile/ManagerOwner.h"
#include "orvane/profile/ProfileManager.h"
#include "orvane/runner/Manifest.h"
#include "orvane/runner/PatchMaker.h"

#include "RunnerTestSupport.h"
#include "support/FakeServerSupport.h"
#include "support/ProfileSupport.h"
#include "support/ServicesProcess.h"
#include "support/SharedServices.h"

#include <Poco/File.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Orvane {
namespace Test {

/// Files by relative path and content.
typedef std::map<std::string, std::string> Files;

/// Writes each file below `folder` (folders made as needed).
inline void writeFiles(const std::string& folder, const Files& files)
{
    for (const auto& file : files) {
        const std::string path = folder + "/" + file.first;
        Poco::File(path.substr(0, path.rfind('/'))).createDirectories();
        writeFile(path, file.second);
    }
}

/// True when the two files hold the same bytes (cmp).
inline bool sameBytes(const std::string& a, const std::string& b)
{
    return runTool("cmp", {"-s", a, b}).exitCode == 0;
}

/// An update server on 127.0.0.1 serving the files of its folder by plain HTTP, with a log
/// of the requested paths: the stand-in services' update server, or, for paths named in
/// `cut` (sent only half, a transfer cut short), the fake of data/fake_updates.py.
class UpdateServer {
public:
    explicit UpdateServer(const std::vector<std::string>& cut = {})
        : _log(_dir.file("requests.log"))
    {
        if (cut.empty()) {
            _services = &SharedServices::fresh();
            return;
        }
        Poco::File(_dir.file("www")).createDirectories();
        Poco::Process::Args args = {"--log", _log.path(), "--root", _dir.file("www")};
        for (const std::string& path : cut) args.insert(args.end(), {"--cut", path});
        _fake.reset(
            new FakeServerProcess(buildPath("ORVANE_TEST_DATA") + "/fake_updates.py", args));
        if (_fake->port() == 0) throw std::runtime_error("fake update server did not start");
    }

    /// The folder it serves.
    std::string root() const { return _services ? _services->updatesFolder() : _dir.file("www"); }
    /// "http://127.0.0.1:<port>/".
    std::string url() const
    {
        return _services ? _services->updateURL()
                         : "http://127.0.0.1:" + std::to_string(_fake->port()) + "/";
    }
    /// The base address of the package `name`.
    std::string packageURL(const std::string& name) const { return url() + name + "/"; }

    /// The paths (with their queries) requested since the last call, in order.
    std::vector<std::string> requests()
    {
        std::vector<std::string> paths;
        if (_services) {
            for (const std::string& line : _services->newUpdateRequests())
                paths.push_back(
                    line.substr(line.find(' ') + 1, line.rfind(' ') - line.find(' ') - 1));
        } else {
            for (const FakeRequest& r : _log.newRequests()) paths.push_back(r.path);
        }
        return paths;
    }

    /// Packs `input` with PatchMaker as the package `name` (Meta Name `name`, OS Linux,
    /// BaseURL its address, then `extraMeta`), signed with the test key, at `version`. The
    /// package must read back: a template that does not read would give a nameless one.
    void makePackage(const std::string& name, const std::string& input, const std::string& version,
                     const std::string& extraMeta = "")
    {
        const std::string templateFile = _dir.file(name + "-template.xml");
        writeFile(templateFile,
                  manifestXml("<Meta><Name>" + name +
                              "</Name><Version>0.0.0.1</Version><OS>Linux</OS><BaseURL>" +
                              packageURL(name) + "</BaseURL>" + extraMeta + "</Meta>"));
        ASSERT_TRUE(Patch::PatchMaker().run(input, root() + "/" + name, templateFile, version,
                                            manifestKeys().privateKey, "1"));
        Plugin::Manifest made;
        ASSERT_TRUE(made.loadData(root() + "/" + name + "/manifest.xml", true));
        ASSERT_EQ(name, made.getMetaData().Name);
    }

    /// Makes the package from `files` (written into a folder of their own).
    void makePackage(const std::string& name, const Files& files, const std::string& version,
                     const std::string& extraMeta = "")
    {
        const std::string input = _dir.file(name + "-input");
        Poco::File(input).createDirectories();
        writeFiles(input, files);
        makePackage(name, input, version, extraMeta);
    }

private:
    TempDir _dir;
    FakeRequestLog _log;
    ServicesProcess* _services = nullptr;  // the test program's, when not a fake
    std::unique_ptr<FakeServerProcess> _fake;
};

/// An unsigned local manifest (no files listed) of `name` at `version` pointing at
/// `baseURL`, written as `folder`/manifest.xml.
inline void writeLocalManifest(const std::string& folder, const std::string& name,
                               const std::string& version, const std::string& baseURL)
{
    Poco::File(folder).createDirectories();
    writeFile(folder + "/manifest.xml",
              manifestXml("<Meta><Name>" + name + "</Name><Version>" + version +
                          "</Version><OS>Linux</OS>" +
                          (baseURL.empty() ? "" : "<BaseURL>" + baseURL + "</BaseURL>") +
                          "</Meta>"));
}

/// The manifest at `path`, read without the action check; its Meta Version ("" when it does
/// not read).
inline std::string manifestVersion(const std::string& path)
{
    Plugin::Manifest manifest;
    if (!manifest.loadData(path, false)) return std::string();
    return manifest.getMetaData().Version;
}

/// The manifest verification key of the tests, again: a fresh data root re-reads the
/// settings and drops it.
inline void installTestKey()
{
    Orvane::Settings()->getConfigEx()->setValue(Plugin::MANIFEST_PUBLIC_KEY_SETTING,
                                                manifestKeys().publicKey);
}

/// A profile "alice" of a fresh data root, logged in while the object lives. Its log-out
/// pauses through Util::Sleeper: tests install a source.
class LoggedInProfile {
public:
    LoggedInProfile()
    {
        installTestKey();
        layOutProfile(_root, {"alice", keyOf("alice"), "Alice", "hint", "alice@x.org"});
        std::string message;
        EXPECT_TRUE(profiles()->loginProfile("alice", keyOf("alice"), _root.path(), false, message))
            << message;
    }
    ~LoggedInProfile()
    {
        profiles()->logoutProfile();
        installTestKey();
    }

    static Data::ProfileManager* profiles()
    {
        return Data::ManagerOwner::get()->getProfileManager();
    }
    /// The profile's plug-ins folder, made.
    std::string pluginsFolder() const
    {
        const std::string folder = _root.profileRoot("alice") + "/plugins";
        Poco::File(folder).createDirectories();
        return folder;
    }
    /// The activity log's entries, oldest first.
    std::vector<Data::ActivityPtr> activities() const
    {
        std::vector<Data::ActivityPtr> entries;
        Data::ManagerOwner::get()->getActivityManager()->activityCollectionGet(entries);
        return entries;
    }

private:
    DataRoot _root;
};

}  // namespace Test
}  // namespace Orvane
