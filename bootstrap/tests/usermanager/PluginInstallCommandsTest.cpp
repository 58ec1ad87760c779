// Installing plug-ins from an uploaded archive and from the plug-in list, a plug-in's icon, and
// the update commands, through the command service with a profile logged in.

#include "usermanager/PluginFixture.h"

#include "orvane/profile/ConfigManager.h"
#include "orvane/replies/HTTP.h"
#include "runner/UpdateTestSupport.h"

#include <Poco/File.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace Orvane;
using namespace Orvane::Test;

namespace {

::testing::Environment* const g_installTrust = ::testing::AddGlobalTestEnvironment(new TrustTestCA);

// multipart() adds two dashes in front for each part's delimiter and two more behind for the last
// one, so a delimiter line carries six dashes before the word.
const std::string kBoundary = "----orvaneboundary";

/// A zip archive made by Python's zipfile of (name, content) members, stored or deflated;
/// a name ending in "/" is a folder entry.
std::string zipOf(const std::vector<std::pair<std::string, std::string>>& members, bool deflate)
{
    // The archive is built in a folder that goes away with this function. The return statement
    // reads the file into the result before that happens.
    TempDir dir;
    std::string script = "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w'," +
                         std::string(deflate ? "zipfile.ZIP_DEFLATED" : "zipfile.ZIP_STORED") +
                         ")\n";
    // The empty string holds the place of the script, which is filled in once the loop has written
    // it. Python sees "-c" as sys.argv[0] and the archive path as sys.argv[1], so the members'
    // arguments begin at sys.argv[2].
    std::vector<std::string> args = {"-c", "", dir.file("a.zip")};
    for (std::size_t i = 0; i < members.size(); ++i) {
        // Member 0 uses sys.argv[2] and [3], member 1 uses [4] and [5]. Passing names and contents
        // as arguments instead of pasting them into the script means that backslashes, quotes and
        // "../" need no escaping. Linux limits a single argument to 128 KiB on common page sizes,
        // so a much larger member needs another way in.
        script += "z.writestr(sys.argv[" + std::to_string(2 + 2 * i) + "],sys.argv[" +
                  std::to_string(3 + 2 * i) + "])\n";
        args.push_back(members[i].first);
        args.push_back(members[i].second);
    }
    script += "z.close()\n";
    args[1] = script;
    const ToolResult made = runTool("/usr/bin/python3", args);
    // EXPECT and not ASSERT, because the fatal form can only be used in a function that returns
    // void. After a failed run the code therefore still goes on to read the archive.
    EXPECT_EQ(0, made.exitCode) << made.err;
    return readFile(dir.file("a.zip"));
}

/// A multipart body with one file part per archive.
std::string multipart(const std::vector<std::string>& parts)
{
    // The CRLF after each archive belongs to the delimiter that follows, not to the archive's
    // bytes. An empty list gives just the closing delimiter.
    std::string body;
    for (std::size_t i = 0; i < parts.size(); ++i)
        body += "--" + kBoundary +
                "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"p" +
                std::to_string(i) + ".zip\"\r\nContent-Type: application/zip\r\n\r\n" + parts[i] +
                "\r\n";
    return body + "--" + kBoundary + "--\r\n";
}

// The answer to "installzip" is plain text and not a command envelope, so tests get the whole
// message and can check its body, headers and sender.
class PluginInstallTest : public PluginFixture {
protected:
    /// The reply message of "installzip" for that body.
    Data::MessagePtr installZip(const std::string& body) { return reply("installzip", body); }
};

TEST_F(PluginInstallTest, InstallZipUnpacksEachPartBelowThePluginsFolder)
{
    // A stored archive with a folder entry for "plugins/one/" but none for "deep/er", so the
    // unpacking has to create those parents itself.
    const std::string first = zipOf({{"plugins/one/", ""},
                                     {"plugins/one/manifest.xml", pluginManifest("one")},
                                     {"plugins/one/deep/er/file.txt", "stored"}},
                                    false);
    // The deflated counterpart, without any folder entry. A run of 100000 equal bytes packs to a
    // tiny size, so mixing up packed and unpacked lengths would show in the file.
    const std::string second = zipOf({{"plugins/two/manifest.xml", pluginManifest("two")},
                                      {"plugins/two/big.txt", std::string(100000, 'z')}},
                                     true);
    Data::MessagePtr answer = installZip(multipart({first, second}));
    ASSERT_TRUE(answer);
    EXPECT_EQ("Zip Install OK", bodyOf(answer));
    EXPECT_EQ("UserManager", answer->getFromService());
    EXPECT_EQ("text/html; charset=utf-8", (*answer)["HTTPResponse"]["Content-Type"].getString());
    EXPECT_EQ("stored", readFile("plugins/one/deep/er/file.txt"));
    // Compared inside EXPECT_TRUE so that a mismatch doesn't print 100000 characters.
    EXPECT_TRUE(std::string(100000, 'z') == readFile("plugins/two/big.txt"));
    EXPECT_FALSE(Poco::File("upload.zip").exists());
    // Not loaded: the next list marks them, the next login leaves them suspended.
    EXPECT_TRUE(registered().empty());
    // The reply still says "no" although the same request leaves the mark behind, so the check of
    // the mark has to come after the listing.
    EXPECT_EQ("no", xmlText(ask("getpluginlist"), "/plugins/plugin[shortname='two']/suspended"));
    EXPECT_TRUE(marked("plugins/two"));
}

TEST_F(PluginInstallTest, InstallZipWritesNothingOfAnArchiveThatLeavesThePluginsFolder)
{
    // Stands for the world beyond the plug-ins folder. Two links lead to it: "plugins-link", which
    // merely begins with the permitted folder's name, and "plugins/out", which lies inside that
    // folder.
    TempDir outside;
    ASSERT_EQ(0, ::symlink(outside.path().c_str(), "plugins-link"));
    Poco::File("plugins").createDirectories();
    ASSERT_EQ(0, ::symlink(outside.path().c_str(), "plugins/out"));
    // Each name leaves by a different route: parent steps, a path in the other folder, a file
    // beside "plugins", the bare folder name, a link inside it, a link with a similar name, and
    // backslashes as separators.
    const std::vector<std::string> names = {
        "plugins/../x", "../x",          outside.file("abs"), "core.so",
        "plugins",      "plugins/out/y", "plugins-link/z",    "plugins\\..\\..\\w"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        // The harmless member comes first, so unpacking that judged members one at a time would
        // already have written it. Its absence shows that one bad name refuses the whole archive.
        const std::string archive = zipOf({{"plugins/ok/a.txt", "fine"}, {name, "escaped"}}, false);
        Data::MessagePtr answer = installZip(multipart({archive}));
        ASSERT_TRUE(answer);
        EXPECT_EQ("Zip Install Failed", bodyOf(answer));
        EXPECT_FALSE(Poco::File("plugins/ok/a.txt").exists());
        EXPECT_FALSE(Poco::File("core.so").exists());
        // This is where "plugins/../x" ends up once its parent step is resolved against the
        // working folder.
        EXPECT_FALSE(Poco::File("x").exists());
    }
    // Looked at after all the rounds, this catches a write through either link or through the
    // direct path.
    std::vector<std::string> left;
    Poco::File(outside.path()).list(left);
    EXPECT_TRUE(left.empty());

    // A body that is no archive fails and leaves its work file.
    Data::MessagePtr answer = installZip(multipart({"not a zip archive"}));
    ASSERT_TRUE(answer);
    EXPECT_EQ("Zip Install Failed", bodyOf(answer));
    EXPECT_TRUE(Poco::File("upload.zip").exists());
    // Neither does a body that is not multipart.
    EXPECT_EQ("Zip Install Failed", bodyOf(installZip("plain text")));
}

TEST_F(PluginInstallTest, AnIconComesFromAPluginFolderOrIsTheDefault)
{
    // There is no login after laying out the folder, so the plug-in isn't loaded and the icon has
    // to come from the folder alone.
    lay(programPlugins(), "alpha", Laid::Web);
    writeFile("plugins/alpha/icon.gif", "GIF89a medium");
    writeFile("plugins/alpha/iconbg.gif", "GIF89a small");
    // The expected default is read from the resource archive that the fixture copied into the
    // working folder, so the test holds no copy of the picture's bytes.
    const std::string orvanePng = [] {
        Data::MessagePtr m = Util::MessageUtil::createNewMessage("x", "y");
        Orvane::Util::HTTP::loadVfsFile(m, "resources.zip", "standard/orvane.png");
        return bodyOf(m);
    }();
    // With an empty default, the fallback rows would also match an empty reply.
    ASSERT_FALSE(orvanePng.empty());
    struct Row {
        std::string query;
        std::string body;
        std::string type;
    };
    // "small" selects iconbg.gif, while "large" gets icon.gif just as a query without a type does.
    // The path with ".." names the same existing folder and still gets the default, so the
    // spelling of the path counts and not just where it leads.
    const std::vector<Row> rows = {
        {"pluginpath=plugins/alpha", "GIF89a medium", "image/gif"},
        {"pluginpath=plugins/alpha&type=small", "GIF89a small", "image/gif"},
        {"pluginpath=plugins/alpha&type=large", "GIF89a medium", "image/gif"},
        {"pluginpath=plugins/alpha/../alpha", orvanePng, "image/png"},
        {"pluginpath=/etc", orvanePng, "image/png"},
        {"", orvanePng, "image/png"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.query);
        Data::MessagePtr m = request("getpluginicon");
        (*m)["HTTPRequest"]["HTTPRequest"] = row.query;
        System::SyncProxyTokenPtr token = Orvane::SyncProxyService()->SyncProxyMessage(m);
        const std::vector<Data::MessagePtr> replies = collectReplies(*token);
        ASSERT_EQ(1u, replies.size());
        EXPECT_EQ(row.body, bodyOf(replies[0]));
        EXPECT_EQ(row.type, (*replies[0])["HTTPResponse"]["Content-Type"].getString());
        // A refused path is no error to the client: it gets status 200 and the default picture.
        EXPECT_EQ(200, (*replies[0])["HTTPResponse"]["Status"].getInt());
    }
}

/// The plug-in list and the packages of the stand-in's update server.
class PluginListTest : public PluginInstallTest {
protected:
    // The server is a member, so it is already built when this body asks for its address.
    PluginListTest()
    {
        installTestKey();
        // The service read "PluginListURL" at its start; give it the server's list.
        writeFile(program.file("config.xml"),
                  "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<variantrow><rowentry><name>"
                  "PluginListURL</name><type>string</type><value>" +
                      server.url() + "pluginlist.xml</value></rowentry></variantrow>\n");
        // The settings have to be read again before the service is initialised, because its init
        // takes the list address from them.
        Orvane::Settings()->getConfig()->init(root.path());
        service->init(root.path());
    }
    // Members of this class are destroyed before the base fixture's destructor ends a running
    // plug-in update. A test that starts one in the background should therefore end it itself,
    // while the server still exists.
    UpdateServer server;
};

TEST_F(PluginListTest, TheNewPluginListOffersWhatIsNotInstalled)
{
    // Of the four packages just this one should be offered: "here" is installed in the program's
    // folder, "mine" in the profile's, and "alien" is for another architecture.
    server.makePackage("plugins/fresh", Files{{"a.txt", "a"}}, "2.0.0.0",
                       "<Description>Tom &amp; Jerry</Description>");
    server.makePackage("plugins/here", Files{{"a.txt", "a"}}, "1.0.0.0");
    server.makePackage("plugins/mine", Files{{"a.txt", "a"}}, "1.0.0.0");
    server.makePackage("plugins/alien", Files{{"a.txt", "a"}}, "1.0.0.0", "<Arch>sparc</Arch>");
    lay(programPlugins(), "x", Laid::Web);
    // The folder is called "x" but its manifest says "plugins/here", so the match with the list
    // has to go by the manifest's name and not by the folder's.
    writeFile("plugins/x/manifest.xml", pluginManifest("plugins/here"));
    lay(profilePlugins(), "y", Laid::Web);
    writeFile(profilePlugins() + "y/manifest.xml", pluginManifest("plugins/mine"));
    // Reading the requests also empties the record, so the later check sees only what the command
    // itself fetched.
    server.requests();

    const std::string list = ask("getnewpluginlist");
    ASSERT_TRUE(xmlWellFormed(list)) << list;
    EXPECT_EQ("1", xmlText(list, "count(/plugins/plugin)")) << list;
    EXPECT_EQ("plugins/fresh", xmlText(list, "/plugins/plugin/name"));
    EXPECT_EQ("Tom & Jerry", xmlText(list, "/plugins/plugin/description"));
    EXPECT_EQ("yes", xmlText(list, "/plugins/plugin/caninstall"));
    EXPECT_EQ(server.packageURL("plugins/fresh"), xmlText(list, "/plugins/plugin/baseurl"));
    // One request for the list is enough: name, description and address all come from it, without
    // fetching a package's own manifest.
    EXPECT_EQ(std::vector<std::string>{"/pluginlist.xml"}, server.requests());

    // Versions are written as they came, markup and all.
    server.makePackage("plugins/odd", Files{{"a.txt", "a"}}, "1.0.0.0",
                       "<CompatibleVersion>0.1.0.0|a&amp;b</CompatibleVersion>");
    // Searched as plain text, since a bare ampersand isn't well-formed XML that xmlText could
    // query.
    EXPECT_NE(std::string::npos,
              ask("getnewpluginlist").find("<minversion>0.1.0.0|a&b</minversion>"));
}

TEST_F(PluginListTest, InstallingFromTheListLeavesTheNewPluginSuspended)
{
    // A package whose manifest has a post-install action.
    writeFiles(program.file("notes-input"), Files{{"readme.txt", "hello"}});
    writeFile(program.file("notes-template.xml"),
              manifestXml("<Meta><Name>notes</Name><Version>0.0.0.1</Version><OS>Linux</OS>"
                          "<BaseURL>" +
                              server.packageURL("notes") + "</BaseURL></Meta>",
                          actionXml("post", "install", "log", "notes arrived")));
    ASSERT_TRUE(Patch::PatchMaker().run(program.file("notes-input"), server.root() + "/notes",
                                        program.file("notes-template.xml"), "1.0.0.0",
                                        manifestKeys().privateKey, "1"));
    const std::string ok =
        envelope(askQuery("installnewplugin",
                          "pluginurl=" + server.packageURL("notes") + "&pluginname=notes"))
            .result;
    // The same package goes in a second time under another name, hence into another folder, so the
    // raw reply can be compared without disturbing "plugins/notes".
    const std::string raw =
        askQuery("installnewplugin", "pluginurl=" + server.packageURL("notes") + "&pluginname=n2");
    EXPECT_EQ("<commands><command><type>installplugin</type><result>1</result></command>"
              "</commands>",
              raw);
    EXPECT_EQ("1", ok);
    EXPECT_EQ("hello", readFile("plugins/notes/readme.txt"));
    EXPECT_TRUE(marked("plugins/notes"));
    // This marker has to be gone after a finished install, because the login pass deletes a
    // plug-in folder that still holds it.
    EXPECT_FALSE(Poco::File("plugins/notes/.installinprogress").exists());
    EXPECT_TRUE(registered().empty());
    // activities() writes level, slash, source: the success is level 2, and the failure further
    // down is level 3 from the same source 4.
    EXPECT_TRUE(hasActivity("2/4 notes App Installed"));
    // The post-install action runs as part of the install, although the plug-in itself stays
    // suspended and unregistered.
    EXPECT_TRUE(logged(rootLog, "LOG: notes arrived"));

    // Names that are no folder of their own, and an unreachable server.
    for (const std::string& name : {std::string("a/b"), std::string(".."), std::string(".")})
        EXPECT_EQ("<commands><command><type>installplugin</type><result>0</result></command>"
                  "</commands>",
                  askQuery("installnewplugin",
                           "pluginurl=" + server.packageURL("notes") + "&pluginname=" + name));
    // Accepting "a/b" would have created this parent folder.
    EXPECT_FALSE(Poco::File("a").exists());
    EXPECT_EQ("0", xmlText(askQuery("installnewplugin",
                                    "pluginurl=http://127.0.0.1:9/nothing/&pluginname=gone"),
                           "/commands/command/result"));
    EXPECT_TRUE(hasActivity("3/4 Failed to install plugin: gone"));
    // A failed download still leaves the plug-in's folder behind, with the suspend mark in it.
    EXPECT_TRUE(marked("plugins/gone"));
}

TEST_F(PluginListTest, AnEmptyListAddressMakesNoRequest)
{
    // Replaces the settings written by the constructor with a set that has no rows, which leaves
    // the list address empty once both inits have run again.
    writeFile(program.file("config.xml"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<variantrow></variantrow>\n");
    Orvane::Settings()->getConfig()->init(root.path());
    service->init(root.path());
    server.requests();
    EXPECT_EQ("<plugins></plugins>", ask("getnewpluginlist"));
    EXPECT_TRUE(logged(userLog, "LoadURL: Invalid Plugin List URL specified."));
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(PluginListTest, StartPluginUpdateBringsAPluginToItsNewVersion)
{
    server.makePackage("alpha", Files{{"notes.txt", "two"}}, "2.0.0.0");
    const std::string key = lay(programPlugins(), "alpha", Laid::Native,
                                "<BaseURL>" + server.packageURL("alpha") + "</BaseURL>");
    writeFile("plugins/alpha/notes.txt", "one");
    // lay() only puts files in place; the login pass is what loads the plug-in.
    relogin();
    ASSERT_TRUE(loaded(key));

    EXPECT_EQ("1", envelope(askQuery("startpluginupdate", "plugin=" + key)).result);
    EXPECT_EQ("two", readFile("plugins/alpha/notes.txt"));
    EXPECT_EQ("2.0.0.0", manifestVersion("plugins/alpha/manifest.xml"));
    // The library keeps its path through the update, so the plug-in is loaded again under the same
    // key.
    EXPECT_TRUE(loaded(key));
    EXPECT_FALSE(marked("plugins/alpha"));
    // "0" here means that no restart is pending, since the plug-in was replaced while the program
    // ran. The system update sets this value to "1".
    EXPECT_EQ("0", service->getConfigManager()->getConfigValue("PROFILE", "NeedAppUpdate", ""));

    // Without "plugin" the update fails and marks nothing.
    EXPECT_EQ("0", envelope(askQuery("startpluginupdate", "")).result);
    EXPECT_FALSE(marked("plugins/alpha"));
}

TEST_F(PluginListTest, ALogOutRacingTheUpdateOfAllPluginsLeavesNothingRegistered)
{
    server.makePackage("alpha", Files{{"notes.txt", "two"}}, "2.0.0.0");
    const std::string key = lay(programPlugins(), "alpha", Laid::Native,
                                "<BaseURL>" + server.packageURL("alpha") + "</BaseURL>");
    writeFile("plugins/alpha/readprofile", "");
    relogin();
    ASSERT_TRUE(loaded(key));
    EXPECT_EQ("1", envelope(ask("startallpluginupdate")).result);
    // The race is with the background update begun by the command above, not with this thread, so
    // joining at once takes nothing away from it.
    std::thread out([this] { profiles->logoutProfile(); });
    out.join();
    // The update has to be over before the checks, or it could still be registering plug-ins while
    // they look.
    UserManagerProbe::endPluginUpdate(*service);
    EXPECT_TRUE(registered().empty());
    EXPECT_FALSE(Orvane::Dispatcher()->isRegistered("alpha"));
}

// Needs no update server: the results of the checks and patches are set on the factory, and its
// log records the calls.
class UpdateCommandsTest : public PluginInstallTest {};

TEST_F(UpdateCommandsTest, CheckAndSystemUpdate)
{
    const std::string alpha = lay(programPlugins(), "alpha", Laid::Native);
    relogin();
    // The login makes update checks of its own. Emptying the log leaves just those of
    // "checkupdate".
    factory.log.take();
    EXPECT_EQ("1", envelope(ask("checkupdate")).result);
    // The last 1 lifts the pause of the system check, where a login that found no plug-in update
    // passes 0 and keeps it.
    EXPECT_EQ((std::vector<std::string>{"Update.checkSystemUpdates(" + root.path() + ",0,1)",
                                        "Update.checkPluginUpdates(1)"}),
              factory.log.take());

    // Nothing to apply: the plug-ins are marked all the same, still running until a restart.
    const Result done = envelope(ask("startupdate"));
    EXPECT_EQ("systemupdate", done.type);
    EXPECT_EQ("1", done.result);
    EXPECT_EQ("", done.message);
    EXPECT_TRUE(marked("plugins/alpha"));
    EXPECT_TRUE(loaded(alpha));
    EXPECT_EQ("1", service->getConfigManager()->getConfigValue("PROFILE", "NeedAppUpdate", ""));

    // A failed patch: the retry text, escaped twice, with the download page's address.
    factory.updates->systemResult = false;
    writeFile(program.file("config.xml"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<variantrow><rowentry><name>"
              "DownloadPageURL</name><type>string</type><value>https://get.example/?a=1&amp;b="
              "&quot;2&quot;</value></rowentry></variantrow>\n");
    // Only the settings are read again, not the service, so the download address has to be looked
    // up when the command runs, unlike the plug-in list address.
    Orvane::Settings()->getConfig()->init(root.path());
    const std::string raw = ask("startupdate");
    const Result failed = envelope(raw);
    EXPECT_EQ("0", failed.result);
    // The address is read as a=1&b="2". Its ampersand becomes &amp; as part of the href value and
    // &amp;amp; when the whole text is escaped, while the tags around it show one level of
    // escaping here.
    EXPECT_EQ("You can retry update again later. &lt;br /&gt;If update still fails, download and "
              "install &lt;br /&gt;the latest version using the &lt;a "
              "href=&quot;https://get.example/?a=1&amp;amp;b=&amp;quot;2&amp;quot;&quot;&gt;"
              "Orvane installer&lt;/a&gt;.",
              failed.message);
    // The failed patch takes back the "1" that the successful run above had stored.
    EXPECT_EQ("0", service->getConfigManager()->getConfigValue("PROFILE", "NeedAppUpdate", ""));
}

TEST_F(UpdateCommandsTest, WhileAllPluginsUpdateTheRacingCommandsAreRefused)
{
    // With no update ever started, the status is already "0" and the completion line is logged, so
    // a client that polls gets an end in this case too.
    EXPECT_EQ("0", envelope(ask("startallpluginupdatestatus")).result);
    EXPECT_TRUE(logged(userLog, "**** Plugin Update Complete ****"));
    // One plug-in in each folder, because the refusals below concern the program's folder and the
    // profile's own plug-in is still served.
    const std::string alpha = lay(programPlugins(), "alpha", Laid::Native);
    const std::string mine = lay(profilePlugins(), "mine", Laid::Native);
    relogin();

    EXPECT_EQ("1", envelope(ask("startallpluginupdate")).result);
    // Running until its closing pause is ended.
    EXPECT_EQ("0", envelope(ask("startallpluginupdate")).result);
    EXPECT_EQ("1", envelope(ask("startallpluginupdatestatus")).result);
    for (const char* operation : {"suspendplugin", "resumeplugin", "deleteplugin"})
        EXPECT_EQ("0", envelope(askQuery(operation, "plugin=" + alpha)).result) << operation;
    EXPECT_EQ("0", envelope(ask("resumeallplugins")).result);
    EXPECT_EQ("0", envelope(ask("startupdate")).result);
    EXPECT_EQ("0", envelope(askQuery("startpluginupdate", "plugin=" + alpha)).result);
    EXPECT_EQ("Zip Install Failed", bodyOf(reply("installzip", multipart({"x"}))));
    EXPECT_EQ(
        "0", xmlText(askQuery("installnewplugin", "pluginurl=http://127.0.0.1:9/&pluginname=alpha"),
                     "/commands/command/result"));
    // Still there (the activity's own pass may have unloaded it: it has no update server).
    EXPECT_TRUE(Poco::File("plugins/alpha/manifest.xml").exists());
    // The list writes no marks meanwhile; the checks still run.
    lay(programPlugins(), "late", Laid::Web);
    // Asked for its side effect: without a running update, listing a plug-in that isn't loaded
    // would leave the suspend mark on it.
    ask("getpluginlist");
    EXPECT_FALSE(marked("plugins/late"));
    EXPECT_EQ("1", envelope(ask("checkupdate")).result);
    // A plug-in of the profile's folder is served.
    EXPECT_EQ("1", envelope(askQuery("suspendplugin", "plugin=" + mine)).result);
    EXPECT_FALSE(loaded(mine));

    // Ends the closing pause and waits for no timer, so what follows doesn't depend on timing.
    UserManagerProbe::endPluginUpdate(*service);
    EXPECT_EQ("0", envelope(ask("startallpluginupdatestatus")).result);
    // The same command was refused above, so its success now shows that the running update was the
    // reason.
    EXPECT_EQ("1", envelope(askQuery("suspendplugin", "plugin=" + alpha)).result);
}

}  // namespace
