// Application plug-ins through the running program: the plug-in "explorer" in the program's
// plug-ins folder is loaded at log-in, listed for the launcher, answers uploads into the folder
// named, and is
// unloaded at log-out and stopped at shutdown without a sanitizer's report; the WebDAV gate's
// plug-in, as an application plug-in, comes back with every log-in, and though it does not
// declare its operations it is reached on the application, WebDAV and upload roads.

#include "support/OrvaneServer.h"
#include "support/XmlLint.h"

#include <Poco/File.h>
#include <Poco/Thread.h>
#include <gtest/gtest.h>

#include <chrono>

using namespace Orvane::Test;

namespace {

const std::string PASSWORD = "0123456789abcdef0123456789abcdef01234567";

/// Uploads the file into the folder through the explorer's pre-check.
std::string upload(OrvaneServer& server, const std::string& file, const std::string& folder,
                   int& status)
{
    Poco::File(folder).createDirectories();
    const HttpReply reply =
        server.curl("/upload?appname=explorer&expandzip=0&path=" + folder, {"-F", "file=@" + file});
    status = reply.status;
    return reply.body;
}

TEST(PluginsEndToEnd, ExplorerLivesFromLogInToLogOut)
{
    OrvaneServer::Options options;
    options.programFiles[buildPath("ORVANE_EXPLORER_DIR") + "/explorer.so"] =
        "plugins/explorer/explorer.so";
    options.programFiles[buildPath("ORVANE_EXPLORER_DIR") + "/manifest.xml"] =
        "plugins/explorer/manifest.xml";
    OrvaneServer server(options);
    server.createAndLogIn("plugowner", PASSWORD, "plugowner@example.com");

    const std::string list = server.curl("/core/getpluginlaunchlist").body;
    ASSERT_TRUE(xmlWellFormed(list)) << list;
    EXPECT_EQ("1", xmlText(list, "count(/launchableplugins/plugin)")) << list;
    EXPECT_EQ("explorer", xmlText(list, "/launchableplugins/plugin/name"));
    EXPECT_EQ("Explorer", xmlText(list, "/launchableplugins/plugin/displayname"));
    EXPECT_EQ("plugins/explorer/explorer.so",
              xmlText(list, "/launchableplugins/plugin/pluginpath"));
    EXPECT_EQ("", xmlText(list, "/launchableplugins/plugin/url"));

    // Bytes that a careless multipart reader would cut.
    std::string bytes;
    for (unsigned i = 0; i < 100000; ++i) bytes += static_cast<char>(i * 7919u % 251u);
    bytes += "\r\n--\r\n";
    TempDir source;
    writeFile(source.file("report.bin"), bytes);
    const std::string uploads = server.dataRoot() + "/profiles/plugowner/userdata/Uploads";
    int status = 0;
    EXPECT_EQ("Upload Succeeded", upload(server, source.file("report.bin"), uploads, status));
    EXPECT_EQ(200, status);
    EXPECT_TRUE(bytes == readFile(uploads + "/report.bin"));

    // The log-out unloads it: its service no longer takes uploads.
    const HttpReply out = server.post("/core/logoutprofile", {});
    EXPECT_NE(std::string::npos, out.body.find("<result>1</result>")) << out.body;
    Poco::File(uploads + "/report.bin").remove();
    upload(server, source.file("report.bin"), uploads, status);
    EXPECT_EQ(404, status);
    EXPECT_FALSE(Poco::File(uploads + "/report.bin").exists());

    // The next log-in loads it again; the shutdown stops it while it is loaded.
    server.logIn("plugowner", PASSWORD);
    EXPECT_EQ("explorer", xmlText(server.curl("/core/getpluginlaunchlist").body, "//plugin/name"));
    EXPECT_EQ("Upload Succeeded", upload(server, source.file("report.bin"), uploads, status));
    EXPECT_TRUE(bytes == readFile(uploads + "/report.bin"));
    EXPECT_EQ(0, server.stop());
    const std::string log = server.log();
    EXPECT_NE(std::string::npos,
              log.find("------------- Patcher: Completed Processing Plugin : plugins/explorer"));
    EXPECT_EQ(std::string::npos, log.find("Suspending")) << log;
}

/// The program's plug-ins folder holding the explorer and, as an application plug-in, the
/// WebDAV gate's plug-in "zuzevorizo" (its manifest written into `manifest`): both loaded at
/// each log-in and unloaded at each log-out. The explorer declares the operations it takes;
/// the gate's plug-in, an outside plug-in's stand-in, declares none.
OrvaneServer::Options explorerAndGate(TempDir& manifest)
{
    std::string text = readFile(buildPath("ORVANE_EXPLORER_DIR") + "/manifest.xml");
    text.replace(text.find("<Name>explorer</Name>"), 21, "<Name>zuzevorizo</Name>");
    writeFile(manifest.file("manifest.xml"), text);
    OrvaneServer::Options options;
    options.programFiles[buildPath("ORVANE_EXPLORER_DIR") + "/explorer.so"] =
        "plugins/explorer/explorer.so";
    options.programFiles[buildPath("ORVANE_EXPLORER_DIR") + "/manifest.xml"] =
        "plugins/explorer/manifest.xml";
    options.programFiles[buildPath("ORVANE_WEBDAV_STANDIN")] = "plugins/zuzevorizo/zuzevorizo.so";
    options.programFiles[manifest.file("manifest.xml")] = "plugins/zuzevorizo/manifest.xml";
    return options;
}

/// The program of explorerAndGate with its owner logged in, a folder "shared" holding "a.txt"
/// and a folder "source" holding "report.bin".
struct GateRig {
    GateRig()
    {
        server.createAndLogIn("plugowner", PASSWORD, "plugowner@example.com");
        writeFile(shared.file("a.txt"), "abc");
        writeFile(source.file("report.bin"), "report");
    }

