// Audio streaming: "/getaudio/" and the music service's songs, through a loopback server that
// runs the handlers, with real ffmpeg and lame on a short tone (and small stand-in programs
// where a test needs an encoder that never ends or never speaks).
#include "AudioPrograms.h"
#include "CoreHTTPHandlers.h"
#include "CoreHTTPServer.h"
#include "FakeWebEnvironment.h"
#include "LoginCookies.h"
#include "RequestHandlers.h"
#include "WebTestSupport.h"

#include "orvane/dispatch/Accessors.h"
#include "orvane/replies/MessageUtil.h"
#include "support/DispatchTestSupport.h"

#include <Poco/File.h>
#include <Poco/Net/SocketStream.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/URI.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>

namespace Orvane {
namespace Test {
namespace {

using Core::AudioPrograms;
using std::chrono::milliseconds;

/// Counts the requests the server has finished, so that a test can wait for one.
struct Finished {
    // Guards count, which the server's threads raise while the test's thread reads it or waits on
    // it.
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;

    void add()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++count;
        }
        // Called after the inner block has released the mutex, so a woken waiter can take it at
        // once.
        changed.notify_all();
    }
    int current()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return count;
    }
    bool waitFor(int wanted)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The condition is checked before the first wait, so a request that finished earlier is
        // not missed. False means the count was not reached within SAFETY_WAIT.
        return changed.wait_for(lock, SAFETY_WAIT, [&] { return count >= wanted; });
    }
};

// Global because serve is a plain function without access to the fixture. The count is not reset
// between tests, so they compare it with a value taken beforehand.
Finished finished;

/// "/set?u=USER" answers login cookies; "/app/..." goes to getApp (which hands the music
/// service's song requests to getEncodedSong), everything else to getAudio, inside the
/// handlers' guard.
void serve(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response)
{
    // Cookie requests return before add() and are not counted.
    if (answerLoginCookies(request, response)) return;
    const std::string& uri = request.getURI();
    Core::runGuarded("AudioTest::serve", request, response, [&]() {
        if (uri.compare(0, 5, "/app/") == 0) {
            Core::CoreHTTPHandlers::getApp(request, response);
        } else {
            Core::CoreHTTPHandlers::getAudio(request, response);
        }
    });
    // Counted only once the handler has returned, so a test that waits for the count can then
    // check what the handler left behind, such as child processes.
    finished.add();
}

/// The bit rate ffprobe reports for the first audio stream of `bytes`, in kbit/s.
int probedKbps(const std::string& bytes, TempDir& dir)
{
    writeFile(dir.file("probe.mp3"), bytes);
    const ToolResult r = runTool("ffprobe", {"-v", "error", "-select_streams", "a:0",
                                             "-show_entries", "stream=bit_rate,codec_name", "-of",
                                             "default=noprint_wrappers=1", dir.file("probe.mp3")});
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_NE(std::string::npos, r.out.find("codec_name=mp3")) << r.out << r.err;
    const std::string::size_type at = r.out.find("bit_rate=");
    // The 9 skips the text "bit_rate=", so "bit_rate=64000" is read as 64000 and gives 64. Without
    // that text the result is -1, which equals no expected rate.
    return at == std::string::npos ? -1 : std::atoi(r.out.c_str() + at + 9) / 1000;
}

/// True when `pid` no longer runs (gone, or a zombie that is not ours to reap).
bool isGone(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string line;
    std::getline(stat, line);
    // The stat line looks like "1234 (yes) Z 1 ...", and the name in brackets may itself hold
    // spaces or brackets. Searching for the last ")" finds its true end, and the state letter
    // stands two characters further on.
    const std::string::size_type close = line.rfind(')');
    return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
}

pid_t readPid(const std::string& file)
{
    // The program writes its pid file in its own time, so this polls up to 2000 times with a pause
    // of 1 ms, about two seconds in all.
    for (int i = 0; i < 2000 && !Poco::File(file).exists(); ++i) ::usleep(1000);
    return static_cast<pid_t>(std::atoi(readFile(file).c_str()));
}

