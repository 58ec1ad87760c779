// The update server and the store of orvane-services, asked by curl.

#include "support/ServicesProcess.h"
#include "support/TestSupport.h"
#include "support/TlsTestSupport.h"
#include "support/XmlLint.h"

#include <Poco/File.h>
#include <Poco/URI.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using Orvane::Test::readFile;
using Orvane::Test::runTool;
using Orvane::Test::ServicesProcess;
using Orvane::Test::writeFile;
using Orvane::Test::xmlText;

namespace {

// A status of 0 means that no HTTP status was received.
struct UpdateAnswer {
    int status = 0;
    std::string body;
};

/// curl's answer to a GET of `url` (the path sent as written).
UpdateAnswer get(const std::string& url)
{
    // The test authority's certificate lets curl verify the https servers. The -w text puts a
    // newline and the status code after the body.
    const Orvane::Test::ToolResult r =
        runTool("curl", {"-sS", "--path-as-is", "--cacert", Orvane::Test::testPKI().caFile, "-w",
                         "\n%{http_code}", url});
    // Without -f, curl also exits with 0 on a 404, so this fails on connection or TLS trouble and
    // not on a refusal.
    EXPECT_EQ(0, r.exitCode) << r.err;
    UpdateAnswer answer;
    // The last newline is the one -w added, even if the body has newlines itself: "a\nb\n200"
    // splits into the body "a\nb" and the status 200.
    const std::string::size_type end = r.out.rfind('\n');
    answer.body = r.out.substr(0, end);
    answer.status = std::atoi(r.out.c_str() + end + 1);
    return answer;
}

// The meta text goes in unescaped, so callers pass complete elements with markup characters
// already written as entities.
std::string manifest(const std::string& meta)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<OrvaneManifest>\n\t<Meta>\n" + meta +
           "\t</Meta>\n\t<Files />\n</OrvaneManifest>\n";
}

/// What the client sends for a value: encoded once before the query encodes it again.
std::string twice(const std::string& value)
{
    // For example, "p w&d" becomes "p%20w%26d" and then "p%2520w%2526d", since the second pass
    // encodes each percent sign again. An empty value stays empty.
    std::string once, again;
    Poco::URI::encode(value, "#:?/\\$@!^&*()-;'><=+", once);
    Poco::URI::encode(once, "!?#/'\",;:$&()[]*+=@", again);
    return again;
}

}  // namespace

TEST(UpdateServiceTest, ServesPackageFilesAndThePluginList)
{
    ServicesProcess services;
    const std::string updates = services.updatesFolder();
    std::string bytes;
    // Every byte value occurs once, including zero and newline, so a transfer that treats the file
    // as text would show up in the comparison.
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    Poco::File(updates + "/system/lib").createDirectories();
    writeFile(updates + "/system/lib/a.so.gz", bytes);
    // This file really exists, so the 404 for the link made below is not merely that of a dangling
    // link.
    writeFile(services.dataFolder() + "/secret.txt", "secret");
    const std::string url = services.updateURL();

    UpdateAnswer a = get(url + "system/lib/a.so.gz");
    EXPECT_EQ(200, a.status);
    EXPECT_EQ(bytes, a.body);
    // In turn: a missing file, a folder, a climb at the start, a climb from inside an existing
    // folder, and a climb with encoded dots. The answer is 404 for each.
    for (const char* path : {"system/absent.gz", "system/lib", "../secret.txt",
                             "system/../../secret.txt", "%2e%2e/secret.txt"}) {
        EXPECT_EQ(404, get(url + path).status) << path;
    }
    // A link out of the folder is not followed.
    ASSERT_EQ(0, symlink((services.dataFolder() + "/secret.txt").c_str(),
                         (updates + "/system/link.gz").c_str()));
    // The requested path has no dots and names an entry inside the folder; only the link's target
    // lies outside.
    EXPECT_EQ(404, get(url + "system/link.gz").status);

    // The plug-in list: the Meta of each package below "plugins", by folder name.
    Poco::File(updates + "/plugins/b-notes").createDirectories();
    // Created after b-notes but expected first in the list, which shows that the order comes from
    // the names and not from creation.
    Poco::File(updates + "/plugins/a-photos").createDirectories();
    Poco::File(updates + "/plugins/c-broken").createDirectories();
    writeFile(updates + "/plugins/b-notes/manifest.xml",
              manifest("\t\t<Name>notes</Name>\n\t\t<Version>1.2.0.0</Version>\n"
                       "\t\t<Description>Notes &amp; lists</Description>\n\t\t<OS>Linux</OS>\n"));
    writeFile(
        updates + "/plugins/a-photos/manifest.xml",
        manifest("\t\t<Name>photos</Name>\n\t\t<BaseURL>" + url + "plugins/a-photos/</BaseURL>\n"));
    // The root element is never closed. Such a package is left out, while the list still answers
    // 200 with the other two.
    writeFile(updates + "/plugins/c-broken/manifest.xml", "<OrvaneManifest>");
    const UpdateAnswer list = get(url + "pluginlist.xml");
    EXPECT_EQ(200, list.status);
    EXPECT_TRUE(Orvane::Test::xmlWellFormed(list.body)) << list.body;
    EXPECT_EQ("2", xmlText(list.body, "count(/PluginList/Plugin)"));
    EXPECT_EQ("photos", xmlText(list.body, "/PluginList/Plugin[1]/Name"));
    EXPECT_EQ(url + "plugins/a-photos/", xmlText(list.body, "/PluginList/Plugin[1]/BaseURL"));
    // The manifest holds "&amp;"; reading the value through XPath gives the plain "&" back, so the
    // text was escaped exactly once in the list.
    EXPECT_EQ("Notes & lists", xmlText(list.body, "/PluginList/Plugin[2]/Description"));
    EXPECT_EQ("1.2.0.0", xmlText(list.body, "/PluginList/Plugin[2]/Version"));

    const std::vector<std::string> log = services.newUpdateRequests();
    // One file, five refused paths, the link and the list make eight requests, so the list is at
    // index 7. Refused requests are logged as well.
    ASSERT_EQ(8u, log.size());
    EXPECT_EQ("GET /system/lib/a.so.gz 200", log[0]);
    EXPECT_EQ("GET /system/absent.gz 404", log[1]);
    EXPECT_EQ("GET /pluginlist.xml 200", log[7]);
}

