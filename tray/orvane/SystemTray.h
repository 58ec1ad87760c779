#pragma once
// CSystemTray and LocalSystemTray: the tray icon over the desktop shell, and its menu.

#include "orvane/platform/DesktopShell.h"

#include <functional>
#include <string>

/// One tray icon. It keeps the tool-tip it was given and whether the desktop took the icon:
/// an icon the desktop refused counts as hidden and removed, and later changes report
/// success without asking the desktop.
class CSystemTray {
public:
    /// The longest tool-tip the icon is created with, and the longest it is changed to.
    static const std::size_t MAX_TOOLTIP = 128;
    static const std::size_t MAX_TOOLTIP_CHANGE = 127;
    /// The command of the menu's first entry, "Open...", its default.
    static const int OPEN_COMMAND = Orvane::Platform::DesktopShell::ACTIVATE_COMMAND;

    explicit CSystemTray(Orvane::Platform::DesktopShell& shell);
    virtual ~CSystemTray();
    CSystemTray(const CSystemTray&) = delete;
    CSystemTray& operator=(const CSystemTray&) = delete;

    /// Puts the icon up with `tooltip` (at most 128 characters); whether the desktop took it.
    bool Create(const std::string& tooltip, int iconId);
    /// Changes the tool-tip (at most 127 characters).
    bool SetTooltipText(const std::string& text);
    /// The present tool-tip; "" before Create.
    std::string GetTooltipText() const;
    bool SetIcon(int iconId);
    /// Takes the icon down; true once it is down.
    bool RemoveIcon();

    /// The menu as it opens: "Open..." (the default entry), then what PrepareMenu adds.
    Orvane::Platform::Menu menu();

protected:
    /// Adjusts the menu just before it is shown; nothing here.
    virtual void PrepareMenu(Orvane::Platform::Menu& menu);

private:
    Orvane::Platform::DesktopShell& _shell;
    std::string _tooltip;
    bool _enabled;
    bool _hidden;
    bool _removed;
};

/// What the tray program's menu shows, as the menu opens.
struct TrayMenuState {
    bool startupDone = false;
    bool networkDisabled = true;
    bool runAtStartup = false;
    bool openBrowserOnLaunch = true;
    bool showNotifications = true;
};

/// The tray program's icon: its menu adds the network, log-on, browser and notification
/// switches, "&About" and "&Shutdown".
class LocalSystemTray : public CSystemTray {
public:
    // The menu's commands.
    static const int ABOUT = 104;
    static const int SHUTDOWN = 105;
    static const int RUN_AT_STARTUP = 1026;
    static const int NETWORK_ENABLE = 1028;
    static const int NETWORK_DISABLE = 1029;
    static const int OPEN_BROWSER_ON_LAUNCH = 1030;
    static const int SHOW_NOTIFICATIONS = 1031;

    /// `state` is asked each time the menu opens.
    LocalSystemTray(Orvane::Platform::DesktopShell& shell, std::function<TrayMenuState()> state);
    ~LocalSystemTray() override;

protected:
    void PrepareMenu(Orvane::Platform::Menu& menu) override;

private:
    std::function<TrayMenuState()> _state;
};
