// Two computers keep one folder in step. A is the running program with the sync plug-in: its
// embedded client syncs "Documents/OrvaneSync" below A's HOME with A's own sync server. B is
// the standalone sync client with a HOME of its own, talking to A's server through a counting
// TCP relay. After each change the trees converge: A's cache folder and both sync folders hold
// the same entries and bytes (what the scan ignores left out), and two more cycles of B leave
// A's server records unchanged.

#include "support/OrvaneServer.h"

#include <Poco/File.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace Orvane;
using namespace Orvane::Test;

namespace {

const char* const kTwoProfile = "twoowner";
const char* const kTwoPassword = "secret-pass1";
/// What the relay carries each way per connection: a 64 MiB transfer takes seconds.
const int kTwoRelayRate = 24 << 20;
const std::size_t kTwoBig = 64u << 20;

/// The pacing settings of both clients: no pauses, a short wait on the work queue.
const std::vector<std::pair<std::string, int>>& twoPacing()
{
    static const std::vector<std::pair<std::string, int>> pacing = {
        {"SyncQueueWaitMs", 200},       {"SyncIntervalSeconds", 0},
        {"SyncBusyIntervalSeconds", 0}, {"SyncRandomPauseMaxSeconds", 0},
        {"SyncScanPassPauseMs", 0},     {"SyncScanFolderPauseMs", 0},
        {"SyncScanFilesPerPass", 0},    {"SyncLockRefreshSeconds", 1}};
    return pacing;
}

OrvaneServer::Options twoServerOptions()
{
    OrvaneServer::Options options;
    for (const char* file : {"sync.so", "manifest.xml", "translations.zip"})
        options.programFiles[buildPath("ORVANE_SYNC_DIR") + "/" + file] =
            std::string("plugins/sync/") + file;
    for (const auto& setting : twoPacing()) options.settings.emplace(setting.first, setting.second);
    return options;
}

/// A child process whose standard output a thread collects; its standard input stays open
/// until `close`, which asks it to end.
class TwoChild {
public:
    TwoChild(const std::string& program, const std::vector<std::string>& args,
             const Poco::Process::Env& env)
    {
        Poco::ProcessHandle handle =
            Poco::Process::launch(program, args, "", &_in, &_out, nullptr, env);
        _pid = handle.id();
        _reader = std::thread([this]() {
            Poco::PipeInputStream stream(_out);
            for (std::string line; std::getline(stream, line);) {
                std::lock_guard<std::mutex> lock(_mutex);
                _lines.push_back(line);
            }
        });
    }
    ~TwoChild() { close(); }

    /// The first line printed, waited for up to `seconds`; "" when none came.
    std::string firstLine(int seconds)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < until) {
            {
                std::lock_guard<std::mutex> lock(_mutex);
                if (!_lines.empty()) return _lines.front();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return std::string();
    }
    std::string output()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        std::string all;
        for (const std::string& line : _lines) all += line + "\n";
        return all;
    }
    /// Ends the child at once with SIGKILL and reaps it.
    void kill()
    {
        if (_pid < 0) return;
        ::kill(_pid, SIGKILL);
        close();
    }
    /// Closes standard input and reaps the child; its exit code (-1 when already reaped).
    int close()
    {
        if (_pid < 0) return -1;
        _in.close();
        int status = 0;
        ::waitpid(_pid, &status, 0);
        _pid = -1;
        if (_reader.joinable()) _reader.join();
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    Poco::Pipe _in, _out;
    pid_t _pid = -1;
    std::thread _reader;
    std::mutex _mutex;
    std::vector<std::string> _lines;
};

/// Waits up to `seconds` for `condition`, polling every 200 ms.
bool twoWaitFor(int seconds, const std::function<bool()>& condition)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

/// `size` bytes of a pattern that `seed` sets apart. Byte i is seed + (7 i + i / 251) % 61,
/// which repeats every 251 * 61 bytes (7 * 251 * 61 and 61 are both multiples of 61): one
/// period is made and then copied over the rest.
std::string twoBytes(std::size_t size, char seed)
{
    const std::size_t period = 251 * 61;
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < std::min(size, period); ++i)
        bytes[i] = static_cast<char>(seed + static_cast<char>((i * 7 + i / 251) % 61));
    for (std::size_t done = period; done < size;) {
        const std::size_t step = std::min(done, size - done);
        std::memcpy(&bytes[done], bytes.data(), step);
        done += step;
    }
    return bytes;
}

