// The sync storage of the embedded client and of the server, each beside its yardstick:
//
// - a folder scan pass over 100,000 unchanged files in 1,000 folders, pacing settings at 0,
//   beside `find` printing path, size and time of the same tree; aim at most 2x `find`.
//   Beside it: the same pass at the default pacing (the work measured, the pauses it asks
//   added: 5 s before the walk, 50 ms before each folder), and the time a fresh tree of that
//   size needs to enter the store at that pace (101 files a pass), extrapolated from ten
//   measured passes (their mean work, and the pauses each later pass asks, which grow as it
//   walks through the folders already recorded);
// - saveDataStore of 100,000 new records and loadDataStore of them, client and server
//   database, beside a plain prepared insert and select of the same rows in one
//   transaction; aim at most 2x each.
//
// The files and databases are in a temporary folder (TMPDIR), warm in the kernel's caches.
#include "clients/sync/FSSyncDB.h"
#include "clients/sync/FolderCacheActivity.h"
#include "plugins/sync/SyncServerDB.h"

#include "orvane/activity/InterruptibleWait.h"
#include "orvane/message/VariantField.h"
#include "orvane/settings/ConfigEx.h"
#include "orvane/settings/SettingsAccessor.h"
#include "orvane/storage/wxSQLite3Database.h"
#include "orvane/storage/wxSQLite3ResultSet.h"
#include "orvane/storage/wxSQLite3Statement.h"
#include "orvane/util/UUIDUtil.h"

#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/TemporaryFile.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace Orvane;

const int kFolders = 1000;
const int kFilesPerFolder = 100;
const int kRecords = 100000;

double secondsOf(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

const std::string& folder()
{
    static Poco::TemporaryFile dir;
    static bool made = [] {
        Poco::File(dir.path()).createDirectories();
        return true;
    }();
    (void)made;
    return dir.path();
}

/// A tree of kFolders folders of kFilesPerFolder small files below `root`.
void makeTree(const std::string& root)
{
    for (int d = 0; d < kFolders; ++d) {
        const std::string dir = root + "/folder" + std::to_string(d);
        Poco::File(dir).createDirectories();
        for (int f = 0; f < kFilesPerFolder; ++f)
            std::ofstream(dir + "/file" + std::to_string(f) + ".txt") << d << ' ' << f;
    }
}

void setPacing(int pass, int perFolder, int files)
{
    Orvane::Settings()->getConfigEx()->setValue("SyncScanPassPauseMs", pass);
    Orvane::Settings()->getConfigEx()->setValue("SyncScanFolderPauseMs", perFolder);
    Orvane::Settings()->getConfigEx()->setValue("SyncScanFilesPerPass", files);
}

/// The pauses the passes ask for, recorded instead of waited for.
struct DrivenPauses {
    DrivenPauses()
    {
        Util::InterruptibleWait::setSource([this](long ms) {
            std::lock_guard<std::mutex> lock(mutex);
            asked += ms;
        });
    }
    ~DrivenPauses() { Util::InterruptibleWait::setSource(nullptr); }
    long take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        const long all = asked;
        asked = 0;
        return all;
    }
    std::mutex mutex;
    long asked = 0;
};

bool runPass(const std::string& sync, const boost::shared_ptr<Sync::FSSyncDB>& db)
{
    Sync::FolderCacheActivity scan(sync, db, "client", "bench");
    scan.start();
    scan.wait();
    return scan.isLimitReached();
}

/// `find` printing path, size and time of every entry, its output read to the end.
void runFind(const std::string& root)
{
    Poco::Pipe out;
    Poco::ProcessHandle handle =
        Poco::Process::launch("find", {root, "-printf", "%P %s %T@\\n"}, nullptr, &out, nullptr);
    Poco::PipeInputStream stream(out);
    char buffer[65536];
    while (stream.read(buffer, sizeof buffer) || stream.gcount() > 0) {
    }
    handle.wait();
}

/// The unchanged tree and a client database that holds all of it.
struct ScannedTree {
    ScannedTree() : sync(folder() + "/unchanged"), db(new Sync::FSSyncDB())
    {
        makeTree(sync);
        db->openDB(folder() + "/unchanged.db", "");
        setPacing(0, 0, 0);
        runPass(sync, db);
    }
    std::string sync;
    boost::shared_ptr<Sync::FSSyncDB> db;
};

