#!/usr/bin/env python3
"""Two computers on 127.0.0.1 keep a folder in step: the time from new files landing in B's
folder until A's folder equals it, for Orvane's sync and for Syncthing, rsync and Unison.

    bench/sync_two.py BUILD_DIR [--big-mib N] [--peers orvane,syncthing,rsync,unison]
                      [--default-pacing | --no-default-pacing] [--work DIR]

Two trees, one after the other, on the same folders: 1,000 files of 4 KiB ("small/"), then one
file of 1 GiB added ("big.bin"; --big-mib sets another size). Each tree is written beside B's
folder first and renamed into it at once, so the clock does not count the writing.

  - Orvane: A is the program of BUILD_DIR with the built sync plug-in and a logged-in profile
    (its embedded client syncs HOME/Documents/OrvaneSync), beside the stand-in services; B is
    the standalone client (sync_client_host) talking to A's web port. Every pacing setting
    at 0 (the work queue's wait slice at 200 ms, the lock refresh at 1 s); then, unless
    --no-default-pacing, a fresh pair at the default pacing (101 files a scan pass and its
    pauses, a random pause of up to 29 s, 60 s between cycles), whose extra time over the
    first run is the share of its pauses.
  - Syncthing: two instances with homes of their own, one shared folder, discovery, relays
    and NAT off, listening on 127.0.0.1; the folder watcher's delay at 1 s (its default 10 s
    would be a pause of its own).
  - rsync: `rsync -a` from B's folder to an rsync daemon serving A's folder.
  - Unison: `unison -batch -times` between B's folder and A's served by `unison -socket`.

Done means A's folder holds the tree: its names and sizes first (cheap, polled every 100 ms),
then `diff -r` of the two folders, left out what the tools keep for themselves; the clock
stops at the look that the comparison confirms, not after the comparison. rsync and Unison
are timed as the commands that carry the tree (and compared after). Prints one line per tool and tree and
the ratios the aims name: Orvane over Syncthing per tree, and Orvane's rate for the big file
beside rsync's.
"""
import argparse
import fnmatch
import hashlib
import http.cookiejar
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request
import xml.etree.ElementTree as ET

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PROFILE, PASSWORD = "benchowner", "bench password 1"
SMALL_COUNT, SMALL_SIZE = 1000, 4096
# Names the tools keep for themselves (Orvane's scan ignores the same ones).
IGNORED = [".*", "~*", "*orvane.db*", "*Thumbs.db*", "*desktop.ini*", "*.tmp*", "*.orvanecache*",
           "*Conflict_*", "*sync.ico*", ".stfolder", ".stversions", ".syncthing.*", ".unison*"]
ZERO_PACING = {"SyncQueueWaitMs": 200, "SyncIntervalSeconds": 0, "SyncBusyIntervalSeconds": 0,
               "SyncRandomPauseMaxSeconds": 0, "SyncScanPassPauseMs": 0,
               "SyncScanFolderPauseMs": 0, "SyncScanFilesPerPass": 0,
               "SyncLockRefreshSeconds": 1}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(seconds, condition, what):
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        if condition():
            return
        time.sleep(0.1)
    raise RuntimeError("timed out waiting for " + what)


# ---------------------------------------------------------------------------------------------
# Trees


def make_trees(folder, big_mib):
    """Writes the two trees once below `folder`; each tool's copy is hard-linked from them."""
    small = os.path.join(folder, "small")
    os.makedirs(small)
    for i in range(SMALL_COUNT):
        with open(os.path.join(small, "f%04d.bin" % i), "wb") as f:
            f.write(os.urandom(SMALL_SIZE))
    big = os.path.join(folder, "big.bin")
    with open(big, "wb") as f:
        for _ in range(big_mib):
            # Random bytes throughout, so that no tool finds repeated blocks to copy locally
            # instead of sending them.
            f.write(os.urandom(1 << 20))
    return small, big


def link_tree(source, target):
    if os.path.isdir(source):
        os.makedirs(target)
        for name in sorted(os.listdir(source)):
            link_tree(os.path.join(source, name), os.path.join(target, name))
    else:
        try:
            os.link(source, target)
        except OSError:
            shutil.copy2(source, target)


def manifest(folder):
    """{relative path: size} of the files below `folder`, the ignored names left out."""
    seen = {}
    for base, dirs, names in os.walk(folder):
        dirs[:] = [d for d in dirs if not ignored(d)]
        for name in names:
            if ignored(name):
                continue
            path = os.path.join(base, name)
            try:
                seen[os.path.relpath(path, folder)] = os.path.getsize(path)
            except OSError:
                pass
    return seen


