/* The desktop shell's peer in bench_tray_shell: the least a tray program with the same
 * libraries does. It opens the display without OpenGL (as the shell does; GDK_GL=disable
 * unless the environment says otherwise), shows an indicator with a menu of nine items,
 * readies toasts and the hot key, wakes once a second to do nothing, prints "ready" and waits
 * for SIGTERM. */
#include <gtk/gtk.h>
#include <keybinder.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libnotify/notify.h>

#include <glib-unix.h>
#include <stdio.h>

static gboolean on_tick(gpointer data)
{
    (void)data;
    return G_SOURCE_CONTINUE;
}

static gboolean on_term(gpointer data)
{
    (void)data;
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

static void on_hot_key(const char* keystring, void* data)
{
    (void)keystring;
    (void)data;
}

int main(int argc, char** argv)
{
    g_setenv("GDK_GL", "disable", FALSE);
    if (!gtk_init_check(&argc, &argv)) return 1;
    GtkWidget* menu = gtk_menu_new();
    for (int i = 0; i < 9; ++i) {
        char label[32];
        snprintf(label, sizeof label, "_Item %d", i);
        GtkWidget* item = gtk_menu_item_new_with_mnemonic(label);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
        gtk_widget_show(item);
    }
    AppIndicator* indicator =
        app_indicator_new("tray-peer", "network-idle", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_title(indicator, "Peer");
    app_indicator_set_menu(indicator, GTK_MENU(menu));
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    notify_init("tray-peer");
    keybinder_init();
    keybinder_bind("<Ctrl><Alt>Print", on_hot_key, NULL);
    g_timeout_add(1000, on_tick, NULL);
    g_unix_signal_add(SIGTERM, on_term, NULL);
    printf("ready\n");
    fflush(stdout);
    gtk_main();
    notify_uninit();
    g_object_unref(indicator);
    return 0;
}
