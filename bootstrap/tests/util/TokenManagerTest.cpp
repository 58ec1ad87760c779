/*
 * Checks random tokens and the three classes that hand out tokens or tickets and later judge them.
 * Time moves only when a test advances the ManualClock, so the limits can be tried to the
 * microsecond without waiting. UniqueTokenManager shares one token among callers and also honours
 * the one before it, ValidTokenManager issues a separate token per call with its own expiry, and
 * SingleUserBoxOffice accepts just its latest number.
 */
#include "support/ManualClock.h"
#include "orvane/util/SecureRandom.h"
#include "orvane/util/SingleUserBoxOffice.h"
#include "orvane/util/UniqueTokenManager.h"
#include "orvane/util/ValidTokenManager.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>
#include <vector>

using namespace Orvane::Util;

namespace {
bool isRandomUUIDText(const std::string& text)
{
    // The fixed 4 is the version digit and [89ab] the variant. The expression is static, so it is
    // built once, even when several threads come here together.
    static const std::regex form(
        "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    return std::regex_match(text, form);
}
}  // namespace

TEST(SecureRandomTest, TokensAreDistinctVersion4UUIDTexts)
{
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const std::string token = secureRandomToken();
        ASSERT_TRUE(isRandomUUIDText(token)) << token;
        seen.insert(token);
    }
    EXPECT_EQ(1000u, seen.size());
    EXPECT_EQ(Poco::UUID::UUID_RANDOM, secureRandomUUID().version());
}

TEST(UniqueTokenManagerTest, RotatesOnlyWhenAskedAfterItsLifetimeAndKeepsThePreviousToken)
{
    ManualClock clock;
    UniqueTokenManager tokens(300);
    const std::string first = tokens.getToken();
    EXPECT_TRUE(isRandomUUIDText(first));

    clock.advanceSeconds(300);
    // Age counts in whole seconds and must exceed the lifetime: 300.999999 s still count as 300,
    // and the next microsecond makes 301.
    clock.advance(999999);  // 300 whole seconds: not yet
    EXPECT_EQ(first, tokens.getToken());

    clock.advance(1);
    const std::string second = tokens.getToken();
    EXPECT_NE(first, second);
    EXPECT_TRUE(tokens.isTokenValid(first));
    EXPECT_TRUE(tokens.isTokenValid(second));

    // However long no one asks, nothing rotates.
    clock.advanceSeconds(100000);
    // Checking never rotates; only getToken() does, which is why the first token outlives its
    // lifetime here.
    EXPECT_TRUE(tokens.isTokenValid(first));

    // Now the second token becomes the previous one and the first drops out.
    const std::string third = tokens.getToken();
    EXPECT_FALSE(tokens.isTokenValid(first));
    EXPECT_TRUE(tokens.isTokenValid(second));
    EXPECT_TRUE(tokens.isTokenValid(third));
    EXPECT_FALSE(tokens.isTokenValid(""));  // the empty previous token of the start too
    EXPECT_FALSE(tokens.isTokenValid(secureRandomToken()));
}

TEST(UniqueTokenManagerTest, EveryTokenHandedOutStaysReadableWhileOthersRotate)
{
    ManualClock clock;
    UniqueTokenManager tokens(1);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&tokens, &clock, t] {
            for (int i = 0; i < 2000; ++i) {
                // Two seconds exceed the lifetime of one, so tokens keep rotating while the other
                // threads read them.
                if (t == 0) clock.advanceSeconds(2);
                const std::string token = tokens.getToken();
                EXPECT_TRUE(isRandomUUIDText(token)) << token;
                // The answer is not checked: other threads may have rotated twice since this token
                // was handed out.
                tokens.isTokenValid(token);
            }
        });
    for (auto& thread : threads) thread.join();
}

TEST(ValidTokenManagerTest, ATokenIsValidUntilItExpiresOrIsCancelled)
{
    ManualClock clock;
    ValidTokenManager tokens(600);
    const std::string early = tokens.getToken();
    EXPECT_TRUE(isRandomUUIDText(early));
    clock.advanceSeconds(300);
    const std::string late = tokens.getToken();
    EXPECT_NE(early, late);

    clock.advanceSeconds(300);
    // One microsecond short of 600 s. Unlike above, the limit is exact: at 600 s the token is
    // already invalid. The later one, issued at 300 s, lasts until 900 s.
    clock.advance(-1);
    EXPECT_TRUE(tokens.isTokenValid(early));
    EXPECT_TRUE(tokens.isTokenValid(early));  // checking does not consume it
    clock.advance(1);                         // 600 s after issue
    EXPECT_FALSE(tokens.isTokenValid(early));
    EXPECT_TRUE(tokens.isTokenValid(late));

    tokens.cancelToken(secureRandomToken());  // never issued: nothing happens
    EXPECT_TRUE(tokens.isTokenValid(late));
    tokens.cancelToken(late);
    EXPECT_FALSE(tokens.isTokenValid(late));
    EXPECT_FALSE(tokens.isTokenValid(""));
}

TEST(SingleUserBoxOfficeTest, OnlyTheNewestTicketIsValid)
{
    SingleUserBoxOffice office;
    // 0 stands for no ticket, so it must not match the state before the first one.
    EXPECT_FALSE(office.isTicketValid(0));  // none issued yet
    EXPECT_EQ(1, office.getTicket());
    EXPECT_EQ(2, office.getTicket());
    EXPECT_EQ(3, office.getTicket());
    EXPECT_TRUE(office.isTicketValid(3));
    EXPECT_FALSE(office.isTicketValid(2));
    EXPECT_FALSE(office.isTicketValid(0));
}

TEST(SingleUserBoxOfficeTest, StartsAgainAtOneAfterTheLastTicket)
{
    // The argument is the last ticket handed out, so the next is one higher. After that the count
    // returns to 1 and skips 0, which stays invalid.
    SingleUserBoxOffice office(2147478646);
    EXPECT_EQ(2147478647, office.getTicket());
    EXPECT_EQ(1, office.getTicket());
    EXPECT_TRUE(office.isTicketValid(1));
    EXPECT_FALSE(office.isTicketValid(2147478647));
}