/// Calls `visit` with each entry below `root` (links not followed). An entry that goes away
/// while the walk runs ends it early: the callers ask again on their next poll.
void twoWalk(const std::string& root,
             const std::function<void(const std::filesystem::directory_entry&)>& visit)
{
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator entry(root, error), end;
         !error && entry != end; entry.increment(error))
        visit(*entry);
}

/// The size of the largest file named `name` below `root` (-1 when there is none).
long long twoFoundSize(const std::string& root, const std::string& name)
{
    long long largest = -1;
    twoWalk(root, [&](const std::filesystem::directory_entry& entry) {
        std::error_code error;
        const std::uintmax_t size = entry.file_size(error);
        if (!error && entry.path().filename() == name)
            largest = std::max(largest, static_cast<long long>(size));
    });
    return largest;
}

/// The number of files below `root`.
int twoFileCount(const std::string& root)
{
    int count = 0;
    twoWalk(root, [&count](const std::filesystem::directory_entry& entry) {
        std::error_code error;
        count += entry.symlink_status(error).type() == std::filesystem::file_type::regular;
    });
    return count;
}

/// The names the scan ignores, as fnmatch(3) patterns on a base name.
const char* const kTwoIgnored[] = {".*",
                                   "~*",
                                   "*orvane.db*",
                                   "*Thumbs.db*",
                                   "*desktop.ini*",
                                   "*.tmp*",
                                   "*.orvanecache*",
                                   "*Conflict_*",
                                   "*sync.ico*"};

/// Adds what lies below `dir` to `entries`, as `diff -r` with the ignored names left out
/// sees it: each relative path with its kind, and a file's size. False when an entry went
/// away or could not be read while the walk ran.
bool twoListInto(const std::string& dir, const std::string& relative,
                 std::map<std::string, std::string>& entries)
{
    DIR* stream = ::opendir(dir.c_str());
    if (!stream) return false;
    bool whole = true;
    while (const dirent* entry = ::readdir(stream)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        bool ignored = false;
        for (const char* pattern : kTwoIgnored)
            ignored = ignored || ::fnmatch(pattern, name.c_str(), 0) == 0;
        if (ignored) continue;
        const std::string path = dir + "/" + name;
        struct stat status;
        if (::stat(path.c_str(), &status) != 0) {
            whole = false;
            continue;
        }
        if (S_ISDIR(status.st_mode)) {
            entries[relative + name] = "folder";
            whole = twoListInto(path, relative + name + "/", entries) && whole;
        } else {
            entries[relative + name] = std::to_string(status.st_size);
        }
    }
    ::closedir(stream);
    return whole;
}

/// What tells one content of a file from another: a write, a truncation or a file renamed
/// over it changes the change time (which no one can set back) or the file number.
struct TwoFileState {
    dev_t device = 0;
    ino_t number = 0;
    off_t size = -1;
    long long modified = 0, changed = 0;  // in nanoseconds

    bool operator==(const TwoFileState& other) const
    {
        return device == other.device && number == other.number && size == other.size &&
               modified == other.modified && changed == other.changed;
    }
};

bool twoFileState(const std::string& path, TwoFileState& state)
{
    struct stat status;
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    state.device = status.st_dev;
    state.number = status.st_ino;
    state.size = status.st_size;
    state.modified = status.st_mtim.tv_sec * 1000000000LL + status.st_mtim.tv_nsec;
    state.changed = status.st_ctim.tv_sec * 1000000000LL + status.st_ctim.tv_nsec;
    return true;
}

/// Whether two files hold the same bytes, read side by side a mebibyte at a time.
bool twoReadSame(const std::string& left, const std::string& right)
{
    const int one = ::open(left.c_str(), O_RDONLY | O_CLOEXEC);
    const int other = ::open(right.c_str(), O_RDONLY | O_CLOEXEC);
    bool same = one >= 0 && other >= 0;
    // Made once: the trees hold a thousand small files at times, compared every few hundred
    // milliseconds.
    static std::vector<char> mine(1 << 20), theirs(1 << 20);
    while (same) {
        const ssize_t got = ::read(one, mine.data(), mine.size());
        if (got < 0) {
            same = false;
            break;
        }
        ssize_t have = 0;
        while (have < got) {
            const ssize_t more = ::read(other, theirs.data() + have, got - have);
            if (more <= 0) break;
            have += more;
        }
        same = have == got && std::memcmp(mine.data(), theirs.data(), got) == 0;
        if (got == 0) {
            // Both at their ends: the other must have nothing more either.
            same = same && ::read(other, theirs.data(), 1) == 0;
            break;
        }
    }
    if (one >= 0) ::close(one);
    if (other >= 0) ::close(other);
    return same;
}

