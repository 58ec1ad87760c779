// Thumbnails, slides, folder covers and rotation: pictures made by ffmpeg, answers decoded,
// the folder's image cache read with sqlite3.

#include "usermanager/ImageSupport.h"

#include "dispatch/SyncProxyTesting.h"
#include "image/ImageTools.h"
#include "orvane/util/ContentDisposition.h"
#include "orvane/util/PathContainment.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using namespace Orvane;
using namespace Orvane::Test;

namespace {

// 2020-01-31 16:23:38 UTC and a later moment.
const std::time_t kStamped = 1580487818;
const char* const kStamp = "2020-01-31 16:23:38";
const std::time_t kLater = 1600000000;

class ImageCommandTest : public FileCommandTest {
protected:
    ImageCommandTest() : inProgram(resourcesFolder()), base(Util::canonicalPath(pictures.path()))
    {
        Orvane::RootListManager()->enableRoots(false);
        start();
    }

    static Data::MessagePtr picture(const std::string& operation, const std::string& query,
                                    int role = 100)
    {
        return webCommand(operation, "", query, 70, role, 100);
    }
    static std::string named(const std::string& path) { return "name=" + formValue(path); }

    /// "key|stamp" of every row of the cache table in `folder`, in key order, once the service
    /// has finished what it was asked (it stores a picture after answering).
    std::string rows(const std::string& folder, const std::string& table)
    {
        drain();
        const ToolResult result =
            runTool("sqlite3", {folder + "/orvane.db", "SELECT IMAGEPATH || '|' || MODIFIED FROM " +
                                                           table + " ORDER BY IMAGEPATH;"});
        EXPECT_EQ(0, result.exitCode) << result.err;
        return result.out;
    }

    /// Width and height of a JPEG answer.
    static std::pair<int, int> sizeOf(const Data::MessagePtr& reply)
    {
        Data::Image image(Data::Image::JPEG, bufferOf(bytesOfReply(reply)));
        return {image.getImageWidth(), image.getImageHeight()};
    }

    /// Expects the default picture `member` as the answer.
    static void expectDefault(const Data::MessagePtr& reply, const std::string& member,
                              const std::string& type)
    {
        ASSERT_TRUE(reply);
        Data::VariantRow& response = (*reply)["HTTPResponse"];
        EXPECT_EQ(200, response["Status"].getInt());
        EXPECT_EQ(type, response["Content-Type"].getString());
        EXPECT_FALSE(response.hasField("Cache-Control"));
        EXPECT_EQ("", reply->getFromService());
        EXPECT_EQ(resourcePicture(member), bytesOfReply(reply));
    }

