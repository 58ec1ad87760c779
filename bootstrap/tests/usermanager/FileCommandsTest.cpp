// The folder, listing, path, link, browser and capability commands, through the real dispatcher and
// sync proxy.

#include "usermanager/FileCommandSupport.h"

#include "dispatch/SyncProxyTesting.h"

#include "orvane/listing/FileListing.h"
#include "orvane/profile/RootListManager.h"
#include "orvane/profile/RootListManagerAccessor.h"
#include "orvane/util/PathContainment.h"
#include "support/ArgumentRecorder.h"
#include "support/ManualClock.h"
#include "support/ScopedWorkingDir.h"

#include <Poco/URI.h>

using namespace Orvane;
using namespace Orvane::Test;

namespace {

// The answer of "getcapabilities", byte for byte.
const std::string kCapabilities =
    "<capabilities><capability><supportsraw>1</supportsraw>"
    "<supportedimageformats>jpg;jpeg;png;cr2;nef;crw;arw;raf;pef</supportedimageformats>"
    "<supportfavorites>1</supportfavorites></capability></capabilities>";

// A folder with a sub-folder, a song, a picture and a text.
class ListingCommandTest : public FileCommandTest {
protected:
    // The canonical form is needed because the tests build expected paths from `base` and compare
    // them as text; a symbolic link in the temporary path would make them differ.
    ListingCommandTest() : base(Util::canonicalPath(files.path()))
    {
        // The temporary folder is on no root list, so the restriction to roots is switched off to
        // let the commands read it.
        Orvane::RootListManager()->enableRoots(false);
        Poco::File(base + "/sub").createDirectories();
        // The blank in the name serves the double-decoding case of SplitFilePaths.
        Poco::File(base + "/a b").createDirectories();
        // One audio file, one picture and one that is neither, so that the "audio" and "pictures"
        // filters give results that differ from each other and from the full listing.
        for (const char* name : {"song.mp3", "photo.jpg", "notes.txt"})
            writeFile(base + "/" + name, "x");
        start();
    }

    // Must stay declared before `base`: members are initialised in this order, and the initialiser
    // of `base` reads the path of `files`.
    TempDir files;
    std::string base;
};

// The handlers pass their parameters to the listing functions as the table says and the text back
// unchanged.
TEST_F(ListingCommandTest, FileListParameters)
{
    // formValue() also encodes the slashes, so the handler has to decode the value before it can
    // use the path.
    const std::string path = "path=" + formValue(base);
    struct Case {
        std::string body;
        std::string expected;
    };
    // The expected texts come from the listing function itself, called with the arguments the
    // handler should pass. The table therefore checks the translation: a missing start is 0, a
    // missing limit is -1, a non-numeric start counts as 0, and filter names are case-sensitive,
    // so "Audio" is treated as no filter. Without a path the fail element is the answer.
    const Case cases[] = {
        {path, Util::getFileListXML(base, 0, -1, "", "")},
        {path + "&filter=audio", Util::getFileListXML(base, 0, -1, "audio", "")},
        {path + "&filter=pictures", Util::getFileListXML(base, 0, -1, "pictures", "")},
        {path + "&filter=Audio", Util::getFileListXML(base, 0, -1, "", "")},
        {path + "&filter=usbdrives", Util::getFileListXML(base, 0, -1, "usbdrives", "")},
        {path + "&start=1&limit=2", Util::getFileListXML(base, 1, 2, "", "")},
        {path + "&start=abc&limit=1", Util::getFileListXML(base, 0, 1, "", "")},
        {path + "&search=^n", Util::getFileListXML(base, 0, -1, "", "^n")},
        // Both separators become the native one.
        {"path=" + formValue(base + "\\sub"), Util::getFileListXML(base + "/sub", 0, -1, "", "")},
        {"start=0", "<filelistfail></filelistfail>"},
    };
    // The cases differ where they should.
    ASSERT_NE(cases[0].expected, cases[1].expected);
    // The indices refer to rows of the table: 5 is "start=1&limit=2" and 6 is "start=abc&limit=1".
    // Insert new cases at the end or adjust them. If two such texts were equal, a handler that
    // ignored the parameter would pass unnoticed.
    ASSERT_NE(cases[0].expected, cases[5].expected);
    ASSERT_NE(cases[5].expected, cases[6].expected);
    // The "usbdrives" listing of this folder is an empty text, which shows that the name is passed
    // on; treated as no filter, it would list the folder.
    EXPECT_EQ("", cases[4].expected);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(c.expected, ask(webCommand("getfilelist", c.body, "")));
    }
    // Read from the body, not the query.
    EXPECT_EQ("<filelistfail></filelistfail>", ask(webCommand("getfilelist", "", path)));
}

