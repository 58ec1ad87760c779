#!/usr/bin/env python3
"""The running program's resident memory before, during and after a burst of work.

    bench/memory_after_work.py BUILD_DIR [IDLE_SECONDS]

Starts the program of BUILD_DIR (with the stand-in services and a temporary data root, as the
browser suites do, and the end-to-end suites' stand-in of the plug-in WebDAV needs), creates
and logs in a profile, and makes a folder of 12 MP JPEGs (ffmpeg), a folder to zip, a folder of
10,000 small files and a 512 MiB file. Then, with curl as a user's browser or a WebDAV client
would:

  before   VmRSS once the program has been logged in and idle for a few seconds;
  burst    at the same time: 4 clients asking for 10 uncached thumbnails each
           ("getfsthumbimage"), 2 zips of the picture folder ("startzip", "zipstatus",
           "downloadaszip"), 4 whole downloads of the large file ("downloadfile"), 4 whole
           listings of the folder of 10,000 files ("getfilelist", as the photos screen asks)
           and 4 PROPFINDs (Depth 1) of it with the owner's Basic credentials;
           the peak is the largest VmRSS sampled every 50 ms;
  idle     VmRSS each second for IDLE_SECONDS (default 60) after the burst.

Prints the figures (with the anonymous and file-backed parts) and the first second of idle
at which VmRSS was at most 60 MB. Run it pinned like the other benchmarks
(`taskset -c 2-7 bench/memory_after_work.py build-rel`).
"""
import hashlib
import os
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "browser"))

from orvane_server import OrvaneServer  # noqa: E402

PROFILE, PASSWORD = "memoryowner", "memory password 1"
# What the interface sends for the typed password; WebDAV's Basic credentials carry it typed.
HASHED = hashlib.sha1(PASSWORD.encode()).hexdigest()
AIM_MB = 60
LARGE = 512 << 20
MANY = 10000


def make_pictures(folder, sources, count):
    os.makedirs(folder)
    for i in range(count):
        os.link(sources[i % len(sources)], os.path.join(folder, "IMG_%04d.jpg" % i))
    return folder


def program_pid(server):
    """The pid of the orvane program that `server` started."""
    exe = os.path.realpath(os.path.join(server.program_folder, "orvane"))
    for _ in range(100):
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    if os.path.realpath(os.readlink("/proc/%s/exe" % entry)) == exe:
                        return int(entry)
                except OSError:
                    pass
        time.sleep(0.1)
    raise RuntimeError("the program's process was not found")


def memory(pid):
    """VmRSS, RssAnon and RssFile of `pid` in MB."""
    figures = {}
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            name, _, value = line.partition(":")
            if name in ("VmRSS", "RssAnon", "RssFile"):
                figures[name] = int(value.split()[0]) / 1024
    return figures


class Client:
    """curl with the owner's cookie jar."""

    def __init__(self, server, jar):
        self.server, self.jar = server, jar

    def get(self, command, fields, out="/dev/null"):
        url = self.server.url("/core/" + command + "?" + urllib.parse.urlencode(fields))
        done = subprocess.run(["curl", "-s", "-f", "-b", self.jar, "-o", out, url])
        if done.returncode != 0:
            raise RuntimeError("%s failed (curl %d)" % (command, done.returncode))

    def post(self, command, fields):
        """The reply to `command` with `fields` as a form in the body."""
        done = subprocess.run(["curl", "-s", "-f", "-b", self.jar, "--data",
                               urllib.parse.urlencode(fields),
                               self.server.url("/core/" + command)],
                              capture_output=True, text=True)
        if done.returncode != 0:
            raise RuntimeError("%s failed (curl %d)" % (command, done.returncode))
        return done.stdout

    def propfind(self, folder):
        url = self.server.url(urllib.parse.quote("/Drive_root" + folder + "/"))
        done = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}",
                               "-u", PROFILE + ":" + PASSWORD, "-X", "PROPFIND",
                               "-H", "Depth: 1", url], capture_output=True, text=True)
        if done.stdout != "207":
            raise RuntimeError("PROPFIND answered %s" % done.stdout)

    def text(self, command, fields):
        url = self.server.url("/core/" + command + "?" + urllib.parse.urlencode(fields))
        return subprocess.run(["curl", "-s", "-b", self.jar, url], capture_output=True,
                              text=True, check=True).stdout

    def log_in(self):
        done = subprocess.run(["curl", "-s", "-c", self.jar, "--data-urlencode",
                               "profile=" + PROFILE, "--data-urlencode", "password=" + HASHED,
                               self.server.url("/core/loginprofile")],
                              capture_output=True, text=True, check=True)
        if "<result>1</result>" not in done.stdout:
            raise RuntimeError("loginprofile failed: " + done.stdout)


