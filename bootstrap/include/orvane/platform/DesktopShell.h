#pragma once
// DesktopShell: what the tray program asks of the desktop (the tray icon and its menu, toasts,
// alerts, the About box, the global hot key, the one-second tick and the loop), and the
// headless shell that logs instead of drawing.

#include <signal.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Orvane {
namespace Platform {

/// One entry of the tray menu. Labels carry "&" before their mnemonic letter.
struct MenuItem {
    enum Kind { COMMAND, SEPARATOR, SUBMENU };

    Kind kind = COMMAND;
    std::string label;
    int id = 0;
    /// It shows a check mark or its empty place.
    bool checkable = false;
    bool checked = false;
    bool grayed = false;
    /// The entries of a sub-menu.
    std::vector<MenuItem> items;

    static MenuItem command(const std::string& label, int id, bool checked = false,
                            bool grayed = false);
    /// A command that shows whether it is on.
    static MenuItem check(const std::string& label, int id, bool checked, bool grayed = false);
    static MenuItem separator();
    static MenuItem submenu(const std::string& label, const std::vector<MenuItem>& items);
};

/// The tray menu as it is shown: its entries and the command of its default entry (shown
/// in bold where the desktop can; the icon's activation chooses it).
struct Menu {
    std::vector<MenuItem> items;
    int defaultId = 0;
};

/// A rectangle of the screen in pixels.
struct ScreenArea {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

/// What the shell reports to the program, always on the program's thread (the thread that
/// runs the loop, or the test's thread that drives the headless shell).
class DesktopShellListener {
public:
    virtual ~DesktopShellListener();
    /// The one-second tick (and the tick that `DesktopShell::wake` asks for).
    virtual void tick() = 0;
    /// The menu to show now; asked each time the menu opens.
    virtual Menu menuOpening() = 0;
    /// A command: a menu choice, the icon's activation (ACTIVATE_COMMAND), or the end the
    /// signals ask for (SHUTDOWN_COMMAND). False when the program does not handle it.
    virtual bool command(int id) = 0;
    /// A press of the global hot key.
    virtual void hotKey() = 0;
    /// A click on the toast shown with `link`.
    virtual void toastClicked(const std::string& link) = 0;
    /// A click on the text of alert `alert`, shown with `link`.
    virtual void alertClicked(int alert, const std::string& link) = 0;
    /// The user closed alert `alert`; the shell has destroyed it.
    virtual void alertClosed(int alert) = 0;
};

/// The desktop as the tray program uses it. One shell per process; every member but `wake`
/// is called on the program's thread.
class DesktopShell {
public:
    /// The command that activating the icon (its double click) sends: the menu's "Open...".
    static const int ACTIVATE_COMMAND = 32773;
    /// The command that SIGINT and SIGTERM send: "&Shutdown".
    static const int SHUTDOWN_COMMAND = 105;
    /// The signal that `wake` sends to the process while the headless loop waits.
    static const int WAKE_SIGNAL = SIGUSR1;

    virtual ~DesktopShell();

    /// Blocks SIGINT, SIGTERM and WAKE_SIGNAL in the calling thread and in every thread it
    /// starts from now on, after restoring their default actions (a program started in the
    /// background may inherit them ignored); the loop takes them. Call before any other
    /// thread exists.
    static void blockProgramSignals();

    /// Where the shell's reports go; set before the first call that may report.
    virtual void setListener(DesktopShellListener* listener) = 0;

    /// Puts the tray icon up: icon resource `iconId` (107, 131, 134 or 135) with `tooltip`.
    virtual bool addIcon(int iconId, const std::string& tooltip) = 0;
    virtual bool setIcon(int iconId) = 0;
    virtual bool setTooltip(const std::string& text) = 0;
    virtual bool removeIcon() = 0;

    /// Makes the toast window ready; false when it cannot be made.
    virtual bool prepareToasts() = 0;
    /// Shows a toast (replacing the one shown); a click on it reports `link`. Texts are
    /// plain text.
    virtual void showToast(const std::string& title, const std::string& text,
                           const std::string& link) = 0;
    virtual void hideToast() = 0;
    /// Destroys the toast window for good.
    virtual void closeToasts() = 0;

