#pragma once
// Pieces several benchmarks share: timing and percentiles, a program started and watched
// from the benchmark, a named service of the benchmarks, a logged-in owner for the command
// service, the sync proxy's round trip and a cached folder of photos.
#include "orvane/dispatch/Accessors.h"
#include "orvane/dispatch/MessageWorkNotification.h"
#include "orvane/dispatch/Service.h"
#include "orvane/listing/FileListing.h"
#include "orvane/profile/ProfileManager.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/usermanager/ManagerFactory.h"

#include <Poco/AutoPtr.h>
#include <Poco/File.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/TemporaryFile.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <signal.h>
#include <unistd.h>

namespace Orvane {
namespace Bench {

/// The folder of the running benchmark program (the build's "bench" folder), with a trailing
/// "/": the benchmarks find what the build made beside them from there, not from paths
/// compiled in.
inline std::string benchFolder()
{
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self);
    const std::string program(self, length > 0 ? static_cast<std::size_t>(length) : 0);
    return program.substr(0, program.rfind('/') + 1);
}

/// Microseconds since `start`.
inline double microsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
        .count();
}

/// Milliseconds since `start`.
inline double millisSince(std::chrono::steady_clock::time_point start)
{
    return microsSince(start) / 1000;
}

/// The `p`th percentile of `values` (0 when there are none).
inline double percentile(std::vector<double> values, int p)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, values.size() * static_cast<std::size_t>(p) / 100)];
}

/// The median of `values` (0 when there are none).
inline double median(std::vector<double> values) { return percentile(std::move(values), 50); }

/// The smallest and the largest of the ratios ours[i] / theirs[i] of alternating rounds (the
/// spread around the ratio of the medians); zeros when a round has no figure of theirs.
inline std::pair<double, double> ratioSpread(const std::vector<double>& ours,
                                             const std::vector<double>& theirs)
{
    std::vector<double> ratios;
    for (std::size_t i = 0; i < ours.size() && i < theirs.size(); ++i) {
        if (theirs[i] <= 0) return {0, 0};
        ratios.push_back(ours[i] / theirs[i]);
    }
    if (ratios.empty()) return {0, 0};
    return {*std::min_element(ratios.begin(), ratios.end()),
            *std::max_element(ratios.begin(), ratios.end())};
}

