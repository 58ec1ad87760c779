// The launcher program, run as Orvane runs it: in a program folder beside a recording
// "orvane", with the hand-over in its environment.

#include "orvane/platform/LauncherHandOver.h"

#include "support/TestSupport.h"

#include <Poco/File.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

using namespace Orvane::Test;
using Orvane::Platform::LauncherHandOver;

namespace {

bool exists(const std::string& path) { return Poco::File(path).exists(); }

/// The "orvane" of a folder as the launcher names it (links resolved).
std::string program(const TempDir& folder)
{
    return std::filesystem::canonical(folder.path()).string() + "/orvane";
}

/// A child process of the test, started with an argument vector; its standard input is a
/// pipe the test holds until closeInput(). Killed and reaped when the object goes.
class Child {
public:
    explicit Child(const std::vector<std::string>& args)
    {
        int fds[2];
        EXPECT_EQ(0, pipe2(fds, O_CLOEXEC));
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
        std::vector<std::string> copy = args;
        std::vector<char*> argv;
        for (std::string& a : copy) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        EXPECT_EQ(0, posix_spawnp(&_pid, argv[0], &actions, nullptr, argv.data(), environ));
        posix_spawn_file_actions_destroy(&actions);
        close(fds[0]);
        _input = fds[1];
    }
    ~Child()
    {
        closeInput();
        if (!_reaped) {
            kill(_pid, SIGKILL);
            waitpid(_pid, nullptr, 0);
        }
    }

    pid_t pid() const { return _pid; }
    /// Its hand-over: id, start time and the given command line.
    LauncherHandOver handOver(const std::vector<std::string>& commandLine) const
    {
        LauncherHandOver h;
        h.pid = _pid;
        EXPECT_TRUE(LauncherHandOver::startTimeOf(_pid, h.startTime));
        h.commandLine = commandLine;
        return h;
    }
    void closeInput()
    {
        if (_input >= 0) close(_input);
        _input = -1;
    }
    /// True while it runs (not ended, or ended and not yet reaped: see ended()).
    bool running() const
    {
        unsigned long long t = 0;
        return LauncherHandOver::startTimeOf(_pid, t);
    }
    /// Reaps it; its wait status.
    int reap()
    {
        int status = 0;
        waitpid(_pid, &status, 0);
        _reaped = true;
        return status;
    }

private:
    pid_t _pid = 0;
    int _input = -1;
    bool _reaped = false;
};

class LauncherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        launcher = dir.file("launcher");
        Poco::File(buildPath("ORVANE_LAUNCHER_PROGRAM")).copyTo(launcher);
        // The recorder: its program name and arguments one a line, and what it saw of the
        // hand-over variable.
        writeFile(dir.file("orvane"),
                  "#!/bin/sh\n{ printf '%s\\n' \"$0\"; for a in \"$@\"; do printf '%s\\n' "
                  "\"$a\"; done; } > started.tmp\n"
                  "printf '%s' \"${ORVANE_LAUNCHER_HANDOVER-unset}\" > environment\n"
                  "mv started.tmp started\n");
        chmod(dir.file("orvane").c_str(), 0755);
    }

    /// Runs the launcher to its end (it ends as the recorder ends) with the hand-over in
    /// its environment when given; its exit status.
    int runLauncher(const LauncherHandOver* handOver, long waitMs,
                    const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.push_back(*e);
        if (handOver)
            env.push_back(std::string(LauncherHandOver::VARIABLE) + "=" + handOver->encode());
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(&e[0]);
        envp.push_back(nullptr);
        std::vector<std::string> args = {launcher, "--wait-ms", std::to_string(waitMs)};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        pid_t pid = 0;
        EXPECT_EQ(0,
                  posix_spawn(&pid, launcher.c_str(), nullptr, nullptr, argv.data(), envp.data()));
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    TempDir dir;
    std::string launcher;
};

/// Writes a staged update of `files` (path -> new content) as the patcher leaves it.
void stage(const TempDir& dir, const std::vector<std::pair<std::string, std::string>>& files)
{
    std::string list;
    for (const auto& file : files) {
        writeFile(dir.file(file.first + ".rep"), file.second);
        list += "<File Checksum=\"\" Path=\"" + file.first + "\" Executable=\"0\">" +
                file.first.substr(file.first.rfind('/') + 1) + "</File>";
    }
    writeFile(dir.file("manifest.xml.rep"),
              "<?xml version=\"1.0\" ?>\n<OrvaneManifest><Meta><Version>2.0.0.0</Version>"
              "</Meta><Files>" +
                  list + "</Files></OrvaneManifest>\n");
    writeFile(dir.file("doupdate"), "...\n");
}

}  // namespace

