"""The real Orvane program beside the stand-in services, for the browser suites.

    with OrvaneServer(build_dir, program_files={"core.zip": data}) as server:
        server.url("/ui/core/index.html")

Starts scripts/run (--no-build) with a temporary state folder and data root, on free loopback
ports, with the files given added to its program folder (test data such as interface
archives; the build's own program folder is left as it is) and, unless `shipped_plugins=`
is true, none of the application plug-ins scripts/run installs (--no-plugins): a suite
brings the plug-ins it drives among its files. Given `beside=` a running
server, it uses that server's state folder and stand-in (scripts/run --no-services): a second
computer of the same peer domain, to be stopped before the first. A stand-in "xdg-open" keeps the
program from opening a browser. Stopping sends SIGTERM to the run command, which stops the
program and the services; the program's exit status must be 0 (under a sanitizer a report
makes it fail).

The keys and certificates that scripts/run makes for a new state folder (the program folder's
TLS files, the stand-in's authority, certificate and relay key: three RSA keys and two EC keys,
one to two seconds of CPU) are made once a process, by the first program started, and copied
into the folders of the later ones as that run left them (mode 0600); scripts/run makes only
missing ones. A program started beside another keeps TLS files of its own, as two computers
do; a suite that gives TLS files among its program files keeps them and gets none copied.
"""
import atexit
import fcntl
import gzip
import io
import os
import random
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import urllib.parse
import urllib.request
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


# The locks of the ports this process reserved: held until it ends.
_port_locks = []


def _bindable(port, kind):
    """The port bound on the loopback address (0: any), or None when it cannot be."""
    with socket.socket(socket.AF_INET, kind) as s:
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            return None
        return s.getsockname()[1]


