// The image pre-cache in process, on the real dispatchers and sync proxy with a logged-in
// profile: the listing and its answer, the stored thumbnails and view images, the progress
// and its counters, the activity's states, the plug-in's library unloaded while caching, and
// the minute timer's sweep of abandoned zips.

#include "PorticoCacheActivity.h"
#include "PorticoPlugin.h"
#include "PorticoTestSupport.h"

#include "orvane/dispatch/Accessors.h"
#include "orvane/image/LocalCacheDBHolder.h"
#include "orvane/image/LocalCacheDBHolderAccessor.h"
#include "orvane/image/OrvaneCacheDB.h"
#include "orvane/profile/ProfileManager.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/usermanager/UserManager.h"
#include "orvane/usermanager/UserManagerAccessor.h"
#include "orvane/util/PathUtil.h"
#include "support/DispatchTestSupport.h"
#include "support/ManualClock.h"
#include "support/ProfileSupport.h"
#include "support/ScopedWorkingDir.h"
#include "support/XmlLint.h"

#include <Poco/ClassLoader.h>
#include <Poco/File.h>
#include <Poco/Timestamp.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <thread>

using namespace Orvane::Test;
using Orvane::Cache::CacheActivity;

namespace {

[[maybe_unused]] CapturedLog* const kPreCacheLog = new CapturedLog("Portico");

const std::string kPreCacheKey = keyOf("alice password");
/// The modification time every picture is given, and its text in the cache.
const Poco::Timestamp kPreCacheTime = Poco::Timestamp::fromEpochTime(1000000000);
const char kPreCacheStamp[] = "2001-09-09 01:46:40";
/// How long a test waits for the activity's work, which is real work: decoding a large
/// picture takes seconds under ThreadSanitizer and many times that on a loaded machine, far
/// beyond SAFETY_WAIT. The waits end as soon as what they wait for has happened.
const std::chrono::minutes kPreCacheWorkWait(4);

/// A test picture made by ffmpeg; the extension picks the format.
void preCachePicture(const std::string& path, int width, int height)
{
    const ToolResult made =
        runTool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                           "testsrc=size=" + std::to_string(width) + "x" + std::to_string(height),
                           "-frames:v", "1", path});
    ASSERT_EQ(0, made.exitCode) << made.err;
    Poco::File(path).setLastModified(kPreCacheTime);
}

/// The lock of a folder's image cache: holding it keeps the activity inside its current
/// picture.
struct PreCacheHeldDB : Data::OrvaneCacheDB {
    static std::recursive_mutex Orvane::Misc::SqliteDB::*lock() { return &PreCacheHeldDB::_mutex; }
};

/// The lock of the image cache of the folder of `picture`, as the activity finds it.
std::unique_lock<std::recursive_mutex> holdPreCacheFolder(const std::string& picture,
                                                          Poco::SharedPtr<Data::OrvaneCacheDB>& db)
{
    std::string name;
    std::string folder;
    Util::splitFolder(picture, name, folder);
    db = Orvane::LocalCacheDBHolder()->GetCacheDB(folder);
    Orvane::Misc::SqliteDB& base = *db;
    return std::unique_lock<std::recursive_mutex>(base.*PreCacheHeldDB::lock());
}

/// What ffprobe sees of a stored image: "width,height".
std::string preCacheBox(const std::string& database, const std::string& table,
                        const std::string& column, const std::string& key)
{
    const std::string file = database + "." + key + ".jpg";
    sqlite(database, "select writefile('" + file + "', " + column + ") from " + table +
                         " where IMAGEPATH='" + key + "';");
    const ToolResult probe = runTool(
        "ffprobe", {"-v", "error", "-show_entries", "stream=width,height", "-of", "csv=p=0", file});
    EXPECT_EQ(0, probe.exitCode) << probe.err;
    std::string box = probe.out;
    while (!box.empty() && (box.back() == '\n' || box.back() == ',')) box.pop_back();
    return box;
}

class PorticoPreCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        static const bool proxy = Orvane::SyncProxyService()->startup(Orvane::Dispatcher());
        (void)proxy;
        ASSERT_TRUE(Orvane::UserManager()->init(""));
        layOutProfile(root, {"alice", kPreCacheKey, "Alice", "hint", "alice@x.org"});
        std::string message;
        ASSERT_TRUE(Orvane::UserManager()->getProfileManager()->loginProfile(
            "alice", kPreCacheKey, root.path(), false, message))
            << message;
        share = folders.path() + "/share";
        Poco::File(share).createDirectories();
    }
    void TearDown() override
    {
        stopPlugin();
        logOutWithoutPause(*Orvane::UserManager()->getProfileManager());
        Orvane::Settings()->getIniConfigManager()->openDB(":memory:", "");
    }

    void startPlugin()
    {
        plugin.reset(new PorticoPlugin());
        ASSERT_TRUE(plugin->init(buildPath("ORVANE_PORTICO_DIR")));
        ASSERT_TRUE(plugin->startup(Orvane::Dispatcher()));
    }
    void stopPlugin()
    {
        if (plugin) plugin->shutdown();
        plugin.reset();
    }

    /// A share of `location` with the size codes, public; its id.
    int addShare(const std::string& name, const std::string& location, int thumbSize, int viewSize)
    {
        Portico record(name, location, "", "", 0, viewSize, thumbSize, 1);
        EXPECT_TRUE(plugin->database()->addShare(record)) << name;
        return record.getShareID();
    }

    /// A web request of the owner (or of `source`/`role`) to the plug-in, sent; its token.
    System::SyncProxyTokenPtr send(const std::string& operation, const std::string& query = "",
                                   int source = 70, int role = 100)
    {
        Data::MessagePtr m = Util::MessageUtil::createNewMessage("portico", operation);
        m->setAuthKey(Data::AuthKey(static_cast<Data::AuthKey::AuthSource>(source),
                                    static_cast<Data::AuthKey::AuthRole>(role),
                                    Data::AuthKey::AUTH_LOCATION_LOCAL));
        Util::MessageUtil::addHTTPRequest(m, query, "GET", "/app/portico/" + operation);
        return Orvane::SyncProxyService()->SyncProxyMessage(m);
    }
    /// The body of the one answer to the token's request.
    static std::string answerOf(System::SyncProxyToken& token)
    {
        const std::vector<Data::MessagePtr> replies = collectReplies(token);
        if (replies.size() != 1) {
            ADD_FAILURE() << "replies: " << replies.size();
            return "<no answer>";
        }
        return std::string(reinterpret_cast<const char*>(replies[0]->getRawData()),
                           static_cast<std::size_t>(replies[0]->getRawDataLen()));
    }
    std::string ask(const std::string& operation, const std::string& query = "")
    {
        return answerOf(*send(operation, query));
    }
    /// A notice posted as the web server or the system posts it, handled before the next
    /// request's answer comes back.
    void notice(const std::string& operation, int source)
    {
        Data::MessagePtr m = Util::MessageUtil::createNewMessage("portico", operation);
        m->setAuthKey(Data::AuthKey(static_cast<Data::AuthKey::AuthSource>(source),
                                    Data::AuthKey::AUTH_ROLE_OWNER,
                                    Data::AuthKey::AUTH_LOCATION_LOCAL));
        Orvane::Dispatcher()->postMessage(m);
    }
    /// "total/completed" of "getcachestatus".
    std::string status()
    {
        const std::string xml = ask("getcachestatus");
        std::vector<std::string> parts;
        EXPECT_TRUE(
            xmlTexts(xml, {"/status/cachestatus/total", "/status/cachestatus/completed"}, parts))
            << xml;
        parts.resize(2);
        return parts[0] + "/" + parts[1];
    }
    /// "total/completed" once the activity has ended (or kPreCacheWorkWait has passed). A status
    /// answer comes after the requests before it were handled, so the activity read after one
    /// is the one "startcaching" started; once it is read ended, every progress message it
    /// posted is queued ahead of the next status request and counted in its answer.
    std::string waitUntilCached()
    {
        const auto deadline = std::chrono::steady_clock::now() + kPreCacheWorkWait;
        for (;;) {
            status();
            if (plugin->preCacheState() != PorticoPlugin::PreCacheState::Running ||
                std::chrono::steady_clock::now() > deadline)
                return status();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    DataRoot root;
    TempDir folders;
    TempDir workingFolder;
    ScopedWorkingDir cwd{workingFolder.path()};
    std::unique_ptr<PorticoPlugin> plugin;
    std::string share;
};

TEST_F(PorticoPreCacheTest, AShareIsListedDepthFirstAndItsImagesAreStoredUnderTheShareSizes)
{
    startPlugin();
    preCachePicture(share + "/big.jpg", 4000, 3000);
    preCachePicture(share + "/a&b.jpg", 400, 300);
    preCachePicture(share + "/p.png", 320, 240);
    preCachePicture(share + "/anim.gif", 64, 48);
    Poco::File(share + "/sub/deep").createDirectories();
    Poco::File(share + "/.hid").createDirectories();
    preCachePicture(share + "/sub/inner.jpg", 400, 300);
    preCachePicture(share + "/sub/deep/d.png", 300, 400);
    preCachePicture(share + "/.hidden.jpg", 40, 30);
    preCachePicture(share + "/.hid/x.jpg", 40, 30);
    ASSERT_EQ(0, ::symlink("..", (share + "/sub/loop").c_str()));  // a link cycle
    const int id = addShare("Plain", share, 1, 0);

    EXPECT_EQ("0/0", status());
    const std::string answer = ask("startcaching", "sharename=Plain");
    EXPECT_NE(std::string::npos, answer.find("<image>" + share + "/a&amp;b.jpg</image>")) << answer;
    std::vector<std::string> listed;
    ASSERT_TRUE(xmlTexts(answer,
                         {"count(/images/image)", "/images/image[1]", "/images/image[2]",
                          "/images/image[3]", "/images/image[4]", "/images/image[5]"},
                         listed))
        << answer;
    EXPECT_EQ("5", listed[0]) << answer;
    listed.erase(listed.begin());
    std::vector<std::string> sorted = listed;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ((std::vector<std::string>{share + "/a&b.jpg", share + "/big.jpg", share + "/p.png",
                                        share + "/sub/deep/d.png", share + "/sub/inner.jpg"}),
              sorted);
    const auto inSub = [&](const std::string& path) {
        return path.compare(0, share.size() + 5, share + "/sub/") == 0;
    };
    // Depth-first: the sub-folder's pictures, its own folder's too, stand together.
    const auto sub = std::find_if(listed.begin(), listed.end(), inSub);
    ASSERT_LE(sub + 2, listed.end());
    EXPECT_TRUE(std::all_of(sub, sub + 2, inSub)) << answer;
    EXPECT_EQ("5/5", waitUntilCached());

    // The share's larger sizes are stored beside the others.
    ASSERT_TRUE(plugin->database()->updateShare(Portico(id, "Plain", share, "", "", 0, 1, 2, 1)));
    EXPECT_NE(std::string::npos, ask("startcaching", "sharename=Plain").find("<images><image>"));
    EXPECT_EQ("5/5", waitUntilCached());

    // Each folder's cache holds both sizes of its pictures, with the file's time.
    struct Stored {
        std::string folder;
        std::string name;
        std::string plainThumb, largeThumb, plainView, largeView;
    };
    for (const Stored& s : std::vector<Stored>{
             {share, "big.jpg", "128,96", "256,192", "800,600", "1024,768"},
             {share, "a&b.jpg", "128,96", "256,192", "400,300", "400,300"},
             {share, "p.png", "128,96", "256,192", "320,240", "320,240"},
             {share + "/sub", "inner.jpg", "128,96", "256,192", "400,300", "400,300"},
             {share + "/sub/deep", "d.png", "96,128", "192,256", "300,400", "300,400"}}) {
        SCOPED_TRACE(s.name);
        const std::string db = s.folder + "/orvane.db";
        EXPECT_EQ(s.name + "|" + kPreCacheStamp + "\n" + s.name + "_256x256|" + kPreCacheStamp +
                      "\n",
                  sqlite(db, "select IMAGEPATH, MODIFIED from THUMBNAIL where IMAGEPATH like '" +
                                 s.name + "%' order by IMAGEPATH;"));
        EXPECT_EQ(s.name + "|" + kPreCacheStamp + "\n" + s.name + "_1024x768|" + kPreCacheStamp +
                      "\n",
                  sqlite(db, "select IMAGEPATH, MODIFIED from SLIDEIMAGE where IMAGEPATH like '" +
                                 s.name + "%' order by IMAGEPATH;"));
        EXPECT_EQ(s.plainThumb, preCacheBox(db, "THUMBNAIL", "THUMBIMAGE", s.name));
        EXPECT_EQ(s.largeThumb, preCacheBox(db, "THUMBNAIL", "THUMBIMAGE", s.name + "_256x256"));
        EXPECT_EQ(s.plainView, preCacheBox(db, "SLIDEIMAGE", "SLIDE", s.name));
        EXPECT_EQ(s.largeView, preCacheBox(db, "SLIDEIMAGE", "SLIDE", s.name + "_1024x768"));
    }
    EXPECT_FALSE(Poco::File(share + "/.hid/orvane.db").exists());

    // The share pages serve what the pre-cache stored, without scaling again: the picture no
    // longer decodes, but its time is unchanged.
    writeFile(share + "/big.jpg", "not a picture any more");
    Poco::File(share + "/big.jpg").setLastModified(kPreCacheTime);
    for (const auto& page : std::vector<std::pair<std::string, std::string>>{
             {"thumbsize=1", "select hex(THUMBIMAGE) from THUMBNAIL where IMAGEPATH='big.jpg';"},
             {"viewsize=0", "select hex(SLIDE) from SLIDEIMAGE where IMAGEPATH='big.jpg';"}}) {
        std::string hex = sqlite(share + "/orvane.db", page.second);
        hex.pop_back();
        EXPECT_EQ(fromHex(hex), ask("share/Plain/big.jpg", page.first)) << page.first;
    }
}

TEST_F(PorticoPreCacheTest, WithoutAShareNameOrWithAnUnknownOneNothingStarts)
{
    startPlugin();
    preCachePicture(share + "/a.jpg", 40, 30);
    addShare("Pub", share, 1, 0);
    ASSERT_NE(std::string::npos, ask("startcaching", "sharename=Pub").find("<image>"));
    EXPECT_EQ("1/1", waitUntilCached());

    EXPECT_EQ("<images></images>", ask("startcaching"));
    EXPECT_TRUE(logged(*kPreCacheLog, "Orvane::Portico::PorticoPlugin::onStartCaching - Caught "
                                      "unhandled Poco exception ["));
    EXPECT_EQ("1/1", status());
    EXPECT_EQ("<images></images>", ask("startcaching", "sharename=Nobody"));
    EXPECT_EQ("0/0", status());
    EXPECT_EQ(PorticoPlugin::PreCacheState::None, plugin->preCacheState());

    // The folder directly below the root, written without its final "/", lists nothing.
    std::vector<std::string> list;
    PorticoPlugin::recursiveListFolder(1, "/tmp", list);
    PorticoPlugin::recursiveListFolder(1, "/", list);
    EXPECT_TRUE(list.empty());
}

TEST_F(PorticoPreCacheTest, OnlyTheActivitysOwnProgressIsCounted)
{
    startPlugin();
    notice("imageprecache", 70);  // through the web: anyone's request reaches it
    notice("imageprecache", 100);
    EXPECT_EQ("0/1", status());
    EXPECT_EQ("<commands><command><type>Authentication Failed</type><result>0</result>"
              "<message>Bad Role</message></command></commands>",
              answerOf(*send("getcachestatus", "", 70, 30)));
}

/// How the pre-cache stands before an action, the action and what follows.
struct PreCacheRow {
    PorticoPlugin::PreCacheState before;
    std::string action;  // "startcaching", "cancelcaching", "CANCELSYNC" or "shutdown"
    std::string answer;  // "list", "", "envelope", or "none" (nothing is answered)
    PorticoPlugin::PreCacheState after;
};

TEST_F(PorticoPreCacheTest, TheActivityMovesThroughItsStatesAsTheTableSays)
{
    typedef PorticoPlugin::PreCacheState S;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
        preCachePicture(share + "/" + name, 400, 300);
    const std::string envelope = "<commands><command><type>cancelcaching</type><result>1</result>"
                                 "<message></message></command></commands>";
    for (const PreCacheRow& row : std::vector<PreCacheRow>{
             {S::None, "startcaching", "list", S::Running},
             {S::None, "cancelcaching", "envelope", S::None},
             {S::None, "CANCELSYNC", "none", S::None},
             {S::None, "shutdown", "none", S::None},
             {S::Running, "startcaching", "", S::Running},
             {S::Running, "cancelcaching", "envelope", S::None},
             {S::Running, "CANCELSYNC", "none", S::Running},
             {S::Running, "shutdown", "none", S::None},
             {S::Finished, "startcaching", "list", S::Running},
             {S::Finished, "cancelcaching", "envelope", S::Finished},
             {S::Finished, "CANCELSYNC", "none", S::Finished},
             {S::Finished, "shutdown", "none", S::None},
         }) {
        SCOPED_TRACE(std::to_string(static_cast<int>(row.before)) + " " + row.action);
        startPlugin();
        if (!plugin->database()->getShareByName("Pub")) addShare("Pub", share, 1, 0);
        Poco::SharedPtr<Data::OrvaneCacheDB> db;
        std::unique_lock<std::recursive_mutex> held = holdPreCacheFolder(share + "/a.jpg", db);
        if (row.before != S::None) {
            ASSERT_NE(std::string::npos, ask("startcaching", "sharename=Pub").find("<image>"));
            if (row.before == S::Finished) {
                held.unlock();
                EXPECT_EQ("3/3", waitUntilCached());
                held.lock();
            }
        }
        // The answer goes out before the activity starts: one more request lets it start.
        const std::string counters = status();
        ASSERT_EQ(row.before, plugin->preCacheState());

        std::string answer = "none";
        if (row.action == "shutdown") {
            // The shutdown waits for the picture in hand; it is let go once the shutdown is
            // under way.
            std::future<void> down = std::async(std::launch::async, [&] { plugin->shutdown(); });
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            held.unlock();
            down.get();
            EXPECT_EQ(S::None, plugin->preCacheState());
            plugin.reset();
            continue;
        }
        if (row.action == "CANCELSYNC") {
            notice("CANCELSYNC", 70);
            status();  // handled by now
        } else {
            System::SyncProxyTokenPtr token =
                send(row.action, row.action == "startcaching" ? "sharename=Pub" : "");
            // A cancel of a running activity waits for its picture in hand, let go once the
            // cancel has asked the activity to stop.
            if (row.before == S::Running && row.action == "cancelcaching") {
                for (int i = 0; i < 2000 && !plugin->preCacheStopRequested(); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                held.unlock();
            }
            answer = answerOf(*token);
            if (answer == envelope) answer = "envelope";
            if (answer.compare(0, 15, "<images><image>") == 0) answer = "list";
        }
        EXPECT_EQ(row.answer, answer);
        if (row.after == S::Running && row.before == S::Running) {
            EXPECT_EQ(counters, status());  // nothing was started again
        }
        if (held.owns_lock()) {
            status();
            EXPECT_EQ(row.after, plugin->preCacheState());
        }
        if (row.before == S::Running && row.action == "cancelcaching") {
            EXPECT_EQ(S::None, plugin->preCacheState());
            EXPECT_EQ("3/1", status());  // it stopped after its picture in hand
        }
        if (row.action == "CANCELSYNC" && row.before == S::Running) {
            // The pre-cache is left to end by itself.
            held.unlock();
            EXPECT_EQ("3/3", waitUntilCached());
        }
        if (held.owns_lock()) held.unlock();
        stopPlugin();
    }
    EXPECT_TRUE(logged(*kPreCacheLog, "Canceling caching activity"));
}

TEST_F(PorticoPreCacheTest, TheMinuteTimerSweepsOnlyAbandonedZips)
{
    Orvane::Util::ManualClock clock;
    startPlugin();
    for (const char* name : {"old", "new"}) {
        Poco::File(share + "/" + name).createDirectories();
        writeFile(share + "/" + name + "/a.txt", "alpha");
        auto job = std::make_shared<Orvane::Portico::CompressFolderActivity>(
            share + "/" + name, "Orvane_Portico_z.zip");
        job->activity().start();
        job->activity().join();
        ASSERT_TRUE(Poco::File(share + "/" + name + "/Orvane_Portico_z.zip").exists());
        plugin->zipActivities()[name] = job;
    }
    clock.advanceSeconds(60);
    plugin->zipActivities()["new"]->getMessage();
    notice("TIMER", 100);
    status();  // handled by now: nothing is abandoned at 60 seconds
    EXPECT_EQ(2u, plugin->zipActivities().size());
    clock.advanceSeconds(1);
    notice("TIMER", 100);
    status();
    EXPECT_EQ(1u, plugin->zipActivities().count("new"));
    EXPECT_EQ(1u, plugin->zipActivities().size());
    EXPECT_FALSE(Poco::File(share + "/old/Orvane_Portico_z.zip").exists());
    EXPECT_TRUE(Poco::File(share + "/new/Orvane_Portico_z.zip").exists());
}

// ---- The activity alone ------------------------------------------------------------------

/// Receives what the activity posts to "portico" in place of the plug-in.
class PorticoCacheActivityTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(receiver.startup(Orvane::Dispatcher())); }
    void TearDown() override { receiver.shutdown(); }

    /// The progress rows of one run over the list, in order.
    std::vector<Data::MessagePtr> run(const std::vector<std::string>& paths)
    {
        const std::size_t before = receiver.received().size();
        CacheActivity activity(std::make_shared<const std::vector<std::string>>(paths), 7, 64, 800,
                               600);
        activity.start();
        activity.join();
        EXPECT_FALSE(activity.isRunning());
        EXPECT_TRUE(receiver.waitCount(before + paths.size()));
        std::vector<Data::MessagePtr> rows;
        for (const RecordingService::Received& r : receiver.receivedFrom(before))
            rows.push_back(r.message);
        return rows;
    }

    RecordingService receiver{"portico"};
    TempDir folder;
};

