/*
 * Puts an icon with a menu in the desktop's tray and shows toasts, alert windows and an About box,
 * all through GTK and its companion libraries. User actions arrive in small C callbacks, which get
 * the shell as their data pointer and pass on to its on... methods; these call the one listener.
 * The menu is pulled, not pushed: ticks and commands ask the listener for it again. Open comes
 * first, then setListener, as without a listener there is no menu and events are dropped;
 * prepareToasts must succeed before showToast has any effect. Signals and wake-ups enter the GTK
 * loop as idle sources.
 */
#include "GtkShell.h"

#include <Poco/Logger.h>

#include <cairo.h>
#include <gtk/gtk.h>
#include <keybinder.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libnotify/notify.h>
#ifdef GDK_WINDOWING_X11
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#endif

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>

namespace Orvane {
namespace Tray {

namespace {

// The name under which refreshMenu stores a command's id on its widget and menuActivated reads it
// back.
const char* const ID_KEY = "orvane-command";
const char* const GTK_HOT_KEY = "<Ctrl><Alt>Print";
/// GDK's switch of its OpenGL use, read once as GTK starts.
const char* const GDK_GL_VARIABLE = "GDK_GL";

Poco::Logger& shellLogger() { return Poco::Logger::get("Orvane"); }

/// A menu label with its "&" mnemonic in the toolkit's form ("_"); "&&" is a plain "&".
std::string mnemonicLabel(const std::string& label)
{
    // "Save && E&xit_now" becomes "Save & E_xit__now": the pair gives one plain "&", the single
    // "&" marks the x, and the underscore is doubled so that GTK does not take it for a mnemonic.
    std::string out;
    for (std::size_t i = 0; i < label.size(); ++i) {
        if (label[i] == '_') {
            out += "__";
        } else if (label[i] == '&' && i + 1 < label.size() && label[i + 1] == '&') {
            out += '&';
            // Skips the second "&" of the pair, which would otherwise be read as a mnemonic mark.
            ++i;
        } else if (label[i] == '&') {
            out += '_';
        } else {
            out += label[i];
        }
    }
    return out;
}

/// The menu's entries as text, to tell whether it changed.
std::string signature(const std::vector<Platform::MenuItem>& items)
{
    // A checked, checkable entry "Pause" with id 7 adds its kind and then "|Pause|7c*{}". The
    // braces enclose the submenu's own signature, so moving an entry into or out of a submenu
    // changes the text too.
    std::string text;
    for (const Platform::MenuItem& item : items) {
        text += std::to_string(item.kind) + "|" + item.label + "|" + std::to_string(item.id) +
                (item.checkable ? "c" : "") + (item.checked ? "*" : "") + (item.grayed ? "~" : "") +
                "{" + signature(item.items) + "}";
    }
    return text;
}

/// The colours of the state icons: the program's blue, grey, red, and highlighted.
void iconColour(int iconId, double& r, double& g, double& b)
{
    // Ids without a case of their own, such as the About box's 107, get the blue.
    switch (iconId) {
    case 131:
        r = 0.55, g = 0.55, b = 0.55;
        break;
    case 134:
        r = 0.78, g = 0.16, b = 0.16;
        break;
    case 135:
        r = 0.95, g = 0.63, b = 0.0;
        break;
    default:
        r = 0.12, g = 0.35, b = 0.66;
    }
}

// Repeats until run() removes the timer, because it returns G_SOURCE_CONTINUE.
gboolean tickSource(gpointer shell)
{
    static_cast<GtkShell*>(shell)->onTick();
    return G_SOURCE_CONTINUE;
}

// Does the work of a tick once, ahead of the next timer beat; each wake() adds a source of its
// own, which goes after one call.
gboolean wakeSource(gpointer shell)
{
    static_cast<GtkShell*>(shell)->onTick();
    return G_SOURCE_REMOVE;
}

// Runs in the GTK loop, not in the thread that took the signal, so the listener may be called from
// here.
gboolean signalSource(gpointer shell)
{
    static_cast<GtkShell*>(shell)->onSignal();
    return G_SOURCE_REMOVE;
}

void menuActivated(GtkMenuItem* item, gpointer shell)
{
    static_cast<GtkShell*>(shell)->onCommand(
        GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), ID_KEY)));
}

