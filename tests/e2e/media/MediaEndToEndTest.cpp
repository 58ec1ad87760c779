// Music of the running program, with curl: a short tone streamed as it is and transcoded.

#include "support/OrvaneServer.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Orvane::Test;

namespace {

// A two-second tone is made once as Ogg Vorbis and once as MP3, and one logged-in server then
// serves both to all cases. The requests differ only in the file path that target() puts in the
// query. The Ogg answer is saved and probed as a new MP3, while the MP3 answer is compared byte
// for byte with the file on disk.
class MediaEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder.reset(new TempDir);
        for (const auto& format : std::vector<std::pair<std::string, std::string>>{
                 {"tone.ogg", "libvorbis"}, {"tone.mp3", "libmp3lame"}}) {
            // ffmpeg picks the container from the file's extension; the second of each pair names
            // the encoder.
            const ToolResult made = runTool("ffmpeg", {"-v", "error", "-f", "lavfi", "-i",
                                                       "sine=frequency=440:duration=2", "-c:a",
                                                       format.second, folder->file(format.first)});
            ASSERT_EQ(0, made.exitCode) << made.err;
        }
        server.reset(new OrvaneServer());
        server->createAndLogIn("alice", "secret-pass1", "alice@example.com");
    }
    static void TearDownTestSuite()
    {
        // The server goes first, so it never runs without the folder its requests name.
        server.reset();
        folder.reset();
    }

    // The path always ends in song.mp3, whatever the file; "filepath" selects the music. An empty
    // rate leaves "bitrate" out, so the server's own default applies.
    static std::string target(const std::string& file, const std::string& rate = "")
    {
        return "/getaudio/song.mp3?filepath=" + folder->file(file) +
               (rate.empty() ? "" : "&bitrate=" + rate);
    }

    static std::unique_ptr<TempDir> folder;
    static std::unique_ptr<OrvaneServer> server;
};
std::unique_ptr<TempDir> MediaEndToEnd::folder;
std::unique_ptr<OrvaneServer> MediaEndToEnd::server;

}  // namespace

TEST_F(MediaEndToEnd, AnOggIsTranscodedAndAnMp3SentAsItIs)
{
    const HttpReply ogg = server->curl(target("tone.ogg"));
    ASSERT_EQ(200, ogg.status) << ogg.error;
    EXPECT_EQ("audio/mpeg3", ogg.header("Content-Type"));
    EXPECT_EQ("chunked", ogg.header("Transfer-Encoding"));
    // HTTP does not allow a length beside chunked transfer.
    EXPECT_EQ("", ogg.header("Content-Length"));
    writeFile(folder->file("out.mp3"), ogg.body);
    const ToolResult probe =
        runTool("ffprobe", {"-v", "error", "-show_entries", "stream=codec_name,bit_rate", "-of",
                            "default=noprint_wrappers=1", folder->file("out.mp3")});
    EXPECT_NE(std::string::npos, probe.out.find("codec_name=mp3")) << probe.out;
    // ffprobe prints bits per second: 56 kbit/s, with no rate asked for.
    EXPECT_NE(std::string::npos, probe.out.find("bit_rate=56000")) << probe.out;

    const std::string mp3 = readFile(folder->file("tone.mp3"));
    EXPECT_EQ(mp3, server->curl(target("tone.mp3")).body);
    const HttpReply part = server->curl(target("tone.mp3"), {"-H", "Range: bytes=10-19"});
    EXPECT_EQ(206, part.status);
    // Both ends of a byte range count, so 10-19 is ten bytes.
    EXPECT_EQ(mp3.substr(10, 10), part.body);
}

TEST_F(MediaEndToEnd, NobodyGetsTheBadRoleAnswer)
{
    const HttpReply anonymous = server->curl(target("tone.mp3"), {}, false);
    EXPECT_EQ(200, anonymous.status);
    // The refusal comes with status 200, so only the body tells it from music.
    EXPECT_NE(std::string::npos, anonymous.body.find("<message>Bad Role</message>"))
        << anonymous.body;
}