namespace {

/// Whether the calling thread queued a sync-proxy reply since the hook was set.
thread_local bool repliedOnThisThread = false;

}  // namespace

// The owner's listing, its gate included, is answered on the thread of the web request that
// hands it over, so that listings of several clients run side by side; a guest's still goes to
// the service thread (and on to the guests' plug-in, here missing).
TEST_F(ListingCommandTest, OwnersListingIsAnsweredOnTheRequestingThread)
{
    // `here` says whether the reply must be queued by the thread that hands the request over.
    struct Case {
        int source;
        int role;
        bool loggedIn;
        bool here;
        std::string expected;  // the reply's body, or its envelope's message
    };
    const std::string listing = Util::getFileListXML(base, 0, -1, "", "");
    // The first three are settled on this thread, refusals for a missing profile and a wrong
    // source included. Role 30 is a guest: its request goes to the service thread and ends in "Bad
    // Role".
    const Case cases[] = {
        {70, 100, true, true, listing},
        {70, 100, false, true, "No Profile Available for Operation"},
        {50, 100, true, true, "Bad Source"},
        {70, 30, true, false, "Bad Role"},
    };
    // The hook runs on the thread that queues the reply, and the flag is thread_local: the service
    // thread sets its own copy and leaves this one false. The plus sign turns the lambda into a
    // plain function pointer.
    System::Testing::syncProxyReplyQueued = +[] { repliedOnThisThread = true; };
    for (const Case& c : cases) {
        SCOPED_TRACE("source " + std::to_string(c.source) + " role " + std::to_string(c.role) +
                     (c.loggedIn ? " logged in" : ""));
        factory.profiles->loggedIn = c.loggedIn;
        // Cleared for each case, or the true left by an earlier one would count for the guest's
        // request.
        repliedOnThisThread = false;
        Data::MessagePtr request =
            webCommand("getfilelist", "path=" + formValue(base), "", c.source, c.role);
        // This call is what lets the owner's listing run on the calling thread; ask() is not used
        // here, since the flag has to be read between handing over and collecting.
        System::SyncProxyTokenPtr token = Orvane::SyncProxyService()->SyncProxyStraight(request);
        // An answer made on this thread is already queued when the call above returns, so the flag
        // has its final value here.
        const bool here = repliedOnThisThread;
        const std::vector<Data::MessagePtr> replies = collectReplies(*token);
        EXPECT_EQ(c.here, here);
        EXPECT_EQ(1u, replies.size());
        // The count was only an EXPECT, so the loop must skip the case itself before replies[0] is
        // read from an empty vector.
        if (replies.size() != 1) continue;
        const std::string body = bodyOf(replies[0]);
        // A listing is compared as the raw body, a refusal by the message inside its envelope.
        EXPECT_EQ(c.expected, c.expected == listing ? body : envelopeOf(body).message);
    }
    // The hook is global and would otherwise go on being called during later tests.
    System::Testing::syncProxyReplyQueued = nullptr;
    factory.profiles->loggedIn = true;
}

// Both commands read their form from the body; the directory given in the query is ignored and
// yields the fail element.
TEST_F(ListingCommandTest, DirectoryListAndPosition)
{
    EXPECT_EQ(Util::getDirectoryListXML(base),
              ask(webCommand("getdirectorylist", "directory=" + formValue(base), "")));
    // Makes sure the listing compared above has content, since two empty texts would be equal as
    // well.
    EXPECT_NE(std::string::npos, Util::getDirectoryListXML(base).find("sub"));
    EXPECT_EQ("<directorylistfail></directorylistfail>",
              ask(webCommand("getdirectorylist", "", "directory=" + formValue(base))));

    const std::string at = "path=" + formValue(base) + "&name=song.mp3";
    struct Case {
        std::string body;
        std::string expected;
    };
    // Unlike "getfilelist", this command turns "usbdrives" into no filter. When either the path or
    // the name is missing, the answer is an empty entries element.
    const Case cases[] = {
        {at, Util::getFileListPosXML(base, "", "song.mp3")},
        {at + "&filter=audio", Util::getFileListPosXML(base, "audio", "song.mp3")},
        {at + "&filter=usbdrives", Util::getFileListPosXML(base, "", "song.mp3")},
        {"path=" + formValue(base), "<entries></entries>"},
        {"name=song.mp3", "<entries></entries>"},
    };
    // Guards the filter case: the song's position must differ between the full and the audio
    // listing, or ignoring the filter would go unseen.
    ASSERT_NE(cases[0].expected, cases[1].expected);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(c.expected, ask(webCommand("getfilepositioninlist", c.body, "")));
    }
}

