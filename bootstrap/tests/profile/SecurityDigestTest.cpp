// The security digest, authenticated URLs and whether the profile needs the user's
// attention.

#include "PeerProtocolSupport.h"
#include "orvane/profile/Invitation.h"
#include "orvane/profile/MailManager.h"
#include "support/ManualClock.h"

#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPRequest.h>
#include <gtest/gtest.h>

#include <regex>

using namespace Orvane;
using namespace Orvane::Test;

namespace {

/// The SHA-1 hex of the text, as sha1sum computes it.
std::string toolDigest(const std::string& text)
{
    // The text goes to the tool as its input. The tool prints 40 hex digits followed by a file
    // name column, which the substr cuts off.
    const ToolResult r = runTool("sha1sum", {}, text);
    EXPECT_EQ(0, r.exitCode);
    return r.out.substr(0, 40);
}

/// The three fields of an authenticated query as the web server reads them: the query
/// parsed as a form.
struct UrlFields {
    // These are the path the query was made for, its token, and the hash binding the two.
    std::string tu, ts, th;
};
UrlFields readQuery(const std::string& query)
{
    // The path is only a carrier for the query. For a GET request HTMLForm takes its fields from
    // the URI and decodes them, and a missing field is read as empty.
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/form?" + query);
    Poco::Net::HTMLForm form(request);
    return {form.get("tu", ""), form.get("ts", ""), form.get("th", "")};
}

class SecurityDigestTest : public LoggedInAlice {
protected:
    Data::ProfileManager& profiles() { return owner->profiles; }
    bool accepted(const UrlFields& f) { return profiles().isURLAuthOK(f.tu, f.ts, f.th); }
};

TEST_F(SecurityDigestTest, TheDigestHashesTheInputsDigestWithThePasswordsDigest)
{
    // The preset text shows whether a call wrote its output: the refused calls below must return
    // false and leave it alone.
    std::string digest = "untouched";
    ASSERT_TRUE(profiles().getSecurityToken("127.0.0.1 some input", digest));
    // The outer hash runs over the two hex texts joined, 80 characters in all, not over the raw
    // digest bytes. The order is input first, password second.
    EXPECT_EQ(toolDigest(toolDigest("127.0.0.1 some input") + toolDigest(kAliceKey)), digest);
    std::string none = "untouched";
    EXPECT_FALSE(profiles().getSecurityToken("", none));
    EXPECT_EQ("untouched", none);
    profiles().logoutProfile();
    EXPECT_FALSE(profiles().getSecurityToken("input", none));
    EXPECT_EQ("untouched", none);
}

TEST_F(SecurityDigestTest, TheSessionDigestChangesWithEveryLogin)
{
    // The plain digest stays the profile's; the session's is made anew by each login, so a
    // value of an ended session (login cookies) never matches again, even for the same
    // profile and password.
    std::string plain, session, again;
    ASSERT_TRUE(profiles().getSecurityToken("cookie input", plain));
    ASSERT_TRUE(profiles().getSessionSecurityToken("cookie input", session));
    // Asking twice within one session must give the same value, otherwise a stored cookie could
    // never be matched.
    ASSERT_TRUE(profiles().getSessionSecurityToken("cookie input", again));
    EXPECT_EQ(session, again);
    EXPECT_NE(plain, session);
    EXPECT_EQ(40u, session.size());

    std::string message;
    ASSERT_TRUE(profiles().loginProfile("alice", kAliceKey, root.path(), false, message));
    ASSERT_TRUE(profiles().getSessionSecurityToken("cookie input", again));
    EXPECT_EQ(session, again) << "logging in again to the logged-in profile keeps the session";

    profiles().logoutProfile();
    std::string none = "untouched";
    EXPECT_FALSE(profiles().getSessionSecurityToken("cookie input", none));
    EXPECT_EQ("untouched", none);

    ASSERT_TRUE(profiles().loginProfile("alice", kAliceKey, root.path(), false, message));
    std::string next, plainNext;
    ASSERT_TRUE(profiles().getSessionSecurityToken("cookie input", next));
    ASSERT_TRUE(profiles().getSecurityToken("cookie input", plainNext));
    EXPECT_NE(session, next);
    // The plain digest depends only on input and password, so it survives the new login that
    // changed the session digest.
    EXPECT_EQ(plain, plainNext);
    // An empty input is refused even while a profile is logged in.
    EXPECT_FALSE(profiles().getSessionSecurityToken("", none));
}

TEST_F(SecurityDigestTest, TheSessionDigestFollowsThePasswordAndTheInput)
{
    // A token kept from an earlier request is the one made afresh: never one of another
    // input, nor of a password changed since.
    std::string first, other, again;
    ASSERT_TRUE(profiles().getSessionSecurityToken("cookie one", first));
    ASSERT_TRUE(profiles().getSessionSecurityToken("cookie two", other));
    EXPECT_NE(first, other);
    ASSERT_TRUE(profiles().getSessionSecurityToken("cookie one", again));
    EXPECT_EQ(first, again);

    const std::string newKey = keyOf("another password");
    // The password changes within the running session, without a new login, and the token must
    // follow at once. A token kept per input alone would still return the old value here.
    ASSERT_TRUE(profiles().updatePassword(kAliceKey, newKey));
    std::string changed;
    ASSERT_TRUE(profiles().getSessionSecurityToken("cookie one", changed));
    EXPECT_NE(first, changed);
    ASSERT_TRUE(profiles().updatePassword(newKey, kAliceKey));
    ASSERT_TRUE(profiles().getSessionSecurityToken("cookie one", again));
    EXPECT_EQ(first, again) << "the same session and password make the same token";

    // This call takes the password as plain text, whereas updatePassword was given keys. The
    // resulting token differs from those of both earlier passwords.
    ASSERT_TRUE(profiles().resetPassword("a plain password"));
    ASSERT_TRUE(profiles().getSessionSecurityToken("cookie one", again));
    EXPECT_NE(first, again);
    EXPECT_NE(changed, again);
}

TEST_F(SecurityDigestTest, AnAuthenticatedQueryRoundTripsThroughTheWebServersForm)
{
    // The last path is split into two literals because a hex escape takes in every hex digit after
    // it: the b and e of "ber" would otherwise become part of \xBC.
    const std::string paths[] = {
        "alice@127.0.0.1",  // the owner
        "guest&name+plus",  // guest names with query characters
        "a b=c#d%e?f/g",
        "\xC3\xBC"
        "ber",  // non-ASCII
    };
    // The token has the 36 characters of a UUID and the hash 40 hex digits. The path must contain
    // no raw separator, blank or plus sign, since a form reads a plus as a space and the path
    // would come back changed.
    const std::regex shape("ts=[0-9a-f-]{36}&tu=[^&+#= ]+&th=[0-9a-f]{40}");
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        const std::string query = profiles().generateURLAuth(path);
        EXPECT_TRUE(std::regex_match(query, shape)) << query;
        const UrlFields fields = readQuery(query);
        EXPECT_EQ(path, fields.tu);
        EXPECT_TRUE(accepted(fields));
    }
    // The at sign and the dots need no escaping, so the owner's path stays readable in the query.
    const std::string owner = profiles().generateURLAuth("alice@127.0.0.1");
    EXPECT_NE(std::string::npos, owner.find("&tu=alice@127.0.0.1&th="));  // unchanged
}

