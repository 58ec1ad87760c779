/*
 * Starts programs through ProcessLauncher with an ArgumentRecorder script in their place and
 * compares the arguments the script received. Nothing passes through a shell, and a program that
 * cannot be started is told by a false return, not by an exception.
 */
#include "orvane/platform/ProcessLauncher.h"
#include "support/ArgumentRecorder.h"
#include "support/ScopedEnv.h"
#include "support/TestSupport.h"

#include <Poco/File.h>
#include <gtest/gtest.h>

using Orvane::Platform::ProcessLauncher;
using Orvane::Test::ArgumentRecorder;
using Orvane::Test::TempDir;

TEST(ProcessLauncherTest, PassesEachArgumentVerbatimWithoutAShell)
{
    TempDir dir;
    ArgumentRecorder recorder(dir.path(), "record.sh");
    // A shell would split this at "&" and ";" and run the touch, which would leave the file
    // "pwned" behind.
    const std::string tricky = "http://x/?a=1&b=$(touch " + dir.file("pwned") +
                               ");echo 'q' \"z\" *";
    ASSERT_TRUE(ProcessLauncher::launchDetached(recorder.script(), {tricky, "two words"}));
    // One line for each argument, so "two words" on a single line shows that it was not split.
    EXPECT_EQ(tricky + "\ntwo words\n", recorder.arguments());
    EXPECT_FALSE(Poco::File(dir.file("pwned")).exists());
}

TEST(ProcessLauncherTest, TheDefaultHandlerIsXdgOpenWithTheURLAsItsOneArgument)
{
    TempDir bin;
    ArgumentRecorder recorder(bin.path(), "xdg-open");
    Orvane::Test::ScopedEnv env;
    // The recorder's folder comes first, so its xdg-open is found before an installed one.
    env.set("PATH", bin.path() + ":/usr/bin:/bin");
    // The blank in the address would make two arguments if the command were put together as text.
    ASSERT_TRUE(ProcessLauncher::openWithDefaultHandler("http://127.0.0.1:10001/ui/ a"));
    EXPECT_EQ("http://127.0.0.1:10001/ui/ a\n", recorder.arguments());
}

TEST(ProcessLauncherTest, AMissingProgramIsNotStarted)
{
    EXPECT_FALSE(ProcessLauncher::launchDetached("/nonexistent/orvane-no-such-program", {"x"}));
    // An empty program name is refused in the same way as a missing file.
    EXPECT_FALSE(ProcessLauncher::launchDetached("", {}));
}