TEST_F(ListingCommandTest, SplitFilePaths)
{
    // The reply starts with the root as a value of its own, followed by one value for each folder
    // on the way.
    std::string components = "<path><value>/</value></path>";
    Poco::Path parsed(base);
    // As `base` has no trailing separator, Poco takes its last part as the file name and leaves it
    // out of depth(). For "/tmp/x" the loop adds "tmp", and getFileName() supplies "x".
    for (int i = 0; i < parsed.depth(); ++i)
        components += "<path><value>" + parsed[i] + "</value></path>";
    const std::string last = parsed.getFileName();
    struct Case {
        std::string query;
        std::string expected;
    };
    // In the escape case "%2520" is appended without formValue(): the form decoding turns it into
    // "%20" and the handler's own decoding into a blank, which matches the folder "a b". A path
    // that does not exist and an empty path both give an empty body, not an empty paths element.
    const Case cases[] = {
        {"path=" + formValue(base + "/sub"), "<paths>" + components + "<path><value>" + last +
                                                 "</value></path><path><value>sub" +
                                                 "</value></path></paths>"},
        // A trailing separator ends with an empty value.
        {"path=" + formValue(base + "/sub/"),
         "<paths>" + components + "<path><value>" + last + "</value></path><path><value>sub" +
             "</value></path><path><value></value></path></paths>"},
        // An escape written twice is decoded twice.
        {"path=" + formValue(base) + "/a%2520b", "<paths>" + components + "<path><value>" + last +
                                                     "</value></path><path><value>a b" +
                                                     "</value></path></paths>"},
        {"path=" + formValue(base + "/missing"), ""},
        {"path=", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const std::string reply = ask(webCommand("splitfilepaths", "", c.query));
        EXPECT_EQ(c.expected, reply);
        // An empty body is a valid answer here but is not an XML document, so only the others are
        // checked for form.
        if (!reply.empty()) {
            EXPECT_TRUE(xmlWellFormed(reply)) << reply;
        }
    }
    LogTap log("UserManager");
    // A missing parameter, unlike an empty one, ends in a caught exception: it is logged and
    // answered with an empty paths element. The same goes for "%25zz" further down, which the form
    // decoding accepts as "%zz" and the second decoding rejects.
    EXPECT_EQ("<paths></paths>", ask(webCommand("splitfilepaths", "", "other=1")));
    EXPECT_TRUE(hasLine(log.lines(),
                        "UserManager:Orvane::System::UserManager::onSplitFilePaths Exception ["));
    // A bad escape in the second decoding is caught the same way.
    EXPECT_EQ("<paths></paths>", ask(webCommand("splitfilepaths", "", "path=%25zz")));
}

// Needs no files or profile data, but the gate of the commands still applies, so it relies on the
// fixture's logged-in state.
TEST_F(ListingCommandTest, FixedAnswers)
{
    EXPECT_EQ(kCapabilities, ask(webCommand("getcapabilities", "", "")));
    EXPECT_TRUE(xmlWellFormed(kCapabilities));
    // Without a profile that can make one, the link query is empty.
    EXPECT_EQ("", ask(webCommand("getauthurl", "", "")));
}

// The link query authenticates its own user's links without a login cookie.
TEST_F(ListingCommandTest, AuthURLOfTheLoggedInProfile)
{
    Util::ManualClock wallClock;  // the logout's pause passes at once
    const std::string key = keyOf("alice password");
    // Writes the profile under the root with the same key that the login passes; the login would
    // fail with any other.
    layOutProfile(root, {"alice", key, "Alice", "hint", "alice@x.org"});
    std::string error;
    factory.profiles->loggedIn = false;  // the recording manager's answer, until the login
    ASSERT_TRUE(factory.profiles->loginProfile("alice", key, root.path(), false, error)) << error;
    // The gate asks the recording manager, so its flag has to be true again before the request is
    // sent.
    factory.profiles->loggedIn = true;
    const std::string reply = ask(webCommand("getauthurl", "", ""));
    // The reply is the bare query without a path; the prefix only makes it a URI that Poco can
    // split into parameters.
    Poco::URI::QueryParameters query = Poco::URI("/download?" + reply).getQueryParameters();
    // Asserted, because the lines below index three parameters, in the fixed order ts, tu, th.
    ASSERT_EQ(3u, query.size()) << reply;
    EXPECT_EQ("ts", query[0].first);
    EXPECT_EQ("tu", query[1].first);
    EXPECT_EQ("alice@127.0.0.1", query[1].second);
    EXPECT_EQ("th", query[2].first);
    EXPECT_TRUE(factory.profiles->isURLAuthOK(query[1].second, query[0].second, query[2].second));
    // Only the user differs from the accepted check before it, so the hash must depend on the user
    // it was made for.
    EXPECT_FALSE(factory.profiles->isURLAuthOK("bob@127.0.0.1", query[0].second, query[2].second));
    factory.profiles->logoutProfile();
}

// Each command with a form answers a malformed query at once (the command table's failure
// envelope), and each owner command refuses anonymous, guest and profile-less callers with the
// gate's texts.
TEST_F(ListingCommandTest, MalformedQueriesAndOwnerChecks)
{
    LogTap processor("Processor");
    struct Form {
        const char* operation;
        bool body;
    };
    // `body` tells where the command reads its form. The malformed text has to go there, because
    // the other place is not looked at.
    const Form forms[] = {{"getdirectorylist", true},      {"getfilelist", true},
                          {"getfilepositioninlist", true}, {"splitfilepaths", false},
                          {"launchexplorer", true},        {"addroot", false},
                          {"removeroot", false},           {"enableroots", false}};
    for (const Form& f : forms) {
        SCOPED_TRACE(f.operation);
        // Carries all three parameter names the forms use, each with an escape that cannot be
        // decoded, so that one text serves every command.
        const std::string bad = "path=%zz&root=%zz&enable=%zz";
        const Envelope answer = envelopeOf(
            ask(webCommand(f.operation, f.body ? bad : "", f.body ? "" : bad, 70, 100, 100)));
        // The failure envelope names the operation, has result 0 and an empty message; a gate
        // refusal would have a text there.
        EXPECT_EQ(f.operation, answer.type);
        EXPECT_EQ("0", answer.result);
        EXPECT_EQ("", answer.message);
    }

    const char* owners[] = {"getdirectorylist", "getfilelist", "getfilepositioninlist",
                            "splitfilepaths",   "getauthurl",  "launchexplorer",
                            "getcapabilities",  "addroot",     "removeroot",
                            "listroots",        "enableroots"};
    for (const char* operation : owners) {
        for (int role : {0, 100}) {
            SCOPED_TRACE(std::string(operation) + " role " + std::to_string(role));
            // Set so that each pass breaks one rule only: role 0 comes with a profile and role 100
            // without one.
            factory.profiles->loggedIn = role == 0;
            // The forms are empty on purpose. The gate's text is expected nevertheless, so the
            // gate has to answer before missing parameters are noticed.
            Data::MessagePtr reply = askReply(webCommand(operation, "", "", 70, role, 100));
            ASSERT_TRUE(reply);
            // A refusal is still an HTTP success; clients learn of it only from the envelope.
            EXPECT_EQ(200, (*reply)["HTTPResponse"]["Status"].getInt());
            EXPECT_EQ("text/xml; charset=utf-8",
                      (*reply)["HTTPResponse"]["Content-Type"].getString());
            const Envelope answer = envelopeOf(bodyOf(reply));
            EXPECT_EQ(role == 0 ? "Bad Role" : "No Profile Available for Operation",
                      answer.message);
        }
    }
    // With the profile back and the default role 100, the source 50 is all that is left to refuse
    // in the requests below.
    factory.profiles->loggedIn = true;
    LogTap root("");
    EXPECT_EQ("Bad Source", envelopeOf(ask(webCommand("listroots", "", "", 50))).message);
    EXPECT_EQ("Bad Source", envelopeOf(ask(webCommand("getfilelist", "", "", 50))).message);
    EXPECT_TRUE(
        hasLine(root.lines(), "Authentication Error: Orvane::System::UserManager::onGetFileList"));
}

// A location level of 100 is needed; levels 50 and 0 get the remote-connection message. At level
// 100 a missing location also fails, but with an empty message.
TEST_F(ListingCommandTest, LaunchExplorerOpensTheLocationForThisComputerOnly)
{
    TempDir cwd;
    // Stands in for the browser: its script is named as the launch command in the settings file
    // below and keeps the arguments it was started with.
    ArgumentRecorder browser(cwd.path(), "browser");
    writeFile(cwd.file("localconfig.xml"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<variantrow><rowentry>"
              "<name>BrowserLaunchCommand</name><type>string</type><value>" +
                  browser.script() + "</value></rowentry></variantrow>\n");
    // Entered after the settings file is written, so the file is found in the working directory.
    // Declared after `cwd`, it is destroyed first, so the directory is left before its folder is
    // deleted.
    ScopedWorkingDir inCwd(cwd.path());

    struct Case {
        std::string body;
        int location;
        const char* result;
        const char* message;
    };
    // The location holds "?", "=" and "&", which must survive form decoding and the command line
    // as one argument.
    const Case cases[] = {
        {"", 100, "0", ""},
        {"location=" + formValue("http://127.0.0.1:10001/ui/?a=1&b=2"), 50, "0",
         "Function not available when connected remotely"},
        {"location=" + formValue("http://127.0.0.1:10001/ui/?a=1&b=2"), 0, "0",
         "Function not available when connected remotely"},
        {"location=" + formValue("http://127.0.0.1:10001/ui/?a=1&b=2"), 100, "1", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body + " at " + std::to_string(c.location));
        const Envelope answer =
            envelopeOf(ask(webCommand("launchexplorer", c.body, "", 70, 100, c.location)));
        EXPECT_EQ("launchexplorer", answer.type);
        EXPECT_EQ(c.result, answer.result);
        EXPECT_EQ(c.message, answer.message);
    }
    // Only the last case started the browser, with the location as its one argument.
    EXPECT_EQ("http://127.0.0.1:10001/ui/?a=1&b=2\n", browser.arguments());
}

// The commands without work: no answer, no log line.
TEST_F(ListingCommandTest, OpenIDLoginAndCancelSyncDoNothing)
{
    // Two loggers are tapped, as a command could be noted by the service or by the command
    // processing.
    LogTap log("UserManager");
    LogTap processor("Processor");
    // Sent with all three levels 0, so not even a refusal is returned to an anonymous caller; the
    // second command comes with the owner's levels and is just as silent.
    EXPECT_TRUE(leftUnanswered(webCommand("OPENIDLOGIN", "", "", 0, 0, 0)));
    EXPECT_TRUE(leftUnanswered(webCommand("CANCELSYNC", "", "")));
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(processor.lines().empty());
}

// Each log form of a failed file command, as later commands write it.
TEST_F(ListingCommandTest, TheLogForms)
{
    LogTap log("UserManager");
    // Writes each form once through the probe, with the given method name and the text "what"
    // where an exception's message would stand.
    UserManagerProbe::logForms(*service, "onGetFSThumbImage");
    std::vector<std::string> texts;
    for (const auto& line : log.lines()) {
        // All forms are errors; the priority is checked here because the comparison below sees
        // only the texts.
        EXPECT_EQ(Poco::Message::PRIO_ERROR, line.priority);
        texts.push_back(line.text);
    }
    // The texts are compared exactly, trailing blanks included. Three forms begin with the
    // logger's name and four with the method's, so the prefix cannot be moved into `q`.
    const std::string q = "Orvane::System::UserManager::onGetFSThumbImage";
    EXPECT_EQ(std::vector<std::string>({"UserManager:" + q + ": Caught [what]",
                                        "UserManager:" + q + " Exception [what] caught ",
                                        "UserManager:" + q + " unknown exception caught ",
                                        q + " Caught UnHandled std::exception : what",
                                        q + " Caught UnHandled Unknown Exception ",
                                        q + " - Caught unhandled Poco exception [what]",
                                        q + " - Caught unknown exception "}),
              texts);
}

}  // namespace