    /// The one reply to a request handed over as the web server hands it, and whether it was
    /// queued on the asking thread.
    struct Answer {
        Data::MessagePtr reply;
        bool onThisThread;
    };
    Answer askStraight(Data::MessagePtr request)
    {
        RepliesQueuedBy::clear();
        System::SyncProxyTokenPtr token = Orvane::SyncProxyService()->SyncProxyStraight(request);
        const std::vector<Data::MessagePtr> replies = collectReplies(*token);
        // The proxy records the queuing thread just after the reply is in the queue.
        const auto deadline = std::chrono::steady_clock::now() + SAFETY_WAIT;
        while (RepliesQueuedBy::threads().size() < replies.size() &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        const std::vector<std::thread::id> threads = RepliesQueuedBy::threads();
        EXPECT_EQ(1u, replies.size()) << request->getOperation();
        EXPECT_FALSE(threads.empty()) << request->getOperation();
        if (replies.size() != 1 || threads.empty()) return Answer{Data::MessagePtr(), false};
        // A reply of an earlier request can be recorded late by its own thread; only this
        // request's reply can have been queued on this thread.
        return Answer{replies[0], std::find(threads.begin(), threads.end(),
                                            std::this_thread::get_id()) != threads.end()};
    }

    /// While it lives, the threads on which the sync proxy queues replies are recorded.
    class RepliesQueuedBy {
    public:
        RepliesQueuedBy() { System::Testing::syncProxyReplyQueued = &record; }
        ~RepliesQueuedBy() { System::Testing::syncProxyReplyQueued = nullptr; }
        static void clear()
        {
            std::lock_guard<std::mutex> lock(mutex());
            recorded().clear();
        }
        static std::vector<std::thread::id> threads()
        {
            std::lock_guard<std::mutex> lock(mutex());
            return recorded();
        }

    private:
        static void record()
        {
            std::lock_guard<std::mutex> lock(mutex());
            recorded().push_back(std::this_thread::get_id());
        }
        static std::mutex& mutex()
        {
            static std::mutex m;
            return m;
        }
        static std::vector<std::thread::id>& recorded()
        {
            static std::vector<std::thread::id> r;
            return r;
        }
    };

    ScopedWorkingDir inProgram;
    TempDir pictures;
    std::string base;
};

// Keys by size, stamps in the sortable form, and the answers' headers.
TEST_F(ImageCommandTest, KeysStampsAndHeaders)
{
    const std::string file = base + "/IMG_0042.JPG";
    makePicture(file, 640, 480);
    setModified(file, kStamped);
    struct Case {
        const char* operation;
        std::string size;
        std::pair<int, int> scaled;
    };
    const Case cases[] = {
        {"getfsthumbimage", "", {128, 96}},
        {"getfsthumbimage", "&width=128&height=128", {128, 96}},
        {"getfsthumbimage", "&width=256&height=256", {256, 192}},
        {"getfsslideimage", "", {640, 480}},  // never enlarged
        {"getfsslideimage", "&width=1024&height=768", {640, 480}},
        {"getfsslideimage", "&width=320&height=320", {320, 240}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.operation) + c.size);
        Data::MessagePtr reply = askReply(picture(c.operation, named(file) + c.size));
        ASSERT_TRUE(reply);
        Data::VariantRow& response = (*reply)["HTTPResponse"];
        EXPECT_EQ(200, response["Status"].getInt());
        EXPECT_EQ("image/jpeg", response["Content-Type"].getString());
        EXPECT_EQ("max-age=1800", response["Cache-Control"].getString());
        EXPECT_EQ("UserManager", reply->getFromService());
        if (std::string(c.operation) == "getfsslideimage")
            EXPECT_EQ(Util::contentDisposition("inline", "IMG_0042.JPG"),
                      response["Content-Disposition"].getString());
        else
            EXPECT_FALSE(response.hasField("Content-Disposition"));
        EXPECT_EQ(c.scaled, sizeOf(reply));
    }
    EXPECT_EQ(std::string("IMG_0042.JPG|") + kStamp + "\nIMG_0042.JPG_256x256|" + kStamp + "\n",
              rows(base, "THUMBNAIL"));
    EXPECT_EQ(std::string("IMG_0042.JPG|") + kStamp + "\nIMG_0042.JPG_1024x768|" + kStamp +
                  "\nIMG_0042.JPG_320x320|" + kStamp + "\n",
              rows(base, "SLIDEIMAGE"));
}

// A picture is scaled once per modification time: new content under the old time is not seen,
// a new time scales it again and replaces the row.
TEST_F(ImageCommandTest, ScaledAgainWhenTheFileChanges)
{
    const struct {
        const char* operation;
        const char* table;
    } kinds[] = {{"getfsthumbimage", "THUMBNAIL"}, {"getfsslideimage", "SLIDEIMAGE"}};
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.operation);
        const std::string file = base + "/" + kind.table + ".jpg";
        const std::string query = named(file) + "&width=128&height=128";
        makePicture(file, 640, 480);
        setModified(file, kStamped);
        Data::MessagePtr first = askReply(picture(kind.operation, query));
        ASSERT_TRUE(first);
        EXPECT_EQ(std::make_pair(128, 96), sizeOf(first));

        makePicture(file, 320, 320);
        setModified(file, kStamped);
        Data::MessagePtr cached = askReply(picture(kind.operation, query));
        ASSERT_TRUE(cached);
        EXPECT_EQ(bytesOfReply(first), bytesOfReply(cached));

        setModified(file, kLater);
        Data::MessagePtr again = askReply(picture(kind.operation, query));
        ASSERT_TRUE(again);
        EXPECT_EQ(std::make_pair(128, 128), sizeOf(again));
        const std::string key = std::string(kind.table) + ".jpg";
        const std::string suffix = std::string(kind.operation) == "getfsslideimage" ? "_128x128"
                                                                                    : "";
        EXPECT_EQ(key + suffix + "|2020-09-13 12:26:40\n", rows(base, kind.table));
    }
}

