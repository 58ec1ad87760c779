// The photo views and zipped folders of the running program, reached with curl as the owner:
// pictures made by ffmpeg, sizes read by ffprobe, the image cache by sqlite3, archives by unzip.

#include "support/OrvaneServer.h"
#include "support/XmlLint.h"

#include <Poco/File.h>
#include <Poco/URI.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

using namespace Orvane::Test;

namespace {

// Each test puts pictures in a temporary folder of its own, sends photo commands through get() and
// checks the answer, and often also the orvane.db cache that the server keeps beside the pictures.
// The server and its owner login are shared by the fixture's tests; the HTTPS test starts its own.
// Reading the cache needs a later command answered first, which rows() and storedHex() see to.
// This helper writes bytes as SQLite's hex() does, high half first, so 0xFF 0xD8 becomes "FFD8"
// and the two compare as text.
std::string hexOf(const std::string& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// Escapes a value for a query string. The listed characters are escaped besides those a URI can
// never hold, so "/a b.jpg" becomes "%2Fa%20b.jpg" and an "&" in a path cannot start a new
// parameter.
std::string encoded(const std::string& text)
{
    std::string out;
    Poco::URI::encode(text, "&=+%#;?/ ", out);
    return out;
}

// Writes one frame of ffmpeg's test pattern; the extension of the path decides the format. "-y"
// lets a test replace a picture under the same name. ASSERT needs a function that returns void,
// and its failure ends only this helper, not the calling test.
void makePicture(const std::string& path, int width, int height)
{
    const ToolResult made =
        runTool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                           "testsrc=size=" + std::to_string(width) + "x" + std::to_string(height),
                           "-frames:v", "1", path});
    ASSERT_EQ(0, made.exitCode) << made.err;
}

/// Puts a copy of the picture's scan header before its end: the header still reads, but
/// decoding its data fails at that second scan.
void addSecondScan(const std::string& path)
{
    std::string jpeg = readFile(path);
    // FF DA is the JPEG marker that starts a scan.
    const std::string::size_type scan = jpeg.find("\xFF\xDA");
    ASSERT_NE(std::string::npos, scan);
    // The two bytes after the marker hold the header's length, high byte first. The length counts
    // itself but not the marker, hence the 2 + length below: with 00 0C it is 12, and 14 bytes are
    // copied.
    const std::size_t length = (static_cast<unsigned char>(jpeg[scan + 2]) << 8) |
                               static_cast<unsigned char>(jpeg[scan + 3]);
    // The last two bytes are the end marker, so the copy goes in just before them. The sixteen
    // filler bytes stand where the second scan's data would be.
    jpeg.insert(jpeg.size() - 2, jpeg.substr(scan, 2 + length) + std::string(16, '\x11'));
    writeFile(path, jpeg);
}

/// "codec,width,height" of a picture file, by ffprobe.
std::string probed(const std::string& path)
{
    const ToolResult result =
        runTool("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                            "stream=width,height,codec_name", "-of", "csv=p=0", path});
    return result.out;
}

class PhotosEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        server.reset(new OrvaneServer());
        server->createAndLogIn("carol", "secret-pass1", "carol@example.com");
    }
    static void TearDownTestSuite() { server.reset(); }

    /// GET of the command with this query; the body saved to `save` when given.
    static HttpReply get(const std::string& command, const std::string& query,
                         const std::string& save = "")
    {
        const HttpReply reply = server->curl("/core/" + command + "?" + query);
        if (!save.empty()) writeFile(save, reply.body);
        return reply;
    }

    /// The rows of a cache table as "key|stamp" lines. The service stores a picture after
    /// answering and handles its commands one at a time: once a later command is answered,
    /// the row is written.
    static std::string rows(const std::string& db, const std::string& table)
    {
        server->curl("/core/getcapabilities");
        // The server may hold the database at this moment; the timeout lets sqlite3 wait up to 5 s
        // for the lock instead of failing. Each row ends with a newline, which the expected texts
        // include.
        return runTool("sqlite3", {"-cmd", ".timeout 5000", db,
                                   "SELECT IMAGEPATH || '|' || MODIFIED FROM " + table + ";"})
            .out;
    }

    /// The image bytes a cache table holds under `key`, as upper-case hex.
    static std::string storedHex(const std::string& db, const std::string& table,
                                 const std::string& column, const std::string& key)
    {
        server->curl("/core/getcapabilities");
        // A key without a row gives an empty text, which cannot equal the hex of a picture.
        // sqlite3 ends its output with a newline, stripped below before the comparison.
        std::string hex = runTool("sqlite3", {"-cmd", ".timeout 5000", db,
                                              "SELECT hex(" + column + ") FROM " + table +
                                                  " WHERE IMAGEPATH = '" + key + "';"})
                              .out;
        while (!hex.empty() && hex.back() == '\n') hex.pop_back();
        return hex;
    }

    static std::unique_ptr<OrvaneServer> server;
    // Not static, so each test gets new folders. As orvane.db lies in the folder of the pictures,
    // each test also starts with an empty cache.
    TempDir pictures;
    TempDir out;
};
std::unique_ptr<OrvaneServer> PhotosEndToEnd::server;

}  // namespace

