// A newcomer to a public group of 1,000 members, in the nodes harness: from a member's
// "GROUPHELLO" to the newcomer's saved list and member events (its request, the member's
// delta, the records checked, applied and saved). Beside it, a plain SQLite copy of the same
// 1,000 PEERGROUP and PEER rows from the member's database into the newcomer's. The counter
// "checks_share" is the part of the newcomer's handling spent vetting the received records.

#include "TwoNodeHarness.h"
#include "orvane/storage/wxSQLite3ResultSet.h"
#include "orvane/storage/wxSQLite3Statement.h"
#include "profile/GroupMemberDelta.h"

#include <benchmark/benchmark.h>

#include <Poco/Logger.h>
#include <Poco/Message.h>

#include <chrono>
#include <string>
#include <vector>

using namespace Orvane;
using namespace Orvane::Test;

namespace {

const int kMembers = 1000;
const int kBlobColumn = 4;  // SQLite's type code of a blob

// The member "north" whose public group has kMembers members besides itself; the newcomer
// "south" holds its copy of the group with only itself.
struct Setup {
    Setup() : member(net.add("north")), newcomer(net.add("south"))
    {
        Data::GroupPtr group = net.createGroup(member, "Big", Data::Group::GROUP_PUBLIC);
        id = group->getGroupID();
        net.as(member, [&] {
            DataSync::DataSyncStore store;
            member.db().groupDataStoreGet(id, Util::createUUIDFromString(member.id.toString()),
                                          store);
            for (int i = 0; i < kMembers; ++i) {
                store.addNewRecord(DataSync::DataSyncRecordPtr(
                    new Data::GroupDataRecord(identityOf("member" + std::to_string(i)), "M")));
            }
            member.db().groupDataStoreSave(store);
        });
        net.join(newcomer, member, id, false);
        TwoNodeHarness::clear(member);
        TwoNodeHarness::clear(newcomer);
    }
    TwoNodeHarness net;
    Node& member;
    Node& newcomer;
    Poco::UUID id;
};

void BM_NewcomerTakesInTheMemberList(benchmark::State& state)
{
    Poco::Logger::setLevel("UserManager", Poco::Message::PRIO_ERROR);
    double checks = 0;
    double handling = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<Setup> setup(new Setup());
        state.ResumeTiming();
        TwoNodeHarness& net = setup->net;
        net.as(setup->member, [&] {
            setup->member.groups().sendGroupHelloMessage(setup->newcomer.id, setup->id);
        });
        net.step();  // the newcomer's request
        net.step();  // the member's delta
        InFlight delta = net.take();
        const auto start = std::chrono::steady_clock::now();
        net.deliver(delta);
        handling += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        // The vetting alone, on the same records.
        Data::Message inner(delta.wrapper->getRawData(), delta.wrapper->getRawDataLen());
        const Data::RawDataPtr raw(
            new Data::RawData(inner.getRawData(), inner.getRawDataLen(), false));
        DataSync::DataSyncStore empty;
        const auto vetStart = std::chrono::steady_clock::now();
        std::vector<Data::GroupDataRecordPtr> records;
        std::vector<Data::GroupMemberDelta::Skipped> skipped;
        Data::GroupMemberDelta::readRecords(raw, records, skipped);
        Data::GroupMemberDelta::admit(records, empty, delta.from->id, skipped);
        checks +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - vetStart).count();
        if (net.members(setup->newcomer, setup->id).size() != kMembers + 2)
            state.SkipWithError("the newcomer's list is not whole");
        setup.reset();
        state.ResumeTiming();
    }
    state.counters["checks_share"] = handling > 0 ? checks / handling : 0;
}
BENCHMARK(BM_NewcomerTakesInTheMemberList)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same rows copied with plain SQLite statements in one transaction.
void BM_PlainCopyOfTheRows(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<Setup> setup(new Setup());
        wxSQLite3Database& from = TwoNodeHarness::connectionOf(setup->member);
        wxSQLite3Database& to = TwoNodeHarness::connectionOf(setup->newcomer);
        const std::string group = setup->id.toString();
        state.ResumeTiming();
        to.ExecuteUpdate("BEGIN;");
        for (const char* table : {"PEER", "PEERGROUP"}) {
            wxSQLite3ResultSet rows = from.ExecuteQuery(
                std::string("SELECT * FROM ") + table +
                (std::string(table) == "PEERGROUP" ? " WHERE GROUPID = '" + group + "'" : ""));
            const int columns = rows.GetColumnCount();
            std::string insert = std::string("INSERT OR REPLACE INTO ") + table + " VALUES (";
            for (int c = 0; c < columns; ++c) insert += c ? ", ?" : "?";
            insert += ");";
            wxSQLite3Statement statement = to.PrepareStatement(insert);
            while (rows.NextRow()) {
                for (int c = 0; c < columns; ++c) {
                    if (rows.IsNull(c)) {
                        statement.BindNull(c + 1);
                    } else if (rows.GetColumnType(c) == kBlobColumn) {
                        int length = 0;
                        const unsigned char* bytes = rows.GetBlob(c, length);
                        statement.Bind(c + 1, bytes, length);
                    } else {
                        statement.Bind(c + 1, rows.GetStdString(c));
                    }
                }
                statement.ExecuteUpdate();
                statement.Reset();
            }
        }
        to.ExecuteUpdate("COMMIT;");
        state.PauseTiming();
        setup.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PlainCopyOfTheRows)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