// Rows an older installation stored under the full path are served, and not copied.
TEST_F(ImageCommandTest, OlderKeysAreReadNotWritten)
{
    TempDir elsewhere;
    const std::string marker = elsewhere.file("marker.jpg");
    makePicture(marker, 16, 16);
    const std::string file = base + "/a.jpg";
    makePicture(file, 640, 480);
    setModified(file, kStamped);
    makePicture(base + "/b.jpg", 64, 64);
    ASSERT_TRUE(askReply(picture("getfsthumbimage", named(base + "/b.jpg"))));  // makes the cache
    drain();

    for (const std::string suffix : {"", "_256x256"}) {
        SCOPED_TRACE(suffix);
        const ToolResult insert =
            runTool("sqlite3",
                    {base + "/orvane.db",
                     "INSERT INTO THUMBNAIL (IMAGEPATH, THUMBIMAGE, SIZE, MODIFIED) VALUES ('" +
                         file + suffix + "', readfile('" + marker + "'), 1, '" + kStamp + "');"});
        ASSERT_EQ(0, insert.exitCode) << insert.err;
        const std::string size = suffix.empty() ? "" : "&width=256&height=256";
        Data::MessagePtr reply = askReply(picture("getfsthumbimage", named(file) + size));
        ASSERT_TRUE(reply);
        EXPECT_EQ(readFile(marker), bytesOfReply(reply));
    }
    // Only the older rows and b.jpg's: nothing under "a.jpg".
    const std::string stored = rows(base, "THUMBNAIL");
    EXPECT_EQ(0u,
              stored.find(file + "|" + kStamp + "\n" + file + "_256x256|" + kStamp + "\nb.jpg|"))
        << stored;
    EXPECT_EQ(3, std::count(stored.begin(), stored.end(), '\n')) << stored;
}

// The cover is the first of the cover names present; without one, outside the shares or
// without "path", the folder picture.
TEST_F(ImageCommandTest, FolderCovers)
{
    const std::string album = base + "/album";
    Poco::File(album).createDirectories();
    makePicture(album + "/folder.jpg", 200, 100);
    makePicture(album + "/Folder.jpg", 100, 200);
    Data::MessagePtr reply = askReply(picture("getfolder.jpg", "path=" + formValue(album)));
    ASSERT_TRUE(reply);
    EXPECT_EQ("image/jpeg", (*reply)["HTTPResponse"]["Content-Type"].getString());
    EXPECT_EQ(std::make_pair(128, 64), sizeOf(reply));
    // The trailing separator changes nothing.
    reply = askReply(picture("getfolder.jpg", "path=" + formValue(album + "/")));
    ASSERT_TRUE(reply);
    EXPECT_EQ(std::make_pair(128, 64), sizeOf(reply));

    const std::string plain = base + "/plain";
    Poco::File(plain).createDirectories();
    makePicture(plain + "/cover.jpg", 64, 64);
    expectDefault(askReply(picture("getfolder.jpg", "path=" + formValue(plain))),
                  "standard/album_folder.jpg", "image/jpeg");

    LogTap log("UserManager");
    expectDefault(askReply(picture("getfolder.jpg", "")), "standard/album_folder.jpg",
                  "image/jpeg");
    EXPECT_TRUE(
        hasLine(log.lines(), "UserManager:Orvane::System::UserManager::onGetFolderJpg: Caught ["));

    {
        OnlyRoot onlyPlain(plain);
        expectDefault(askReply(picture("getfolder.jpg", "path=" + formValue(album))),
                      "standard/album_folder.jpg", "image/jpeg");
    }
    EXPECT_FALSE(Poco::File(plain + "/orvane.db").exists());
}

// A folder where no cache database can open still shows its pictures.
TEST_F(ImageCommandTest, ServedWithoutACache)
{
    Poco::File(base + "/orvane.db").createDirectories();
    const std::string file = base + "/a.jpg";
    makePicture(file, 640, 480);
    for (int round = 0; round < 2; ++round) {
        Data::MessagePtr thumb = askReply(picture("getfsthumbimage", named(file)));
        ASSERT_TRUE(thumb);
        EXPECT_EQ(std::make_pair(128, 96), sizeOf(thumb));
        Data::MessagePtr slide = askReply(picture("getfsslideimage", named(file)));
        ASSERT_TRUE(slide);
        EXPECT_EQ(std::make_pair(640, 480), sizeOf(slide));
    }
}

