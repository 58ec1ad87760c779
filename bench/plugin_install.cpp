// "installzip" of a 50 MB archive of 2,000 files in two folder levels, through the command
// service from the request body to the reply (multipart reading, "upload.zip", the entry
// checks and the unpacking into a fresh "plugins" folder), beside `unzip -q` of the same
// archive into a fresh folder as a whole process. Aim: at most 1.5 times unzip's time. The
// multipart reading with the writing of "upload.zip" is measured on its own too, and reported
// as its share of the command.

#include "BenchSupport.h"
#include "orvane/dispatch/Accessors.h"
#include "orvane/dispatch/EventNotifierServiceAccessor.h"
#include "orvane/dispatch/TimerServiceAccessor.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/usermanager/ManagerFactory.h"
#include "orvane/usermanager/UserManager.h"

#include <Poco/File.h>
#include <Poco/MemoryStream.h>
#include <Poco/Net/MessageHeader.h>
#include <Poco/Net/MultipartReader.h>
#include <Poco/Path.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>
#include <Poco/TemporaryFile.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

using namespace Orvane;
using Util::MessageUtil;

namespace {

const int Folders = 40;
const int FilesPerFolder = 50;
const std::size_t FileBytes = 25 * 1024;
const std::string Boundary = "----benchboundary";

/// The program folder the command unpacks into (the working folder from the first call on).
const std::string& programFolder()
{
    static Poco::TemporaryFile folder;
    static const std::string path = [] {
        Poco::File(folder.path()).createDirectories();
        return folder.path();
    }();
    return path;
}

/// Runs `program` with `args` to its end; its exit code.
int run(const std::string& program, const std::vector<std::string>& args)
{
    Poco::ProcessHandle child = Poco::Process::launch(program, args);
    return child.wait();
}

/// The archive (made once with zip from random files) and the multipart body carrying it.
struct Archive {
    std::string path;
    std::string body;
};

const Archive& archive()
{
    static Poco::TemporaryFile sources;
    static const Archive made = [] {
        const std::string root = sources.path();
        std::mt19937 random(7);
        std::string bytes(FileBytes, '\0');
        for (int f = 0; f < Folders; ++f) {
            const std::string folder = root + "/plugins/bench/d" + std::to_string(f);
            Poco::File(folder).createDirectories();
            for (int i = 0; i < FilesPerFolder; ++i) {
                for (char& c : bytes) c = static_cast<char>(random());
                std::ofstream(folder + "/f" + std::to_string(i) + ".bin", std::ios::binary)
                    << bytes;
            }
        }
        Archive a;
        a.path = root + "/bench.zip";
        const std::string here = Poco::Path::current();
        if (::chdir(root.c_str()) != 0 || run("/usr/bin/zip", {"-q", "-r", a.path, "plugins"}) != 0)
            throw std::runtime_error("zip failed");
        if (::chdir(here.c_str()) != 0) throw std::runtime_error("chdir failed");
        std::ifstream in(a.path.c_str(), std::ios::binary);
        std::string zip((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        a.body = "--" + Boundary +
                 "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"bench.zip\"\r\n"
                 "Content-Type: application/zip\r\n\r\n" +
                 zip + "\r\n--" + Boundary + "--\r\n";
        return a;
    }();
    return made;
}

void setUp()
{
    static bool done = [] {
        archive();
        if (::chdir(programFolder().c_str()) != 0) throw std::runtime_error("chdir failed");
        Orvane::SyncProxyService()->startup(Orvane::Dispatcher());
        Orvane::EventNotifierService()->startup(Orvane::Dispatcher());
        Orvane::TimerService()->startup(Orvane::Dispatcher());
        static Bench::LoggedInFactory factory;
        (new System::UserManager(factory))->startup(Orvane::Dispatcher());
        return true;
    }();
    (void)done;
}

Data::MessagePtr installZip()
{
    Data::MessagePtr request = MessageUtil::createNewMessage("UserManager", "installzip");
    request->setAuthKey(Data::AuthKey(Data::AuthKey::AUTH_SOURCE_UI, Data::AuthKey::AUTH_ROLE_OWNER,
                                      Data::AuthKey::AUTH_LOCATION_LOCAL));
    const std::string& body = archive().body;
    request->setRawData(reinterpret_cast<const unsigned char*>(body.data()), body.size());
    return request;
}

/// The command's first step alone: the multipart body read and its part written to
/// "upload.zip"; milliseconds.
double multipartMillis()
{
    const std::string& body = archive().body;
    const auto start = std::chrono::steady_clock::now();
    Poco::MemoryInputStream in(body.data(), body.size());
    Poco::Net::MultipartReader reader(in);
    while (reader.hasNextPart()) {
        Poco::Net::MessageHeader header;
        reader.nextPart(header);
        std::ofstream out("upload.zip", std::ios::binary | std::ios::trunc);
        Poco::StreamCopier::copyStream64(reader.stream(), out);
    }
    const double ms = Bench::millisSince(start);
    Poco::File("upload.zip").remove();
    return ms;
}

void BM_InstallZip(benchmark::State& state)
{
    setUp();
    std::vector<double> ours, unzips, multipart;
    for (auto _ : state) {
        if (Poco::File("plugins").exists()) Poco::File("plugins").remove(true);
        Data::MessagePtr request = installZip();  // the request as the web server hands it
        const double ms = Bench::syncProxyRoundTrip(request) / 1000;
        if (!Poco::File("plugins/bench/d39/f49.bin").exists()) {
            state.SkipWithError("installzip did not unpack the archive");
            break;
        }
        ours.push_back(ms);
        state.SetIterationTime(ms / 1000);

        // Not timed by the benchmark: unzip as a whole process into a fresh folder, and the
        // multipart share.
        const std::string fresh = programFolder() + "/unzipped";
        if (Poco::File(fresh).exists()) Poco::File(fresh).remove(true);
        const auto start = std::chrono::steady_clock::now();
        if (run("/usr/bin/unzip", {"-q", archive().path, "-d", fresh}) != 0) {
            state.SkipWithError("unzip failed");
            break;
        }
        unzips.push_back(Bench::millisSince(start));
        multipart.push_back(multipartMillis());
    }
    const double command = Bench::median(ours);
    state.counters["installzip_p50_ms"] = command;
    state.counters["unzip_p50_ms"] = Bench::median(unzips);
    state.counters["ratio"] = Bench::median(unzips) > 0 ? command / Bench::median(unzips) : 0;
    state.counters["multipart_share"] = command > 0 ? Bench::median(multipart) / command : 0;
}
BENCHMARK(BM_InstallZip)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
