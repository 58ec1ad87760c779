// Zipped folders: started, polled, sent, deleted after sending, given up; task ids on a driven
// clock; archives checked with unzip.

#include "usermanager/ImageSupport.h"

#include "orvane/util/ContentDisposition.h"
#include "orvane/util/PathContainment.h"
#include "support/CapturedLog.h"
#include "support/DispatchTestSupport.h"
#include "support/ManualClock.h"

#include <Poco/Path.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

using namespace Orvane;
using namespace Orvane::Test;

namespace {

// The zipper's logger is tapped before main(), while no thread logs yet.
struct TapZipper {
    TapZipper() { CapturedLog::tap("CompressActivity"); }
} tapZipper;

class ZipCommandTest : public FileCommandTest {
protected:
    ZipCommandTest() : folder(Util::canonicalPath(files.path()))
    {
        Orvane::RootListManager()->enableRoots(false);
        writeFile(folder + "/a.txt", "alpha");
        Poco::File(folder + "/sub").createDirectories();
        writeFile(folder + "/sub/b.txt", "beta");
        start();
    }

    static Data::MessagePtr zip(const std::string& operation, const std::string& query)
    {
        return webCommand(operation, "", query, 70, 100, 100);
    }

    /// Starts zipping `path`; the task id ("" and a failure when refused).
    std::string startZip(const std::string& path)
    {
        const Envelope answer = envelopeOf(ask(zip("startzip", "path=" + formValue(path))));
        EXPECT_EQ("startzip", answer.type);
        EXPECT_EQ("1", answer.result) << answer.message;
        return answer.result == "1" ? answer.message : std::string();
    }

