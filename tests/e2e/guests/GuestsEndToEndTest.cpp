// Guest users of the running program, reached with curl: the owner adds a guest, the guest
// logs in with a cookie jar of its own and is known as that guest on its next requests.

#include "support/OrvaneServer.h"
#include "support/XmlLint.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Orvane::Test;

namespace {

class GuestsEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        server.reset(new OrvaneServer());
        server->createAndLogIn("harbour", "secret-pass1", "harbour@example.com");
    }
    static void TearDownTestSuite() { server.reset(); }

    /// A request in the guest's own browser (its own cookie jar).
    HttpReply asGuest(const std::string& target, std::vector<std::string> args = {})
    {
        args.insert(args.begin(), {"-b", jar.file("cookies"), "-c", jar.file("cookies")});
        return server->curl(target, args, false);
    }
    HttpReply guestLogin(const std::string& name, const std::string& password)
    {
        return asGuest("/core/loginguest", {"--data-urlencode", "userid=" + name,
                                            "--data-urlencode", "password=" + password});
    }

    static std::unique_ptr<OrvaneServer> server;
    TempDir jar;
};
std::unique_ptr<OrvaneServer> GuestsEndToEnd::server;

}  // namespace

TEST_F(GuestsEndToEnd, AGuestLogsInIsKnownByNameAndLogsOut)
{
    const HttpReply added = server->post(
        "/core/addguestuser", {{"guestusername", " visitor "}, {"guestpassword", "visit (pw) 1"}});
    ASSERT_EQ(200, added.status) << added.error;
    EXPECT_EQ("visitor", xmlText(added.body, "/users/user/username")) << added.body;
    EXPECT_EQ("visitor",
              xmlText(server->curl("/core/getguestuserlist").body, "/users/user/username"));

    // A wrong password sets no cookie: the next request is nobody's.
    const HttpReply wrong = guestLogin("visitor", "visit (pw) 2");
    EXPECT_EQ("0", xmlText(wrong.body, "/commands/command/result")) << wrong.body;
    EXPECT_EQ("", wrong.header("Set-Cookie"));
    EXPECT_EQ("0", xmlText(asGuest("/core/gueststatus").body, "/commands/command/result"));

    const HttpReply login = guestLogin("visitor", "visit (pw) 1");
    EXPECT_EQ("loginguest", xmlText(login.body, "/commands/command/type")) << login.body;
    EXPECT_EQ("1", xmlText(login.body, "/commands/command/result"));
    EXPECT_NE("", login.header("Set-Cookie"));

    // The next requests carry the guest role and the guest's name.
    const HttpReply status = asGuest("/core/gueststatus");
    EXPECT_EQ("1", xmlText(status.body, "/commands/command/result")) << status.body;
    EXPECT_EQ("visitor", xmlText(status.body, "/commands/command/message"));
    const HttpReply picture = asGuest("/core/getguestimage");
    EXPECT_EQ(200, picture.status);
    EXPECT_EQ("image/png", picture.header("Content-Type"));
    EXPECT_EQ("\x89PNG", picture.body.substr(0, 4));
    // A guest is not the owner.
    const HttpReply list = asGuest("/core/getguestuserlist");
    EXPECT_EQ("AuthenticationFailed", xmlText(list.body, "/commands/command/type")) << list.body;
    EXPECT_EQ("Bad Role", xmlText(list.body, "/commands/command/message"));
    // The owner's own browser is still the owner's.
    EXPECT_EQ("0", xmlText(server->curl("/core/gueststatus").body, "/commands/command/result"));

    const HttpReply logout = asGuest("/core/logoutguest");
    EXPECT_EQ("1", xmlText(logout.body, "/commands/command/result")) << logout.body;
    EXPECT_EQ("0", xmlText(asGuest("/core/gueststatus").body, "/commands/command/result"));
    const HttpReply again = asGuest("/core/logoutguest");
    EXPECT_EQ("Bad Role", xmlText(again.body, "/commands/command/message")) << again.body;
}
