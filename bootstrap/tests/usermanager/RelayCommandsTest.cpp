// The relay commands through the command service with a profile logged in: the switch as the
// relay service receives it, and the state with the time left, on the driven clock.

#include "usermanager/SettingsFixture.h"

#include "orvane/profile/NetworkManager.h"

#include <Poco/DateTime.h>
#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Orvane;
using namespace Orvane::Test;

namespace {

::testing::Environment* const g_relayTrust = ::testing::AddGlobalTestEnvironment(new TrustTestCA);

// Poco timestamps count microseconds. The TimeDiff factor keeps the product in 64 bits: an hour is
// 3,600,000,000, already more than a 32-bit int holds.
const Poco::Timestamp::TimeDiff kRelayHour = 3600 * Poco::Timestamp::TimeDiff(1000000);
const Poco::Timestamp::TimeDiff kDay = 24 * kRelayHour;

class RelayCommandsTest : public SettingsFixture {
protected:
    Data::NetworkManager& network() { return *service->getNetworkManager(); }
    /// The status document, checked to be XML, and one of its elements.
    std::string status(const std::string& element)
    {
        // Asked anew on each call, so a test can change the manager and read the effect at once.
        // The check is an EXPECT because a function that returns a value cannot hold an ASSERT.
        const std::string document = ask("getrelaystatus");
        EXPECT_TRUE(xmlWellFormed(document)) << document;
        return xmlText(document, "/statusdata/status/" + element);
    }
    static std::vector<std::string> operations(Recorder& recorder)
    {
        std::vector<std::string> ops;
        for (const Data::MessagePtr& m : recorder.messages()) ops.push_back(m->getOperation());
        return ops;
    }
};

}  // namespace

TEST_F(RelayCommandsTest, TimeLeftInDaysThenMonths)
{
    // With now fixed at 2024-02-10 12:00:00, the first case below is the text "2024-02-20
    // 17:00:00", ten days and five hours ahead.
    const Poco::Timestamp now = Poco::DateTime(2024, 2, 10, 12, 0, 0).timestamp();
    clock.set(now);
    const auto at = [now](Poco::Timestamp::TimeDiff ahead) {
        return Poco::DateTimeFormatter::format(now + ahead, Poco::DateTimeFormat::SORTABLE_FORMAT);
    };
    // Parts of a day are dropped, and days turn into months only above 30: 31 and 45 days both
    // give 1 month, 75 days give 2. Less than a day left, a past date and an unreadable or empty
    // text all show nothing. The singular is written "1 days".
    const struct {
        std::string expiry;
        const char* shown;
    } cases[] = {
        {at(10 * kDay + 5 * kRelayHour), "10 days remaining"},
        {at(30 * kDay + 5 * kRelayHour), "30 days remaining"},
        {at(31 * kDay + 5 * kRelayHour), "about 1 month remaining"},
        {at(45 * kDay + 5 * kRelayHour), "about 1 month remaining"},
        {at(75 * kDay + 5 * kRelayHour), "about 2 months remaining"},
        {at(1 * kDay + 1 * kRelayHour), "1 days remaining"},
        {at(3 * kRelayHour), ""},
        {at(-kDay), ""},
        {"not a date", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expiry);
        // Set straight on the manager, so no relay service has to answer for the status to change.
        network().relayExpiry(c.expiry);
        EXPECT_EQ(c.shown, status("expiry"));
    }
}

TEST_F(RelayCommandsTest, SwitchReachesTheRelayServiceAndShowsInTheStatus)
{
    Recorder relay("corerelayservice");
    const std::string initial = ask("getrelaystatus");
    EXPECT_TRUE(xmlWellFormed(initial)) << initial;
    // Compared as a whole, which also fixes the order of the elements and that empty ones are
    // still written. The relay starts out enabled but not active.
    EXPECT_EQ("<statusdata><status><enabled>1</enabled><active>0</active><ishttps>0</ishttps>"
              "<message></message><expiry></expiry></status></statusdata>",
              initial);

    // "clearrelayip" sends the same message as "disablerelay". The enabling step between them puts
    // the switch back to 1, so that the second switching off can be seen.
    const struct {
        const char* operation;
        const char* sent;
        const char* enabled;
    } steps[] = {
        {"disablerelay", "DISABLE_RELAY", "0"},
        {"enablerelay", "ENABLE_RELAY", "1"},
        {"clearrelayip", "DISABLE_RELAY", "0"},
        {"enablerelay", "ENABLE_RELAY", "1"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.operation);
        // Set again before each step, since a step that switches off empties it. The markup
        // characters make the status well-formed only if the text is escaped.
        network().relayStatus("Connected to <relay> & ready");
        const Result r = envelope(ask(s.operation));
        EXPECT_EQ(s.operation, r.type);
        EXPECT_EQ("1", r.result);
        EXPECT_EQ("", r.message);
        // Exactly one message is expected per step from the one recorder, so reading it has to
        // hand over only what came since the last read.
        EXPECT_EQ(std::vector<std::string>{s.sent}, operations(relay));
        EXPECT_EQ(s.enabled, status("enabled"));
        // Switching off empties the status text; switching on keeps it.
        EXPECT_EQ(*s.enabled == '1' ? "Connected to <relay> & ready" : "", status("message"));
    }
}
