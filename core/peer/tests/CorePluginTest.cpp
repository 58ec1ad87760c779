// The core plug-in's library interface, read from the built "core.so".

#include "orvane/runner/PluginLibrary.h"
#include "support/TestSupport.h"

#include <Poco/Manifest.h>
#include <Poco/SharedLibrary.h>
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

using namespace Orvane;

namespace {

std::string corePlugin() { return Orvane::Test::buildPath("ORVANE_PROGRAM_FOLDER") + "/core.so"; }

// Must match the signature of the library's pocoBuildManifest entry: getSymbol gives an untyped
// pointer, so the cast below compiles even if the two differ.
typedef bool (*BuildManifest)(Poco::ManifestBase*);

// A base class that none of the plug-in's services has, used to ask the library for a manifest of
// the wrong type.
class Other {
public:
    virtual ~Other() = default;
};

}  // namespace

TEST(CorePlugin, ExportsItsFiveTextsAndTheClassLoadersThreeEntries)
{
    // "-D --defined-only" restricts the list to the dynamic symbols that the library itself
    // defines, leaving out those it imports.
    const Orvane::Test::ToolResult nm =
        Orvane::Test::runTool("nm", {"-D", "--defined-only", corePlugin()});
    ASSERT_EQ(0, nm.exitCode) << nm.err;
    std::set<std::string> exported;
    std::istringstream lines(nm.out);
    // Each row of nm has three fields: address, kind and name. Kind T is a global function, and
    // "_Z" begins a mangled C++ name, so "T GetPluginName" is kept and "T _ZN..." is passed over.
    // Exported C++ functions therefore do not fail this test.
    for (std::string address, kind, name; lines >> address >> kind >> name;)
        if (kind == "T" && name.compare(0, 2, "_Z") != 0) exported.insert(name);
    EXPECT_EQ((std::set<std::string>{"GetPluginDescription", "GetPluginName", "GetPluginType",
                                     "GetPluginURL", "GetPluginVersion", "pocoBuildManifest",
                                     "pocoInitializeLibrary", "pocoUninitializeLibrary"}),
              exported);
}

TEST(CorePlugin, TheManifestHoldsItsServicesOnlyForTheServiceBaseClass)
{
    Poco::SharedLibrary library(corePlugin());
    // getSymbol throws if the name is missing, which fails the test before anything is called. The
    // text is copied into a std::string, so it no longer depends on the library's memory.
    auto text = [&](const char* name) {
        return std::string(reinterpret_cast<Plugin::PluginTextFunction>(library.getSymbol(name))());
    };
    EXPECT_EQ("core", text("GetPluginName"));
    EXPECT_EQ("Core Plugin", text("GetPluginDescription"));
    EXPECT_EQ("2.33.0.15716", text("GetPluginVersion"));
    EXPECT_EQ("CorePlugin", text("GetPluginType"));
    EXPECT_EQ("", text("GetPluginURL"));

    auto build = reinterpret_cast<BuildManifest>(library.getSymbol("pocoBuildManifest"));
    Poco::Manifest<Other> other;
    // For a foreign base class the entry must both report false and leave the manifest empty.
    EXPECT_FALSE(build(&other));
    EXPECT_EQ(0, other.size());

    Plugin::ServiceManifest services;
    EXPECT_TRUE(build(&services));
    std::set<std::string> names;
    for (auto it = services.begin(); it != services.end(); ++it) names.insert(it->name());
    EXPECT_EQ((std::set<std::string>{
                  "Orvane::Core::CoreFileTransferSvc", "Orvane::Core::CoreHTTPServer",
                  "Orvane::Core::CoreMachineInfoService", "Orvane::Core::CoreNetworkService",
                  "Orvane::Core::CoreWinDirMonitorService", "Orvane::Core::UPnPService",
                  "Orvane::Core::CoreRelayService"}),
              names);
}
