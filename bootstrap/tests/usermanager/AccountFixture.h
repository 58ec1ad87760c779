#pragma once
// The account commands under test: a service of their own with the real profile manager, on
// the process's dispatcher and sync proxy, beside the stand-in services program (identity and
// mail) and a fresh data root.

#include "usermanager/CommandServiceSupport.h"

#include "orvane/profile/ManagerOwner.h"
#include "orvane/usermanager/UserManager.h"
#include "orvane/usermanager/UserManagerAccessor.h"
#include "support/ManualClock.h"
#include "support/ScopedWorkingDir.h"
#include "support/ServicesProcess.h"
#include "support/SharedServices.h"
#include "support/TlsTestSupport.h"
#include "support/XmlLint.h"

#include <Poco/Net/HTMLForm.h>
#include <Poco/Path.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Orvane {
namespace Test {

/// The recording managers, but the real profile manager.
class AccountFactory : public RecordingFactory {
public:
    std::unique_ptr<Data::ProfileManager> makeProfileManager() override
    {
        realProfiles = new Data::ProfileManager();
        return std::unique_ptr<Data::ProfileManager>(realProfiles);
    }
    std::unique_ptr<Patch::UpdateManager> makeUpdateManager(Data::NetworkManager&) override
    {
        updates = new RecordingUpdateManager(log, *realProfiles);
        return std::unique_ptr<Patch::UpdateManager>(updates);
    }
    Data::ProfileManager* realProfiles = nullptr;
};

/// What a command result says, read by xmllint.
using Result = Envelope;

inline Result resultOf(const std::string& reply) { return envelopeOf(reply); }

/// The body of a reply.
inline std::string bodyOf(const Data::MessagePtr& reply)
{
    return std::string(reinterpret_cast<const char*>(reply->getRawData()),
                       static_cast<std::size_t>(reply->getRawDataLen()));
}

/// Where a request comes from: its key's source, role and location and the addresses the web
/// server puts into row "HTTPRequest" ("" leaves the field out).
struct Origin {
    int source = 70;
    int role = 100;
    int location = 100;
    std::string clientIP;
    std::string hostIP;
};

inline Origin localOwner() { return Origin(); }
inline Origin at(int location, const std::string& clientIP = "", int role = 100,
                 const std::string& hostIP = "")
{
    Origin origin;
    origin.location = location;
    origin.role = role;
    origin.clientIP = clientIP;
    origin.hostIP = hostIP;
    return origin;
}

/// The program folder of the tests, where resources.zip lies.
inline std::string programFolder()
{
    return Poco::Path(buildPath("ORVANE_RESOURCES_ZIP")).parent().toString();
}

/// A command service of its own over the real profile manager (AccountFactory), with the
/// event and timer services on a clock the test drives. The derived fixture calls
/// startService in its constructor and stopService first thing in its destructor.
class ProfileServiceTest : public ::testing::Test {
protected:
    ProfileServiceTest() : timerClock(std::make_shared<ManualTimerClock>()), timers(timerClock) {}

    /// Starts the sync proxy (once per process) and the service on `root`; log-in and log-out
    /// processing reach this service, not the process's. `beforeStartup` runs between the
    /// service's init and its startup.
    void startService(const std::function<void()>& beforeStartup = {})
    {
        static const bool proxyStarted = Orvane::SyncProxyService()->startup(Orvane::Dispatcher());
        (void)proxyStarted;
        service.reset(new System::UserManager(factory));
        factory.groups->service = service.get();
        profiles = factory.realProfiles;
        Data::ManagerOwner::registerAccessor(
            [this]() -> Data::ManagerOwner* { return service.get(); });
        notifier.startup(Orvane::Dispatcher());
        timers.startup(Orvane::Dispatcher());
        EXPECT_TRUE(service->init(root.path()));
        if (beforeStartup) beforeStartup();
        EXPECT_TRUE(service->startup(Orvane::Dispatcher()));
    }

