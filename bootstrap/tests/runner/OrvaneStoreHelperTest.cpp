#include "orvane/runner/OrvaneStoreHelper.h"

#include "orvane/profile/ConfigManager.h"
#include "orvane/runner/PluginSettings.h"
#include "orvane/util/Sleeper.h"

#include "UpdateTestSupport.h"
#include "support/ServicesProcess.h"
#include "support/SharedServices.h"
#include "support/TlsTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Orvane::Test;
using Orvane::Plugin::OrvaneStoreHelper;

namespace {

// The process's TLS set-up trusts the test CA, as the store's address is verified.
::testing::Environment* const g_trust = ::testing::AddGlobalTestEnvironment(new TrustTestCA);

const char* const VERIFIED = "--- Orvane Store API Credentials Verify Response: ";

/// A logged-in profile and the store's address pointing at `hostAndPort`.
class StoreTest : public ::testing::Test {
protected:
    StoreTest()
    {
        // The sleep source is process-wide. The empty function makes waits that go through Sleeper
        // return at once, and the destructor takes it out again for later tests.
        Orvane::Util::Sleeper::setSource([](long) {});
    }
    ~StoreTest() override { Orvane::Util::Sleeper::setSource(nullptr); }

    void useStore(const std::string& hostAndPort)
    {
        Orvane::Settings()->getConfigEx()->setValue(Orvane::Plugin::STORE_URL_SETTING,
                                                    "https://" + hostAndPort + "/");
    }

    /// Every line the root and "OrvaneStoreHelper" loggers wrote while `run` ran.
    template <class F>
    std::vector<std::string> logged(F run)
    {
        // The captured lines have the form "logger|message". The root logger's name is empty, so
        // its lines start with "|". The log listens only until this function returns.
        LogSequence log({"", "OrvaneStoreHelper"});
        run();
        return log.lines();
    }

    // Declared before the helper, so the profile is logged in when the helper is built and is
    // still there when it is destroyed.
    LoggedInProfile alice;
    OrvaneStoreHelper store;
};

bool anyContains(const std::vector<std::string>& lines, const std::string& text)
{
    for (const std::string& line : lines)
        if (line.find(text) != std::string::npos) return true;
    return false;
}

}  // namespace

TEST_F(StoreTest, CredentialsAndAppsFromTheStandIn)
{
    ServicesProcess& services = SharedServices::fresh();
    useStore(services.hostAndPort());
    // "password" is what the user types and "pass" is what the store answers with. The space, "&"
    // and "#" in the password would break the query if they were sent unencoded.
    writeFile(services.storeFolder() + "/accounts.json",
              R"({"ann@example.org": {"password": "p@ss w&rd#1", "pass": "S3cretPass",
                  "apps": "<apps><app>notes</app></apps>"}})");

    std::vector<std::string> lines = logged(
        [&] { EXPECT_TRUE(store.setOrvaneStoreCredentials("ann@example.org", "p@ss w&rd#1")); });
    std::string user, pass;
    EXPECT_TRUE(store.isOrvaneStoreCredentialsSet(user));
    EXPECT_EQ("ann@example.org", user);
    EXPECT_TRUE(store.getOrvaneStoreCredentials(user, pass));
    // The value kept is the one from the store's reply, not the typed password.
    EXPECT_EQ("S3cretPass", pass);
    // The reply is logged without its pass value.
    EXPECT_TRUE(anyContains(lines, std::string("|") + VERIFIED +
                                       "<result><code>1</code><pass></pass></result>"));
    EXPECT_FALSE(anyContains(lines, "S3cretPass"));
    // "@" travels encoded twice; the seed is a fresh UUID each time.
    const std::string requests = readFile(services.storeFolder() + "/requests.log");
    // "@" becomes "%40", and the second encoding turns its "%" into "%25", which gives "%2540".
    EXPECT_NE(std::string::npos,
              requests.find("/api/test/checkcredentials.php?username=ann%2540example.org&"))
        << requests;

    std::string apps;
    EXPECT_TRUE(store.getAppsList("ann@example.org", apps));
    EXPECT_EQ("<apps><app>notes</app></apps>", apps);
    EXPECT_FALSE(store.getAppsList("", apps));  // still asked, with an empty name
    // The line break directly after "username=" proves that the name was sent empty.
    EXPECT_NE(std::string::npos,
              readFile(services.storeFolder() + "/requests.log").find("getapps.php?username=\n"));

    // A failed check leaves nothing stored, not the earlier credentials.
    EXPECT_FALSE(store.setOrvaneStoreCredentials("ann@example.org", "wrong"));
    EXPECT_FALSE(store.isOrvaneStoreCredentialsSet(user));
    // `user` still held the name from above, so the getter clears its argument even when it
    // returns false.
    EXPECT_EQ("", user);
    EXPECT_FALSE(store.getOrvaneStoreCredentials(user, pass));
    EXPECT_EQ("", pass);
}

