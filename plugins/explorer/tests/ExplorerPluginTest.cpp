// The service "explorer" in process, on the real dispatchers and sync proxy with a logged-in
// profile: the frame (checks, guest hand-off, answers), the file operations on temporary
// folders and the background copy's life, shutdown included.

#include "ExplorerPlugin.h"

#include "orvane/dispatch/Accessors.h"
#include "orvane/profile/GuestUserManager.h"
#include "orvane/profile/ProfileManager.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/runner/PluginManager.h"
#include "orvane/runner/PluginManagerAccessor.h"
#include "orvane/settings/SettingsAccessor.h"
#include "orvane/usermanager/UserManager.h"
#include "orvane/usermanager/UserManagerAccessor.h"
#include "orvane/util/Checksum.h"
#include "support/CapturedLog.h"
#include "support/DispatchTestSupport.h"
#include "support/ManualClock.h"
#include "support/ProfileSupport.h"
#include "support/ScopedWorkingDir.h"
#include "support/TestSupport.h"
#include "support/XmlLint.h"

#include <Poco/File.h>
#include <Poco/Net/HTMLForm.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

using namespace Orvane::Test;
namespace Data = Orvane::Data;
namespace System = Orvane::System;
namespace Util = Orvane::Util;
using Orvane::Explorer::ExplorerPlugin;