// The folder with the tones and programs and the server are made once for the suite, as encoding
// is slow to repeat. The environment, the program settings and the cookies are made anew for each
// test.
class AudioTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        startSyncProxyOnce();
        folder = new TempDir;
        // A 5-second tone in the three formats.
        const std::vector<std::string> tone = {"-v",    "error", "-f",
                                               "lavfi", "-i",    "sine=frequency=440:duration=5"};
        // The WAV needs no codec arguments. The MP3 is made at 128 kbit/s, so a stream measured at
        // 64 must have been encoded again and cannot be the file itself.
        const std::vector<std::pair<std::string, std::vector<std::string>>> formats = {
            {"tone.wav", {}},
            {"tone.ogg", {"-c:a", "libvorbis"}},
            {"tone.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}}};
        for (const auto& format : formats) {
            std::vector<std::string> args = tone;
            args.insert(args.end(), format.second.begin(), format.second.end());
            // The output file comes last, because ffmpeg applies options to the file that follows
            // them.
            args.push_back(folder->file(format.first));
            const ToolResult r = runTool("ffmpeg", args);
            ASSERT_EQ(0, r.exitCode) << r.err;
        }
        // Stand-in programs: one that writes without end, one that never writes. Each notes
        // its pid in a file named after its own name.
        writeFile(folder->file("endless"),
                  "#!/bin/sh\necho $$ > \"$0.pid\"\nexec yes 0123456789abcdef\n");
        // exec replaces the shell but keeps its process id, so the number noted by $$ is that of
        // the running yes, sleep or cat.
        writeFile(folder->file("silent"), "#!/bin/sh\necho $$ > \"$0.pid\"\nexec sleep 30\n");
        writeFile(folder->file("passing"), "#!/bin/sh\necho $$ > \"$0.pid\"\nexec cat\n");
        for (const char* name : {"endless", "silent", "passing"})
            Poco::File(folder->file(name)).setExecutable(true);
        server = new ProbeServer(serve);
    }
    static void TearDownTestSuite()
    {
        // The server goes before the folder whose files its handlers read.
        delete server;
        delete folder;
    }

    void SetUp() override
    {
        setSessionToken("token-audio");
        _env.applicationServices = {"jukebox"};
        // The copy is made after "jukebox" was added, so the installed environment knows that
        // service. Later changes to _env would not reach it.
        Core::WebEnvironment::install(std::make_shared<FakeWebEnvironment>(_env));
        // Tests with a silent service have to sit out this wait before they get their answer.
        programs.replyWait = milliseconds(200);
        install();
        owner = cookiesFor(_env.owner);
        // "visitor" is not the owner's id, so requests with these cookies come in with the guest
        // role.
        guest = cookiesFor("visitor");
    }
    void TearDown() override
    {
        AudioPrograms::install(nullptr);
        Core::CoreHTTPServer::resetForTests();
    }

    // Installs a copy, so a change to `programs` takes effect only after another install().
    void install() { AudioPrograms::install(std::make_shared<AudioPrograms>(programs)); }

    std::string cookiesFor(const std::string& user)
    {
        // Fetches real login cookies from the running server and turns them into one Cookie header
        // value for later requests.
        const CurlReply r = curl(server->url("/set?u=" + user));
        EXPECT_EQ("set", r.body);
        return cookieHeader(r.headers);
    }

    /// "/getaudio/song.mp3?filepath=PATH[&bitrate=RATE]".
    static std::string target(const std::string& path, const std::string& rate = "")
    {
        std::string query;
        // The listed characters are escaped too; a plain "&" or "#" in a path would end the
        // filepath field early.
        Poco::URI::encode(path, "&=+?#", query);
        // An empty rate leaves the field out altogether, which is a different request from one
        // with an empty bitrate.
        return "/getaudio/song.mp3?filepath=" + query + (rate.empty() ? "" : "&bitrate=" + rate);
    }

    CurlReply get(const std::string& path, std::vector<std::string> args = {},
                  const std::string& cookies = "owner")
    {
        // "owner" is a shorthand for the owner's cookies, an empty text sends no Cookie header,
        // and any other text is sent as the header's value.
        if (!cookies.empty()) {
            args.push_back("-H");
            args.push_back("Cookie: " + (cookies == "owner" ? owner : cookies));
        }
        return curl(server->url(path), args);
    }

    /// Requests `target` with owner cookies and leaves after the first bytes of the body.
    void leaveEarly(const std::string& path)
    {
        // Taken before the request is sent; read later, the count might already include this
        // request and the wait below would be for one that never comes.
        const int before = finished.current();
        // A bare socket is used so that the test itself decides when to hang up, in the middle of
        // the answer.
        Poco::Net::StreamSocket socket(Poco::Net::SocketAddress("127.0.0.1", serverPort()));
        const std::string request = "GET " + path +
                                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + owner + "\r\n\r\n";
        socket.sendBytes(request.data(), static_cast<int>(request.size()));
        char buffer[4096];
        ASSERT_GT(socket.receiveBytes(buffer, sizeof buffer), 0);
        socket.close();
        // The handler has to notice the closed socket and return first. Looking for child
        // processes before that could find ones it is still about to end.
        ASSERT_TRUE(finished.waitFor(before + 1));
    }

    unsigned short serverPort() const
    {
        return static_cast<unsigned short>(Poco::URI(server->url("/")).getPort());
    }

    static TempDir* folder;
    static ProbeServer* server;
    FakeWebEnvironment _env;
    // Built from _env, so it must be declared after it: members are initialised in the order of
    // their declaration.
    ScopedWebEnvironment _scoped{_env};
    AudioPrograms programs;
    std::string owner;
    std::string guest;
};