TEST(StoreServiceTest, ChecksCredentialsAndListsApps)
{
    ServicesProcess services;
    // Accounts are keyed by user name. "password" is what the client must send, "pass" is what a
    // successful check returns; its angle brackets must be escaped in the answer to be read back
    // as "P<1>".
    writeFile(services.storeFolder() + "/accounts.json",
              R"({"ann@example.org": {"password": "p w&d", "pass": "P<1>",
                  "apps": "<apps><app>notes</app></apps>"}})");
    const std::string base = "https://127.0.0.1:" + std::to_string(services.port()) + "/api/test/";
    // All three values are encoded twice, as the client does, so the service has to undo both
    // passes before it compares them.
    auto check =
        [&](const std::string& user, const std::string& password, const std::string& seed) {
        return get(base + "checkcredentials.php?username=" + twice(user) +
                   "&password=" + twice(password) + "&seed=" + twice(seed));
    };

    UpdateAnswer a = check("ann@example.org", "p w&d", "1b4e28ba-2fa1-11d2-883f-0016d3cca427");
    EXPECT_EQ(200, a.status);
    EXPECT_EQ("1", xmlText(a.body, "/result/code"));
    EXPECT_EQ("P<1>", xmlText(a.body, "/result/pass"));
    // The rows are a wrong password, an empty seed with correct credentials, an unknown account
    // and an empty user name. Each gives code 0 and an empty pass.
    for (const auto& bad : std::vector<std::vector<std::string>>{{"ann@example.org", "wrong", "s"},
                                                                 {"ann@example.org", "p w&d", ""},
                                                                 {"bob@example.org", "p w&d", "s"},
                                                                 {"", "", "s"}}) {
        a = check(bad[0], bad[1], bad[2]);
        EXPECT_EQ("0", xmlText(a.body, "/result/code")) << bad[0] << bad[1] << bad[2];
        EXPECT_EQ("", xmlText(a.body, "/result/pass"));
    }
    // The account's apps text comes back unchanged as the whole body, not wrapped in a result
    // element; an empty user name gives an empty body.
    EXPECT_EQ("<apps><app>notes</app></apps>",
              get(base + "getapps.php?username=" + twice("ann@example.org")).body);
    EXPECT_EQ("", get(base + "getapps.php?username=").body);

    // The request log keeps no password.
    const std::string log = readFile(services.storeFolder() + "/requests.log");
    // The log keeps the query as it was sent, with "@" still encoded twice as "%2540" and the
    // password replaced by an asterisk.
    EXPECT_NE(std::string::npos, log.find("username=ann%2540example.org&password=*&seed="));
    // The search uses the encoded form, because that is how the password would appear in a logged
    // query.
    EXPECT_EQ(std::string::npos, log.find(twice("p w&d")));
}