namespace {

// Built during static initialisation and not deleted, so it exists before the first test and
// outlives the last. No test reads it, hence the attribute.
[[maybe_unused]] CapturedLog* const kExplorerLog = new CapturedLog("Explorer");

// Lays out the profile and logs it in; SetUp depends on both using the same key.
const std::string kExplorerKey = keyOf("alice password");

/// Who asks, and from where.
struct ExplorerCaller {
    // The defaults pass the source and role checks of admit. In the tests 50 is too low a source,
    // and role 30 is a guest's.
    int source = 70;
    int role = 100;
    std::string clientIP = "127.0.0.1";
};

ExplorerCaller explorerOwner() { return ExplorerCaller(); }
ExplorerCaller explorerCaller(int source, int role)
{
    // The address keeps its local default, so a refusal comes from the source or role.
    ExplorerCaller c;
    c.source = source;
    c.role = role;
    return c;
}

/// A URL-encoded form of the fields in order.
std::string explorerForm(const std::vector<std::pair<std::string, std::string>>& fields)
{
    // A new HTMLForm is written URL-encoded unless told otherwise, so bytes such as those of "é"
    // travel escaped and come back whole when the handler decodes the form.
    Poco::Net::HTMLForm form;
    for (const auto& field : fields) form.add(field.first, field.second);
    std::ostringstream out;
    form.write(out);
    return out.str();
}

std::string bodyOf(const Data::MessagePtr& reply)
{
    // A missing reply or body reads as "", so the caller's comparison fails with a readable text
    // instead of a crash.
    if (!reply || !reply->getRawData()) return std::string();
    return std::string(reinterpret_cast<const char*>(reply->getRawData()),
                       static_cast<std::size_t>(reply->getRawDataLen()));
}

/// The envelope's type, result and message, "|"-joined.
std::string envelopeOf(const Data::MessagePtr& reply)
{
    const std::string xml = bodyOf(reply);
    std::vector<std::string> parts;
    EXPECT_TRUE(xmlTexts(
        xml, {"/commands/command/type", "/commands/command/result", "/commands/command/message"},
        parts))
        << xml;
    // EXPECT_TRUE does not end the function, and a text that did not parse may leave fewer parts;
    // padding to three keeps the indexing valid. A success without a message reads
    // "createfolder|1|".
    parts.resize(3);
    return parts[0] + "|" + parts[1] + "|" + parts[2];
}

// Each test gets its own data root, folders and plug-in, while the dispatcher, sync proxy, user
// manager and settings are reached through process-wide accessors. What a test changes in those
// has to be undone by the test or by TearDown.
class ExplorerPluginTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The static initialiser starts the shared proxy once per process, at the first test's
        // SetUp.
        static const bool proxy = Orvane::SyncProxyService()->startup(Orvane::Dispatcher());
        (void)proxy;
        ASSERT_TRUE(Orvane::UserManager()->init(""));
        // The profile has to be on disk before loginProfile can open it, and admit needs it logged
        // in before an owner's request may proceed.
        layOutProfile(root, {"alice", kExplorerKey, "Alice", "hint", "alice@x.org"});
        std::string message;
        ASSERT_TRUE(profiles()->loginProfile("alice", kExplorerKey, root.path(), false, message))
            << message;
        ASSERT_TRUE(plugin.init(buildPath("ORVANE_EXPLORER_DIR")));
        ASSERT_TRUE(plugin.startup(Orvane::Dispatcher()));
        // googletest runs TearDown even after a failed assertion in SetUp; the flag keeps it from
        // shutting down a plug-in that was not started.
        started = true;
    }
    void TearDown() override
    {
        // The plug-in goes first, so no request is handled while the profile is being logged out.
        if (started) plugin.shutdown();
        logOutWithoutPause(*profiles());
        Orvane::Settings()->getIniConfigManager()->openDB(":memory:", "");
    }

    static Data::ProfileManager* profiles() { return Orvane::UserManager()->getProfileManager(); }

    // Fields for most operations go into body as a form; START_UPLOAD takes its path from query.
    // An empty body sets no raw data at all.
    Data::MessagePtr request(const std::string& operation, const std::string& body,
                             const ExplorerCaller& who = explorerOwner(),
                             const std::string& query = "")
    {
        Data::MessagePtr m = Util::MessageUtil::createNewMessage("explorer", operation);
        m->setAuthKey(Data::AuthKey(static_cast<Data::AuthKey::AuthSource>(who.source),
                                    static_cast<Data::AuthKey::AuthRole>(who.role),
                                    Data::AuthKey::AUTH_LOCATION_TRUSTED));
        // Comes before the client address is set, because the row it fills is the one the address
        // is written to.
        Util::MessageUtil::addHTTPRequest(m, query, "POST", "/app/explorer/" + operation);
        (*m)["HTTPRequest"]["HTTPClientIP"] = who.clientIP;
        if (!body.empty())
            m->setRawData(reinterpret_cast<const unsigned char*>(body.data()), body.size());
        return m;
    }

    /// The one reply to the request (null and a failure when none came).
    Data::MessagePtr replyTo(Data::MessagePtr m)
    {
        System::SyncProxyTokenPtr token = Orvane::SyncProxyService()->SyncProxyMessage(m);
        const std::vector<Data::MessagePtr> replies = collectReplies(*token);
        // Exactly one reply is expected: none would mean a request left waiting, two that a
        // handler's answer was followed by the failure envelope of handle.
        if (replies.size() != 1) {
            ADD_FAILURE() << "replies to " << m->getOperation() << ": " << replies.size();
            return Data::MessagePtr();
        }
        return replies[0];
    }

    std::string envelope(const std::string& operation, const std::string& body,
                         const ExplorerCaller& who = explorerOwner())
    {
        return envelopeOf(replyTo(request(operation, body, who)));
    }

    /// True when the request got no reply: a later request, handled after it on the same
    /// thread, is answered while the first one's queue stays empty.
    bool unanswered(Data::MessagePtr m)
    {
        System::SyncProxyTokenPtr token = Orvane::SyncProxyService()->SyncProxyMessage(m);
        // Blocks until this second request is answered. Since requests are handled one at a time
        // and in order, a reply to the first would be in its queue by then.
        envelope("copyfilestatus", "");
        // Read before the cancel, which gives up the token.
        const bool none = token->queue.empty();
        Orvane::SyncProxyService()->cancelSync(token->uuid);
        return none;
    }

    /// Waits until no copy runs (at most SAFETY_WAIT).
    void waitForCopy()
    {
        const auto end = std::chrono::steady_clock::now() + SAFETY_WAIT;
        // Result 1 means a copy runs; any other envelope ends the loop. The deadline keeps a stuck
        // copy from hanging the test run, and the caller's own checks then show the problem.
        while (envelope("copyfilestatus", "") == "copyfilestatus|1|" &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    // Destruction runs in reverse order: the plug-in goes before the folders its copy may be
    // using, and cwd goes before the folder it points to.
    DataRoot root;
    TempDir dir;
    TempDir workingFolder;
    ScopedWorkingDir cwd{workingFolder.path()};
    ExplorerPlugin plugin;
    bool started = false;
};

}  // namespace

TEST_F(ExplorerPluginTest, TheFrameRefusesBySourceRoleAndProfileInThisOrder)
{
    writeFile(dir.file("a.txt"), "a");
    const std::string form = explorerForm({{"path", dir.path()}, {"name", "a.txt"}});
    // The cases with source 50 give "Bad Source" for the owner's and the guest's role alike, which
    // shows that the source is checked before the role. deletefile does not admit guests, so role
    // 30 is refused here rather than handed on.
    const struct {
        int source;
        int role;
        const char* expected;
    } cases[] = {
        {50, 100, "Authentication Failed|0|Bad Source"},
        {50, 30, "Authentication Failed|0|Bad Source"},
        {70, 0, "Authentication Failed|0|Bad Role"},
        {70, 30, "Authentication Failed|0|Bad Role"},  // guests may not delete
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(c.expected, envelope("deletefile", form, explorerCaller(c.source, c.role)));
    }
    // The same holds for the other operations guests may not use; createfolder and START_UPLOAD
    // are missing here because a guest's request for them is handed on.
    for (const char* operation : {"renamefile", "renameormove", "copyfile", "copyfilestatus"})
        EXPECT_EQ("Authentication Failed|0|Bad Role",
                  envelope(operation, form, explorerCaller(70, 30)))
            << operation;
    // The refused deletions must not have touched the file.
    EXPECT_TRUE(Poco::File(dir.file("a.txt")).exists());

    // Comes last because a logged-in profile is needed above. The owner now passes the source and
    // role checks and stops at the third one.
    profiles()->logoutProfile();
    EXPECT_EQ("Profile Unavailable|0|No Profile Available for Operation",
              envelope("createfolder", explorerForm({{"path", dir.path()}, {"name", "n"}})));
    EXPECT_FALSE(Poco::File(dir.file("n")).exists());
}