def ignored(name):
    return any(fnmatch.fnmatch(name, pattern) for pattern in IGNORED)


def trees_equal(left, right):
    args = ["diff", "-r", "-q"]
    for pattern in IGNORED:
        args += ["-x", pattern]
    return subprocess.run(args + [left, right], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


def land_and_wait(staged, source_folder, target_folder, name, deadline):
    """Renames `staged` into `source_folder` as `name`; the seconds until `target_folder`
    equals `source_folder`: until the look at names and sizes that `diff -r` then confirms
    (the comparison itself is the benchmark's, not the tool's, as for rsync and Unison)."""
    want = None
    start = time.monotonic()
    os.rename(staged, os.path.join(source_folder, name))
    want = manifest(source_folder)
    while True:
        if manifest(target_folder) == want:
            seen = time.monotonic() - start
            if trees_equal(source_folder, target_folder):
                return seen
        if time.monotonic() - start > deadline:
            raise RuntimeError("%s did not reach A within %d s" % (name, deadline))
        time.sleep(0.1)


# ---------------------------------------------------------------------------------------------
# Orvane: the program with the sync plug-in as A, the standalone client as B


def variant_row(rows):
    out = ['<?xml version="1.0" encoding="UTF-8" ?>', "<variantrow>"]
    for name, value in rows:
        kind = "int" if isinstance(value, int) else "string"
        out.append("<rowentry><name>%s</name><type>%s</type><value>%s</value></rowentry>"
                   % (name, kind, value))
    return "\n".join(out + ["</variantrow>", ""])


class Child:
    """A process whose output a thread collects; stopped with `stop`."""

    def __init__(self, args, env=None, stdin=subprocess.DEVNULL, cwd=None):
        self.lines = []
        self.process = subprocess.Popen(args, env=env, stdin=stdin, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, text=True, errors="replace",
                                        start_new_session=True, cwd=cwd)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.append(line)

    def saw(self, text):
        return any(text in line for line in self.lines)

    def stop(self, seconds=60):
        if self.process.poll() is None:
            if self.process.stdin:
                try:
                    self.process.stdin.close()
                except OSError:
                    pass
            self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(seconds)
        except subprocess.TimeoutExpired:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()
        self._reader.join(5)


class OrvanePair:
    """A (program, embedded client) and B (standalone client) on fresh folders below `work`."""

    def __init__(self, build, work, pacing):
        self.build, self.work, self.pacing = build, work, pacing
        self.children = []

    def start(self):
        work = self.work
        program, data, home = (os.path.join(work, n) for n in ("program", "data", "home"))
        services, bin_dir = os.path.join(work, "services"), os.path.join(work, "bin")
        for folder in (program, data, home, services, bin_dir, os.path.join(home, "share"),
                       os.path.join(home, "config")):
            os.makedirs(folder, exist_ok=True)
        # The stand-in services with a certificate authority of their own.
        for args in (["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                      "-nodes", "-days", "30", "-subj", "/CN=bench CA", "-addext",
                      "basicConstraints=critical,CA:TRUE", "-keyout", "ca.key", "-out",
                      "ca.pem"],
                     ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                      "-nodes", "-days", "30", "-subj", "/CN=127.0.0.1", "-addext",
                      "subjectAltName=IP:127.0.0.1", "-CA", "ca.pem", "-CAkey", "ca.key",
                      "-keyout", "key.pem", "-out", "cert.pem"]):
            subprocess.run(["openssl"] + args, cwd=services, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        services_port, update_port = free_port(), free_port()
        os.makedirs(os.path.join(services, "data"), exist_ok=True)
        self.services = Child([os.path.join(self.build, "services", "orvane-services"),
                               "--data", os.path.join(services, "data"),
                               "--cert", os.path.join(services, "cert.pem"),
                               "--key", os.path.join(services, "key.pem"),
                               "--port", str(services_port), "--update-port", str(update_port),
                               "--watch-stdin"], stdin=subprocess.PIPE)
        self.children.append(self.services)
        wait_until(30, lambda: self.services.lines, "the stand-in services")

        tray = os.path.join(self.build, "tray")
        for name in ("orvane", "launcher", "core.so", "resources.zip", "translations.zip",
                     "domainlist.xml"):
            if os.path.exists(os.path.join(tray, name)):
                os.link(os.path.join(tray, name), os.path.join(program, name))
        plugin = os.path.join(program, "plugins", "sync")
        os.makedirs(plugin)
        for name in ("sync.so", "manifest.xml", "translations.zip"):
            shutil.copy2(os.path.join(self.build, "plugins", "sync", name),
                         os.path.join(plugin, name))
        subprocess.run([os.path.join(ROOT, "scripts", "make-certs"), program], check=True,
                       stdout=subprocess.DEVNULL)
        base = "https://127.0.0.1:%d" % services_port
        rows = [("ClientCAFile", os.path.join(services, "ca.pem")), ("DomainListURL", ""),
                ("StoreURL", base),
                ("PluginListURL", "http://127.0.0.1:%d/pluginlist.xml" % update_port),
                ("RelayServiceURL", base + "/api/relay/getrelay.php"),
                ("RSSURL", base + "/app/news/rss.xml")] + sorted(self.pacing.items())
        with open(os.path.join(program, "config.xml"), "w") as f:
            f.write(variant_row(rows))
        with open(os.path.join(bin_dir, "xdg-open"), "w") as f:
            f.write("#!/bin/sh\nexit 0\n")
        os.chmod(os.path.join(bin_dir, "xdg-open"), 0o755)

        with open(os.path.join(data, "domainlist.xml"), "w") as f:
            f.write(variant_row([("domain1", "127.0.0.1:%d" % services_port)]))
        env = {"PATH": bin_dir + ":/usr/bin:/bin", "HOME": home, "XDG_RUNTIME_DIR": home,
               "XDG_DATA_HOME": os.path.join(home, "share"),
               "XDG_CONFIG_HOME": os.path.join(home, "config"), "ORVANE_SHELL": "headless"}
        self.port = free_port()
        self.a = Child([os.path.join(program, "orvane"), data, str(self.port), str(udp_port())],
                       env=env)
        self.children.append(self.a)
        wait_until(120, lambda: self.a.saw("Orvane is running"), "Orvane to start")
        self.home = home

        # The profile, made with the digest the client sends, and logged in.
        digest = hashlib.sha1(PASSWORD.encode()).hexdigest()
        opener = urllib.request.build_opener(
            urllib.request.HTTPCookieProcessor(http.cookiejar.CookieJar()))

        def post(target, fields):
            with opener.open("http://127.0.0.1:%d%s" % (self.port, target),
                             urllib.parse.urlencode(fields).encode(), timeout=60) as reply:
                return reply.read().decode()

        for target, fields in (("/core/createprofile",
                                {"profile": PROFILE, "password": digest,
                                 "email": "bench@example.com", "displayname": PROFILE}),
                               ("/core/loginprofile", {"profile": PROFILE, "password": digest}),
                               ("/core/disablerelay", {})):
            answer = post(target, fields)
            if "<result>1</result>" not in answer:
                raise RuntimeError(target + " failed: " + answer)
        self.folder_a = os.path.join(home, "Documents", "OrvaneSync")
        wait_until(120, lambda: os.path.isdir(self.folder_a), "A's sync folder")

        b_home = os.path.join(work, "b-home")
        self.folder_b = os.path.join(work, "b-sync")
        for folder in (b_home, os.path.join(b_home, "share"), os.path.join(b_home, "config"),
                       self.folder_b, os.path.join(work, "b-data")):
            os.makedirs(folder, exist_ok=True)
        b_env = {"PATH": "/usr/bin:/bin", "HOME": b_home, "XDG_RUNTIME_DIR": b_home,
                 "XDG_DATA_HOME": os.path.join(b_home, "share"),
                 "XDG_CONFIG_HOME": os.path.join(b_home, "config")}
        args = [os.path.join(self.build, "clients", "sync", "sync_client_host"),
                "--sync", self.folder_b, "--data", os.path.join(work, "b-data"),
                "--url", "http://127.0.0.1:%d" % self.port, "--profile", PROFILE,
                "--password", PASSWORD, "--os", "ORVANE_LINUX"]
        for key, value in sorted(self.pacing.items()):
            args += ["--setting", "%s=%d" % (key, value)]
        self.b = Child(args, env=b_env, stdin=subprocess.PIPE)
        self.children.append(self.b)
        wait_until(60, lambda: self.b.saw("started"), "B to start")
        return self

    def stop(self):
        for child in reversed(self.children):
            child.stop()
        self.children = []


# ---------------------------------------------------------------------------------------------
# Syncthing


def syncthing_pair(work):
    homes, ids, gui, listen = [], [], [], []
    for side in ("a", "b"):
        home = os.path.join(work, "st-" + side)
        out = subprocess.run(["syncthing", "generate", "--home=" + home, "--no-default-folder"],
                             capture_output=True, text=True, check=True)
        ids.append(re.search(r"Device ID: (\S+)", out.stdout + out.stderr).group(1))
        homes.append(home)
        gui.append(free_port())
        listen.append(free_port())
    folders = [os.path.join(work, "st-folder-" + side) for side in ("a", "b")]
    for i, home in enumerate(homes):
        os.makedirs(folders[i])
        path = os.path.join(home, "config.xml")
        tree = ET.parse(path)
        root = tree.getroot()
        gui_node = root.find("gui")
        gui_node.find("address").text = "127.0.0.1:%d" % gui[i]
        gui_node.find("apikey").text = "bench-key"
        options = root.find("options")
        for name, value in (("listenAddress", "tcp://127.0.0.1:%d" % listen[i]),
                            ("globalAnnounceEnabled", "false"),
                            ("localAnnounceEnabled", "false"), ("relaysEnabled", "false"),
                            ("natEnabled", "false"), ("startBrowser", "false"),
                            ("urAccepted", "-1"), ("crashReportingEnabled", "false"),
                            ("autoUpgradeIntervalH", "0")):
            node = options.find(name)
            if node is None:
                node = ET.SubElement(options, name)
            node.text = value
        other = 1 - i
        device = ET.SubElement(root, "device", {"id": ids[other], "name": "peer",
                                                "compression": "metadata",
                                                "introducer": "false"})
        ET.SubElement(device, "address").text = "tcp://127.0.0.1:%d" % listen[other]
        folder = ET.Element("folder", {"id": "bench", "label": "bench", "path": folders[i],
                                       "type": "sendreceive", "rescanIntervalS": "3600",
                                       "fsWatcherEnabled": "true", "fsWatcherDelayS": "1"})
        for device_id in ids:
            ET.SubElement(folder, "device", {"id": device_id})
        root.insert(0, folder)
        tree.write(path)
    children = []
    for home in homes:
        env = dict(os.environ, STNORESTART="1", STNOUPGRADE="1", HOME=home)
        children.append(Child(["syncthing", "serve", "--home=" + home, "--no-browser",
                               "--no-restart", "--no-upgrade", "--logfile=-"], env=env))

    def connected():
        try:
            request = urllib.request.Request("http://127.0.0.1:%d/rest/system/connections"
                                             % gui[0], headers={"X-API-Key": "bench-key"})
            with urllib.request.urlopen(request, timeout=5) as reply:
                return '"connected": true' in reply.read().decode()
        except OSError:
            return False

    wait_until(120, connected, "the Syncthing instances to connect")
    return children, folders


# ---------------------------------------------------------------------------------------------
# Runs


def run_tool(name, work, small, big, args):
    """The two trees for one tool: {"small": seconds, "big": seconds}."""
    staging = os.path.join(work, "staging")
    os.makedirs(staging)
    link_tree(small, os.path.join(staging, "small"))
    link_tree(big, os.path.join(staging, "big.bin"))
    times = {}
    if name.startswith("orvane"):
        pacing = ZERO_PACING if name == "orvane" else {}
        pair = OrvanePair(args.build, os.path.join(work, "pair"), pacing).start()
        try:
            deadline = 3600 if pacing else 7200
            times["small"] = land_and_wait(os.path.join(staging, "small"), pair.folder_b,
                                           pair.folder_a, "small", deadline)
            times["big"] = land_and_wait(os.path.join(staging, "big.bin"), pair.folder_b,
                                         pair.folder_a, "big.bin", deadline)
        finally:
            pair.stop()
    elif name == "syncthing":
        children, (folder_a, folder_b) = syncthing_pair(work)
        try:
            times["small"] = land_and_wait(os.path.join(staging, "small"), folder_b, folder_a,
                                           "small", 3600)
            times["big"] = land_and_wait(os.path.join(staging, "big.bin"), folder_b, folder_a,
                                         "big.bin", 3600)
        finally:
            for child in children:
                child.stop()
    elif name == "rsync":
        folder_a, folder_b = os.path.join(work, "rs-a"), os.path.join(work, "rs-b")
        os.makedirs(folder_a)
        os.makedirs(folder_b)
        port = free_port()
        conf = os.path.join(work, "rsyncd.conf")
        with open(conf, "w") as f:
            f.write("use chroot = false\nuid = %d\ngid = %d\n[bench]\npath = %s\n"
                    "read only = false\n" % (os.getuid(), os.getgid(), folder_a))
        daemon = Child(["rsync", "--daemon", "--no-detach", "--config=" + conf,
                        "--address=127.0.0.1", "--port=%d" % port])
        try:
            wait_until(30, lambda: port_open(port), "the rsync daemon")
            for tree in ("small", "big.bin"):
                os.rename(os.path.join(staging, tree), os.path.join(folder_b, tree))
                start = time.monotonic()
                subprocess.run(["rsync", "-a", folder_b + "/",
                                "rsync://127.0.0.1:%d/bench/" % port], check=True)
                times["small" if tree == "small" else "big"] = time.monotonic() - start
                if not trees_equal(folder_b, folder_a):
                    raise RuntimeError("rsync left the trees apart")
        finally:
            daemon.stop()
    elif name == "unison":
        folder_a, folder_b = os.path.join(work, "un-a"), os.path.join(work, "un-b")
        homes = [os.path.join(work, "un-home-a"), os.path.join(work, "un-home-b")]
        for folder in [folder_a, folder_b] + homes:
            os.makedirs(folder)
        port = free_port()
        server = Child(["unison", "-socket", str(port), "-listen", "127.0.0.1"],
                       env=dict(os.environ, HOME=homes[0]))
        try:
            wait_until(30, lambda: port_open(port), "the Unison server")
            for tree in ("small", "big.bin"):
                os.rename(os.path.join(staging, tree), os.path.join(folder_b, tree))
                start = time.monotonic()
                subprocess.run(["unison", folder_b, "socket://127.0.0.1:%d/%s" % (port, folder_a),
                                "-batch", "-times", "-silent"],
                               env=dict(os.environ, HOME=homes[1]), check=True,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                times["small" if tree == "small" else "big"] = time.monotonic() - start
                if not trees_equal(folder_b, folder_a):
                    raise RuntimeError("Unison left the trees apart")
        finally:
            server.stop()
    return times


def port_open(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build")
    parser.add_argument("--big-mib", type=int, default=1024)
    parser.add_argument("--peers", default="orvane,syncthing,rsync,unison")
    parser.add_argument("--no-default-pacing", action="store_true")
    parser.add_argument("--work", default=None, help="a folder for the trees (default: TMPDIR)")
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    tools = args.peers.split(",")
    if not args.no_default_pacing and "orvane" in tools:
        tools.append("orvane-default")

    with tempfile.TemporaryDirectory(prefix="orvane-sync-two-", dir=args.work) as work:
        small, big = make_trees(os.path.join(work, "trees"), args.big_mib)
        results = {}
        for tool in tools:
            tool_work = os.path.join(work, tool)
            os.makedirs(tool_work)
            try:
                results[tool] = run_tool(tool, tool_work, small, big, args)
            finally:
                shutil.rmtree(tool_work, ignore_errors=True)
            print("%-15s %d x %d KiB: %8.2f s   %d MiB file: %8.2f s (%.1f MiB/s)" % (
                tool, SMALL_COUNT, SMALL_SIZE // 1024, results[tool]["small"], args.big_mib,
                results[tool]["big"], args.big_mib / results[tool]["big"]), flush=True)

    if "orvane" in results and "syncthing" in results:
        for tree in ("small", "big"):
            print("orvane / syncthing, %s tree: %.2f (aim at most 1.0)"
                  % (tree, results["orvane"][tree] / results["syncthing"][tree]))
    if "orvane" in results and "rsync" in results:
        print("orvane's rate / rsync's rate, big file: %.2f (aim at least 0.5)"
              % (results["rsync"]["big"] / results["orvane"]["big"]))
    if "orvane" in results and "orvane-default" in results:
        for tree in ("small", "big"):
            slow, fast = results["orvane-default"][tree], results["orvane"][tree]
            print("default pacing, %s tree: %.2f s, of which pauses %.0f %%"
                  % (tree, slow, 100.0 * max(0.0, slow - fast) / slow))


if __name__ == "__main__":
    sys.exit(main())
