// tray_probe: the tray program's launcher over the real runner and the headless shell, for the
// tests. The tests copy it into a program folder of their own and run it with the data root and
// ports as arguments; it ticks every 100 ms of real time and takes one step a line on standard
// input:
//
//   notify=T|M|P, alert=T|M|P   queues a tray notification or alert (title, message, page)
//   subscribe                   a test service subscribes to "HOTKEY_EVENT"; prints
//                               "subscribed", and "event=" and the key of each event
//   unsubscribe                 the test service leaves
//   hotkey                      presses the hot key
//   choose=N                    chooses menu command N
//
// It prints "toast=TEXT|LINK" and "alert=TEXT|LINK" for each toast and alert shown, and
// "exit=N" at its end.

#include "LaunchOptions.h"
#include "RunnerAccess.h"
#include "TrayLauncher.h"

#include "orvane/dispatch/Accessors.h"
#include "orvane/dispatch/MessageDispatcher.h"
#include "orvane/dispatch/MessageEventInfo.h"
#include "orvane/dispatch/NotificationQueueAccessors.h"
#include "orvane/dispatch/Service.h"
#include "orvane/platform/BrowserLauncher.h"
#include "orvane/platform/DesktopShell.h"
#include "orvane/platform/Folders.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/runner/AppRunner.h"

#include <Poco/Delegate.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Orvane;

namespace {

std::mutex g_out;

void say(const std::string& line)
{
    std::lock_guard<std::mutex> lock(g_out);
    std::cout << line << std::endl;
}

/// The service that hears the hot key's event.
class EventListener : public System::Service {
public:
    bool init(const std::string&) override { return true; }
    const std::string& name() const override { return _name; }
    bool startup(System::MessageDispatcher* dispatcher) override
    {
        _dispatcher = dispatcher;
        System::MessageEventInfoPtr info(new System::MessageEventInfo);
        info->event() += Poco::delegate(this, &EventListener::onMessage);
        return _dispatcher->registerMessageHandler(this, info);
    }
    bool shutdown() override
    {
        if (_dispatcher) _dispatcher->unRegisterMessageHandler(this);
        _dispatcher = nullptr;
        return true;
    }
    void onMessage(const void*, Data::MessagePtr& message) override
    {
        if (message->getOperation() != "BOOT_EVENT_NOTIFICATION") return;
        say("event=" + (*message)["EVENT"]["EVENT_NAME"].getString() + "|" +
            (*message)["SYSTEM"]["HOTKEY_EVENT"].getString());
    }

private:
    std::string _name = "TrayProbeEvents";
    System::MessageDispatcher* _dispatcher = nullptr;
};

/// The three texts of "T|M|P".
std::vector<std::string> fields(const std::string& text)
{
    std::vector<std::string> parts;
    std::string::size_type at = 0;
    for (;;) {
        const std::string::size_type bar = text.find('|', at);
        parts.push_back(text.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
        if (bar == std::string::npos) break;
        at = bar + 1;
    }
    parts.resize(3);
    return parts;
}

}  // namespace

int main(int argc, char** argv)
{
    Platform::DesktopShell::blockProgramSignals();
    const Tray::LaunchOptions options =
        Tray::LaunchOptions::parse(std::vector<std::string>(argv, argv + argc));
    Platform::HeadlessShell shell;
    Misc::AppRunner runner;
    Tray::AppRunnerAccess access(runner);
    Tray::TrayLauncher launcher(shell, access, options, std::cout,
                                Platform::Folders::programFolder(), Util::launchDefaultBrowser);
    EventListener listener;
    if (!launcher.start()) {
        say("exit=" + std::to_string(launcher.exitCode()));
        return launcher.exitCode();
    }

    std::string input;
    bool inputOpen = true;
    std::size_t alertsSeen = 0;
    std::string toastSeen;
    while (!shell.quitCalled()) {
        pollfd in = {0, POLLIN, 0};
        if (inputOpen && ::poll(&in, 1, 100) > 0) {
            char buffer[256];
            const ssize_t got = ::read(0, buffer, sizeof buffer);
            if (got <= 0) inputOpen = false;
            if (got > 0) input.append(buffer, static_cast<std::size_t>(got));
        } else if (!inputOpen) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        for (std::string::size_type end; (end = input.find('\n')) != std::string::npos;) {
            const std::string step = input.substr(0, end);
            input.erase(0, end + 1);
            if (step.compare(0, 7, "notify=") == 0 || step.compare(0, 6, "alert=") == 0) {
                const bool notify = step[0] == 'n';
                const std::vector<std::string> item = fields(step.substr(notify ? 7 : 6));
                if (notify) {
                    AppNotificationQueue()->embeddedMode(false);
                    AppNotificationQueue()->insertItem(item[0], item[1], item[2], false);
                } else {
                    AppAlertQueue()->insertItem(item[0], item[1], item[2], false);
                }
            } else if (step == "subscribe") {
                listener.startup(Dispatcher());
                Dispatcher()->postMessage(Util::MessageUtil::createNewEventNotifierSubscribeMessage(
                    listener.name(), "HOTKEY_EVENT"));
                while (!Dispatcher()->isRegistered(listener.name()) ||
                       Dispatcher()->queuedNotifications() > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                say("subscribed");
            } else if (step == "unsubscribe") {
                listener.shutdown();
            } else if (step == "hotkey") {
                shell.pressHotKey();
            } else if (step.compare(0, 7, "choose=") == 0) {
                shell.choose(std::atoi(step.c_str() + 7));
            }
        }
        if (shell.quitCalled()) break;
        shell.tick();
        if (shell.toastShown() && shell.toast().text + shell.toast().link != toastSeen) {
            toastSeen = shell.toast().text + shell.toast().link;
            say("toast=" + shell.toast().text + "|" + shell.toast().link);
        }
        if (shell.alerts().size() > alertsSeen) {
            const Platform::HeadlessShell::Window& alert = shell.alerts().rbegin()->second;
            say("alert=" + alert.text + "|" + alert.link);
        }
        alertsSeen = shell.alerts().size();
    }
    say("exit=" + std::to_string(launcher.exitCode()));
    return launcher.exitCode();
}