TEST_F(ExplorerPluginTest, RequestsOutsideTheTableGetTheFailureEnvelopeAtOnce)
{
    // A second capture, opened for this test, so that the check for an empty log covers just the
    // requests made here.
    CapturedLog log("Explorer");
    // Nobody waits for a finished upload's notice.
    EXPECT_TRUE(unanswered(request("FINISH_UPLOAD", "")));
    // Lookup is by exact name, so a change of case or an added path makes an unknown operation.
    // The empty name is answered too, with an empty type: "|0|".
    for (const char* operation : {"nosuchoperation", "CreateFolder", "createfolder/x", ""})
        EXPECT_EQ(std::string(operation) + "|0|", envelope(operation, "")) << operation;
    // An unknown operation is no exception, so handle answers it without logging.
    EXPECT_TRUE(log.lines().empty());

    // What it tells the web server it takes: the table, nothing else.
    const struct {
        const char* operation;
        bool taken;
    } cases[] = {{"createfolder", true},    {"copyfilestatus", true},
                 {"START_UPLOAD", true},    {"nosuchoperation", false},
                 {"CreateFolder", false},   {"FINISH_UPLOAD", false},
                 {"createfolder/x", false}, {"", false}};
    // Asked of the plug-in and through the dispatcher by service name; both must agree, which also
    // shows that startup registered the service.
    for (const auto& c : cases) {
        EXPECT_EQ(c.taken, plugin.takesOperation(c.operation)) << c.operation;
        EXPECT_EQ(c.taken, Orvane::Dispatcher()->takesOperation("explorer", c.operation))
            << c.operation;
    }
}

TEST_F(ExplorerPluginTest, AnUnreadableFormIsAnsweredWithTheFailureEnvelope)
{
    // "%zz" is no valid percent escape, so decoding the form fails before a field can be used. The
    // waiting request still gets result 0 with an empty message.
    for (const char* operation : {"createfolder", "renamefile", "deletefile", "copyfile"})
        EXPECT_EQ(std::string(operation) + "|0|", envelope(operation, "path=%zz&name=x"))
            << operation;
    // Fields missing: the guard keeps the default failure.
    EXPECT_EQ("renameormove|0|", envelope("renameormove", "fromname=x"));
}

TEST_F(ExplorerPluginTest, TheFileOperationsOnTheirEdges)
{
    // The folders "folder" and "other" are siblings, so a path such as "folder/../other" names an
    // existing place by a detour.
    Poco::File(dir.file("folder/inner")).createDirectories();
    writeFile(dir.file("folder/a.txt"), "a");
    writeFile(dir.file("folder/b.txt"), "b");
    Poco::File(dir.file("other")).createDirectories();
    const std::string folder = dir.file("folder");
    // The rows run in order and build on each other: a.txt cannot take the name of b.txt, becomes
    // c.txt and is then moved to "other", where it stops b.txt from being moved to the same name.
    // Reordering them changes the expected results.
    const struct {
        const char* operation;
        std::vector<std::pair<std::string, std::string>> fields;
        const char* expected;
    } cases[] = {
        {"createfolder", {{"path", folder}, {"name", "new"}}, "createfolder|1|"},
        {"createfolder", {{"path", folder + "/"}, {"name", "inner"}}, "createfolder|0|"},
        {"createfolder", {{"path", dir.file("missing")}, {"name", "x"}}, "createfolder|0|"},
        {"createfolder",
         {{"path", folder + "/../other"}, {"name", "x"}},
         "createfolder|0|New directory creation is not permitted in this folder"},
        {"renamefile",
         {{"path", folder}, {"name", "a.txt"}, {"newname", "b.txt"}},
         "renamefile|0|"},
        {"renamefile", {{"path", folder}, {"name", "gone"}, {"newname", "c.txt"}}, "renamefile|0|"},
        {"renamefile",
         {{"path", folder}, {"name", "a.txt"}, {"newname", "c.txt"}},
         "renamefile|1|"},
        {"renameormove",
         {{"fromname", folder + "/c.txt"}, {"toname", dir.file("other/c.txt")}},
         "renameormove|1|"},
        {"renameormove",
         {{"fromname", folder + "/b.txt"}, {"toname", dir.file("other/c.txt")}},
         "renameormove|0|"},
        {"renameormove",
         {{"fromname", folder + "/b.txt"}, {"toname", folder + "/../b.txt"}},
         "renameormove|0|Rename or Move is not permitted in this directory"},
        {"deletefile", {{"path", folder}, {"name", "gone"}}, "deletefile|0|"},
        {"deletefile", {{"path", folder}, {"name", "inner"}}, "deletefile|1|"},
        {"deletefile",
         {{"path", folder + "/.."}, {"name", "other"}},
         "deletefile|0|Deletion is not permitted in this directory"},
    };
    for (const auto& c : cases) {
        // The operation and its first two values tell apart rows that share an expected text.
        SCOPED_TRACE(std::string(c.operation) + " " + c.fields[0].second + " " +
                     c.fields[1].second);
        EXPECT_EQ(c.expected, envelope(c.operation, explorerForm(c.fields)));
    }
    // Checks the disk as well as the replies. b.txt still holding "b" shows that neither the
    // refused rename nor the refused move overwrote or took it.
    EXPECT_TRUE(Poco::File(dir.file("folder/new")).isDirectory());
    EXPECT_EQ("a", readFile(dir.file("other/c.txt")));
    EXPECT_EQ("b", readFile(dir.file("folder/b.txt")));
    EXPECT_FALSE(Poco::File(dir.file("folder/inner")).exists());
    // The deletion by way of "folder/.." must have left this sibling in place.
    EXPECT_TRUE(Poco::File(dir.file("other")).exists());
}

TEST_F(ExplorerPluginTest, NamesThatLeaveTheirFolderAreRefused)
{
    // keep.txt lies one level above the folder, where a name starting with "../" would reach it.
    Poco::File(dir.file("folder/sub")).createDirectories();
    writeFile(dir.file("folder/a.txt"), "a");
    writeFile(dir.file("keep.txt"), "k");
    const std::string folder = dir.file("folder");
    // Each refusal names the rule the name breaks.
    const struct {
        // The limit counts bytes, not letters: the last name has 128 + 2 + 126 = 256 bytes but
        // just 255 characters, as "é" takes two bytes in UTF-8. It is refused like the 256 plain
        // letters.
        std::string name;
        const char* reason;
    } names[] = {
        {"../x", "Use a name without \"/\"."},
        {"sub/b", "Use a name without \"/\"."},
        {".", "Use a name other than \".\" and \"..\"."},
        {"..", "Use a name other than \".\" and \"..\"."},
        {"", "Give a name."},
        {std::string(256, 'n'),
         "Use a name of at most 255 bytes (letters outside ASCII take two to four each)."},
        {std::string(128, 'n') + "\xC3\xA9" + std::string(126, 'n'),
         "Use a name of at most 255 bytes (letters outside ASCII take two to four each)."},
    };
    // Both operations that take a new name from the client must give the same reason. For the
    // rename the old name is valid, so the refusal can come from the new one alone.
    for (const auto& n : names) {
        SCOPED_TRACE(n.name);
        EXPECT_EQ(std::string("createfolder|0|") + n.reason,
                  envelope("createfolder", explorerForm({{"path", folder}, {"name", n.name}})));
        EXPECT_EQ(
            std::string("renamefile|0|") + n.reason,
            envelope("renamefile",
                     explorerForm({{"path", folder}, {"name", "a.txt"}, {"newname", n.name}})));
    }
    // The longest name a folder takes is made.
    EXPECT_EQ("createfolder|1|",
              envelope("createfolder",
                       explorerForm({{"path", folder}, {"name", std::string(255, 'n')}})));
    // Names of existing entries get the plain failure without a reason, unlike the new names
    // above.
    EXPECT_EQ("deletefile|0|",
              envelope("deletefile", explorerForm({{"path", folder}, {"name", "../keep.txt"}})));
    EXPECT_EQ("deletefile|0|",
              envelope("deletefile", explorerForm({{"path", folder}, {"name", "."}})));
    EXPECT_EQ("copyfile|0|", envelope("copyfile", explorerForm({{"path", folder},
                                                                {"name", "../keep.txt"},
                                                                {"copyto", folder + "/sub"}})));
    // No copy should have started. If one did, waiting lets it finish, so the checks below would
    // see the file it made.
    waitForCopy();
    // Where "../x" would have ended up: "folder/../x" is x in the parent folder.
    EXPECT_FALSE(Poco::File(dir.file("x")).exists());
    EXPECT_FALSE(Poco::File(dir.file("folder/sub/b")).exists());
    EXPECT_FALSE(Poco::File(dir.file("folder/sub/keep.txt")).exists());
    EXPECT_EQ("a", readFile(dir.file("folder/a.txt")));
    EXPECT_EQ("k", readFile(dir.file("keep.txt")));
    // Deleting "." would have taken the folder itself and this subfolder with it.
    EXPECT_TRUE(Poco::File(dir.file("folder/sub")).isDirectory());
}

