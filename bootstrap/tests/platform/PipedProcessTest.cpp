/*
 * Starts real programs through PipedProcess and checks what goes in, what comes out and how they
 * end. The child starts in the constructor, read tells data, idleness and the deadline apart, and
 * waitFor and status report the end. Most tests read the output to its end through readAll before
 * they look at anything else. Destroying the object also ends the child and what it started, so a
 * test may leave a long sleep behind.
 */
#include "orvane/platform/PipedProcess.h"
#include "support/ScopedEnv.h"

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <fstream>
#include <sstream>

using Orvane::Platform::PipedProcess;
using std::chrono::milliseconds;

namespace {

/// Everything the child writes to its output, read in small blocks.
std::string readAll(PipedProcess& child, milliseconds idle = milliseconds(5000))
{
    std::string text;
    // Seven bytes force most outputs through several reads, so the joining of pieces is tested as
    // well.
    char buffer[7];
    std::size_t count = 0;
    for (;;) {
        const PipedProcess::ReadStatus status = child.read(buffer, sizeof buffer, idle, count);
        // Idle and Deadline end the loop just as the end of output does. A child that hangs gives
        // a short text, which then fails the caller's comparison.
        if (status != PipedProcess::ReadStatus::Data) break;
        text.append(buffer, count);
    }
    return text;
}

PipedProcess::Options withArguments(std::vector<std::string> arguments)
{
    PipedProcess::Options options;
    options.arguments = std::move(arguments);
    return options;
}

/// True when `pid` is neither running nor a zombie of ours (gone, or left to init to reap).
bool isGone(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string line;
    std::getline(stat, line);
    // The line reads like "123 (sh) Z 1". The name in brackets may itself contain brackets or
    // blanks, so the last ")" is searched for; here it is at 7 and the state letter at 9.
    const std::string::size_type close = line.rfind(')');
    return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z' &&
           ::waitpid(pid, nullptr, WNOHANG) < 0;
}

}  // namespace

TEST(PipedProcessTest, PassesEachArgumentVerbatimWithoutAShell)
{
    PipedProcess child("printf",
                       withArguments({"%s|", "two words", "$(touch x)", "'q' \"z\"", "*", ""}));
    // printf repeats its format for each argument, so every "|" ends one argument. The last two
    // stand together because the empty argument arrived too.
    EXPECT_EQ("two words|$(touch x)|'q' \"z\"|*||", readAll(child));
    EXPECT_TRUE(child.waitFor(milliseconds(5000)));
    EXPECT_TRUE(WIFEXITED(child.status()) && WEXITSTATUS(child.status()) == 0);
}

TEST(PipedProcessTest, TheEnvironmentIsPathAndTheGivenTableUnlessInherited)
{
    Orvane::Test::ScopedEnv env;
    // Set in the parent only, to show below that it does not reach the first child but does reach
    // one that inherits.
    env.set("ORVANE_SECRET_OF_THE_SERVER", "x");
    PipedProcess::Options options;
    options.environment = {"GATEWAY_INTERFACE=CGI/1.1", "QUERY_STRING=a=1&b=2"};
    PipedProcess child("env", options);
    // The whole output is compared, so any further variable would fail the test. PATH comes first,
    // then the table in its order, and an entry with more than one "=" passes unchanged.
    EXPECT_EQ(std::string("PATH=") + std::getenv("PATH") +
                  "\nGATEWAY_INTERFACE=CGI/1.1\nQUERY_STRING=a=1&b=2\n",
              readAll(child));

    options.inheritEnvironment = true;
    options.workingDirectory = "/usr";
    PipedProcess inheriting("env", options);
    EXPECT_NE(std::string::npos, readAll(inheriting).find("ORVANE_SECRET_OF_THE_SERVER=x\n"));
    PipedProcess inFolder("pwd", options);
    EXPECT_EQ("/usr\n", readAll(inFolder));
}

TEST(PipedProcessTest, StandardErrorIsDrainedAndKeptUpToItsLimit)
{
    // 1 MiB on standard error would block a child whose pipe nobody empties.
    PipedProcess::Options options =
        withArguments({"-c", "head -c 1048576 /dev/zero | tr '\\0' e >&2; echo done"});
    options.error = PipedProcess::Stream::Pipe;
    options.errorLimit = 1000;
    PipedProcess child("/bin/sh", options);
    // The shell prints "done" only after all of the error output has been written, so reading
    // standard output has to empty the other pipe as well.
    EXPECT_EQ("done\n", readAll(child));
    EXPECT_TRUE(child.waitFor(milliseconds(5000)));
    // Beyond the limit the text is dropped but still read and counted: 1000 characters kept,
    // 1048576 bytes seen.
    EXPECT_EQ(std::string(1000, 'e'), child.errorText());
    EXPECT_EQ(1048576u, child.errorBytes());

    options.error = PipedProcess::Stream::Null;
    PipedProcess discarding("/bin/sh", options);
    EXPECT_EQ("done\n", readAll(discarding));
    EXPECT_EQ("", discarding.errorText());
}

