// What application plug-ins and the daily news check add to every log-in: bench_login's
// profile logged in and out (the log-out's pause driven) from three program folders in
// alternating rounds, each log-in through the whole log-in pass as the program makes it:
//   plain    no plug-ins, no news address (bench_login's log-in);
//   news     the news check due against the stand-in services' feed (HTTPS, a fresh
//            connection, the feed stored in the profile);
//   full     the news check due and ten application plug-ins in the program's "plugins"
//            folder (bench_plugins' plug-in: a signed manifest listing 500 files), loaded,
//            initialised and started by the log-in, stopped and unloaded by the log-out.
// Aim: the full log-in at most 100 ms above the plain one (added_ms). The news check's share
// is news_ms; every logger writes to a file, as the program's do.

#include "BenchSupport.h"
#include "LoginProfile.h"
#include "SignedPlugins.h"
#include "orvane/message/Clock.h"
#include "orvane/net/SSLSettingsAccessor.h"
#include "orvane/profile/ProfileManager.h"
#include "orvane/runner/PluginManager.h"
#include "orvane/runner/PluginManagerAccessor.h"
#include "orvane/settings/Config.h"
#include "orvane/settings/SettingsAccessor.h"
#include "orvane/usermanager/UserManager.h"
#include "orvane/usermanager/UserManagerAccessor.h"
#include "support/ServicesProcess.h"
#include "support/TlsTestSupport.h"

#include <benchmark/benchmark.h>

#include <Poco/AutoPtr.h>
#include <Poco/File.h>
#include <Poco/FileChannel.h>
#include <Poco/Logger.h>
#include <Poco/TemporaryFile.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace Orvane;

const int kLoginPluginCount = 10;
const Poco::Timestamp::TimeDiff kLoginDay = 24LL * 3600 * 1000000;

/// The wall clock moved on by a day before each log-in that must find the news check due.
std::atomic<Poco::Timestamp::TimeDiff> g_clockAhead{0};

/// A program folder: "config.xml" naming the news address (none: empty) and, for the full
/// log-in, the ten plug-ins.
class ProgramFolder {
public:
    ProgramFolder(const std::string& newsURL, bool plugins)
    {
        Poco::File(_folder.path()).createDirectories();
        std::ofstream(_folder.path() + "/config.xml")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<variantrow><rowentry><name>RSSURL"
               "</name><type>string</type><value>"
            << newsURL << "</value></rowentry></variantrow>\n";
        if (plugins)
            _plugins.reset(
                new Bench::SignedPlugins(_folder.path() + "/plugins", kLoginPluginCount));
    }

    /// Makes it the working folder and reads its settings, as the program does at start.
    void enter() const
    {
        if (::chdir(_folder.path().c_str()) != 0) throw std::runtime_error("chdir failed");
        Orvane::Settings()->getConfig()->init(Bench::loginDataRoot());
    }

private:
    Poco::TemporaryFile _folder;
    std::unique_ptr<Bench::SignedPlugins> _plugins;
};

struct LoginSetup {
    LoginSetup()
    {
        // The stand-in serves HTTPS with the test PKI's certificate: the process's TLS set-up,
        // made once, trusts its CA (made now, before the settings of the data root and
        // the program folders name another).
        Test::nameTestCAFile();
        Orvane::SSLSettings();
        Bench::loginDataRoot();
        Poco::Logger::setChannel("", Poco::AutoPtr<Poco::FileChannel>(new Poco::FileChannel(
                                         Bench::loginDataRoot() + "/bench-login.log")));
        Util::Clock::setSource([] { return Poco::Timestamp() + g_clockAhead.load(); });
        const std::string feed = "https://" + services.hostAndPort() + "/app/news/rss.xml";
        plain.reset(new ProgramFolder("", false));
        news.reset(new ProgramFolder(feed, false));
        full.reset(new ProgramFolder(feed, true));
    }

    Test::ServicesProcess services;
    std::unique_ptr<ProgramFolder> plain, news, full;
};

LoginSetup& setup()
{
    static LoginSetup made;
    return made;
}

/// One log-in and log-out from `folder`; the log-in's milliseconds into `login`, the
/// log-out's into `logout`. False when the log-in failed or loaded fewer plug-ins than
/// `plugins`.
bool loginFrom(const ProgramFolder& folder, std::size_t plugins, double& login, double& logout)
{
    folder.enter();
    g_clockAhead += kLoginDay + 1;  // the news check is due again
    Data::ProfileManager* profiles = Orvane::UserManager()->getProfileManager();
    std::string message;
    auto start = std::chrono::steady_clock::now();
    if (!profiles->loginProfile("bench", Bench::loginKey(), Bench::loginDataRoot(), false, message))
        return false;
    login = Bench::millisSince(start);
    std::vector<std::string> loaded;
    Orvane::PluginManager()->getApplicationPluginList(loaded);
    start = std::chrono::steady_clock::now();
    profiles->logoutProfile();
    logout = Bench::millisSince(start);
    return loaded.size() == plugins;
}

void BM_LoginWithPluginsAndNews(benchmark::State& state)
{
    LoginSetup& s = setup();
    std::vector<double> plain, news, full, fullLogout, plainLogout;
    bool fullFirst = false;
    for (auto _ : state) {
        double plainMs = 0, newsMs = 0, fullMs = 0, plainOut = 0, newsOut = 0, fullOut = 0;
        bool ok = true;
        for (int turn = 0; turn < 3 && ok; ++turn) {
            switch ((turn + (fullFirst ? 2 : 0)) % 3) {
            case 0:
                ok = loginFrom(*s.plain, 0, plainMs, plainOut);
                break;
            case 1:
                ok = loginFrom(*s.news, 0, newsMs, newsOut);
                break;
            default:
                ok = loginFrom(*s.full, kLoginPluginCount, fullMs, fullOut);
            }
        }
        fullFirst = !fullFirst;
        if (!ok) {
            state.SkipWithError("a log-in failed or did not load the plug-ins");
            return;
        }
        plain.push_back(plainMs);
        news.push_back(newsMs);
        full.push_back(fullMs);
        plainLogout.push_back(plainOut);
        fullLogout.push_back(fullOut);
        state.SetIterationTime(fullMs / 1000);
    }
    // The feed reached the profile: the stand-in logged its requests.
    std::ifstream requests(s.services.dataFolder() + "/news/requests.log");
    std::size_t fetched = 0;
    for (std::string line; std::getline(requests, line);)
        fetched += line == "GET /app/news/rss.xml 200" ? 1 : 0;
    if (fetched < 2 * plain.size()) {
        // The news lines of the log say why.
        std::ifstream log(Bench::loginDataRoot() + "/bench-login.log");
        std::string why;
        for (std::string line; std::getline(log, line);)
            if (line.find("RSS") != std::string::npos) why = line;
        state.SkipWithError(("the news check did not fetch the feed: " + why).c_str());
        return;
    }

    state.counters["plain_p50_ms"] = Bench::median(plain);
    state.counters["news_p50_ms"] = Bench::median(news);
    state.counters["full_p50_ms"] = Bench::median(full);
    state.counters["added_ms"] = Bench::median(full) - Bench::median(plain);
    state.counters["news_ms"] = Bench::median(news) - Bench::median(plain);
    state.counters["plain_logout_p50_ms"] = Bench::median(plainLogout);
    state.counters["full_logout_p50_ms"] = Bench::median(fullLogout);
}
BENCHMARK(BM_LoginWithPluginsAndNews)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(15);

}  // namespace
