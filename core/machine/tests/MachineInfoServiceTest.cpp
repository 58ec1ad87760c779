// "machineinfo" on the real dispatchers and sync proxy with a provider of fixed figures: the
// owner's XML, the refusals, other operations and the thread the work runs on.

#include "CoreMachineInfoService.h"

#include "orvane/dispatch/Accessors.h"
#include "orvane/dispatch/SyncProxyService.h"
#include "orvane/replies/HTTP.h"
#include "orvane/replies/MessageUtil.h"
#include "support/CapturedLog.h"
#include "support/DispatchTestSupport.h"

#include <Poco/Thread.h>
#include <gtest/gtest.h>

using Orvane::Core::CoreMachineInfo;
using Orvane::Core::CoreMachineInfoImpl;
using Orvane::Core::CoreMachineInfoService;
using Orvane::Data::AuthKey;
using Orvane::Data::MessagePtr;
using Orvane::Test::CapturedLog;
using Orvane::Test::hasLine;

namespace {

/// Fixed figures; notes the thread that asked.
class FixedMachineFigures : public CoreMachineInfoImpl {
public:
    // The string is borrowed, not owned, and has to outlive the provider.
    explicit FixedMachineFigures(std::string* thread, Poco::Int32 cpu = 7)
        : _thread(thread), _cpu(cpu)
    {
    }
    // Notes the name of whichever thread makes the call. Poco::Thread::current() is null on a
    // thread that Poco didn't start, such as the main thread, and the name is then empty.
    bool init() override
    {
        *_thread = Poco::Thread::current() ? Poco::Thread::current()->getName() : "";
        return true;
    }
    // Holds the characters XML must escape, so the reply shows whether the service does it.
    std::string getOSName() override { return "Linux <&> \"x\""; }
    // The last two bytes are one UTF-8 character, which has to reach the reply unchanged.
    std::string getOSVersion() override { return "6.1.0-\xc3\xa9"; }
    Poco::UInt64 getTotalMemory() override { return 16318480; }
    Poco::UInt64 getFreeMemory() override { return 9000000; }
    Poco::UInt64 getTotalSwap() override { return 2097152; }
    Poco::UInt64 getFreeSwap() override { return 1048576; }
    Poco::Int32 getCPULoad() override { return _cpu; }
    // 90061 s makes setUpTime() store 1 day, 25 hours and 1501 minutes, the numbers the XML test
    // expects.
    int updateUpTime() override
    {
        setUpTime(90061);
        return 0;
    }
    Poco::UInt64 getProcessMemory() override { return 51200; }

private:
    std::string* _thread;
    Poco::Int32 _cpu;
};

class MachineInfoServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The proxy is shared by the whole process. A local static runs its initialiser once, so
        // later tests find the proxy already started and don't start it again.
        static const bool proxy = Orvane::SyncProxyService()->startup(Orvane::Dispatcher());
        (void)proxy;
    }

    /// Starts the service with a provider whose CPU load is `cpu`.
    std::unique_ptr<CoreMachineInfoService> start(Poco::Int32 cpu = 7)
    {
        // Ownership nests: the service owns the CoreMachineInfo, which owns the provider. The
        // provider keeps a pointer to the fixture's thread string, which outlives the service a
        // test holds as a local.
        std::unique_ptr<CoreMachineInfoService> service(
            new CoreMachineInfoService(std::unique_ptr<CoreMachineInfo>(new CoreMachineInfo(
                std::unique_ptr<CoreMachineInfoImpl>(new FixedMachineFigures(&thread, cpu))))));
        // Each test calls shutdown() on the returned service before its pointer goes out of scope,
        // which pairs with this startup.
        service->startup(Orvane::Dispatcher());
        return service;
    }

    /// The body of the one reply to `operation` asked with `key` through the sync proxy.
    std::string ask(const std::string& operation, const AuthKey& key)
    {
        MessagePtr m = Orvane::Util::MessageUtil::createNewMessage("machineinfo", operation);
        m->setAuthKey(key);
        Orvane::System::SyncProxyTokenPtr token = Orvane::SyncProxyService()->SyncProxyMessage(m);
        const std::vector<MessagePtr> replies = Orvane::Test::collectReplies(*token);
        // ASSERT macros can't be used in a function that returns a value, so a wrong number of
        // replies is recorded as a failure and an empty body returned, which no caller accepts.
        if (replies.size() != 1) {
            ADD_FAILURE() << "replies: " << replies.size();
            return "";
        }
        const MessagePtr& r = replies.front();
        // Holds for refusals too: they arrive with status 200 and say in their XML that the
        // operation failed.
        EXPECT_EQ(200, (*r)["HTTPResponse"]["Status"].getInt());
        EXPECT_EQ("machineinfo", r->getFromService());
        // The length is passed along, so the body needs no terminating zero.
        return std::string(reinterpret_cast<const char*>(r->getRawData()),
                           static_cast<std::size_t>(r->getRawDataLen()));
    }

    // Written by the provider during a request and read by the test after ask() has returned with
    // the reply.
    std::string thread;
};

