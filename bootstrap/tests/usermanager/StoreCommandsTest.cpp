// The application store commands through the command service with a profile logged in,
// against the stand-in store over HTTPS (trusted through the test CA).

#include "usermanager/SettingsFixture.h"

#include "orvane/runner/PluginSettings.h"
#include "orvane/settings/ConfigEx.h"
#include "orvane/settings/Settings.h"
#include "orvane/settings/SettingsAccessor.h"

#include <gtest/gtest.h>

#include <string>

using namespace Orvane;
using namespace Orvane::Test;

namespace {

::testing::Environment* const g_storeTrust = ::testing::AddGlobalTestEnvironment(new TrustTestCA);

// The reply expected whenever there is no list to pass on: the store's answer is empty, the
// account is unknown, or the body names no user.
const char* const kNoApps = "<apps><app><date>0</date><appname>0</appname></app></apps>";

/// The store's address pointing at the stand-in, with three accounts; put back afterwards.
class StoreCommandsTest : public SettingsFixture {
protected:
    StoreCommandsTest()
    {
        // The row is held in a named local so that the field pointer from find is still good when
        // it is read. This has to come before setValue below, which overwrites the address being
        // saved.
        const Data::VariantRow row = Orvane::Settings()->getConfigEx()->getRow();
        if (const Data::VariantField* before = row.find(Plugin::STORE_URL_SETTING))
            _before = before->getString();
        Orvane::Settings()->getConfigEx()->setValue(
            Plugin::STORE_URL_SETTING,
            Data::VariantField("https://" + services.hostAndPort() + "/"));
        // The names and passwords hold characters that form encoding must escape: "p@ss w&rd#1"
        // travels as "p%40ss+w%26rd%231", and a bare & in "tom&jerry" would end the field early.
        writeFile(services.storeFolder() + "/accounts.json",
                  R"({"ann@example.org": {"password": "p@ss w&rd#1", "pass": "S3cretPass",
                      "apps": "<apps><app>notes &amp; more</app></apps>"},
                      "tom&jerry@example.org": {"password": "cheese", "pass": "P2",
                      "apps": ""}})");
    }
    ~StoreCommandsTest() override
    {
        // Runs before the base fixtures are torn down. If no address was stored at the start, this
        // writes an empty value rather than removing the setting.
        Orvane::Settings()->getConfigEx()->setValue(Plugin::STORE_URL_SETTING,
                                                    Data::VariantField(_before));
    }

    /// Whether an account is linked, and under which name.
    Result linked() { return envelope(ask("isorvanestorecredentialsset")); }

private:
    // Empty when the settings held no store address.
    std::string _before;
};

}  // namespace

TEST_F(StoreCommandsTest, LinkingFollowsTheStoresAnswer)
{
    const Result none = linked();
    EXPECT_EQ("isorvanestorecredentialsset", none.type);
    EXPECT_EQ("0", none.result);
    EXPECT_EQ("", none.message);

    // The steps share one service and run in order, each starting from the link the last one left.
    // The second and third are refused yet still expect ann, linked by the first, so moving a row
    // changes what linkedAs must say.
    const struct {
        const char* operation;
        const char* body;
        const char* query;
        const char* result;
        const char* linkedAs;  // "" when no account is linked afterwards
    } steps[] = {
        {"setorvanestorecredentials", "username=ann%40example.org&password=p%40ss+w%26rd%231", "",
         "1", "ann@example.org"},
        // In the query the fields are not read: nothing changes.
        {"setorvanestorecredentials", "", "username=ann%40example.org&password=wrong", "0",
         "ann@example.org"},
        {"setorvanestorecredentials", "username=ann%40example.org", "", "0", "ann@example.org"},
        // A refused check unlinks even the account linked before.
        {"setorvanestorecredentials", "username=ann%40example.org&password=wrong", "", "0", ""},
        {"setorvanestorecredentials", "username=tom%26jerry%40example.org&password=cheese", "", "1",
         "tom&jerry@example.org"},
        {"clearorvanestorecredentials", "", "", "1", ""},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(std::string(s.operation) + " " + s.body + s.query);
        // A step with a query is sent with an empty body, so its body column would be ignored.
        const std::string reply = *s.query ? askQuery(s.operation, s.query)
                                           : ask(s.operation, s.body);
        const Result r = envelope(reply);
        EXPECT_EQ(s.operation, r.type);
        EXPECT_EQ(s.result, r.result);
        // Asked through a separate command, so the stored link is checked and not just the reply
        // to the step.
        const Result now = linked();
        EXPECT_EQ(*s.linkedAs ? "1" : "0", now.result);
        EXPECT_EQ(s.linkedAs, now.message);
    }
}

TEST_F(StoreCommandsTest, AppsListAsTheStoreSendsItOrThePlaceholder)
{
    // Only a username is sent, and this test links no account first.
    const struct {
        const char* body;
        const char* query;
        std::string reply;
    } cases[] = {
        {"username=ann%40example.org", "", "<apps><app>notes &amp; more</app></apps>"},
        {"username=tom%26jerry%40example.org", "", kNoApps},  // an empty body
        {"username=nobody%40example.org", "", kNoApps},
        {"", "", kNoApps},
        {"", "username=ann%40example.org", kNoApps},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.body) + c.query);
        const std::string reply = *c.query ? askQuery("getstoreappslist", c.query)
                                           : ask("getstoreappslist", c.body);
        EXPECT_TRUE(xmlWellFormed(reply)) << reply;
        // The reply is the bare list without a command envelope, so it is compared whole: "&amp;"
        // must arrive exactly as the store sent it, neither decoded nor escaped twice.
        EXPECT_EQ(c.reply, reply);
    }
}