TEST_F(ExplorerPluginTest, DeleteRemovesLinksAsLinksAndAsksWhereTheClientIs)
{
    // A separate temporary folder as the links' target: if a deletion followed a link,
    // precious.txt would be gone.
    TempDir outside;
    writeFile(outside.file("precious.txt"), "p");
    Poco::File(dir.file("folder/tree")).createDirectories();
    // One link is deleted by its own name, the other lies inside a deleted tree, so both the
    // single and the recursive deletion are covered.
    ASSERT_EQ(0, ::symlink(outside.path().c_str(), dir.file("folder/link").c_str()));
    ASSERT_EQ(0, ::symlink(outside.path().c_str(), dir.file("folder/tree/inner").c_str()));
    const std::string folder = dir.file("folder");

    EXPECT_EQ("deletefile|1|",
              envelope("deletefile", explorerForm({{"path", folder}, {"name", "link"}})));
    EXPECT_EQ("deletefile|1|",
              envelope("deletefile", explorerForm({{"path", folder}, {"name", "tree"}})));
    // Both links are gone by now, and their target has to be complete.
    EXPECT_EQ("p", readFile(outside.file("precious.txt")));
    EXPECT_FALSE(Poco::File(dir.file("folder/tree")).exists());

    // A public client naming a private Host: the client's address counts.
    writeFile(dir.file("folder/a.txt"), "a");
    // The address comes from a range reserved for documentation, so it is neither loopback nor
    // private and counts as remote.
    ExplorerCaller remote;
    remote.clientIP = "203.0.113.7";
    Data::MessagePtr m =
        request("deletefile", explorerForm({{"path", folder}, {"name", "a.txt"}}), remote);
    (*m)["HTTPRequest"]["HTTPHostIP"] = "127.0.0.1";
    EXPECT_EQ("deletefile|0|Deletion is not permitted from remote locations and remote admin is "
              "not enabled",
              envelopeOf(replyTo(m)));
    // The refusal must come before anything is removed; the same file is needed for the allowed
    // deletion below.
    EXPECT_TRUE(Poco::File(dir.file("folder/a.txt")).exists());

    // The same client and the same file again, so the setting alone turns the refusal into a
    // success.
    Orvane::Settings()->getConfigEx()->setValue("RemoteAdmin", Data::VariantField(true));
    EXPECT_EQ("deletefile|1|",
              envelope("deletefile", explorerForm({{"path", folder}, {"name", "a.txt"}}), remote));
    // The settings are shared by the process, so the value is put back. The checks above do not
    // end the test when they fail, so this line is still reached.
    Orvane::Settings()->getConfigEx()->setValue("RemoteAdmin", Data::VariantField(false));
}

TEST_F(ExplorerPluginTest, CopyRefusesRecursionByContainmentNotByText)
{
    // "src-other" begins with the text "src" but lies beside it, not in it. Comparing paths as
    // plain text would wrongly refuse it.
    Poco::File(dir.file("src/sub")).createDirectories();
    writeFile(dir.file("src/sub/f.txt"), "f");
    Poco::File(dir.file("src-other")).createDirectories();
    Poco::File(dir.file("dest")).createDirectories();
    // Copying src into src/sub, or into itself, would keep finding its own output. Each refusal
    // has a message of its own, except for the missing destination, which gets the plain failure.
    const struct {
        std::string copyTo;
        const char* expected;
    } cases[] = {
        {dir.file("src/sub"), "copyfile|0|Copy into the destination directory will be recursive"},
        {dir.file("src"), "copyfile|0|Copy into the destination directory will be recursive"},
        {dir.file("missing"), "copyfile|0|"},
        {dir.file("dest"), "copyfile|0|Target location already exists. Delete Target first."},
        {dir.file("src-other"), "copyfile|1|"},
    };
    // Takes the name the copy would have in "dest". It has to exist before the loop reaches that
    // row.
    writeFile(dir.file("dest/src"), "already");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.copyTo);
        EXPECT_EQ(
            c.expected,
            envelope("copyfile",
                     explorerForm({{"path", dir.path()}, {"name", "src"}, {"copyto", c.copyTo}})));
        // Only the last row starts a copy. Waiting makes sure that no row is refused because of a
        // copy still running, and that the copied file is complete before it is read.
        waitForCopy();
    }
    EXPECT_EQ("f", readFile(dir.file("src-other/src/sub/f.txt")));
    // The refused copy into src/sub must not have left even an empty folder behind.
    EXPECT_FALSE(Poco::File(dir.file("src/sub/src")).exists());
    // A missing source: the default failure.
    EXPECT_EQ("copyfile|0|", envelope("copyfile", explorerForm({{"path", dir.path()},
                                                                {"name", "nothing"},
                                                                {"copyto", dir.file("dest")}})));
    // The earlier copy has ended, and the request for a missing source started no new one.
    EXPECT_EQ("copyfilestatus|0|", envelope("copyfilestatus", ""));
}

