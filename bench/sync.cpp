// The record sync at its two scales.
//
// Group member lists: two in-process nodes, each with an encrypted profile database holding
// one group; B lacks 10,000 of A's member records (8,000 new members, peers B does not know,
// and 2,000 changed ones). One sync step through the real factories and bytes (request, cut,
// reply, rebuild, apply, save), beside a plain SQLite copy of the same PEERGROUP and PEER rows
// from A's database into a copy of B's (one transaction, prepared inserts). Counters: each
// phase's milliseconds, the copy's, and the ratio.
//
// The sync plug-in's scale, in memory: 100,000 records of 5 peers, 10,000 of them missing on
// the other side; cut plus apply, beside inserting the same 10,000 records into a std::map by
// id.

#include "orvane/context/ProfileAccess.h"
#include "orvane/message/Message.h"
#include "orvane/profile/ConfigDb.h"
#include "orvane/profile/DataSyncManager.h"
#include "orvane/profile/DataSyncStore.h"
#include "orvane/profile/DataSyncStrategy.h"
#include "orvane/profile/Group.h"
#include "orvane/profile/GroupDataRecord.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/storage/wxSQLite3Database.h"
#include "orvane/storage/wxSQLite3ResultSet.h"
#include "orvane/storage/wxSQLite3Statement.h"
#include "orvane/util/UUIDUtil.h"

#include <benchmark/benchmark.h>

#include <Poco/File.h>
#include <Poco/TemporaryFile.h>

#include <algorithm>
#include <malloc.h>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace Orvane;
using DataSync::DataSyncRecordPtr;
using DataSync::DataSyncStatusSet;
using DataSync::DataSyncStore;