TEST_F(PhotosEndToEnd, ThumbnailsAndSlidesAreScaledOnceAndCached)
{
    const std::string photo = pictures.file("IMG_0042.JPG");
    makePicture(photo, 640, 480);
    // The stamp is given in UTC (the Z), so the time expected in the cache does not depend on the
    // machine's time zone.
    ASSERT_EQ(0, runTool("touch", {"-d", "2020-01-31 16:23:38Z", photo}).exitCode);

    HttpReply reply = get("getfsthumbimage", "name=" + encoded(photo), out.file("t.jpg"));
    ASSERT_EQ(200, reply.status) << reply.body;
    EXPECT_EQ("image/jpeg", reply.header("Content-Type"));
    EXPECT_EQ("max-age=1800", reply.header("Cache-Control"));
    // With no size asked, the picture fits a box 128 wide: 480 * 128 / 640 = 96.
    EXPECT_NE(std::string::npos, probed(out.file("t.jpg")).find("128,96"));

    reply = get("getfsslideimage", "name=" + encoded(photo) + "&width=1024&height=768",
                out.file("s.jpg"));
    ASSERT_EQ(200, reply.status);
    // Position 0 means that the header begins with this text; more may follow it.
    EXPECT_EQ(0u, reply.header("Content-Disposition").find("inline; filename=\"IMG_0042.JPG\""));
    // The photo is smaller than the 1024x768 asked for and is not enlarged.
    EXPECT_NE(std::string::npos, probed(out.file("s.jpg")).find("640,480"));

    const std::string db = pictures.file("orvane.db");
    EXPECT_EQ("IMG_0042.JPG|2020-01-31 16:23:38\n", rows(db, "THUMBNAIL"));
    // A size in the request becomes part of the key; without one the key is the bare file name, as
    // in the row above.
    EXPECT_EQ("IMG_0042.JPG_1024x768|2020-01-31 16:23:38\n", rows(db, "SLIDEIMAGE"));

    // A new modification time scales it again and replaces the row.
    makePicture(photo, 320, 320);
    // Writing the picture set its time to now, so touch has to come after makePicture.
    ASSERT_EQ(0, runTool("touch", {"-d", "2021-02-03 04:05:06Z", photo}).exitCode);
    reply = get("getfsthumbimage", "name=" + encoded(photo), out.file("t2.jpg"));
    ASSERT_EQ(200, reply.status);
    EXPECT_NE(std::string::npos, probed(out.file("t2.jpg")).find("128,128"));
    // The whole output is compared, so an old row left beside the new one would fail here.
    EXPECT_EQ("IMG_0042.JPG|2021-02-03 04:05:06\n", rows(db, "THUMBNAIL"));
}