void hotKeyPressed(const char*, void* shell) { static_cast<GtkShell*>(shell)->onHotKey(); }

void toastAction(NotifyNotification*, char*, gpointer shell)
{
    static_cast<GtkShell*>(shell)->onToastClicked();
}

// What an alert's event handler needs to find its alert. Each of the window's three handlers owns
// a separate copy, which freeTarget deletes when GLib drops the handler.
struct AlertTarget {
    GtkShell* shell;
    int alert;
};

gboolean alertPressed(GtkWidget*, GdkEventButton*, gpointer target)
{
    const AlertTarget* t = static_cast<AlertTarget*>(target);
    t->shell->onAlertClicked(t->alert);
    return TRUE;
}

// Returning TRUE keeps GTK from destroying the window by itself; closeAlert does that and clears
// the maps along with it.
gboolean alertDeleted(GtkWidget*, GdkEvent*, gpointer target)
{
    const AlertTarget* t = static_cast<AlertTarget*>(target);
    t->shell->onAlertClosed(t->alert);
    return TRUE;
}

gboolean alertKey(GtkWidget*, GdkEventKey* event, gpointer target)
{
    // Other keys return FALSE and go on to GTK's normal handling.
    if (event->keyval != GDK_KEY_Escape) return FALSE;
    const AlertTarget* t = static_cast<AlertTarget*>(target);
    t->shell->onAlertClosed(t->alert);
    return TRUE;
}

void freeTarget(gpointer target, GClosure*) { delete static_cast<AlertTarget*>(target); }

/// Whether the notification daemon reads markup in a toast's body.
bool bodyMarkup()
{
    // The answer decides whether showToast escapes its text: a daemon without markup would show
    // the escapes literally, and one with markup would misread raw text.
    bool markup = false;
    GList* caps = notify_get_server_caps();
    for (GList* cap = caps; cap; cap = cap->next)
        if (std::strcmp(static_cast<const char*>(cap->data), "body-markup") == 0) markup = true;
    // The caller owns both the list and its strings.
    g_list_free_full(caps, g_free);
    return markup;
}

/// Whether a StatusNotifierItem host runs: a StatusNotifierWatcher owns its name on the
/// session bus.
bool itemHostPresent()
{
    // No session bus, a failed call or no answer within two seconds (2000 ms) all count as no
    // host.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
        G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    gboolean owned = FALSE;
    if (reply) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    g_object_unref(bus);
    return owned;
}

/// Whether an XEmbed system tray runs: the display's tray selection has an owner.
bool xembedTrayPresent()
{
#ifdef GDK_WINDOWING_X11
    // Under Wayland the display is not an X11 one, so there is no tray selection to ask about.
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    // The selection's name ends in the screen number: "_NET_SYSTEM_TRAY_S0" for screen 0.
    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
    return XGetSelectionOwner(x, XInternAtom(x, selection.c_str(), False)) != None;
#else
    return false;
#endif
}

}  // namespace

std::unique_ptr<Platform::DesktopShell> GtkShell::open(int& argc, char**& argv)
{
    // The shell draws nothing with OpenGL. Left to itself, GDK picks an X display's visuals
    // through GLX as it opens it, which loads the display's OpenGL driver with its compiler
    // (some 50 MB resident with Mesa) for nothing. The choice is read while GTK starts: the
    // programs started later (the browser) get the environment as it was.
    const bool ownChoice = g_getenv(GDK_GL_VARIABLE) == nullptr;
    // Only an unset variable is touched; a value from the user's environment stays in force and is
    // not removed below.
    if (ownChoice) g_setenv(GDK_GL_VARIABLE, "disable", TRUE);
    const bool opened = gtk_init_check(&argc, &argv);
    if (ownChoice) g_unsetenv(GDK_GL_VARIABLE);
    // Without a usable display the caller gets null instead of the process exiting, as gtk_init
    // would do.
    if (!opened) return nullptr;
    return std::unique_ptr<Platform::DesktopShell>(new GtkShell);
}