// The location is remote, yet this key is accepted: an owner at the user interface need not be
// local.
const AuthKey kOwnerBrowser(AuthKey::AUTH_SOURCE_UI, AuthKey::AUTH_ROLE_OWNER,
                            AuthKey::AUTH_LOCATION_REMOTE);

TEST_F(MachineInfoServiceTest, TheOwnerGetsTheFiguresAsOneLineOfXmlFromTheDeferredThread)
{
    auto service = start();
    EXPECT_EQ("<machineinfos><machineinfo><totalmemory>16318480</totalmemory>"
              "<freememory>9000000</freememory><processmemory>51200</processmemory>"
              "<totalswap>2097152</totalswap><freeswap>1048576</freeswap><cpuload>7</cpuload>"
              "<osname>Linux &lt;&amp;&gt; &quot;x&quot;</osname>"
              "<osversion>6.1.0-\xc3\xa9</osversion><machineuptimedays>1</machineuptimedays>"
              "<machineuptimehours>25</machineuptimehours>"
              "<machineuptimeminutes>1501</machineuptimeminutes></machineinfo></machineinfos>",
              ask("getinfo", kOwnerBrowser));
    // Proves that the figures were collected on the deferred thread and not on the test's own,
    // which would have left an empty or different name.
    EXPECT_EQ("DeferredDispatcher", thread);
    service->shutdown();
}

TEST_F(MachineInfoServiceTest, AProviderWithoutCpuSourcePrintsTheUnsignedPattern)
{
    // The load is printed as an unsigned 32-bit number, so -1 becomes 2^32 - 1 = 4294967295.
    auto service = start(-1);
    EXPECT_NE(std::string::npos,
              ask("getinfo", kOwnerBrowser).find("<cpuload>4294967295</cpuload>"));
    service->shutdown();
}

TEST_F(MachineInfoServiceTest, OtherCallersAndOperationsGetARefusalAtOnce)
{
    auto service = start();
    CapturedLog log("CoreMachineInfoService");
    struct Case {
        const char* what;
        std::string operation;
        AuthKey key;
        std::string type;
        std::string message;
        bool logged;
    };
    // The peer has the owner role and a local place and is still refused, so the source of the key
    // counts as well as the role. The unknown operation comes from an accepted key: its reply
    // carries the operation's own name as type, has no message, and logs no failed authentication.
    const std::vector<Case> cases = {
        {"a guest's browser", "getinfo",
         AuthKey(AuthKey::AUTH_SOURCE_UI, AuthKey::AUTH_ROLE_GUEST, AuthKey::AUTH_LOCATION_LOCAL,
                 "bob"),
         "AuthenticationFailed", "Bad Role", true},
        {"a peer", "getinfo",
         AuthKey(AuthKey::AUTH_SOURCE_NETWORK, AuthKey::AUTH_ROLE_OWNER,
                 AuthKey::AUTH_LOCATION_LOCAL),
         "AuthenticationFailed", "Bad Role", true},
        {"anonymous", "getinfo", AuthKey(), "AuthenticationFailed", "Bad Role", true},
        {"another operation", "setinfo", kOwnerBrowser, "setinfo", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Counted before the request, so that a line left by an earlier case can't pass for one of
        // this case.
        const std::size_t before = log.lines().size();
        std::string type, message;
        // Starts as the opposite of what is expected, so the check below passes only if the parser
        // really set it.
        bool success = true;
        ASSERT_TRUE(
            Orvane::Util::HTTP::parseXMLResult(ask(c.operation, c.key), type, success, message));
        EXPECT_EQ(c.type, type);
        EXPECT_FALSE(success);
        EXPECT_EQ(c.message, message);
        const std::vector<CapturedLog::Line> lines = log.lines();
        // Both parts are needed: the log must have grown during this case, and its newest line
        // must be the refusal.
        const bool logged = lines.size() > before &&
                            lines.back().text == "MachineInfoService: Failed Authentication for "
                                                 "onMessage";
        EXPECT_EQ(c.logged, logged);
    }
    service->shutdown();
}

}  // namespace
