/*
 * Runs launchDefaultBrowser() with small recording scripts in place of real browsers and checks
 * which one ran and with which argument. The launcher finds localconfig.xml through the working
 * directory and xdg-open through PATH, so both are redirected to temporary folders before each
 * launch that should succeed.
 */
#include "orvane/platform/BrowserLauncher.h"

#include "support/ArgumentRecorder.h"
#include "support/ScopedEnv.h"
#include "support/ScopedWorkingDir.h"
#include "support/TestSupport.h"
#include "support/CapturedLog.h"

#include <gtest/gtest.h>

using Orvane::Test::ArgumentRecorder;
using Orvane::Test::TempDir;

namespace {

std::string localConfig(const std::string& command)
{
    // The command goes into the XML unescaped, so it must not contain characters such as "&" or
    // "<".
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<variantrow><rowentry>"
           "<name>BrowserLaunchCommand</name><type>string</type><value>" +
           command + "</value></rowentry></variantrow>\n";
}

}  // namespace

TEST(BrowserLauncherTest, TheConfiguredCommandGetsTheURLAsItsOneArgument)
{
    TempDir cwd, bin;
    ArgumentRecorder browser(bin.path(), "my-browser");
    ArgumentRecorder shellDefault(bin.path(), "xdg-open");
    Orvane::Test::writeFile(cwd.file("localconfig.xml"), localConfig(browser.script()));
    Orvane::Test::ScopedWorkingDir inCwd(cwd.path());
    Orvane::Test::ScopedEnv env;
    // The temporary folder comes first, so the recording xdg-open is found before an installed
    // one.
    env.set("PATH", bin.path() + ":/usr/bin:/bin");

    // A shell would cut this URL at "&" and split it at the space. Arriving as one unchanged line
    // shows that it was passed directly.
    Orvane::Util::launchDefaultBrowser("http://localhost:10001/ui/?a=1&b=2 3");
    EXPECT_EQ("http://localhost:10001/ui/?a=1&b=2 3\n", browser.arguments());
    EXPECT_FALSE(Poco::File(bin.file("xdg-open.done")).exists());
}

TEST(BrowserLauncherTest, WithoutACommandTheDesktopHandlerOpensTheURL)
{
    TempDir cwd, bin;
    ArgumentRecorder shellDefault(bin.path(), "xdg-open");
    Orvane::Test::ScopedWorkingDir inCwd(cwd.path());
    Orvane::Test::ScopedEnv env;
    env.set("PATH", bin.path() + ":/usr/bin:/bin");

    Orvane::Util::launchDefaultBrowser("http://localhost:10001/");
    EXPECT_EQ("http://localhost:10001/\n", shellDefault.arguments());
}

TEST(BrowserLauncherTest, ACommandThatCannotStartIsLogged)
{
    TempDir cwd;
    // The path lies in a new temporary folder where nothing has this name, so the start is bound
    // to fail.
    Orvane::Test::writeFile(cwd.file("localconfig.xml"), localConfig(cwd.file("no-such-browser")));
    Orvane::Test::ScopedWorkingDir inCwd(cwd.path());
    Orvane::Test::CapturedLog log("Util::launchDefaultBrowser");

    Orvane::Util::launchDefaultBrowser("http://localhost:10001/");
    ASSERT_EQ(1u, log.lines().size());
    EXPECT_EQ("Orvane::Util::launchDefaultBrowser - Caught unknown exception launching browser "
              "command",
              log.lines()[0].text);
    EXPECT_EQ(Poco::Message::PRIO_ERROR, log.lines()[0].priority);
}
