// The guest-user commands on a real profile database, through the real dispatcher and sync
// proxy: the owner's list, add, update and remove; the guests' login, status, logout and
// picture, by role.

#include "usermanager/AccountFixture.h"

#include "orvane/context/GuestCookieToken.h"
#include "orvane/profile/Activity.h"
#include "orvane/profile/ActivityManager.h"
#include "orvane/replies/HTTP.h"
#include "support/FullDisk.h"
#include "support/TestSupport.h"

#include <Poco/Net/HTMLForm.h>
#include <gtest/gtest.h>

#include <sstream>
#include <utility>
#include <vector>

using namespace Orvane;
using namespace Orvane::Test;

namespace {

// The reply with no guests in it, compared byte for byte. It answers an empty list and also a
// refused add or update, so a test that must tell these apart has to ask for the list again.
const std::string kNoUsers = "<users></users>";

/// A URL-encoded form body of the fields in order.
std::string formOf(const std::vector<std::pair<std::string, std::string>>& fields)
{
    // Poco's form escapes blanks, quotes, tags and non-ASCII bytes when it writes, so the odd
    // names and passwords in the tables below reach the commands as given.
    Poco::Net::HTMLForm form;
    for (const auto& field : fields) form.add(field.first, field.second);
    std::ostringstream out;
    form.write(out);
    return out.str();
}

// Both fields are sent even when a value is empty. A case that needs a field to be missing calls
// formOf directly.
std::string addBody(const std::string& name, const std::string& password)
{
    return formOf({{"guestusername", name}, {"guestpassword", password}});
}

// An empty password goes out as a present but empty field, which an update takes as "keep the
// stored one". Leaving the field out is a different case and is refused.
std::string updateBody(const std::string& id, const std::string& name, const std::string& password)
{
    return formOf({{"guestuserid", id}, {"guestusername", name}, {"guestpassword", password}});
}

// Here "userid" carries the guest's name, while in the lists it is the numeric id and the owner's
// commands call that "guestuserid".
std::string loginBody(const std::string& name, const std::string& password)
{
    return formOf({{"userid", name}, {"password", password}});
}

/// The guests of a list as "id:name", in the list's order.
std::vector<std::string> guestsOf(const std::string& list)
{
    // Not fatal, because gtest's ASSERT macros need a void function. A malformed list is reported
    // with its text and the reading below still runs.
    EXPECT_TRUE(xmlWellFormed(list)) << list;
    std::vector<std::string> guests;
    const int count = std::stoi(xmlText(list, "count(/users/user)"));
    // XPath positions start at 1, so the loop runs from 1 up to and including count.
    for (int i = 1; i <= count; ++i) {
        const std::string at = "/users/user[" + std::to_string(i) + "]/";
        guests.push_back(xmlText(list, at + "userid") + ":" + xmlText(list, at + "username"));
    }
    return guests;
}

// Starts each test with one owner profile created and logged in, which the owner's commands and
// the guest login need. The helpers either send a command through the inherited calls or, with
// replyAs and askAs, under a key built from a chosen source, role and context.
class GuestCommandsTest : public AccountTest {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without
        // its owner. The profile login takes keyOf of the password, whereas the guest login takes
        // the plain text.
        ASSERT_TRUE(create("quay5150", "owner pass 1"));
        ASSERT_EQ(
            "1", resultOf(ask("loginprofile", "profile=quay5150&password=" + keyOf("owner pass 1")))
                     .result);
    }

    /// The reply to a command whose key carries a context (the guest's name).
    Data::MessagePtr replyAs(const std::string& operation, int source, int role,
                             const std::string& context, const std::string& body = "")
    {
        Data::MessagePtr m = request(operation, body);
        // Replaces the key of the built request before it is sent. The numbers are cast unchecked:
        // the tests use source 70 for the web server and 0 for anything else, and role 100 for the
        // owner, 50 for a group member, 30 for a guest and 0 for nobody.
        m->setAuthKey(Data::AuthKey(static_cast<Data::AuthKey::AuthSource>(source),
                                    static_cast<Data::AuthKey::AuthRole>(role),
                                    Data::AuthKey::AUTH_LOCATION_LOCAL, context));
        System::SyncProxyTokenPtr token = Orvane::SyncProxyService()->SyncProxyMessage(m);
        const std::vector<Data::MessagePtr> replies = collectReplies(*token);
        // Exactly one reply is expected. Otherwise the failure is recorded and a null pointer
        // returned, so a caller must test the pointer before reading fields from it.
        if (replies.size() != 1) {
            ADD_FAILURE() << "replies to " << operation << ": " << replies.size();
            return Data::MessagePtr();
        }
        return replies[0];
    }
    std::string askAs(const std::string& operation, int source, int role,
                      const std::string& context, const std::string& body = "")
    {
        // With no single reply this gives an empty string; replyAs has already recorded the
        // failure, and the caller need not handle null.
        Data::MessagePtr answer = replyAs(operation, source, role, context, body);
        return answer ? bodyOf(answer) : std::string();
    }

