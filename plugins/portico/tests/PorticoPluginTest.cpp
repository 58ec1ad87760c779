// The service "portico" in process, on the real dispatchers and sync proxy with a logged-in
// profile: the owner check, the frame's answers (resources, unanswered requests), the owner's
// share commands and settings, quick share, the image cache and the move of legacy users.

#include "PorticoPlugin.h"
#include "PorticoTestSupport.h"

#include "orvane/context/FolderUtil.h"
#include "orvane/dispatch/Accessors.h"
#include "orvane/profile/ConfigDb.h"
#include "orvane/profile/GuestUserManager.h"
#include "orvane/profile/ProfileManager.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/storage/wxSQLite3Database.h"
#include "orvane/usermanager/APIGuestUserManager.h"
#include "orvane/usermanager/UserManager.h"
#include "orvane/usermanager/UserManagerAccessor.h"
#include "orvane/util/Checksum.h"
#include "support/DispatchTestSupport.h"
#include "support/ProfileSupport.h"
#include "support/ScopedWorkingDir.h"
#include "support/TlsTestSupport.h"
#include "support/XmlLint.h"

#include <Poco/File.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Path.h>
#include <Poco/String.h>
#include <Poco/URI.h>
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

using namespace Orvane::Test;

namespace {

// Built during static initialisation, before any test can make the plug-in log, and not deleted
// here, so it stays in place until the process ends. Nothing reads the pointer, hence
// maybe_unused.
[[maybe_unused]] CapturedLog* const kPluginLog = new CapturedLog("Portico");
// The process's SSL set-up is made once, on the main thread, before any test.
[[maybe_unused]] ::testing::Environment* const kTls =
    ::testing::AddGlobalTestEnvironment(new TrustTestCA);

// One key for three uses: SetUp lays the profile out with it and logs in with it, and the
// migration fixture opens the profile database with it. The three must agree or the log-in fails.
const std::string kKey = keyOf("alice password");

/// Who asks: the request's key.
struct Caller {
    // The defaults are a key that passes the owner check, so a request that names no caller goes
    // out as the owner. Changing one of them changes nearly every test here.
    int source = 70;
    int role = 100;
    int location = 100;
};
Caller owner() { return Caller(); }
// Takes plain numbers in the order source, role, location and checks none of them, so a test can
// also ask with combinations that the plug-in must refuse. reply() casts them to the key's enums.
Caller caller(int source, int role, int location)
{
    Caller c;
    c.source = source;
    c.role = role;
    c.location = location;
    return c;
}

/// A URL-encoded form of the fields in order.
std::string formOf(const std::vector<std::pair<std::string, std::string>>& fields)
{
    // The form encodes each value, so names with spaces, "&" or "#" arrive whole. Fields a=1 and
    // b=2 give "a=1&b=2", which is why addShare can append further "&name=value" text to the
    // result.
    Poco::Net::HTMLForm form;
    for (const auto& field : fields) form.add(field.first, field.second);
    std::ostringstream out;
    form.write(out);
    return out.str();
}

/// The profile database with its connection at hand, to lay traps for the plug-in.
struct RawConfigDb : Misc::ConfigDb {
    // Uses the connection of the base class, so openDB must have succeeded first and closeDB must
    // not have run yet.
    void run(const std::string& sql) { _db->ExecuteUpdate(sql); }
};

// Gives each test a new data root with one logged-in profile and a plug-in started on the
// process's dispatchers. A test sends its request through reply(), or through ask() and envelope()
// that build on it, and then checks the stored rows by reading portico.db directly with sqlite().
// The dispatcher, sync proxy, user manager and settings belong to the process and are shared by
// all tests, so TearDown has to put them back in order.
class PorticoPluginTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A static local is initialised once, so the first SetUp starts the proxy and the later
        // tests of the process go on using it.
        static const bool proxy = Orvane::SyncProxyService()->startup(Orvane::Dispatcher());
        (void)proxy;
        // Must come before the log-in below, which goes through the profile manager that the user
        // manager hands out.
        ASSERT_TRUE(Orvane::UserManager()->init(""));
        layOutProfile(root, {"alice", kKey, "Alice", "hint", "alice@x.org"});
        // Runs when the profile's folders exist but nobody has logged in and the plug-in has not
        // started. Derived fixtures rely on this moment to plant an old image cache or legacy
        // users for the start to find.
        prepare();
        std::string message;
        ASSERT_TRUE(profiles()->loginProfile("alice", kKey, root.path(), false, message))
            << message;
        // init and startup follow the log-in, so the plug-in meets a profile that is already open.
        // The migration tests send no request at all, so the move of legacy users has to be
        // finished by the time these calls return.
        ASSERT_TRUE(plugin.init(buildPath("ORVANE_PORTICO_DIR")));
        ASSERT_TRUE(plugin.startup(Orvane::Dispatcher()));
    }
    // GoogleTest calls this even when an ASSERT in SetUp failed, so these steps can meet a plug-in
    // that was not started or a profile that is not logged in.
    void TearDown() override
    {
        // The plug-in stops first, while the profile it works on is still logged in.
        plugin.shutdown();
        logOutWithoutPause(*profiles());
        // Moves the process-wide settings to an in-memory SQLite database, so they no longer use a
        // file below the data root, which goes away with this fixture.
        Orvane::Settings()->getIniConfigManager()->openDB(":memory:", "");
    }
    /// Lays out what the profile holds before the log-in.
    virtual void prepare() {}

    // Asks the user manager on each call instead of keeping the pointer, and so needs the init()
    // made in SetUp.
    static Data::ProfileManager* profiles() { return Orvane::UserManager()->getProfileManager(); }
    std::string dataFolder() const { return root.profileRoot("alice") + "/plugindata/portico"; }
    // The file the running plug-in works on. Tests read and change it through sqlite(), whose
    // output joins columns with "|" and ends each row with a line break, as in
    // "1|GALLERY|1|0|0|0\n".
    std::string database() const { return dataFolder() + "/portico.db"; }

    /// The one reply to the operation (null and a failure when none came).
    Data::MessagePtr reply(const std::string& operation, const std::string& query = "",
                           const std::string& body = "", const Caller& who = owner(),
                           const std::function<void(Data::MessagePtr&)>& extra = {})
    {
        // Builds the message the way a web request would bring it: operation, the caller's key,
        // request fields, then the body. The operation is also the last step of the path, so
        // resource names such as "js/missing.js" go through here too.
        Data::MessagePtr m = Util::MessageUtil::createNewMessage("portico", operation);
        m->setAuthKey(Data::AuthKey(static_cast<Data::AuthKey::AuthSource>(who.source),
                                    static_cast<Data::AuthKey::AuthRole>(who.role),
                                    static_cast<Data::AuthKey::AuthLocation>(who.location)));
        // The method follows from the body: empty means GET, anything else POST. An empty POST
        // therefore can't be sent through this function.
        Util::MessageUtil::addHTTPRequest(m, query, body.empty() ? "GET" : "POST",
                                          "/app/portico/" + operation);
        if (!body.empty())
            m->setRawData(reinterpret_cast<const unsigned char*>(body.data()), body.size());
        // Runs last, so the callback sees the finished request and can add to it or overwrite it,
        // as the credentials test does with CRED_INFO.
        if (extra) extra(m);
        // The proxy turns the asynchronous dispatch into a token, and collectReplies gathers from
        // it what was answered.
        System::SyncProxyTokenPtr token = Orvane::SyncProxyService()->SyncProxyMessage(m);
        const std::vector<Data::MessagePtr> replies = collectReplies(*token);
        // Exactly one reply is the rule: none means the frame left a request unanswered, two mean
        // that both a handler and the frame answered. Either fails the test and gives null, which
        // callers must check before using the result.
        if (replies.size() != 1) {
            ADD_FAILURE() << "replies to " << operation << ": " << replies.size();
            return Data::MessagePtr();
        }
        return replies[0];
    }
    /// The body of the one reply.
    std::string ask(const std::string& operation, const std::string& query = "",
                    const std::string& body = "", const Caller& who = owner())
    {
        // Without a reply the result is empty. A test that expects "" still fails then, because
        // reply() has already recorded a failure.
        const Data::MessagePtr answer = reply(operation, query, body, who);
        if (!answer) return std::string();
        // The length comes from the message and not from a closing NUL, so binary bodies are kept
        // whole.
        return std::string(reinterpret_cast<const char*>(answer->getRawData()),
                           static_cast<std::size_t>(answer->getRawDataLen()));
    }
    /// The result envelope's type, result and message, "|"-joined.
    std::string envelope(const std::string& operation, const std::string& query = "",
                         const std::string& body = "", const Caller& who = owner())
    {
        return envelopeOf(ask(operation, query, body, who));
    }
    /// The result envelope `xml`'s type, result and message, "|"-joined.
    static std::string envelopeOf(const std::string& xml)
    {
        // For example, a type of deleteshare, a result of 1 and an empty message give
        // "deleteshare|1|". The last bar stays, so an unexpected message shows up in the
        // comparison.
        std::vector<std::string> parts;
        EXPECT_TRUE(xmlTexts(
            xml,
            {"/commands/command/type", "/commands/command/result", "/commands/command/message"},
            parts))
            << xml;
        // EXPECT_TRUE doesn't stop the function, so the vector may hold fewer than three texts
        // here. Resizing fills the missing ones with empty strings and keeps the indexes below
        // valid.
        parts.resize(3);
        return parts[0] + "|" + parts[1] + "|" + parts[2];
    }
    /// A folder of its own, shared by "addshare" under `name`; its id.
    int addShare(const std::string& name, const std::string& location,
                 const std::string& extra = "")
    {
        // The extra text is appended as it stands, so it must start with "&" and already be
        // URL-encoded.
        const std::string xml =
            ask("addshare", "", formOf({{"sharename", name}, {"sharelocation", location}}) + extra);
        // A refused share has no shareid element, and atoi makes 0 of the empty text. Callers
        // therefore test the id with ASSERT_GT against 0 before going on.
        return std::atoi(xmlText(xml, "/shares/share/shareid").c_str());
    }
    int addGuest(const std::string& name, const std::string& password)
    {
        // The guest is built from a name and a password hash alone, so its id is read after the
        // add has given it one.
        Data::GuestUserPtr guest(new Data::GuestUser(name, Util::getSHA1Hash(password)));
        EXPECT_TRUE(Orvane::UserManager()->getGuestUserManager()->guestUserAdd(guest));
        return guest->getUserID();
    }

    // Members are built in this order and destroyed in reverse: the plug-in goes first, then the
    // working folder setting, then the temporary folders and the data root. Keep the plug-in last
    // and the data root first.
    DataRoot root;
    TempDir folders;
    // A working folder without a "plugins" folder: the log-in loads no plug-in of its own.
    TempDir workingFolder;
    // The initialiser calls workingFolder.path(), so this member has to stay below workingFolder.
    ScopedWorkingDir cwd{workingFolder.path()};
    PorticoPlugin plugin;
};

