// A profile's log-in and log-out, as felt at every log-in: an encrypted "profile.db" holding a
// few years of use (500 peers in 20 groups, 20,000 activity entries, 5,000 mails), no
// plug-ins, the log-out's pause driven. Aim: log-in p50 under 50 ms with a warm cache.
//
// Beside it, in the same run, the two database opens a log-in makes (the password check on
// a temporary connection, then the profile's own): the log-in reports their share.

#include "BenchSupport.h"
#include "LoginProfile.h"
#include "orvane/profile/ConfigDb.h"
#include "orvane/profile/ProfileManager.h"
#include "orvane/usermanager/UserManager.h"
#include "orvane/usermanager/UserManagerAccessor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace {

using Orvane::Bench::median;
using Orvane::Bench::millisSince;

using namespace Orvane;

using Bench::loginDataRoot;
using Bench::loginKey;

// The two opens of a log-in: a temporary connection that checks the key, then the profile's.
double twoOpensMillis(const std::string& path)
{
    const auto start = std::chrono::steady_clock::now();
    {
        Misc::ConfigDb probe;
        probe.openDB(path, loginKey());
        probe.closeDB();
    }
    Misc::ConfigDb db;
    db.openDB(path, loginKey());
    db.closeDB();
    return millisSince(start);
}

void BM_TwoDatabaseOpens(benchmark::State& state)
{
    const std::string path = loginDataRoot() + "/profiles/bench/profile.db";
    std::vector<double> opens;
    for (auto _ : state) {
        const double ms = twoOpensMillis(path);
        opens.push_back(ms);
        state.SetIterationTime(ms / 1000);
    }
    state.counters["p50_ms"] = median(opens);
}
BENCHMARK(BM_TwoDatabaseOpens)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_LoginLogout(benchmark::State& state)
{
    const std::string root = loginDataRoot();
    Data::ProfileManager* profiles = Orvane::UserManager()->getProfileManager();
    std::vector<double> logins, logouts, opens;
    for (auto _ : state) {
        std::string message;
        auto start = std::chrono::steady_clock::now();
        if (!profiles->loginProfile("bench", loginKey(), root, false, message)) {
            state.SkipWithError(("login failed: " + message).c_str());
            break;
        }
        const double login = millisSince(start);
        start = std::chrono::steady_clock::now();
        profiles->logoutProfile();
        const double logout = millisSince(start);
        logins.push_back(login);
        logouts.push_back(logout);
        state.SetIterationTime((login + logout) / 1000);
        opens.push_back(twoOpensMillis(root + "/profiles/bench/profile.db"));  // not timed
    }
    const double login = median(logins);
    state.counters["login_p50_ms"] = login;
    state.counters["logout_p50_ms"] = median(logouts);
    state.counters["opens_p50_ms"] = median(opens);
    state.counters["opens_share"] = login > 0 ? median(opens) / login : 0;
}
BENCHMARK(BM_LoginLogout)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
