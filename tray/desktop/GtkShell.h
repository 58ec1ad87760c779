#pragma once
// GtkShell: the desktop shell on GTK 3, a StatusNotifierItem icon (an XEmbed tray icon where
// no item host runs), notification-daemon toasts, GTK alert windows and the global hot key.

#include "orvane/platform/DesktopShell.h"

#include <map>
#include <memory>
#include <string>

typedef struct _AppIndicator AppIndicator;
typedef struct _GtkWidget GtkWidget;
typedef struct _NotifyNotification NotifyNotification;

namespace Orvane {
namespace Tray {

/// The desktop shell of a graphical session. The tool-tip is the indicator's title, the
/// icon's activation its secondary activation (a click where the fallback icon serves), and
/// the menu is rebuilt whenever what it shows changes (its default entry cannot be bold).
/// Toasts and alerts show their texts as plain text. The hot key Ctrl+Alt+Print is offered
/// on X11 only.
class GtkShell : public Platform::DesktopShell {
public:
    /// The shell, or null when no display can be opened. Call before any other thread exists.
    static std::unique_ptr<Platform::DesktopShell> open(int& argc, char**& argv);
    ~GtkShell() override;

    void setListener(Platform::DesktopShellListener* listener) override;
    bool addIcon(int iconId, const std::string& tooltip) override;
    bool setIcon(int iconId) override;
    bool setTooltip(const std::string& text) override;
    bool removeIcon() override;
    bool prepareToasts() override;
    void showToast(const std::string& title, const std::string& text,
                   const std::string& link) override;
    void hideToast() override;
    void closeToasts() override;
    Platform::ScreenArea workArea() override;
    int showAlert(const std::string& title, const std::string& text, const std::string& link, int x,
                  int y, int width, int height) override;
    void closeAlert(int alert) override;
    void showAbout(const std::string& title, const std::string& text) override;
    bool registerHotKey() override;
    int run() override;
    void quit(int code) override;
    void wake() override;

    // Reached from the toolkit's callbacks.
    void onTick();
    void onCommand(int id);
    void onHotKey();
    void onToastClicked();
    void onAlertClicked(int alert);
    void onAlertClosed(int alert);
    void onSignal();

private:
    GtkShell();
    /// Rebuilds the menu when what it shows has changed.
    void refreshMenu();
    /// The icon file of a state icon, drawn into the icon folder on first use.
    std::string iconName(int iconId);

    Platform::DesktopShellListener* _listener;
    AppIndicator* _indicator;
    GtkWidget* _menu;
    std::string _menuShown;
    std::string _iconFolder;
    NotifyNotification* _toast;
    std::string _toastLink;
    bool _toasts;
    std::map<int, GtkWidget*> _alerts;
    std::map<int, std::string> _alertLinks;
    int _nextAlert;
    GtkWidget* _about;
    /// Whether the absence of a tray host has been looked for (and, if so, logged).
    bool _trayHostChecked;
    bool _running;
    bool _quit;
    int _quitCode;
};

}  // namespace Tray
}  // namespace Orvane
