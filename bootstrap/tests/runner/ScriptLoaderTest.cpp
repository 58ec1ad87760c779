/*
 * Checks the loader for web-only plug-ins, which have a manifest but no library. A load reads the
 * folder's manifest, and the getters then answer from it. Start and stop only switch a state that
 * can be asked for, and unload is always refused, so a loader stays loaded once its manifest was
 * accepted.
 */
#include "runner/ScriptLoader.h"

#include "RunnerTestSupport.h"

#include <gtest/gtest.h>

using namespace Orvane::Test;
using Orvane::Plugin::ScriptLoader;

TEST(ScriptLoaderTest, AnswersFromTheFolderManifest)
{
    TempDir dir;
    Poco::File(dir.file("photos")).createDirectories();
    writeFile(dir.file("photos/manifest.xml"),
              manifestXml(metaXml("photos", "<Description>Pictures</Description>"
                                            "<AppURL>/ui/photos/</AppURL>")));
    // With and without the closing separator the same manifest is read.
    for (const std::string& key : {dir.file("photos/"), dir.file("photos")}) {
        SCOPED_TRACE(key);
        ScriptLoader loader;
        // The base folder deliberately differs from the key: it is handed back as given and plays
        // no part in finding the manifest. The list argument has no effect on the service names,
        // which stay empty.
        ASSERT_TRUE(loader.load(key, "/base/folder", {"ignored"}));
        EXPECT_TRUE(loader.isLoaded());
        EXPECT_EQ("photos", loader.getName());
        EXPECT_EQ("Pictures", loader.getDescription());
        EXPECT_EQ("1.0.0.0", loader.getVersion());
        EXPECT_EQ("/ui/photos/", loader.getPluginURL());
        EXPECT_EQ("ApplicationPlugin", loader.getPluginType());
        EXPECT_EQ("", loader.getAuthentication());  // absent: the translation of ""
        EXPECT_TRUE(loader.getServiceNames().empty());
        EXPECT_EQ("/base/folder", loader.getBasePath());
    }
}

TEST(ScriptLoaderTest, StartsAndStopsAnyNumberOfTimesAndNeverUnloads)
{
    TempDir dir;
    writeFile(dir.file("manifest.xml"),
              manifestXml(metaXml("app", "<Authentication>30</Authentication>")));
    ScriptLoader loader;
    // Stopping is a success even before anything was loaded.
    EXPECT_TRUE(loader.stop());
    ASSERT_TRUE(loader.load(dir.path(), dir.path(), {}));
    EXPECT_EQ("30", loader.getAuthentication());
    EXPECT_TRUE(loader.init("/anything"));
    EXPECT_TRUE(loader.start());
    EXPECT_TRUE(loader.start());
    EXPECT_TRUE(loader.isStarted());
    EXPECT_TRUE(loader.stop());
    EXPECT_FALSE(loader.isStarted());
    // The refusal leaves the loader loaded; the manager's unloadPlugin forgets such a plug-in all
    // the same.
    EXPECT_FALSE(loader.unload());
    EXPECT_TRUE(loader.isLoaded());
}

TEST(ScriptLoaderTest, MissingOrRejectedManifestFailsTheLoad)
{
    TempDir dir;
    Poco::File(dir.file("none")).createDirectories();
    Poco::File(dir.file("bad")).createDirectories();
    // This Meta has a name but no version, which is enough to reject it. The log line is the same
    // as for a folder without a manifest, with a slash added to the key.
    writeFile(dir.file("bad/manifest.xml"), manifestXml("<Meta><Name>noversion</Name></Meta>"));
    for (const char* name : {"none", "bad"}) {
        SCOPED_TRACE(name);
        LogSequence log({""});
        ScriptLoader loader;
        EXPECT_FALSE(loader.load(dir.file(name), dir.file(name), {}));
        EXPECT_FALSE(loader.isLoaded());
        EXPECT_TRUE(log.has("|Plugin " + dir.file(name) +
                            "/ is missing a manifest or has bad manifest data. Ignoring"));
    }
}