GtkShell::GtkShell()
    : _listener(nullptr),
      _indicator(nullptr),
      _menu(nullptr),
      _toast(nullptr),
      _toasts(false),
      _nextAlert(1),
      _about(nullptr),
      _trayHostChecked(false),
      _running(false),
      _quit(false),
      _quitCode(0)
{
    // The icons are handed over as files, so the shell makes a folder of its own for them.
    // g_mkdtemp replaces the X's in place; if it fails, _iconFolder stays empty and no icon is
    // drawn.
    gchar* folder = g_build_filename(g_get_user_runtime_dir(), "orvane-icons-XXXXXX", nullptr);
    if (g_mkdtemp(folder)) _iconFolder = folder;
    g_free(folder);
}

GtkShell::~GtkShell()
{
    closeToasts();
    for (const auto& alert : _alerts) gtk_widget_destroy(alert.second);
    // The indicator owns its menu.
    if (_indicator) g_object_unref(_indicator);
    // Comes after closeToasts, which still needs the notification library.
    if (notify_is_initted()) notify_uninit();
    // rmdir removes only an empty folder, so the icon files go first. An id newly given to
    // iconName must join this list, or its file and the folder stay behind.
    if (!_iconFolder.empty()) {
        for (int id : {107, 131, 134, 135})
            std::remove((_iconFolder + "/orvane-" + std::to_string(id) + ".png").c_str());
        ::rmdir(_iconFolder.c_str());
    }
}

// The pointer is kept without ownership, so the listener must live as long as the shell may call
// it; null stops the calls.
void GtkShell::setListener(Platform::DesktopShellListener* listener) { _listener = listener; }

// Returns the bare name, without folder or ".png", because the indicator looks it up in its theme
// path. The file is drawn at the first request for an id and reused afterwards.
std::string GtkShell::iconName(int iconId)
{
    const std::string name = "orvane-" + std::to_string(iconId);
    const std::string path = _iconFolder + "/" + name + ".png";
    if (_iconFolder.empty() || g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) return name;
    // A ring on a disc in the state's colour.
    const int size = 64;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(surface);
    double r, g, b;
    iconColour(iconId, r, g, b);
    cairo_set_source_rgb(cr, r, g, b);
    // With a size of 64 the disc has a radius of 31, leaving a pixel at the edge. The ring's
    // radius is 16 and its line about 7 wide, so it covers roughly 12.5 to 19.5 from the centre.
    cairo_arc(cr, size / 2.0, size / 2.0, size / 2.0 - 1, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, size / 9.0);
    cairo_arc(cr, size / 2.0, size / 2.0, size / 4.0, 0, 2 * M_PI);
    cairo_stroke(cr);
    cairo_destroy(cr);
    cairo_surface_write_to_png(surface, path.c_str());
    cairo_surface_destroy(surface);
    return name;
}