TEST_F(ExplorerPluginTest, OneCopyRunsAtATimeAndShutdownStopsItLeavingNoPartialFile)
{
    Poco::File(dir.file("src")).createDirectories();
    Poco::File(dir.file("dest")).createDirectories();
    // The copy has to be still running when the next requests arrive and when shutdown is called;
    // with a source copied too quickly, the test would no longer show a copy being stopped.
    writeSlowCopySource(dir.file("src/big.bin"), 16384);
    EXPECT_EQ("copyfile|1|", envelope("copyfile", explorerForm({{"path", dir.file("src")},
                                                                {"name", "big.bin"},
                                                                {"copyto", dir.file("dest")}})));
    EXPECT_EQ("copyfilestatus|1|", envelope("copyfilestatus", ""));
    // While it runs, another copy is refused before its form is read.
    EXPECT_EQ("copyfile|0|", envelope("copyfile", "path=%zz"));

    // The bound is set explicitly, because the time measured below is compared with the same five
    // seconds.
    Orvane::Settings()->getConfigEx()->setValue("ExplorerCopyStopWaitMs", Data::VariantField(5000));
    const auto before = std::chrono::steady_clock::now();
    // Called while the copy runs: it withdraws the registration, then asks the copy to stop and
    // waits for it.
    EXPECT_TRUE(plugin.shutdown());
    // Keeps TearDown from shutting the plug-in down a second time.
    started = false;
    // Less than the full bound means the copy obeyed the stop and the wait did not simply run out.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    EXPECT_FALSE(plugin.isCopying());
    // What had been copied so far must be gone too: a stopped copy leaves no file that looks
    // complete.
    EXPECT_FALSE(Poco::File(dir.file("dest/big.bin")).exists());
    // A copy that overran the bound would be held by the keeper; zero shows that it ended within
    // it.
    EXPECT_EQ(0u, Util::FolderCopyKeeper::held());
}

TEST_F(ExplorerPluginTest, AGuestsRequestIsDecidedByTheSharingPlugIn)
{
    // Stands in for the file-sharing plug-in by taking its service name. The plug-in "zuzevorizo"
    // is not loaded here, so admit chooses "portico".
    RecordingService portico("portico");
    portico.startup(Orvane::Dispatcher());
    Poco::File(dir.file("share")).createDirectories();
    const std::string form = explorerForm({{"path", dir.file("share")}, {"name", "made"}});
    ExplorerCaller guest = explorerCaller(70, 30);

    // Undecided: handed on as the same message, nothing answered yet.
    Data::MessagePtr first = request("createfolder", form, guest);
    // Sent without replyTo, which would report a failure, since no answer is due yet.
    System::SyncProxyTokenPtr token = Orvane::SyncProxyService()->SyncProxyMessage(first);
    // Waiting for the first message before sending the second fixes their order in the recorded
    // list.
    ASSERT_TRUE(portico.waitCount(1));
    Data::MessagePtr upload = request("START_UPLOAD", "", guest, "path=" + dir.file("share"));
    Orvane::SyncProxyService()->SyncProxyMessage(upload);
    ASSERT_TRUE(portico.waitCount(2));
    const auto received = portico.received();
    // The same object, not a copy, so whatever the waiting request is tied to travels with it to
    // the deciding service.
    EXPECT_EQ(first.get(), received[0].message.get());
    EXPECT_EQ("createfolder", received[0].message->getOperation());
    // Just the upload is renamed on the way; createfolder above keeps its name.
    EXPECT_EQ("START_GUEST_UPLOAD", received[1].message->getOperation());
    EXPECT_EQ(30, static_cast<int>(received[1].message->getAuthKey().authRole()));
    // The hand-off counts as handled, so handle must not have added its failure envelope.
    EXPECT_TRUE(token->queue.empty());
    portico.shutdown();
    Orvane::SyncProxyService()->cancelSync(token->uuid);

    // Back with the decision: 1 creates without the owner's role, 0 refuses.
    const struct {
        int allow;
        const char* name;
        const char* expected;
    } cases[] = {{1, "made", "createfolder|1|"}, {0, "refused", "createfolder|0|"}};
    // With the decision in the message, admit no longer hands it on. Value 1 proceeds although the
    // role is a guest's; value 0 gives the failure without a text.
    for (const auto& c : cases) {
        Data::MessagePtr m = request(
            "createfolder", explorerForm({{"path", dir.file("share")}, {"name", c.name}}), guest);
        (*m)["GUESTACCESS"]["ALLOW"] = c.allow;
        EXPECT_EQ(c.expected, envelopeOf(replyTo(m)));
    }
    EXPECT_TRUE(Poco::File(dir.file("share/made")).isDirectory());
    EXPECT_FALSE(Poco::File(dir.file("share/refused")).exists());

    // A refused guest gets the upload's own reply instead of the XML envelope, and the folder
    // stays unnamed in it.
    Data::MessagePtr refused = request("START_UPLOAD", "", guest, "path=" + dir.file("share"));
    (*refused)["GUESTACCESS"]["ALLOW"] = 0;
    const Data::MessagePtr answer = replyTo(refused);
    ASSERT_TRUE(answer);
    EXPECT_EQ("Upload into this directory not permitted", bodyOf(answer));
    EXPECT_EQ(0, (*answer)["HTTPResponse"]["ALLOW"].getInt());
    EXPECT_EQ("", (*answer)["HTTPResponse"]["DIRNAME"].getString());
}