TempDir* AudioTest::folder = nullptr;
ProbeServer* AudioTest::server = nullptr;

TEST_F(AudioTest, EncodedStreamsHaveTheirBitRateNoLengthAndEndByChunks)
{
    struct Case {
        std::string file, rate;
        int kbps;
    };
    // The asked rate counts for the MP3 only. The OGG comes out at 56 kbit/s with no rate and with
    // 128 alike, and so does the WAV without one.
    const std::vector<Case> cases = {{"tone.mp3", "64", 64},
                                     {"tone.ogg", "", 56},
                                     {"tone.ogg", "128", 56},
                                     {"tone.wav", "", 56}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + " at " + c.rate);
        const CurlReply r = get(target(folder->file(c.file), c.rate));
        EXPECT_EQ(200, r.status);
        EXPECT_EQ("audio/mpeg3", headerValue(r.headers, "Content-Type"));
        EXPECT_EQ("", headerValue(r.headers, "Content-Length"));
        EXPECT_EQ("", headerValue(r.headers, "Content-Range"));
        EXPECT_EQ("chunked", headerValue(r.headers, "Transfer-Encoding"));
        // A find result of 0 means the header starts with this text; the file name after it is
        // left open.
        EXPECT_EQ(0u, headerValue(r.headers, "Content-Disposition").find("inline; filename=\""));
        EXPECT_GT(r.body.size(), 20000u);  // 5 s at 56 kbit/s is about 35000 bytes
        EXPECT_EQ(c.kbps, probedKbps(r.body, *folder));
    }
}

TEST_F(AudioTest, AnMp3WithoutARateIsSentUnchangedWithRanges)
{
    const std::string file = readFile(folder->file("tone.mp3"));
    const CurlReply whole = get(target(folder->file("tone.mp3")));
    EXPECT_EQ(200, whole.status);
    EXPECT_EQ(file, whole.body);
    EXPECT_EQ(std::to_string(file.size()), headerValue(whole.headers, "Content-Length"));
    // Comparing the first ten characters leaves room for parameters after the type.
    EXPECT_EQ("audio/mpeg", headerValue(whole.headers, "Content-Type").substr(0, 10));

    const CurlReply part = get(target(folder->file("tone.mp3")), {"-H", "Range: bytes=100-1099"});
    EXPECT_EQ(206, part.status);
    // Both ends of a byte range are included, so 100-1099 is 1000 bytes starting at offset 100.
    EXPECT_EQ(file.substr(100, 1000), part.body);
}

