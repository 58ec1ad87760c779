// runner_probe: drives one AppRunner as the tray program does, for the start-up tests. The
// tests copy it into a program folder of their own (the runner makes the program's folder
// the working folder) and run it with a list of steps, done in order:
//
//   root=PATH http=N udp=N  launch settings (before init)
//   init start wait stop    the runner's operations
//   status                  prints done=, started=, shutdown=, restart=, idle=, home=
//   notify=T|M|P            queues a tray notification (title, message, page path)
//   next                    prints item=T|M|URL of getNextNotificationItem, or item=none
//   firsttime shareapp      print firstTimeRun (1/0) and getShareApp
//   settle                  waits until both dispatchers have taken everything queued so
//                           far (start-up's registrations among it)
//   stop-during-startup     start, then stop while start-up pauses before the login
//   line                    waits for a line on standard input
//   segv                    raises SIGSEGV
//
// Pauses of the platform (Util::Sleeper) return at once. The start error callback prints
// error-callback=TITLE. Every line printed is flushed.

#include "orvane/dispatch/Accessors.h"
#include "orvane/dispatch/NotificationQueueAccessors.h"
#include "orvane/runner/AppRunner.h"
#include "orvane/util/Sleeper.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

namespace {

std::atomic<bool> g_inPause(false);
std::atomic<bool> g_stopping(false);

void say(const std::string& line) { std::cout << line << std::endl; }

std::string field(const std::string& text, std::string::size_type& at)
{
    const std::string::size_type bar = text.find('|', at);
    const std::string part =
        text.substr(at, bar == std::string::npos ? std::string::npos : bar - at);
    at = bar == std::string::npos ? text.size() : bar + 1;
    return part;
}

/// Waits (up to ten seconds of the child's own time) until `done` returns true.
template <typename Condition>
void await(Condition done)
{
    for (int i = 0; i < 10000 && !done(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

int main(int argc, char** argv)
{
    Orvane::Util::Sleeper::setSource([](long ms) {
        if (ms != 500 || g_stopping) return;
        g_inPause = true;
        await([] { return g_stopping.load(); });
    });
    // Without the stop-during-startup step the start-up pause never waits.
    g_stopping = true;

    Orvane::Misc::AppRunner runner;
    runner.setErrorCallback(
        [](const std::string& title, const std::string&) { say("error-callback=" + title); });
    Orvane::Data::VariantRow launch;
    for (int i = 1; i < argc; ++i) {
        const std::string step = argv[i];
        if (step.compare(0, 5, "root=") == 0) {
            launch["AppRoot"] = step.substr(5);
        } else if (step.compare(0, 5, "http=") == 0) {
            launch["HttpPort"] = std::atoi(step.c_str() + 5);
        } else if (step.compare(0, 4, "udp=") == 0) {
            launch["UDPPort"] = std::atoi(step.c_str() + 4);
        } else if (step == "init") {
            runner.init(false, launch);
        } else if (step == "start") {
            runner.start();
        } else if (step == "wait") {
            runner.waitForAppStart();
        } else if (step == "stop") {
            runner.stop();
        } else if (step == "status") {
            say(std::string("done=") + (runner.startupDone() ? "1" : "0") +
                " started=" + (runner.started() ? "1" : "0") +
                " shutdown=" + (runner.shutdownRequested() ? "1" : "0") +
                " restart=" + (runner.restartRequested() ? "1" : "0") +
                " idle=" + (runner.isIdle() ? "1" : "0") + " home=" + runner.getHomePageURL());
        } else if (step.compare(0, 7, "notify=") == 0) {
            std::string::size_type at = 7;
            const std::string title = field(step, at);
            const std::string message = field(step, at);
            const std::string page = field(step, at);
            Orvane::AppNotificationQueue()->embeddedMode(false);
            Orvane::AppNotificationQueue()->insertItem(title, message, page, false);
        } else if (step == "next") {
            std::string title = "-", message = "-", url = "-";
            if (runner.getNextNotificationItem(title, message, url))
                say("item=" + title + "|" + message + "|" + url);
            else
                say("item=none " + title + message + url);
        } else if (step == "firsttime") {
            say(std::string("firsttime=") + (runner.firstTimeRun() ? "1" : "0"));
        } else if (step == "shareapp") {
            say("shareapp=" + runner.getShareApp());
        } else if (step == "stop-during-startup") {
            g_stopping = false;
            runner.start();
            await([] { return g_inPause.load(); });
            say(std::string("done-before-stop=") + (runner.startupDone() ? "1" : "0"));
            g_stopping = true;
            runner.stop();
        } else if (step == "settle") {
            // Registrations are queued: an unregistration posted before its dispatcher took
            // the registration withdraws it, and the shutdown order would not show.
            await([] {
                return Orvane::Dispatcher()->queuedNotifications() == 0 &&
                       Orvane::DeferredDispatcher()->queuedNotifications() == 0;
            });
        } else if (step == "line") {
            std::string line;
            std::getline(std::cin, line);
        } else if (step == "segv") {
            std::raise(SIGSEGV);
        } else {
            say("unknown step " + step);
            return 2;
        }
    }
    say("end");
    return 0;
}