// Creates the indicator at the first call; a later call updates it and makes it visible again
// after removeIcon.
bool GtkShell::addIcon(int iconId, const std::string& tooltip)
{
    if (!_indicator) {
        _indicator = app_indicator_new("orvane", iconName(iconId).c_str(),
                                       APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
        if (!_indicator) return false;
        if (!_iconFolder.empty())
            app_indicator_set_icon_theme_path(_indicator, _iconFolder.c_str());
    }
    app_indicator_set_icon_full(_indicator, iconName(iconId).c_str(), tooltip.c_str());
    app_indicator_set_title(_indicator, tooltip.c_str());
    app_indicator_set_status(_indicator, APP_INDICATOR_STATUS_ACTIVE);
    // The indicator needs a menu to be shown. With no listener set yet this does nothing, and a
    // later tick supplies the menu.
    refreshMenu();
    return true;
}

bool GtkShell::setIcon(int iconId)
{
    if (!_indicator) return false;
    // The title holds the last tool-tip, which is passed on as the new picture's description.
    app_indicator_set_icon_full(_indicator, iconName(iconId).c_str(),
                                app_indicator_get_title(_indicator));
    return true;
}

bool GtkShell::setTooltip(const std::string& text)
{
    if (!_indicator) return false;
    app_indicator_set_title(_indicator, text.c_str());
    // Asked at the first change of the tool-tip, once the program's log is written.
    if (!_trayHostChecked) {
        // Set before the search, so the bus call, which can block for up to two seconds, happens
        // once at most.
        _trayHostChecked = true;
        if (!itemHostPresent() && !xembedTrayPresent())
            shellLogger().warning(
                "Tray: no tray host is present (no StatusNotifierWatcher on the session bus, no "
                "XEmbed system tray on the display): the icon and its menu are not shown; "
                "notices go to the notification daemon when one runs, and with the tool-tips "
                "and alerts to this log");
    }
    shellLogger().information("Tray: " + text);
    return true;
}

// Only hides the icon: the indicator and its menu are kept for the next addIcon. Having no icon
// counts as success.
bool GtkShell::removeIcon()
{
    if (_indicator) app_indicator_set_status(_indicator, APP_INDICATOR_STATUS_PASSIVE);
    return true;
}

void GtkShell::refreshMenu()
{
    // After quit() the listener is no longer asked for a menu.
    if (_quit || !_listener || !_indicator) return;
    const Platform::Menu menu = _listener->menuOpening();
    // The default entry is part of the comparison, as it can change while the entries stay the
    // same.
    const std::string shown = signature(menu.items) + "#" + std::to_string(menu.defaultId);
    // An unchanged menu keeps its widgets, so the tick of every second does not replace a menu the
    // user has open.
    if (_menu && shown == _menuShown) return;
    _menuShown = shown;

    GtkWidget* activation = nullptr;
    // A std::function because the lambda calls itself for submenus. Its captures by reference
    // hold, as it is used only within this call.
    std::function<GtkWidget*(const std::vector<Platform::MenuItem>&)> build =
        [&](const std::vector<Platform::MenuItem>& items) {
        GtkWidget* gtkMenu = gtk_menu_new();
        for (const Platform::MenuItem& item : items) {
            GtkWidget* widget;
            if (item.kind == Platform::MenuItem::SEPARATOR) {
                widget = gtk_separator_menu_item_new();
            } else if (item.checkable) {
                widget = gtk_check_menu_item_new_with_mnemonic(mnemonicLabel(item.label).c_str());
                // Must precede the connecting of "activate" below: setting the mark emits that
                // signal, which would run the command while the menu is being built.
                gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked);
            } else {
                widget = gtk_menu_item_new_with_mnemonic(mnemonicLabel(item.label).c_str());
            }
            if (item.kind == Platform::MenuItem::SUBMENU) {
                gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), build(item.items));
            } else if (item.kind == Platform::MenuItem::COMMAND) {
                g_object_set_data(G_OBJECT(widget), ID_KEY, GINT_TO_POINTER(item.id));
                g_signal_connect(widget, "activate", G_CALLBACK(menuActivated), this);
                // The default may also sit in a submenu, as the nested calls share this variable.
                if (item.id == menu.defaultId) activation = widget;
            }
            gtk_widget_set_sensitive(widget, !item.grayed);
            gtk_menu_shell_append(GTK_MENU_SHELL(gtkMenu), widget);
            gtk_widget_show(widget);
        }
        return gtkMenu;
    };
    // The indicator takes the new menu and lets the old one go.
    _menu = build(menu.items);
    app_indicator_set_menu(_indicator, GTK_MENU(_menu));
    // A middle click on the icon then activates the default entry.
    if (activation) app_indicator_set_secondary_activate_target(_indicator, activation);
}

// May be called again: an already initialised library counts as success.
bool GtkShell::prepareToasts()
{
    _toasts = notify_is_initted() || notify_init("Orvane");
    return _toasts;
}

void GtkShell::showToast(const std::string& title, const std::string& text, const std::string& link)
{
    if (!_toasts) return;
    shellLogger().information("Notification: " + title + ": " + text + " (" + link + ")");
    std::string body = text;
    if (bodyMarkup()) {
        gchar* escaped = g_markup_escape_text(text.c_str(), -1);
        body = escaped;
        g_free(escaped);
    }
    // There is one link for one toast, so a click opens the link of the latest text.
    _toastLink = link;
    // A later toast updates the same notification, replacing its text instead of piling up; the
    // "Open" action is therefore added only once.
    if (_toast) {
        notify_notification_update(_toast, title.c_str(), body.c_str(), nullptr);
    } else {
        _toast = notify_notification_new(title.c_str(), body.c_str(), nullptr);
        notify_notification_add_action(_toast, "default", "Open", toastAction, this, nullptr);
    }
    notify_notification_show(_toast, nullptr);
}

