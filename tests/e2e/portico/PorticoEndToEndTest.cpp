// The file-sharing plug-in in the running program, reached with curl: the owner's share
// commands with the owner's cookies, quick share with the owner's session only and never of
// the root or the data root, the refusals of other origins and other callers, and the e-mail about
// a share through the stand-in services' mailbox.

#include "support/OrvaneServer.h"
#include "support/XmlLint.h"

#include <Poco/File.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/Path.h>
#include <Poco/URI.h>
#include <gtest/gtest.h>

#include <memory>

using namespace Orvane::Test;

namespace {

/// A program folder with the built plug-in in "plugins/portico/".
OrvaneServer::Options porticoProgram()
{
    OrvaneServer::Options options;
    options.addPortico();
    return options;
}

// The tests share one server, so shares, guests and mails outlive the test that made them. The
// quick share test counts exactly one share in the whole program, which holds only while the tests
// before it delete theirs; the mail test leaves "Docs" behind and therefore has to stay after it.
class PorticoEndToEnd : public ::testing::Test {
protected:
    // Runs once before the first test. The owner's log-in made here is the session that the later
    // calls of server->curl and server->post rely on.
    static void SetUpTestSuite()
    {
        server.reset(new OrvaneServer(porticoProgram()));
        server->createAndLogIn("sharer", "secret-pass1", "sharer@example.com");
    }
    static void TearDownTestSuite()
    {
        // The pointer is still empty if the server could not be constructed, and stop must not be
        // called through it then.
        if (server) {
            EXPECT_EQ(0, server->stop());
        }
        // Destroys the server here rather than during the destruction of statics at program exit.
        server.reset();
    }

    /// A request from another browser (a cookie jar of its own), optionally from another
    /// local address.
    HttpReply elsewhere(const std::string& target, std::vector<std::string> args = {},
                        const std::string& from = "")
    {
        // The same file is given for reading and for storing cookies, so a guest's log-in lasts
        // for the later calls of the same test. With no log-in before it, the jar is empty and the
        // caller is anonymous.
        args.insert(args.begin(), {"-b", jar.file("cookies"), "-c", jar.file("cookies")});
        if (!from.empty()) args.insert(args.begin(), {"--interface", from});
        return server->curl(target, args, false);
    }
    /// A folder below the home folder of the program.
    static std::string folder(const std::string& name)
    {
        // Missing parents are made too, and a folder that already exists is no error.
        const std::string path = server->home() + "/" + name;
        Poco::File(path).createDirectories();
        return path;
    }