/// Whether two files hold the same bytes. A pair found equal is not read again while neither
/// file changes: the trees are compared every few hundred milliseconds while they converge,
/// and once the large files are in, reading them whole each time would cost most of the
/// suite's time.
bool twoSameBytes(const std::string& left, const std::string& right)
{
    static std::map<std::pair<std::string, std::string>, std::pair<TwoFileState, TwoFileState>>
        equal;
    TwoFileState leftBefore, rightBefore;
    if (!twoFileState(left, leftBefore) || !twoFileState(right, rightBefore) ||
        leftBefore.size != rightBefore.size)
        return false;
    const auto key = std::make_pair(left, right);
    const auto known = equal.find(key);
    if (known != equal.end() && known->second.first == leftBefore &&
        known->second.second == rightBefore)
        return true;
    if (!twoReadSame(left, right)) return false;
    // Kept only when neither changed while it was read.
    TwoFileState leftAfter, rightAfter;
    if (twoFileState(left, leftAfter) && twoFileState(right, rightAfter) &&
        leftAfter == leftBefore && rightAfter == rightBefore)
        equal[key] = std::make_pair(leftBefore, rightBefore);
    return true;
}

/// How two trees differ, as `diff -r` with the names the scan ignores left out would tell it:
/// the entries only one holds, of different kinds, and files whose bytes differ; "" when the
/// trees are equal. The bytes are compared only when the names, kinds and sizes agree.
std::string twoTreeDiff(const std::string& left, const std::string& right)
{
    std::map<std::string, std::string> ours, theirs;
    if (!twoListInto(left, "", ours) || !twoListInto(right, "", theirs))
        return "an entry went away while the trees were read ";
    std::string differences;
    for (const auto& entry : ours) {
        const auto other = theirs.find(entry.first);
        if (other == theirs.end())
            differences += "Only in " + left + ": " + entry.first + "\n";
        else if (other->second != entry.second)
            differences += entry.first + ": " + entry.second + " against " + other->second + "\n";
    }
    for (const auto& entry : theirs) {
        if (ours.count(entry.first) == 0)
            differences += "Only in " + right + ": " + entry.first + "\n";
    }
    if (!differences.empty()) return differences;
    for (const auto& entry : ours) {
        if (entry.second != "folder" &&
            !twoSameBytes(left + "/" + entry.first, right + "/" + entry.first))
            differences += "Files " + left + "/" + entry.first + " and " + right + "/" +
                           entry.first + " differ\n";
    }
    return differences;
}