void BM_ScanPassUnchanged(benchmark::State& state)
{
    static ScannedTree tree;
    std::vector<double> ours, theirs;
    for (auto _ : state) {
        setPacing(0, 0, 0);
        const double took = secondsOf([&] { runPass(tree.sync, tree.db); });
        state.SetIterationTime(took);
        ours.push_back(took);
        theirs.push_back(secondsOf([&] { runFind(tree.sync); }));
    }
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    const double scan = ours[ours.size() / 2], find = theirs[theirs.size() / 2];
    state.counters["scan_ms"] = scan * 1e3;
    state.counters["find_ms"] = find * 1e3;
    state.counters["ratio_find"] = scan / find;

    // The default pacing: the pass's work with its pauses driven, plus the pauses it asked.
    DrivenPauses pauses;
    setPacing(5000, 50, 101);
    const double work = secondsOf([&] { runPass(tree.sync, tree.db); });
    state.counters["default_pacing_s"] = work + pauses.take() / 1e3;
}
BENCHMARK(BM_ScanPassUnchanged)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

/// Folders a pass at 101 files a pass enters to record files 101 (k - 1) + 1 ... 101 k of
/// a fresh tree: the sync folder, then every folder up to the one holding the last file.
long foldersEntered(long k)
{
    const long lastFile = std::min<long>(101 * k, kRecords);
    return 1 + (lastFile + kFilesPerFolder - 1) / kFilesPerFolder;
}

void BM_FreshTreeAtDefaultPace(benchmark::State& state)
{
    const std::string sync = folder() + "/fresh";
    makeTree(sync);
    for (auto _ : state) {
        boost::shared_ptr<Sync::FSSyncDB> db(new Sync::FSSyncDB());
        const std::string path = folder() + "/fresh.db";
        if (Poco::File(path).exists()) Poco::File(path).remove();
        db->openDB(path, "");
        DrivenPauses pauses;
        setPacing(5000, 50, 101);
        double work = 0;
        long asked = 0;
        const int kMeasured = 10;
        for (int i = 0; i < kMeasured; ++i) {
            work += secondsOf([&] { runPass(sync, db); });
            asked += pauses.take();
        }
        state.SetIterationTime(work + asked / 1e3);
        // The passes the whole tree needs, each with its own pauses and the mean work.
        const long passes = (kRecords + 100) / 101;
        double total = 0;
        for (long k = 1; k <= passes; ++k) total += 5.0 + 0.05 * foldersEntered(k);
        total += passes * work / kMeasured;
        state.counters["ten_passes_s"] = work + asked / 1e3;
        state.counters["mean_work_ms"] = work / kMeasured * 1e3;
        state.counters["passes"] = static_cast<double>(passes);
        state.counters["whole_tree_h"] = total / 3600;
    }
}
BENCHMARK(BM_FreshTreeAtDefaultPace)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// -- saving and loading a store --------------------------------------------------------------

const char* const kPlainSchema =
    "CREATE TABLE OBJECT (OBJID TEXT PRIMARY KEY, TYPE INTEGER, NAME TEXT, PARENT TEXT, "
    "FULLPATH TEXT, SIZE INTEGER, MODIFIED INTEGER, ATTRIBS TEXT, FLAGS TEXT, FRIENDLY TEXT, "
    "UPDATEDVERSION integer, UPDATEDPEER TEXT, CREATEDVERSION integer, CREATEDPEER TEXT, "
    "ISDELETED integer);";

/// kRecords new file records in a store of the local peer "me".
void fillStore(DataSync::DataSyncStore& store)
{
    store.init("FSDATASTORE", "", "me");
    for (int i = 0; i < kRecords; ++i) {
        const std::string parent = "folder" + std::to_string(i / kFilesPerFolder);
        const std::string name = "file" + std::to_string(i % kFilesPerFolder) + ".txt";
        const std::string full = parent + "\\" + name;
        store.addNewRecord(DataSync::DataSyncRecordPtr(
            new Sync::FSSyncRecord(Util::createUUIDFromString(parent + "/" + name), 1, name, parent,
                                   full, i, 137000000000000000LL + i, "", "", "bench")));
    }
}

