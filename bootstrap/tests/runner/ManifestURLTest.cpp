/*
 * Runs Manifest::loadURL against a small HTTP server in a child process and checks the loaded
 * data, the saved local copy, the log lines and the requests that arrived. The server hands out
 * what lies in `root`, while `dir` takes the request log and the local copies. A test first signs
 * a manifest into `root` and then loads it by its URL. The last argument of loadURL decides
 * whether the reply is also written to the local path.
 */
#include "orvane/context/ProfileAccess.h"
#include "orvane/runner/Manifest.h"

#include "RunnerTestSupport.h"
#include "support/FakeServerSupport.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Orvane::Test;
using Orvane::Plugin::Manifest;

namespace {

/// A logged-in profile whose HTTP proxy is the given port on 127.0.0.1.
class ManifestProxyProfile : public Orvane::Util::ProfileAccess {
public:
    explicit ManifestProxyProfile(int port) : _port(port) {}
    bool getHTTPProxyEnabled() const override { return true; }
    std::string getHTTPProxyHost() const override { return "127.0.0.1"; }
    int getHTTPProxyPort() const override { return _port; }

private:
    int _port;
};

class ManifestURLTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        manifestKeys();
        Poco::File(root.path()).createDirectories();
        server.reset(
            new FakeServerProcess(buildPath("ORVANE_TEST_DATA") + "/fake_manifest.py",
                                  {"--log", dir.file("requests.log"), "--root", root.path()}));
        // A port of 0 fails the set-up, and gtest then skips the test body.
        ASSERT_NE(0, server->port());
    }

    /// The address of `name` on the fake server.
    std::string url(const std::string& name) const
    {
        // `name` may carry a query, as in "absent.xml?status=404", which asks the server for that
        // status.
        return "http://127.0.0.1:" + std::to_string(server->port()) + "/" + name;
    }

    /// A manifest listing one file, signed with the test key, served as `name`.
    std::string serveSigned(const std::string& name, const std::string& metaName)
    {
        // The unsigned text goes to `dir`, which is not served; the signed result alone lands in
        // `root`.
        writeFile(dir.file("t.xml"), manifestXml(metaXml(metaName)));
        Manifest manifest;
        // EXPECT is used because ASSERT returns without a value and cannot stand in a function
        // that returns a string.
        EXPECT_TRUE(manifest.loadData(dir.file("t.xml"), false));
        manifest.addFileData("f", "00112233445566778899aabbccddeeff", "f", false);
        EXPECT_TRUE(manifest.writeData(root.file(name), manifestKeys().privateKey, "1"));
        return readFile(root.file(name));
    }

    TempDir dir, root;
    // Declared after the folders, so the server is destroyed before the folders it reads from and
    // logs to.
    std::unique_ptr<FakeServerProcess> server;
};

}  // namespace

TEST_F(ManifestURLTest, FetchesAndVerifiesInMemory)
{
    const std::string served = serveSigned("manifest.xml", "remote");
    Manifest manifest;
    ASSERT_TRUE(manifest.loadURL(url("manifest.xml"), dir.file("unused.xml"), false));
    EXPECT_EQ("remote", manifest.getMetaData().Name);
    EXPECT_EQ(1u, manifest.getFileList().size());
    // A local path was given, but with saving off nothing may appear there.
    EXPECT_FALSE(Poco::File(dir.file("unused.xml")).exists());

    FakeRequestLog log(dir.file("requests.log"));
    const std::vector<FakeRequest> requests = log.newRequests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("GET", requests[0].method);
    EXPECT_EQ("/manifest.xml", requests[0].path);
}

TEST_F(ManifestURLTest, SavesOnlyAVerifiedManifest)
{
    const std::string good = serveSigned("good.xml", "remote");
    std::string bad = good;
    // Eight characters replace eight inside the listed checksum, so the XML stays well formed and
    // equally long. The signature covers the checksum and no longer matches.
    bad.replace(bad.find("00112233"), 8, "ffffffff");
    writeFile(root.file("bad.xml"), bad);
    writeFile(dir.file("local.xml"), "old manifest");

    LogSequence log({"Manifest"});
    Manifest manifest;
    EXPECT_FALSE(manifest.loadURL(url("bad.xml"), dir.file("local.xml"), true));
    // The older local copy has to survive a refused download.
    EXPECT_EQ("old manifest", readFile(dir.file("local.xml")));
    EXPECT_TRUE(log.has("Manifest|Signature Mismatch on Orvane Plugin Manfest"));

    ASSERT_TRUE(manifest.loadURL(url("good.xml"), dir.file("local.xml"), true));
    // The saved copy holds the very bytes that were served.
    EXPECT_EQ(good, readFile(dir.file("local.xml")));
    EXPECT_EQ("remote", manifest.getMetaData().Name);

    // The folder "absent" does not exist, so the local copy cannot be opened. The load fails
    // although the manifest itself verifies.
    EXPECT_FALSE(manifest.loadURL(url("good.xml"), dir.file("absent/local.xml"), true));
    EXPECT_TRUE(log.has("Manifest|LoadURL: Unable to open local Manifest file for writing..."));
}