TEST_F(PhotosEndToEnd, CachedPicturesAreTheStoredBytesUntilThePhotoChanges)
{
    const std::string photo = pictures.file("IMG_0100.JPG");
    const std::string db = pictures.file("orvane.db");
    // The photo as taken, then turned: a new modification time and new pixels.
    const struct {
        int width, height;
        const char* stamp;
    } photos[] = {{1024, 768, "2020-05-06 07:08:09Z"}, {768, 1024, "2021-06-07 08:09:10Z"}};
    // The size is the query text added after the name, and the key is the cache row it should lead
    // to. Both thumbnail cases share a table and differ only in the key's suffix.
    const struct {
        const char* command;
        const char* size;
        const char* table;
        const char* column;
        const char* key;
        const char* probed[2];  // of each photo's picture
    } cases[] = {
        {"getfsthumbimage", "", "THUMBNAIL", "THUMBIMAGE", "IMG_0100.JPG", {"128,96", "96,128"}},
        {"getfsthumbimage",
         "&width=256&height=256",
         "THUMBNAIL",
         "THUMBIMAGE",
         "IMG_0100.JPG_256x256",
         {"256,192", "192,256"}},
        {"getfsslideimage", "", "SLIDEIMAGE", "SLIDE", "IMG_0100.JPG", {"800,600", "450,600"}},
    };
    // The index picks the photo and also its expected size in each case. The turned photo is
    // 768x1024, so its slide is bound by the height of 600: 768 * 600 / 1024 = 450. The second
    // round finds rows from the first under the same keys, so it passes only if the new stamp
    // makes the server scale again.
    for (int p = 0; p < 2; ++p) {
        makePicture(photo, photos[p].width, photos[p].height);
        ASSERT_EQ(0, runTool("touch", {"-d", photos[p].stamp, photo}).exitCode);
        for (const auto& c : cases) {
            const std::string what = std::string(c.command) + c.size + " " + photos[p].stamp;
            std::string first;
            // The first answer is scaled and stored; the next ones come from the cache.
            for (int asked = 0; asked < 3; ++asked) {
                const HttpReply reply =
                    get(c.command, "name=" + encoded(photo) + c.size, out.file("p.jpg"));
                EXPECT_EQ(200, reply.status) << what;
                EXPECT_EQ("image/jpeg", reply.header("Content-Type")) << what;
                EXPECT_EQ("max-age=1800", reply.header("Cache-Control")) << what;
                // Checked on each of the three answers, so the scaled picture and the cached ones
                // must announce their length alike.
                EXPECT_EQ(std::to_string(reply.body.size()), reply.header("Content-Length"))
                    << what;
                if (asked > 0) {
                    EXPECT_EQ(first, reply.body) << what << " asked " << asked;
                    continue;
                }
                first = reply.body;
                EXPECT_NE(std::string::npos, probed(out.file("p.jpg")).find(c.probed[p])) << what;
                // Ties the first answer to the stored bytes; the later answers are compared with
                // the first, so all of them equal the row.
                EXPECT_EQ(hexOf(first), storedHex(db, c.table, c.column, c.key)) << what;
            }
        }
    }
}

TEST_F(PhotosEndToEnd, AskedSizesDoNotGrowTheCacheWithoutBound)
{
    const std::string photo = pictures.file("p.jpg");
    makePicture(photo, 320, 240);
    ASSERT_EQ(0, runTool("touch", {"-d", "2022-03-04 05:06:07Z", photo}).exitCode);
    // A photo that failed to scale would be answered as a GIF, so the type shows that each size
    // was really made.
    const auto ask = [&](int side) {
        const HttpReply reply = get("getfsthumbimage", "name=" + encoded(photo) +
                                                           "&width=" + std::to_string(side) +
                                                           "&height=" + std::to_string(side));
        EXPECT_EQ("image/jpeg", reply.header("Content-Type")) << side;
    };
    // Twelve sizes, the first asked again before the last four: it stays, the next ones go.
    for (int side = 21; side <= 28; ++side) ask(side);
    ask(21);
    // Eight sizes of the photo are kept, and 21 to 28 fill them. Asking for 21 again makes 22 the
    // one unused for longest, so 29 pushes out 22, 30 pushes out 23, 31 pushes out 24 and 32
    // pushes out 25. Dropping by age of storing alone would have removed 21 first.
    for (int side = 29; side <= 32; ++side) ask(side);
    std::string expected;
    // Two-digit sizes give names of equal length, so this order is also the one the query sorts
    // by.
    for (int side : {21, 26, 27, 28, 29, 30, 31, 32})
        expected += "p.jpg_" + std::to_string(side) + "x" + std::to_string(side) + "\n";
    // Once this is answered, the row of the last size has been written.
    server->curl("/core/getcapabilities");
    EXPECT_EQ(expected, runTool("sqlite3", {"-cmd", ".timeout 5000", pictures.file("orvane.db"),
                                            "SELECT IMAGEPATH FROM THUMBNAIL ORDER BY "
                                            "length(IMAGEPATH), IMAGEPATH;"})
                            .out);
}