    // Static because the suite's set-up and tear-down are static; the jar below is an ordinary
    // member, so each test gets a fresh one.
    static std::unique_ptr<OrvaneServer> server;
    TempDir jar;
};
std::unique_ptr<OrvaneServer> PorticoEndToEnd::server;

TEST_F(PorticoEndToEnd, ThePlugInIsStartedAtLogInAndServesItsArchive)
{
    // The predicate picks the plug-in by name, so other entries in the launch list would not
    // disturb the count.
    const std::string list = server->curl("/core/getpluginlaunchlist").body;
    EXPECT_EQ("1", xmlText(list, "count(//plugin[name='portico'])")) << list;
    const HttpReply css = server->curl("/app/portico/portico.css");
    EXPECT_EQ(200, css.status);
    // 1800 seconds let a browser reuse the file for half an hour.
    EXPECT_EQ("max-age=1800", css.header("Cache-Control"));
    EXPECT_NE(std::string::npos, css.body.find("#portico_box"));
    // A name that the plug-in does not have must end in 404 and not in an empty success.
    EXPECT_EQ(404, server->curl("/app/portico/nothing.js").status);
    const HttpReply status = server->curl("/app/portico/getstatus");
    EXPECT_EQ("2.33.0.15716", xmlText(status.body, "/systemstatus/status/version")) << status.body;
}

TEST_F(PorticoEndToEnd, TheOwnerAddsListsChangesAndDeletesAShare)
{
    // The space and the ampersand put escaping to the test in the form data, the XML and the link,
    // where " & " has to become "%20%26%20".
    const std::string photos = folder("Pictures/Holiday & Co");
    const HttpReply added = server->post(
        "/app/portico/addshare",
        {{"sharename", "Holiday & Co"}, {"sharelocation", photos}, {"viewmode", "GALLERY"}});
    // Fatal, because the id used by all later steps is taken from this reply.
    ASSERT_EQ(200, added.status) << added.error;
    ASSERT_TRUE(xmlWellFormed(added.body)) << added.body;
    const std::string id = xmlText(added.body, "/shares/share/shareid");
    EXPECT_NE("", id);
    const std::string url = xmlText(added.body, "/shares/share/shareurl");
    EXPECT_NE(std::string::npos, url.find("/app/portico/share/Holiday%20%26%20Co/")) << url;

    const std::string list = server->curl("/app/portico/getshares").body;
    // The id stands unquoted in the XPath, so it is compared as a number.
    EXPECT_EQ("Holiday & Co", xmlText(list, "/shares/share[shareid=" + id + "]/sharename"));
    EXPECT_EQ("1", xmlText(list, "/shares/share[shareid=" + id + "]/isdir"));

    // Name and view mode change while the location stays the same, and the same id must lead to
    // the updated share.
    const HttpReply updated =
        server->post("/app/portico/updateshare", {{"shareid", id},
                                                  {"sharename", "Holiday"},
                                                  {"sharelocation", photos},
                                                  {"viewmode", "LIST"},
                                                  {"allowpublicaccess", "1"}});
    EXPECT_EQ("Holiday", xmlText(updated.body, "/shares/share/sharename")) << updated.body;
    // Read from a fresh list, so the change must have been stored and not merely echoed in the
    // reply to the update.
    EXPECT_EQ("LIST", xmlText(server->curl("/app/portico/getshares").body,
                              "/shares/share[shareid=" + id + "]/viewmode"));

    const std::string history =
        server->curl("/app/portico/gethistory?offset=0&max=5&shareid=-1").body;
    // Adding and changing a share leave no record in the history.
    EXPECT_EQ("0", xmlText(history, "/histories/meta/totalrecords")) << history;

    const std::string deleted = server->curl("/app/portico/deleteshare?shareid=" + id).body;
    EXPECT_EQ("1", xmlText(deleted, "/commands/command/result")) << deleted;
    // The predicate is built from the deleted id, so the check stands whatever other shares exist.
    EXPECT_EQ("0", xmlText(server->curl("/app/portico/getshares").body,
                           "count(/shares/share[shareid=" + id + "])"));
}

TEST_F(PorticoEndToEnd, QuickShareNeedsTheOwnersSessionAndNoRoadSharesTheRootOrTheDataRoot)
{
    // A program on this computer without the owner's session publishes nothing, "/" least.
    const std::string music = folder("Music");
    // The root and an ordinary folder get the same "Bad Role", so it is the missing session that
    // is refused here, not the location.
    for (const std::string& location : {std::string("/"), music}) {
        SCOPED_TRACE(location);
        const HttpReply local =
            elsewhere("/app/portico/quickshare", {"--data-urlencode", "sharelocation=" + location});
        EXPECT_EQ("0", xmlText(local.body, "/commands/command/result")) << local.body;
        EXPECT_EQ("Bad Role", xmlText(local.body, "/commands/command/message")) << local.body;
    }
    // Asked with the owner's session, which can see the shares; the refused caller's own view
    // would prove little.
    EXPECT_EQ("0", xmlText(server->curl("/app/portico/getshares").body,
                           "count(/shares/share[sharename='Music'])"));
    // The link is tried as well, so a share that was made but not listed would still be noticed.
    EXPECT_EQ(404, elsewhere("/app/portico/share/Music/", {}, "127.0.0.2").status);

    // The owner's session shares a folder.
    const HttpReply shared = server->post("/app/portico/quickshare", {{"sharelocation", music}});
    ASSERT_TRUE(xmlWellFormed(shared.body)) << shared.body;
    // Quick share is given no name and takes the last part of the path, so ".../Music" becomes
    // "Music"; it also opens the share to the public.
    EXPECT_EQ("Music", xmlText(shared.body, "/shares/share/sharename"));
    EXPECT_EQ("1", xmlText(shared.body, "/shares/share/allowpublicaccess"));
    // Kept for the update attempts below and for the clean-up at the end.
    const std::string id = xmlText(shared.body, "/shares/share/shareid");

    // Not even the owner shares the root, the data root, the program folder or a folder that
    // holds one of them (here the data root's parent), on any road.
    for (const std::string& location :
         {std::string("/"), server->dataRoot(), server->programFolder(),
          Poco::Path(server->dataRoot()).parent().toString()}) {
        SCOPED_TRACE(location);
        // The refusal shows as an empty list, compared as a whole body so that no share element
        // can slip in.
        EXPECT_EQ("<shares></shares>",
                  server->post("/app/portico/quickshare", {{"sharelocation", location}}).body);
        EXPECT_EQ("<shares></shares>",
                  server
                      ->post("/app/portico/addshare",
                             {{"sharename", "Everything"}, {"sharelocation", location}})
                      .body);
        // The id belongs to a valid share and the other fields are acceptable, which leaves the
        // location as the reason for the refusal.
        EXPECT_EQ("<shares></shares>",
                  server
                      ->post("/app/portico/updateshare", {{"shareid", id},
                                                          {"sharename", "Music"},
                                                          {"sharelocation", location},
                                                          {"allowpublicaccess", "1"}})
                      .body);
    }
    const std::string shares = server->curl("/app/portico/getshares").body;
    // Only "Music" may remain after twelve refused requests, three for each of the four locations.
    EXPECT_EQ("1", xmlText(shares, "count(/shares/share)")) << shares;
    // Had one of the updates moved "Music" to the root, this path would now lead to the system's
    // password file.
    EXPECT_EQ(404, elsewhere("/app/portico/share/Music/etc/passwd", {}, "127.0.0.2").status);
    EXPECT_EQ(404, elsewhere("/app/portico/share/Everything/", {}, "127.0.0.2").status);

    // Another site's page may not make the browser ask.
    const HttpReply forged = server->curl(
        "/app/portico/quickshare",
        {"-H", "Origin: http://evil.example", "--data-urlencode", "sharelocation=" + music});
    // The request carries the owner's session like the successful one above; the foreign Origin
    // header is what turns it into a 403.
    EXPECT_EQ(403, forged.status);

    // From another address: nobody is refused, a guest gets nothing.
    const std::string other = folder("Other");
    // A folder not shared so far, so that any success would show up as a new share named "Other".
    const HttpReply anonymous = elsewhere(
        "/app/portico/quickshare", {"--data-urlencode", "sharelocation=" + other}, "127.0.0.2");
    EXPECT_EQ("Bad Role", xmlText(anonymous.body, "/commands/command/message")) << anonymous.body;
    // The owner creates the guest; the log-in that follows goes through the other browser's jar
    // and leaves the owner's session untouched.
    const HttpReply guestAdded = server->post(
        "/core/addguestuser", {{"guestusername", "quickguest"}, {"guestpassword", "guest pw 1"}});
    ASSERT_EQ("quickguest", xmlText(guestAdded.body, "/users/user/username")) << guestAdded.body;
    const HttpReply login = elsewhere(
        "/core/loginguest",
        {"--data-urlencode", "userid=quickguest", "--data-urlencode", "password=guest pw 1"},
        "127.0.0.2");
    ASSERT_EQ("1", xmlText(login.body, "/commands/command/result")) << login.body;
    const HttpReply guest = elsewhere("/app/portico/quickshare",
                                      {"--data-urlencode", "sharelocation=" + other}, "127.0.0.2");
    // A logged-in guest gets an empty list instead of the "Bad Role" given to an anonymous caller,
    // and the count below confirms that nothing was shared.
    EXPECT_EQ("<shares></shares>", guest.body);
    EXPECT_EQ("0", xmlText(server->curl("/app/portico/getshares").body,
                           "count(/shares/share[sharename='Other'])"));
    // Removes the share from the server that the following tests go on using.
    server->curl("/app/portico/deleteshare?shareid=" + id);
}

TEST_F(PorticoEndToEnd, AShareLinkIsMailedThroughTheServices)
{
    const std::string docs = folder("Docs");
    const std::string id = xmlText(
        server->post("/app/portico/addshare", {{"sharename", "Docs"}, {"sharelocation", docs}})
            .body,
        "/shares/share/shareid");
    ASSERT_NE("", id);
    const HttpReply guestAdded = server->post(
        "/core/addguestuser", {{"guestusername", "mailguest"}, {"guestpassword", "guest pw 2"}});
    const std::string guestID = xmlText(guestAdded.body, "/users/user/userid");
    ASSERT_NE("", guestID) << guestAdded.body;

    // The mailbox belongs to the shared server, so the test counts from where it stands and does
    // not assume it empty.
    const std::size_t before = server->services().mails().size();
    // A share that is not public is mailed together with a guest's id, from which the mail has to
    // name the right user.
    const HttpReply sent = server->post("/app/portico/sendsharetoemail",
                                        {{"message", "See you"},
                                         {"from", "Bartholomew"},
                                         {"sharename", "Docs"},
                                         {"toemailid", "friend@example.org"},
                                         {"replyto", "sharer@example.com"},
                                         {"url", "http://example.invalid/app/portico/share/Docs/"},
                                         {"publicshare", "false"},
                                         {"userid", guestID}});
    EXPECT_EQ("1", xmlText(sent.body, "/emailstatus/status")) << sent.body;
    const std::vector<std::string> mails = server->services().mails();
    // Fatal, since taking the last element of an empty vector would be undefined.
    ASSERT_EQ(before + 1, mails.size());
    const std::string& mail = mails.back();
    // A long sender name is shortened: of the eleven letters of "Bartholomew" the first six
    // remain, followed by three dots.
    EXPECT_NE(std::string::npos,
              mail.find("Bartho... has shared files with you through Orvane Portico"))
        << mail;
    EXPECT_NE(std::string::npos, mail.find("Username: mailguest")) << mail;
    EXPECT_NE(std::string::npos, mail.find("friend@example.org")) << mail;

    // The public variant needs no guest, so no user id is sent and the mail must not contain a
    // user name line.
    const HttpReply open =
        server->post("/app/portico/sendsharetoemail", {{"message", "Open"},
                                                       {"from", "Ann"},
                                                       {"sharename", "Docs"},
                                                       {"toemailid", "friend@example.org"},
                                                       {"replyto", "sharer@example.com"},
                                                       {"url", "http://example.invalid/s/"},
                                                       {"publicshare", "true"}});
    EXPECT_EQ("1", xmlText(open.body, "/emailstatus/status")) << open.body;
    ASSERT_EQ(before + 2, server->services().mails().size());
    EXPECT_EQ(std::string::npos, server->services().mails().back().find("Username:"));

    // "nobody" has no "@" and is no mail address. The reply must give the reason, and the
    // unchanged mail count shows that nothing was sent.
    const HttpReply refused =
        server->post("/app/portico/sendsharetoemail", {{"message", "x"},
                                                       {"from", "Ann"},
                                                       {"sharename", "Docs"},
                                                       {"toemailid", "nobody"},
                                                       {"replyto", "sharer@example.com"},
                                                       {"url", "u"},
                                                       {"publicshare", "true"}});
    EXPECT_EQ("Invalid Email ID", xmlText(refused.body, "/emailstatus/reason"));
    EXPECT_EQ(before + 2, server->services().mails().size());

    // The log never carries the guests' passwords.
    EXPECT_EQ(std::string::npos, server->log().find("guest pw"));
}

TEST_F(PorticoEndToEnd, TheHomeNetworkAddressCarriesSchemeAndPort)
{
    const std::string port = std::to_string(server->port());
    const std::string plain =
        server->curl("/app/portico/getprivateurlforemail?sharename=Docs").body;
    // Position 0 means that the reply begins with the scheme. The address arrives percent-encoded,
    // so the colon before the port is expected as "%3A" and each slash as "%2F".
    EXPECT_EQ(0u, plain.find("http%3A%2F%2F")) << plain;
    EXPECT_NE(std::string::npos, plain.find("%3A" + port + "%2Fapp%2Fportico%2Fshare%2FDocs%2F"))
        << plain;
}

// Uses a server of its own, because HTTPS is an option given before the start and the suite's
// shared server runs without it.
TEST(PorticoOverHTTPS, TheHomeNetworkAddressCarriesHTTPSAndThePort)
{
    OrvaneServer::Options options = porticoProgram();
    options.https = true;
    OrvaneServer server(options);
    server.createAndLogIn("sharer", "secret-pass1", "sharer@example.com");

    // This fresh server has no share called "Docs", so the address is built from the name alone.
    // The encoded spaces around the name must be gone from the result.
    const HttpReply reply = server.curl("/app/portico/getprivateurlforemail?sharename=%20Docs%20");
    ASSERT_EQ(200, reply.status) << reply.error;
    // "https://<address>:<port>/app/portico/share/Docs/", the scheme's colon and slashes encoded.
    std::string address;
    Poco::URI::decode(reply.body, address);
    EXPECT_EQ(0u, reply.body.find("https%3A%2F%2F")) << reply.body;
    const std::string scheme = "https://";
    const std::string tail = ":" + std::to_string(server.port()) + "/app/portico/share/Docs/";
    // Guards the unsigned subtractions below against wrapping round, and demands at least one
    // character between scheme and tail.
    ASSERT_GT(address.size(), scheme.size() + tail.size()) << address;
    EXPECT_EQ(tail, address.substr(address.size() - tail.size())) << address;
    // Between them this computer's own address.
    Poco::Net::IPAddress host;
    // Cuts out what lies between scheme and tail. With a four-digit port the tail has 29
    // characters, so an address of 45 leaves 45 - 29 - 8 = 8 for the host. Only a literal IP
    // address parses; a host name would fail here.
    EXPECT_TRUE(Poco::Net::IPAddress::tryParse(
        address.substr(scheme.size(), address.size() - tail.size() - scheme.size()), host))
        << address;
    EXPECT_EQ(0, server.stop());
}

}  // namespace