TEST(PipedProcessTest, InputIsAPipeNullOrAnotherChildsOutput)
{
    PipedProcess::Options options;
    options.input = PipedProcess::Stream::Pipe;
    options.deadline = milliseconds(20000);
    PipedProcess cat("cat", options);
    // Less than the 64 KiB a Linux pipe holds by default, so cat can pass everything on before
    // anyone reads its output. With far more, cat would block on its output and the write on its
    // input.
    const std::string big(60000, 'b');
    ASSERT_TRUE(cat.write(big.data(), big.size()));
    // cat ends only when its input does; left open, the reading below would last until the
    // deadline.
    cat.closeInput();
    EXPECT_EQ(big, readAll(cat));

    // Default options give the child an empty input, so cat ends at once.
    PipedProcess fromNull("cat", PipedProcess::Options());
    EXPECT_EQ("", readAll(fromNull));

    PipedProcess first("printf", withArguments({"abc"}));
    PipedProcess::Options chained;
    chained.arguments = {"a-z", "A-Z"};
    // The descriptor now belongs to the caller. The second child gets its own copy, and the test
    // closes this one after the start.
    chained.inputDescriptor = first.releaseOutput();
    PipedProcess second("tr", chained);
    ::close(chained.inputDescriptor);
    EXPECT_EQ("ABC", readAll(second));
}

TEST(PipedProcessTest, WritingToAChildThatStoppedReadingFailsWithoutASignal)
{
    // The shell closes its input but stays alive, so the write fails because nobody reads, not
    // because the child has ended.
    PipedProcess::Options options = withArguments({"-c", "exec 0<&-; sleep 5"});
    options.input = PipedProcess::Stream::Pipe;
    PipedProcess child("/bin/sh", options);
    // More than a pipe holds by default, so the write cannot finish before the shell closes its
    // end. The resulting SIGPIPE would by default end the test program; false shows that it was
    // held off.
    const std::string data(100000, 'd');
    EXPECT_FALSE(child.write(data.data(), data.size()));
}

TEST(PipedProcessTest, ASilentChildReadsIdleAndAChildPastItsDeadlineIsKilled)
{
    char buffer[16];
    std::size_t count = 0;
    // Without a deadline, so that a machine slow to start it cannot turn the wait into one.
    PipedProcess silent("sleep", withArguments({"30"}));
    EXPECT_EQ(PipedProcess::ReadStatus::Idle,
              silent.read(buffer, sizeof buffer, milliseconds(20), count));
    // A wait that runs out only answers false; the child goes on running.
    EXPECT_FALSE(silent.waitFor(milliseconds(10)));
    EXPECT_FALSE(silent.ended());
    EXPECT_FALSE(silent.deadlinePassed());

    PipedProcess::Options options = withArguments({"30"});
    options.deadline = milliseconds(300);
    PipedProcess child("sleep", options);
    // A negative idle time sets no limit of its own, so only the deadline of 300 ms can end this
    // read.
    EXPECT_EQ(PipedProcess::ReadStatus::Deadline,
              child.read(buffer, sizeof buffer, milliseconds(-1), count));
    // The read that met the deadline has also killed and collected the child; no waitFor is needed
    // before status.
    EXPECT_TRUE(child.ended());
    EXPECT_TRUE(child.deadlinePassed());
    EXPECT_TRUE(WIFSIGNALED(child.status()));

    PipedProcess waited("sleep", options);
    // waitFor keeps to the deadline too, even when asked to wait without limit. It answers true
    // because the child has ended, though by being killed.
    EXPECT_TRUE(waited.waitFor(milliseconds(-1)));
    EXPECT_TRUE(waited.deadlinePassed());
}

TEST(PipedProcessTest, EveryChildAndWhatItStartedIsGoneWhenTheObjectGoes)
{
    pid_t pid = 0;
    pid_t grandchild = 0;
    {
        // The shell starts a sleep in the background, prints its process id and waits, so two
        // processes are alive when the block ends.
        PipedProcess child("/bin/sh", withArguments({"-c", "sleep 30 & echo $!; wait"}));
        pid = child.id();
        std::string line;
        char c;
        std::size_t count = 0;
        // Reads byte by byte up to the line break. Reading to the end would not work, as both
        // processes keep the output open for 30 seconds.
        while (child.read(&c, 1, milliseconds(5000), count) == PipedProcess::ReadStatus::Data &&
               c != '\n')
            line += c;
        grandchild = std::stoi(line);
    }
    errno = 0;
    EXPECT_EQ(-1, ::waitpid(pid, nullptr, WNOHANG));  // reaped: no zombie of ours
    EXPECT_EQ(ECHILD, errno);
    // The grandchild is not a child of this process and cannot be waited for, so its end is polled
    // for, 500 times with a pause of 1 ms.
    for (int i = 0; i < 500 && !isGone(grandchild); ++i) ::usleep(1000);
    EXPECT_TRUE(isGone(grandchild));
}

TEST(PipedProcessTest, AProgramThatCannotBeStartedThrows)
{
    // The failed start is reported by the constructor, not as an exit status to be read later.
    EXPECT_THROW(PipedProcess("/nonexistent/orvane-no-such-program", PipedProcess::Options()),
                 Poco::SystemException);
    EXPECT_THROW(PipedProcess("", PipedProcess::Options()), Poco::SystemException);
}