class SyncTwoComputers : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        a.reset(new OrvaneServer(twoServerOptions()));
        // A client sends the digest of its password: the profile is made with that digest.
        const ToolResult digest = runTool("sha1sum", {}, kTwoPassword);
        ASSERT_EQ(0, digest.exitCode);
        passwordDigest = digest.out.substr(0, 40);
        a->createAndLogIn(kTwoProfile, passwordDigest, "twoowner@example.com");
        b.reset(new TempDir);
        for (const char* folder : {"home", "home/share", "home/config", "sync", "data"})
            Poco::File(b->file(folder)).createDirectories();
        startRelay();
        startB();
    }
    static void TearDownTestSuite()
    {
        if (bHost) {
            EXPECT_EQ(0, bHost->close()) << bHost->output();
        }
        bHost.reset();
        if (relay) relay->close();
        relay.reset();
        if (a) {
            EXPECT_EQ(0, a->stop());
        }
        a.reset();
        b.reset();
    }

    static void startRelay()
    {
        relay.reset(new TwoChild("/usr/bin/python3",
                                 {buildPath("SYNC_TWO_RELAY"), std::to_string(a->port()),
                                  b->file("relay.log"), std::to_string(kTwoRelayRate)},
                                 Poco::Process::Env()));
        relayPort = relay->firstLine(30);
        ASSERT_FALSE(relayPort.empty()) << "the relay did not start";
    }
    static void startB()
    {
        Poco::Process::Env env;
        env["HOME"] = b->file("home");
        env["XDG_RUNTIME_DIR"] = b->file("home");
        env["XDG_DATA_HOME"] = b->file("home/share");
        env["XDG_CONFIG_HOME"] = b->file("home/config");
        for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TMPDIR", "LANG"})
            if (const char* value = ::getenv(keep)) env[keep] = value;
        // No "os": the client learns the server's system from its status before its first
        // download, as one set up without it does.
        std::vector<std::string> args = {"--sync",     syncB(),
                                         "--data",     b->file("data"),
                                         "--url",      "http://127.0.0.1:" + relayPort,
                                         "--profile",  kTwoProfile,
                                         "--password", kTwoPassword};
        for (const auto& setting : twoPacing()) {
            args.push_back("--setting");
            args.push_back(setting.first + "=" + std::to_string(setting.second));
        }
        bHost.reset(new TwoChild(buildPath("SYNC_CLIENT_HOST"), args, env));
        ASSERT_EQ("started", bHost->firstLine(60)) << bHost->output();
    }

    static std::string syncA() { return a->home() + "/Documents/OrvaneSync"; }
    static std::string syncB() { return b->file("sync"); }
    static std::string serverData() { return a->home() + "/share/OrvaneSyncData/server"; }
    static std::string cacheA() { return serverData() + "/cache"; }

    /// The requests B sent so far to `path` ("/app/sync/getsyncdelta", ...).
    static int bRequests(const std::string& path)
    {
        std::istringstream log(readFile(b->file("relay.log")));
        int count = 0;
        for (std::string line; std::getline(log, line);) {
            if (line.compare(0, 8, "request ") == 0 && line.find(" " + path) != std::string::npos)
                ++count;
        }
        return count;
    }

    /// What the relay saw since `from` (a length of its log): the bytes B sent and received,
    /// and the "Offset" and "Range" headers B sent.
    struct RelaySeen {
        long long up = 0, down = 0;
        std::vector<std::string> headers;
    };
    static RelaySeen relaySeen(std::size_t from)
    {
        std::istringstream log(readFile(b->file("relay.log")).substr(from));
        RelaySeen seen;
        for (std::string line; std::getline(log, line);) {
            std::istringstream words(line);
            std::string kind;
            words >> kind;
            if (kind == "bytes") {
                long long up = 0, down = 0;
                words >> up >> down;
                seen.up += up;
                seen.down += down;
            } else if (kind == "header") {
                seen.headers.push_back(line.substr(7));
            }
        }
        return seen;
    }
    /// The length of the relay's log once every connection it took has ended (at most 60 s):
    /// after B was killed the relay still carries what it had taken in, and logs the bytes of
    /// each cut connection when it ends. What comes after that length is the restarted B's.
    static std::size_t settledRelayLog()
    {
        std::string log;
        twoWaitFor(60, [&log]() {
            log = readFile(b->file("relay.log"));
            std::istringstream lines(log);
            int open = 0;
            for (std::string line; std::getline(lines, line);) {
                if (line == "connect") ++open;
                if (line.compare(0, 6, "bytes ") == 0) --open;
            }
            return open == 0;
        });
        return log.size();
    }
    static bool sawResumeHeader(const RelaySeen& seen, const std::string& prefix)
    {
        for (const std::string& header : seen.headers)
            if (header.compare(0, prefix.size(), prefix) == 0 &&
                header.find_first_of("123456789", prefix.size()) != std::string::npos)
                return true;
        return false;
    }

    /// A's server records, one line each, in a stable order ("" when not readable now).
    static std::string serverRecords()
    {
        const ToolResult dump = runTool("sqlite3", {"-readonly", serverData() + "/syncserver.db",
                                                    "SELECT * FROM OBJECT ORDER BY 1;"});
        return dump.exitCode == 0 ? dump.out : std::string();
    }

    /// Both sync folders and A's cache folder hold the same tree within `seconds`; then two
    /// more cycles of B leave A's server records as they were.
    static void expectConverged(int seconds = 120)
    {
        std::string last;
        const bool equal = twoWaitFor(seconds, [&last]() {
            last = twoTreeDiff(syncA(), syncB());
            if (last.empty()) last = twoTreeDiff(cacheA(), syncA());
            return last.empty();
        });
        if (!equal) last = twoTreeDiff(syncA(), syncB()) + twoTreeDiff(cacheA(), syncA());
        ASSERT_TRUE(equal) << last << "\nB:\n" << bHost->output();
        std::string before;
        ASSERT_TRUE(twoWaitFor(30, [&before]() { return !(before = serverRecords()).empty(); }));
        const int cycles = bRequests("/app/sync/getsyncdelta");
        ASSERT_TRUE(twoWaitFor(60, [cycles]() {
            return bRequests("/app/sync/getsyncdelta") >= cycles + 2;
        })) << "B ran no more cycles";
        std::string after;
        ASSERT_TRUE(twoWaitFor(30, [&after]() { return !(after = serverRecords()).empty(); }));
        EXPECT_EQ(before, after) << "the records moved after the trees were equal";
        EXPECT_EQ("", twoTreeDiff(syncA(), syncB()));
    }

    /// Gives `name` in `folder` the bytes and the modified time `when` in one step, as a scan
    /// sees it: written and dated beside the folder, then renamed into it. (Written and then
    /// dated in place, a scan between the two steps sends the file twice: once with the time
    /// of the write, once with `when`, after the trees may already look equal.)
    static void writeFileAt(const std::string& folder, const std::string& name,
                            const std::string& bytes, const std::string& when)
    {
        const std::string staged = folder + "/../" + name + ".staged";
        writeFile(staged, bytes);
        ASSERT_EQ(0, runTool("touch", {"-d", when, staged}).exitCode);
        ASSERT_EQ(0, ::rename(staged.c_str(), (folder + "/" + name).c_str()));
    }

    /// A conflict copy (a name holding "(Conflict_") in `folder` of B's sync folder, waited
    /// for up to 120 s; "" when none came.
    static std::string conflictCopyOnB(const std::string& folder)
    {
        std::string copy;
        twoWaitFor(120, [&copy, &folder]() {
            std::vector<std::string> names;
            Poco::File(syncB() + "/" + folder).list(names);
            for (const std::string& name : names)
                if (name.find("(Conflict_") != std::string::npos)
                    copy = syncB() + "/" + folder + "/" + name;
            return !copy.empty();
        });
        return copy;
    }

    static std::string passwordDigest;
    static std::unique_ptr<OrvaneServer> a;
    static std::unique_ptr<TempDir> b;
    static std::unique_ptr<TwoChild> relay, bHost;
    static std::string relayPort;
};
std::unique_ptr<OrvaneServer> SyncTwoComputers::a;
std::unique_ptr<TempDir> SyncTwoComputers::b;
std::unique_ptr<TwoChild> SyncTwoComputers::relay;
std::unique_ptr<TwoChild> SyncTwoComputers::bHost;
std::string SyncTwoComputers::relayPort;
std::string SyncTwoComputers::passwordDigest;

