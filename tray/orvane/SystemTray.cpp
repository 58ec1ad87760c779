/*
 * Keeps a tray icon on a desktop shell and builds its menu. Create has to come first: until then
 * the setters return false and the tool-tip reads as empty. The flags record whether the icon is
 * up, and calls reach the shell only while it is. menu() puts the common entry first and lets
 * PrepareMenu add the rest, which LocalSystemTray does from a state it asks for each time.
 */
#include "SystemTray.h"

using Orvane::Platform::Menu;
using Orvane::Platform::MenuItem;

namespace {

/// The first `count` characters of the UTF-8 `text` (never half a character).
std::string firstCharacters(const std::string& text, std::size_t count)
{
    // Each round steps over one lead byte and the continuation bytes (10xxxxxx) after it. For
    // "caf\xC3\xA9s" and a count of 4 it stops at byte 5, keeping both bytes of the accented
    // letter. A text of exactly `count` characters ends the loop and is returned whole.
    std::size_t at = 0;
    for (std::size_t n = 0; at < text.size(); ++n) {
        if (n == count) return text.substr(0, at);
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    }
    return text;
}

}  // namespace

CSystemTray::CSystemTray(Orvane::Platform::DesktopShell& shell)
    : _shell(shell), _enabled(false), _hidden(true), _removed(true)
{
}

CSystemTray::~CSystemTray()
{
    // Still up at the end of the process: take it down.
    if (_enabled && !_removed) _shell.removeIcon();
}

// The tray counts as enabled even when the shell refuses the icon; it then stays hidden and
// removed, and later changes succeed without reaching the shell.
bool CSystemTray::Create(const std::string& tooltip, int iconId)
{
    _enabled = true;
    _tooltip = firstCharacters(tooltip, MAX_TOOLTIP);
    const bool added = _shell.addIcon(iconId, _tooltip);
    _hidden = _removed = !added;
    return added;
}

bool CSystemTray::SetTooltipText(const std::string& text)
{
    if (!_enabled) return false;
    _tooltip = firstCharacters(text, MAX_TOOLTIP_CHANGE);
    // Without an icon the text is only remembered, for GetTooltipText to return.
    if (_hidden) return true;
    return _shell.setTooltip(_tooltip);
}

std::string CSystemTray::GetTooltipText() const
{
    if (!_enabled) return std::string();
    // Create may have kept a text cut to a different limit, so the limit for changes is applied
    // again here.
    return firstCharacters(_tooltip, MAX_TOOLTIP_CHANGE);
}

bool CSystemTray::SetIcon(int iconId)
{
    if (!_enabled) return false;
    if (_hidden) return true;
    return _shell.setIcon(iconId);
}

bool CSystemTray::RemoveIcon()
{
    if (!_enabled || _removed) return true;
    // The flags change only when the shell succeeds, so a failed removal can be tried again, at
    // the latest by the destructor.
    if (_shell.removeIcon()) _hidden = _removed = true;
    return _removed;
}

Menu CSystemTray::menu()
{
    Menu menu;
    menu.items.push_back(MenuItem::command("Open...", OPEN_COMMAND));
    menu.defaultId = OPEN_COMMAND;
    PrepareMenu(menu);
    return menu;
}

// The plain tray adds nothing to the "Open..." entry.
void CSystemTray::PrepareMenu(Menu&) {}

// The function is called whenever a menu is built and must not be empty, as calling an empty one
// throws.
LocalSystemTray::LocalSystemTray(Orvane::Platform::DesktopShell& shell,
                                 std::function<TrayMenuState()> state)
    : CSystemTray(shell), _state(std::move(state))
{
}

LocalSystemTray::~LocalSystemTray() = default;

void LocalSystemTray::PrepareMenu(Menu& menu)
{
    // Asked once per menu, so that all its items show the same moment.
    const TrayMenuState state = _state();
    const bool grayed = !state.startupDone;
    std::vector<MenuItem>& items = menu.items;
    if (state.startupDone) {
        items.push_back(MenuItem::submenu(
            "&Orvane Network",
            {MenuItem::check("&Enable", NETWORK_ENABLE, !state.networkDisabled),
             MenuItem::check("&Disable", NETWORK_DISABLE, state.networkDisabled)}));
    } else {
        items.push_back(MenuItem::command("&Orvane Network", 0, false, true));
    }
    items.push_back(MenuItem::separator());
    // Until start-up is done the three settings are grayed and shown unticked, whatever the state
    // holds for them.
    items.push_back(
        MenuItem::check("&Start at log-in", RUN_AT_STARTUP, !grayed && state.runAtStartup, grayed));
    items.push_back(MenuItem::check("&Open Browser on Launch", OPEN_BROWSER_ON_LAUNCH,
                                    !grayed && state.openBrowserOnLaunch, grayed));
    items.push_back(MenuItem::check("&Show Notifications", SHOW_NOTIFICATIONS,
                                    !grayed && state.showNotifications, grayed));
    items.push_back(MenuItem::separator());
    // Added in either case, so that the program can be shut down from the menu during start-up
    // too.
    items.push_back(MenuItem::command("&About", ABOUT));
    items.push_back(MenuItem::command("&Shutdown", SHUTDOWN));
}