TEST_F(ExplorerPluginTest, WithTheOtherGuestPlugInLoadedItDecides)
{
    // A web-only plug-in named "zuzevorizo", loaded and started, and a service of that name.
    TempDir plugins;
    // Ends with "/" because the manifest's name is appended directly; the same string later
    // identifies the plug-in to the manager.
    const std::string folder = plugins.path() + "/zuzevorizo/";
    Poco::File(folder).createDirectories();
    writeFile(folder + "manifest.xml",
              "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<OrvaneManifest><Meta><Name>"
              "zuzevorizo</Name><Version>1.0.0.0</Version><OS>Linux</OS></Meta><Files></Files>"
              "<SharedLibraries/><Actions></Actions></OrvaneManifest>\n");
    std::string error;
    // Load, init and start have to come in this order; each is asserted, as the later ones depend
    // on it.
    ASSERT_TRUE(Orvane::PluginManager()->loadScriptPlugin(folder, folder, {}, error)) << error;
    ASSERT_TRUE(Orvane::PluginManager()->initPlugin(folder));
    ASSERT_TRUE(Orvane::PluginManager()->startPlugin(folder));
    // The loaded plug-in makes admit choose the name, and this service receives the message. Both
    // services listen, so a wrong choice would show up in the other one.
    RecordingService other("zuzevorizo");
    RecordingService portico("portico");
    other.startup(Orvane::Dispatcher());
    portico.startup(Orvane::Dispatcher());

    // The folder need not exist: a guest's request is handed on before the plug-in looks at it.
    Data::MessagePtr m = request("START_UPLOAD", "", explorerCaller(70, 30), "path=/x");
    System::SyncProxyTokenPtr token = Orvane::SyncProxyService()->SyncProxyMessage(m);
    ASSERT_TRUE(other.waitCount(1));
    EXPECT_EQ("START_GUEST_UPLOAD", other.received()[0].message->getOperation());
    // Checked after the other service has received the message, so the choice has already been
    // made.
    EXPECT_TRUE(portico.received().empty());
    Orvane::SyncProxyService()->cancelSync(token->uuid);
    other.shutdown();
    portico.shutdown();
    // Undone in reverse: the services first, then stop and unload. A plug-in left loaded would
    // change the guest decision of later tests in the same process.
    Orvane::PluginManager()->stopPlugin(folder);
    Orvane::PluginManager()->unloadPlugin(folder);
}