TEST_F(SyncTwoComputers, NestedAndEmptyFoldersAndOddNamesTravelBothWays)
{
    ASSERT_TRUE(twoWaitFor(60, []() { return Poco::File(syncA()).exists(); }));
    Poco::File(syncB() + "/deep/er/est").createDirectories();
    Poco::File(syncB() + "/empty").createDirectories();
    writeFile(syncB() + "/deep/er/est/leaf.txt", "leaf");
    writeFile(syncB() + "/zero.bin", "");
    for (const char* name : {"with blank.txt", "a&b.txt", "hash#1.txt", "100%.txt",
                             "pri\xE2\x82\xAC.txt", "say \"hi\".txt", "trail.txt "})
        writeFile(syncB() + "/deep/" + name, std::string("content of ") + name);
    Poco::File(syncA() + "/fromA/inner").createDirectories();
    writeFile(syncA() + "/fromA/inner/a.txt", "written on A");
    writeFile(syncA() + "/fromA/empty.txt", "");

    expectConverged();
    EXPECT_EQ("written on A", readFile(syncB() + "/fromA/inner/a.txt"));
    EXPECT_EQ("content of pri\xE2\x82\xAC.txt", readFile(syncA() + "/deep/pri\xE2\x82\xAC.txt"));
    EXPECT_EQ("content of say \"hi\".txt", readFile(syncA() + "/deep/say \"hi\".txt"));
    EXPECT_EQ("content of trail.txt ", readFile(syncA() + "/deep/trail.txt "));
    EXPECT_TRUE(Poco::File(syncA() + "/empty").isDirectory());
}