void GtkShell::hideToast()
{
    // Keeps the object, so the next showToast can update and show it again; closeToasts gives it
    // up.
    if (_toast) notify_notification_close(_toast, nullptr);
}

void GtkShell::closeToasts()
{
    if (!_toast) return;
    notify_notification_close(_toast, nullptr);
    g_object_unref(_toast);
    _toast = nullptr;
}

Platform::ScreenArea GtkShell::workArea()
{
    Platform::ScreenArea area;
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    // Some displays, Wayland ones among them, name no primary monitor; the first one serves then.
    if (!monitor && display) monitor = gdk_display_get_monitor(display, 0);
    // Without a monitor the caller gets the default-constructed area.
    if (!monitor) return area;
    GdkRectangle rect;
    gdk_monitor_get_workarea(monitor, &rect);
    area.left = rect.x;
    area.top = rect.y;
    // Right and bottom lie just past the area: y 30 with height 1050 gives bottom 1080.
    area.right = rect.x + rect.width;
    area.bottom = rect.y + rect.height;
    return area;
}

int GtkShell::showAlert(const std::string& title, const std::string& text, const std::string& link,
                        int x, int y, int width, int height)
{
    shellLogger().information("Alert: " + text);
    // Numbers count up from 1 and are not reused when an alert closes, so a late event cannot hit
    // a newer alert.
    const int alert = _nextAlert++;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), title.c_str());
    gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_UTILITY);
    gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
    // The alert must not take the keyboard from the window the user is typing in.
    gtk_window_set_focus_on_map(GTK_WINDOW(window), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    gtk_window_move(GTK_WINDOW(window), x, y);

    // The text as a link: plain text, underlined, in the link colour, on white.
    GtkWidget* box = gtk_event_box_new();
    // A label has no window of its own to receive button presses; the event box around it does.
    GtkWidget* label = gtk_label_new(nullptr);
    gtk_label_set_text(GTK_LABEL(label), text.c_str());
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    PangoAttrList* attributes = pango_attr_list_new();
    pango_attr_list_insert(attributes, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    // Pango's channels have 16 bits: times 257 stretches 0 to 255 over 0 to 65535, so 38 becomes
    // 9766.
    pango_attr_list_insert(attributes, pango_attr_foreground_new(38 * 257, 87 * 257, 153 * 257));
    gtk_label_set_attributes(GTK_LABEL(label), attributes);
    pango_attr_list_unref(attributes);
    GdkRGBA white = {1, 1, 1, 1};
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_widget_override_background_color(box, GTK_STATE_FLAG_NORMAL, &white);
    G_GNUC_END_IGNORE_DEPRECATIONS
    gtk_container_set_border_width(GTK_CONTAINER(box), 4);
    gtk_container_add(GTK_CONTAINER(box), label);
    gtk_container_add(GTK_CONTAINER(window), box);

    g_signal_connect_data(box, "button-press-event", G_CALLBACK(alertPressed),
                          new AlertTarget{this, alert}, freeTarget, GConnectFlags(0));
    g_signal_connect_data(window, "delete-event", G_CALLBACK(alertDeleted),
                          new AlertTarget{this, alert}, freeTarget, GConnectFlags(0));
    g_signal_connect_data(window, "key-press-event", G_CALLBACK(alertKey),
                          new AlertTarget{this, alert}, freeTarget, GConnectFlags(0));
    gtk_widget_show_all(window);
    // Both maps get the same key here and lose it together in closeAlert.
    _alerts[alert] = window;
    _alertLinks[alert] = link;
    return alert;
}

// Closes without telling the listener, which onAlertClosed does for closings by the user. An
// unknown or already closed number is ignored.
void GtkShell::closeAlert(int alert)
{
    const auto found = _alerts.find(alert);
    if (found == _alerts.end()) return;
    gtk_widget_destroy(found->second);
    _alerts.erase(found);
    _alertLinks.erase(alert);
}

// Blocks until the box is answered, while a nested loop keeps timers and events running.
void GtkShell::showAbout(const std::string& title, const std::string& text)
{
    GtkWidget* dialog = gtk_dialog_new_with_buttons(title.c_str(), nullptr, GTK_DIALOG_MODAL, "OK",
                                                    GTK_RESPONSE_OK, nullptr);
    GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    gtk_container_set_border_width(GTK_CONTAINER(row), 12);
    // The call to iconName also draws the file if it is not there yet. If it cannot be loaded, the
    // box shows the text alone.
    const std::string icon = _iconFolder + "/" + iconName(107) + ".png";
    GdkPixbuf* picture = gdk_pixbuf_new_from_file_at_size(icon.c_str(), 32, 32, nullptr);
    if (picture) {
        gtk_box_pack_start(GTK_BOX(row), gtk_image_new_from_pixbuf(picture), FALSE, FALSE, 0);
        g_object_unref(picture);
    }
    GtkWidget* label = gtk_label_new(nullptr);
    gtk_label_set_text(GTK_LABEL(label), text.c_str());
    gtk_box_pack_start(GTK_BOX(row), label, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(area), row);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    gtk_widget_show_all(dialog);
    // Set only while the nested loop runs, so that quit() can find the open box and end it.
    _about = dialog;
    gtk_dialog_run(GTK_DIALOG(dialog));
    _about = nullptr;
    gtk_widget_destroy(dialog);
}

bool GtkShell::registerHotKey()
{
#ifdef GDK_WINDOWING_X11
    if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) return false;
    // Static, as the library is initialised once per process, not per shell or call.
    static bool initialised = false;
    if (!initialised) keybinder_init();
    initialised = true;
    return keybinder_bind(GTK_HOT_KEY, hotKeyPressed, this);
#else
    return false;
#endif
}