    /// Adds a guest through the command; its id ("" when refused).
    std::string add(const std::string& name, const std::string& password)
    {
        const std::string xml = ask("addguestuser", addBody(name, password));
        // A refusal is not a test failure here; the caller decides by looking at the id.
        if (xml == kNoUsers) return std::string();
        // The name is compared as passed in, so give it already trimmed: " beta " would be stored
        // as "beta" and fail this check.
        EXPECT_EQ(name, xmlText(xml, "/users/user/username")) << xml;
        return xmlText(xml, "/users/user/userid");
    }

    /// True when the guest login with these credentials answers result 1.
    bool logsIn(const std::string& name, const std::string& password)
    {
        // Not free of side effects: a successful login adds an activity. It also needs the owner's
        // profile logged in, or even right credentials give false.
        return resultOf(ask("loginguest", loginBody(name, password), at(100, "", 0))).result == "1";
    }

    std::vector<Data::ActivityPtr> activities()
    {
        // A fresh vector on each call, so the sizes taken before and after a login can be
        // compared.
        std::vector<Data::ActivityPtr> all;
        service->getActivityManager()->activityCollectionGet(all);
        return all;
    }
};

}  // namespace

// A guest that passes the rules but cannot be stored (a full disk) is answered as a failure
// with a message, not as a refused name; with room again the same guest is added.
TEST_F(GuestCommandsTest, AGuestThatCannotBeStoredIsAFailureWithAMessage)
{
    // Declared outside the block so that the reply outlives the full disk.
    std::string xml;
    {
        // Lasts to the end of the block only; the list and the second add below need the disk to
        // have room again.
        FullDisk full;
        xml = ask("addguestuser", addBody("visitor", "visit1234"));
    }
    const Result answer = resultOf(xml);
    EXPECT_EQ("addguestuser", answer.type) << xml;
    EXPECT_EQ("0", answer.result);
    EXPECT_EQ("Unable to add guest user", answer.message);
    // The failed add left no guest behind, so the same name below is not taken for a duplicate.
    EXPECT_EQ(kNoUsers, ask("getguestuserlist"));
    EXPECT_NE("", add("visitor", "visit1234"));
}

