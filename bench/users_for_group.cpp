// A large group's member page: "getusersforgroup" for a group of 1,000 members through the
// command service (posted through the sync proxy, the gate, the handler and its reply, back to
// the waiting thread), on an encrypted "profile.db" whose peers have names (with markup to
// escape), pictures of 2 KiB and, for every other one, an online mark. Beside it, in the same
// run and alternating with it, the bare form: one plain SQL query over the same database
// (its own connection, same key) written into the same document with the same escaping.
// Aim: at most twice the bare form. The counter "manager_share" is the part of the command
// spent in the per-peer calls of the peer manager (online and blocked marks), timed apart.

#include "BenchSupport.h"
#include "orvane/dispatch/Accessors.h"
#include "orvane/dispatch/EventNotifierServiceAccessor.h"
#include "orvane/dispatch/MessageWorkNotification.h"
#include "orvane/dispatch/SyncProxyService.h"
#include "orvane/dispatch/TimerServiceAccessor.h"
#include "orvane/message/Clock.h"
#include "orvane/profile/ConfigDb.h"
#include "orvane/profile/PeerManager.h"
#include "orvane/profile/ProfileManager.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/settings/Config.h"
#include "orvane/settings/ConfigEx.h"
#include "orvane/settings/IniConfigManager.h"
#include "orvane/settings/MiscSettings.h"
#include "orvane/settings/SettingsAccessor.h"
#include "orvane/storage/wxSQLite3Database.h"
#include "orvane/storage/wxSQLite3ResultSet.h"
#include "orvane/storage/wxSQLite3Statement.h"
#include "orvane/usermanager/UserManager.h"
#include "orvane/usermanager/UserManagerAccessor.h"
#include "orvane/util/Checksum.h"
#include "orvane/util/EncodeString.h"
#include "orvane/util/Sleeper.h"

#include <Poco/AutoPtr.h>
#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/File.h>
#include <Poco/TemporaryFile.h>
#include <Poco/Timespan.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

using namespace Orvane;