/// User and system time of a "stat" file of /proc, in seconds; -1 when unreadable.
inline double cpuSecondsOf(const std::string& statFile)
{
    std::ifstream stat(statFile);
    std::string text;
    std::getline(stat, text);
    const std::string::size_type end = text.rfind(')');
    if (end == std::string::npos || end + 2 > text.size()) return -1;
    // After the name: the state is field 3, user and system time fields 14 and 15.
    std::istringstream fields(text.substr(end + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

/// The CPU time (user and system, all threads) that process `pid` and its living children
/// have spent, in seconds; -1 when unknown. A server of several processes (nginx's master
/// and workers) counts whole.
inline double processTreeCpuSeconds(int pid)
{
    const std::string task = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid);
    double total = cpuSecondsOf("/proc/" + std::to_string(pid) + "/stat");
    if (total < 0) return -1;
    std::ifstream children(task + "/children");
    for (int child; children >> child;) {
        const double spent = processTreeCpuSeconds(child);
        if (spent > 0) total += spent;
    }
    return total;
}

/// A program the benchmark runs beside itself, its standard output read line by line, stopped
/// with SIGTERM (and waited for) when the object goes. A program that cannot be started has
/// no lines and no figures.
class ChildProgram {
public:
    ChildProgram(const std::string& program, const std::vector<std::string>& args,
                 const Poco::Process::Env& env = Poco::Process::Env())
    {
        try {
            _handle.reset(new Poco::ProcessHandle(
                Poco::Process::launch(program, args, nullptr, &_out, nullptr, env)));
        } catch (const Poco::Exception&) {
        }
    }
    ~ChildProgram()
    {
        if (!_handle) return;
        ::kill(_handle->id(), SIGTERM);
        _handle->wait();
    }
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    bool started() const { return _handle != nullptr; }
    int pid() const { return _handle ? _handle->id() : -1; }

    /// The next line of its output; false once it has closed its output.
    bool readLine(std::string& line) { return _handle && std::getline(_stream, line); }

    /// Reads lines until one holds `text` (that line into `found`); false when the output ends
    /// first.
    bool waitForLine(const std::string& text, std::string* found = nullptr)
    {
        for (std::string line; readLine(line);) {
            if (line.find(text) == std::string::npos) continue;
            if (found) *found = line;
            return true;
        }
        return false;
    }

    /// Its resident set in MB, from /proc; -1 when unknown.
    double residentMB() const
    {
        std::ifstream status("/proc/" + std::to_string(pid()) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.compare(0, 6, "VmRSS:") == 0) return std::atof(line.c_str() + 6) / 1024.0;
        return -1;
    }

    /// The number of shared libraries (files named "*.so" or "*.so.*") it maps, from /proc.
    int sharedLibraries() const
    {
        std::ifstream maps("/proc/" + std::to_string(pid()) + "/maps");
        std::vector<std::string> libraries;
        for (std::string line; std::getline(maps, line);) {
            const std::string::size_type path = line.find('/');
            if (path == std::string::npos) continue;
            const std::string file = line.substr(path);
            const std::string name = file.substr(file.rfind('/') + 1);
            const std::string::size_type so = name.find(".so");
            if (so != std::string::npos && (so + 3 == name.size() || name[so + 3] == '.'))
                libraries.push_back(file);
        }
        std::sort(libraries.begin(), libraries.end());
        return static_cast<int>(std::unique(libraries.begin(), libraries.end()) -
                                libraries.begin());
    }

    /// The CPU time (user and system, all its threads) it has spent, in seconds; -1 when
    /// unknown.
    double cpuSeconds() const { return cpuSecondsOf("/proc/" + std::to_string(pid()) + "/stat"); }

    /// The CPU time its main thread alone has spent, in seconds; -1 when unknown.
    double mainThreadCpuSeconds() const
    {
        return cpuSecondsOf("/proc/" + std::to_string(pid()) + "/task/" + std::to_string(pid()) +
                            "/stat");
    }

private:
    Poco::Pipe _out;
    std::unique_ptr<Poco::ProcessHandle> _handle;
    Poco::PipeInputStream _stream{_out};
};

/// A service of the benchmarks: registers with the dispatcher at start-up and stays.
class BenchService : public System::Service {
public:
    explicit BenchService(const std::string& name) : _name(name) {}
    bool init(const std::string&) override { return true; }
    const std::string& name() const override { return _name; }
    bool startup(System::MessageDispatcher* dispatcher) override
    {
        registerWith(dispatcher);
        return true;
    }
    bool shutdown() override { return true; }

private:
    const std::string _name;
};

/// "BenchEcho": answers every request with one reply to the sync proxy, on the dispatcher
/// thread (the anchor of the sync-proxy round trips).
class SyncEcho : public BenchService {
public:
    SyncEcho() : BenchService("BenchEcho") {}
    void onMessage(const void*, Data::MessagePtr& request) override
    {
        using Util::MessageUtil;
        Data::MessagePtr reply = MessageUtil::createNewMessage("SyncProxyService", "SYNC");
        MessageUtil::addSyncProxy(reply, MessageUtil::getSyncProxyToken(request));
        MessageUtil::addHTTPResponse(reply, 200, "text/xml; charset=utf-8");
        Orvane::Dispatcher()->postMessage(reply);
    }
};

/// Makes a profile manager that reports a logged-in profile, so that the command service's
/// gate lets the owner pass.
class LoggedInFactory : public System::ManagerFactory {
public:
    std::unique_ptr<Data::ProfileManager> makeProfileManager() override
    {
        return std::unique_ptr<Data::ProfileManager>(new LoggedIn());
    }

private:
    class LoggedIn : public Data::ProfileManager {
    public:
        bool isProfileLoggedIn() const override { return true; }
    };
};

/// Posts `request` through the sync proxy and waits for its final reply (or the
/// cancellation); microseconds.
inline double syncProxyRoundTrip(Data::MessagePtr request)
{
    const auto start = std::chrono::steady_clock::now();
    System::SyncProxyTokenPtr token = Orvane::SyncProxyService()->SyncProxyMessage(request);
    for (;;) {
        Poco::AutoPtr<Poco::Notification> n(token->queue.waitDequeueNotification(5000));
        if (n && System::SyncProxyService::isFinalReply(
                     static_cast<System::MessageWorkNotification*>(n.get())->message()))
            break;
        if (token->cancelled) break;
    }
    return microsSince(start);
}

/// A folder of 10,000 "photos" (sizes 0 to 4095 bytes), made once and listed once so that it
/// is cached; removed at exit.
inline const std::string& cachedPhotoFolder()
{
    static Poco::TemporaryFile folder;
    static const std::string path = [] {
        Poco::File(folder.path()).createDirectories();
        for (int i = 0; i < 10000; ++i) {
            std::ofstream out(folder.path() + "/photo_" + std::to_string(i) + ".jpg");
            out << std::string(static_cast<std::size_t>(i % 4096), 'x');
        }
        Util::getFileListXML(folder.path(), 0, 50, "", "");
        return folder.path();
    }();
    return path;
}

}  // namespace Bench
}  // namespace Orvane