    /// Logs out, stops the service and gives the process's service back its place.
    void stopService()
    {
        if (profiles->isProfileLoggedIn()) profiles->logoutProfile();
        service->shutdown();
        service.reset();
        Data::ManagerOwner::registerAccessor(
            []() -> Data::ManagerOwner* { return Orvane::UserManager(); });
        timers.shutdown();
        notifier.shutdown();
    }

    Util::ManualClock clock;  // the log-out's pause passes at once
    DataRoot root;
    std::shared_ptr<ManualTimerClock> timerClock;
    System::EventNotifierService notifier;
    System::TimerService timers;
    AccountFactory factory;
    std::unique_ptr<System::UserManager> service;
    Data::ProfileManager* profiles = nullptr;
};

class AccountTest : public ProfileServiceTest {
protected:
    AccountTest()
    {
        Orvane::Settings()->getConfigEx()->setValue("RemoteAdmin", Data::VariantField(false));
        startService([this] { profiles->setDomain(services.hostAndPort()); });
        service->onCoreStarted();
        for (const Data::MessagePtr& m : web.messages())
            sessionToken = (*m)["MS_ENV_SECURITY"]["S_TOKEN"].getString();
    }
    ~AccountTest() override { stopService(); }

    /// A command with a form body and the origin's key and addresses.
    static Data::MessagePtr request(const std::string& operation, const std::string& body = "",
                                    const Origin& origin = Origin())
    {
        Data::MessagePtr m = Util::MessageUtil::createNewMessage("UserManager", operation);
        m->setAuthKey(Data::AuthKey(static_cast<Data::AuthKey::AuthSource>(origin.source),
                                    static_cast<Data::AuthKey::AuthRole>(origin.role),
                                    static_cast<Data::AuthKey::AuthLocation>(origin.location)));
        if (!body.empty())
            m->setRawData(reinterpret_cast<const unsigned char*>(body.data()), body.size());
        Util::MessageUtil::addHTTPRequest(m, "", "POST", "/core/" + operation);
        if (!origin.clientIP.empty()) (*m)["HTTPRequest"]["HTTPClientIP"] = origin.clientIP;
        if (!origin.hostIP.empty()) (*m)["HTTPRequest"]["HTTPHostIP"] = origin.hostIP;
        return m;
    }

    /// The one reply to the command (null and a failure when none came).
    Data::MessagePtr reply(const std::string& operation, const std::string& body = "",
                           const Origin& origin = Origin())
    {
        Data::MessagePtr m = request(operation, body, origin);
        System::SyncProxyTokenPtr token = Orvane::SyncProxyService()->SyncProxyMessage(m);
        const std::vector<Data::MessagePtr> replies = collectReplies(*token);
        if (replies.size() != 1) {
            ADD_FAILURE() << "replies to " << operation << ": " << replies.size();
            return Data::MessagePtr();
        }
        return replies[0];
    }

    /// The body of the command's reply.
    std::string ask(const std::string& operation, const std::string& body = "",
                    const Origin& origin = Origin())
    {
        Data::MessagePtr answer = reply(operation, body, origin);
        return answer ? bodyOf(answer) : std::string();
    }

    /// The reply's cookie field ("" when absent).
    static std::string cookieField(const Data::MessagePtr& answer, const std::string& field)
    {
        if (!answer || !(*answer)["HTTPResponse"].hasField(field)) return std::string();
        return (*answer)["HTTPResponse"][field].getString();
    }

    /// Creates the profile through "createprofile" (locally); true when it answered 1.
    bool create(const std::string& name, const std::string& typed, const std::string& extra = "")
    {
        const Result r = resultOf(
            ask("createprofile", "profile=" + name + "&password=" + keyOf(typed) +
                                     "&email=" + name + "@example.org&hint=a+hint" + extra));
        EXPECT_EQ("1", r.result) << r.message;
        return r.result == "1";
    }

    ScopedWorkingDir cwd{programFolder()};
    ServicesProcess& services = SharedServices::fresh();
    Recorder web{"corehttpservice"};
    Recorder sync{"sync"};
    std::string sessionToken;
};

}  // namespace Test
}  // namespace Orvane
