/*
 * These tests check where the loader gets a profile's domain from: the cached list while it is
 * recent and has fields, otherwise a download that replaces the cache, and as a last resort the
 * shipped list. The fixture provides separate cache and shipped folders and a local list server
 * whose request log shows whether a download took place. Tests prepare files and their ages first,
 * then ask a fresh loader for the domain, and finally compare the log lines, the requests and the
 * cached file. The last two cover a profile's proxy and HTTPS certificates.
 */
#include "orvane/context/ProfileAccess.h"
#include "orvane/runner/DomainListLoader.h"

#include "support/CapturedLog.h"
#include "support/FakeServerSupport.h"
#include "support/TestSupport.h"
#include "support/TlsTestSupport.h"

#include <Poco/File.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace Orvane::Test;
using Orvane::Misc::DomainListLoader;

namespace {

// The process-wide SSL set-up of this binary trusts the test CA.
::testing::Environment* const trustTestCA = ::testing::AddGlobalTestEnvironment(new TrustTestCA);

/// A domain list naming `domains` (field names fix the order only).
std::string listXml(const std::vector<std::string>& domains)
{
    // An empty vector gives a well-formed list without fields. The domains are inserted as they
    // are, so they must not contain XML special characters.
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<variantrow>\n";
    int n = 0;
    for (const std::string& domain : domains)
        xml += "\t<rowentry>\n\t\t<name>d" + std::to_string(++n) +
               "</name>\n\t\t<type>string</type>\n\t\t<value>" + domain +
               "</value>\n\t</rowentry>\n";
    return xml + "</variantrow>\n";
}

/// A logged-in profile whose HTTP proxy is the given port on 127.0.0.1.
class ProxyProfile : public Orvane::Util::ProfileAccess {
public:
    // The tests pass the list server's own port, which makes that server act as the proxy.
    explicit ProxyProfile(int port) : _port(port) {}
    bool getHTTPProxyEnabled() const override { return true; }
    std::string getHTTPProxyHost() const override { return "127.0.0.1"; }
    int getHTTPProxyPort() const override { return _port; }

private:
    int _port;
};

/// A cache folder (the data root), a shipped-list folder (the program folder) and a list
/// server serving the files of `served`.
class DomainListLoaderTest : public ::testing::Test {
protected:
    // The server gets the paths of the log and of the served folder as arguments, so both must
    // already be constructed when it starts.
    DomainListLoaderTest()
        : _requests(_dir.file("requests.log")),
          _server(buildPath("ORVANE_TEST_DATA") + "/fake_domainlist.py",
                  {"--log", _requests.path(), "--root", _served.path()})
    {
        Poco::File(_requests.path()).createFile();
        writeFile(_served.file("list.xml"), listXml({"fresh.example"}));
    }

    std::string url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(_server.port()) + path;
    }
    std::string cached() const { return _cache.file("domainlist.xml"); }
    std::string shipped() const { return _shipped.file("domainlist.xml"); }

    /// Sets the cached list's modification time ("9 days ago", ...).
    void age(const std::string& when)
    {
        // Relative dates such as "9 days ago" are understood by GNU touch. Writing the file resets
        // its time, so this call must come after writeFile.
        ASSERT_EQ(0, runTool("touch", {"-d", when, cached()}).exitCode);
    }

    std::string domain(const std::string& listURL)
    {
        // A new loader is built for each call, so what one call leaves for the next is in the
        // folders and not in the object.
        return DomainListLoader(_shipped.path(), _cache.path(), listURL).getProfileDomain();
    }

    /// The texts of the lines logged on "DomainListLoader" by `run`.
    template <class Run>
    std::vector<std::string> linesOf(Run run)
    {
        // The capture begins just before the run and ends with this function, so lines from the
        // set-up or from an earlier run do not get in.
        CapturedLog log("DomainListLoader");
        run();
        std::vector<std::string> texts;
        for (const CapturedLog::Line& line : log.lines()) texts.push_back(line.text);
        return texts;
    }

    // Members are constructed in the order of declaration: the folders first, then the log inside
    // _dir, then the server that uses both. Destruction runs backwards, so the server goes before
    // its folders are removed.
    TempDir _dir, _cache, _shipped, _served;
    FakeRequestLog _requests;
    FakeServerProcess _server;
};

// Compares beginnings only, because some messages continue with details that the tests leave open.
bool contains(const std::vector<std::string>& lines, const std::string& prefix)
{
    for (const std::string& line : lines)
        if (line.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
}

}  // namespace

// Checks both sides of the limit with the same cached file: at 9 days it is used and the server
// sees no request, at 11 days one GET is made and the cache then holds the served bytes.
TEST_F(DomainListLoaderTest, ACachedListYoungerThanTenDaysIsUsedWithoutADownload)
{
    writeFile(cached(), listXml({"cached.example"}));
    age("9 days ago");
    std::vector<std::string> lines;
    lines = linesOf([&] { EXPECT_EQ("cached.example", domain(url("/list.xml"))); });
    EXPECT_TRUE(contains(lines, "DomainListLoader:: DomainList loaded recently, skipping!"));
    EXPECT_TRUE(_requests.newRequests().empty());

    age("11 days ago");
    lines = linesOf([&] { EXPECT_EQ("fresh.example", domain(url("/list.xml"))); });
    EXPECT_TRUE(contains(lines, "DomainListLoader: Downloaded Latest DomainList Successfully!"));
    const std::vector<FakeRequest> requests = _requests.newRequests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("GET", requests[0].method);
    EXPECT_EQ("/list.xml", requests[0].path);
    EXPECT_EQ(listXml({"fresh.example"}), readFile(cached()));
}