// An encoded stream has no length known in advance, so a range from 0 is answered with 200 and
// simply cut: 0-1 gives 2 bytes and 0-9999 gives 10000. A range that starts later gets 400 and no
// body.
TEST_F(AudioTest, AnEncodedRangeMustStartAtZeroAndEndsAfterItsLastByte)
{
    const std::string path = target(folder->file("tone.mp3"), "64");
    const CurlReply two = get(path, {"-H", "Range: bytes=0-1"});
    EXPECT_EQ(200, two.status);
    EXPECT_EQ(2u, two.body.size());
    const CurlReply ogg = get(target(folder->file("tone.ogg")), {"-H", "Range: bytes=0-9999"});
    EXPECT_EQ(10000u, ogg.body.size());
    const CurlReply later = get(path, {"-H", "Range: bytes=100-"});
    EXPECT_EQ(400, later.status);
    EXPECT_EQ("", later.body);
}

TEST_F(AudioTest, RefusedRequestsGetTheirCommandResult)
{
    struct Case {
        std::string path, cookies, type, message;
    };
    const std::string mp3 = folder->file("tone.mp3");
    // Without cookies even a good path fails on the role. A broken escape counts as a missing
    // field. Relative paths are invalid, which also stops "--help" from reaching a program as an
    // option, and so is a path that climbs out through "..".
    const std::vector<Case> cases = {
        {target(mp3), "", "AuthenticationFailed", "Bad Role"},
        {"/getaudio/song.mp3?bitrate=64", "owner", "Bad Request", "Incomplete Form Data"},
        {"/getaudio/song.mp3?filepath=%zz", "owner", "Bad Request", "Incomplete Form Data"},
        {target("tone.mp3"), "owner", "Bad Request", "Invalid Path"},
        {target("--help"), "owner", "Bad Request", "Invalid Path"},
        {target(folder->path() + "/../x/tone.mp3"), "owner", "Bad Request", "Invalid Path"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const CurlReply r = get(c.path, {}, c.cookies);
        EXPECT_EQ(200, r.status);
        EXPECT_EQ("text/xml", headerValue(r.headers, "Content-Type"));
        EXPECT_EQ("<commands><command><type>" + c.type + "</type><result>0</result><message>" +
                      c.message + "</message></command></commands>",
                  r.body);
    }
    // The path has no song name after "/getaudio". As serve sends it to getAudio all the same, the
    // 404 comes from the handler and not from routing.
    EXPECT_EQ(404, get("/getaudio?filepath=" + mp3).status);
}

// Unlike the refusals above, which are 200 with an XML result, a bad rate is a plain 400 with no
// body. The list covers text, a sign, a trailing unit, a number too large for 32 bits, a lone
// space, and the well-formed but refused 0 and 321.
TEST_F(AudioTest, AMalformedRateIsABadRequest)
{
    const std::string mp3 = folder->file("tone.mp3");
    for (const char* rate : {"abc", "-64", "64k", "99999999999", "0", "321", "%20"}) {
        SCOPED_TRACE(rate);
        const CurlReply r = get(target(mp3, rate));
        EXPECT_EQ(400, r.status);
        EXPECT_EQ("", r.body);
    }
}

TEST_F(AudioTest, AClientLeavingMidStreamLeavesNoChild)
{
    // With an MP3 source only the encoder is replaced; the OGG below needs a decoder as well, so
    // both programs are checked there.
    programs.encoder = folder->file("endless");
    install();
    leaveEarly(target(folder->file("tone.mp3"), "64"));
    EXPECT_TRUE(isGone(readPid(folder->file("endless.pid"))));

    // Decoder and encoder both: the decoder writes without end, the encoder passes it on.
    programs.decoder = folder->file("endless");
    programs.encoder = folder->file("passing");
    install();
    // The first half left its pid file behind. If it stayed, readPid would return that dead
    // process at once and the check would pass without looking at the new decoder.
    Poco::File(folder->file("endless.pid")).remove();
    leaveEarly(target(folder->file("tone.ogg")));
    EXPECT_TRUE(isGone(readPid(folder->file("endless.pid"))));
    EXPECT_TRUE(isGone(readPid(folder->file("passing.pid"))));
}

TEST_F(AudioTest, ASilentEncoderIsKilledAndAMissingOneLeavesAnEmptyBody)
{
    programs.encoder = folder->file("silent");
    // The program sleeps for 30 seconds, far longer than this limit, so it can be gone by the
    // check only if the server ended it.
    programs.silence = milliseconds(1000);
    install();
    const CurlReply silent = get(target(folder->file("tone.mp3"), "64"));
    EXPECT_EQ(200, silent.status);
    EXPECT_EQ("", silent.body);
    EXPECT_TRUE(isGone(readPid(folder->file("silent.pid"))));

    // A program that cannot be started gives the client the same result as a silent one: status
    // 200 and an empty body.
    programs.encoder = folder->file("no-such-encoder");
    install();
    const CurlReply missing = get(target(folder->file("tone.wav")));
    EXPECT_EQ(200, missing.status);
    EXPECT_EQ("", missing.body);
}

/// A stand-in for a service that answers requests through the sync proxy: it keeps what it
/// received and answers with the row "HTTPResponse" that the fields set give (no answer after
/// silence()).
class FakeService {
public:
    // Fills in the reply row; it is called once for each request answered.
    typedef std::function<void(Data::VariantRow&)> Fields;

    explicit FakeService(const std::string& name)
        : _service(name,
                   [this](const System::Dispatcher*, Data::MessagePtr& request) { reply(request); })
    {
        // Requests can arrive from here on, so this comes after all members are built.
        _service.startup(Orvane::Dispatcher());
    }
    ~FakeService() { _service.shutdown(); }

    /// Answers with these fields from now on.
    void answer(Fields fields)
    {
        // Requests are answered on another thread than the test's, so the fields and the switch
        // change together under the mutex.
        std::lock_guard<std::mutex> lock(_mutex);
        _fields = std::move(fields);
        _answer = true;
    }
    /// Answers nothing from now on.
    void silence()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _answer = false;
    }
    RecordingService& recorded() { return _service; }

private:
    void reply(Data::MessagePtr& request)
    {
        Data::MessagePtr reply = Util::MessageUtil::createNewMessage("SyncProxyService", "SYNC");
        // The token copied from the request ties this answer to the request that is waiting in the
        // sync proxy.
        Util::MessageUtil::addSyncProxy(reply, Util::MessageUtil::getSyncProxyToken(request));
        {
            std::lock_guard<std::mutex> lock(_mutex);
            // Returning here drops the finished reply, and the waiting request runs into its
            // time-out.
            if (!_answer) return;
            // The row comes into being by being indexed; while no fields are set, the reply goes
            // out without it.
            if (_fields) _fields((*reply)["HTTPResponse"]);
        }
        // Posted after the mutex is released, so the dispatcher's work never holds up answer() or
        // silence().
        Orvane::Dispatcher()->postMessage(reply);
    }
    std::mutex _mutex;
    Fields _fields;
    bool _answer = true;
    // Declared last so that it is built after the mutex and fields its callback uses, and
    // destroyed before them.
    RecordingService _service;
};