// What cannot be shown gets the "cannot find" picture, and a picture that fails to open a
// log line naming the handler.
TEST_F(ImageCommandTest, DefaultPictures)
{
    makePicture(base + "/anim.gif", 32, 32);
    writeFile(base + "/text.jpg", "not a picture");
    TempDir outside;
    makePicture(outside.file("a.jpg"), 32, 32);
    OnlyRoot onlyBase(base);
    struct Case {
        const char* operation;
        std::string query;
        const char* logged;  // the handler in the bracket line, or none
    };
    const Case cases[] = {
        {"getfsthumbimage", named(base + "/missing.jpg"), nullptr},
        {"getfsthumbimage", named(base), nullptr},
        {"getfsthumbimage", named(outside.file("a.jpg")), nullptr},
        {"getfsthumbimage", named(base + "/anim.gif"), "processThumbImageRequest"},
        {"getfsthumbimage", named(base + "/text.jpg"), "processThumbImageRequest"},
        {"getfsthumbimage", "width=64", "onGetFSThumbImage"},
        {"getfsslideimage", named(base + "/missing.jpg"), nullptr},
        {"getfsslideimage", named(outside.file("a.jpg")), nullptr},
        {"getfsslideimage", named(base + "/text.jpg"), "onGetFSSlideImage"},
        {"getfsslideimage", "", "onGetFSSlideImage"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.operation) + " " + c.query);
        LogTap log("UserManager");
        expectDefault(askReply(picture(c.operation, c.query)), "standard/photos_cannotfind.gif",
                      "image/gif");
        const bool logged = hasLine(log.lines(), "UserManager:Orvane::System::UserManager::" +
                                                     std::string(c.logged ? c.logged : "") +
                                                     ": Caught [");
        EXPECT_EQ(c.logged != nullptr, logged);
    }
    EXPECT_FALSE(Poco::File(outside.file("orvane.db")).exists());
}

// Quarter turns rewrite the picture in its own format; other angles and camera raw files leave
// it as it was.
TEST_F(ImageCommandTest, Rotation)
{
    TempDir outside;
    makePicture(outside.file("a.jpg"), 64, 32);
    makePicture(base + "/preview.jpg", 160, 120);
    const std::string raw = base + "/photo.nef";
    {
        const ToolResult made = runTool(
            "python3", {buildPath("ORVANE_SOURCE_DIR") + "/bootstrap/tests/image/data/make_dng.py",
                        base + "/preview.jpg", "160", "120", raw});
        ASSERT_EQ(0, made.exitCode) << made.err;
    }
    makePicture(base + "/anim.gif", 64, 32);
    OnlyRoot onlyBase(base);
    struct Case {
        std::string file;  // made 64 x 32 unless it exists
        std::string angle;
        const char* result;
        const char* message;
        std::pair<int, int> size;  // afterwards; (0, 0): byte-identical
        const char* codec;
    };
    const Case cases[] = {
        {"/turn.jpg", "450", "1", "", {32, 64}, "mjpeg"},
        {"/back.jpg", "-90", "1", "", {32, 64}, "mjpeg"},
        {"/half.jpg", "180", "1", "", {64, 32}, "mjpeg"},
        {"/same.jpg", "45", "1", "", {0, 0}, nullptr},
        {"/none.jpg", "abc", "1", "", {0, 0}, nullptr},
        {"/turn.png", "90", "1", "", {32, 64}, "png"},
        {"/photo.nef", "90", "1", "", {0, 0}, nullptr},
        {"/anim.gif", "90", "0", "", {0, 0}, nullptr},
        {"/missing.jpg", "90", "0", "bad file path", {-1, -1}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + " " + c.angle);
        const std::string file = base + c.file;
        if (c.size.first != -1 && !Poco::File(file).exists()) makePicture(file, 64, 32);
        const std::string before = c.size.first == -1 ? std::string() : readFile(file);
        const Envelope answer =
            envelopeOf(ask(picture("rotatefsimage", named(file) + "&angle=" + formValue(c.angle))));
        EXPECT_EQ("fsrotateimage", answer.type);
        EXPECT_EQ(c.result, answer.result);
        EXPECT_EQ(c.message, answer.message);
        if (c.size.first == 0) {
            EXPECT_EQ(before, readFile(file));
        } else if (c.size.first > 0) {
            const Probe after = probe(file);
            EXPECT_EQ(c.codec, after.codec);
            EXPECT_EQ(c.size, std::make_pair(after.width, after.height));
        }
    }
    // Outside the shares, or without an angle.
    const std::string before = readFile(outside.file("a.jpg"));
    Envelope answer =
        envelopeOf(ask(picture("rotatefsimage", named(outside.file("a.jpg")) + "&angle=90")));
    EXPECT_EQ("0", answer.result);
    EXPECT_EQ("bad file path", answer.message);
    EXPECT_EQ(before, readFile(outside.file("a.jpg")));
    answer = envelopeOf(ask(picture("rotatefsimage", named(base + "/turn.jpg"))));
    EXPECT_EQ("0", answer.result);
    EXPECT_EQ("", answer.message);
}