TEST_F(ExplorerPluginTest, TheUploadPreCheckNamesTheFolder)
{
    Poco::File(dir.file("in")).createDirectories();
    writeFile(dir.file("file.txt"), "x");
    // The folder comes back with a "/" at its end and is named even when refused. "in/../in" leads
    // back to the allowed folder but is refused for its "..", and it is returned unresolved.
    // Without a path there is no folder to name.
    const struct {
        std::string query;
        const char* text;
        int allow;
        std::string dirname;
    } cases[] = {
        {"path=" + dir.file("in"), "Upload Succeeded", 1, dir.file("in") + "/"},
        {"path=" + dir.file("file.txt"), "Upload into this directory not permitted", 0,
         dir.file("file.txt") + "/"},
        {"path=" + dir.file("in") + "/../in", "Upload into this directory not permitted", 0,
         dir.file("in") + "/../in/"},
        {"other=1", "Upload Failed: Bad Params", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const Data::MessagePtr answer =
            replyTo(request("START_UPLOAD", "", explorerOwner(), c.query));
        // The lines below dereference the reply, so a missing one has to end the test here.
        ASSERT_TRUE(answer);
        EXPECT_EQ(c.text, bodyOf(answer));
        EXPECT_EQ(c.allow, (*answer)["HTTPResponse"]["ALLOW"].getInt());
        EXPECT_EQ(c.dirname, (*answer)["HTTPResponse"]["DIRNAME"].getString());
        // Refusals and successes share this type; ALLOW, not the status or the type, tells them
        // apart.
        EXPECT_EQ("text/html; charset=utf-8",
                  (*answer)["HTTPResponse"]["Content-Type"].getString());
    }
}

TEST_F(ExplorerPluginTest, AnAllowedUploadKeepsItsPartsApartForItsUploader)
{
    Poco::File(dir.file("in")).createDirectories();
    // The guest has to be known to the user manager, since the key of the parts is made from the
    // id it holds for the name.
    Data::GuestUserPtr visitor(new Data::GuestUser("visitor", Util::getSHA1Hash("pw")));
    ASSERT_TRUE(Orvane::UserManager()->getGuestUserManager()->guestUserAdd(visitor));
    // Starts from the owner's request and replaces its key, because ExplorerCaller carries no
    // guest name. The decision is already in the message, so it is not handed on.
    const auto guest = [&](const std::string& name, const std::string& path) {
        Data::MessagePtr m = request("START_UPLOAD", "", explorerOwner(), "path=" + path);
        m->setAuthKey(Data::AuthKey(Data::AuthKey::AUTH_SOURCE_UI, Data::AuthKey::AUTH_ROLE_GUEST,
                                    Data::AuthKey::AUTH_LOCATION_TRUSTED, name));
        (*m)["GUESTACCESS"]["ALLOW"] = 1;
        return m;
    };
    // The owner's parts are kept under "owner", a guest's under "guest " and the user id, not the
    // name. A guest without a known id has no key, so the upload is refused even though ALLOW was
    // 1 in the request.
    const struct {
        const char* what;
        Data::MessagePtr message;
        int allow;
        std::string uploader;  ///< "UPLOADOWNER", "" for none
    } cases[] = {
        {"the owner", request("START_UPLOAD", "", explorerOwner(), "path=" + dir.file("in")), 1,
         "owner"},
        {"a guest the sharing plug-in let in", guest("visitor", dir.file("in")), 1,
         "guest " + std::to_string(visitor->getUserID())},
        {"a guest of no known name", guest("nobody", dir.file("in")), 0, ""},
        {"a folder refused", request("START_UPLOAD", "", explorerOwner(), "path=" + dir.file("x")),
         0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Data::MessagePtr answer = replyTo(c.message);
        ASSERT_TRUE(answer);
        EXPECT_EQ(c.allow, (*answer)["HTTPResponse"]["ALLOW"].getInt());
        // Uses find because the field is absent when no uploader is named; absence is compared as
        // "".
        const Data::VariantField* uploader = (*answer)["HTTPResponse"].find("UPLOADOWNER");
        EXPECT_EQ(c.uploader, uploader ? uploader->getString() : std::string());
    }
}

TEST_F(ExplorerPluginTest, PartsLeftUnchangedADayGoWhenAnUploadBeginsAtMostHourly)
{
    // Drives both the age of the parts and the hourly limit by hand, so the test needs no real
    // waiting.
    Util::ManualClock clock;
    const std::string in = dir.file("in");
    Poco::File(in).createDirectories();
    // Writes a file and sets its times back by whole hours from the manual clock: 25 hours are
    // 90000 seconds. utimes takes the access time first, then the modification time.
    const auto leave = [&clock](const std::string& path, int hoursAgo) {
        writeFile(path, "what came");
        const time_t when = clock.now().epochTime() - hoursAgo * 3600;
        const struct timeval times[2] = {{when, 0}, {when, 0}};
        ASSERT_EQ(0, ::utimes(path.c_str(), times));
    };
    // The sweep is a side effect of an allowed upload check, so the check has to succeed. A failed
    // assertion in the lambda leaves just the lambda, not the test.
    const auto begin = [&] {
        const Data::MessagePtr answer =
            replyTo(request("START_UPLOAD", "", explorerOwner(), "path=" + in));
        ASSERT_TRUE(answer);
        EXPECT_EQ(1, (*answer)["HTTPResponse"]["ALLOW"].getInt());
    };
    // With the default of 24 hours, the part of 25 hours goes and the one of 23 stays. ".settings"
    // is as old as the first but is no upload part, so it stays as well.
    leave(in + "/.orvane-part-old", 25);
    leave(in + "/.orvane-part-young", 23);
    leave(in + "/.settings", 25);
    begin();
    EXPECT_FALSE(Poco::File(in + "/.orvane-part-old").exists());
    EXPECT_TRUE(Poco::File(in + "/.orvane-part-young").exists());
    EXPECT_TRUE(Poco::File(in + "/.settings").exists());

    // The folder is looked at again only once the hour is over.
    leave(in + "/.orvane-part-later", 25);
    // Half an hour after the first sweep the folder is still remembered for its 3600 seconds, so
    // the old part survives this upload.
    clock.advanceSeconds(1800);
    begin();
    EXPECT_TRUE(Poco::File(in + "/.orvane-part-later").exists());
    // 1800 + 1801 = 3601 seconds since the first sweep, just past the hour. The upload in between
    // must not have renewed the limit, or the part would still be there.
    clock.advanceSeconds(1801);
    begin();
    EXPECT_FALSE(Poco::File(in + "/.orvane-part-later").exists());
}