TEST_F(SyncTwoComputers, GrowingShrinkingAndSameSizeEditsTravel)
{
    writeFile(syncB() + "/grow.txt", "short");
    writeFile(syncB() + "/shrink.txt", "a rather longer text");
    writeFileAt(syncB(), "same.txt", "AAAA", "2020-01-01 10:00:00");
    expectConverged();

    struct Edit {
        std::string path;  // below the sync folder
        bool onA;          // edited on A, else on B
        std::string bytes;
        std::string when;  // its new modified time; "": the time of the write
    };
    // "same.txt": the same size with only a newer time.
    const std::vector<Edit> edits = {{"grow.txt", false, "short, and now much longer", ""},
                                     {"shrink.txt", true, "tiny", ""},
                                     {"same.txt", false, "BBBB", "2021-06-01 12:00:00"}};
    for (const Edit& edit : edits) {
        const std::string folder = edit.onA ? syncA() : syncB();
        if (edit.when.empty())
            writeFile(folder + "/" + edit.path, edit.bytes);
        else
            writeFileAt(folder, edit.path, edit.bytes, edit.when);
    }
    expectConverged();
    for (const Edit& edit : edits) {
        EXPECT_EQ(edit.bytes, readFile(syncA() + "/" + edit.path)) << edit.path;
        EXPECT_EQ(edit.bytes, readFile(syncB() + "/" + edit.path)) << edit.path;
    }
}

TEST_F(SyncTwoComputers, DeletedFilesAndFoldersGoOnBothSidesButTheirNeighboursStay)
{
    for (const char* folder : {"del/a/sub", "del/ab", "del/xa"})
        Poco::File(syncB() + "/" + folder).createDirectories();
    for (const char* file : {"del/a/sub/f.txt", "del/a/g.txt", "del/ab/f.txt", "del/xa/f.txt",
                             "del/gone.txt", "del/kept.txt"})
        writeFile(syncB() + "/" + file, file);
    expectConverged();

    Poco::File(syncA() + "/del/a").remove(true);
    Poco::File(syncB() + "/del/gone.txt").remove();
    expectConverged();
    for (const std::string& side : {syncA(), syncB()}) {
        EXPECT_FALSE(Poco::File(side + "/del/a").exists()) << side;
        EXPECT_FALSE(Poco::File(side + "/del/gone.txt").exists()) << side;
        EXPECT_EQ("del/ab/f.txt", readFile(side + "/del/ab/f.txt")) << side;
        EXPECT_EQ("del/xa/f.txt", readFile(side + "/del/xa/f.txt")) << side;
        EXPECT_EQ("del/kept.txt", readFile(side + "/del/kept.txt")) << side;
    }
}

TEST_F(SyncTwoComputers, RenamesAndMovesTravel)
{
    Poco::File(syncB() + "/mv/from").createDirectories();
    Poco::File(syncB() + "/mv/to").createDirectories();
    writeFile(syncB() + "/mv/from/moved.txt", "moved");
    writeFile(syncB() + "/mv/old name.txt", "renamed");
    writeFile(syncB() + "/mv/from/inner.txt", "inner");
    expectConverged();

    Poco::File(syncB() + "/mv/from/moved.txt").renameTo(syncB() + "/mv/to/moved.txt");
    Poco::File(syncB() + "/mv/old name.txt").renameTo(syncB() + "/mv/new name.txt");
    expectConverged();
    Poco::File(syncA() + "/mv/from").renameTo(syncA() + "/mv/renamed");
    expectConverged();
    for (const std::string& side : {syncA(), syncB()}) {
        EXPECT_EQ("moved", readFile(side + "/mv/to/moved.txt")) << side;
        EXPECT_EQ("renamed", readFile(side + "/mv/new name.txt")) << side;
        EXPECT_EQ("inner", readFile(side + "/mv/renamed/inner.txt")) << side;
        EXPECT_FALSE(Poco::File(side + "/mv/from").exists()) << side;
        EXPECT_FALSE(Poco::File(side + "/mv/old name.txt").exists()) << side;
    }
}

TEST_F(SyncTwoComputers, AnEditOnOneSideSurvivesTheOtherSidesDelete)
{
    writeFile(syncB() + "/contested.txt", "first words");
    expectConverged();

    // B edits while it is away; A deletes the file meanwhile.
    ASSERT_EQ(0, bHost->close());
    writeFile(syncB() + "/contested.txt", "the edit made while away");
    Poco::File(syncA() + "/contested.txt").remove();
    ASSERT_TRUE(twoWaitFor(120, []() { return !Poco::File(cacheA() + "/contested.txt").exists(); }))
        << "A's delete did not reach its server";
    startB();

    expectConverged();
    EXPECT_EQ("the edit made while away", readFile(syncB() + "/contested.txt"));
    EXPECT_EQ("the edit made while away", readFile(syncA() + "/contested.txt"));
}