TEST_F(PorticoCacheActivityTest, EachPictureIsReportedAndAnUnchangedOneIsNotDecodedAgain)
{
    const std::string picture = folder.path() + "/p.jpg";
    preCachePicture(picture, 400, 300);
    const std::vector<std::string> paths = {picture, folder.path() + "/missing.jpg", folder.path()};
    const std::vector<Data::MessagePtr> first = run(paths);
    ASSERT_EQ(3u, first.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
        const Data::MessagePtr& m = first[i];
        SCOPED_TRACE(paths[i]);
        EXPECT_EQ("imageprecache", m->getOperation());
        EXPECT_EQ(Data::AuthKey::AUTH_SOURCE_INTERNAL, m->getAuthKey().authSource());
        EXPECT_EQ(Data::AuthKey::AUTH_ROLE_OWNER, m->getAuthKey().authRole());
        EXPECT_EQ(Data::AuthKey::AUTH_LOCATION_LOCAL, m->getAuthKey().authLocation());
        Data::VariantRow& row = (*m)["PORTICO"];
        EXPECT_EQ(paths[i], row["IMAGEPATH"].getString());
        EXPECT_EQ(7, row["SHAREID"].getInt());
        EXPECT_EQ(64, row["THUMBSIZE"].getInt());
        EXPECT_EQ(800, row["VIEWSIZEWIDTH"].getInt());
        EXPECT_EQ(600, row["VIEWSIZEHEIGHT"].getInt());
        EXPECT_EQ(i != 0, row.hasField("IMAGESIZE"));
        if (i != 0) {
            EXPECT_EQ(0, row["IMAGESIZE"].getInt64());
        }
    }
    EXPECT_EQ("p.jpg_64x64\n",
              sqlite(folder.path() + "/orvane.db", "select IMAGEPATH from THUMBNAIL;"));

    // The same picture, now unreadable as a picture but with its time unchanged: nothing is
    // decoded, so nothing fails.
    writeFile(picture, "not a picture");
    Poco::File(picture).setLastModified(kPreCacheTime);
    const std::vector<Data::MessagePtr> second = run({picture});
    ASSERT_EQ(1u, second.size());
    EXPECT_FALSE((*second[0])["PORTICO"].hasField("IMAGESIZE"));
    // Once it changes, it is decoded, fails, and is reported so.
    Poco::File(picture).setLastModified(Poco::Timestamp::fromEpochTime(1100000000));
    const std::vector<Data::MessagePtr> third = run({picture});
    ASSERT_EQ(1u, third.size());
    EXPECT_TRUE((*third[0])["PORTICO"].hasField("IMAGESIZE"));
    EXPECT_TRUE(logged(*kPreCacheLog, ":E: Std exception while caching image-" + picture));
}