// Compares the whole table at once, so order and letter case count as well. An operation that is
// added, moved or renamed has to be changed here at the same position.
TEST_F(PorticoPluginTest, TheOperationTableHoldsItsFortyThreeNamesInOrder)
{
    std::vector<std::string> names;
    for (const PorticoPlugin::Operation& operation : PorticoPlugin::operations())
        names.push_back(operation.name);
    EXPECT_EQ((std::vector<std::string>{"getshares",
                                        "getusersforshare",
                                        "getaddusersforshare",
                                        "getuseraccessforshare",
                                        "setuseraccessforshare",
                                        "addshare",
                                        "updateshare",
                                        "deleteshare",
                                        "addusertoshare",
                                        "deleteuserfromshare",
                                        "gethistory",
                                        "clearhistory",
                                        "clearcache",
                                        "getstatus",
                                        "sendsharetoemail",
                                        "geturlforemail",
                                        "showgs",
                                        "setshowgs",
                                        "getcustomheader",
                                        "setcustomheader",
                                        "startcaching",
                                        "cancelcaching",
                                        "imageprecache",
                                        "getcachestatus",
                                        "getsharedfoldersize",
                                        "getprivateurlforemail",
                                        "getdownloadlist",
                                        "setallowpublicaccess",
                                        "quickshare",
                                        "SEND_FILE_COMPLETE",
                                        "CANCELSYNC",
                                        "START_UPLOAD",
                                        "FINISH_UPLOAD",
                                        "TIMER",
                                        "START_WEBDAV_REQ",
                                        "getguestshares",
                                        "getfilelist",
                                        "getfsthumbimage",
                                        "getfsslideimage",
                                        "GETFILE",
                                        "downloadfile",
                                        "START_GUEST_UPLOAD",
                                        "createfolder"}),
              names);
    // Counted from 0, entries 37 and 38 are getfsthumbimage and getfsslideimage, which share one
    // handler. Inserting an operation before them shifts both indexes.
    EXPECT_TRUE(PorticoPlugin::operations()[37].handler == PorticoPlugin::operations()[38].handler);
    EXPECT_EQ(128, plugin.getThumbSizePx(5));
    EXPECT_EQ(800, plugin.getViewSizeWidthPx(0));
    EXPECT_EQ(768, plugin.getViewSizeHeightPx(1));
}

TEST_F(PorticoPluginTest, OnlyTheLoggedInOwnerPassesTheOwnerCheck)
{
    struct Case {
        Caller who;
        bool loggedIn;
        // An empty answer stands for a caller who passes. What is checked then depends on the
        // operation, see the branches in the loop.
        const char* answer;
    };
    // The rows also fix the order of the checks. Source 50 with role 30 answers "Bad Source", so
    // the source comes before the role; role 30 without a profile answers "Bad Role", so the role
    // comes before the look for a profile.
    const std::vector<Case> cases = {
        {caller(70, 100, 0), true, ""},
        {caller(100, 100, 100), true, ""},
        {caller(50, 100, 100), true, "Authentication Failed|0|Bad Source"},
        {caller(0, 0, 100), true, "Authentication Failed|0|Bad Source"},
        {caller(70, 30, 100), true, "Authentication Failed|0|Bad Role"},
        {caller(50, 30, 0), true, "Authentication Failed|0|Bad Source"},
        {caller(70, 100, 100), false, "Profile Unavailable|0|No Profile Available for Operation"},
        {caller(70, 30, 100), false, "Authentication Failed|0|Bad Role"},
    };
    for (const char* operation : {"getstatus", "getshares", "showgs", "deleteshare"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(operation) + " " + std::to_string(c.who.source) + "/" +
                         std::to_string(c.who.role) + (c.loggedIn ? " in" : " out"));
            // The plug-in stays started while the profile is logged out. The log-in at the end of
            // the pass restores the state that the next case, and TearDown, start from.
            if (!c.loggedIn) profiles()->logoutProfile();
            const std::string xml = ask(operation, "", "", c.who);
            if (*c.answer) {
                std::vector<std::string> parts;
                ASSERT_TRUE(xmlTexts(xml,
                                     {"/commands/command/type", "/commands/command/result",
                                      "/commands/command/message"},
                                     parts))
                    << xml;
                EXPECT_EQ(c.answer, parts[0] + "|" + parts[1] + "|" + parts[2]);
            } else if (std::string(operation) == "getstatus") {
                // The version comes from the getstatus handler itself, so this shows that the
                // request got past the check and was really answered.
                EXPECT_EQ("2.33.0.15716", xmlText(xml, "/systemstatus/status/version"));
            } else {
                // The requests carry no fields, so a handler may still turn one down for its own
                // reasons: deleteshare without an id answers 0. It is enough here that the refusal
                // is not one of authentication.
                EXPECT_EQ(std::string::npos, xml.find("Authentication Failed")) << xml;
            }
            if (!c.loggedIn) {
                std::string message;
                // An ASSERT, because the remaining cases would all run without a profile if this
                // log-in failed.
                ASSERT_TRUE(profiles()->loginProfile("alice", kKey, root.path(), false, message));
            }
        }
    }
}