    /// The screen's work area.
    virtual ScreenArea workArea() = 0;
    /// Opens an alert at `x`, `y` (where the desktop lets the program place windows), of
    /// `width` by `height` pixels; a click on its text reports `link`. Its number (above 0),
    /// or 0 when it could not be made.
    virtual int showAlert(const std::string& title, const std::string& text,
                          const std::string& link, int x, int y, int width, int height) = 0;
    /// Destroys an open alert.
    virtual void closeAlert(int alert) = 0;
    /// The About box, modal: returns when it is closed (ticks go on meanwhile).
    virtual void showAbout(const std::string& title, const std::string& text) = 0;

    /// Registers the global hot key Ctrl+Alt+Print; false when the desktop does not offer
    /// it or another program holds it.
    virtual bool registerHotKey() = 0;

    /// Runs the loop: ticks once a second, the desktop's reports, SIGINT and SIGTERM as
    /// SHUTDOWN_COMMAND. Returns the code given to `quit`.
    virtual int run() = 0;
    /// Ends the loop after the current report.
    virtual void quit(int code) = 0;
    /// Any thread: asks for a tick as soon as possible.
    virtual void wake() = 0;
};

/// The shell without a desktop. It records every call, logs the tool-tip as it changes
/// ("Tray: " and the text), toasts ("Notification: " title ": " text " (" link ")") and alerts
/// ("Alert: " and the text) on the logger "Orvane", and lets tests act as the user.
class HeadlessShell : public DesktopShell {
public:
    /// The work area it reports.
    static const ScreenArea WORK_AREA;

    struct Window {
        std::string title;
        std::string text;
        std::string link;
        int x = 0;
        int y = 0;
    };

    HeadlessShell();
    ~HeadlessShell() override;

    void setListener(DesktopShellListener* listener) override;
    bool addIcon(int iconId, const std::string& tooltip) override;
    bool setIcon(int iconId) override;
    bool setTooltip(const std::string& text) override;
    bool removeIcon() override;
    bool prepareToasts() override;
    void showToast(const std::string& title, const std::string& text,
                   const std::string& link) override;
    void hideToast() override;
    void closeToasts() override;
    ScreenArea workArea() override;
    int showAlert(const std::string& title, const std::string& text, const std::string& link, int x,
                  int y, int width, int height) override;
    void closeAlert(int alert) override;
    void showAbout(const std::string& title, const std::string& text) override;
    bool registerHotKey() override;
    /// Waits for the signals, ticking once a second and at each wake.
    int run() override;
    void quit(int code) override;
    void wake() override;

    // What tests do as the user; each reports to the listener as the desktop would.
    void tick();
    Menu openMenu();
    /// Chooses menu command `id`; whether the program handled it.
    bool choose(int id);
    /// Activates the icon (its double click).
    bool activate();
    /// Presses the hot key; nothing unless it was registered.
    void pressHotKey();
    /// Clicks the toast shown; nothing when none is.
    void clickToast();
    void clickAlert(int alert);
    /// Closes an alert with its close box.
    void userClosesAlert(int alert);

    // What the program did.
    /// Every call, one text each ("addIcon 131 Orvane Starting up", "setIcon 107", ...).
    const std::vector<std::string>& calls() const { return _calls; }
    void clearCalls() { _calls.clear(); }
    bool iconShown() const { return _iconShown; }
    int icon() const { return _icon; }
    const std::string& tooltip() const { return _tooltip; }
    /// The toast shown; no title while none is.
    const Window& toast() const { return _toast; }
    bool toastShown() const { return _toastShown; }
    const std::map<int, Window>& alerts() const { return _alerts; }
    bool hotKeyRegistered() const { return _hotKey; }
    bool quitCalled() const { return _quit; }
    int quitCode() const { return _quitCode; }

    // What the desktop refuses.
    void failIcon(bool fail) { _failIcon = fail; }
    void failToasts(bool fail) { _failToasts = fail; }

private:
    DesktopShellListener* _listener;
    std::vector<std::string> _calls;
    bool _iconShown;
    int _icon;
    std::string _tooltip;
    Window _toast;
    bool _toastShown;
    std::map<int, Window> _alerts;
    int _nextAlert;
    bool _hotKey;
    bool _quit;
    int _quitCode;
    bool _failIcon;
    bool _failToasts;
    std::atomic<bool> _running;
};

}  // namespace Platform
}  // namespace Orvane
