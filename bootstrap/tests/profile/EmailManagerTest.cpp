// E-mails through the stand-in identity service, and their daily limit on driven time.

#include "orvane/profile/EmailManager.h"
#include "orvane/profile/IdentityServiceClient.h"
#include "support/CapturedLog.h"
#include "support/HostTestSupport.h"
#include "support/ManualClock.h"
#include "support/ServicesProcess.h"
#include "support/SharedServices.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace Orvane;

namespace {

const std::string LIMIT_TEXT =
    "Email limit exceeded. To prevent spam we are currently limiting the number of emails sent "
    "per day. To send more email invites try after 24 hrs.";

/// The logged-in profile as the e-mail relay sees it: own id and authentication token.
class MailingProfile : public Orvane::Test::NetworkProfile {
public:
    std::string authToken;
    std::string getConfigValue(const std::string& section, const std::string& name,
                               const std::string& defaultValue) const override
    {
        // Answers with the token for this one setting; any other lookup gets the caller's default
        // back.
        return section == "LOOKUP" && name == "AUTHTOKEN" ? authToken : defaultValue;
    }
};

class EmailManagerTest : public ::testing::Test {
protected:
    EmailManagerTest()
    {
        Data::IdentityServiceClient client(services.hostAndPort());
        std::string token;
        EXPECT_TRUE(client.createProfileOnline("kim", "kim@example.org", token));
        profile->peer = Data::PeerID("kim", services.hostAndPort());
        profile->authToken = token;
        // Installed last, once the peer id and token are set. The destructor takes it out again,
        // so the profile does not stay installed after the test.
        Util::ProfileAccess::install(profile);
    }
    ~EmailManagerTest() override { Util::ProfileAccess::install(nullptr); }

    /// Sends with the given parts; the error text ("" when sent).
    std::string send(const std::string& to, const std::string& subject, const std::string& body)
    {
        std::string error;
        const bool sent = mails.sendEmail("Kim", to, subject, body, "", error);
        // Checks on each call that success and an empty error text go together, so callers need to
        // compare only the returned text.
        EXPECT_EQ(sent, error.empty()) << error;
        return error;
    }

    Orvane::Test::ServicesProcess& services = Orvane::Test::SharedServices::fresh();
    std::shared_ptr<MailingProfile> profile = std::make_shared<MailingProfile>();
    Util::ManualClock clock;
    Data::EmailManager mails;
};

}  // namespace

TEST_F(EmailManagerTest, ChecksAndDailyLimit)
{
    Orvane::Test::CapturedLog log("UserManager");
    const struct {
        std::string to, subject, body, error;
    } attempts[] = {
        {"lee@example.org", std::string(120, 's'), "hello", ""},
        {"lee@example.org", std::string(121, 's'), "hello", "Subject too big"},
        {"lee@example.org", "hi", std::string(4092, 'b'), ""},
        {"lee@example.org", "hi", std::string(4093, 'b'), "Body too big"},
        {"lee@example.org", "", "hello", "Empty ToEmail Subject Body"},
        {"lee@example", "hi", "hello", "Bad Email ID"},
    };
    // The table holds both sides of each size limit: 120 characters of subject and 4092 of body
    // pass, one more is refused. Two of the six attempts are delivered.
    for (const auto& a : attempts) EXPECT_EQ(a.error, send(a.to, a.subject, a.body));
    const auto delivered = services.mails();
    ASSERT_EQ(2u, delivered.size());
    EXPECT_NE(std::string::npos, delivered[0].find("Subject: " + std::string(120, 's') + "\r\n"));
    EXPECT_NE(std::string::npos, delivered[1].find("\r\n\r\n" + std::string(4092, 'b')));

    // Refused attempts count too: 6 so far, 14 bad addresses make 20.
    for (int i = 0; i < 14; ++i) {
        // Spreads the 14 attempts over 14 hours, so the latest counted attempt is well after the
        // first ones.
        clock.advanceSeconds(3600);
        EXPECT_EQ("Bad Email ID", send("not-an-address", "hi", "hello"));
    }
    EXPECT_EQ(LIMIT_TEXT, send("lee@example.org", "hi", "hello"));
    // The first attempts are now 38 hours old, but the last counted one is exactly 24 hours old
    // and the limit still holds. The wait thus runs from the last counted attempt and ends for the
    // whole count at once, not attempt by attempt.
    clock.advanceSeconds(86400);  // not more than the period since the last counted attempt
    EXPECT_EQ(LIMIT_TEXT, send("lee@example.org", "hi", "hello"));
    // One second more is enough, which also shows that the refusal just before did not restart the
    // wait.
    clock.advanceSeconds(1);
    EXPECT_EQ("", send("lee@example.org", "again", "hello"));
    EXPECT_EQ(3u, services.mails().size());
    // The count began again with the mail just sent, so 19 more attempts fill it up to 20.
    for (int i = 1; i < 20; ++i) EXPECT_EQ("Bad Email ID", send("x", "hi", "hello"));
    EXPECT_EQ(LIMIT_TEXT, send("lee@example.org", "hi", "hello"));

    int limitLines = 0, badAddressLines = 0;
    for (const auto& line : log.lines()) {
        if (line.text == "Orvane::Data::EmailManager::sendEmail : Max Email Attempts Reached.")
            ++limitLines;
        if (line.text == "Orvane::Data::EmailManager::sendEmail : Bad Email Address")
            ++badAddressLines;
    }
    // One line for each of the three sends refused with the limit text: two before the count
    // restarted and one at the end.
    EXPECT_EQ(3, limitLines);
    // One from the table, 14 from the hourly loop and 19 from the second round.
    EXPECT_EQ(1 + 14 + 19, badAddressLines);
}

TEST_F(EmailManagerTest, NothingWithoutAProfile)
{
    Util::ProfileAccess::install(nullptr);
    // Calls sendEmail directly because send() insists on an error text for a failure, while here
    // the call fails and leaves the text alone.
    std::string error = "untouched";
    // 25 is more than the limit of 20, so the send that follows would be refused if these attempts
    // were counted.
    for (int i = 0; i < 25; ++i)
        EXPECT_FALSE(mails.sendEmail("Kim", "lee@example.org", "hi", "hello", "", error));
    EXPECT_EQ("untouched", error);
    Util::ProfileAccess::install(profile);
    EXPECT_EQ("", send("lee@example.org", "hi", "hello"));  // nothing was counted
    EXPECT_EQ(1u, services.mails().size());
}

TEST_F(EmailManagerTest, ARefusalCarriesTheServicesMessage)
{
    // Replaces the token the service issued at registration, so the refusal comes from the service
    // and its text must reach the caller unchanged.
    profile->authToken = "not the token";
    std::string error;
    EXPECT_FALSE(mails.sendEmail("Kim", "lee@example.org", "hi", "hello", "", error));
    EXPECT_EQ("Authentication failed", error);
    EXPECT_TRUE(services.mails().empty());
}