// A guest's picture is the file-sharing plug-in's to grant: granted, it is served without the
// profile test; refused, the guest is told so.
TEST_F(ImageCommandTest, GuestsThroughTheSharingPlugin)
{
    const std::string granted = base + "/granted.jpg";
    const std::string refused = base + "/refused.jpg";
    makePicture(granted, 64, 48);
    makePicture(refused, 64, 48);
    FakeGuestService portico("portico");
    portico.allow[granted] = 1;
    portico.allow[refused] = 0;
    FixturePlugin porticoPlugin("portico");
    factory.profiles->loggedIn = false;

    for (const char* operation : {"getfsthumbimage", "getfsslideimage"}) {
        SCOPED_TRACE(operation);
        Data::MessagePtr reply = askReply(picture(operation, named(granted), 30));
        ASSERT_TRUE(reply);
        EXPECT_EQ("image/jpeg", (*reply)["HTTPResponse"]["Content-Type"].getString());
        EXPECT_EQ(std::make_pair(64, 48), sizeOf(reply));

        const Envelope answer = envelopeOf(ask(picture(operation, named(refused), 30)));
        EXPECT_EQ("AuthenticationFailed", answer.type);
        EXPECT_EQ("Bad Role", answer.message);
        // A path the plug-in does not list stays with it.
        EXPECT_TRUE(leftUnanswered(picture(operation, named(base + "/other.jpg"), 30)));
    }
    // The owner without a profile is refused.
    EXPECT_EQ("Profile Unavailable",
              envelopeOf(ask(picture("getfsthumbimage", named(granted)))).type);
}

// What needs only the session and the request is answered on the asking thread: a thumbnail
// the cache holds for the file's time, and the authentication info. Everything else is left
// to the service thread, which runs the whole command.
TEST_F(ImageCommandTest, CachedThumbnailsAndTheSessionAreAnsweredOnTheAskingThread)
{
    const std::string file = base + "/IMG_0007.JPG";
    makePicture(file, 640, 480);
    setModified(file, kStamped);
    RepliesQueuedBy recorder;

    const Answer first = askStraight(picture("getfsthumbimage", named(file)));
    EXPECT_FALSE(first.onThisThread);
    ASSERT_TRUE(first.reply);
    drain();  // stored after the answer

    const struct {
        const char* what;
        Data::MessagePtr request;
        bool onThisThread;
    } cases[] = {
        {"cached", picture("getfsthumbimage", named(file)), true},
        {"another size", picture("getfsthumbimage", named(file) + "&width=64&height=64"), false},
        {"a guest", picture("getfsthumbimage", named(file), 30), false},
        {"a bad source", webCommand("getfsthumbimage", "", named(file), 0), false},
        {"a slide", picture("getfsslideimage", named(file)), false},
        {"a folder", picture("getfsthumbimage", named(base)), false},
        {"a missing picture", picture("getfsthumbimage", named(base + "/IMG_0008.JPG")), false},
        {"the session", picture("getauthenticationinfo", ""), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Answer answer = askStraight(c.request);
        EXPECT_EQ(c.onThisThread, answer.onThisThread);
        ASSERT_TRUE(answer.reply);
        if (std::string(c.what) == "cached") {
            EXPECT_EQ(bytesOfReply(first.reply), bytesOfReply(answer.reply));
            EXPECT_EQ("max-age=1800", (*answer.reply)["HTTPResponse"]["Cache-Control"].getString());
            EXPECT_EQ("UserManager", answer.reply->getFromService());
        }
        drain();
    }
    // The same answers as through the dispatcher.
    const std::string session = ask(picture("getauthenticationinfo", ""));
    const Answer straightSession = askStraight(picture("getauthenticationinfo", ""));
    ASSERT_TRUE(straightSession.reply);
    EXPECT_EQ(session, bodyOf(straightSession.reply));
    const Answer refused = askStraight(webCommand("getfsthumbimage", "", named(file), 0));
    ASSERT_TRUE(refused.reply);
    EXPECT_EQ("Bad Source", envelopeOf(bodyOf(refused.reply)).message);

    // A new modification time is scaled again by the service thread.
    setModified(file, kLater);
    EXPECT_FALSE(askStraight(picture("getfsthumbimage", named(file))).onThisThread);
}

}  // namespace