TEST(LauncherHandOverTest, TextFormRoundTripsAndRefusesMalformedText)
{
    LauncherHandOver h;
    h.pid = 4242;
    h.startTime = 123456789;
    h.commandLine = {"/opt/orvane/orvane", "/home/a b/data", "10001", "", "50%=%41\n\xC3\xA9"};
    LauncherHandOver back;
    ASSERT_TRUE(LauncherHandOver::decode(h.encode(), back));
    EXPECT_EQ(4242, back.pid);
    EXPECT_EQ(123456789u, back.startTime);
    EXPECT_EQ(h.commandLine, back.commandLine);
    EXPECT_EQ(std::string::npos, h.encode().find('\n'));

    for (const char* bad : {"", "12", "x 1", "0 1", "12 1 a", "12 1 =%4", "12 1 =%zz", "12  1",
                            "-3 1", "12 1 =a =b ", "99999999999 1"}) {
        LauncherHandOver untouched;
        untouched.pid = 7;
        EXPECT_FALSE(LauncherHandOver::decode(bad, untouched)) << bad;
        EXPECT_EQ(7, untouched.pid);
    }
}

TEST_F(LauncherTest, WaitsForTheProcessThenStartsOrvaneWithItsArguments)
{
    Child orvane({"sh", "-c", "read x || true"});
    const LauncherHandOver handOver =
        orvane.handOver({"./orvane", "/data root", "10001", "30000", "/nobrowser"});
    orvane.closeInput();  // it ends by itself, well before the deadline
    EXPECT_EQ(0, runLauncher(&handOver, 60000));
    EXPECT_EQ(0, orvane.reap());  // ended normally, not signalled
    // A script sees the path it was started by as its name, not the name handed over.
    EXPECT_EQ(program(dir) + "\n/data root\n10001\n30000\n/nobrowser\n",
              readFile(dir.file("started")));
    EXPECT_EQ("unset", readFile(dir.file("environment")));
}

TEST_F(LauncherTest, WithoutAHandOverStartsOrvaneAsTheLogOnStartAsks)
{
    // The log-on start gives "/nobrowser" and no hand-over; the restart gives neither.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"/nobrowser"}, program(dir) + "\n/nobrowser\n"},
        {{}, program(dir) + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second);
        EXPECT_EQ(0, runLauncher(nullptr, 60000, c.first));
        EXPECT_EQ(c.second, readFile(dir.file("started")));
    }
}

TEST_F(LauncherTest, SignalsOnlyTheNamedProcessAtTheDeadline)
{
    Child orvane({"sleep", "600"});
    Child bystander({"sleep", "600"});
    const LauncherHandOver handOver = orvane.handOver({"orvane", "/data"});
    EXPECT_EQ(0, runLauncher(&handOver, 100));
    const int status = orvane.reap();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_TRUE(bystander.running());
    EXPECT_EQ(program(dir) + "\n/data\n", readFile(dir.file("started")));

    // The bystander's id with another start time: a process that took over the id is
    // neither waited for nor signalled.
    LauncherHandOver other = bystander.handOver({"orvane"});
    other.startTime += 1;
    Poco::File(dir.file("started")).remove();
    EXPECT_EQ(0, runLauncher(&other, 60000));
    EXPECT_TRUE(bystander.running());
    EXPECT_TRUE(exists(dir.file("started")));
}

TEST_F(LauncherTest, AProcessThatDoesNotStopKeepsTheSystemAsItIs)
{
    Child orvane({"sh", "-c", "trap '' TERM; read x || true"});
    writeFile(dir.file("a.txt"), "old");
    stage(dir, {{"a.txt", "new"}});
    const LauncherHandOver handOver = orvane.handOver({"orvane"});
    EXPECT_EQ(1, runLauncher(&handOver, 100));
    EXPECT_TRUE(orvane.running());
    EXPECT_FALSE(exists(dir.file("started")));
    EXPECT_EQ("old", readFile(dir.file("a.txt")));
    EXPECT_TRUE(exists(dir.file("doupdate")));
    orvane.closeInput();
    EXPECT_EQ(0, orvane.reap());
}