TEST_F(SyncTwoComputers, BothSidesEditingOneFileLeaveAConflictCopyOfTheOtherContent)
{
    Poco::File(syncB() + "/both").createDirectories();
    writeFile(syncB() + "/both/report.doc", "common start");
    expectConverged();

    ASSERT_EQ(0, bHost->close());
    writeFile(syncB() + "/both/report.doc", "B's version of the report");
    writeFile(syncA() + "/both/report.doc", "A's version");
    ASSERT_TRUE(twoWaitFor(120, []() {
        return readFile(cacheA() + "/both/report.doc") == "A's version";
    })) << "A's edit did not reach its server";
    startB();

    // B keeps its own version and puts A's beside it in a conflict copy; its own version then
    // travels while that copy stays.
    const std::string copy = conflictCopyOnB("both");
    ASSERT_FALSE(copy.empty()) << "no conflict copy on B\n" << bHost->output();
    EXPECT_EQ("A's version", readFile(copy));
    EXPECT_EQ("B's version of the report", readFile(syncB() + "/both/report.doc"));
    expectConverged();
    EXPECT_EQ("A's version", readFile(copy));

    Poco::File(copy).remove();
    expectConverged();
    EXPECT_EQ("B's version of the report", readFile(syncA() + "/both/report.doc"));
}

TEST_F(SyncTwoComputers, AClientJoiningAnewKeepsItsOwnVersionSendsItAndKeepsTheConflictCopy)
{
    Poco::File(syncA() + "/join").createDirectories();
    writeFile(syncA() + "/join/report.txt", "the server's report");
    expectConverged();

    // B joins anew (no client store) with a report.txt of its own.
    ASSERT_EQ(0, bHost->close());
    Poco::File(b->file("data")).remove(true);
    Poco::File(b->file("data")).createDirectories();
    writeFile(syncB() + "/join/report.txt", "B's own, longer report");
    startB();

    const std::string copy = conflictCopyOnB("join");
    ASSERT_FALSE(copy.empty()) << "no conflict copy on B\n" << bHost->output();
    EXPECT_EQ("the server's report", readFile(copy));
    ASSERT_TRUE(twoWaitFor(
        120, []() { return readFile(syncA() + "/join/report.txt") == "B's own, longer report"; }))
        << "B's version did not reach A\n"
        << bHost->output();
    expectConverged();
    EXPECT_EQ("B's own, longer report", readFile(cacheA() + "/join/report.txt"));
    EXPECT_EQ("B's own, longer report", readFile(syncB() + "/join/report.txt"));
    EXPECT_EQ("the server's report", readFile(copy));
}

TEST_F(SyncTwoComputers, AFolderMadeAgainAfterItsDeletionTravelsAndGoesAgain)
{
    Poco::File(syncB() + "/again/full").createDirectories();
    Poco::File(syncB() + "/again/bare").createDirectories();
    writeFile(syncB() + "/again/full/f.txt", "first");
    expectConverged();

    Poco::File(syncB() + "/again/full").remove(true);
    Poco::File(syncB() + "/again/bare").remove(true);
    expectConverged();

    // Made again, one with a file and one empty: both travel.
    Poco::File(syncB() + "/again/full").createDirectories();
    Poco::File(syncB() + "/again/bare").createDirectories();
    writeFile(syncB() + "/again/full/f.txt", "second");
    expectConverged();
    EXPECT_EQ("second", readFile(syncA() + "/again/full/f.txt"));
    EXPECT_TRUE(Poco::File(syncA() + "/again/bare").isDirectory());

    // Deleted again: gone everywhere, the file with its folder.
    Poco::File(syncB() + "/again/full").remove(true);
    expectConverged();
    for (const std::string& side : {syncA(), syncB(), cacheA()})
        EXPECT_FALSE(Poco::File(side + "/again/full").exists()) << side;
}

TEST_F(SyncTwoComputers, AStaleStagedCopyOfTheSameSizeIsUploadedAgainNotTakenOver)
{
    Poco::File(syncB() + "/stale").createDirectories();
    writeFile(syncB() + "/stale/first.txt", "first");
    expectConverged();
    // B's stage folder on A is named after B's client, as its transactions show.
    std::string stage;
    std::vector<std::string> clients;
    Poco::File(serverData() + "/stage").list(clients);
    const std::string relayLog = readFile(b->file("relay.log"));
    for (const std::string& client : clients)
        if (relayLog.find("begintransaction?friendly=") != std::string::npos &&
            relayLog.find("name=" + client) != std::string::npos)
            stage = serverData() + "/stage/" + client;
    ASSERT_FALSE(stage.empty()) << "B's stage folder was not found";

    ASSERT_EQ(0, bHost->close());
    const std::string fresh = twoBytes(65536, 'F'), stale = twoBytes(65536, 'S');
    writeFile(syncB() + "/stale/same.bin", fresh);
    // What a transaction that never ended left behind: another content of the same size.
    Poco::File(stage + "/stale").createDirectories();
    writeFile(stage + "/stale/same.bin", stale);
    const std::size_t mark = relayLog.size();
    startB();

    expectConverged();
    EXPECT_EQ(fresh, readFile(syncA() + "/stale/same.bin"));
    EXPECT_EQ(std::string::npos, readFile(b->file("relay.log")).find("/app/sync/skipupload", mark))
        << "the stale copy was taken over";
}

