// "downloadfile" and the guest hand-off of the commands a guest may send, with stand-ins for
// the file-sharing and sync plug-ins.

#include "usermanager/FileCommandSupport.h"

#include "orvane/profile/RootListManager.h"
#include "orvane/profile/RootListManagerAccessor.h"
#include "orvane/util/PathContainment.h"

using namespace Orvane;
using namespace Orvane::Test;

namespace {

// A folder with one file and the system's own database file; a service subscribed to the
// download event.
class DownloadTest : public FileCommandTest {
protected:
    DownloadTest()
        : base(Util::canonicalPath(files.path())),
          file(base + "/report.pdf"),
          events("DownloadTest.Events")
    {
        Orvane::RootListManager()->enableRoots(false);
        writeFile(file, "%PDF-1.4 bytes");
        writeFile(base + "/Profile.DB", "secret");
        start();
        events.startup(Orvane::Dispatcher());
        Orvane::Dispatcher()->postMessage(Util::MessageUtil::createNewEventNotifierSubscribeMessage(
            "DownloadTest.Events", "FILE_DOWNLOAD_STARTED"));
    }
    ~DownloadTest() override { events.shutdown(); }

    // "downloadfile" with this query, from a caller of that role.
    static Data::MessagePtr download(const std::string& query, int role = 100)
    {
        return webCommand("downloadfile", "", query, 70, role, 100);
    }
    std::string at(const std::string& path) const
    {
        return "filepath=" + formValue(path) + "&filename=" + formValue("Report.pdf");
    }

