// "getsyncdelta" of the sync server against a store of 100,000 records, through the handler's
// own work (the store loaded from "syncserver.db", cut, written as the record row, flattened
// into the raw reply), beside the sqlite3 shell printing the same OBJECT rows (read to the
// end and dropped).
//
// - the whole delta (a client with an empty status set): aim at most 5x the shell and under
//   2 s, with the peak memory of the request under four times the reply;
// - the empty delta (a client that has seen everything): aim under 0.5 s, although the whole
//   store is still loaded for it.
//
// The peak memory is the process's resident high-water mark, reset before the request
// (/proc/self/clear_refs), less what was resident before it.
#include "plugins/sync/SyncServerDB.h"
#include "plugins/sync/SyncServerDelta.h"

#include "orvane/message/Message.h"
#include "orvane/profile/DataSyncStore.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/util/UUIDUtil.h"

#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Net/NameValueCollection.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/TemporaryFile.h>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace Orvane;

const int kDeltaRecords = 100000;

double deltaSecondsOf(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/// A field of /proc/self/status in bytes ("VmRSS", "VmHWM").
double statusBytes(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, field.size() + 1, field + ":") == 0)
            return std::stod(line.substr(field.size() + 1)) * 1024;
    }
    return 0;
}

void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

/// The server store of kDeltaRecords files in 1,000 folders, a tenth of them deleted.
struct DeltaStore {
    DeltaStore() : path(dir.path() + "/syncserver.db")
    {
        Poco::File(dir.path()).createDirectories();
        db.openDB(path, "");
        DataSync::DataSyncStore store;
        db.loadDataStore("SYNCSERVER", store);
        for (int i = 0; i < kDeltaRecords; ++i) {
            const std::string folder = "folder" + std::to_string(i % 1000);
            const std::string name = "file" + std::to_string(i) + ".txt";
            Sync::FSSyncRecordPtr record(new Sync::FSSyncRecord(
                Util::createUUIDFromString(folder + "/" + name), 1, name, folder,
                folder + "\\" + name, 1000 + i, 137000000000000000LL + i, "", "", "bench"));
            store.addNewRecord(record);
            if (i % 10 == 0) store.deleteRecord(record);
        }
        int written = 0;
        db.saveDataStore(store, written);
        db.statusSetGet(status);
    }

    Poco::TemporaryFile dir;
    std::string path;
    SyncServer::SyncServerDB db;
    std::string status;
};

DeltaStore& deltaStore()
{
    static DeltaStore store;
    return store;
}

Data::MessagePtr deltaBenchRequest(const std::string& clientStatus)
{
    Data::MessagePtr request(new Data::Message("", "sync", "getsyncdelta"));
    Util::MessageUtil::addSyncProxy(request, "bench");
    Data::Message body("", "sync", "GETSYNCDELTA");
    body["DataSync"]["RemoteStatus"] = clientStatus;
    Data::RawDataPtr flat;
    body.flatten(flat);
    request->setRawData(flat);
    return request;
}

/// The handler's work for a client with that status set: the reply's body length.
Poco::UInt64 askDelta(const std::string& clientStatus)
{
    Poco::Net::NameValueCollection form;
    form.add("name", "pc1");
    Data::MessagePtr reply = SyncServer::answerSyncDelta(
        deltaBenchRequest(clientStatus), form, deltaStore().db,
        [](const std::string&) { return false; }, "/cache");
    return reply ? reply->getRawDataLen() : 0;
}

/// The sqlite3 shell printing every OBJECT row; its output read to the end.
void runSqliteShell(const std::string& path)
{
    Poco::Pipe out;
    Poco::ProcessHandle handle =
        Poco::Process::launch("sqlite3", {path, "select * from OBJECT;"}, nullptr, &out, nullptr);
    Poco::PipeInputStream stream(out);
    char buffer[65536];
    while (stream.read(buffer, sizeof buffer) || stream.gcount() > 0) {
    }
    handle.wait();
}

double middle(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_WholeDelta(benchmark::State& state)
{
    Poco::Logger::get("Sync").setLevel("error");
    deltaStore();
    std::vector<double> delta, shell, peak;
    Poco::UInt64 bytes = 0;
    for (auto _ : state) {
        malloc_trim(0);
        const double before = statusBytes("VmRSS");
        resetPeak();
        delta.push_back(deltaSecondsOf([&] { bytes = askDelta(""); }));
        peak.push_back(statusBytes("VmHWM") - before);
        shell.push_back(deltaSecondsOf([] { runSqliteShell(deltaStore().path); }));
        if (bytes == 0) state.SkipWithError("no reply");
        state.SetIterationTime(delta.back());
    }
    state.counters["delta_ms"] = middle(delta) * 1e3;
    state.counters["sqlite3_ms"] = middle(shell) * 1e3;
    state.counters["ratio_sqlite3"] = middle(delta) / middle(shell);
    state.counters["reply_mb"] = bytes / 1048576.0;
    state.counters["peak_mb"] = middle(peak) / 1048576.0;
    state.counters["peak_per_reply"] = middle(peak) / static_cast<double>(bytes);
}
BENCHMARK(BM_WholeDelta)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_EmptyDelta(benchmark::State& state)
{
    const std::string status = deltaStore().status;
    std::vector<double> delta;
    for (auto _ : state) {
        Poco::UInt64 bytes = 0;
        delta.push_back(deltaSecondsOf([&] { bytes = askDelta(status); }));
        if (bytes == 0) state.SkipWithError("no reply");
        state.SetIterationTime(delta.back());
    }
    state.counters["delta_ms"] = middle(delta) * 1e3;
}
BENCHMARK(BM_EmptyDelta)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