TEST_F(PhotosEndToEnd, CameraSizedPhotosAndWhatCannotBeShown)
{
    const std::string photo = pictures.file("big.jpg");
    makePicture(photo, 4000, 3000);
    HttpReply reply = get("getfsthumbimage", "name=" + encoded(photo), out.file("t.jpg"));
    ASSERT_EQ(200, reply.status);
    EXPECT_NE(std::string::npos, probed(out.file("t.jpg")).find("mjpeg,128,96"))
        << probed(out.file("t.jpg"));

    makePicture(pictures.file("anim.gif"), 32, 32);
    writeFile(pictures.file("text.jpg"), "not a picture");
    // The damage is done to a copy of the large photo, so its header is that of a real
    // camera-sized picture and only the decoding fails.
    writeFile(pictures.file("damaged.jpg"), readFile(photo));
    addSecondScan(pictures.file("damaged.jpg"));
    for (const std::string name : {"anim.gif", "text.jpg", "damaged.jpg", "missing.jpg"}) {
        // As the photos screen asks, and with the default size.
        for (const std::string size : {"&width=256&height=256", ""}) {
            reply = get("getfsthumbimage", "name=" + encoded(pictures.file(name)) + size,
                        out.file("d.gif"));
            // What cannot be shown is still answered with status 200, even a missing file; only
            // the type and the bytes tell that a GIF came in place of the thumbnail.
            EXPECT_EQ(200, reply.status) << name << size;
            EXPECT_EQ("image/gif", reply.header("Content-Type")) << name << size;
            EXPECT_NE(std::string::npos, probed(out.file("d.gif")).find("gif")) << name << size;
        }
    }
    // A picture that cannot be decoded is not turned, and stays as it was.
    const std::string damaged = readFile(pictures.file("damaged.jpg"));
    reply = get("rotatefsimage", "name=" + encoded(pictures.file("damaged.jpg")) + "&angle=90");
    EXPECT_NE(std::string::npos, reply.body.find("<result>0</result>")) << reply.body;
    EXPECT_EQ(damaged, readFile(pictures.file("damaged.jpg")));
    // A folder where no cache database can open still shows its pictures.
    TempDir uncached;
    // A directory that bears the database's name keeps SQLite from opening a file there.
    Poco::File(uncached.file("orvane.db")).createDirectories();
    makePicture(uncached.file("a.jpg"), 640, 480);
    reply = get("getfsthumbimage", "name=" + encoded(uncached.file("a.jpg")), out.file("u.jpg"));
    EXPECT_EQ("image/jpeg", reply.header("Content-Type"));
    EXPECT_NE(std::string::npos, probed(out.file("u.jpg")).find("128,96"));
}

TEST_F(PhotosEndToEnd, CoversRotationAndDefaults)
{
    // The two names differ only in case, which needs a file system that tells them apart. The
    // shapes show which one was served: 200x100 scales to 128x64, while the other would come out
    // upright.
    makePicture(pictures.file("folder.jpg"), 200, 100);
    makePicture(pictures.file("Folder.jpg"), 100, 200);
    HttpReply reply = get("getfolder.jpg", "path=" + encoded(pictures.path()), out.file("c.jpg"));
    ASSERT_EQ(200, reply.status);
    EXPECT_NE(std::string::npos, probed(out.file("c.jpg")).find("128,64"));

    reply = get("getfsthumbimage", "name=" + encoded(pictures.file("missing.jpg")));
    EXPECT_EQ(200, reply.status);
    EXPECT_EQ("image/gif", reply.header("Content-Type"));

    const std::string turn = pictures.file("turn.jpg");
    makePicture(turn, 64, 32);
    // 450 is a full turn and 90 degrees more, so the sides swap: 64x32 becomes 32x64.
    reply = get("rotatefsimage", "name=" + encoded(turn) + "&angle=450");
    EXPECT_NE(std::string::npos, reply.body.find("<result>1</result>")) << reply.body;
    EXPECT_NE(std::string::npos, probed(turn).find("32,64"));
    const std::string before = readFile(turn);
    // An angle that is not a multiple of 90 is answered with result 1 as well, yet the file must
    // keep its exact bytes. The result alone does not tell whether a picture was turned.
    reply = get("rotatefsimage", "name=" + encoded(turn) + "&angle=45");
    EXPECT_NE(std::string::npos, reply.body.find("<result>1</result>"));
    EXPECT_EQ(before, readFile(turn));
}