TEST_F(ManifestURLTest, RefusedReplies)
{
    const std::string good = serveSigned("good.xml", "remote");
    writeFile(root.file("blank.xml"), "\n" + good);
    writeFile(root.file("bom.xml"), "\xEF\xBB\xBF" + good);
    const struct {
        std::string url;
        std::string logged;
    } cases[] = {
        {"", "Manifest|LoadURL: Invalid URL specified."},
        {url("absent.xml?status=404"),
         "Manifest|LoadURL: Downloaded Manifest, Bad HTTP Get Status"},
        {url("blank.xml"), "Manifest|LoadURL: Invalid Manifest Start : \n<?xml"},
        {url("bom.xml"), "Manifest|LoadURL: Invalid Manifest Start : \xEF\xBB\xBF<?xml"},
        // The scheme only picks the port: plain HTTP to 443, where nothing listens.
        {"https://127.0.0.1/good.xml", "Manifest|Failed to loadURL "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // A new log for each case keeps a line of an earlier case from satisfying this one.
        LogSequence log({"Manifest"});
        Manifest manifest;
        // Saving is switched on, so the missing local.xml below shows that refused replies are not
        // written.
        EXPECT_FALSE(manifest.loadURL(c.url, dir.file("local.xml"), true));
        EXPECT_TRUE(log.has(c.logged));
        EXPECT_FALSE(Poco::File(dir.file("local.xml")).exists());
    }
}

TEST_F(ManifestURLTest, GoesThroughTheProfilesProxy)
{
    serveSigned("manifest.xml", "remote");
    // The profile set-up of the process (a logged-in profile's, when an earlier suite made
    // one) comes back afterwards.
    const auto before = Orvane::Util::ProfileAccess::current();
    Orvane::Util::ProfileAccess::install(std::make_shared<ManifestProxyProfile>(server->port()));
    Manifest manifest;
    // Names under .invalid never resolve, so the load can succeed only through the proxy. The
    // result is kept and asserted after the old profile is back, since a failing ASSERT would
    // leave the proxy installed for later tests.
    const bool loaded = manifest.loadURL("http://updates.invalid:8080/manifest.xml", "", false);
    Orvane::Util::ProfileAccess::install(before);
    ASSERT_TRUE(loaded);
    FakeRequestLog log(dir.file("requests.log"));
    const std::vector<FakeRequest> requests = log.newRequests();
    ASSERT_EQ(1u, requests.size());
    // A client sends a proxy the absolute URL, so the logged path holds host and port too.
    EXPECT_EQ("http://updates.invalid:8080/manifest.xml", requests[0].path);
}

TEST_F(ManifestURLTest, AReplyOverTheSettingIsRefusedAndOnlyItsHeadLogged)
{
    const std::string good = serveSigned("good.xml", "remote");
    // Not a manifest, and long: only a head of it may reach the log.
    writeFile(root.file("long.txt"), std::string(good.size(), 'x'));
    {
        // One byte less than the reply needs; the second block sets the limit to the exact size,
        // which is accepted.
        ScopedSetting limit("MaxManifestBytes", static_cast<int>(good.size()) - 1, 0);
        LogSequence log({"Manifest"});
        Manifest manifest;
        EXPECT_FALSE(manifest.loadURL(url("good.xml"), dir.file("local.xml"), true));
        EXPECT_FALSE(Poco::File(dir.file("local.xml")).exists());
        EXPECT_TRUE(manifest.getFileList().empty());
        const std::vector<std::string> lines = log.matching({"Manifest|Failed to loadURL "});
        ASSERT_EQ(1u, lines.size());
        // The bound shows that the reply's text was not copied into the line.
        EXPECT_LT(lines[0].size(), 200u) << lines[0];
    }

    {
        ScopedSetting limit("MaxManifestBytes", static_cast<int>(good.size()), 0);
        LogSequence log({"Manifest"});
        Manifest manifest;
        EXPECT_TRUE(manifest.loadURL(url("good.xml"), dir.file("local.xml"), true));
        EXPECT_EQ(good, readFile(dir.file("local.xml")));
        EXPECT_FALSE(manifest.loadURL(url("long.txt"), dir.file("other.xml"), true));
        const std::vector<std::string> lines =
            log.matching({"Manifest|LoadURL: Invalid Manifest Start : "});
        ASSERT_EQ(1u, lines.size());
        // The logged head is cut after 200 characters and marked with three dots.
        EXPECT_EQ("Manifest|LoadURL: Invalid Manifest Start : " + std::string(200, 'x') + "...",
                  lines[0]);
    }
}