int GtkShell::run()
{
    _running = true;
    // SIGINT and SIGTERM, blocked in every thread, are taken here and handed to the loop.
    std::thread([this] {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        for (;;) {
            int signal = 0;
            // sigwait returns in this thread, where GTK must not be used; g_idle_add may be called
            // from any thread and moves the work to the loop.
            if (sigwait(&set, &signal) == 0) g_idle_add(signalSource, this);
        }
    }).detach();
    const guint timer = g_timeout_add(1000, tickSource, this);
    // A quit() that came before run() skips the loop, and its code is returned at once.
    if (!_quit) gtk_main();
    g_source_remove(timer);
    _running = false;
    return _quitCode;
}

void GtkShell::quit(int code)
{
    // The first call decides the code: quit(0) followed by quit(1) makes run() return 0.
    if (_quit) return;
    _quit = true;
    _quitCode = code;
    // An open About box ends first: its own loop runs inside the main one.
    if (_about) gtk_dialog_response(GTK_DIALOG(_about), GTK_RESPONSE_CANCEL);
    // Before run() there is no loop to end; the flag set above is enough.
    if (_running && gtk_main_level() > 0) gtk_main_quit();
}

// Can be called from another thread, since the listener's tick then runs in the loop.
void GtkShell::wake() { g_idle_add(wakeSource, this); }

void GtkShell::onTick()
{
    if (_quit || !_listener) return;
    _listener->tick();
    // The tick may have changed what the menu should show. If it called quit(), refreshMenu
    // returns at once.
    refreshMenu();
}

void GtkShell::onCommand(int id)
{
    if (!_listener) return;
    _listener->command(id);
    // Shows the command's effect in the menu without waiting for the next tick.
    refreshMenu();
}

void GtkShell::onHotKey()
{
    if (_listener) _listener->hotKey();
}

void GtkShell::onToastClicked()
{
    if (_listener) _listener->toastClicked(_toastLink);
}

void GtkShell::onAlertClicked(int alert)
{
    const auto found = _alertLinks.find(alert);
    // A click on an alert that is already closed finds no link and is dropped.
    if (found != _alertLinks.end() && _listener) _listener->alertClicked(alert, found->second);
}

void GtkShell::onAlertClosed(int alert)
{
    // Drops a second closing of the same alert, so the listener hears of it once.
    if (!_alerts.count(alert)) return;
    // The window and its entries are gone before the listener is told, so it can show a new alert
    // right away.
    closeAlert(alert);
    if (_listener) _listener->alertClosed(alert);
}

void GtkShell::onSignal()
{
    // A signal takes the same way as a menu command, leaving it to the listener to shut down; once
    // quit() was called, further signals are ignored.
    if (!_quit && _listener) _listener->command(SHUTDOWN_COMMAND);
}

}  // namespace Tray
}  // namespace Orvane
