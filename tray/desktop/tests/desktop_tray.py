"""The tray program on a desktop: a virtual display and a session bus (run under xvfb-run and
dbus-run-session), a mocked StatusNotifierWatcher and notification daemon (python3-dbusmock).

    xvfb-run -a dbus-run-session -- python3 desktop_tray.py <build-dir>

The program, started by the run command, loads the desktop shell module from the program
folder that the run command made and registers its item with the watcher; its title, icon and
menu layout (com.canonical.dbusmenu, grayed before start-up when read that early, checked
after) are read over D-Bus, and no OpenGL driver is loaded; a click on "&Enable" brings the
toast "Network Enabled" to the notification daemon, one on "&Shutdown" ends the program with
0. Then, with the watcher gone, the program started alone from the build folder (with the
module beside it there) writes once that no tray host is present.
"""
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

import dbus

HERE = os.path.dirname(os.path.abspath(__file__))
NO_TRAY_HOST = ("Tray: no tray host is present (no StatusNotifierWatcher on the session bus, no "
                "XEmbed system tray on the display): the icon and its menu are not shown; "
                "notices go to the notification daemon when one runs, and with the tool-tips "
                "and alerts to this log")
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
# The browser suites' ports: below the range outgoing connections take, each held against the
# other suites until this process ends.
sys.path.insert(0, os.path.join(ROOT, "tests", "browser"))
from orvane_server import free_port  # noqa: E402

STARTED = time.monotonic()