TEST_F(SecurityDigestTest, AQueryHoldsUntilItsTokenTurnedOverTwice)
{
    // Time moves only through advanceSeconds from here on, so token ages are exact.
    Util::ManualClock clock{Poco::Timestamp()};
    const UrlFields first = readQuery(profiles().generateURLAuth("guest"));
    clock.advanceSeconds(1000);
    EXPECT_TRUE(accepted(first));  // no new query made: no turnover
    // Making a query is what replaces an old token. The 1000 seconds are enough for that, and the
    // replaced token is kept as the previous one, so the first query still passes.
    const UrlFields second = readQuery(profiles().generateURLAuth("guest"));
    EXPECT_NE(first.ts, second.ts);
    EXPECT_TRUE(accepted(first));
    // Another 301 seconds bring a second turnover. Now the second token is the previous one and
    // the first is forgotten.
    clock.advanceSeconds(301);
    const UrlFields third = readQuery(profiles().generateURLAuth("guest"));
    EXPECT_NE(second.ts, third.ts);
    // Capturing starts just before the refusal, so the single line counted below belongs to the
    // first query alone.
    CapturedLog log("UserManager");
    EXPECT_FALSE(accepted(first));
    ASSERT_EQ(1u, log.lines().size());
    EXPECT_EQ("Invalid Token for URL Auth Passed In. Check if you are using an expired Token!",
              log.lines()[0].text);
    EXPECT_EQ(Poco::Message::PRIO_ERROR, log.lines()[0].priority);
    EXPECT_TRUE(accepted(second));
    EXPECT_TRUE(accepted(third));
}