    TempDir manifest;
    OrvaneServer server{explorerAndGate(manifest)};
    TempDir shared;
    TempDir source;
};

TEST(PluginsEndToEnd, TheWebDAVGateIsFoundAgainAfterTheNextLogIn)
{
    // The gate's plug-in as an application plug-in of the program's plug-ins folder, beside
    // the upload service "explorer".
    GateRig rig;
    OrvaneServer& server = rig.server;
    const TempDir& shared = rig.shared;
    const TempDir& source = rig.source;
    const std::string uploads = server.dataRoot() + "/profiles/plugowner/userdata/Uploads";
    const std::string share = "/app/zuzevorizo/read" + shared.path();
    int status = 0;
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        EXPECT_EQ(207, server.curl(share, {"-X", "PROPFIND"}, false).status);
        EXPECT_EQ("Upload Succeeded", upload(server, source.file("report.bin"), uploads, status));
        EXPECT_EQ("report", readFile(uploads + "/report.bin"));
        Poco::File(uploads + "/report.bin").remove();

        const HttpReply out = server.post("/core/logoutprofile", {});
        ASSERT_NE(std::string::npos, out.body.find("<result>1</result>")) << out.body;
        EXPECT_EQ(403, server.curl(share, {"-X", "PROPFIND"}, false).status);
        upload(server, source.file("report.bin"), uploads, status);
        EXPECT_EQ(404, status);
        server.logIn("plugowner", PASSWORD);
    }
    EXPECT_EQ(207, server.curl(share, {"-X", "PROPFIND"}, false).status);
    EXPECT_EQ(0, server.stop());
    EXPECT_EQ(std::string::npos, server.log().find("Suspending")) << server.log();
}

TEST(PluginsEndToEnd, APluginThatDeclaresNoOperationsIsReachedOnEveryRoad)
{
    GateRig rig;
    OrvaneServer& server = rig.server;
    const TempDir& shared = rig.shared;
    const TempDir& source = rig.source;

    // The application road: the plug-in's own answer, a redirect, and not the 404 page.
    const HttpReply app = server.curl("/app/zuzevorizo/redirect");
    EXPECT_EQ(302, app.status) << app.error << app.body;
    EXPECT_EQ("/elsewhere", app.header("Location"));
    // The WebDAV application road: the plug-in lets the folder be listed.
    const HttpReply listed =
        server.curl("/app/zuzevorizo/read" + shared.path(), {"-X", "PROPFIND"}, false);
    EXPECT_EQ(207, listed.status) << listed.error;
    EXPECT_NE(std::string::npos, listed.body.find("a.txt")) << listed.body;
    // The upload road: the plug-in says where the file goes and hears that it arrived.
    const HttpReply uploaded = server.curl("/upload?appname=zuzevorizo&dir=" + shared.path(),
                                           {"-F", "file=@" + source.file("report.bin")});
    EXPECT_EQ(200, uploaded.status) << uploaded.error;
    EXPECT_EQ("report", readFile(shared.file("report.bin")));
    std::string finished;
    for (int i = 0; i < 2000 && finished.empty(); ++i) {
        finished = readFile(shared.file("finish-uploads.txt"));
        if (finished.empty()) Poco::Thread::sleep(10);
    }
    EXPECT_EQ(shared.file("report.bin") + " 6 -\n", finished);

    // The explorer declares what it takes: a name it does not take is answered at once, far
    // below the web server's wait for a reply (105 s), with room for a loaded machine.
    const auto started = std::chrono::steady_clock::now();
    const HttpReply unknown = server.curl("/app/explorer/nosuchop", {"-X", "POST"});
    EXPECT_EQ(404, unknown.status) << unknown.error;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(0, server.stop());
}

}  // namespace