// The name and password rules of "addguestuser": a refused guest answers exactly the empty
// list and stores nothing.
TEST_F(GuestCommandsTest, AddChecksNameAndPassword)
{
    struct Case {
        const char* what;
        std::string body;
        std::string stored;    // "" when refused
        std::string password;  // what logs the stored guest in
    };
    // Both fields are trimmed before the rules apply. A password needs eight characters and a
    // digit: "abcdefg1" passes, "abcdef1" has only seven, "abcdefgh" has no digit. The accepted
    // names rise in order (Ann1, Bob2, Cid3, Di4), which the final comparison relies on, so a new
    // accepted row must keep that order. The non-ASCII password is split into two literals because
    // the hex escape would otherwise swallow the letters after it.
    const Case cases[] = {
        {"letters and digits", addBody("Ann1", "abcdefg1"), "Ann1", "abcdefg1"},
        {"blanks around the name", addBody("  \tBob2 ", "abcdefg1"), "Bob2", "abcdefg1"},
        {"blanks around the password", addBody("Cid3", "  abcdefg1 "), "Cid3", "abcdefg1"},
        {"tags taken out of the name", addBody("Di<b>4</b>", "abcdefg1"), "Di4", "abcdefg1"},
        {"a space inside", addBody("Ed 5", "abcdefg1"), "", ""},
        {"a hyphen inside", addBody("Ed-5", "abcdefg1"), "", ""},
        {"a quote", addBody("O'Neil", "abcdefg1"), "", ""},
        {"not ASCII", addBody("\xc3\x89mile", "abcdefg1"), "", ""},
        {"an empty name", addBody("", "abcdefg1"), "", ""},
        {"a blank name", addBody("   ", "abcdefg1"), "", ""},
        {"eight letters, no digit", addBody("Fay6", "abcdefgh"), "", ""},
        {"seven characters with a digit", addBody("Gus7", "abcdef1"), "", ""},
        {"a digit only after a non-ASCII byte",
         addBody("Hal8", "\xc3\xa9"
                         "bcdefg1"),
         "", ""},
        {"no password field", formOf({{"guestusername", "Ivy9"}}), "", ""},
        {"no name field", formOf({{"guestpassword", "abcdefg1"}}), "", ""},
    };
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string xml = ask("addguestuser", c.body);
        if (c.stored.empty()) {
            // From the fifth row on four guests are stored, yet a refusal still answers the empty
            // list: the reply tells the outcome of the add, not the current guests.
            EXPECT_EQ(kNoUsers, xml);
        } else {
            ASSERT_TRUE(xmlWellFormed(xml)) << xml;
            EXPECT_EQ(c.stored, xmlText(xml, "/users/user/username"));
            const std::string id = xmlText(xml, "/users/user/userid");
            // Only the new guest is in the reply, however many were added before.
            EXPECT_EQ(1, std::stoi(xmlText(xml, "count(/users/user)")));
            expected.push_back(id + ":" + c.stored);
            // Logging in with the trimmed password shows that the blanks were dropped before it
            // was stored.
            EXPECT_TRUE(logsIn(c.stored, c.password));
        }
    }
    // Only the accepted ones, by name (they were added in name order).
    EXPECT_EQ(expected, guestsOf(ask("getguestuserlist")));
}

TEST_F(GuestCommandsTest, ListIsEmptyThenOrderedByName)
{
    EXPECT_EQ(kNoUsers, ask("getguestuserlist"));
    const std::string zed = add("zed", "abcdefg1");
    const std::string amy = add("amy", "abcdefg1");
    const std::string max = add("Max", "abcdefg1");
    // The order is neither that of adding (zed, amy, Max) nor one that ignores case, which would
    // put amy first: capital "M" sorts before small "a".
    EXPECT_EQ((std::vector<std::string>{max + ":Max", amy + ":amy", zed + ":zed"}),
              guestsOf(ask("getguestuserlist")));
    // The stored password never leaves.
    EXPECT_EQ(std::string::npos, ask("getguestuserlist").find(keyOf("abcdefg1")));
}