TEST_F(SecurityDigestTest, AHashForAnotherPathIsRefusedSilently)
{
    const UrlFields own = readQuery(profiles().generateURLAuth("guest-one"));
    CapturedLog log("UserManager");
    // The token is current but the hash was made for "guest-one", so the path cannot be swapped.
    // Unlike an unknown token, a wrong hash or an empty field is refused without a log line.
    EXPECT_FALSE(profiles().isURLAuthOK("guest-two", own.ts, own.th));
    EXPECT_FALSE(profiles().isURLAuthOK(own.tu, own.ts, std::string(40, '0')));
    EXPECT_FALSE(profiles().isURLAuthOK("", own.ts, own.th));
    EXPECT_FALSE(profiles().isURLAuthOK(own.tu, "", own.th));
    EXPECT_FALSE(profiles().isURLAuthOK(own.tu, own.ts, ""));
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ("", profiles().generateURLAuth(""));

    profiles().logoutProfile();
    EXPECT_EQ("", profiles().generateURLAuth("guest-one"));
    // The query was valid a moment ago; logging out ends it at once, without waiting for its token
    // to turn over.
    EXPECT_FALSE(accepted(own));
}

TEST_F(SecurityDigestTest, UnreadMailOrAReceivedInvitationNeedsTheUsersAttention)
{
    EXPECT_FALSE(profiles().needsUserAttention());

    // The mail is addressed to the logged-in user and unread, which is enough to ask for
    // attention. Marking it read by its id clears that again.
    Data::MailPtr note(new Data::Mail(identityOf("bob"), identityOf("alice"), "hi",
                                      "2020-01-01 00:00:00", "UNREAD"));
    ASSERT_TRUE(owner->mail.messageAdd(note));
    EXPECT_TRUE(profiles().needsUserAttention());
    ASSERT_TRUE(owner->mail.messageRead(note->getMessageID()));
    EXPECT_FALSE(profiles().needsUserAttention());

    Data::GroupPtr group(new Data::Group(Util::generateUUID(), "club", "", "pw", Data::RawDataPtr(),
                                         "", Data::Group::GROUP_PUBLIC, "", "", "pw"));
    // The status decides: an invitation alice sent herself does not count, while the INCOMING one
    // below does.
    Data::InvitationPtr sentOut(new Data::Invitation("2020-01-01 00:00:00", group,
                                                     identityOf("alice"), identityOf("bob"), "",
                                                     "secret", "", "join", "SENT", "SINGLEUSE"));
    ASSERT_TRUE(owner->invitations.invitationAdd(sentOut));
    EXPECT_FALSE(profiles().needsUserAttention());
    Data::InvitationPtr received(
        new Data::Invitation("2020-01-01 00:00:00", group, identityOf("bob"), identityOf("alice"),
                             "", "secret", "", "join", "INCOMING", "SINGLEUSE"));
    ASSERT_TRUE(owner->invitations.invitationAdd(received));
    EXPECT_TRUE(profiles().needsUserAttention());

    profiles().logoutProfile();
    // The received invitation was never handled, but without a logged-in profile the answer is
    // false rather than an error.
    EXPECT_FALSE(profiles().needsUserAttention());
}

}  // namespace
