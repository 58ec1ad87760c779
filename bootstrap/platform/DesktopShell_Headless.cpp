/*
 * Plays a desktop shell without a screen: it records the calls it gets, logs the texts and keeps
 * the state of icon, toast and alerts. Methods such as choose, clickToast and userClosesAlert act
 * for the user and pass events to the listener, which may be absent. run() is the loop that waits
 * for signals and ticks the listener until quit() has been called.
 */
#include "orvane/platform/DesktopShell.h"

#include <Poco/Logger.h>

#include <signal.h>
#include <unistd.h>

#include <ctime>

namespace Orvane {
namespace Platform {

namespace {

Poco::Logger& logger() { return Poco::Logger::get("Orvane"); }

}  // namespace

// Fixed, so positions worked out from it are the same on every machine.
const ScreenArea HeadlessShell::WORK_AREA = {0, 0, 1280, 1024};

HeadlessShell::HeadlessShell()
    : _listener(nullptr),
      _iconShown(false),
      _icon(0),
      _toastShown(false),
      _nextAlert(1),
      _hotKey(false),
      _quit(false),
      _quitCode(0),
      _failIcon(false),
      _failToasts(false),
      _running(false)
{
}

HeadlessShell::~HeadlessShell() = default;

// The listener is not owned, so it must outlive its use here; null detaches it.
void HeadlessShell::setListener(DesktopShellListener* listener) { _listener = listener; }

bool HeadlessShell::addIcon(int iconId, const std::string& tooltip)
{
    _calls.push_back("addIcon " + std::to_string(iconId) + " " + tooltip);
    // The attempt is recorded, but the icon state stays as it was.
    if (_failIcon) return false;
    _iconShown = true;
    _icon = iconId;
    _tooltip = tooltip;
    logger().information("Tray: " + tooltip);
    return true;
}

// The new icon is kept even when none is shown; the result tells whether it is on display.
// setTooltip works the same way.
bool HeadlessShell::setIcon(int iconId)
{
    _calls.push_back("setIcon " + std::to_string(iconId));
    _icon = iconId;
    return _iconShown;
}

bool HeadlessShell::setTooltip(const std::string& text)
{
    _calls.push_back("setTooltip " + text);
    _tooltip = text;
    logger().information("Tray: " + text);
    return _iconShown;
}

bool HeadlessShell::removeIcon()
{
    _calls.push_back("removeIcon");
    _iconShown = false;
    return true;
}

bool HeadlessShell::prepareToasts()
{
    _calls.push_back("prepareToasts");
    return !_failToasts;
}

void HeadlessShell::showToast(const std::string& title, const std::string& text,
                              const std::string& link)
{
    _calls.push_back("showToast " + text);
    _toast.title = title;
    _toast.text = text;
    _toast.link = link;
    _toastShown = true;
    logger().information("Notification: " + title + ": " + text + " (" + link + ")");
}

// The toast's content stays, but clickToast tests _toastShown, so a later click no longer reaches
// the listener.
void HeadlessShell::hideToast()
{
    _calls.push_back("hideToast");
    _toastShown = false;
}

void HeadlessShell::closeToasts()
{
    _calls.push_back("closeToasts");
    _toastShown = false;
}

ScreenArea HeadlessShell::workArea() { return WORK_AREA; }

int HeadlessShell::showAlert(const std::string& title, const std::string& text,
                             const std::string& link, int x, int y, int width, int height)
{
    _calls.push_back("showAlert " + text + " " + std::to_string(x) + "," + std::to_string(y) + " " +
                     std::to_string(width) + "x" + std::to_string(height));
    // Creates the entry. Ids count up from 1 and are not reused, so the id of a closed alert
    // cannot reach a newer one.
    Window& alert = _alerts[_nextAlert];
    alert.title = title;
    alert.text = text;
    alert.link = link;
    alert.x = x;
    alert.y = y;
    logger().information("Alert: " + text);
    return _nextAlert++;
}

// Closing from the program's side sends no alertClosed, unlike userClosesAlert. An unknown id
// changes nothing but the list of calls.
void HeadlessShell::closeAlert(int alert)
{
    _calls.push_back("closeAlert " + std::to_string(alert));
    _alerts.erase(alert);
}

void HeadlessShell::showAbout(const std::string& title, const std::string& text)
{
    _calls.push_back("showAbout " + title + ": " + text);
}

bool HeadlessShell::registerHotKey()
{
    _calls.push_back("registerHotKey");
    _hotKey = true;
    return true;
}

int HeadlessShell::run()
{
    // The caller must have blocked these signals already: run() does not do so, and an unblocked
    // one can take its normal action before sigtimedwait collects it.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, WAKE_SIGNAL);
    _running = true;
    while (!_quit) {
        const timespec second = {1, 0};
        // Waits one second at most. A timeout and WAKE_SIGNAL both lead to a tick, so the listener
        // is ticked even when nothing happens.
        const int signal = sigtimedwait(&set, nullptr, &second);
        if (signal == SIGINT || signal == SIGTERM) {
            // Does not end the loop by itself: the listener decides, and the loop goes on until
            // quit() sets the flag.
            if (_listener) _listener->command(SHUTDOWN_COMMAND);
        } else if (_listener) {
            _listener->tick();
        }
    }
    _running = false;
    return _quitCode;
}

// The first code wins: quit(1) and then quit(0) make run() return 1. Called before run(), it makes
// run() return without waiting.
void HeadlessShell::quit(int code)
{
    _calls.push_back("quit " + std::to_string(code));
    if (_quit) return;
    _quit = true;
    _quitCode = code;
}

// Cuts the wait in run() short so the next tick comes at once. Outside run() no signal is sent, as
// nothing there would collect it.
void HeadlessShell::wake()
{
    if (_running) ::kill(::getpid(), WAKE_SIGNAL);
}

void HeadlessShell::tick()
{
    if (_listener) _listener->tick();
}

Menu HeadlessShell::openMenu() { return _listener ? _listener->menuOpening() : Menu(); }

bool HeadlessShell::choose(int id) { return _listener && _listener->command(id); }

bool HeadlessShell::activate() { return choose(ACTIVATE_COMMAND); }

// Has no effect until registerHotKey has been called.
void HeadlessShell::pressHotKey()
{
    if (_hotKey && _listener) _listener->hotKey();
}

void HeadlessShell::clickToast()
{
    if (_toastShown && _listener) _listener->toastClicked(_toast.link);
}

// The alert stays open after the click; an id that is not open is ignored.
void HeadlessShell::clickAlert(int alert)
{
    const auto found = _alerts.find(alert);
    if (found != _alerts.end() && _listener) _listener->alertClicked(alert, found->second.link);
}

// erase gives 0 for an alert already gone, so closing twice tells the listener once. The entry is
// removed before alertClosed runs.
void HeadlessShell::userClosesAlert(int alert)
{
    if (_alerts.erase(alert) && _listener) _listener->alertClosed(alert);
}

}  // namespace Platform
}  // namespace Orvane