namespace {

typedef std::chrono::steady_clock Clock;

double millisSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// openNode and plainCopy must use the same key, because the plain copy opens files that openNode
// created.
const char* const kKey = "bench key";
const Poco::UUID kGroup("6f1c2a4e-0d3b-4c5e-8f70-112233445566");
const Data::PeerID kNodeA("alice@127.0.0.1");
const Data::PeerID kNodeB("bob@127.0.0.2");

// Stands in for a logged-in profile while the group benchmark runs. It answers with node A's id
// throughout, even while B's half of a step is running.
class LoggedIn : public Util::ProfileAccess {
public:
    bool isProfileLoggedIn() const override { return true; }
    Data::PeerID getPeerID() const override { return kNodeA; }
};

Data::PeerID memberID(int i)
{
    return Data::PeerID("member" + std::to_string(i) + "@host" + std::to_string(i % 7) +
                        ".example");
}

// A profile database with the one group, empty member list.
std::unique_ptr<Misc::ConfigDb> openNode(const std::string& path)
{
    std::unique_ptr<Misc::ConfigDb> db(new Misc::ConfigDb());
    if (!db->openDB(path, kKey)) return nullptr;
    // The group is added just when the file lacks it, so reopening a node's database in
    // mid-benchmark keeps the group and its saved members.
    if (!db->groupGet(kGroup.toString())) {
        db->groupAdd(Data::GroupPtr(new Data::Group(
            kGroup, "bench", "", "pw", Data::RawDataPtr(new Data::RawData(Poco::UInt64(0))), "",
            Data::Group::GROUP_PRIVATE, "", "", "")));
    }
    return db;
}

// Reads the group's records as the given node's store. The node's id goes in as a UUID made from
// its text, the same conversion that the version look-up in BM_GroupMemberSyncStep uses.
DataSyncStore load(Misc::ConfigDb& db, const Data::PeerID& node)
{
    DataSyncStore store;
    db.groupDataStoreGet(kGroup, Util::createUUIDFromString(node.toString()), store);
    return store;
}

struct Phases {
    double request = 0, cut = 0, bytes = 0, apply = 0, save = 0;
    double cutLoad = 0;  ///< the part of `cut` that loads A's store from its database
    size_t records = 0;
    // cutLoad is left out because its time is already inside cut; adding it would count the load
    // twice.
    double total() const { return request + cut + bytes + apply + save; }
};

// One step: B asks A for what it lacks and takes it in.
Phases syncStep(Misc::ConfigDb& a, Misc::ConfigDb& b)
{
    Phases phases;
    auto start = Clock::now();
    // This store serves the whole step: its state goes into the request, the delta is applied to
    // it, and it is what gets saved at the end.
    DataSyncStore requester = load(b, kNodeB);
    Data::MessagePtr request = Util::MessageUtil::createNewSyncMessage(
        "UserManager", "SYNCGROUPLIST", kNodeA, "UserManager", requester);
    Data::RawDataPtr wire;
    request->flatten(wire);
    // The responder is given a message parsed back from the flattened bytes, not the requester's
    // object, so the step pays for the same conversion as a real exchange.
    Data::MessagePtr received(new Data::Message(wire->getRawData(), wire->getTotalBytes()));
    phases.request = millisSince(start);

    start = Clock::now();
    DataSyncStore responder = load(a, kNodeA);
    // An interim reading: start is not reset here, so cut below covers both this load and the
    // building of the reply.
    phases.cutLoad = millisSince(start);
    Data::MessagePtr reply = Util::MessageUtil::createDeltaRecordsMessage(
        received, "UserManager", "APPLYGROUPLIST", kNodeB, "UserManager", responder);
    phases.cut = millisSince(start);

    start = Clock::now();
    // Lets go of the request's bytes, so that flatten starts from an empty pointer for the reply
    // as it did for the request.
    wire.reset();
    reply->flatten(wire);
    Data::MessagePtr answer(new Data::Message(wire->getRawData(), wire->getTotalBytes()));
    Data::VariantRow rows;
    rows.read(
        Data::RawDataPtr(new Data::RawData(answer->getRawData(), answer->getRawDataLen(), false)));
    std::vector<DataSyncRecordPtr> delta;
    delta.reserve(rows.getNumFields());
    // The reply's fields are named by position, "0", "1" and so on, so the records are rebuilt in
    // the order in which they were numbered.
    for (int i = 0; i < rows.getNumFields(); ++i) {
        Data::GroupDataRecordPtr record(new Data::GroupDataRecord());
        Data::RawDataPtr form = rows[std::to_string(i)].getRawData();
        record->fromRawData(form);
        delta.push_back(record);
    }
    phases.bytes = millisSince(start);
    // Counts the records that arrived, whether or not the apply below accepts them.
    phases.records = delta.size();

    start = Clock::now();
    // Besides the records, the reply carries both status sets as text and the remote peer's name;
    // the apply takes all three from here and not from A's store.
    Data::VariantRow& row = (*answer)["DataSync"];
    DataSync::LatestWinsSyncStrategy latest;
    DataSync::DataSyncManager manager;
    DataSync::DataSyncStats stats;
    const bool applied =
        manager.applyDeltaRecordSet(requester, DataSyncStatusSet(row["LocalStatus"].getString()),
                                    DataSyncStatusSet(row["RemoteStatus"].getString()),
                                    row["RemotePeer"].getString(), latest, delta, stats);
    phases.apply = millisSince(start);

    start = Clock::now();
    // A refused delta is not written, so B's database keeps its earlier records and the save phase
    // shows next to nothing.
    if (applied) b.groupDataStoreSave(requester);
    phases.save = millisSince(start);
    return phases;
}

// Copies every column of each row `select` gives into `insert`.
void copyRows(wxSQLite3ResultSet rows, wxSQLite3Statement& insert)
{
    while (rows.NextRow()) {
        for (int column = 0; column < rows.GetColumnCount(); ++column) {
            // Result columns count from 0 but statement parameters from 1, so column 0 binds to
            // parameter 1.
            const int parameter = column + 1;
            switch (rows.GetColumnType(column)) {
            case 1:  // integer
                // Read as 64 bits because version columns hold values far beyond the range of an
                // int.
                insert.Bind(parameter, rows.GetInt64(column));
                break;
            case 2:  // float
                insert.Bind(parameter, rows.GetDouble(column));
                break;
            case 3:  // text
                insert.Bind(parameter, rows.GetStdString(column));
                break;
            case 4: {  // blob
                int length = 0;
                // SQLite owns this memory and keeps it just for the current row, so the insert has
                // to run before NextRow is called again.
                const unsigned char* blob = rows.GetBlob(column, length);
                insert.Bind(parameter, blob, length);
                break;
            }
            default:
                // SQLite keeps bindings across a reset, so a null must be bound explicitly;
                // otherwise the previous row's value would be inserted in its place.
                insert.BindNull(parameter);
            }
        }
        insert.ExecuteUpdate();
        insert.Reset();
    }
}

// The plain copy of the member rows newer than `since` and their peers, from A into `target`.
double plainCopy(const std::string& source, const std::string& target, Poco::Int64 since)
{
    wxSQLite3Database from;
    from.Open(source, kKey);
    wxSQLite3Database to;
    to.Open(target, kKey);
    // The clock starts after both files are open, so opening them and setting up the key are not
    // charged to the copy. The sync step likewise gets databases that are already open.
    const auto start = Clock::now();
    to.Begin();
    // The comparison is strict: since is the version B already holds from A, so a row at exactly
    // that version is not copied again.
    wxSQLite3Statement members =
        from.PrepareStatement("SELECT * FROM PEERGROUP WHERE GROUPID = ? AND UPDATEDVERSION > ?");
    members.Bind(1, kGroup.toString());
    members.Bind(2, static_cast<long long>(since));
    // The eight placeholders rely on PEERGROUP having eight columns in the same order in both
    // files; the PEER insert below relies on seven in the same way. A change to either table needs
    // a change here. OR REPLACE lets a changed member overwrite the row already in the target.
    wxSQLite3Statement insertMember =
        to.PrepareStatement("INSERT OR REPLACE INTO PEERGROUP VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    copyRows(members.ExecuteQuery(), insertMember);
    // The join applies the same group and version test as the member query, so it brings the peers
    // of changed members as well as those of new ones.
    wxSQLite3Statement peers =
        from.PrepareStatement("SELECT P.* FROM PEER P JOIN PEERGROUP G ON P.PEERID = G.PEERID "
                              "WHERE G.GROUPID = ? AND G.UPDATEDVERSION > ?");
    peers.Bind(1, kGroup.toString());
    peers.Bind(2, static_cast<long long>(since));
    wxSQLite3Statement insertPeer =
        to.PrepareStatement("INSERT OR REPLACE INTO PEER VALUES (?, ?, ?, ?, ?, ?, ?)");
    copyRows(peers.ExecuteQuery(), insertPeer);
    to.Commit();
    return millisSince(start);
}

// Each iteration builds two fresh databases, brings B level with A, changes A, and then times one
// step and one plain copy from the same starting point. Only the step's phases go into the
// reported time; the set-up and the copy stay outside it.
void BM_GroupMemberSyncStep(benchmark::State& state)
{
    Util::ProfileAccess::install(std::make_shared<LoggedIn>());
    for (auto _ : state) {
        Poco::TemporaryFile dir;
        Poco::File(dir.path()).createDirectories();
        const std::string aPath = dir.path() + "/a.db", bPath = dir.path() + "/b.db",
                          copyPath = dir.path() + "/copy.db";
        auto a = openNode(aPath);
        auto b = openNode(bPath);
        // 3,000 members on both sides, then 2,000 of them changed and 8,000 added on A.
        DataSyncStore store = load(*a, kNodeA);
        for (int i = 0; i < 3000; ++i)
            store.addNewRecord(DataSyncRecordPtr(new Data::GroupDataRecord(memberID(i), "M")));
        a->groupDataStoreSave(store);
        // An untimed step that gives B the first 3,000 members, so that the measured one has to
        // carry just the later changes.
        syncStep(*a, *b);
        store = load(*a, kNodeA);
        for (int i = 0; i < 2000; ++i) {
            auto member = boost::dynamic_pointer_cast<Data::GroupDataRecord>(
                store.getRecord(Util::createUUIDFromString(memberID(i).toString())));
            // Turns members 0 to 1,999 from "M" to "O". With the 8,000 added below (3,000 to
            // 10,999), A is then 10,000 records ahead of B.
            member->setMemberStatus("O");
            store.updateRecord(member);
        }
        for (int i = 3000; i < 11000; ++i)
            store.addNewRecord(DataSyncRecordPtr(new Data::GroupDataRecord(memberID(i), "M")));
        a->groupDataStoreSave(store);
        // Read before the measured step, which would move B's version for A forward and leave the
        // plain copy with no rows to select.
        const Poco::Int64 since =
            load(*b, kNodeB)
                .getSyncStatusSet()
                .getVersion(Util::createUUIDFromString(kNodeA.toString()).toString());
        // B is closed while its file is copied, so that no open connection has work outstanding on
        // it. The copy has to come before the step, so that both methods start from a B that lacks
        // the same records.
        b->closeDB();
        Poco::File(bPath).copyTo(copyPath);
        b = openNode(bPath);

        const Phases phases = syncStep(*a, *b);
        const double copy = plainCopy(aPath, copyPath, since);
        // The library takes seconds and the phases are in milliseconds: a total of 250 becomes
        // 0.25.
        state.SetIterationTime(phases.total() / 1000);
        state.counters["records"] = static_cast<double>(phases.records);
        state.counters["request_ms"] = phases.request;
        state.counters["cut_ms"] = phases.cut;
        state.counters["cut_load_ms"] = phases.cutLoad;
        state.counters["bytes_ms"] = phases.bytes;
        state.counters["apply_ms"] = phases.apply;
        state.counters["save_ms"] = phases.save;
        state.counters["sync_ms"] = phases.total();
        state.counters["copy_ms"] = copy;
        state.counters["sync_per_copy"] = phases.total() / copy;
        a->closeDB();
        b->closeDB();
    }
    Util::ProfileAccess::install(nullptr);
}
BENCHMARK(BM_GroupMemberSyncStep)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// 5 peers with 20,000 records each; the requester has each peer's first 18,000.
struct MemoryScale {
    // Fills both stores from one loop over 100,000 records. Versions rise with every record, so
    // whatever the requester lacks from a peer is newer than everything it has from that peer.
    MemoryScale() : responder("files", "", "me"), requester("files", "", "you")
    {
        Poco::Int64 version = 137000000000000000LL;
        std::vector<DataSyncStatusSet> seen(1);
        for (int i = 0; i < 100000; ++i) {
            const std::string peer = "peer" + std::to_string(i % 5);
            // The record's position within its peer. Record 89,999 is peer4's number 17,999 and
            // goes to both sides; record 90,000 is peer0's number 18,000 and is the first one
            // missing, which leaves the last 10,000.
            const int perPeer = i / 5;
            ++version;
            const Data::PeerID id("file" + std::to_string(i) + "@h");
            const DataSync::DataSyncRecord header(Util::createUUIDFromString(id.toString()),
                                                  version, peer, version, peer, 0);
            DataSyncRecordPtr record(new Data::GroupDataRecord(header, id, "M"));
            responder.addSyncRecord(record);
            if (perPeer < 18000) {
                // The requester gets an object of its own with the same header, so the two stores
                // do not share a record that either might change.
                requester.addSyncRecord(
                    DataSyncRecordPtr(new Data::GroupDataRecord(header, id, "M")));
            } else {
                missing.push_back(record);
            }
        }
        responder.clearDirtyRecords();
        requester.clearDirtyRecords();
    }
    DataSyncStore responder;
    DataSyncStore requester;
    std::vector<DataSyncRecordPtr> missing;
};

void BM_InMemoryCutAndApply(benchmark::State& state)
{
    static MemoryScale scale;
    std::vector<double> mapMillis, cutMillis, applyMillis;
    size_t cut = 0;
    for (auto _ : state) {
        // The apply adds to the requester, so each iteration works on a new copy; a reused store
        // would have nothing left to fetch after the first round. The copy is made before the
        // clock starts.
        DataSyncStore requester(scale.requester);
        const DataSyncStatusSet requested(requester.getSyncStatusSet());
        const DataSyncStatusSet remote(scale.responder.getSyncStatusSet());
        // The last iteration's store was freed just now: hand its memory back first, so that
        // neither side of the comparison pays for tidying the allocator.
        malloc_trim(0);

        auto start = Clock::now();
        DataSync::DataSyncManager cutter;
        const std::vector<DataSyncRecordPtr> delta =
            cutter.getDeltaRecordSet(scale.responder, requester.getSyncStatusSet());
        cutMillis.push_back(millisSince(start));
        // A second clock for the apply alone. The first keeps running from the cut, so the
        // iteration time spans both.
        const auto applyStart = Clock::now();
        DataSync::LatestWinsSyncStrategy latest;
        DataSync::DataSyncManager manager;
        DataSync::DataSyncStats stats;
        manager.applyDeltaRecordSet(requester, requested, remote, "me", latest, delta, stats);
        applyMillis.push_back(millisSince(applyStart));
        state.SetIterationTime(millisSince(start) / 1000);
        cut = delta.size();

        std::map<Poco::UUID, DataSyncRecordPtr> plain;
        start = Clock::now();
        // The map stores pointers to records that already exist, so this baseline pays for nodes,
        // UUID comparisons and pointer copies, not for building records.
        for (const DataSyncRecordPtr& record : scale.missing)
            plain.insert(std::make_pair(record->getID(), record));
        mapMillis.push_back(millisSince(start));
        benchmark::DoNotOptimize(plain.size());
    }
    // Takes its values by copy, so sorting leaves the caller's order alone. It needs at least one
    // value; for 20 it returns index 10, the higher of the two middle ones.
    auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    state.counters["records"] = static_cast<double>(cut);
    state.counters["cut_ms"] = median(cutMillis);
    state.counters["apply_ms"] = median(applyMillis);
    state.counters["map_insert_ms"] = median(mapMillis);
}
// The library reports the mean time of the 20 iterations while the counters are medians, so cut_ms
// and apply_ms need not add up to the time shown.
BENCHMARK(BM_InMemoryCutAndApply)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