TEST_F(StoreTest, ReplyRules)
{
    FakeDirectoryServer& fake = sharedFakeDirectory();
    useStore(fake.hostAndPort(GOOD_CERT));
    // Reads away the requests that earlier tests left on the shared server, so that the count in
    // each case starts at zero.
    fake.newRequests();
    // A reply is accepted when the status is 200, the root element is "result", the code is
    // exactly 1 and the pass value is not empty. Whitespace and an XML declaration do no harm. The
    // code 11 guards against comparing only the first character, and the 500 case carries a body
    // that would otherwise pass.
    const struct {
        int status;
        std::string body;
        bool accepted;
        std::string pass;
    } cases[] = {
        {200, "<result><code>1</code><pass>P1</pass></result>", true, "P1"},
        {200, "<?xml version=\"1.0\"?>\n<result>\n <code>1</code>\n <pass>P2</pass>\n</result>",
         true, "P2"},
        {200, "<result><pass>P</pass></result>", false, ""},
        {200, "<result><code>1</code><pass></pass></result>", false, ""},
        {200, "<result><code>1</code></result>", false, ""},
        {200, "<result><code>0</code><pass>P</pass></result>", false, ""},
        {200, "<result><code>11</code><pass>P</pass></result>", false, ""},
        {200, "<other><code>1</code><pass>P</pass></other>", false, ""},
        {200, "not xml", false, ""},
        {200, "", false, ""},
        {500, "<result><code>1</code><pass>P</pass></result>", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        fake.plan({{c.status, c.body}});
        // The marker shows whether the argument was written: after a refusal it must still read
        // "unchanged".
        std::string pass = "unchanged";
        std::vector<std::string> lines =
            logged([&] { EXPECT_EQ(c.accepted, store.doVerify("a@b", "pw", pass)); });
        EXPECT_EQ(c.accepted ? c.pass : std::string("unchanged"), pass);
        EXPECT_EQ(c.status != 200,
                  anyContains(lines, "OrvaneStoreHelper|Orvane Store API Credentials Verify "
                                     "failed with Bad HTTP Status"));
        // The reply line is logged for refused replies as well, whatever their status.
        EXPECT_TRUE(anyContains(lines, std::string("|") + VERIFIED));
        const std::vector<FakeRequest> requests = fake.newRequests();
        // One request for each call: a bad status or a bad body is not tried again.
        ASSERT_EQ(1u, requests.size());
        EXPECT_EQ("GET", requests[0].method);
        // Finding the text at position 0 means the path begins with it. The seed's value differs
        // from call to call and is left out of the comparison.
        EXPECT_EQ(0u, requests[0].path.find("/api/test/checkcredentials.php?username=a%2540b&"
                                            "password=pw&seed="))
            << requests[0].path;
    }

    // The list is handed on as it came, without a check of its XML; only an empty body or a status
    // other than 200 makes the call fail.
    const struct {
        int status;
        std::string body;
        bool listed;
    } apps[] = {{200, "<any>list</any>", true}, {200, "", false}, {404, "<any/>", false}};
    for (const auto& a : apps) {
        fake.plan({{a.status, a.body}});
        std::string reply = "unchanged";
        std::vector<std::string> lines =
            logged([&] { EXPECT_EQ(a.listed, store.getAppsList("x", reply)); });
        EXPECT_EQ(a.listed ? a.body : std::string("unchanged"), reply);
        EXPECT_EQ(a.status != 200, anyContains(lines, "OrvaneStoreHelper|Orvane Store GET APP "
                                                      "LIST failed with Bad HTTP Status"));
        EXPECT_TRUE(anyContains(lines, "|--- Orvane Store APP LIST Verify Response: " + a.body));
    }
    // Leaves no planned reply behind for the next test that uses the shared server.
    fake.plan({});
}

TEST_F(StoreTest, StoredValuesAndUnreachableStores)
{
    // A stored name with an empty pass value does not count as set.
    Orvane::Data::ManagerOwner::get()->getConfigManager()->setConfigValue(
        "PROFILE", "ORVANESTOREUSERNAME", "ann");
    std::string user;
    EXPECT_FALSE(store.isOrvaneStoreCredentialsSet(user));
    EXPECT_EQ("ann", user);

    // No address, a server whose certificate the test CA did not sign: false, logged.
    const struct {
        std::string address;
    } stores[] = {{""}, {sharedFakeDirectory().hostAndPort(SELF_SIGNED_CERT)}};
    for (const auto& s : stores) {
        SCOPED_TRACE(s.address);
        if (s.address.empty())
            Orvane::Settings()->getConfigEx()->setValue(Orvane::Plugin::STORE_URL_SETTING, "");
        else
            useStore(s.address);
        std::string pass, apps;
        std::vector<std::string> lines = logged([&] {
            // Both calls report the failure by their result; the exception behind it shows up only
            // in the log.
            EXPECT_FALSE(store.setOrvaneStoreCredentials("ann", "pw"));
            EXPECT_FALSE(store.getAppsList("ann", apps));
        });
        EXPECT_TRUE(anyContains(lines, "|Exception when Verifying ID: "));
        EXPECT_TRUE(anyContains(lines, "|Exception when getting Store App List: "));
        EXPECT_FALSE(store.isOrvaneStoreCredentialsSet(user));
        // `user` held "ann" before the first round, so the failed check has removed the stored
        // name.
        EXPECT_EQ("", user);
    }
}

TEST_F(StoreTest, RepliesOverTheSettingAreRefusedAndOnlyTheirHeadsLogged)
{
    FakeDirectoryServer& fake = sharedFakeDirectory();
    useStore(fake.hostAndPort(GOOD_CERT));
    // The list is 5 + 400 + 6 = 411 characters long. A limit of 410 refuses it and a limit of 411
    // lets it through.
    const std::string list = "<any>" + std::string(400, 'a') + "</any>";
    const std::string prefix = "|--- Orvane Store APP LIST Verify Response: ";
    {
        ScopedSetting limit("MaxStoreReplyBytes", static_cast<int>(list.size()) - 1, 0);
        fake.plan({{200, list}});
        std::string reply = "unchanged";
        const std::vector<std::string> lines =
            logged([&] { EXPECT_FALSE(store.getAppsList("x", reply)); });
        EXPECT_EQ("unchanged", reply);
        // An oversized reply takes the exception's path and never reaches the line that logs
        // replies.
        EXPECT_FALSE(anyContains(lines, prefix));
        EXPECT_TRUE(anyContains(lines, "|Exception when getting Store App List: "));
        for (const std::string& line : lines) EXPECT_LT(line.size(), 200u) << line;
    }
    ScopedSetting limit("MaxStoreReplyBytes", static_cast<int>(list.size()), 0);
    fake.plan({{200, list}});
    std::string reply;
    const std::vector<std::string> lines =
        logged([&] { EXPECT_TRUE(store.getAppsList("x", reply)); });
    EXPECT_EQ(list, reply);
    // The logged head is "<any>" and 195 times "a", while the caller gets all 411 characters. The
    // next check looks for one character more than the head and must not find it.
    EXPECT_TRUE(anyContains(lines, prefix + list.substr(0, 200) + "..."));
    EXPECT_FALSE(anyContains(lines, list.substr(0, 201)));
    fake.plan({});
}