TEST_F(DomainListLoaderTest, ARecentListWithoutFieldsIsDownloadedAgain)
{
    // The file has just been written and so counts as recent, but age alone is not enough: a list
    // without fields cannot supply a domain.
    writeFile(cached(), listXml({}));
    EXPECT_EQ("fresh.example", domain(url("/list.xml")));
    EXPECT_EQ(1u, _requests.newRequests().size());
}

TEST_F(DomainListLoaderTest, AFailedDownloadKeepsTheOldListAndFallsBackToTheShippedOne)
{
    struct Case {
        const char* path;
        const char* line;
    };
    // The cases cover an error status, a cut transfer, an unreadable list and an unreachable
    // server. The last one stops the server for good, so it has to stay at the end.
    const Case cases[] = {
        {"/missing.xml?status=404",
         "DomainListLoader: downloadDomainListFromURL Bad HTTP Get Status"},
        {"/cut/list.xml", "Failed to get domain list from URL "},
        // A list that ends inside a UTF-8 sequence: the XML reader would read past it.
        {"/broken.xml", "Failed to get domain list from URL "},
        {"/list.xml", "Failed to get domain list from URL "},  // server stopped below
    };
    writeFile(shipped(), listXml({"shipped.example"}));
    // The byte F0 opens a four-byte UTF-8 sequence, but the file ends right after it, with the
    // elements still open.
    writeFile(_served.file("broken.xml"), "<variantrow><rowentry><name>d</name><value>x\xF0");
    const std::string stale = listXml({"stale.example"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        if (std::string(c.path) == "/list.xml") _server.stop();
        // Rewritten in every round, so that a case which damaged the cached list could not affect
        // the next one.
        writeFile(cached(), stale);
        age("11 days ago");
        const std::vector<std::string> lines =
            linesOf([&] { EXPECT_EQ("shipped.example", domain(url(c.path))); });
        EXPECT_TRUE(contains(lines, c.line));
        EXPECT_FALSE(contains(lines, "DomainListLoader: Downloaded Latest"));
        EXPECT_EQ(stale, readFile(cached()));  // the stale list is kept but not used
    }
}

TEST_F(DomainListLoaderTest, WithoutAnAddressTheShippedListDecides)
{
    writeFile(cached(), listXml({"stale.example"}));
    age("11 days ago");
    // There is no shipped list yet, and the cached one is too old to be used, so the result is
    // empty and not "stale.example".
    EXPECT_EQ("", domain(""));
    writeFile(shipped(), listXml({"shipped.example"}));
    EXPECT_EQ("shipped.example", domain(""));
    EXPECT_TRUE(_requests.newRequests().empty());

    // The program folder's own list (the working folder) when no folder is named.
    EXPECT_EQ("", DomainListLoader("", _cache.path(), "").getProfileDomain());
}

TEST_F(DomainListLoaderTest, EachDomainOfTheListIsChosenAndNothingElse)
{
    writeFile(cached(), listXml({"a.example", "b.example", "c.example"}));
    std::map<std::string, int> seen;
    // The cached file is new, so each call chooses from it. If the three domains are equally
    // likely, the chance that 300 draws miss one is about 3 * (2/3)^300, which is practically
    // zero. An empty result would be counted as a name of its own and fail the comparison.
    for (int i = 0; i < 300; ++i) ++seen[domain("")];
    std::set<std::string> names;
    for (const auto& entry : seen) names.insert(entry.first);
    EXPECT_EQ((std::set<std::string>{"a.example", "b.example", "c.example"}), names);
}

TEST_F(DomainListLoaderTest, TheProfilesProxyCarriesTheRequest)
{
    // The profile set-up of the process (a logged-in profile's, when an earlier suite made
    // one) comes back afterwards.
    const auto before = Orvane::Util::ProfileAccess::current();
    // The installed profile applies to the whole process, so the old one is put back before the
    // first ASSERT, which could leave the test early.
    Orvane::Util::ProfileAccess::install(std::make_shared<ProxyProfile>(_server.port()));
    // The ending ".invalid" is reserved and does not resolve, so the list can arrive only through
    // the proxy.
    EXPECT_EQ("fresh.example", domain("http://lists.invalid/list.xml"));
    Orvane::Util::ProfileAccess::install(before);
    const std::vector<FakeRequest> requests = _requests.newRequests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("http://lists.invalid:80/list.xml", requests[0].path);  // as POCO sends it
}

TEST(DomainListLoaderTLSTest, HTTPSListsComeOnlyFromAServerTheSystemTrusts)
{
    FakeDirectoryServer& fake = sharedFakeDirectory();
    fake.newRequests();
    TempDir cache, shipped;
    const std::string list = listXml({"tls.example"});
    // Two answers are planned, one for each address. If the self-signed server were accepted, the
    // loader would receive "tls.example" as well, and the empty result expected below would not
    // come about.
    fake.plan({{200, list}, {200, list}});
    const std::string good = "https://127.0.0.1:" + std::to_string(fake.port(GOOD_CERT)) + "/l";
    EXPECT_EQ("tls.example",
              DomainListLoader(shipped.path(), cache.path(), good).getProfileDomain());

    // The first cache now holds a recent list that would be used without any connection, so the
    // second attempt needs an empty folder.
    TempDir otherCache;
    const std::string self = "https://127.0.0.1:" + std::to_string(fake.port(SELF_SIGNED_CERT)) +
                             "/l";
    EXPECT_EQ("", DomainListLoader(shipped.path(), otherCache.path(), self).getProfileDomain());
    // A refused connection must not leave a file behind either, as the next start could take it
    // for a recent list.
    EXPECT_FALSE(Poco::File(otherCache.file("domainlist.xml")).exists());
    // The fake server is shared with other tests, so no planned answers are left for them.
    fake.plan({});
}
