// The web server's question for every request: is this client's address blocked? A
// non-loopback address that no record matches, with 100 allow and 100 deny records on an
// encrypted profile database, for both values of "IPAllowAll" (which is read from the
// database at every call). Aim: p50 under 20 us.
//
// Beside it, in the same run and alternating call by call, the read of "IPAllowAll" alone:
// the benchmark reports its share of the question's time.

#include "BenchSupport.h"
#include "orvane/profile/ConfigDb.h"
#include "orvane/profile/ConfigManager.h"
#include "orvane/profile/IPData.h"
#include "orvane/profile/NetworkManager.h"
#include "orvane/profile/ProfileManager.h"
#include "orvane/settings/Config.h"
#include "orvane/settings/ConfigEx.h"
#include "orvane/settings/IniConfigManager.h"
#include "orvane/settings/MiscSettings.h"
#include "orvane/settings/SettingsAccessor.h"
#include "orvane/usermanager/UserManager.h"
#include "orvane/usermanager/UserManagerAccessor.h"
#include "orvane/util/Checksum.h"
#include "orvane/util/Sleeper.h"

#include <benchmark/benchmark.h>

#include <Poco/File.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/TemporaryFile.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace {

using Orvane::Bench::median;
using Orvane::Bench::microsSince;

using namespace Orvane;

const int Records = 100;  // of each kind

std::string key() { return Util::getSHA1Hash("bench password"); }

// 10.<i>.0.0 - 10.<i>.0.255 allowed, 172.16.<i>.0 - 172.16.<i>.255 denied.
void fill(const std::string& path)
{
    Misc::ConfigDb db;
    db.openDB(path, key());
    db.setConfigValue("PROFILE", "PEERID", "bench@orvane.example");
    for (int i = 0; i < Records; ++i) {
        const std::string a = "10." + std::to_string(i) + ".0.";
        const std::string d = "172.16." + std::to_string(i) + ".";
        db.ipAuthRecordAdd(Data::IPData("IPV4", Poco::Net::IPAddress(a + "0"),
                                        Poco::Net::IPAddress(a + "255"), 1));
        db.ipAuthRecordAdd(Data::IPData("IPV4", Poco::Net::IPAddress(d + "0"),
                                        Poco::Net::IPAddress(d + "255"), 0));
    }
    db.closeDB();
}

// The profile "bench" logged in through the local service, its records loaded.
System::UserManager* loggedIn()
{
    static Poco::TemporaryFile dir;
    static System::UserManager* owner = [] {
        Poco::File(dir.path() + "/profiles/bench/userdata").createDirectories();
        Orvane::Settings()->getConfig()->init(dir.path());
        Orvane::Settings()->getConfigEx()->init(dir.path(), -1, -1);
        Orvane::Settings()->getMisc()->init(dir.path(), "orvane.example");
        Orvane::Settings()->getIniConfigManager()->init();
        fill(dir.path() + "/profiles/bench/profile.db");
        Util::Sleeper::setSource([](long) {});
        System::UserManager* service = Orvane::UserManager();
        std::string message;
        if (!service->getProfileManager()->loginProfile("bench", key(), dir.path(), false,
                                                        message)) {
            return static_cast<System::UserManager*>(nullptr);
        }
        service->getNetworkManager()->processNetworkOnline();
        return service;
    }();
    return owner;
}

void BM_IsIPBlocked(benchmark::State& state)
{
    System::UserManager* owner = loggedIn();
    if (!owner) {
        state.SkipWithError("login failed");
        return;
    }
    const bool allowAll = state.range(0) == 1;
    owner->getConfigManager()->setConfigValue("PROFILE", "IPAllowAll", allowAll ? "1" : "0");
    Data::NetworkManager* network = owner->getNetworkManager();
    Data::ProfileManager* profiles = owner->getProfileManager();
    const Poco::Net::IPAddress client("198.18.0.1");  // matches no record: every record is tried
    std::vector<double> checks, reads;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        const bool blocked = network->isIPBlocked(client);
        const double check = microsSince(start);
        if (blocked == allowAll) {
            state.SkipWithError("unexpected answer");
            break;
        }
        start = std::chrono::steady_clock::now();  // the read alone, not timed for the benchmark
        benchmark::DoNotOptimize(profiles->allowConnectionsFromAllIPs());
        reads.push_back(microsSince(start));
        checks.push_back(check);
        state.SetIterationTime(check / 1e6);
    }
    const double check = median(checks);
    state.counters["p50_us"] = check;
    state.counters["read_p50_us"] = median(reads);
    state.counters["read_share"] = check > 0 ? median(reads) / check : 0;
}
BENCHMARK(BM_IsIPBlocked)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