def free_port(kind=socket.SOCK_STREAM):
    """A loopback port for a program started later. Taken below the range the system hands
    out for outgoing connections, so that no connection made meanwhile can take it first, and
    held by a machine-wide lock (the one the C++ suites take) until this process ends, so that
    no other test picks it. Without room below that range: one the system has just handed out."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low = int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        low = 32768
    first = 24500  # clear of the fixed ports some tests bind
    if low - first >= 1000:
        for _ in range(200):
            port = random.randrange(first, low)
            lock = open("/tmp/orvane-test-port-%d.lock" % port, "a")
            try:
                fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except OSError:
                lock.close()
                continue
            if _bindable(port, kind) != port:
                lock.close()
                continue
            _port_locks.append(lock)
            return port
    return _bindable(0, kind)


# What scripts/run makes once per folder and leaves unchanged, by folder: the program folder's
# TLS files (scripts/make-certs) and the stand-in's keys and certificates.
kProgramKeys = ("servercert.pem", "serverca.pem", "clientcert.pem")
kServicesKeys = ("ca.key", "ca.pem", "key.pem", "cert.pem", "relay-key.pem")
# The copies taken from the first programs of this process, by kind ("program" for a first
# computer's program folder, "beside" for one beside it, "services"); removed at exit.
_keys = {}
_keys_folder = None


def _keep_keys(kind, folder, names):
    """Keeps a copy of the files `names` of `folder` (all of them, or nothing) as `kind`."""
    global _keys_folder
    if kind in _keys or not all(os.path.isfile(os.path.join(folder, n)) for n in names):
        return
    if _keys_folder is None:
        _keys_folder = tempfile.mkdtemp(prefix="orvane-keys-")
        atexit.register(shutil.rmtree, _keys_folder, True)
    kept = os.path.join(_keys_folder, kind)
    os.makedirs(kept, mode=0o700)
    for name in names:
        shutil.copy2(os.path.join(folder, name), os.path.join(kept, name))
    _keys[kind] = kept


def _use_keys(kind, folder):
    """Copies the kept files of `kind` (mode and times as made) into `folder`."""
    kept = _keys.get(kind)
    if kept is None:
        return
    os.makedirs(folder, exist_ok=True)
    for name in os.listdir(kept):
        shutil.copy2(os.path.join(kept, name), os.path.join(folder, name))


class OrvaneServer:
    """The program and the services while the object is entered (or between start and stop)."""

    def __init__(self, build_dir, program_files=None, start_seconds=120, beside=None,
                 shipped_plugins=False):
        self.build_dir = os.path.abspath(build_dir)
        self.shipped_plugins = shipped_plugins
        self.beside = beside  # the running server whose stand-in this one uses
        self.program_files = dict(program_files or {})
        self.start_seconds = start_seconds
        self.http_port = None
        self.update_port = None
        self.services_port = None
        self._work = None
        self._process = None
        self._lines = []
        self._running = False
        self._ready = threading.Event()  # running, or the run command's output ended
        self._reader = None

    @property
    def data_root(self):
        return os.path.join(self._work.name, "data")

    @property
    def state(self):
        return self.beside.state if self.beside else os.path.join(self._work.name, "state")

    @property
    def program_folder(self):
        if self.beside:
            return os.path.join(self.state, "program-%d" % self.http_port)
        return os.path.join(self.state, "program")

    @property
    def _services(self):
        """The stand-in's folder: its keys and certificates, its data folder."""
        return os.path.join(self.state, "services")

    @property
    def services_data(self):
        """The stand-in's data folder (its "updates" and "news" folders are served)."""
        return os.path.join(self._services, "data")

    def update_url(self, target="/"):
        """http://127.0.0.1:<update port> followed by `target`: the stand-in's update server."""
        return "http://127.0.0.1:%d%s" % (self.update_port, target)

    def url(self, target="/"):
        """http://127.0.0.1:<port> followed by `target`."""
        return "http://127.0.0.1:%d%s" % (self.http_port, target)

    def output(self):
        """What the run command printed so far (its own lines, the program's and the errors)."""
        return "".join(self._lines)

    def log(self):
        """The program's "orvane.log"."""
        try:
            with open(os.path.join(self.data_root, "logs", "orvane.log"), errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def post(self, target, fields):
        """POSTs `fields` as a form to `target` without cookies; the answer's body."""
        data = urllib.parse.urlencode(fields).encode()
        with urllib.request.urlopen(self.url(target), data, timeout=60) as reply:
            return reply.read().decode()

    def create_profile(self, name, password, email):
        """Creates the profile `name` through "createprofile"; raises unless it answered 1."""
        created = self.post("/core/createprofile", {"profile": name, "password": password,
                                                    "email": email, "displayname": name})
        if "<result>1</result>" not in created:
            raise RuntimeError("createprofile failed: " + created)

    def start(self):
        self._work = tempfile.TemporaryDirectory(prefix="orvane-browser-")
        work = self._work.name
        for folder in ("data", "bin", "runtime"):
            os.makedirs(os.path.join(work, folder))
        self.http_port = free_port()
        if self.beside:
            self.update_port = self.beside.update_port
            self.services_port = self.beside.services_port
        else:
            self.update_port = free_port()
            self.services_port = free_port()
        os.makedirs(self.program_folder)
        # TLS files among the suite's own make the program folder's set: none is copied.
        key_kind = "beside" if self.beside else "program"
        own_keys = any(name in self.program_files for name in kProgramKeys)
        if not own_keys:
            _use_keys(key_kind, self.program_folder)
        if not self.beside:
            _use_keys("services", self._services)
        for name, data in self.program_files.items():
            # A name may lead through sub-folders ("plugins/explorer/explorer.so").
            path = os.path.join(self.program_folder, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
        browser = os.path.join(work, "bin", "xdg-open")
        with open(browser, "w") as f:
            f.write("#!/bin/sh\nexit 0\n")
        os.chmod(browser, 0o755)

        env = dict(os.environ)
        env["PATH"] = os.path.join(work, "bin") + ":/usr/bin:/bin"
        env["XDG_RUNTIME_DIR"] = os.path.join(work, "runtime")
        env["XDG_CONFIG_HOME"] = os.path.join(work, "config")
        env["ORVANE_SHELL"] = "headless"
        args = [os.path.join(ROOT, "scripts", "run"), "--no-build",
                "--build-dir", self.build_dir, "--state", self.state,
                "--data-root", self.data_root, "--http-port", str(self.http_port),
                "--udp-port", str(free_port(socket.SOCK_DGRAM)),
                "--services-port", str(self.services_port), "--update-port", str(self.update_port)]
        if self.beside:
            args.append("--no-services")
        else:
            # The stand-in's relay and proxy ports are reserved too, not the services port's
            # neighbours that the run would take.
            args += ["--relay-port", str(free_port()), "--proxy-port", str(free_port())]
        if not self.shipped_plugins:
            args.append("--no-plugins")
        # A session of its own, so that a run command that does not stop in time can be
        # ended together with the program and the services it started.
        self._process = subprocess.Popen(args, env=env, stdin=subprocess.DEVNULL,
                                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                         text=True, errors="replace", start_new_session=True)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        if not self._ready.wait(self.start_seconds) or not self._running:
            self.stop(check=False)
            raise RuntimeError("Orvane did not start:\n" + self.output())
        if not own_keys:
            _keep_keys(key_kind, self.program_folder, kProgramKeys)
        if not self.beside:
            _keep_keys("services", self._services, kServicesKeys)
        return self

    def _read(self):
        for line in self._process.stdout:
            self._lines.append(line)
            if line.startswith("Orvane is running: "):
                self._running = True
                self._ready.set()
        self._ready.set()

    def stop(self, check=True):
        """Stops the program and the services; with `check`, raises unless the program ended
        with status 0. Removes the temporary folders."""
        if self._process is None:
            return
        process, self._process = self._process, None
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)
        try:
            status = process.wait(self.start_seconds)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            status = process.wait()
        self._reader.join(10)
        process.stdout.close()
        log = self.log()
        self._work.cleanup()
        if check and status != 0:
            raise RuntimeError("Orvane ended with status %d:\n%s\norvane.log:\n%s"
                               % (status, self.output(), log))

    def __enter__(self):
        return self.start()

    def __exit__(self, kind, value, trace):
        # A failing test keeps its own error; the stop's would hide it.
        self.stop(check=kind is None)
        return False


def ui_archive(folder, gzipped=(".js", ".css")):
    """The bytes of a plug-in's interface archive made from the files below `folder`: names
    ending in one of `gzipped` are stored gzip-compressed as name + ".gz", the others as
    they are."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as archive:
        for base, _, names in sorted(os.walk(folder)):
            for name in sorted(names):
                path = os.path.join(base, name)
                member = os.path.relpath(path, folder).replace(os.sep, "/")
                with open(path, "rb") as f:
                    data = f.read()
                if member.endswith(tuple(gzipped)):
                    archive.writestr(member + ".gz", gzip.compress(data, mtime=0))
                else:
                    archive.writestr(member, data)
    return out.getvalue()