// ---- The library unloaded while caching ----------------------------------------------------

TEST_F(PorticoPreCacheTest, ThePlugInsLibraryIsUnloadedWhileCaching)
{
    preCachePicture(share + "/big.jpg", 4000, 3000);
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(0, ::link((share + "/big.jpg").c_str(),
                            (share + "/big" + std::to_string(i) + ".jpg").c_str()));
    // The share is made by a plug-in of this program, then the library's own one runs.
    startPlugin();
    addShare("Pub", share, 2, 1);
    stopPlugin();

    const std::string library = buildPath("ORVANE_PORTICO_DIR") + "/portico.so";
    {
        Poco::ClassLoader<System::Service> loader;
        loader.loadLibrary(library);
        System::Service* service = loader.create("Orvane::Portico::PorticoPlugin");
        ASSERT_TRUE(service->init(buildPath("ORVANE_PORTICO_DIR")));
        ASSERT_TRUE(service->startup(Orvane::Dispatcher()));
        ASSERT_NE(std::string::npos, ask("startcaching", "sharename=Pub").find("<image>"));
        // Wait for the first picture, so that the activity is inside its work.
        const auto deadline = std::chrono::steady_clock::now() + kPreCacheWorkWait;
        std::string now = status();
        while (now == "21/0" && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            now = status();
        }
        EXPECT_NE("21/0", now);
        EXPECT_NE("21/21", now);  // still caching
        service->shutdown();
        delete service;
        loader.unloadLibrary(library);
    }
    // Whatever the activity's thread would still do now would touch unmapped code or freed
    // memory.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

}  // namespace