TEST_F(PorticoPluginTest, TheFrameAnswersWhatNoHandlerAnswered)
{
    struct Case {
        const char* operation;
        int status;
        const char* type;
        // An empty text means that the reply has no Cache-Control field, or an empty one.
        const char* cache;
        const char* contains;
    };
    // The two kinds of 404 differ in their content type. "share" is taken as a share address and
    // its page names a charset; "shar" is looked up as an archive member, and its page is plain
    // "text/html".
    const std::vector<Case> cases = {
        // No share of such an address: the share error page, not found.
        {"sharehome", 404, "text/html; charset=utf-8", "", "unable to find the page"},
        {"share", 404, "text/html; charset=utf-8", "", "unable to find the page"},
        // The guest listings asked by someone who is no guest: their empty replies.
        {"getfilelist", 200, "text/xml; charset=utf-8", "", "<filelistfail></filelistfail>"},
        {"getguestshares", 200, "text/xml; charset=utf-8", "", "<shares></shares>"},
        // Archive members, and names the archive lacks.
        {"portico.css", 200, "text/css", "max-age=1800", "#portico_box"},
        {"shar", 404, "text/html", "", "unable to find the page"},
        {"js/missing.js", 404, "text/html", "", "unable to find the page"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        const Data::MessagePtr answer = reply(c.operation);
        ASSERT_TRUE(answer);
        Data::VariantRow& row = (*answer)["HTTPResponse"];
        EXPECT_EQ(c.status, row["Status"].getInt());
        EXPECT_EQ(c.type, row["Content-Type"].getString());
        // Asks for the field first, so a reply without the header compares equal to the empty text
        // in the table.
        EXPECT_EQ(c.cache, row.hasField("Cache-Control") ? row["Cache-Control"].getString() : "");
        const std::string body(reinterpret_cast<const char*>(answer->getRawData()),
                               static_cast<std::size_t>(answer->getRawDataLen()));
        EXPECT_NE(std::string::npos, body.find(c.contains)) << body;
    }
}

TEST_F(PorticoPluginTest, ForceAuthAsksForCredentialsOnlyFromWhomBringsNone)
{
    // The opening bytes expected of the image. The test compares this prefix and leaves the rest
    // of the body open.
    const std::string gif = fromHex("47494638396101000100");
    struct Case {
        Caller who;
        bool credentials;
        bool challenge;
    };
    // Role 30 is let through without credentials, and role 0 is let through once it brings some.
    // The owner gets the challenge too when the request has no credentials, since being the owner
    // does not count as bringing them.
    for (const Case& c : std::vector<Case>{{owner(), false, true},
                                           {caller(70, 0, 0), false, true},
                                           {caller(70, 30, 0), false, false},
                                           {caller(70, 0, 0), true, false}}) {
        const Data::MessagePtr answer = reply("force_auth.gif", "", "", c.who,
                                              [&](Data::MessagePtr& m) {
            if (c.credentials) (*m)["HTTPRequest"]["CRED_INFO"] = std::string("guest:pw");
        });
        ASSERT_TRUE(answer);
        Data::VariantRow& row = (*answer)["HTTPResponse"];
        const std::string body(reinterpret_cast<const char*>(answer->getRawData()),
                               static_cast<std::size_t>(answer->getRawDataLen()));
        // The status is 200 with a challenge as well: the request for credentials shows in the
        // realm field and in the page's text, not in the status.
        EXPECT_EQ(200, row["Status"].getInt());
        if (c.challenge) {
            EXPECT_EQ("Orvane Portico", row["AUTHENTICATION_REALM"].getString());
            EXPECT_NE(std::string::npos, body.find("Invalid Authorization to Access Page"));
        } else {
            EXPECT_FALSE(row.hasField("AUTHENTICATION_REALM"));
            EXPECT_EQ(gif, body.substr(0, gif.size()));
        }
    }
}

TEST_F(PorticoPluginTest, TheErrorPageEscapesItsMessage)
{
    // The message holds "<", ">" and "&", so it shows the escaping of all three, and that "&" is
    // not escaped a second time inside "&lt;".
    const std::string page = plugin.getErrorHTML("<img src=x onerror=alert(1)> & more");
    EXPECT_EQ(std::string::npos, page.find("<img"));
    EXPECT_NE(std::string::npos, page.find("<b>&lt;img src=x onerror=alert(1)&gt; &amp; more</b>"));
    EXPECT_NE(std::string::npos, page.find(plugin.pageStyle()));
    // Finding an empty string succeeds in any page, so the check above proves something only
    // because the style is not empty.
    EXPECT_FALSE(plugin.pageStyle().empty());
    // An empty message leads to a different page: it has no style block and carries its default
    // text in an HTML comment.
    const std::string empty = plugin.getErrorHTML("");
    EXPECT_EQ(std::string::npos, empty.find("<style"));
    EXPECT_NE(std::string::npos, empty.find("<!-- MESSAGE: Missing or Incorrect Share -->"));
}

TEST_F(PorticoPluginTest, ErrorPagesAreWellFormedHTMLWhateverTheMessage)
{
    // The third message would close the elements around it and open a script if it went into the
    // page as it is. The fourth adds both kinds of quotes.
    for (const std::string& message :
         {std::string(), std::string("Folder Share Time Period Expired!"),
          std::string("</b></div><script>alert(1)</script>"), std::string("a & b <c> \"d\" 'e'")}) {
        const std::string page = plugin.getErrorHTML(message);
        // tidy answers 2 for errors, 1 for warnings only (the page keeps its form: no doctype).
        const ToolResult tidy = runTool("tidy", {"-q", "-e", "--show-warnings", "no"}, page);
        EXPECT_LT(tidy.exitCode, 2) << message << "\n" << tidy.err << "\n" << page;
        EXPECT_EQ(std::string::npos, page.find("<script>")) << page;
    }
}

TEST_F(PorticoPluginTest, SharesAreAddedListedChangedAndDeleted)
{
    Poco::File(folders.file("Photos")).createDirectories();
    Poco::File(folders.file("Music")).createDirectories();
    const int photos = addShare("Photos", folders.file("Photos"), "&viewmode=GALLERY");
    ASSERT_GT(photos, 0);
    // The request names just the view mode, so the other columns show the defaults of a new share:
    // thumbnail size 1, view size 0, no size limit and no public access.
    EXPECT_EQ("1|GALLERY|1|0|0|0\n",
              sqlite(database(), "select SHAREID, VIEWMODE, THUMBSIZE, VIEWSIZE, SHARESIZELIMIT, "
                                 "ALLOWPUBLICACCESS from SHARE;"));
    struct Case {
        const char* name;
        std::string body;
        const char* answer;  ///< the share name answered, "" for "<shares></shares>"
    };
    // The order matters. Until the last case Music is not shared, so "Music/../Music" is refused
    // for its ".." step and not as a folder already shared. The last case then succeeds with the
    // same folder and the name Music, which shows that the refused requests left no share behind.
    // It also shows that field names match in any letter case.
    const std::vector<Case> adds = {
        {"taken name", formOf({{"sharename", "Photos"}, {"sharelocation", folders.file("Music")}}),
         ""},
        {"shared folder", formOf({{"sharename", "P2"}, {"sharelocation", folders.file("Photos")}}),
         ""},
        {"missing folder", formOf({{"sharename", "M"}, {"sharelocation", folders.file("none")}}),
         ""},
        {"outside the allowed paths",
         formOf({{"sharename", "M"}, {"sharelocation", folders.file("Music/../Music")}}), ""},
        {"names in any case", "ShareName=Music&SHARELOCATION=" + folders.file("Music"), "Music"},
    };
    for (const Case& c : adds) {
        // A refusal answers "<shares></shares>", where the path finds nothing and xmlText gives
        // the empty text that the table expects.
        const std::string xml = ask("addshare", "", c.body);
        EXPECT_EQ(c.answer, xmlText(xml, "/shares/share/sharename")) << c.name << ": " << xml;
    }
    const std::string list = ask("getshares");
    EXPECT_EQ("2", xmlText(list, "count(/shares/share)"));
    EXPECT_EQ("Music", xmlText(list, "/shares/share[1]/sharename"));  // newest first

    // An update rewrites the columns it carries; without "allowpublicaccess" the stored
    // value stays.
    ASSERT_EQ("setallowpublicaccess|1|",
              envelope("setallowpublicaccess",
                       "shareid=" + std::to_string(photos) + "&allowpublicaccess=1"));
    // Id 1 is fixed in the queries from here on: Photos was the first share of a new database.
    EXPECT_EQ("1\n", sqlite(database(), "select ALLOWPUBLICACCESS from SHARE where SHAREID=1;"));
    // The id is sent as " 1 " and still finds its share, so blanks around a number are dropped.
    const std::string updated = ask("updateshare", "",
                                    formOf({{"shareid", " " + std::to_string(photos) + " "},
                                            {"sharename", "Album"},
                                            {"sharelocation", folders.file("Photos")},
                                            {"viewmode", "LIST"}}));
    EXPECT_EQ("Album", xmlText(updated, "/shares/share/sharename"));
    EXPECT_EQ("Album|LIST|1|1\n", sqlite(database(), "select SHARENAME, VIEWMODE, "
                                                     "ALLOWPUBLICACCESS, THUMBSIZE from SHARE "
                                                     "where SHAREID=1;"));
    // The path leads to the share's own folder, yet the ".." step in it is enough for a refusal,
    // just as with addshare.
    EXPECT_EQ(std::string("<shares></shares>"),
              ask("updateshare", "",
                  formOf({{"shareid", "1"},
                          {"sharename", "Album"},
                          {"sharelocation", folders.file("Music/../Photos")}})));
    // Without an id the update answers with share 0 and stores nothing. The count at the end of
    // the test would show an added row.
    EXPECT_EQ(
        "0",
        xmlText(ask("updateshare", "",
                    formOf({{"sharename", "Music"}, {"sharelocation", folders.file("Music")}})),
                "/shares/share/shareid"));

    EXPECT_EQ("deleteshare|1|", envelope("deleteshare", "shareid=1"));
    // Deleting an id that no share has still answers 1. Just the request without a shareid, on the
    // next line, answers 0.
    EXPECT_EQ("deleteshare|1|", envelope("deleteshare", "shareid=77"));
    EXPECT_EQ("deleteshare|0|", envelope("deleteshare", "other=1"));
    EXPECT_EQ("1", xmlText(ask("getshares"), "count(/shares/share)"));
}

TEST_F(PorticoPluginTest, AnUpdateKeepsTheStoredValueOfEveryFieldItDoesNotCarry)
{
    Poco::File(folders.file("Kept")).createDirectories();
    Poco::File(folders.file("Moved")).createDirectories();
    // Every value differs from the default of a new share, so a column that an update wrongly
    // resets would show. The text is encoded by hand because addShare appends it as it stands: "+"
    // is a space and "%3A" a colon.
    const int share = addShare("Kept", folders.file("Kept"),
                               "&viewmode=GALLERY&validityperiod=2030-01-01+00%3A00%3A00"
                               "&sharesizelimit=1&viewsize=2&thumbsize=3");
    ASSERT_GT(share, 0);
    ASSERT_EQ("setallowpublicaccess|1|",
              envelope("setallowpublicaccess",
                       "shareid=" + std::to_string(share) + "&allowpublicaccess=1"));
    const std::string columns = "select SHARENAME, SHARELOCATION, VIEWMODE, VALIDITYPERIOD, "
                                "SHARESIZELIMIT, VIEWSIZE, THUMBSIZE, ALLOWPUBLICACCESS from "
                                "SHARE where SHAREID=" +
                                std::to_string(share) + ";";
    // The row to return to, in the order of the selected columns. The public access at its end is
    // set by the separate operation above, not by addshare.
    const std::string kept = "Kept|" + folders.file("Kept") +
                             "|GALLERY|2030-01-01 00:00:00|1|2|3|1\n";
    ASSERT_EQ(kept, sqlite(database(), columns));
    // Each case changes one column and repeats the other seven from the stored row. An empty
    // validityperiod and a 0 count as carried: they replace the old value, whereas a field that is
    // absent leaves it.
    const struct {
        const char* field;  ///< null: none
        std::string value;
        std::string stored;  ///< the row after an update carrying only that field
    } cases[] = {
        // Without any field but the id, the share stays as it is.
        {nullptr, "", kept},
        {"sharename", "Renamed",
         "Renamed|" + folders.file("Kept") + "|GALLERY|2030-01-01 00:00:00|1|2|3|1\n"},
        {"sharelocation", folders.file("Moved"),
         "Kept|" + folders.file("Moved") + "|GALLERY|2030-01-01 00:00:00|1|2|3|1\n"},
        {"viewmode", "LIST",
         "Kept|" + folders.file("Kept") + "|LIST|2030-01-01 00:00:00|1|2|3|1\n"},
        {"validityperiod", "", "Kept|" + folders.file("Kept") + "|GALLERY||1|2|3|1\n"},
        // A field that is carried is stored, 0 too.
        {"sharesizelimit", "0",
         "Kept|" + folders.file("Kept") + "|GALLERY|2030-01-01 00:00:00|0|2|3|1\n"},
        {"viewsize", "0",
         "Kept|" + folders.file("Kept") + "|GALLERY|2030-01-01 00:00:00|1|0|3|1\n"},
        {"thumbsize", "1",
         "Kept|" + folders.file("Kept") + "|GALLERY|2030-01-01 00:00:00|1|2|1|1\n"},
        {"allowpublicaccess", "0",
         "Kept|" + folders.file("Kept") + "|GALLERY|2030-01-01 00:00:00|1|2|3|0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field ? c.field : "(the id alone)");
        std::vector<std::pair<std::string, std::string>> fields = {
            {"shareid", std::to_string(share)}};
        // The null field of the first case adds nothing, so that update carries the id alone.
        if (c.field) fields.emplace_back(c.field, c.value);
        const std::string answer = ask("updateshare", "", formOf(fields));
        EXPECT_EQ(std::to_string(share), xmlText(answer, "/shares/share/shareid")) << answer;
        EXPECT_EQ(c.stored, sqlite(database(), columns));
        // Back to the first values for the next case.
        ask("updateshare", "",
            formOf({{"shareid", std::to_string(share)},
                    {"sharename", "Kept"},
                    {"sharelocation", folders.file("Kept")},
                    {"viewmode", "GALLERY"},
                    {"validityperiod", "2030-01-01 00:00:00"},
                    {"sharesizelimit", "1"},
                    {"viewsize", "2"},
                    {"thumbsize", "3"},
                    {"allowpublicaccess", "1"}}));
        // An ASSERT, because each case expects its row to differ from this one in a single column;
        // without the reset one failure would spread to the cases after it.
        ASSERT_EQ(kept, sqlite(database(), columns));
    }
    // A share that does not exist takes the defaults, and no row changes.
    const std::string none = ask(
        "updateshare", "",
        formOf(
            {{"shareid", "77"}, {"sharename", "Other"}, {"sharelocation", folders.file("Moved")}}));
    // The answer repeats the id it was asked for, although share 77 does not exist. The empty view
    // mode shows that defaults were filled in and not the values of the one stored share.
    EXPECT_EQ("77", xmlText(none, "/shares/share/shareid")) << none;
    EXPECT_EQ("", xmlText(none, "/shares/share/viewmode")) << none;
    EXPECT_EQ(kept, sqlite(database(), columns));
    EXPECT_EQ("1\n", sqlite(database(), "select count(*) from SHARE;"));
}

TEST_F(PorticoPluginTest, GuestsAreGrantedAndWithdrawnWithTheirWriteMode)
{
    Poco::File(folders.file("Docs")).createDirectories();
    const int share = addShare("Docs", folders.file("Docs"));
    const int ann = addGuest("ann", "pw1");
    const int bob = addGuest("bob", "pw2");
    const std::string ids = "shareid=" + std::to_string(share) + "&userid=" + std::to_string(ann);
    // Without a shareid the list is empty instead of covering all shares.
    EXPECT_EQ("<users></users>", ask("getusersforshare"));
    // Both guests can still be added at this point. After the grant to ann below, the same request
    // lists bob alone, so the two lists complement each other.
    EXPECT_EQ("2", xmlText(ask("getaddusersforshare", "shareid=" + std::to_string(share)),
                           "count(/users/user)"));
    EXPECT_EQ("addusertoshare|1|", envelope("addusertoshare", ids));
    EXPECT_EQ("addusertoshare|0|", envelope("addusertoshare", "shareid=1"));
    // Ids that belong to no share and no guest are accepted; the request above answers 0 because
    // its userid is missing.
    EXPECT_EQ("addusertoshare|1|", envelope("addusertoshare", "shareid=99&userid=98"));
    EXPECT_EQ("ann", xmlText(ask("getusersforshare", "ShareID=" + std::to_string(share)),
                             "/users/user/username"));
    EXPECT_EQ("bob", xmlText(ask("getaddusersforshare", "shareid=" + std::to_string(share)),
                             "/users/user/username"));
    (void)bob;
    // The write mode is read as a number: "true" stores 0 and gives no write access, "1" stores 1.
    // The envelope's type is "setuseraccess", which is shorter than the operation's name.
    EXPECT_EQ("setuseraccess|1|", envelope("setuseraccessforshare", ids + "&write=true"));
    EXPECT_EQ("0", xmlText(ask("getuseraccessforshare", ids), "/user/access/writemode"));
    EXPECT_EQ("setuseraccess|1|", envelope("setuseraccessforshare", ids + "&write=1"));
    EXPECT_EQ("1", xmlText(ask("getuseraccessforshare", ids), "/user/access/writemode"));
    EXPECT_EQ("<user></user>", ask("getuseraccessforshare", "shareid=1"));
    EXPECT_EQ("deleteuserfromshare|0|", envelope("deleteuserfromshare", "userid=1"));
    EXPECT_EQ("deleteuserfromshare|1|", envelope("deleteuserfromshare", ids));
    EXPECT_EQ("<users></users>", ask("getusersforshare", "shareid=" + std::to_string(share)));
}

TEST_F(PorticoPluginTest, ADatabaseThatRefusesIsReportedAsAFailure)
{
    Poco::File(folders.file("Docs")).createDirectories();
    const int share = addShare("Docs", folders.file("Docs"));
    ASSERT_GT(share, 0);
    // These rows are needed for the triggers below. A row trigger fires once for each row touched,
    // so a DELETE on an empty table would pass without the abort. Guest 4 does not have to exist,
    // as the row is written directly.
    sqlite(database(), "INSERT INTO PERMISSION (SHAREID, USERID, WRITEMODE) VALUES (" +
                           std::to_string(share) +
                           ", 4, 0); INSERT INTO HISTORY (SHAREID) "
                           "VALUES (1);");
    // RAISE(ABORT) makes SQLite undo the statement and report an error to the plug-in, so each
    // kind of write fails while reading still works.
    for (const char* trigger :
         {"CREATE TRIGGER a BEFORE INSERT ON PERMISSION BEGIN SELECT RAISE(ABORT, 'no'); END;",
          "CREATE TRIGGER b BEFORE DELETE ON PERMISSION BEGIN SELECT RAISE(ABORT, 'no'); END;",
          "CREATE TRIGGER c BEFORE UPDATE ON SHARE BEGIN SELECT RAISE(ABORT, 'no'); END;",
          "CREATE TRIGGER f BEFORE DELETE ON SHARE BEGIN SELECT RAISE(ABORT, 'no'); END;",
          "CREATE TRIGGER d BEFORE INSERT ON PLUGIN_CONFIG BEGIN SELECT RAISE(ABORT, 'no'); END;",
          "CREATE TRIGGER e BEFORE DELETE ON HISTORY BEGIN SELECT RAISE(ABORT, 'no'); END;"})
        sqlite(database(), trigger);
    const std::string ids = "shareid=" + std::to_string(share) + "&userid=4";
    EXPECT_EQ("addusertoshare|0|", envelope("addusertoshare", ids));
    EXPECT_EQ("deleteuserfromshare|0|", envelope("deleteuserfromshare", ids));
    // The share has a permission row, and deletes are refused in both PERMISSION and SHARE, so no
    // part of this deletion can go through.
    EXPECT_EQ("deleteshare|0|", envelope("deleteshare", "shareid=" + std::to_string(share)));
    EXPECT_EQ("setallowpublicaccess|0|",
              envelope("setallowpublicaccess",
                       "shareid=" + std::to_string(share) + "&allowpublicaccess=1"));
    EXPECT_EQ("<shares></shares>", ask("updateshare", "",
                                       formOf({{"shareid", std::to_string(share)},
                                               {"sharename", "X"},
                                               {"sharelocation", folders.file("Docs")}})));
    // Both settings live in PLUGIN_CONFIG and are written by an insert there, so the one trigger
    // stops this request and the next.
    EXPECT_EQ("setshowgs|0|", envelope("setshowgs", "show=0"));
    EXPECT_EQ("setcustomheader|0|", envelope("setcustomheader", "customheader=x"));
    EXPECT_EQ("clearhistory|0|", envelope("clearhistory"));
    // The refused deletion and update left the share row in place.
    EXPECT_EQ("1\n", sqlite(database(), "select count(*) from SHARE;"));
}

TEST_F(PorticoPluginTest, TheTwoSettingsAndTheirDefaults)
{
    EXPECT_EQ("showgs|1|", envelope("showgs"));
    EXPECT_EQ("setshowgs|1|", envelope("setshowgs", "show=0"));
    EXPECT_EQ("showgs|0|", envelope("showgs"));
    // Any number but 0 switches the setting on, and it reads back as 1, not as the -1 that was
    // sent.
    EXPECT_EQ("setshowgs|1|", envelope("setshowgs", "show=-1"));
    EXPECT_EQ("showgs|1|", envelope("showgs"));
    // The field name is wrong on purpose. A missing "show" answers 0 and does not fall back to a
    // default.
    EXPECT_EQ("setshowgs|0|", envelope("setshowgs", "shown=0"));
    EXPECT_EQ("DEFAULT_IMAGE",
              xmlText(ask("getcustomheader"), "/configitems/configitem/customheader"));
    EXPECT_EQ("setcustomheader|0|", envelope("setcustomheader"));
    // Decoded, the value is "A & B<x>". Tags stay in the header text, unlike in a share name, so
    // the reply has to escape them.
    EXPECT_EQ("setcustomheader|1|", envelope("setcustomheader", "customheader=A+%26+B%3Cx%3E"));
    const std::string header = ask("getcustomheader");
    // Comes before the comparison because an unescaped "&" or "<x>" would break the reply's XML,
    // and the text could not be read from it.
    ASSERT_TRUE(xmlWellFormed(header)) << header;
    EXPECT_EQ("A & B<x>", xmlText(header, "/configitems/configitem/customheader"));
}

TEST_F(PorticoPluginTest, TheHistoryPageNeedsItsThreeNumbers)
{
    // One download by an anonymous visitor and one later upload by ann, for different shares, so
    // the filter, the order and the share choice each have something to tell apart.
    sqlite(database(), "INSERT INTO HISTORY (SHAREID, SHARELOCATION, DATE, FILESIZE, USERID, "
                       "USERNAME, ISUPLOAD) VALUES (1, '/a', '2020-01-01 00:00:00', 10, -1, "
                       "'Anonymous', 0), (2, '/b', '2020-01-02 00:00:00', 10, 3, 'ann', 1);");
    // "max" is missing, so the answer is an empty page and not one with some default length.
    EXPECT_EQ("<histories><meta></meta></histories>", ask("gethistory", "offset=0&shareid=-1"));
    // A shareid of -1 takes the history of all shares: the two rows belong to shares 1 and 2. The
    // later one comes first.
    const std::string all = ask("gethistory", "offset=0&max=10&shareid=-1");
    EXPECT_EQ("2", xmlText(all, "/histories/meta/totalrecords"));
    EXPECT_EQ("ann", xmlText(all, "/histories/history[1]/username"));
    // The filter UL keeps the rows with ISUPLOAD set, here the one of ann.
    EXPECT_EQ("1", xmlText(ask("gethistory", "offset=0&max=10&shareid=-1&filter=UL"),
                           "/histories/meta/totalrecords"));
    EXPECT_EQ("clearhistory|1|", envelope("clearhistory"));
    EXPECT_EQ("0", xmlText(ask("gethistory", "offset=0&max=10&shareid=-1"),
                           "/histories/meta/totalrecords"));
}

TEST_F(PorticoPluginTest, QuickShareMakesOnePublicSharePerFolder)
{
    for (const char* name : {"Trip.2011", "my_folder", "Other"})
        Poco::File(folders.file(name)).createDirectories();
    // A second folder whose last step is also "Other", to make the derived share names collide
    // further down.
    Poco::File(folders.file("elsewhere/Other")).createDirectories();
    // The owner's session on this computer.
    const Caller local = owner();
    const std::string first =
        ask("quickshare", "", "sharelocation=" + folders.file("Trip.2011"), local);
    ASSERT_TRUE(xmlWellFormed(first)) << first;
    // The share name comes from the folder's last step, cut at the dot: "Trip.2011" gives "Trip".
    EXPECT_EQ("Trip", xmlText(first, "/shares/share/sharename"));
    EXPECT_EQ("1", xmlText(first, "/shares/share/allowpublicaccess"));
    EXPECT_EQ("||0|0|1\n", sqlite(database(), "select VIEWMODE, VALIDITYPERIOD, SHARESIZELIMIT, "
                                              "VIEWSIZE, THUMBSIZE from SHARE;"));
    const std::string again =
        ask("quickshare", "", "sharelocation=" + folders.file("Trip.2011"), local);
    // Position 0 means that the answer begins with the duplicate mark. The same folder gives back
    // the existing share, with the same id as on the line below, and no second row.
    EXPECT_EQ(0u, again.find("<shares><meta><duplicate>1</duplicate></meta><share>")) << again;
    EXPECT_EQ(xmlText(first, "/shares/share/shareid"), xmlText(again, "/shares/share/shareid"));

    const std::string numbered =
        xmlText(ask("quickshare", "", "sharelocation=" + folders.file("my_folder"), local),
                "/shares/share/sharename");
    EXPECT_FALSE(numbered.empty());
    // "my_folder" is not used as the name. The share gets one made of digits alone, and the test
    // leaves its value open.
    EXPECT_EQ(std::string::npos, numbered.find_first_not_of("0123456789")) << numbered;
    ask("quickshare", "", "sharelocation=" + folders.file("Other"), owner());
    const std::string taken =
        xmlText(ask("quickshare", "", "sharelocation=" + folders.file("elsewhere/Other")),
                "/shares/share/sharename");
    // The name "Other" belongs to the first folder by now, so the second gets it with something
    // appended: it still starts with "Other" but is longer than those 5 letters.
    EXPECT_EQ(0u, taken.find("Other")) << taken;
    EXPECT_GT(taken.size(), 5u);

    struct Refusal {
        const char* name;
        std::string body;
        Caller who;
        const char* answer;
    };
    // Role 30 gets the same empty list as an owner with a bad folder. The callers further down get
    // an authentication envelope instead, so the two kinds of refusal must stay apart.
    const std::vector<Refusal> refusals = {
        {"a guest from elsewhere", "sharelocation=" + folders.path(), caller(70, 30, 0),
         "<shares></shares>"},
        {"no location", "viewmode=LIST", local, "<shares></shares>"},
        {"a missing folder", "sharelocation=" + folders.file("none"), local, "<shares></shares>"},
        {"outside the allowed paths", "sharelocation=" + folders.file("Other/../my_folder"), local,
         "<shares></shares>"},
    };
    for (const Refusal& r : refusals)
        EXPECT_EQ(r.answer, ask("quickshare", "", r.body, r.who)) << r.name;
    // A program on this computer without the owner's session is refused like a remote one.
    for (const Caller& who : {caller(70, 0, 0), caller(70, 0, 100)})
        EXPECT_EQ("Authentication Failed|0|Bad Role",
                  envelope("quickshare", "", "sharelocation=" + folders.path(), who));
    EXPECT_EQ("Authentication Failed|0|Bad Source",
              envelope("quickshare", "", "sharelocation=" + folders.path(), caller(0, 0, 100)));
}

TEST_F(PorticoPluginTest, ANameTheShareAddressCannotCarryIsRefusedWithTheReason)
{
    Poco::File(folders.file("kept")).createDirectories();
    const int kept = addShare("Kept", folders.file("kept"));
    ASSERT_GT(kept, 0);
    const std::string slash =
        "Use a share name without \"/\": the share's address would end the name there.";
    const std::string dots =
        "Use a share name other than \".\" and \"..\": browsers drop such a step of an address.";
    const std::string nul =
        "Use a share name without the character NUL: the stored name would end there.";
    // Names with a NUL are built with an explicit length, since a plain literal would end at that
    // character. The reasons follow from the name as it would be stored: " .. " counts as ".."
    // once trimmed, "x<b>/</b>y" becomes "x/y", and "<b></b>" becomes empty.
    const struct {
        std::string name;
        std::string reason;  ///< "" for a name the address carries
    } cases[] = {
        // Cut at the NUL, these would be stored as "..", "" and "a".
        {std::string("..\0x", 4), nul},
        {std::string("\0x", 2), nul},
        {std::string("a\0", 2), nul},
        {"a/b", slash},
        {"/", slash},
        {"x<b>/</b>y", slash},  // as stored: the tags go
        {".", dots},
        {"..", dots},
        {" .. ", dots},
        {"", "Give the share a name."},
        {"  ", "Give the share a name."},
        {"<b></b>", "Give the share a name."},
        {"Caf\xC3\xA9", ""},
        {"Tom & Jerry", ""},
        {"Bob's", ""},
        {"No #1", ""},
        {"a..b", ""},
        {"50% ?", ""},
    };
    // Counts the stored names and also names the folder for the next one. After a refusal the
    // number stays, so the next case uses the same folder again; that works just because a refused
    // add shares nothing.
    int made = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string location = folders.file("folder" + std::to_string(made));
        Poco::File(location).createDirectories();
        const std::string added =
            ask("addshare", "", formOf({{"sharename", c.name}, {"sharelocation", location}}));
        // Runs after the add, because addshare refuses a name that is taken. An update may give a
        // share the name another one has, so renaming the kept share to the name just added goes
        // through.
        const std::string renamed = ask("updateshare", "",
                                        formOf({{"shareid", std::to_string(kept)},
                                                {"sharename", c.name},
                                                {"sharelocation", folders.file("kept")}}));
        if (c.reason.empty()) {
            ++made;
            EXPECT_EQ(c.name, xmlText(added, "/shares/share/sharename")) << added;
            EXPECT_EQ(c.name, xmlText(renamed, "/shares/share/sharename")) << renamed;
        } else {
            EXPECT_EQ("addshare|0|" + c.reason, envelopeOf(added)) << added;
            EXPECT_EQ("updateshare|0|" + c.reason, envelopeOf(renamed)) << renamed;
        }
    }
    // Only the names the address carries were stored; the kept share keeps the last of them.
    EXPECT_EQ(std::to_string(made + 1) + "\n", sqlite(database(), "select count(*) from SHARE;"));
    EXPECT_EQ("50% ?\n", sqlite(database(), "select SHARENAME from SHARE where SHAREID=" +
                                                std::to_string(kept) + ";"));
}

TEST_F(PorticoPluginTest, NoRoadSharesTheRootTheDataRootOrTheProgramFolderNorAFolderHoldingOne)
{
    Poco::File(folders.file("fine")).createDirectories();
    const std::string added =
        ask("addshare", "", "sharename=Fine&sharelocation=" + folders.file("fine"));
    const std::string id = xmlText(added, "/shares/share/shareid");
    ASSERT_NE("", id) << added;
    const std::string program = Orvane::Util::getExeDirectory();
    // Encodes "&", "=" and "+" too. In a form body they would split the path into fields or turn
    // into a space, and the request would then name another folder.
    const auto urlEncoded = [](const std::string& text) {
        std::string out;
        Poco::URI::encode(text, "&=+", out);
        return out;
    };
    // Each protected folder appears together with its parent, because sharing the parent would
    // share the folder too. "profiles/.." is the data root written in a roundabout way.
    const std::vector<std::string> refused = {
        "/",
        root.path(),
        root.path() + "/profiles/..",
        Poco::Path(root.path()).parent().toString(),
        program,
        Poco::Path(program).parent().toString(),
    };
    for (const std::string& location : refused) {
        SCOPED_TRACE(location);
        const std::string body = "sharename=Bad&sharelocation=" + urlEncoded(location);
        EXPECT_EQ("<shares></shares>", ask("addshare", "", body));
        // The update names the existing share, so it is the location that has it refused and not
        // an unknown id.
        EXPECT_EQ("<shares></shares>", ask("updateshare", "", body + "&shareid=" + id));
        EXPECT_EQ("<shares></shares>",
                  ask("quickshare", "", "sharelocation=" + urlEncoded(location)));
    }
    EXPECT_EQ("1\n", sqlite(database(), "select count(*) from SHARE;"));
    // The count alone would miss an update that moved the share, so the stored folder is compared
    // as well.
    EXPECT_EQ(folders.file("fine") + "\n", sqlite(database(), "select SHARELOCATION from SHARE;"));
}

TEST_F(PorticoPluginTest, TheEmailAddressesOfAShare)
{
    // The name is sent as " Holiday Photos " and trimmed before it goes into the address. The
    // whole address comes back percent-encoded, so even its "://" appears as "%3A%2F%2F".
    const std::string address = ask("getprivateurlforemail", "sharename=+Holiday+Photos+");
    EXPECT_EQ(0u, address.find("http%3A%2F%2F")) << address;
    // The port is asked from the profile manager, and the host name depends on the machine, so the
    // test compares the start and the end of the address and leaves the middle open.
    const std::string tail =
        "%3A" + std::to_string(Orvane::UserManager()->getProfileManager()->getHTTPPort()) +
        "%2Fapp%2Fportico%2Fshare%2FHoliday%20Photos%2F";
    EXPECT_EQ(tail, address.substr(address.size() - tail.size())) << address;
    EXPECT_EQ("", ask("getprivateurlforemail", "name=x"));
    // The address is built from the name alone: a share that does not exist gets one too.
    const std::string open = ask("geturlforemail", "sharename=no+such+share");
    EXPECT_NE(std::string::npos, open.find("%2Fapp%2Fportico%2Fshare%2Fno%20such%20share%2F"))
        << open;
    EXPECT_EQ("", ask("geturlforemail"));
}

TEST_F(PorticoPluginTest, AnEmailIsRefusedForEachBadField)
{
    // A complete set of valid fields except "from", which each body puts in front. A case built on
    // it can therefore fail just on the field it spoils.
    const std::string good = "message=hi&sharename=s&toemailid=lee%40example.org"
                             "&replyto=kim%40example.org&url=http%3A%2F%2Fx%2F";
    struct Case {
        std::string body;
        const char* reason;
    };
    // "+++" decodes to three spaces. A space is an allowed character, but a name of nothing else
    // is refused with the same reason as the hyphen in "Kim-Lee".
    const std::vector<Case> cases = {
        {"from=Kim-Lee&" + good, "Only letters [A-z] and Space are allowed in Your Name Field"},
        {"from=+++&" + good, "Only letters [A-z] and Space are allowed in Your Name Field"},
        {"from=Kim&message=m&sharename=s&toemailid=nobody&replyto=kim%40example.org",
         "Invalid Email ID"},
        {"from=Kim&message=m&sharename=s&toemailid=lee%40example.org&replyto=x",
         "From Email ID is invalid"},
        {"from=Kim&publicshare=TRUE&userid=1x&" + good, "Invalid User ID"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.reason, xmlText(ask("sendsharetoemail", "", c.body), "/emailstatus/reason"))
            << c.body;
    // A missing field, or a guest that does not exist: status 0 without a reason.
    EXPECT_EQ("<emailstatus><status>0</status></emailstatus>",
              ask("sendsharetoemail", "", "from=Kim"));
    // An empty userid is treated as a guest who is not found and gets no reason, while "1x" above
    // is refused as an invalid number.
    EXPECT_EQ("<emailstatus><status>0</status></emailstatus>",
              ask("sendsharetoemail", "", "from=Kim&publicshare=1&userid=&" + good));
}

TEST_F(PorticoPluginTest, WithoutAnImageCacheFileNoneIsMade)
{
    EXPECT_FALSE(plugin.imageDatabase());
    // Having no cache is not an error: clearing succeeds, and the next check makes sure that it
    // created no file.
    EXPECT_EQ("clearcache|1|", envelope("clearcache"));
    EXPECT_FALSE(
        Poco::File(root.profileRoot("alice") + "/userdata/portico/imagecache.db").exists());
    EXPECT_TRUE(Poco::File(root.profileRoot("alice") + "/userdata/portico").isDirectory());
}

/// A profile that still has the image cache of an earlier installation.
class PorticoImageCacheTest : public PorticoPluginTest {
protected:
    void prepare() override
    {
        // SQLite creates a missing database file but not the folders above it.
        Poco::File(Poco::Path(cache()).parent()).createDirectories();
        // One large image of share 1 and a tiny one of share 2. The size makes the freed space
        // visible in the file later, and the quote in the name "a'b.jpg" checks that names are
        // passed to SQL correctly. VIEWIMAGECACHE is left out so that the test can see the plug-in
        // add it.
        sqlite(cache(), "CREATE TABLE THUMBNAILCACHE (FILENAME TEXT primary key, SIZE INTEGER, "
                        "SHAREID INTEGER, THUMBNAIL BLOB);"
                        "INSERT INTO THUMBNAILCACHE VALUES ('128_/a''b.jpg', 10, 1, "
                        "zeroblob(200000)), ('128_/c.jpg', 10, 2, x'ffd8');");
    }
    std::string cache() const
    {
        return root.profileRoot("alice") + "/userdata/portico/imagecache.db";
    }
};

TEST_F(PorticoImageCacheTest, DeletingAShareOrClearingTheCacheRemovesItsImages)
{
    ASSERT_TRUE(plugin.imageDatabase());
    EXPECT_EQ("1\n",
              sqlite(cache(), "select count(*) from sqlite_master where name='VIEWIMAGECACHE';"));
    // An ASSERT, because the next line dereferences the result.
    ASSERT_TRUE(plugin.imageDatabase()->getThumbnail("128_/a'b.jpg", 10));
    EXPECT_EQ(200000u, plugin.imageDatabase()->getThumbnail("128_/a'b.jpg", 10)->getTotalBytes());
    // The size belongs to the key: the stored image has SIZE 10, so asking with 11 finds nothing.
    EXPECT_FALSE(plugin.imageDatabase()->getThumbnail("128_/a'b.jpg", 11));
    // portico.db holds no share 1 in this test. The images go by their SHAREID even so, and those
    // of share 2 stay.
    EXPECT_EQ("deleteshare|1|", envelope("deleteshare", "shareid=1"));
    EXPECT_EQ("128_/c.jpg\n", sqlite(cache(), "select FILENAME from THUMBNAILCACHE;"));
    // Taken after the large image was deleted. By default SQLite keeps freed pages in the file, so
    // the space of about 200000 bytes is still counted here.
    const auto size = Poco::File(cache()).getSize();
    EXPECT_EQ("clearcache|1|", envelope("clearcache"));
    EXPECT_EQ("0\n", sqlite(cache(), "select count(*) from THUMBNAILCACHE;"));
    // Deleting rows would leave the file as large as before, so a smaller file shows that clearing
    // the cache also gives the free pages back.
    EXPECT_LT(Poco::File(cache()).getSize(), size);
}

/// A profile whose portico.db still has the legacy users.
class PorticoMigrationTest : public PorticoPluginTest {
protected:
    void prepare() override
    {
        Poco::File(dataFolder()).createDirectories();
        // Guests "amy" (id 1) and "bo" (id 2) exist already; the legacy ids overlap them.
        RawConfigDb profile;
        // Opened with the profile's own key ahead of the log-in, and closed again below so that
        // the log-in finds the file free.
        ASSERT_TRUE(profile.openDB(root.database("alice"), kKey));
        for (const char* name : {"amy", "bo"})
            ASSERT_TRUE(profile.guestUserAdd(
                Data::GuestUserPtr(new Data::GuestUser(name, Util::getSHA1Hash("old")))));
        // Set after amy and bo were added, so it stops just the guests that the migration tries to
        // add.
        if (refuseGuests)
            profile.run("CREATE TRIGGER refuse BEFORE INSERT ON GUESTUSER BEGIN SELECT "
                        "RAISE(ABORT, 'refused'); END;");
        profile.closeDB();
        // Opening the database through the plug-in's own class creates its tables, among them the
        // USER table filled below. It is closed before sqlite() writes the rows.
        PorticoDB legacy;
        ASSERT_TRUE(legacy.openDB(database(), ""));
        legacy.closeDB();
        // USER ids 1..5: amy and bo are guests already, the others are added (ids 3, 4, 5),
        // so a guest id given to one legacy user is the legacy id of another.
        sqlite(database(),
               "INSERT INTO USER (USERID, USERNAME, USERPASSWORD) VALUES "
               "(1, 'cy', 'plain pass'), (2, 'amy', 'x'), (3, 'di', '" +
                   Util::getSHA1Hash("lower") + "'), (4, 'bo', 'y'), (5, 'ed', '" +
                   Poco::toUpper(Util::getSHA1Hash("upper")) +
                   "');"
                   "INSERT INTO PERMISSION (SHAREID, USERID, WRITEMODE) VALUES "
                   "(1, 1, 0), (1, 2, 0), (1, 3, 0), (1, 4, 0), (1, 5, 0);"
                   "INSERT INTO HISTORY (SHAREID, USERID) VALUES (1, 1), (1, 3), (1, 5);");
    }
    // Read by prepare(), which SetUp calls, so a test body would set it too late. A derived
    // fixture sets it in its own prepare().
    bool refuseGuests = false;
};

TEST_F(PorticoMigrationTest, LegacyUsersBecomeGuestsAndTheirRowsMoveOnce)
{
    // Added in name order: cy 3, di 4, ed 5.
    const std::map<std::string, int> expected = {
        {"amy", 1}, {"bo", 2}, {"cy", 3}, {"di", 4}, {"ed", 5}};
    for (const auto& guest : expected)
        EXPECT_EQ(guest.second,
                  Orvane::UserManager()->getGuestUserManager()->getGuestUserId(guest.first))
            << guest.first;
    // By row: cy 1 to 3, amy 2 to 1, di 3 to 4, bo 4 to 2, ed 5 to 5. Replacing one id after
    // another in place would go wrong: cy's row would become 3, then 4 with di's, then 2 with
    // bo's. Each row has to move exactly once from its legacy id.
    EXPECT_EQ("3\n1\n4\n2\n5\n", sqlite(database(), "select USERID from PERMISSION order by ID;"));
    EXPECT_EQ("3\n4\n5\n", sqlite(database(), "select USERID from HISTORY order by HISTORYID;"));
    // The table is dropped after the move, so a later start finds no legacy users to move again.
    EXPECT_EQ("", sqlite(database(), "select name from sqlite_master where name='USER';"));
    // The passwords log in as the guest log-in checks them.
    EXPECT_EQ(3, API::GuestUserManager::getGuestUserID("cy", "plain pass"));
    // The stored password was already a SHA-1 hash and has to be taken over as it is; hashing it
    // again would make this log-in fail. For cy, stored as plain text, the hash had to be made.
    EXPECT_EQ(4, API::GuestUserManager::getGuestUserID("di", "lower"));
    // The hash was stored in capital letters, so the letter case of a legacy hash must not matter.
    EXPECT_EQ(5, API::GuestUserManager::getGuestUserID("ed", "upper"));
}

class PorticoRefusedMigrationTest : public PorticoMigrationTest {
protected:
    void prepare() override
    {
        // Has to be set before the base class runs, since that is where the flag decides whether
        // the trigger is created.
        refuseGuests = true;
        PorticoMigrationTest::prepare();
    }
};

TEST_F(PorticoRefusedMigrationTest, AGuestThatCannotBeAddedChangesNothing)
{
    // Amy and bo are guests already, so their rows could have been moved to ids 1 and 2. They keep
    // 2 and 4: one guest that cannot be added stops the whole move.
    EXPECT_EQ("1\n2\n3\n4\n5\n", sqlite(database(), "select USERID from PERMISSION order by ID;"));
    EXPECT_EQ("1\n3\n5\n", sqlite(database(), "select USERID from HISTORY order by HISTORYID;"));
    // The USER table stays with all five rows, so the permissions and history still refer to users
    // that exist.
    EXPECT_EQ("5\n", sqlite(database(), "select count(*) from USER;"));
}

}  // namespace