namespace {

const int kGroupMembers = 1000;
const int kMemberPictureBytes = 2048;
const char* const kMembersGroup = "3f2c8a4e-6d1b-4c7a-9e5f-0a1b2c3d4e5f";
const char* const kMembersOwner = "owner@orvane.example";

std::string membersKey() { return Util::getSHA1Hash("bench members password"); }

std::string memberText(int i) { return "member" + std::to_string(i) + "~home@orvane.example"; }

/// The profile "members": one public group of kGroupMembers members besides the owner.
void fillMembersProfile(const std::string& path)
{
    {
        Misc::ConfigDb db;  // the schema, as profile creation makes it
        db.openDB(path, membersKey());
        db.setConfigValue("PROFILE", "PEERID", kMembersOwner);
    }
    wxSQLite3Database db;
    db.Open(path, membersKey());
    db.Begin();
    wxSQLite3Statement group = db.PrepareStatement(
        "insert into GROUPTABLE (GROUPID, GROUPNAME, DESCRIPTION, PASSWORD, STATUSSET, GROUPTYPE, "
        "ROOTPASSWORD, ROOTSEED, MASTERPASSWORD) values (?, 'Big', 'a group', ?, '', 1, '', '', "
        "?)");
    group.Bind(1, kMembersGroup);
    group.Bind(2, kMembersGroup);
    group.Bind(3, kMembersGroup);
    group.ExecuteUpdate();
    wxSQLite3Statement peer = db.PrepareStatement(
        "insert into PEER (PEERID, EMAILID, LASTONLINE, NAME, LOCATION, GMTOFFSET, IMAGE) "
        "values (?, ?, '2019-06-01 10:00:00', ?, 'Here & there', 3600, ?)");
    wxSQLite3Statement member = db.PrepareStatement(
        "insert into PEERGROUP (PEERID, GROUPID, MEMBERSTATUS, UPDATEDVERSION, UPDATEDPEER, "
        "CREATEDVERSION, CREATEDPEER, ISDELETED) values (?, ?, ?, ?, 'x', ?, 'x', 0)");
    const std::vector<unsigned char> picture(kMemberPictureBytes, 0x89);
    for (int i = -1; i < kGroupMembers; ++i) {
        const std::string id = i < 0 ? std::string(kMembersOwner) : memberText(i);
        peer.Bind(1, id);
        peer.Bind(2, "m" + std::to_string(i) + "@mail.example");
        peer.Bind(3, "Member <" + std::to_string(i) + "> & co");
        peer.Bind(4, picture.data(), static_cast<int>(picture.size()));
        peer.ExecuteUpdate();
        peer.Reset();
        member.Bind(1, id);
        member.Bind(2, kMembersGroup);
        member.Bind(3, i < 0 ? "O" : "M");
        member.Bind(4, static_cast<long long>(i + 2));
        member.Bind(5, static_cast<long long>(i + 2));
        member.ExecuteUpdate();
        member.Reset();
    }
    db.Commit();
}

/// The data root with the profile "members", logged in through the process's command service,
/// which is started on the dispatcher with the sync proxy; every other member marked online.
const std::string& membersDataRoot()
{
    static Poco::TemporaryFile dir;
    static bool made = [] {
        Poco::File(dir.path() + "/profiles/members/userdata").createDirectories();
        Orvane::Settings()->getConfig()->init(dir.path());
        Orvane::Settings()->getConfigEx()->init(dir.path(), -1, -1);
        Orvane::Settings()->getMisc()->init(dir.path(), "orvane.example");
        Orvane::Settings()->getIniConfigManager()->init();
        fillMembersProfile(dir.path() + "/profiles/members/profile.db");
        Util::Sleeper::setSource([](long) {});
        Orvane::SyncProxyService()->startup(Orvane::Dispatcher());
        Orvane::EventNotifierService()->startup(Orvane::Dispatcher());
        Orvane::TimerService()->startup(Orvane::Dispatcher());
        System::UserManager* service = Orvane::UserManager();
        std::string message;
        if (!service->getProfileManager()->loginProfile("members", membersKey(), dir.path(), false,
                                                        message))
            return false;
        service->startup(Orvane::Dispatcher());
        for (int i = 0; i < kGroupMembers; i += 2)
            service->getPeerManager()->processPeerLookupOnline(Data::PeerID(memberText(i)), false,
                                                               false);
        return true;
    }();
    static const std::string none;
    return made ? dir.path() : none;
}

Data::MessagePtr membersRequest()
{
    Data::MessagePtr request =
        Util::MessageUtil::createNewMessage("UserManager", "getusersforgroup");
    request->setAuthKey(Data::AuthKey(Data::AuthKey::AUTH_SOURCE_UI, Data::AuthKey::AUTH_ROLE_OWNER,
                                      Data::AuthKey::AUTH_LOCATION_LOCAL));
    Util::MessageUtil::addHTTPRequest(request, std::string("groupid=") + kMembersGroup, "GET",
                                      "/core/getusersforgroup");
    return request;
}

/// One request for the member page through the sync proxy: its reply's body in `body`;
/// microseconds until the final reply.
double memberPage(std::string& body)
{
    Data::MessagePtr request = membersRequest();
    const auto start = std::chrono::steady_clock::now();
    System::SyncProxyTokenPtr token = Orvane::SyncProxyService()->SyncProxyMessage(request);
    for (;;) {
        Poco::AutoPtr<Poco::Notification> n(token->queue.waitDequeueNotification(5000));
        if (n) {
            const Data::MessagePtr reply =
                static_cast<System::MessageWorkNotification*>(n.get())->message();
            if (System::SyncProxyService::isFinalReply(reply)) {
                body.assign(reinterpret_cast<const char*>(reply->getRawData()),
                            static_cast<std::size_t>(reply->getRawDataLen()));
                break;
            }
        }
        if (token->cancelled) break;
    }
    return Bench::microsSince(start);
}

/// The number of peer elements of a page.
int peersOf(const std::string& page)
{
    int count = 0;
    for (std::string::size_type at = page.find("<peer>"); at != std::string::npos;
         at = page.find("<peer>", at + 1))
        ++count;
    return count;
}

std::string bareElement(const char* name, const std::string& text)
{
    std::string xml = std::string("<") + name + ">";
    Util::EncodeString(text, xml);
    return xml + "</" + name + ">";
}

/// The bare form: the members' rows in one query, written as the command writes them. The
/// online marks come from a set in memory.
std::size_t bareMembers(wxSQLite3Database& db, const std::set<std::string>& online)
{
    wxSQLite3Statement query = db.PrepareStatement(
        "select t1.PEERID, t1.EMAILID, t1.NAME, t1.LOCATION, t1.GMTOFFSET, t1.IMAGE from PEER t1 "
        "join PEERGROUP t2 on t1.PEERID = t2.PEERID where t2.GROUPID = ? and t2.ISDELETED = 0");
    query.Bind(1, kMembersGroup);
    wxSQLite3ResultSet rows = query.ExecuteQuery();
    const Poco::Timestamp now = Util::Clock::now();
    std::string xml = "<users>";
    while (rows.NextRow()) {
        const std::string id = rows.GetStdString(0);
        if (id == kMembersOwner) continue;
        int length = 0;
        rows.GetBlob(5, length);
        const std::string base = id.substr(0, id.find_first_of("~@"));
        const std::string local = Poco::DateTimeFormatter::format(
            now + Poco::Timespan(rows.GetInt(4), 0), Poco::DateTimeFormat::SORTABLE_FORMAT);
        xml += "<peer>" + bareElement("peerid", id) + bareElement("nickname", base) +
               bareElement("displayname", rows.GetStdString(2)) +
               bareElement("email", rows.GetStdString(1)) +
               bareElement("location", rows.GetStdString(3)) + bareElement("localtime", local) +
               (online.count(id) ? "<status>Online</status>" : "<status>Offline</status>") +
               "<blocked>0</blocked></peer>";
    }
    xml += "</users>";
    return xml.size();
}

/// The per-peer calls of the peer manager that the command makes for every member.
double managerCallsMicros()
{
    Data::PeerManager* peers = Orvane::UserManager()->getPeerManager();
    const auto start = std::chrono::steady_clock::now();
    int marks = 0;
    for (int i = 0; i < kGroupMembers; ++i) {
        const Data::PeerID id(memberText(i));
        marks += peers->getPeerOnline(id) ? 1 : 0;
        marks += peers->isPeerBlocked(id) ? 1 : 0;
    }
    benchmark::DoNotOptimize(marks);
    return Bench::microsSince(start);
}

void BM_GroupMemberPage(benchmark::State& state)
{
    const std::string root = membersDataRoot();
    if (root.empty()) {
        state.SkipWithError("the profile could not be logged in");
        return;
    }
    wxSQLite3Database db;
    db.Open(root + "/profiles/members/profile.db", membersKey());
    std::set<std::string> online;
    for (int i = 0; i < kGroupMembers; i += 2) online.insert(memberText(i));
    std::string page;
    memberPage(page);
    if (peersOf(page) != kGroupMembers) {
        state.SkipWithError(
            ("the member page holds " + std::to_string(peersOf(page)) + " peers").c_str());
        return;
    }
    std::vector<double> commands, bares, calls;
    for (auto _ : state) {
        const double command = memberPage(page);
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(bareMembers(db, online));
        const double bare = Bench::microsSince(start);
        commands.push_back(command);
        bares.push_back(bare);
        calls.push_back(managerCallsMicros());
        state.SetIterationTime(command / 1e6);
    }
    const double command = Bench::median(commands);
    const double bare = Bench::median(bares);
    const auto spread = Bench::ratioSpread(commands, bares);
    state.counters["command_p50_ms"] = command / 1000;
    state.counters["bare_p50_ms"] = bare / 1000;
    state.counters["ratio_to_bare"] = bare > 0 ? command / bare : 0;
    state.counters["ratio_min"] = spread.first;
    state.counters["ratio_max"] = spread.second;
    state.counters["manager_share"] = command > 0 ? Bench::median(calls) / command : 0;
    state.counters["page_bytes"] = static_cast<double>(page.size());
}
BENCHMARK(BM_GroupMemberPage)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace
