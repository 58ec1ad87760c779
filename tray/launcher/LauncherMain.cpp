// launcher: started by Orvane to restart it (after a system update, or when its storage
// went away). It waits for that Orvane process to end, puts a staged system update into
// place, and starts "orvane" of its own folder again with the old command line.
//
//   launcher [--wait-ms N] [/nobrowser]
//
// The process to wait for and its command line come in the environment
// (Platform::LauncherHandOver::VARIABLE). The wait is bounded: when the process is still
// running after N milliseconds (default 60000) it is sent SIGTERM and waited for again; no
// other process is ever signalled. A process that still runs then keeps the system as it is:
// nothing is applied or started. Without a hand-over (the log-on start) it waits for nothing
// and starts "orvane", with "/nobrowser" when it was given that.

#include "LauncherLog.h"
#include "ProcessWatch.h"
#include "StagedUpdate.h"

#include "orvane/platform/LauncherHandOver.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace Orvane;

namespace {

const long DEFAULT_WAIT_MS = 60000;

/// The folder of this program; "" when /proc cannot tell.
std::string programFolder()
{
    std::vector<char> buffer(4096);
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0) return std::string();
    const std::string exe(buffer.data(), static_cast<std::size_t>(length));
    const std::string::size_type slash = exe.rfind('/');
    if (slash == std::string::npos) return std::string();
    return slash == 0 ? std::string("/") : exe.substr(0, slash);
}

}  // namespace

int main(int argc, char** argv)
{
    long waitMs = DEFAULT_WAIT_MS;
    bool noBrowser = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "/nobrowser") noBrowser = true;
        if (arg == "--wait-ms" && i + 1 < argc) {
            waitMs = std::strtol(argv[++i], nullptr, 10);
            if (waitMs < 0) waitMs = 0;
        }
    }
    const std::string folder = programFolder();
    if (folder.empty()) return 1;
    Launcher::LauncherLog log(folder + "/launcher.log");

    Platform::LauncherHandOver handOver;
    bool handedOver = false;
    if (const char* text = std::getenv(Platform::LauncherHandOver::VARIABLE)) {
        handedOver = Platform::LauncherHandOver::decode(text, handOver);
        if (!handedOver) log.write("ignoring a malformed hand-over");
    }
    ::unsetenv(Platform::LauncherHandOver::VARIABLE);

    if (handedOver) {
        const Launcher::ProcessWatch orvane(handOver);
        const std::string pid = std::to_string(handOver.pid);
        if (!orvane.waitForEnd(waitMs)) {
            log.write("process " + pid + " still runs; asking it to stop");
            orvane.terminate();
            if (!orvane.waitForEnd(waitMs)) {
                log.write("process " + pid + " did not stop; Orvane is not started again");
                return 1;
            }
        }
        log.write("process " + pid + " has ended");
    }

    if (::chdir(folder.c_str()) != 0) {
        log.write("cannot enter " + folder + ": " + std::strerror(errno));
        return 1;
    }
    const Launcher::StagedUpdate update(folder);
    if (update.pending()) {
        std::string error;
        if (update.apply(error))
            log.write("staged update applied");
        else
            log.write("staged update not finished: " + error);
    }

    const std::string program = folder + "/orvane";
    std::vector<std::string> args = handOver.commandLine;
    if (args.empty()) {
        args.push_back(program);
        if (noBrowser) args.push_back("/nobrowser");
    }
    std::vector<char*> pointers;
    for (std::string& arg : args) pointers.push_back(&arg[0]);
    pointers.push_back(nullptr);
    log.write("starting " + program);
    ::execv(program.c_str(), pointers.data());
    log.write("cannot start " + program + ": " + std::strerror(errno));
    return 1;
}