def wait_for(what, condition, seconds=60, ended=lambda: False):
    """The first true value of `condition`, asked until `seconds` have passed or `ended` is
    true (the program it waits on has ended)."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        if ended():
            break
        time.sleep(0.1)
    raise AssertionError("%.1f s in: timed out waiting for %s" %
                         (time.monotonic() - STARTED, what))


def mock(bus, template, name):
    process = subprocess.Popen([sys.executable, "-m", "dbusmock", "--template", template],
                               stdout=subprocess.DEVNULL)
    wait_for(name, lambda: bus.name_has_owner(name))
    return process


def calls(bus, name, path, method):
    return bus.get_object(name, path).GetMethodCalls(method,
                                                     dbus_interface="org.freedesktop.DBus.Mock")


def layout_entries(node, depth=0):
    """(depth, label, properties) of a dbusmenu layout, in order, below its root."""
    entries = []
    for child in node[2]:
        props = dict(child[1])
        entries.append((depth, str(props.get("label", "-")), props, int(child[0])))
        entries.extend(layout_entries(child, depth + 1))
    return entries


def orvane_connection(bus, path):
    """The bus name of the orvane process that serves the item at `path`."""
    daemon = bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")
    for name in daemon.ListNames(dbus_interface="org.freedesktop.DBus"):
        if not name.startswith(":"):
            continue
        try:
            pid = daemon.GetConnectionUnixProcessID(name, dbus_interface="org.freedesktop.DBus")
            with open("/proc/%d/comm" % pid) as f:
                if f.read().strip() != "orvane":
                    continue
            bus.get_object(name, path, introspect=False).Get(
                "org.kde.StatusNotifierItem", "Id",
                dbus_interface="org.freedesktop.DBus.Properties", timeout=0.5)
            return str(name)
        except (dbus.DBusException, OSError):
            pass
    return None


def main():
    build = os.path.abspath(sys.argv[1])
    bus = dbus.SessionBus()
    watcher = mock(bus, os.path.join(HERE, "status_notifier_watcher.py"),
                   "org.kde.StatusNotifierWatcher")
    notifications = mock(bus, "notification_daemon", "org.freedesktop.Notifications")
    work = tempfile.TemporaryDirectory()
    run = None
    try:
        bin_dir = os.path.join(work.name, "bin")
        os.makedirs(bin_dir)
        with open(os.path.join(bin_dir, "xdg-open"), "w") as f:
            f.write("#!/bin/sh\nexit 0\n")
        os.chmod(os.path.join(bin_dir, "xdg-open"), 0o755)
        env = dict(os.environ)
        env.pop("ORVANE_SHELL", None)
        env["PATH"] = bin_dir + ":/usr/bin:/bin"
        env["XDG_RUNTIME_DIR"] = os.path.join(work.name, "runtime")
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
        env["XDG_CONFIG_HOME"] = os.path.join(work.name, "config")
        # The toolkit's own allocations at exit are not the program's leaks.
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
        # No accessibility bus: its connection would answer nothing the test asks.
        env["NO_AT_BRIDGE"] = "1"
        # Every port the run and its stand-in bind is one of the suites' reserved ports.
        run = subprocess.Popen(
            [os.path.join(ROOT, "scripts", "run"), "--no-build", "--build-dir", build,
             "--state", os.path.join(work.name, "state"), "--data-root",
             os.path.join(work.name, "data"), "--http-port", str(free_port()),
             "--udp-port", str(free_port(socket.SOCK_DGRAM)), "--services-port",
             str(free_port()), "--update-port", str(free_port()), "--relay-port",
             str(free_port()), "--proxy-port", str(free_port())],
            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT, text=True, errors="replace", start_new_session=True)
        lines = []
        running = threading.Event()

        def read():
            for line in run.stdout:
                lines.append(line)
                if line.startswith("Orvane is running: "):
                    running.set()
            running.set()

        threading.Thread(target=read, daemon=True).start()
        try:
            check_run(bus, work.name, run, running)
        except Exception as failure:
            raise AssertionError("%s\nThe run printed:\n%s" % (failure, "".join(lines))) \
                from failure
        run = None
        print("desktop tray: ok")

        # Without a tray host the program says so once, and where its notices go.
        watcher.terminate()
        watcher.wait()
        wait_for("the watcher's end", lambda: not bus.name_has_owner(
            "org.kde.StatusNotifierWatcher"))
        alone = os.path.join(work.name, "alone")
        run = subprocess.Popen(
            [os.path.join(build, "tray", "orvane"), alone, str(free_port()),
             str(free_port(socket.SOCK_DGRAM))],
            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        log = os.path.join(alone, "logs", "orvane.log")

        def logged():
            try:
                with open(log, errors="replace") as f:
                    text = f.read()
            except OSError:
                return None
            return text if "Tray: Orvane (" in text else None

        text = wait_for("the tool-tip in the log", logged, 120, lambda: run.poll() is not None)
        with open("/proc/%d/maps" % run.pid) as f:
            mapped = {line.split()[-1] for line in f}
        module = os.path.realpath(os.path.join(build, "tray", "desktopshell.so"))
        assert module in mapped, sorted(mapped)
        run.send_signal(signal.SIGTERM)
        status = run.wait(120)
        run = None
        assert status == 0, "exit %d" % status
        with open(log, errors="replace") as f:
            text = f.read()
        assert text.count(NO_TRAY_HOST) == 1, text
        print("desktop tray: no tray host: ok")
    finally:
        if run is not None and run.poll() is None:
            os.killpg(run.pid, signal.SIGKILL)
            run.wait()
        for process in (watcher, notifications):
            process.terminate()
            process.wait()
        work.cleanup()


def check_run(bus, work, run, running):
    """The program that the run command started: its item and menu before and after start-up,
    a toast, and "&Shutdown" ending it with 0."""
    ended = lambda: run.poll() is not None
    # The item is up before the platform has started; the run first makes the program folder
    # and the keys, and starts the stand-in.
    registered = wait_for("the item's registration", lambda: calls(
        bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
        "RegisterStatusNotifierItem"), 120, ended)
    path = str(registered[0][1][0])
    owner = wait_for("the program's connection", lambda: orvane_connection(bus, path), 60,
                     ended)
    # The shell is the desktop shell module of the program folder that the run command made,
    # and the display is opened without OpenGL: no GL driver is mapped into the program.
    pid = bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus").\
        GetConnectionUnixProcessID(owner, dbus_interface="org.freedesktop.DBus")
    with open("/proc/%d/maps" % pid) as f:
        mapped = {line.split()[-1] for line in f}
    module = os.path.realpath(os.path.join(work, "state", "program", "desktopshell.so"))
    assert module in mapped, sorted(mapped)
    drivers = sorted(lib for lib in mapped if "_dri.so" in lib or "libGLX_mesa" in lib)
    assert not drivers, drivers
    item = bus.get_object(owner, path, introspect=False)
    props = lambda name: item.Get("org.kde.StatusNotifierItem", name,
                                  dbus_interface="org.freedesktop.DBus.Properties")
    menu = bus.get_object(owner, props("Menu"), introspect=False)
    layout = lambda: layout_entries(menu.GetLayout(0, -1, dbus.Array([], signature="s"),
                                                   dbus_interface="com.canonical.dbusmenu")[1])
    early = layout()
    # The menu changes on the tick that prints the line, after printing it: a layout read
    # before the line is the menu before start-up.
    if not running.is_set():
        grayed = [(label, bool(props.get("enabled", True))) for _, label, props, _ in early
                  if label != "-"]
        assert grayed == [("Open...", True), ("_Orvane Network", False),
                          ("_Start at log-in", False), ("_Open Browser on Launch", False),
                          ("_Show Notifications", False), ("_About", True),
                          ("_Shutdown", True)], grayed
        print("desktop tray: the menu before start-up was seen")

    assert running.wait(120) and not ended(), "%.1f s in: not running" % (
        time.monotonic() - STARTED)
    wait_for("the poll's tool-tip", lambda: props("Title") == "Orvane (Not Logged In)", 60,
             ended)
    assert props("IconName") == "orvane-131", props("IconName")
    entries = layout()
    labels = [(depth, label) for depth, label, _, _ in entries]
    assert labels == [
        (0, "Open..."), (0, "_Orvane Network"), (1, "_Enable"), (1, "_Disable"), (0, "-"),
        (0, "_Start at log-in"), (0, "_Open Browser on Launch"),
        (0, "_Show Notifications"), (0, "-"), (0, "_About"), (0, "_Shutdown")], labels
    state = {label: props for _, label, props, _ in entries}
    # After start-up: nothing grayed; the switches show their state.
    assert all(bool(props.get("enabled", True)) for props in state.values()), state
    assert state["_Start at log-in"]["toggle-type"] == "checkmark"
    assert int(state["_Start at log-in"]["toggle-state"]) == 1  # the first run
    assert int(state["_Show Notifications"]["toggle-state"]) == 1
    ids = {label: id for _, label, _, id in entries}

    event = lambda label: menu.Event(ids[label], "clicked", dbus.Int32(0), dbus.UInt32(0),
                                     signature="isvu", dbus_interface="com.canonical.dbusmenu")
    event("_Enable")
    notified = wait_for("the toast", lambda: calls(
        bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "Notify"), 60,
        ended)
    assert str(notified[0][1][3]) == "Orvane Alert", notified
    assert str(notified[0][1][4]) == "Network Enabled", notified

    event("_Shutdown")
    status = run.wait(120)
    assert status == 0, "exit %d" % status
    with open(os.path.join(work, "data", "logs", "orvane.log"), errors="replace") as f:
        assert NO_TRAY_HOST not in f.read()


if __name__ == "__main__":
    main()