// For a guest the server asks "portico" with GETFILE, passing the path and the guest's own
// identity, and plays the file only on ALLOW 1. A 0 and no answer at all look the same to the
// guest: "Bad Role".
TEST_F(AudioTest, AGuestPlaysWhatTheSharingPluginAllows)
{
    FakeService portico("portico");
    const std::string mp3 = folder->file("tone.mp3");
    const std::string badRole = "<commands><command><type>AuthenticationFailed</type><result>0"
                                "</result><message>Bad Role</message></command></commands>";

    portico.answer([](Data::VariantRow& row) { row["ALLOW"] = Data::VariantField(1); });
    const CurlReply allowed = get(target(mp3, "64"), {}, guest);
    EXPECT_EQ("audio/mpeg3", headerValue(allowed.headers, "Content-Type"));
    EXPECT_GT(allowed.body.size(), 20000u);
    // Waits until the request is recorded, so that back() has an element to return.
    ASSERT_TRUE(portico.recorded().waitCount(1));
    Data::MessagePtr asked = portico.recorded().received().back().message;
    EXPECT_EQ("GETFILE", asked->getOperation());
    EXPECT_EQ(mp3, (*asked)["HTTPRequest"]["FILEPATH"].getString());
    EXPECT_EQ(Data::AuthKey::AUTH_ROLE_GUEST, asked->getAuthKey().authRole());
    EXPECT_EQ("visitor", asked->getAuthKey().authContext());

    portico.answer([](Data::VariantRow& row) { row["ALLOW"] = Data::VariantField(0); });
    EXPECT_EQ(badRole, get(target(mp3), {}, guest).body);
    portico.silence();
    EXPECT_EQ(badRole, get(target(mp3), {}, guest).body);
    // A request that timed out must also be taken off the proxy's list; otherwise each silent
    // service would leave an entry behind.
    EXPECT_EQ(0u, Orvane::SyncProxyService()->pendingCount());
}