    TempDir files;
    std::string base;
    std::string file;
    RecordingService events;
};

TEST_F(DownloadTest, TheOwnerGetsTheFileToSendAndTheEventGoesOut)
{
    Data::MessagePtr reply = askReply(download(at(file) + "&app="));
    ASSERT_TRUE(reply);
    Data::VariantRow& response = (*reply)["HTTPResponse"];
    EXPECT_EQ(file, response["SEND_FILE"].getString());
    EXPECT_EQ("application/pdf", response["Content-Type"].getString());
    EXPECT_EQ("inline; filename=\"Report.pdf\"; filename*=UTF-8''Report.pdf",
              response["Content-Disposition"].getString());
    // The web server answers with the file and its own status.
    EXPECT_FALSE(response.hasField("Status"));
    EXPECT_EQ(0u, reply->getRawDataLen());
    EXPECT_EQ("", reply->getFromService());

    // "app" given, even empty: the event names the file.
    ASSERT_TRUE(events.waitCount(1));
    Data::MessagePtr event = events.received()[0].message;
    EXPECT_EQ("FILE_DOWNLOAD_STARTED", (*event)["EVENT"]["EVENT_NAME"].getString());
    EXPECT_EQ("", (*event)["MS_FILE"]["S_APP"].getString());
    EXPECT_EQ(file, (*event)["MS_FILE"]["S_PATH"].getString());

    // Without "app" there is none.
    ASSERT_TRUE(askReply(download(at(file))));
    ASSERT_TRUE(askReply(download(at(file) + "&app=photos")));
    ASSERT_TRUE(events.waitCount(2));
    drain();
    ASSERT_EQ(2u, events.received().size());
    EXPECT_EQ("photos", (*events.received()[1].message)["MS_FILE"]["S_APP"].getString());
}

// The disposition is one of the two the header knows, and the name the browser is given is
// "filename" made safe for a header.
TEST_F(DownloadTest, ContentDisposition)
{
    struct Case {
        std::string query;
        std::string header;
    };
    const Case cases[] = {
        {"&disposition=attachment", "attachment; filename=\"Report.pdf\""},
        {"&disposition=ATTACHMENT", "attachment; filename=\"Report.pdf\""},
        {"&disposition=inline", "inline; filename=\"Report.pdf\""},
        {"&disposition=" + formValue("form-data\r\nX-Evil: 1"), "inline; filename=\"Report.pdf\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        Data::MessagePtr reply = askReply(download(at(file) + c.query));
        ASSERT_TRUE(reply);
        EXPECT_EQ(0u, (*reply)["HTTPResponse"]["Content-Disposition"].getString().find(c.header));
    }
    // A quote, a semicolon and a line break in the name give one well-formed header value.
    Data::MessagePtr reply =
        askReply(download("filepath=" + formValue(file) + "&filename=" +
                          formValue("a\"b;c\r\nSet-Cookie: x=1.pdf") + "&disposition=attachment"));
    ASSERT_TRUE(reply);
    const std::string header = (*reply)["HTTPResponse"]["Content-Disposition"].getString();
    EXPECT_EQ(std::string::npos, header.find_first_of("\r\n"));
    EXPECT_EQ(0u, header.find("attachment; filename=\""));
    EXPECT_EQ(2, std::count(header.begin(), header.end(), '"')) << header;
}

// What cannot be sent is "not found" at once, with the only status of its own; missing
// parameters and a malformed query get the failure envelope.
TEST_F(DownloadTest, RefusalsAreAnsweredAtOnce)
{
    const std::string notFound[] = {
        at(base + "/missing.pdf"),
        at(base + "/../" + Poco::Path(base).getFileName() + "/report.pdf"),
        at(base + "/Profile.DB"),
        at(base),  // a folder
        at(file + std::string(1, '\0') + ".txt"),
        at(""),
    };
    for (const std::string& query : notFound) {
        SCOPED_TRACE(query);
        Data::MessagePtr reply = askReply(download(query));
        ASSERT_TRUE(reply);
        EXPECT_EQ(404, (*reply)["HTTPResponse"]["Status"].getInt());
        EXPECT_EQ("text/xml; charset=utf-8", (*reply)["HTTPResponse"]["Content-Type"].getString());
        EXPECT_FALSE((*reply)["HTTPResponse"].hasField("SEND_FILE"));
        EXPECT_EQ("UserManager", reply->getFromService());
        const Envelope answer = envelopeOf(bodyOf(reply));
        EXPECT_EQ("download", answer.type);
        EXPECT_EQ("0", answer.result);
        EXPECT_EQ("File not Found", answer.message);
    }

    LogTap log("UserManager");
    struct Case {
        std::string query;
        bool logged;
    };
    const Case failures[] = {{"filepath=" + formValue(file), false},
                             {"filename=x.pdf", false},
                             {"filepath=%zz&filename=x", true}};
    for (const Case& c : failures) {
        SCOPED_TRACE(c.query);
        Data::MessagePtr reply = askReply(download(c.query));
        ASSERT_TRUE(reply);
        EXPECT_EQ(200, (*reply)["HTTPResponse"]["Status"].getInt());
        const Envelope answer = envelopeOf(bodyOf(reply));
        EXPECT_EQ("download", answer.type);
        EXPECT_EQ("0", answer.result);
        EXPECT_EQ("", answer.message);
        EXPECT_EQ(c.logged, hasLine(log.lines(), "Orvane::System::UserManager::onDownloadFile "
                                                 "Caught UnHandled std::exception : "));
    }
    drain();
    EXPECT_TRUE(events.received().empty());
}

// Guests' requests go to the plug-in that decides their access and come back with its answer.
class GuestHandOffTest : public DownloadTest {};

TEST_F(GuestHandOffTest, RoutingTable)
{
    FakeGuestService portico("portico");
    FakeGuestService zuzevorizo("zuzevorizo");
    FakeGuestService sync("sync");
    struct Case {
        const char* operation;
        std::string query;
        bool withZuzevorizo;
        const char* target;
    };
    std::unique_ptr<FixturePlugin> porticoPlugin(new FixturePlugin("portico"));
    FixturePlugin syncPlugin("sync");
    const Case cases[] = {
        {"downloadfile", at(file), false, "portico"},
        {"downloadfile", at(file) + "&app=", false, "portico"},
        {"downloadfile", at(file) + "&app=sync", false, "sync"},
        {"downloadfile", at(file), true, "zuzevorizo"},
        {"downloadfile", at(file) + "&app=sync", true, "sync"},
        {"getfilelist", "", false, "portico"},
        {"getfilelist", "", true, "zuzevorizo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.operation) + " " + c.query + " " + c.target);
        std::unique_ptr<FixturePlugin> plugin;
        if (c.withZuzevorizo) plugin.reset(new FixturePlugin("zuzevorizo"));
        const std::size_t before[] = {portico.service.received().size(),
                                      zuzevorizo.service.received().size(),
                                      sync.service.received().size()};
        Data::MessagePtr request =
            webCommand(c.operation, "path=" + formValue(base), c.query, 70, 30, 0);
        // A listing goes to the plug-in even when it carries an access row.
        if (std::string(c.operation) == "getfilelist") (*request)["GUESTACCESS"]["ALLOW"] = 1;
        EXPECT_TRUE(leftUnanswered(request));
        const std::size_t after[] = {portico.service.received().size(),
                                     zuzevorizo.service.received().size(),
                                     sync.service.received().size()};
        const char* names[] = {"portico", "zuzevorizo", "sync"};
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(std::string(names[i]) == c.target ? before[i] + 1 : before[i], after[i])
                << names[i];
    }
    // What arrived is the request itself, with its token and rows.
    const Data::MessagePtr handed = portico.service.received()[0].message;
    EXPECT_EQ("portico", handed->getToService());
    EXPECT_EQ("downloadfile", handed->getOperation());
    EXPECT_FALSE(Util::MessageUtil::getSyncProxyToken(handed).empty());
    EXPECT_EQ(at(file), (*handed)["HTTPRequest"]["HTTPRequest"].getString());
    EXPECT_EQ(30, static_cast<int>(handed->getAuthKey().authRole()));
}

// "ALLOW" 1 is served as for the owner, without the profile test; "ALLOW" 0 and a plug-in
// that is not loaded get "Bad Role" at once.
TEST_F(GuestHandOffTest, TheAnswerComesBack)
{
    FakeGuestService portico("portico");
    FakeGuestService sync("sync");
    portico.allow[file] = 1;
    portico.allow[base + "/missing.pdf"] = 1;
    portico.allow[base + "/other.pdf"] = 0;
    sync.allow[file] = 1;
    factory.profiles->loggedIn = false;

    const auto badRole = [this](const std::string& query) {
        SCOPED_TRACE(query);
        Data::MessagePtr reply = askReply(download(query, 30));
        ASSERT_TRUE(reply);
        EXPECT_EQ(200, (*reply)["HTTPResponse"]["Status"].getInt());
        const Envelope answer = envelopeOf(bodyOf(reply));
        EXPECT_EQ("AuthenticationFailed", answer.type);
        EXPECT_EQ("Bad Role", answer.message);
    };
    // No plug-in to decide: nobody would answer.
    badRole(at(file));
    badRole(at(file) + "&app=sync");
    EXPECT_EQ("Bad Role", envelopeOf(ask(webCommand("getfilelist", "", "", 70, 30))).message);
    EXPECT_TRUE(portico.service.received().empty());

    FixturePlugin porticoPlugin("portico");
    FixturePlugin syncPlugin("sync");
    Data::MessagePtr reply = askReply(download(at(file), 30));
    ASSERT_TRUE(reply);
    ASSERT_TRUE((*reply)["HTTPResponse"].hasField("SEND_FILE")) << bodyOf(reply);
    EXPECT_EQ(file, (*reply)["HTTPResponse"]["SEND_FILE"].getString());
    reply = askReply(download(at(file) + "&app=sync", 30));
    ASSERT_TRUE(reply);
    EXPECT_EQ(file, (*reply)["HTTPResponse"]["SEND_FILE"].getString());
    EXPECT_EQ(1u, sync.service.received().size());
    reply = askReply(download(at(base + "/missing.pdf"), 30));
    ASSERT_TRUE(reply);
    EXPECT_EQ(404, (*reply)["HTTPResponse"]["Status"].getInt());
    badRole(at(base + "/other.pdf"));
    // A path the plug-in does not grant stays with it: it answers the guest itself.
    EXPECT_TRUE(leftUnanswered(download(at(base + "/unlisted.pdf"), 30)));
}

}  // namespace