TEST_F(GuestCommandsTest, DuplicatesAndUpdates)
{
    const std::string alpha = add("alpha", "alphapw1");
    const std::string beta = add("beta", "betapw12");
    ASSERT_FALSE(alpha.empty());
    ASSERT_FALSE(beta.empty());
    // The name alone makes a duplicate; a different password does not help. The next line shows
    // that blanks are trimmed before the names are compared.
    EXPECT_EQ(kNoUsers, ask("addguestuser", addBody("alpha", "another1")));
    EXPECT_EQ(kNoUsers, ask("addguestuser", addBody(" beta ", "another1")));

    struct Case {
        const char* what;
        std::string body;
        bool accepted;
    };
    // Rows with an empty password can fail only by their name, id or missing field, since an empty
    // password is allowed in an update. "short1" has a digit but only six characters. The last row
    // shows that a guest's own name does not count as a duplicate.
    const Case cases[] = {
        {"to another guest's name", updateBody(alpha, "beta", ""), false},
        {"to an empty name", updateBody(alpha, "", ""), false},
        {"to a name with a space", updateBody(alpha, "al pha", ""), false},
        {"with a password breaking the rule", updateBody(alpha, "alpha", "short1"), false},
        {"an id no guest has", updateBody("999", "omega", ""), false},
        {"an id that is not a number", updateBody("x1", "omega", ""), false},
        {"without the password field", formOf({{"guestuserid", alpha}, {"guestusername", "a"}}),
         false},
        {"without the id field", formOf({{"guestusername", "a"}, {"guestpassword", ""}}), false},
        {"to its own name, password kept", updateBody(alpha, "alpha", ""), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string xml = ask("updateguestuser", c.body);
        if (c.accepted)
            EXPECT_EQ("<users><user><userid>" + alpha +
                          "</userid><username>alpha</username>"
                          "</user></users>",
                      xml);
        else
            EXPECT_EQ(kNoUsers, xml);
        // Checked after each row, so a refused update that still changed something fails at its
        // own row. This works because the accepted row changes nothing visible either.
        EXPECT_EQ((std::vector<std::string>{alpha + ":alpha", beta + ":beta"}),
                  guestsOf(ask("getguestuserlist")));
    }
    // An empty password keeps the stored one.
    EXPECT_TRUE(logsIn("alpha", "alphapw1"));

    // A rename with a new password (trimmed): only the new credentials log in.
    EXPECT_EQ("gamma", xmlText(ask("updateguestuser", updateBody(alpha, " gamma ", " gammapw1 ")),
                               "/users/user/username"));
    // The three logins separate the two changes: the new pair works, the new name with the old
    // password does not, and neither does the old pair.
    EXPECT_TRUE(logsIn("gamma", "gammapw1"));
    EXPECT_FALSE(logsIn("gamma", "alphapw1"));
    EXPECT_FALSE(logsIn("alpha", "alphapw1"));
    // The id survives the rename, while the guest moves behind "beta" because the list is sorted
    // by the new name.
    EXPECT_EQ((std::vector<std::string>{beta + ":beta", alpha + ":gamma"}),
              guestsOf(ask("getguestuserlist")));
}

TEST_F(GuestCommandsTest, Remove)
{
    const std::string ann = add("ann", "abcdefg1");
    const std::string bob = add("bob", "abcdefg1");
    struct Case {
        const char* what;
        std::string body;
        std::string result;
        std::vector<std::string> left;
    };
    // The rows build on each other: the first removes ann and the later ones must leave bob alone.
    // Removing an unknown id still answers 1; only a request without "guestuserid" answers 0, even
    // when it names bob's id in another field.
    const Case cases[] = {
        {"a guest", formOf({{"guestuserid", ann}}), "1", {bob + ":bob"}},
        {"an id no guest has", formOf({{"guestuserid", "999"}}), "1", {bob + ":bob"}},
        {"no id field", formOf({{"userid", bob}}), "0", {bob + ":bob"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Result r = resultOf(ask("removeguestuser", c.body));
        // The reply's type differs from the command's name, "removeguestuser".
        EXPECT_EQ("guestuserremove", r.type);
        EXPECT_EQ(c.result, r.result);
        EXPECT_EQ("", r.message);
        EXPECT_EQ(c.left, guestsOf(ask("getguestuserlist")));
    }
    EXPECT_FALSE(logsIn("ann", "abcdefg1"));
}

// The owner's commands refuse anyone but the owner of a logged-in profile.
TEST_F(GuestCommandsTest, OwnerCommandsRefuseOthers)
{
    const std::string ann = add("ann", "abcdefg1");
    // Each body would be accepted from the owner, so a refusal can come only from who is asking.
    const std::pair<const char*, std::string> commands[] = {
        {"getguestuserlist", ""},
        {"addguestuser", addBody("bob", "abcdefg1")},
        {"updateguestuser", updateBody(ann, "bob", "")},
        {"removeguestuser", formOf({{"guestuserid", ann}})},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(command.first);
        // Right source with the wrong role, then below the owner's role with the wrong source, so
        // each check is shown to refuse by itself.
        const Result guest = resultOf(askAs(command.first, 70, 30, "ann", command.second));
        EXPECT_EQ("AuthenticationFailed", guest.type);
        EXPECT_EQ("Bad Role", guest.message);
        const Result source = resultOf(askAs(command.first, 0, 100, "", command.second));
        EXPECT_EQ("Bad Source", source.message);
    }
    // None of the refused commands had an effect: ann is still there under her name, and no bob
    // was added.
    EXPECT_EQ((std::vector<std::string>{ann + ":ann"}), guestsOf(ask("getguestuserlist")));
    // Comes last because the checks above need the profile. From here the commands are refused for
    // the missing profile, with a reply type of its own.
    profiles->logoutProfile();
    for (const auto& command : commands) {
        SCOPED_TRACE(command.first);
        const Result r = resultOf(ask(command.first, command.second));
        EXPECT_EQ("Profile Unavailable", r.type);
        EXPECT_EQ("0", r.result);
    }
}

TEST_F(GuestCommandsTest, Login)
{
    ASSERT_FALSE(add("ann", "abcdefg1").empty());
    // Stored trimmed; a quote and brackets stay part of it.
    ASSERT_FALSE(add("bob", "it's (ok) 1").empty());
    struct Case {
        const char* what;
        std::string body;
        std::string result;
        std::string message;
        std::string user;  // "" when no cookies are set
    };
    // An unknown name and a wrong password get the same message, while missing or blank fields get
    // another. Login trims the password but matches the name's case exactly. The digest row shows
    // that the stored form of a password does not work in place of the password.
    const Case cases[] = {
        {"right", loginBody("ann", "abcdefg1"), "1", "", "ann"},
        {"password with blanks around", loginBody("ann", " abcdefg1\t"), "1", "", "ann"},
        {"quote and brackets", loginBody("bob", "it's (ok) 1"), "1", "", "bob"},
        {"wrong password", loginBody("ann", "abcdefg2"), "0", "Invalid Login Credentials", ""},
        {"no such guest", loginBody("cat", "abcdefg1"), "0", "Invalid Login Credentials", ""},
        {"name in another case", loginBody("ANN", "abcdefg1"), "0", "Invalid Login Credentials",
         ""},
        {"the stored digest as password", loginBody("ann", keyOf("abcdefg1")), "0",
         "Invalid Login Credentials", ""},
        {"no password", formOf({{"userid", "ann"}}), "0", "UserName/Password cannot be empty", ""},
        {"a blank password", loginBody("ann", "   "), "0", "UserName/Password cannot be empty", ""},
        {"no name", formOf({{"password", "abcdefg1"}}), "0", "UserName/Password cannot be empty",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Taken anew for each row, because the earlier successful rows have already added
        // activities.
        const std::size_t before = activities().size();
        Data::MessagePtr answer = reply("loginguest", c.body, at(0, "203.0.113.9", 0));
        ASSERT_TRUE(answer);
        const Result r = resultOf(bodyOf(answer));
        EXPECT_EQ("loginguest", r.type);
        EXPECT_EQ(c.result, r.result);
        EXPECT_EQ(c.message, r.message);
        // A refused login is still HTTP 200; the outcome is only in the body's result.
        EXPECT_EQ(200, (*answer)["HTTPResponse"]["Status"].getInt());
        if (c.user.empty()) {
            EXPECT_FALSE((*answer)["HTTPResponse"].hasField("AUTH_COOKIE"));
            EXPECT_FALSE((*answer)["HTTPResponse"].hasField("AUTH_COOKIE_TOKEN"));
            // A refused login leaves no activity.
            EXPECT_EQ(before, activities().size());
        } else {
            EXPECT_EQ("SET", cookieField(answer, "AUTH_COOKIE"));
            EXPECT_EQ(c.user, cookieField(answer, "AUTH_COOKIE_TOKEN_USER"));
            // The cookie must carry the guest token and not the fixture's session token.
            EXPECT_EQ(Util::guestCookieToken(), cookieField(answer, "AUTH_COOKIE_TOKEN"));
            EXPECT_NE(sessionToken, cookieField(answer, "AUTH_COOKIE_TOKEN"));
            const std::vector<Data::ActivityPtr> after = activities();
            // The count is needed besides the search below: the second login of ann would also
            // match the record left by her first one.
            ASSERT_EQ(before + 1, after.size());
            bool found = false;
            for (const Data::ActivityPtr& a : after)
                found = found || (a->getMessage() == c.user + " logged in" && a->getLevel() == 2 &&
                                  a->getSource() == 8);
            EXPECT_TRUE(found);
        }
    }
    // The failures above came from 203.0.113.9: another client still logs in.
    EXPECT_TRUE(logsIn("ann", "abcdefg1"));

    // Anyone may try, but only through the web server.
    EXPECT_EQ("Bad Source",
              resultOf(askAs("loginguest", 0, 0, "", loginBody("ann", "abcdefg1"))).message);
    // Without a logged-in profile there are no guests.
    profiles->logoutProfile();
    // Right credentials get the same answer as wrong ones here, so the reply does not reveal that
    // the profile is logged out.
    EXPECT_EQ("Invalid Login Credentials",
              resultOf(ask("loginguest", loginBody("ann", "abcdefg1"))).message);
}

// Status, logout and picture answer by the caller's role; none needs a logged-in profile.
TEST_F(GuestCommandsTest, StatusLogoutAndPictureByRole)
{
    profiles->logoutProfile();
    // The expected picture is read straight from the archive by an outside tool, independently of
    // the code under test.
    const std::string png =
        runTool("unzip", {"-p", buildPath("ORVANE_RESOURCES_ZIP"), "standard/profile.png"}).out;
    // Stops the test if unzip gave nothing or something else, so that the comparison below is
    // never made against an empty picture.
    ASSERT_EQ("\x89PNG", png.substr(0, 4));

    struct Case {
        const char* who;
        int source;
        int role;
        std::string context;
        std::string status;  // "gueststatus" result, "Bad Source" when refused
        bool logsOut;
        bool picture;
    };
    // Each command checks something different in these rows. Status needs source 70 but takes any
    // role; logout needs the guest role but takes either source; the picture needs source 70 and a
    // role other than 0. The last row therefore logs out although its status and picture are
    // refused.
    const Case cases[] = {
        {"a guest", 70, 30, "ann", "1", true, true},
        {"the owner", 70, 100, "", "0", false, true},
        {"a group member", 70, 50, "g", "0", false, true},
        {"nobody", 70, 0, "", "0", false, false},
        {"not through the web server", 0, 30, "ann", "Bad Source", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.who);
        const Result status = resultOf(askAs("gueststatus", c.source, c.role, c.context));
        // This text in the table is a marker for a refusal, not a result value, so the reply's
        // type and message are checked instead.
        if (c.status == "Bad Source") {
            EXPECT_EQ("AuthenticationFailed", status.type);
            EXPECT_EQ("Bad Source", status.message);
        } else {
            EXPECT_EQ("gueststatus", status.type);
            EXPECT_EQ(c.status, status.result);
            // The guest's name is given only with result 1; the group member's context "g" must
            // not show up.
            EXPECT_EQ(c.status == "1" ? c.context : "", status.message);
        }

        // The whole message is needed, not just its body, because the cookie instruction is a
        // field of the HTTP response.
        Data::MessagePtr logout = replyAs("logoutguest", c.source, c.role, c.context);
        ASSERT_TRUE(logout);
        const Result out = resultOf(bodyOf(logout));
        if (c.logsOut) {
            EXPECT_EQ("logoutguest", out.type);
            EXPECT_EQ("1", out.result);
            EXPECT_EQ("CLEAR", cookieField(logout, "AUTH_COOKIE"));
        } else {
            EXPECT_EQ("AuthenticationFailed", out.type);
            EXPECT_EQ("0", out.result);
            EXPECT_EQ("Bad Role", out.message);
            // A refused logout must not touch the caller's cookie, or an owner calling it would
            // lose theirs.
            EXPECT_EQ("", cookieField(logout, "AUTH_COOKIE"));
        }

        Data::MessagePtr picture = replyAs("getguestimage", c.source, c.role, c.context);
        ASSERT_TRUE(picture);
        if (c.picture) {
            EXPECT_EQ(200, (*picture)["HTTPResponse"]["Status"].getInt());
            EXPECT_EQ("image/png", (*picture)["HTTPResponse"]["Content-Type"].getString());
            EXPECT_EQ(png, bodyOf(picture));
        } else {
            const Result refused = resultOf(bodyOf(picture));
            EXPECT_EQ("AuthenticationFailed", refused.type);
            // Each refused row breaks just one condition: "nobody" has source 70 and fails by
            // role, the last row has a guest's role and fails by source.
            EXPECT_EQ(c.source < 70 ? "Bad Source" : "Bad Role", refused.message);
        }
    }

    // Without the archive in the working folder the picture is missing, but answered.
    TempDir elsewhere;
    // Declared after the temporary folder and so destroyed before it, while that folder's object
    // is still alive.
    ScopedWorkingDir away(elsewhere.path());
    Data::MessagePtr missing = replyAs("getguestimage", 70, 30, "ann");
    ASSERT_TRUE(missing);
    // The loop above has already served this picture to the same guest, so a 404 now also shows
    // that it is not kept from an earlier request.
    EXPECT_EQ(404, (*missing)["HTTPResponse"]["Status"].getInt());
    EXPECT_EQ("text/html", (*missing)["HTTPResponse"]["Content-Type"].getString());
    EXPECT_EQ(Util::HTTP::FILE_NOT_FOUND_BODY, bodyOf(missing));
}