TEST_F(AudioTest, TheMusicServiceChoosesWhatASongRequestGets)
{
    FakeService jukebox("jukebox");
    const std::string mp3 = folder->file("tone.mp3");

    jukebox.answer([&](Data::VariantRow& row) {
        row["ALLOW"] = Data::VariantField(1);
        row["SONGPATH"] = Data::VariantField(mp3);
        row["BITRATE"] = Data::VariantField(64);
    });
    // The source has 128 kbit/s, so measuring 64 shows that BITRATE from the service's row was
    // used.
    EXPECT_EQ(64, probedKbps(get("/app/jukebox/getsong").body, *folder));
    ASSERT_TRUE(jukebox.recorded().waitCount(1));
    Data::MessagePtr asked = jukebox.recorded().received().back().message;
    EXPECT_EQ("getsong", asked->getOperation());
    EXPECT_EQ(Data::AuthKey::AUTH_ROLE_OWNER, asked->getAuthKey().authRole());

    jukebox.answer([](Data::VariantRow& row) { row["ALLOW"] = Data::VariantField(0); });
    // A refusal by the service is 404, while a service that does not answer in time is 503, so the
    // two stay distinguishable.
    EXPECT_EQ(404, get("/app/jukebox/getsong").status);
    jukebox.silence();
    EXPECT_EQ(503, get("/app/jukebox/getsong").status);
}

// SEND_FILE in place of SONGPATH skips the encoder: the body equals the file byte for byte, and
// the disposition is the one the service gave.
TEST_F(AudioTest, TheMusicServiceCanHaveAFileSentAsItIs)
{
    FakeService jukebox("jukebox");
    const std::string mp3 = folder->file("tone.mp3");
    // By value: the service also answers the completion notice, which may come after the
    // test's own variables are gone.
    jukebox.answer([mp3](Data::VariantRow& row) {
        row["ALLOW"] = Data::VariantField(1);
        row["SEND_FILE"] = Data::VariantField(mp3);
        row["Content-Type"] = Data::VariantField(std::string("audio/mpeg"));
        row["Content-Disposition"] = Data::VariantField(std::string("inline"));
    });
    const CurlReply file = get("/app/jukebox/getsong");
    EXPECT_EQ(readFile(mp3), file.body);
    EXPECT_EQ("inline", headerValue(file.headers, "Content-Disposition"));
}

}  // namespace
}  // namespace Test
}  // namespace Orvane