TEST_F(SyncTwoComputers, AFolderRenamedOnOneSideWhileAFileMovesOutOfItOnTheOtherLosesNothing)
{
    Poco::File(syncB() + "/race/from").createDirectories();
    Poco::File(syncB() + "/race/to").createDirectories();
    writeFile(syncB() + "/race/from/moved.txt", "moved");
    writeFile(syncB() + "/race/from/inner.txt", "inner");
    expectConverged();

    Poco::File(syncB() + "/race/from/moved.txt").renameTo(syncB() + "/race/to/moved.txt");
    Poco::File(syncA() + "/race/from").renameTo(syncA() + "/race/renamed");
    expectConverged();
    for (const std::string& side : {syncA(), syncB()}) {
        EXPECT_EQ("inner", readFile(side + "/race/renamed/inner.txt")) << side;
        EXPECT_FALSE(Poco::File(side + "/race/from").exists()) << side;
    }
}

TEST_F(SyncTwoComputers, AnUploadCutByAKillResumesFromTheStagedHalf)
{
    const std::string big = twoBytes(kTwoBig, 'u');
    Poco::File(syncB() + "/big").createDirectories();
    writeFile(syncB() + "/big/upload.bin", big);
    ASSERT_TRUE(twoWaitFor(300, []() {
        return twoFoundSize(serverData() + "/stage", "upload.bin") >=
               static_cast<long long>(kTwoBig / 2);
    })) << "the upload never reached half way";
    bHost->kill();
    const std::size_t mark = settledRelayLog();
    startB();

    expectConverged(300);
    EXPECT_EQ(big, readFile(syncA() + "/big/upload.bin"));
    const RelaySeen seen = relaySeen(mark);
    EXPECT_TRUE(sawResumeHeader(seen, "Offset: ")) << "the upload started over";
    EXPECT_LT(seen.up, static_cast<long long>(kTwoBig) * 3 / 4);
}

TEST_F(SyncTwoComputers, ADownloadCutByAKillResumesFromTheCachedHalf)
{
    const std::string big = twoBytes(kTwoBig, 'd');
    Poco::File(syncA() + "/big").createDirectories();
    writeFile(syncA() + "/big/download.bin", big);
    ASSERT_TRUE(twoWaitFor(300, []() {
        return twoFoundSize(b->file("data"), "download.bin") >= static_cast<long long>(kTwoBig / 2);
    })) << "the download never reached half way";
    bHost->kill();
    const std::size_t mark = settledRelayLog();
    startB();

    expectConverged(300);
    EXPECT_EQ(big, readFile(syncB() + "/big/download.bin"));
    const RelaySeen seen = relaySeen(mark);
    EXPECT_TRUE(sawResumeHeader(seen, "Range: bytes=")) << "the download started over";
    EXPECT_LT(seen.down, static_cast<long long>(kTwoBig) * 3 / 4);
}

TEST_F(SyncTwoComputers, AServerKilledDuringACommitLosesNoFile)
{
    Poco::File(syncB() + "/many").createDirectories();
    for (int i = 0; i < 1000; ++i)
        writeFile(syncB() + "/many/f" + std::to_string(i) + ".txt", "file " + std::to_string(i));
    ASSERT_TRUE(twoWaitFor(300, []() {
        return Poco::File(cacheA() + "/many").exists() && twoFileCount(cacheA() + "/many") > 0;
    })) << "no commit began";
    const int committed = twoFileCount(cacheA() + "/many");
    a->kill();
    a->restart();
    a->logIn(kTwoProfile, passwordDigest);
    std::cout << "A was killed with " << committed << " of 1000 files in its cache" << std::endl;

    expectConverged(300);
    for (int i = 0; i < 1000; i += 111)
        EXPECT_EQ("file " + std::to_string(i),
                  readFile(syncA() + "/many/f" + std::to_string(i) + ".txt"));
}

}  // namespace