TEST_F(PhotosEndToEnd, ZippedFolderDownload)
{
    writeFile(pictures.file("a.txt"), "alpha");
    // This file stands for one the user already had: its name ends in .zip too, so it shows that
    // the cleanup after the download takes only the server's own archive.
    writeFile(pictures.file("keep.zip"), "the user's own");
    HttpReply reply = get("startzip", "path=" + encoded(pictures.path()));
    ASSERT_NE(std::string::npos, reply.body.find("<result>1</result>")) << reply.body;
    // The message of the answer holds the id that the status and download commands ask for.
    const std::string id = xmlText(reply.body, "/commands/command/message");
    // Polls for at least 10 s (5000 waits of 2 ms) before giving up. Running out does not fail
    // here; the checks on the download that follow decide.
    for (int i = 0; i < 5000; ++i) {
        reply = get("zipstatus", "id=" + id);
        if (reply.body.find("<result>1</result>") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    reply = get("downloadaszip", "id=" + id, out.file("got.zip"));
    ASSERT_EQ(200, reply.status);
    // The name offered to the browser differs from that of the archive on disk, which starts with
    // "Orvane_Zip_" and is looked for below.
    EXPECT_NE(std::string::npos,
              reply.header("Content-Disposition").find("Orvane_Portico_" + id + ".zip"));
    // "-t" unpacks in memory and compares checksums, so a cut or altered download fails.
    EXPECT_EQ(0, runTool("unzip", {"-t", out.file("got.zip")}).exitCode);
    // Sent: the archive leaves the folder; the user's own file stays.
    for (int i = 0; i < 5000 && Poco::File(pictures.file("Orvane_Zip_" + id + ".zip")).exists();
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_FALSE(Poco::File(pictures.file("Orvane_Zip_" + id + ".zip")).exists());
    EXPECT_TRUE(Poco::File(pictures.file("keep.zip")).exists());
    // The id works for one download; asking again finds nothing.
    EXPECT_EQ(404, get("downloadaszip", "id=" + id).status);
}

// HTTPS is chosen when the server starts, so this test stands outside the fixture and runs a
// server of its own.
TEST(PhotosOverHTTPS, ScaledAndCachedThumbnailsAreTheSameBytes)
{
    OrvaneServer::Options options;
    options.https = true;
    OrvaneServer server(options);
    server.createAndLogIn("dora", "secret-pass1", "dora@example.com");
    TempDir pictures;
    makePicture(pictures.file("wide.jpg"), 1024, 768);
    const std::string target = "/core/getfsthumbimage?name=" + encoded(pictures.file("wide.jpg")) +
                               "&width=256&height=256";
    // The folder is new, so this first answer has to be scaled; the two in the loop can come from
    // the cache and must match it byte for byte.
    const HttpReply scaled = server.curl(target);
    ASSERT_EQ(200, scaled.status) << scaled.error;
    EXPECT_EQ("image/jpeg", scaled.header("Content-Type"));
    for (int again = 0; again < 2; ++again) {
        const HttpReply cached = server.curl(target);
        EXPECT_EQ(200, cached.status) << cached.error;
        EXPECT_EQ(std::to_string(cached.body.size()), cached.header("Content-Length"));
        EXPECT_EQ(scaled.body, cached.body) << again;
    }
    EXPECT_EQ(0, server.stop());
}