/// The same rows through one prepared insert in one transaction.
void plainInsert(const std::string& path, const DataSync::DataSyncStore& store)
{
    wxSQLite3Database db;
    db.Open(path);
    db.ExecuteUpdate(kPlainSchema);
    db.Begin();
    wxSQLite3Statement st = db.PrepareStatement(
        "insert into OBJECT values (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, "
        "?14, ?15);");
    for (const auto& entry : store.getRecords()) {
        const Sync::FSSyncRecord& r = static_cast<const Sync::FSSyncRecord&>(*entry.second);
        st.Bind(1, r.getID().toString());
        st.Bind(2, r.getType());
        st.Bind(3, r.getName());
        st.Bind(4, r.getParent());
        st.Bind(5, r.getFullPath());
        st.Bind(6, static_cast<long long>(r.getSize()));
        st.Bind(7, static_cast<long long>(r.getModified()));
        st.Bind(8, r.getAttribs());
        st.Bind(9, r.getFlags());
        st.Bind(10, r.getFriendly());
        st.Bind(11, static_cast<long long>(r.getUpdateVersion()));
        st.Bind(12, r.getUpdatePeer());
        st.Bind(13, static_cast<long long>(r.getCreatedVersion()));
        st.Bind(14, r.getCreatedPeer());
        st.Bind(15, r.isDeleted() ? 1 : 0);
        st.ExecuteUpdate();
    }
    db.Commit();
}

/// Every row and column read back through one prepared select.
long plainSelect(const std::string& path)
{
    wxSQLite3Database db;
    db.Open(path);
    wxSQLite3Statement st = db.PrepareStatement("select * from OBJECT;");
    wxSQLite3ResultSet rs = st.ExecuteQuery();
    long rows = 0;
    std::vector<std::string> texts(9);
    long long numbers = 0;
    while (rs.NextRow()) {
        texts[0] = rs.GetString(0);
        numbers += rs.GetInt(1);
        texts[1] = rs.GetString(2);
        texts[2] = rs.GetString(3);
        texts[3] = rs.GetString(4);
        numbers += rs.GetInt64(5) + rs.GetInt64(6);
        texts[4] = rs.GetString(7);
        texts[5] = rs.GetString(8);
        texts[6] = rs.GetString(9);
        numbers += rs.GetInt64(10) + rs.GetInt64(12) + rs.GetInt(14);
        texts[7] = rs.GetString(11);
        texts[8] = rs.GetString(13);
        ++rows;
    }
    benchmark::DoNotOptimize(numbers);
    return rows;
}

template <class DB>
void saveAndLoad(benchmark::State& state, const char* name)
{
    std::vector<double> save, insert, load, select;
    for (auto _ : state) {
        DataSync::DataSyncStore store;
        fillStore(store);
        const std::string ours = folder() + "/" + name + ".db";
        const std::string plain = folder() + "/" + name + "-plain.db";
        for (const std::string& file : {ours, plain}) {
            if (Poco::File(file).exists()) Poco::File(file).remove();
        }
        DB db;
        db.openDB(ours, "");
        int count = 0;
        save.push_back(secondsOf([&] { db.saveDataStore(store, count); }));
        insert.push_back(secondsOf([&] { plainInsert(plain, store); }));
        DataSync::DataSyncStore loaded;
        load.push_back(secondsOf([&] { db.loadDataStore("me", loaded); }));
        long rows = 0;
        select.push_back(secondsOf([&] { rows = plainSelect(plain); }));
        if (count != kRecords || loaded.totalCount() != kRecords || rows != kRecords)
            state.SkipWithError("rows missing");
        state.SetIterationTime(save.back() + load.back());
    }
    auto mid = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    state.counters["save_ms"] = mid(save) * 1e3;
    state.counters["insert_ms"] = mid(insert) * 1e3;
    state.counters["ratio_save"] = mid(save) / mid(insert);
    state.counters["load_ms"] = mid(load) * 1e3;
    state.counters["select_ms"] = mid(select) * 1e3;
    state.counters["ratio_load"] = mid(load) / mid(select);
}

void BM_ClientStore(benchmark::State& state) { saveAndLoad<Sync::FSSyncDB>(state, "client"); }
BENCHMARK(BM_ClientStore)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ServerStore(benchmark::State& state)
{
    saveAndLoad<SyncServer::SyncServerDB>(state, "server");
}
BENCHMARK(BM_ServerStore)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