def thumbnails(client, folder, first, count):
    for i in range(first, first + count):
        client.get("getfsthumbimage", {"name": os.path.join(folder, "IMG_%04d.jpg" % i)})


def zipped(client, folder):
    reply = client.text("startzip", {"path": folder})
    if "<result>1</result>" not in reply:
        raise RuntimeError("startzip failed: " + reply)
    task = reply.split("<message>")[1].split("</message>")[0]
    for _ in range(6000):
        if "<result>1</result>" in client.text("zipstatus", {"id": task}):
            break
        time.sleep(0.05)
    client.get("downloadaszip", {"id": task})


def download(client, path):
    client.get("downloadfile", {"filepath": path, "filename": os.path.basename(path)})


def listing(client, folder):
    reply = client.post("getfilelist", {"path": folder})
    if reply.count("<entry>") != MANY:
        raise RuntimeError("getfilelist listed %d entries" % reply.count("<entry>"))


def burst(client, work):
    errors = []

    def guarded(job, *args):
        try:
            job(*args)
        except Exception as e:  # noqa: BLE001 - reported after the burst
            errors.append(str(e))

    jobs = [(thumbnails, client, os.path.join(work, "pictures"), 10 * i, 10) for i in range(4)]
    jobs += [(zipped, client, os.path.join(work, "tozip"))] * 2
    jobs += [(download, client, os.path.join(work, "large.bin"))] * 4
    jobs += [(listing, client, os.path.join(work, "many"))] * 4
    jobs += [(Client.propfind, client, os.path.join(work, "many"))] * 4
    threads = [threading.Thread(target=guarded, args=job) for job in jobs]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        raise RuntimeError("the burst failed: " + "; ".join(errors))


def main():
    build = sys.argv[1]
    idle = int(sys.argv[2]) if len(sys.argv) > 2 else 60
    with tempfile.TemporaryDirectory(prefix="orvane-bench-memory-") as work:
        sources = []
        for i in range(4):
            path = os.path.join(work, "source%d.jpg" % i)
            subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                            "testsrc2=size=4000x3000,noise=alls=12:allf=u,hue=h=%d" % (i * 90),
                            "-frames:v", "1", "-q:v", "2", path], check=True)
            sources.append(path)
        make_pictures(os.path.join(work, "pictures"), sources, 40)
        make_pictures(os.path.join(work, "tozip"), sources, 8)
        os.makedirs(os.path.join(work, "many"))
        for i in range(MANY):
            with open(os.path.join(work, "many", "file-%05d.txt" % i), "w") as f:
                f.write(str(i))
        with open(os.path.join(work, "large.bin"), "wb") as f:
            block = os.urandom(1 << 20)
            for _ in range(LARGE >> 20):
                f.write(block)

        with open(os.path.join(build, "tests", "e2e", "webdav", "webdav_standin.so"), "rb") as f:
            standin = f.read()
        with OrvaneServer(build, program_files={"domain.so": standin}) as server:
            server.create_profile(PROFILE, HASHED, "memory@example.com")
            client = Client(server, os.path.join(work, "cookies.txt"))
            client.log_in()
            pid = program_pid(server)
            time.sleep(5)
            before = memory(pid)

            peak = dict(before)
            sampling = threading.Event()

            def sample():
                while not sampling.is_set():
                    now = memory(pid)
                    if now["VmRSS"] > peak["VmRSS"]:
                        peak.update(now)
                    time.sleep(0.05)

            sampler = threading.Thread(target=sample)
            sampler.start()
            start = time.monotonic()
            try:
                burst(client, work)
            finally:
                sampling.set()
                sampler.join()
            burst_seconds = time.monotonic() - start

            after = []
            for _ in range(idle + 1):
                after.append(memory(pid))
                time.sleep(1)

    def line(label, m):
        return "  %-22s %7.1f MB  (anonymous %6.1f, file-backed %6.1f)" % (
            label, m["VmRSS"], m["RssAnon"], m["RssFile"])

    print("resident memory of the running program (VmRSS), aim: <= %d MB within %d s of idle"
          % (AIM_MB, idle))
    print(line("before the burst", before))
    print(line("peak of the burst", peak))
    print("  (burst: %.1f s)" % burst_seconds)
    for second in range(0, idle + 1, 10):
        print(line("%d s after" % second, after[second]))
    reached = next((s for s, m in enumerate(after) if m["VmRSS"] <= AIM_MB), None)
    print("  at most %d MB after:   %s" % (AIM_MB, "%d s" % reached if reached is not None
                                            else "not within %d s" % idle))


if __name__ == "__main__":
    main()
