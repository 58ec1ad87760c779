// The cost of the page codec: 100,000 inserts in one transaction and 100,000 random primary-key
// reads (each its own statement run, so its own read transaction), on a plain and on an
// encrypted database of the same content, about four times SQLite's default page cache
// (2000 KiB); one row read again and again on each (the header page read at every
// transaction's start dominates); and the cost of decrypting one page.

#include "storage/PageCodec.h"
#include "orvane/storage/wxSQLite3Database.h"
#include "orvane/storage/wxSQLite3ResultSet.h"
#include "orvane/storage/wxSQLite3Statement.h"

#include <benchmark/benchmark.h>

#include <Poco/File.h>
#include <Poco/TemporaryFile.h>

#include <random>
#include <string>
#include <vector>

namespace {

const int Rows = 100000;

std::string keyOf(bool encrypted) { return encrypted ? "bench password" : ""; }

// A fresh folder for the benchmark's files, removed at exit.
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

std::string fileOf(bool encrypted, const std::string& name)
{
    return folder() + "/" + name + (encrypted ? "-encrypted.db" : "-plain.db");
}

void insertRows(wxSQLite3Database& db)
{
    db.ExecuteUpdate("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, value INTEGER)");
    db.Begin();
    wxSQLite3Statement insert =
        db.PrepareStatement("INSERT INTO t(id, name, value) VALUES (?, ?, ?)");
    std::string name(60, 'n');
    for (int i = 1; i <= Rows; ++i) {
        name[i % 60] = static_cast<char>('a' + i % 26);
        insert.Bind(1, i);
        insert.Bind(2, name);
        insert.Bind(3, i * 7);
        insert.ExecuteUpdate();
    }
    db.Commit();
}

/// Opens the file of rows the read cases share, writing it first when it is not there yet.
void openReadFile(wxSQLite3Database& db, bool encrypted)
{
    const std::string path = fileOf(encrypted, "read");
    if (!Poco::File(path).exists()) {
        wxSQLite3Database writer;
        writer.Open(path, keyOf(encrypted));
        insertRows(writer);
    }
    db.Open(path, keyOf(encrypted));
}

void BM_Insert100k(benchmark::State& state)
{
    const bool encrypted = state.range(0) != 0;
    const std::string path = fileOf(encrypted, "insert");
    for (auto _ : state) {
        state.PauseTiming();
        for (const char* suffix : {"", "-journal"}) {
            Poco::File file(path + suffix);
            if (file.exists()) file.remove(false);
        }
        wxSQLite3Database db;
        db.Open(path, keyOf(encrypted));
        state.ResumeTiming();
        insertRows(db);
    }
    state.SetItemsProcessed(state.iterations() * Rows);
}

void BM_RandomReads100k(benchmark::State& state)
{
    wxSQLite3Database db;
    openReadFile(db, state.range(0) != 0);
    wxSQLite3Statement select = db.PrepareStatement("SELECT name, value FROM t WHERE id = ?");
    std::mt19937 random(42);
    std::uniform_int_distribution<int> ids(1, Rows);
    long long sum = 0;
    for (auto _ : state) {
        for (int i = 0; i < Rows; ++i) {
            select.Bind(1, ids(random));
            wxSQLite3ResultSet row = select.ExecuteQuery();
            sum += row.GetInt(1);
            select.Reset();
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * Rows);
}

// One row read again and again, each read its own transaction (as a command's look-up of a
// record is): every read begins by reading the file's header page again.
void BM_RepeatedRead(benchmark::State& state)
{
    wxSQLite3Database db;
    openReadFile(db, state.range(0) != 0);
    wxSQLite3Statement select = db.PrepareStatement("SELECT name, value FROM t WHERE id = ?");
    long long sum = 0;
    for (auto _ : state) {
        select.Bind(1, 4242);
        wxSQLite3ResultSet row = select.ExecuteQuery();
        sum += row.GetInt(1);
        select.Reset();
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}

void BM_DecryptPage(benchmark::State& state)
{
    Orvane::Storage::PageCodec codec;
    codec.SetKey("bench password", 14);
    std::vector<unsigned char> page(4096, 0x5a);
    unsigned int number = 1;
    for (auto _ : state) {
        codec.DecryptPage(number++ % 2000 + 1, page.data(), 4096);
        benchmark::DoNotOptimize(page.data());
    }
    state.SetBytesProcessed(state.iterations() * 4096);
}

}  // namespace

BENCHMARK(BM_Insert100k)->ArgName("encrypted")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RandomReads100k)->ArgName("encrypted")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RepeatedRead)->ArgName("encrypted")->Arg(0)->Arg(1);
BENCHMARK(BM_DecryptPage)->Unit(benchmark::kNanosecond);