TEST_F(LauncherTest, FinishesAnUpdateFromEveryPointItCanStopAt)
{
    const std::vector<std::pair<std::string, std::string>> files = {
        {"a.txt", "new a"}, {"lib/b.so", "new b"}, {"c.txt", "new c"}};
    enum Point { NOT_STARTED, ONE_FILE_MOVED, FILES_MOVED, MANIFEST_MOVED };
    const std::string built = launcher;
    for (const Point point : {NOT_STARTED, ONE_FILE_MOVED, FILES_MOVED, MANIFEST_MOVED}) {
        SCOPED_TRACE(point);
        TempDir folder;
        Poco::File(built).copyTo(folder.file("launcher"));
        Poco::File(dir.file("orvane")).copyTo(folder.file("orvane"));
        writeFile(folder.file("a.txt"), "old a");
        Poco::File(folder.file("lib")).createDirectories();
        writeFile(folder.file("lib/b.so"), "old b");
        writeFile(folder.file("c.txt"), "old c");
        writeFile(folder.file("manifest.xml"), "old manifest");
        stage(folder, files);
        const std::string newManifest = readFile(folder.file("manifest.xml.rep"));
        // Where a run that was stopped left things.
        if (point >= ONE_FILE_MOVED)
            Poco::File(folder.file("lib/b.so.rep")).renameTo(folder.file("lib/b.so"));
        if (point >= FILES_MOVED) {
            Poco::File(folder.file("a.txt.rep")).renameTo(folder.file("a.txt"));
            Poco::File(folder.file("c.txt.rep")).renameTo(folder.file("c.txt"));
        }
        if (point >= MANIFEST_MOVED)
            Poco::File(folder.file("manifest.xml.rep")).renameTo(folder.file("manifest.xml"));

        launcher = folder.file("launcher");
        EXPECT_EQ(0, runLauncher(nullptr, 60000));
        for (const auto& file : files) {
            EXPECT_EQ(file.second, readFile(folder.file(file.first))) << file.first;
            EXPECT_FALSE(exists(folder.file(file.first + ".rep"))) << file.first;
        }
        EXPECT_EQ(newManifest, readFile(folder.file("manifest.xml")));
        EXPECT_FALSE(exists(folder.file("manifest.xml.rep")));
        EXPECT_FALSE(exists(folder.file("doupdate")));
        // Started without a hand-over: the program alone.
        EXPECT_EQ(program(folder) + "\n", readFile(folder.file("started")));
    }
}

TEST_F(LauncherTest, LeavesStagedFilesAloneWithoutDoupdateAndRefusesPathsLeadingOut)
{
    writeFile(dir.file("a.txt"), "old");
    stage(dir, {{"a.txt", "new"}});
    Poco::File(dir.file("doupdate")).remove();
    EXPECT_EQ(0, runLauncher(nullptr, 60000));
    EXPECT_EQ("old", readFile(dir.file("a.txt")));
    EXPECT_TRUE(exists(dir.file("a.txt.rep")));
    EXPECT_TRUE(exists(dir.file("started")));

    // A manifest naming a file outside the folder: nothing moves there, "doupdate" stays for
    // a later run, and Orvane is started all the same.
    TempDir outer;
    const std::string folder = outer.file("program");
    Poco::File(folder).createDirectories();
    Poco::File(launcher).copyTo(folder + "/launcher");
    Poco::File(dir.file("orvane")).copyTo(folder + "/orvane");
    writeFile(outer.file("victim.txt"), "victim");
    writeFile(outer.file("victim.txt.rep"), "replaced");
    writeFile(folder + "/manifest.xml.rep",
              "<OrvaneManifest><Files><File Path=\"../victim.txt\">victim.txt</File></Files>"
              "</OrvaneManifest>");
    writeFile(folder + "/doupdate", "...\n");
    launcher = folder + "/launcher";
    EXPECT_EQ(0, runLauncher(nullptr, 60000));
    EXPECT_EQ("victim", readFile(outer.file("victim.txt")));
    EXPECT_TRUE(exists(folder + "/doupdate"));
    EXPECT_TRUE(exists(folder + "/started"));
    EXPECT_NE(std::string::npos, readFile(folder + "/launcher.log").find("refusing a path"));
}

// A staged manifest that the XML reader could recurse on too deeply, or overrun, is not read:
// the update fails as for a manifest that does not parse, nothing moves, "doupdate" stays,
// and Orvane is started all the same.
TEST_F(LauncherTest, ManifestTheXmlReaderCannotTakeSafelyFailsTheUpdate)
{
    std::string deep;
    for (int i = 0; i < 40; ++i) deep += "<a>";
    for (int i = 0; i < 40; ++i) deep += "</a>";
    const std::string list = "<Files><File Path=\"a.txt\">a.txt</File></Files>";
    const std::pair<const char*, std::string> cases[] = {
        {"nested too deeply", "<OrvaneManifest>" + list + deep + "</OrvaneManifest>"},
        {"cut inside a UTF-8 sequence", "<OrvaneManifest>" + list + "</OrvaneManifest><!-- \xE5"},
        {"not UTF-8", "<OrvaneManifest>" + list + "<Meta>caf\xE9</Meta></OrvaneManifest>"},
    };
    const std::string built = launcher;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        TempDir folder;
        Poco::File(built).copyTo(folder.file("launcher"));
        Poco::File(dir.file("orvane")).copyTo(folder.file("orvane"));
        writeFile(folder.file("a.txt"), "old");
        writeFile(folder.file("a.txt.rep"), "new");
        writeFile(folder.file("manifest.xml.rep"), c.second);
        writeFile(folder.file("doupdate"), "...\n");
        launcher = folder.file("launcher");
        EXPECT_EQ(0, runLauncher(nullptr, 60000));
        EXPECT_EQ("old", readFile(folder.file("a.txt")));
        EXPECT_TRUE(exists(folder.file("manifest.xml.rep")));
        EXPECT_TRUE(exists(folder.file("doupdate")));
        EXPECT_TRUE(exists(folder.file("started")));
        EXPECT_NE(std::string::npos, readFile(folder.file("launcher.log")).find("cannot read"));
    }
}
