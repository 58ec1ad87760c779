// Guessing guest passwords: the "loginguest" command and the profile log-in's guest fallback
// count their failures on the client's log-in lock-out, the one the profile password uses, and
// refuse a locked-out client even the right password, until the lock has run out.

#include "usermanager/AccountFixture.h"

#include "orvane/profile/GuestUser.h"
#include "orvane/profile/GuestUserManager.h"
#include "support/CapturedLog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Orvane;
using namespace Orvane::Test;

namespace {

const std::string kOwnerName = "quay5150";
const std::string kOwnerTyped = "ownerpass1";
const std::string kGuestTyped = "guestpass1";

/// The ways a password can be tried.
enum class Door {
    Guest,     ///< "loginguest" with the guest's name and a typed password
    Fallback,  ///< "loginprofile" with the guest's name: tried as a guest of the profile
    Owner,     ///< "loginprofile" with the logged-in profile's own name
};

class GuestLoginAttemptsTest : public AccountTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(create(kOwnerName, kOwnerTyped));
        ASSERT_EQ("1", resultOf(ask("loginprofile",
                                    "profile=" + kOwnerName + "&password=" + keyOf(kOwnerTyped)))
                           .result);
        ASSERT_TRUE(service->getGuestUserManager()->guestUserAdd(
            Data::GuestUserPtr(new Data::GuestUser("ann", keyOf(kGuestTyped)))));
    }

    /// A web request from `address` outside the home network, without cookies.
    static Origin from(const std::string& address) { return at(0, address, 0); }

    /// The reply to one try through `door` from `address`; `typed` is what the person typed
    /// (the profile log-in's page sends its digest).
    Data::MessagePtr attempt(Door door, const std::string& address, const std::string& typed)
    {
        switch (door) {
        case Door::Guest:
            return reply("loginguest", "userid=ann&password=" + typed, from(address));
        case Door::Fallback:
            return reply("loginprofile", "profile=ann&password=" + keyOf(typed), from(address));
        case Door::Owner:
            break;
        }
        return reply("loginprofile", "profile=" + kOwnerName + "&password=" + keyOf(typed),
                     from(address));
    }

    /// "type|result|message" of a command reply, read by xmllint in one run.
    static std::string outcomeOf(const Data::MessagePtr& answer)
    {
        if (!answer) return "no reply";
        return xmlText(bodyOf(answer), "concat(/commands/command/type, '|', "
                                       "/commands/command/result, '|', /commands/command/message)");
    }

    /// Expects the guest's right password to log in through both doors.
    void expectGuestLogsIn(const std::string& address)
    {
        for (Door door : {Door::Guest, Door::Fallback}) {
            Data::MessagePtr answer = attempt(door, address, kGuestTyped);
            EXPECT_EQ("loginguest|1|", outcomeOf(answer));
            EXPECT_EQ("SET", cookieField(answer, "AUTH_COOKIE"));
            EXPECT_EQ("ann", cookieField(answer, "AUTH_COOKIE_TOKEN_USER"));
        }
    }

    /// Expects the guest's right password to be refused through both doors as the profile
    /// log-in refuses a locked-out client, with no cookie set.
    void expectLockedOut(const std::string& address)
    {
        const struct {
            Door door;
            const char* outcome;
            const char* cookie;  // the cookie field the refusal leaves
        } doors[] = {{Door::Guest, "loginguest|0|Too many attempts", ""},
                     {Door::Fallback, "loginprofile|0|Too many attempts", "CLEAR"}};
        for (const auto& d : doors) {
            Data::MessagePtr answer = attempt(d.door, address, kGuestTyped);
            EXPECT_EQ(d.outcome, outcomeOf(answer));
            EXPECT_EQ(d.cookie, cookieField(answer, "AUTH_COOKIE"));
            EXPECT_EQ("", cookieField(answer, "AUTH_COOKIE_TOKEN_USER"));
        }
    }
};

}  // namespace

// Five failures of one client within the window lock it out, whichever door they came through;
// a wrong owner password tried through the profile log-in counts once, not once more as a
// guest; other clients keep their own budget.
TEST_F(GuestLoginAttemptsTest, FailuresThroughEitherDoorShareTheClientsBudget)
{
    using D = Door;
    struct Case {
        const char* what;
        std::vector<Door> failures;
        bool locked;
    };
    const Case cases[] = {
        {"five through loginguest", {D::Guest, D::Guest, D::Guest, D::Guest, D::Guest}, true},
        {"five through the guest fallback",
         {D::Fallback, D::Fallback, D::Fallback, D::Fallback, D::Fallback},
         true},
        {"both guest doors", {D::Guest, D::Fallback, D::Guest, D::Fallback, D::Guest}, true},
        {"the owner's password and the guests'",
         {D::Owner, D::Owner, D::Guest, D::Fallback, D::Guest},
         true},
        {"four are not yet a lock", {D::Guest, D::Fallback, D::Owner, D::Guest}, false},
        {"a wrong owner password counts once", {D::Owner, D::Owner, D::Owner, D::Owner}, false},
    };
    int client = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case from an address of its own, so that the cases do not add up.
        const std::string address = "203.0.113." + std::to_string(++client);
        for (Door door : c.failures) {
            const std::string outcome = outcomeOf(attempt(door, address, "wrongguess1"));
            EXPECT_NE(std::string::npos, outcome.find("|0|")) << outcome;
            EXPECT_EQ(std::string::npos, outcome.find("Too many attempts")) << outcome;
        }
        if (c.locked)
            expectLockedOut(address);
        else
            expectGuestLogsIn(address);
        // Another address is not locked out by this one's failures.
        expectGuestLogsIn("198.51.100." + std::to_string(client));
    }
    // Guest failures lock the client out of the profile's own password too.
    EXPECT_EQ("loginprofile|0|Too many attempts",
              outcomeOf(attempt(Door::Owner, "203.0.113.1", kOwnerTyped)));
}

// A refusal for the lock-out is logged as the profile log-in logs it; once the lock has run
// out on the driven clock the right password logs the guest in again.
TEST_F(GuestLoginAttemptsTest, TheLockRunsOutOnTheClock)
{
    const std::string address = "203.0.113.50";
    for (int i = 0; i < 5; ++i) attempt(Door::Guest, address, "wrongguess1");
    {
        CapturedLog log("UserManager");
        EXPECT_EQ("loginguest|0|Too many attempts",
                  outcomeOf(attempt(Door::Guest, address, kGuestTyped)));
        bool logged = false;
        for (const CapturedLog::Line& line : log.lines())
            logged = logged || line.text == "Too many Login Attempts, Locked!";
        EXPECT_TRUE(logged);
    }
    expectLockedOut(address);
    clock.advanceSeconds(300);
    expectLockedOut(address);
    clock.advanceSeconds(301);
    expectGuestLogsIn(address);
}