    /// Polls the task until it has ended; the progress texts gathered meanwhile.
    std::string waitEnded(const std::string& id)
    {
        std::string progress;
        const auto deadline = std::chrono::steady_clock::now() + SAFETY_WAIT;
        while (std::chrono::steady_clock::now() < deadline) {
            const Envelope answer = envelopeOf(ask(zip("zipstatus", "id=" + id)));
            progress += answer.message;
            if (answer.result == "1") return progress;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ADD_FAILURE() << "task " << id << " still running";
        return progress;
    }

    /// Expects the answer of a zip that cannot be sent.
    void expectNoZip(const std::string& query)
    {
        SCOPED_TRACE("downloadaszip " + query);
        Data::MessagePtr reply = askReply(zip("downloadaszip", query));
        ASSERT_TRUE(reply);
        ASSERT_TRUE((*reply)["HTTPResponse"].hasField("Status"));
        EXPECT_EQ(404, (*reply)["HTTPResponse"]["Status"].getInt());
        EXPECT_FALSE((*reply)["HTTPResponse"].hasField("SEND_FILE"));
        const Envelope answer = envelopeOf(bodyOf(reply));
        EXPECT_EQ("downloadaszip", answer.type);
        EXPECT_EQ("0", answer.result);
        EXPECT_EQ("", answer.message);
    }

    /// The archive of a finished task as the web server is told to send it.
    std::string download(const std::string& id)
    {
        Data::MessagePtr reply = askReply(zip("downloadaszip", "id=" + id));
        if (!reply) return std::string();
        Data::VariantRow& response = (*reply)["HTTPResponse"];
        EXPECT_EQ(Util::contentDisposition("inline", "Orvane_Portico_" + id + ".zip"),
                  response["Content-Disposition"].getString());
        EXPECT_EQ("application/zip", response["Content-Type"].getString());
        EXPECT_EQ("UserManager", response["SEND_FILE_COMPLETE_SERVICE"].getString());
        EXPECT_FALSE(response.hasField("Status"));
        EXPECT_EQ(0u, reply->getRawDataLen());
        return response["SEND_FILE"].getString();
    }

    /// The web server's notice that `path` was sent; returns once it was handled.
    void sent(const std::string& path)
    {
        Data::MessagePtr notice = command("SEND_FILE_COMPLETE");
        (*notice)["HTTPRequest"]["FILEPATH"] = path;
        Orvane::Dispatcher()->postMessage(notice);
        drain();
    }

    /// The archive's entries, sorted; fails when unzip finds it broken.
    static std::vector<std::string> entries(const std::string& archive)
    {
        const ToolResult test = runTool("unzip", {"-t", archive});
        EXPECT_EQ(0, test.exitCode) << test.out << test.err;
        const ToolResult list = runTool("unzip", {"-Z1", archive});
        std::vector<std::string> names;
        std::string line;
        for (char c : list.out) {
            if (c != '\n') {
                line += c;
            } else {
                names.push_back(line);
                line.clear();
            }
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    Util::ManualClock clock;
    TempDir files;
    std::string folder;
};

TEST_F(ZipCommandTest, StartPollDownloadAndDelete)
{
    writeFile(folder + "/keep.zip", "the user's own archive");
    writeFile(folder + "/Orvane_Zip_1.zip", "an earlier archive");
    // The path is decoded once more after the form: an escape written twice is one escape.
    const Envelope started =
        envelopeOf(ask(zip("startzip", "path=" + formValue(formValue(folder)))));
    ASSERT_EQ("1", started.result) << started.message;
    const std::string id = started.message;
    EXPECT_EQ(std::to_string(clock.now().utcTime()), id);

    const std::string progress = waitEnded(id);
    EXPECT_NE(std::string::npos, progress.find("a.txt")) << progress;
    EXPECT_NE(std::string::npos, progress.find("b.txt")) << progress;
    const Envelope again = envelopeOf(ask(zip("zipstatus", "id=" + id)));
    EXPECT_EQ("1", again.result);
    EXPECT_EQ("", again.message);

    const std::string archive = download(id);
    EXPECT_EQ(folder + "/Orvane_Zip_" + id + ".zip", archive);
    EXPECT_EQ((std::vector<std::string>{"a.txt", "keep.zip", "sub/", "sub/b.txt"}),
              entries(archive));
    // Sent once: the task is forgotten.
    expectNoZip("id=" + id);

    sent(folder + "/keep.zip");
    EXPECT_TRUE(Poco::File(folder + "/keep.zip").exists());
    sent(archive);
    EXPECT_FALSE(Poco::File(archive).exists());
    EXPECT_TRUE(Poco::File(folder + "/Orvane_Zip_1.zip").exists());
}

// Two starts within one tick of the clock get two ids and write two archives.
TEST_F(ZipCommandTest, TwoStartsOnOneTick)
{
    const std::string first = startZip(folder);
    const std::string second = startZip(folder);
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(std::to_string(std::stoll(first) + 1), second);
    waitEnded(first);
    waitEnded(second);
    for (const std::string& id : {first, second}) {
        SCOPED_TRACE(id);
        const std::string archive = download(id);
        EXPECT_EQ((std::vector<std::string>{"a.txt", "sub/", "sub/b.txt"}), entries(archive));
    }
}

TEST_F(ZipCommandTest, Refusals)
{
    TempDir outside;
    OnlyRoot onlyFolder(folder);
    struct Case {
        const char* operation;
        std::string query;
        const char* result;
        const char* message;
    };
    const Case cases[] = {
        {"startzip", "", "0", "path parameter required!"},
        {"startzip", "path=", "0", "bad file path"},
        {"startzip", "path=sub", "0", "bad file path"},
        {"startzip", "path=" + formValue(outside.path()), "0", "bad file path"},
        {"startzip", "path=" + formValue(folder + "/../x"), "0", "bad file path"},
        {"zipstatus", "", "0", "id of the zip task required!"},
        {"zipstatus", "id=", "1", ""},
        {"zipstatus", "id=42", "1", ""},
        {"abandonzip", "", "0", "id of the zip task is required!"},
        {"abandonzip", "id=", "0", "id of the zip task is required!"},
        {"abandonzip", "id=42", "1", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.operation) + " " + c.query);
        const Envelope answer = envelopeOf(ask(zip(c.operation, c.query)));
        EXPECT_EQ(c.operation, answer.type);
        EXPECT_EQ(c.result, answer.result);
        EXPECT_EQ(c.message, answer.message);
    }
    std::vector<std::string> written;
    Poco::File(outside.path()).list(written);
    EXPECT_TRUE(written.empty());
    expectNoZip("");
    expectNoZip("id=");
    expectNoZip("id=42");
}

// A running task cannot be sent yet; given up, it stops and its archive goes.
TEST_F(ZipCommandTest, RunningAndAbandoned)
{
    // The job is held as it starts until the abandon reaches it, so it is running for every
    // command before, however fast it would pack.
    const auto packing = std::make_shared<Gate>();
    CapturedLog log("CompressActivity", [packing](const Poco::Message& line) {
        if (line.getText().rfind("CompressActivity Starting", 0) == 0) packing->pass();
        if (line.getText().rfind("CompressActivity: AbandonZip", 0) == 0) packing->open();
    });
    const std::string id = startZip(folder);
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(packing->waitEntered());
    EXPECT_EQ("0", envelopeOf(ask(zip("zipstatus", "id=" + id))).result);
    expectNoZip("id=" + id);

    const Envelope abandoned = envelopeOf(ask(zip("abandonzip", "id=" + id)));
    EXPECT_EQ("1", abandoned.result);
    EXPECT_EQ("", abandoned.message);
    EXPECT_FALSE(Poco::File(folder + "/Orvane_Zip_" + id + ".zip").exists());
    EXPECT_TRUE(hasLine(log.lines(), "CompressActivity: AbandonZip: Deleting File " + folder +
                                         " file Orvane_Zip_" + id + ".zip"));
    // Its archive is gone, so there is nothing to send.
    expectNoZip("id=" + id);
}

// A task nobody asked about for more than a minute is given up by the next start.
TEST_F(ZipCommandTest, ForgottenTasksAreGivenUp)
{
    const std::string forgotten = startZip(folder);
    clock.advance(1);
    const std::string polled = startZip(folder);
    waitEnded(forgotten);
    waitEnded(polled);
    clock.advanceSeconds(30);
    waitEnded(polled);
    clock.advanceSeconds(31);
    const std::string next = startZip(folder);
    EXPECT_EQ(std::to_string(clock.now().utcTime()), next);
    EXPECT_FALSE(Poco::File(folder + "/Orvane_Zip_" + forgotten + ".zip").exists());
    expectNoZip("id=" + forgotten);
    EXPECT_EQ(folder + "/Orvane_Zip_" + polled + ".zip", download(polled));
    waitEnded(next);
}

}  // namespace
