// The account commands through the real dispatcher and sync proxy, with the stand-in identity
// and mail service.

#include "usermanager/AccountFixture.h"

#include "support/FullDisk.h"

#include "orvane/context/GuestCookieToken.h"
#include "orvane/context/LocalRequest.h"
#include "orvane/profile/GuestUser.h"
#include "orvane/profile/GuestUserManager.h"

#include <Poco/File.h>
#include <Poco/Net/ServerSocket.h>
#include <gtest/gtest.h>

#include <regex>

using namespace Orvane;
using namespace Orvane::Test;

namespace {

::testing::Environment* const g_accountCommandsTrust =
    ::testing::AddGlobalTestEnvironment(new TrustTestCA);

// The password as typed. The tests send keyOf(kTyped) in its place, so the spaces in this text
// reach no form body and need no encoding there.
const std::string kTyped = "correct horse 1";

// From a computer outside the home network, addressing this one by a loopback Host header.
Origin outsider() { return at(0, "203.0.113.7", 100, "127.0.0.1"); }

// One session from start to end. The steps share the state of one service, so their order matters:
// the id is free only before the creation, the list shows the profile only while nobody is logged
// in, and the lock and both log-outs need the login before them.
TEST_F(AccountTest, CreateListLogInAndEndTheSession)
{
    // With no origin given the request has source 70, role 100 and location 100. The fixture's
    // constructor has turned RemoteAdmin off, so the location decides here: 100 may create a
    // profile, and 70, asked below, may not.
    const std::string creation = ask("beginprofilecreation");
    EXPECT_EQ("1", xmlText(creation, "/profilecreation/profilecreationrecord/creationallowed"));
    EXPECT_EQ(Orvane::Settings()->getString("Domain", "?"),
              xmlText(creation, "/profilecreation/profilecreationrecord/domain"));
    EXPECT_EQ("0", xmlText(ask("beginprofilecreation", "", at(70)),
                           "/profilecreation/profilecreationrecord/creationallowed"));

    // The id is checked in lower case at the identity service.
    EXPECT_EQ("1", resultOf(ask("checkid", "id=Harbour7")).result);
    // checkid answers 1 for a free id and 0 for a taken one. The profile is created as Harbour7
    // and then found taken as harbour7, the form in which the list returns it too.
    ASSERT_TRUE(create("Harbour7", kTyped));
    EXPECT_EQ("0", resultOf(ask("checkid", "id=harbour7")).result);

    const std::string list = ask("getprofilelist");
    EXPECT_EQ("harbour7", xmlText(list, "/profiles/profile/name"));
    // create() sends hint=a+hint, and the form's plus sign comes back as a space. From location 70
    // a fixed text stands in place of the hint.
    EXPECT_EQ("a hint", xmlText(list, "/profiles/profile/hint"));
    EXPECT_EQ("Not Shown Remotely",
              xmlText(ask("getprofilelist", "", at(70)), "/profiles/profile/hint"));

    // A name typed in mixed case logs the profile in; the cookies carry the session token.
    Data::MessagePtr login =
        reply("loginprofile", "profile=HARBOUR7&password=" + keyOf(kTyped) + "&safemode=1");
    EXPECT_EQ("1", resultOf(bodyOf(login)).result);
    EXPECT_EQ("SET", cookieField(login, "AUTH_COOKIE"));
    // The fixture read this token from the message the service sent to "corehttpservice" at start.
    // The check matters because cookieField gives "" for a missing field: with an empty token the
    // comparison on the next line would also pass when the reply had no cookie.
    EXPECT_FALSE(sessionToken.empty());
    EXPECT_EQ(sessionToken, cookieField(login, "AUTH_COOKIE_TOKEN"));
    // AUTH_COOKIE_TOKEN_USER carries a guest's name, so it must be missing when the owner logs in.
    // hasField is asked directly because cookieField cannot tell a missing field from an empty
    // one.
    EXPECT_FALSE((*login)["HTTPResponse"].hasField("AUTH_COOKIE_TOKEN_USER"));
    EXPECT_EQ("UserManager", login->getFromService());
    EXPECT_TRUE(profiles->isProfileLoggedIn());
    // Safe mode comes from safemode=1 in the login form above.
    EXPECT_TRUE(service->isSafeMode());

    // Who is asking: without the owner's cookies the page still learns the profile.
    const std::string anonymous = ask("getauthenticationinfo", "", at(100, "", 0));
    EXPECT_EQ("harbour7", xmlText(anonymous, "/authenticationinfo/info/profile"));
    EXPECT_EQ("harbour7@" + services.hostAndPort(),
              xmlText(anonymous, "/authenticationinfo/info/peerid"));
    EXPECT_EQ("0", xmlText(anonymous, "/authenticationinfo/info/authenticated"));
    const std::string relayed = ask("getauthenticationinfo", "", at(50));
    // at(50) keeps role 100, so the request counts as authenticated although it is remote. The
    // request before it came from location 100 but with role 0, and got 0.
    EXPECT_EQ("1", xmlText(relayed, "/authenticationinfo/info/authenticated"));
    EXPECT_EQ("1", xmlText(relayed, "/authenticationinfo/info/isremote"));
    // While a profile is logged in the list is empty. The whole body is compared, because xmlText
    // would give "" for an empty list and for a broken document alike.
    EXPECT_EQ("<profiles></profiles>", ask("getprofilelist"));

    // A lock takes the browser's cookies away but leaves the profile logged in, which is how it
    // differs from the local log-out below.
    Data::MessagePtr lock = reply("locksession");
    EXPECT_EQ("1", resultOf(bodyOf(lock)).result);
    EXPECT_EQ("CLEAR", cookieField(lock, "AUTH_COOKIE"));
    EXPECT_TRUE(profiles->isProfileLoggedIn());

    // Through the relay the profile stays logged in and the cookies stay as they are.
    Data::MessagePtr relayedLogout = reply("logoutprofile", "", at(50));
    EXPECT_EQ("0", resultOf(bodyOf(relayedLogout)).result);
    // An empty string here means that the reply says nothing about the cookie, neither SET nor
    // CLEAR, so the browser keeps what it has.
    EXPECT_EQ("", cookieField(relayedLogout, "AUTH_COOKIE"));
    EXPECT_TRUE(profiles->isProfileLoggedIn());
    Data::MessagePtr logout = reply("logoutprofile");
    EXPECT_EQ("logoutprofile", resultOf(bodyOf(logout)).type);
    EXPECT_EQ("1", resultOf(bodyOf(logout)).result);
    EXPECT_EQ("CLEAR", cookieField(logout, "AUTH_COOKIE"));
    EXPECT_FALSE(profiles->isProfileLoggedIn());
}

// The refusals of the profile commands before and after a login, and from outside.
TEST_F(AccountTest, RefusalsOfTheProfileCommands)
{
    // The profile that both tables aim at. The rows run in order against this one service, so a
    // row that deleted the profile or logged it in would change the answers to the rows after it.
    ASSERT_TRUE(create("quay1234", kTyped));
    // One request and the three parts of its expected answer. The type is listed separately
    // because it can differ from the operation: authenticateprofile answers as loginprofile, and
    // logoutprofile without a profile answers as "Profile Unavailable".
    struct Row {
        const char* operation;
        std::string body;
        Origin origin;
        const char* type;
        const char* result;
        const char* message;
    };
    const Row loggedOut[] = {
        {"checkid", "id=abc", localOwner(), "checkid", "0", "bad ID"},
        {"checkid", "id=ab-cd", localOwner(), "checkid", "0", "bad ID"},
        {"checkid", "", localOwner(), "checkid", "0", "incomplete form data"},
        {"checkid", "id=harbour", at(70), "checkid", "0",
         "Cannot perform checkid from remote location"},
        {"createprofile", "profile=dock5678", localOwner(), "createprofile", "0", "Bad Request"},
        {"createprofile", "profile=dock5678&password=x", at(0), "createprofile", "0",
         "Cannot create profile from remote location"},
        {"deleteprofile", "", at(50), "deleteprofile", "2",
         "Cannot delete profile from remote location"},
        {"deleteprofile", "profilename=quay1234", localOwner(), "deleteprofile", "0", ""},
        {"deleteprofile", "profilename=quay1234&password=" + keyOf("wrong"), localOwner(),
         "deleteprofile", "0", "Unable to delete profile"},
        {"resetprofile", "", at(0), "resetprofile", "2",
         "Cannot resetprofile profile from remote location"},
        {"resetprofile", "email=a@example.org", localOwner(), "resetprofile", "0", "Bad Request"},
        {"resetprofile", "email=other@example.org&profile=quay1234", localOwner(), "resetprofile",
         "0", "ID and Email do not match"},
        {"recoverprofile", "profile=quay1234&password=x&email=quay1234@example.org", at(0),
         "recoverprofile", "0", "Cannot Recover profile from remote location"},
        {"recoverprofile", "profile=quay1234&password=x&email=quay1234@example.org", localOwner(),
         "recoverprofile", "0", "Bad Request"},
        {"loginprofile", "profile=quay1234", localOwner(), "loginprofile", "0", ""},
        {"loginprofile", "profile=quay1234&password=" + keyOf("wrong"), localOwner(),
         "loginprofile", "0", "Invalid Password. Password is Case Sensitive."},
        {"loginprofile", "profile=quay1234&password=", localOwner(), "loginprofile", "0",
         "Bad Profile Name or Password"},
        {"authenticateprofile", "password=x&secretans=y&secretqn=z", localOwner(), "loginprofile",
         "0", ""},
        {"logoutprofile", "", localOwner(), "Profile Unavailable", "0",
         "No Profile Available for Operation"},
        {"checkorvaneurl", "", localOwner(), "Profile Unavailable", "0",
         "No Profile Available for Operation"},
        {"resetpassword", "", localOwner(), "resetpassword", "0", "Failed to Reset Password"},
        {"recovernewaccount", "", localOwner(), "recovernewaccount", "0", ""},
        {"getprofilelist", "", at(100, "", 100), "", "", ""},  // answered, see below
    };
    for (const Row& row : loggedOut) {
        if (std::string(row.type).empty()) continue;
        SCOPED_TRACE(std::string(row.operation) + " " + row.body);
        const Result r = resultOf(ask(row.operation, row.body, row.origin));
        EXPECT_EQ(row.type, r.type);
        EXPECT_EQ(row.result, r.result);
        EXPECT_EQ(row.message, r.message);
    }
    // A source below 70 is refused by every one of them, and named in the log.
    for (const char* operation : {"getprofilelist", "checkid", "createprofile", "loginprofile",
                                  "deleteprofile", "resetpassword"}) {
        SCOPED_TRACE(operation);
        // Only the source differs from localOwner(); role and location stay at 100, so nothing but
        // the source can cause the refusal.
        Origin network;
        network.source = 50;
        // The body is empty on purpose. With source 70 an empty checkid is answered "incomplete
        // form data", as in the table above; here the answer is "Bad Source", so the source is
        // checked before the form is read.
        const Result r = resultOf(ask(operation, "", network));
        EXPECT_EQ("AuthenticationFailed", r.type);
        EXPECT_EQ("Bad Source", r.message);
    }
    // The deleteprofile rows, without a password, with a wrong one and from location 50, must have
    // left the profile's folder on disk.
    EXPECT_TRUE(Poco::File(root.profileRoot("quay1234")).exists());

    // The second table holds only while this login lasts, so a failed login ends the test here
    // instead of failing row after row.
    ASSERT_EQ("1",
              resultOf(ask("loginprofile", "profile=quay1234&password=" + keyOf(kTyped))).result);
    // Several rows would be valid were it not for the login, such as deleteprofile with the right
    // password. The three resetpassword rows show what counts as remote: location 50 even with a
    // loopback client address, an outside client address even with a loopback Host header, and
    // location 0 with no address at all.
    const Row loggedIn[] = {
        {"checkid", "id=harbour", localOwner(), "checkid", "0",
         "Cannot perform checkid when profile is logged in"},
        {"createprofile", "profile=dock5678&password=x", localOwner(), "createprofile", "0",
         "Cannot create profile when profile is logged in"},
        {"deleteprofile", "profilename=quay1234&password=" + keyOf(kTyped), localOwner(),
         "deleteprofile", "0", "Cannot perform delete profile when profile is logged in"},
        {"resetprofile", "email=a@b.org&profile=quay1234", localOwner(), "resetprofile", "0",
         "Cannot perform resetprofile profile when profile is logged in"},
        {"recoverprofile", "", localOwner(), "recoverprofile", "0",
         "Cannot recover profile when profile is logged in"},
        {"loginprofile", "profile=other12&password=" + keyOf(kTyped), localOwner(), "loginprofile",
         "0", "Profile already logged in. Failed to Login"},
        {"locksession", "", at(100, "", 30), "AuthenticationFailed", "0", "Bad Role"},
        {"getprofilesettings", "", at(100, "", 0), "AuthenticationFailed", "0", "Bad Role"},
        {"updatepassword", "oldpassword=a", localOwner(), "updatepassword", "0", ""},
        {"setprofilesettings", "token=forged&secretqn=q&secretans=a&location=l&email=e@x.org",
         localOwner(), "profilesettings", "0", ""},
        {"resetpassword", "", at(50, "127.0.0.1"), "resetpassword", "0",
         "Cannot reset password from a remote location!"},
        {"resetpassword", "", outsider(), "resetpassword", "0",
         "Cannot reset password from a remote location!"},
        {"resetpassword", "", at(0), "resetpassword", "0",
         "Cannot reset password from a remote location!"},
    };
    for (const Row& row : loggedIn) {
        SCOPED_TRACE(std::string(row.operation) + " " + row.body);
        const Result r = resultOf(ask(row.operation, row.body, row.origin));
        EXPECT_EQ(row.type, r.type);
        EXPECT_EQ(row.result, r.result);
        EXPECT_EQ(row.message, r.message);
    }
    // None of the rows may have ended the session, and no refused password reset may have sent a
    // mail.
    EXPECT_TRUE(profiles->isProfileLoggedIn());
    EXPECT_TRUE(services.mails().empty());
}

// A malformed id is refused here: the identity service hears nothing of it.
TEST_F(AccountTest, ABadIdNeverReachesTheIdentityService)
{
    // Port 0 lets the system pick a free port. The socket only listens; setDomain then makes it
    // the profile manager's identity service, so a lookup that got out would connect here.
    Poco::Net::ServerSocket listener(Poco::Net::SocketAddress("127.0.0.1", 0));
    profiles->setDomain("127.0.0.1:" + std::to_string(listener.address().port()));
    // A short id, one with a hyphen, one with an encoded space, and one whose last letter is an e
    // with an acute accent, sent as the two UTF-8 bytes C3 A9.
    for (const char* id : {"abc", "ab-cd", "ab%20cd", "caf%C3%A9"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ("bad ID", resultOf(ask("checkid", std::string("id=") + id)).message);
    }
    // A connection to a listening socket waits in its queue without being accepted. Each ask()
    // above has already waited for its reply, so a poll with no waiting time is enough to see
    // whether one was made.
    EXPECT_FALSE(listener.poll(Poco::Timespan(0), Poco::Net::Socket::SELECT_READ));
}

// From outside the home network a profile with a secret question needs its answer before the
// browser gets a session; the Host header does not make a request local.
TEST_F(AccountTest, SecretQuestionFromOutside)
{
    ASSERT_TRUE(create("pier4242", kTyped));
    const std::string password = "password=" + keyOf(kTyped);
    ASSERT_EQ("1", resultOf(ask("loginprofile", "profile=pier4242&" + password)).result);
    // The settings form is accepted only with the service's own token; a forged one is refused in
    // the table test. The answer is stored as keyOf("rex"), the same form in which
    // authenticateprofile sends it later.
    const std::string settings = "token=" + UserManagerProbe::formToken(*service) +
                                 "&secretqn=first+pet&secretans=" + keyOf("rex") +
                                 "&location=Dock&email=pier4242@example.org";
    ASSERT_EQ("1", resultOf(ask("setprofilesettings", settings)).result);
    // The first request from outside must start with no profile logged in, so that its own
    // password is what opens the profile.
    ASSERT_EQ("1", resultOf(ask("logoutprofile")).result);

    Data::MessagePtr asked = reply("loginprofile", "profile=pier4242&" + password, outsider());
    const Result question = resultOf(bodyOf(asked));
    // Result 2 means that the password was right and the answer is still owed: the message carries
    // the question and the browser's cookies are cleared. The profile itself is already logged in
    // at this point, as the check below shows.
    EXPECT_EQ("2", question.result);
    EXPECT_EQ("first pet", question.message);
    EXPECT_EQ("CLEAR", cookieField(asked, "AUTH_COOKIE"));
    EXPECT_TRUE(profiles->isProfileLoggedIn());

    // The second step sends the password again with the question and the answer. The wrong and the
    // right request differ only in the answer, so the answer alone decides between CLEAR and SET.
    Data::MessagePtr wrong = reply("authenticateprofile",
                                   password + "&secretqn=first+pet&secretans=" + keyOf("max"),
                                   outsider());
    EXPECT_EQ("0", resultOf(bodyOf(wrong)).result);
    EXPECT_EQ("CLEAR", cookieField(wrong, "AUTH_COOKIE"));
    Data::MessagePtr right = reply("authenticateprofile",
                                   password + "&secretqn=first+pet&secretans=" + keyOf("rex"),
                                   outsider());
    EXPECT_EQ("loginprofile", resultOf(bodyOf(right)).type);
    EXPECT_EQ("1", resultOf(bodyOf(right)).result);
    EXPECT_EQ("SET", cookieField(right, "AUTH_COOKIE"));
    EXPECT_EQ(sessionToken, cookieField(right, "AUTH_COOKIE_TOKEN"));

    // From the home network (by the connection's address), or trusted, no question is asked.
    for (const Origin& origin : {at(0, "192.168.1.20"), at(0, "127.0.0.1"), at(70)}) {
        // The profile is still logged in from the steps above, and a repeated login with its own
        // name is answered 1. The first two origins have location 0 and pass by their client
        // address; the third gives no address and passes by location 70.
        Data::MessagePtr again = reply("loginprofile", "profile=pier4242&" + password, origin);
        EXPECT_EQ("1", resultOf(bodyOf(again)).result);
        EXPECT_EQ("SET", cookieField(again, "AUTH_COOKIE"));
    }
}

TEST_F(AccountTest, GuestLoginThroughTheProfileLogin)
{
    // No profile logged in: no guest can be found.
    Data::MessagePtr none = reply("loginprofile", "profile=Ann&password=" + keyOf("guestpw"));
    // Without a profile there is no guest list to search, so the name is handled as a profile's
    // and the answer has the type loginprofile, not loginguest.
    EXPECT_EQ("loginprofile", resultOf(bodyOf(none)).type);

    ASSERT_TRUE(create("wharf777", kTyped));
    ASSERT_EQ("1",
              resultOf(ask("loginprofile", "profile=wharf777&password=" + keyOf(kTyped))).result);
    // The guest is stored with keyOf("guestpw"), the value the login form sends. It is added after
    // the owner's login because guests are found only while a profile is logged in.
    ASSERT_TRUE(service->getGuestUserManager()->guestUserAdd(
        Data::GuestUserPtr(new Data::GuestUser("Ann", keyOf("guestpw")))));

    Data::MessagePtr guest = reply("loginprofile", "profile=Ann&password=" + keyOf("guestpw"));
    const Result r = resultOf(bodyOf(guest));
    EXPECT_EQ("loginguest", r.type);
    EXPECT_EQ("1", r.result);
    EXPECT_EQ("SET", cookieField(guest, "AUTH_COOKIE"));
    EXPECT_EQ("Ann", cookieField(guest, "AUTH_COOKIE_TOKEN_USER"));
    // A guest's cookie holds the guest token and the guest's name, where the owner's holds the
    // session token and no name.
    EXPECT_EQ(Util::guestCookieToken(), cookieField(guest, "AUTH_COOKIE_TOKEN"));
    EXPECT_TRUE(std::regex_match(Util::guestCookieToken(), std::regex("[A-Za-z0-9]{8}")));

    // Neither an empty nor a wrong password logs a guest in.
    for (const std::string& body :
         {std::string("profile=Ann&password="), "profile=Ann&password=" + keyOf("nope")}) {
        // A refused guest is answered as a failed profile login, so the reply does not tell that a
        // guest named Ann exists.
        Data::MessagePtr refused = reply("loginprofile", body);
        EXPECT_EQ("loginprofile", resultOf(bodyOf(refused)).type);
        EXPECT_EQ("0", resultOf(bodyOf(refused)).result);
        EXPECT_EQ("CLEAR", cookieField(refused, "AUTH_COOKIE"));
    }
}

TEST_F(AccountTest, ProfileSettings)
{
    // The display name is form-encoded: Jet+%26+Ty reads as "Jet & Ty". Sent raw, the ampersand
    // would end the field after "Jet ".
    ASSERT_TRUE(create("jetty999", kTyped, "&displayname=Jet+%26+Ty"));
    ASSERT_EQ("1",
              resultOf(ask("loginprofile", "profile=jetty999&password=" + keyOf(kTyped))).result);
    // Read once and used for all three forms below, so a refused form does not use the token up.
    const std::string token = "token=" + UserManagerProbe::formToken(*service);
    const std::string before = profiles->getProfileUserDataDir();
    TempDir elsewhere;

    // Without e-mail nothing changes, not even the user data folder.
    EXPECT_EQ("0", resultOf(ask("setprofilesettings",
                                token + "&secretqn=q&secretans=a&location=l&profileuserdatadir=" +
                                    elsewhere.path()))
                       .result);
    EXPECT_EQ(before, profiles->getProfileUserDataDir());
    // An empty one is refused by the profile manager, after the folder changed.
    const Result empty = resultOf(
        ask("setprofilesettings", token + "&secretqn=q&secretans=" + keyOf("a") +
                                      "&location=l&email=&profileuserdatadir=" + elsewhere.path()));
    EXPECT_EQ("0", empty.result);
    EXPECT_EQ("Invalid Email", empty.message);
    EXPECT_EQ(elsewhere.path(), profiles->getProfileUserDataDir());

    ASSERT_EQ("1", resultOf(ask("setprofilesettings",
                                token + "&secretqn=Pet+%3Cname%3E&secretans=" + keyOf("rex") +
                                    "&location=Dock+%22B%22&email=jetty999@example.org"
                                    "&displayname=Jet+%26+Ty"))
                       .result);
    // 100 is this computer, 0 has no client address here and 50 is the relay. All three get the
    // same settings; only isremote differs, and it is 1 for 50 alone.
    for (int location : {100, 0, 50}) {
        const std::string xml = ask("getprofilesettings", "", at(location));
        SCOPED_TRACE(xml);
        const std::string base = "/settings/profilesettings/";
        EXPECT_EQ("jetty999", xmlText(xml, base + "nickname"));
        // The location was typed as Dock "B". xmlText has already undone the XML escaping once, so
        // the quotes are still escaped inside the text itself.
        EXPECT_EQ("Dock &#34;B&#34;", xmlText(xml, base + "location"));
        // The question was typed with a word in angle brackets after "Pet ". That part does not
        // come back, while the space before it stays.
        EXPECT_EQ("Pet ", xmlText(xml, base + "secretqn"));
        // The stored answer is not sent back to the page. xmlText would also give "" for a
        // document it cannot read, but the filled fields around this one rule that out.
        EXPECT_EQ("", xmlText(xml, base + "secretans"));
        EXPECT_EQ("Jet & Ty", xmlText(xml, base + "displayname"));
        EXPECT_EQ(location == 50 ? "1" : "0", xmlText(xml, base + "isremote"));
        EXPECT_EQ(root.profileRoot("jetty999"), xmlText(xml, base + "profileroot"));
    }
}

// Settings that cannot be stored (a full disk) are a failure with a message: not a success,
// and not the empty message the page takes for an expired form.
TEST_F(AccountTest, ProfileSettingsThatCannotBeStoredAreAFailureWithAMessage)
{
    ASSERT_TRUE(create("quill135", kTyped));
    ASSERT_EQ("1",
              resultOf(ask("loginprofile", "profile=quill135&password=" + keyOf(kTyped))).result);
    const std::string settings = "token=" + UserManagerProbe::formToken(*service) +
                                 "&secretqn=q&secretans=" + keyOf("a") +
                                 "&location=l&email=quill135@example.org&displayname=Q";
    std::string xml;
    {
        // The disk is full only within this block, around the one command. The string is declared
        // outside so that the reply can be read once there is room again.
        FullDisk full;
        xml = ask("setprofilesettings", settings);
    }
    const Result answer = resultOf(xml);
    EXPECT_EQ("0", answer.result) << xml;
    EXPECT_EQ("Unable to save the profile settings", answer.message);
    // The same form with the same token succeeds now, so the failed attempt neither used up the
    // token nor blocked a later save.
    EXPECT_EQ("1", resultOf(ask("setprofilesettings", settings)).result);
}

// The password change renews the owner's cookies; the reset mails a new password and takes
// it only once the mail went out.
TEST_F(AccountTest, PasswordChangeAndReset)
{
    ASSERT_TRUE(create("mole2468", kTyped));
    ASSERT_EQ("1",
              resultOf(ask("loginprofile", "profile=mole2468&password=" + keyOf(kTyped))).result);
    Data::MessagePtr wrong = reply("updatepassword", "oldpassword=" + keyOf("nope") +
                                                         "&newpassword=" + keyOf("second 2"));
    EXPECT_EQ("0", resultOf(bodyOf(wrong)).result);
    // After a wrong old password the reply leaves the cookies alone: the field is missing, not set
    // to CLEAR.
    EXPECT_FALSE((*wrong)["HTTPResponse"].hasField("AUTH_COOKIE"));
    Data::MessagePtr changed = reply("updatepassword", "oldpassword=" + keyOf(kTyped) +
                                                           "&newpassword=" + keyOf("second 2"));
    EXPECT_EQ("1", resultOf(bodyOf(changed)).result);
    EXPECT_EQ("SET", cookieField(changed, "AUTH_COOKIE"));
    // The cookies are sent anew but carry the same session token, since a password change does not
    // start a new session.
    EXPECT_EQ(sessionToken, cookieField(changed, "AUTH_COOKIE_TOKEN"));
    EXPECT_TRUE(profiles->authenticateCurrentProfile("mole2468", keyOf("second 2")));

    // From this computer, whatever the Host header says.
    const Result reset = resultOf(ask("resetpassword", "", at(0, "127.0.0.1", 0, "203.0.113.9")));
    // The request has role 0 and location 0, and its Host header names an outside address. The
    // loopback client address is enough for it to be accepted.
    EXPECT_EQ("1", reset.result) << reset.message;
    const std::vector<std::string> mails = services.mails();
    ASSERT_EQ(1u, mails.size());
    std::smatch found;
    // The new password is eleven characters of 0-9, a-f and hyphen, up to the line's end. The
    // match only points into mails[0], so the vector must live unchanged until the last use of
    // found[1] at the end of the test.
    ASSERT_TRUE(std::regex_search(mails[0], found, std::regex("Password: ([0-9a-f-]{11})\r\n")))
        << mails[0];
    EXPECT_NE(std::string::npos,
              mails[0].find("Orvane Password Reset for mole2468@" + services.hostAndPort()));
    EXPECT_TRUE(profiles->authenticateCurrentProfile("mole2468", keyOf(found[1].str())));

    // A mail that cannot go out changes nothing.
    services.stop();
    // An address in the home network passes the origin check, so the request gets as far as the
    // mail, and the stopped services program is what makes it fail.
    const Result lost = resultOf(ask("resetpassword", "", at(0, "192.168.0.10")));
    EXPECT_EQ("0", lost.result);
    EXPECT_EQ("Failed to Send Email. Check if you are connected to the Internet!", lost.message);
    // The password from the first mail still holds. A reset that stored its new password before
    // sending would lock the owner out here with a password nobody received.
    EXPECT_TRUE(profiles->authenticateCurrentProfile("mole2468", keyOf(found[1].str())));
    ASSERT_EQ("1", resultOf(ask("logoutprofile")).result);
    EXPECT_EQ(
        "1",
        resultOf(ask("loginprofile", "profile=mole2468&password=" + keyOf(found[1].str()))).result);
}

// Deletion, then the profile back through the identity service's reset and recovery.
TEST_F(AccountTest, DeleteResetAndRecover)
{
    // The profile stays logged out, because deleteprofile refuses to work while a profile is
    // logged in.
    ASSERT_TRUE(create("buoy1357", kTyped));
    EXPECT_EQ(
        "1",
        resultOf(ask("deleteprofile", "profilename=buoy1357&password=" + keyOf(kTyped))).result);
    EXPECT_FALSE(Poco::File(root.profileRoot("buoy1357")).exists());

    // The profile is gone from this computer, so the id and e-mail are matched at the identity
    // service. Both are typed in another case than at creation and still match.
    EXPECT_EQ("1",
              resultOf(ask("resetprofile", "email=BUOY1357@example.org&profile=Buoy1357")).result);
    const std::vector<std::string> mails = services.mails();
    ASSERT_EQ(1u, mails.size());
    std::smatch token;
    // The token is everything up to the line's end. As with any smatch, it refers to the text in
    // mails[0], which must outlive its use in the recovery form below.
    ASSERT_TRUE(std::regex_search(mails[0], token, std::regex("Recovery token: (\\S+)\r\n")));

    // From outside with remote administration on: once, then the setting is off again.
    Orvane::Settings()->getConfigEx()->setValue("RemoteAdmin", Data::VariantField(true));
    const Result recovered = resultOf(ask("recoverprofile",
                                          "profile=buoy1357&password=" + keyOf("third 3") +
                                              "&email=buoy1357@example.org"
                                              "&token=" +
                                              token[1].str(),
                                          at(0)));
    EXPECT_EQ("1", recovered.result) << recovered.message;
    // The recovery used up the permission, so the next request from location 0, a creation, is
    // refused as if it had not been given.
    EXPECT_FALSE(service->allowRemoteAdmin());
    EXPECT_EQ("Cannot create profile from remote location",
              resultOf(ask("createprofile", "profile=dock5678&password=" + keyOf(kTyped), at(0)))
                  .message);
    // The recovered profile opens with the password given in the recovery form.
    EXPECT_EQ(
        "1", resultOf(ask("loginprofile", "profile=buoy1357&password=" + keyOf("third 3"))).result);
}

TEST_F(AccountTest, RemoteCreationOnceWhenAllowed)
{
    // The settings belong to the whole process, but the fixture's constructor turns RemoteAdmin
    // off before each account test, so this value does not leak into the next one.
    Orvane::Settings()->getConfigEx()->setValue("RemoteAdmin", Data::VariantField(true));
    EXPECT_EQ("1", xmlText(ask("beginprofilecreation", "", at(50)),
                           "/profilecreation/profilecreationrecord/creationallowed"));
    // Asking whether creation is allowed and checking an id leave the permission in place; the
    // successful createprofile after them is what ends it, so the second remote creation fails.
    EXPECT_EQ("1", resultOf(ask("checkid", "id=cove2020", at(50))).result);
    EXPECT_EQ(
        "1", resultOf(ask("createprofile",
                          "profile=cove2020&email=c@example.org&password=" + keyOf(kTyped), at(50)))
                 .result);
    EXPECT_FALSE(service->allowRemoteAdmin());
    EXPECT_EQ("0",
              resultOf(ask("createprofile", "profile=cove3030&password=" + keyOf(kTyped), at(50)))
                  .result);
    // A picture the owner may not browse is refused by the profile manager.
    const Result picture = resultOf(
        ask("createprofile", "profile=cove4040&email=c@example.org&password=" + keyOf(kTyped) +
                                 "&profileimage=" + root.database("cove2020")));
    // This request is local, so the refusal comes from the picture, a path inside another
    // profile's data, and not from the ended remote permission.
    EXPECT_EQ("0", picture.result);
    EXPECT_EQ("Profile Image is invalid", picture.message);
}

// The profile's key goes to "sync" only for a request from inside the process.
TEST_F(AccountTest, InternalProfileInfoOnlyForTheProcess)
{
    ASSERT_TRUE(create("reef8642", kTyped));
    ASSERT_EQ("1",
              resultOf(ask("loginprofile", "profile=reef8642&password=" + keyOf(kTyped))).result);
    // Discards what the creation and the login may have sent to "sync", so that the checks below
    // count only what these requests cause.
    sync.messages();
    Origin remoteInternal = at(0);
    remoteInternal.source = 100;
    // Each of the two refused requests misses one condition: the first has source 100 but location
    // 0, the second has location 100 but source 70. Both conditions must hold before anything goes
    // to "sync".
    EXPECT_EQ("Bad Location", resultOf(ask("getinternalprofileinfo", "", remoteInternal)).message);
    EXPECT_EQ("Bad Source", resultOf(ask("getinternalprofileinfo")).message);
    EXPECT_TRUE(sync.messages().empty());

    Origin internal;
    internal.source = 100;
    // Posted without waiting for a reply, because the result to look at is the message that
    // arrives at "sync". The ask() after it blocks until its own answer, and by then this request
    // has been handled.
    Orvane::Dispatcher()->postMessage(request("getinternalprofileinfo", "", internal));
    ask("getauthenticationinfo");  // handled after it
    const std::vector<Data::MessagePtr> sent = sync.messages();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("profileinfo", sent[0]->getOperation());
    EXPECT_EQ("reef8642", (*sent[0])["profile"]["name"].getString());
    // What is handed over is the key made from the password, not the text that was typed.
    EXPECT_EQ(keyOf(kTyped), (*sent[0])["profile"]["password"].getString());
}

}  // namespace

namespace {

// The address check answers the waiting request itself, from its own thread.
TEST_F(AccountTest, AddressCheckAnswersTheWaitingRequest)
{
    ASSERT_TRUE(create("tide5151", kTyped));
    ASSERT_EQ("1",
              resultOf(ask("loginprofile", "profile=tide5151&password=" + keyOf(kTyped))).result);
    Data::MessagePtr answer = reply("checkorvaneurl");
    // reply() gives a null pointer when there was not exactly one reply, so the test must stop
    // here before the pointer is used.
    ASSERT_TRUE(answer);
    EXPECT_EQ(200, (*answer)["HTTPResponse"]["Status"].getInt());
    // The outcome of the check is left open; only a complete and readable answer is required.
    EXPECT_TRUE(xmlWellFormed(bodyOf(answer))) << bodyOf(answer);
}

// A second check while one still runs is answered at once; the first gets its own answer.
TEST_F(AccountTest, ASecondAddressCheckWhileOneRuns)
{
    ASSERT_TRUE(create("surf6262", kTyped));
    ASSERT_EQ("1",
              resultOf(ask("loginprofile", "profile=surf6262&password=" + keyOf(kTyped))).result);
    // An identity service that takes the connection but never answers, until it goes.
    std::unique_ptr<Poco::Net::ServerSocket> silent(
        new Poco::Net::ServerSocket(Poco::Net::SocketAddress("127.0.0.1", 0)));
    // The domain is changed after the login, so only the address checks meet the silent service.
    // The socket is held by pointer so that it can be closed in the middle of the test.
    profiles->setDomain("127.0.0.1:" + std::to_string(silent->address().port()));
    Data::MessagePtr check = request("checkorvaneurl");
    // Sent through the proxy directly, because reply() would wait for the answer, and this one
    // must stay open while the second check is asked. The token keeps the place where its reply is
    // collected later.
    System::SyncProxyTokenPtr first = Orvane::SyncProxyService()->SyncProxyMessage(check);
    // Waits up to 20 seconds for the first check's connection. Without this the second request
    // could arrive before the first check is under way, and the test would not show two at once.
    ASSERT_TRUE(silent->poll(Poco::Timespan(20, 0), Poco::Net::Socket::SELECT_READ));

    const Result second = resultOf(ask("checkorvaneurl"));
    EXPECT_EQ("checkid", second.type);
    EXPECT_EQ("0", second.result);
    EXPECT_EQ("failed to checkid", second.message);

    silent.reset();  // the waiting connection is reset
    // Exactly one reply must reach the first request. It comes only now, after its connection has
    // broken, so the refusal of the second check did not answer the first one by mistake.
    const std::vector<Data::MessagePtr> replies = collectReplies(*first);
    ASSERT_EQ(1u, replies.size());
    const Result firstResult = resultOf(bodyOf(replies[0]));
    EXPECT_EQ("checkid", firstResult.type);
    EXPECT_EQ("0", firstResult.result);
}

// Without a usable address on file the reset stops before anything is made or sent.
TEST_F(AccountTest, ResetNeedsAUsableAddress)
{
    ASSERT_TRUE(create("kelp7373", kTyped));
    ASSERT_EQ("1",
              resultOf(ask("loginprofile", "profile=kelp7373&password=" + keyOf(kTyped))).result);
    // The address has no dot after the @ sign. Saving the settings accepts it, as the result 1
    // below shows, but the password reset is stricter and refuses it.
    const std::string settings = "token=" + UserManagerProbe::formToken(*service) +
                                 "&secretqn=q&secretans=" + keyOf("a") +
                                 "&location=l&email=kelp7373@example";
    ASSERT_EQ("1", resultOf(ask("setprofilesettings", settings)).result);
    // The default origin is local, so the request passes the remote check and the address on file
    // is what stops it.
    const Result r = resultOf(ask("resetpassword"));
    EXPECT_EQ("0", r.result);
    EXPECT_EQ("Invalid Email or Empty Email Address Setup", r.message);
    EXPECT_TRUE(services.mails().empty());
    EXPECT_TRUE(profiles->authenticateCurrentProfile("kelp7373", keyOf(kTyped)));
}

}  // namespace
