// The port-mapping service against the stand-in gateway of orvane-services.

#include "UPnPService.h"

#include "orvane/dispatch/Accessors.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/profile/ProfileManager.h"
#include "orvane/usermanager/APINetworkManager.h"
#include "orvane/usermanager/UserManager.h"
#include "orvane/usermanager/UserManagerAccessor.h"
#include "support/CapturedLog.h"
#include "support/DispatchTestSupport.h"
#include "support/ProfileSupport.h"
#include "support/ScopedWorkingDir.h"
#include "support/ServicesProcess.h"
#include "support/SharedServices.h"

#include <Poco/Net/ServerSocket.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace Orvane::Test;
using Orvane::Core::UPnPService;
using Orvane::Data::AuthKey;
using Orvane::Data::MessagePtr;

namespace {

// Used both to lay out the profile and to log it in; SetUp fails when the two differ.
const std::string kUPnPProfileKey = keyOf("upnp password");

/// The gateway actions of a log that change or read a mapping, without their code.
std::vector<std::string> mappingActions(const std::vector<std::string>& log)
{
    // "PortMapping" is part of AddPortMapping, DeletePortMapping and GetSpecificPortMappingEntry,
    // so all three are kept in their order. Other requests, such as those that find the gateway,
    // drop out and cannot upset the exact comparisons.
    std::vector<std::string> actions;
    for (const std::string& line : log)
        if (line.find("PortMapping") != std::string::npos) actions.push_back(line);
    return actions;
}

// The record of an accepted mapping, with the same port outside and inside. The very last 0 is the
// result code, after a lease duration of 0; the refused attempt in the failure test ends in 606
// instead.
std::string addLine(int port)
{
    const std::string p = std::to_string(port);
    return "AddPortMapping NewRemoteHost= NewExternalPort=" + p +
           " NewProtocol=TCP NewInternalPort=" + p +
           " NewInternalClient=127.0.0.1 NewEnabled=1 NewPortMappingDescription=Orvane "
           "NewLeaseDuration=0 0";
}
// The service's reading back of a mapping it has just added; `code` is 0 when the gateway answers
// it, 501 in the scripted failure.
std::string checkLine(int port, int code)
{
    return "GetSpecificPortMappingEntry NewRemoteHost= NewExternalPort=" + std::to_string(port) +
           " NewProtocol=TCP " + std::to_string(code);
}
std::string deleteLine(int port, int code)
{
    return "DeletePortMapping NewRemoteHost= NewExternalPort=" + std::to_string(port) +
           " NewProtocol=TCP " + std::to_string(code);
}

// Each test gets a logged-in profile, a gateway named in the settings and a service that is not
// yet started. A test calls start, drives the service with send, then compares the gateway's
// requests and the captured log.
class UPnPServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed assertion here skips the test body but not TearDown, which finds `started`
        // still false and leaves the service alone.
        ASSERT_TRUE(Orvane::UserManager()->init(""));
        layOutProfile(root, {"una", kUPnPProfileKey, "Una", "hint", "una@x.org"});
        std::string message;
        ASSERT_TRUE(Orvane::UserManager()->getProfileManager()->loginProfile(
            "una", kUPnPProfileKey, root.path(), false, message))
            << message;
        useGateway(services.gatewayURL());
    }
    void TearDown() override
    {
        // A test that shuts the service down itself sets `started` back to false, so it is not
        // shut down a second time here.
        if (started) service.shutdown();
        Orvane::UserManager()->getProfileManager()->logoutProfile();
        useGateway("");
    }

    /// Names the gateway's root description in the installation settings.
    void useGateway(const std::string& url)
    {
        // The file has to be written before init runs, and init runs while `in` is alive, so that
        // the working directory is the one holding this config.xml.
        writeFile(work.file("config.xml"),
                  "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<variantrow>\n<rowentry><name>"
                  "UPnPGatewayURL</name><type>string</type><value>" +
                      url + "</value></rowentry>\n</variantrow>\n");
        ScopedWorkingDir in(work.path());
        Orvane::Settings()->getConfig()->init(root.path());
    }

    /// Sets the profile's UPnP choice, then starts the service.
    void start(bool upnpOn)
    {
        // The choice is set before startup, so the service never runs with the choice of an
        // earlier start. If startup fails, the assertion leaves only this helper and `started`
        // stays false.
        Orvane::API::NetworkManager::UPnPEnable(upnpOn);
        ASSERT_TRUE(service.startup(Orvane::Dispatcher()));
        started = true;
    }

    /// Hands the service a message and waits until it has been handled.
    void send(const std::string& operation, const std::string& event = "",
              const AuthKey& key = Orvane::Util::MessageUtil::internalKey())
    {
        MessagePtr message = Orvane::Util::MessageUtil::createNewMessage(service.name(), operation);
        // Only the boot notifications carry an event name; ENABLE_UPNP and DISABLE_UPNP go without
        // the field.
        if (!event.empty()) (*message)["EVENT"]["EVENT_NAME"] = event;
        message->setAuthKey(key);
        // Counted before the message is handed over: a closing line logged at once would otherwise
        // be part of the starting count, and the wait would run to its deadline.
        const std::size_t before = handled();
        service.onMessage(Orvane::Dispatcher(), message);
        // The deadline only bounds a failing test; a handled message ends the wait within about 5
        // ms of its closing line.
        const auto end = std::chrono::steady_clock::now() + SAFETY_WAIT;
        while (handled() == before && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_GT(handled(), before) << operation << " was not handled";
    }
    void login() { send("BOOT_EVENT_NOTIFICATION", "BOOT_PROFILE_LOGIN_EVENT"); }

    /// The messages the service has finished with: the closing line of an action, or the
    /// error line of a refused one.
    std::size_t handled() const
    {
        std::size_t count = 0;
        for (const CapturedLog::Line& line : log.lines())
            if (line.text == "**** End UPnP Action... ***" ||
                line.text.find("Failed Authentication") != std::string::npos)
                ++count;
        return count;
    }
    /// The lines at information level and above, in order.
    std::vector<std::string> reported() const
    {
        std::vector<std::string> lines;
        // Poco numbers priorities from 1 for fatal to 8 for trace, so "at most information" keeps
        // the more severe lines and drops debug and trace.
        for (const CapturedLog::Line& line : log.lines())
            if (line.priority <= Poco::Message::PRIO_INFORMATION) lines.push_back(line.text);
        return lines;
    }
    // Asks the gateway through a separate client, so a test sees the mappings that really exist
    // and not what the service believes. The listing leaves requests of its own in the gateway's
    // record.
    std::string listed() const { return runTool("upnpc", {"-u", services.gatewayURL(), "-l"}).out; }

    DataRoot root;
    TempDir work;
    ServicesProcess& services = SharedServices::fresh();
    CapturedLog log{"UPnPService"};
    // Atomic because the service may ask for the port on its own thread while a test changes it.
    std::atomic<int> webPort{47011};
    // The service gets a function and not a number, so each question sees the port of that moment.
    // It is declared last but for the flag: members go in reverse order, so the log and the port
    // it uses outlive it.
    UPnPService service{[this] { return webPort.load(); }};
    bool started = false;
};

TEST_F(UPnPServiceTest, LogInMapsTheWebPortOnlyWithUPnPSwitchedOn)
{
    start(false);
    login();
    // Switched off, the login does not even look for a gateway, although the message is handled to
    // its end.
    EXPECT_TRUE(services.newGatewayRequests().empty());
    EXPECT_TRUE(reported().empty());
    EXPECT_FALSE(Orvane::API::NetworkManager::UPnPActive());

    // The same object is started again, so this also shows that the service can run a second time
    // after a shutdown.
    service.shutdown();
    started = false;
    start(true);
    login();
    // The mapping is added first and then read back; success is reported only after both.
    EXPECT_EQ((std::vector<std::string>{addLine(47011), checkLine(47011, 0)}),
              mappingActions(services.newGatewayRequests()));
    // The whole log can be compared because the first half reported nothing.
    EXPECT_EQ((std::vector<std::string>{"UPnP Device Found at : " + services.gatewayURL() +
                                            " urn:schemas-upnp-org:device:InternetGatewayDevice:1",
                                        "UPnP Port mapping successful on port 47011"}),
              reported());
    EXPECT_TRUE(Orvane::API::NetworkManager::UPnPActive());
    EXPECT_NE(std::string::npos, listed().find("TCP 47011->127.0.0.1:47011 'Orvane' '' 0"));
}

TEST_F(UPnPServiceTest, ASecondEnableChangesNothingEvenAfterThePortChanged)
{
    start(true);
    send("ENABLE_UPNP");
    // A second enable that mapped again would leave an add line for 47012. The gateway's requests
    // are fetched once, at the end, so the comparison covers both enables and the login.
    webPort = 47012;
    send("ENABLE_UPNP");
    login();
    EXPECT_EQ((std::vector<std::string>{addLine(47011), checkLine(47011, 0)}),
              mappingActions(services.newGatewayRequests()));
}

TEST_F(UPnPServiceTest, TheMappedPortIsRemovedAtLogOutDisableAndShutDown)
{
    enum Trigger { LogOut, Disable, ShutDown };
    struct Case {
        Trigger trigger;
        int portBeforeRemoval;  ///< the web server's port when the removal comes
    } cases[] = {{LogOut, 47011}, {Disable, 47011}, {ShutDown, 47011}, {LogOut, 47020}};
    // One service goes through all cases, started and shut down in each, so the checks below must
    // look only at what is new in this round.
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.trigger));
        webPort = 47011;
        start(true);
        login();
        ASSERT_TRUE(Orvane::API::NetworkManager::UPnPActive());
        // Drops the requests that made the mapping; what is fetched later belongs to the removal
        // alone.
        services.newGatewayRequests();
        // The log runs on over the cases, so this index marks where the lines of the removal
        // begin.
        const std::size_t linesBefore = log.lines().size();
        // In the last case the port function now returns 47020 while the gateway holds 47011. The
        // removal has to use the remembered port: asking again would delete 47020 and leave 47011
        // open.
        webPort = c.portBeforeRemoval;
        if (c.trigger == LogOut) send("BOOT_EVENT_NOTIFICATION", "BOOT_PROFILE_LOGOUT_EVENT");
        if (c.trigger == Disable) send("DISABLE_UPNP");
        // Runs in every case. After a logout or a disable the mapping is already gone, so a second
        // delete request here would break the comparison below; in the ShutDown case this call
        // does the removal.
        service.shutdown();
        started = false;

        // The port that was mapped goes, once, whatever the web server's port is now.
        EXPECT_EQ((std::vector<std::string>{deleteLine(47011, 0)}),
                  mappingActions(services.newGatewayRequests()));
        EXPECT_EQ(std::string::npos, listed().find("47011->"));
        EXPECT_FALSE(Orvane::API::NetworkManager::UPnPActive());
        std::vector<std::string> after;
        for (std::size_t i = linesBefore; i < log.lines().size(); ++i)
            after.push_back(log.lines()[i].text);
        const auto removal =
            std::find(after.begin(), after.end(), "Port mapping removal successful on port 47011");
        const auto exiting = std::find(after.begin(), after.end(), " UPnPService Thread Exiting ");
        ASSERT_NE(after.end(), removal);
        // The removal has to be finished before the service's thread ends, not left behind by it.
        EXPECT_LT(removal, exiting);
        EXPECT_EQ(1, std::count(after.begin(), after.end(),
                                "Port mapping removal successful on port 47011"));
    }
}

TEST_F(UPnPServiceTest, AFailedAttemptIsLoggedReportedInactiveAndLeavesNoPortForwarded)
{
    // Port 0 lets the system pick a free port. Closing the socket again leaves an address where
    // nothing listens, so the first case fails at discovery, before any mapping action.
    Poco::Net::ServerSocket taken(Poco::Net::SocketAddress("127.0.0.1", 0));
    const std::string closedGateway = "http://127.0.0.1:" + std::to_string(taken.address().port()) +
                                      "/upnp/rootDesc.xml";
    taken.close();
    struct Case {
        std::string gateway;  ///< "" for the stand-in
        std::string script;
        std::string logged;
        std::vector<std::string> actions;
    } cases[] = {
        {closedGateway, "", "UPnP Discover Failed. No UPnP enabled devices found 47011", {}},
        {"",
         "AddPortMapping 606\n",
         "UPnP Failed AddPortMapping 47011 for address127.0.0.1 Error Code: 606",
         {"AddPortMapping NewRemoteHost= NewExternalPort=47011 NewProtocol=TCP "
          "NewInternalPort=47011 NewInternalClient=127.0.0.1 NewEnabled=1 "
          "NewPortMappingDescription=Orvane NewLeaseDuration=0 606"}},
        // The gateway took the mapping but cannot report it: it is removed again.
        {"",
         "GetSpecificPortMappingEntry 501\n",
         "UPnP Failed GetSpecificPortMappingEntry() with code501",
         {addLine(47011), checkLine(47011, 501), deleteLine(47011, 0)}},
    };
    // Started once for all cases: a failed attempt must leave the service able to try again at the
    // next ENABLE_UPNP.
    start(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged);
        useGateway(c.gateway.empty() ? services.gatewayURL() : c.gateway);
        services.scriptGateway(c.script);
        send("ENABLE_UPNP");
        const std::vector<std::string> lines = reported();
        // Stops here when nothing was reported, since back() of an empty vector is undefined.
        ASSERT_FALSE(lines.empty());
        // Earlier cases' lines are still in the log, so only the last one is compared.
        EXPECT_EQ(c.logged, lines.back());
        EXPECT_EQ(c.actions, mappingActions(services.newGatewayRequests()));
        EXPECT_FALSE(Orvane::API::NetworkManager::UPnPActive());
        services.scriptGateway("");
        EXPECT_EQ(std::string::npos, listed().find("47011->"));
        // The listing just made has asked the gateway for its mappings, and those requests carry
        // "PortMapping" in their names. They are dropped so that the check after DISABLE_UPNP sees
        // only the service's own.
        services.newGatewayRequests();
        // Nothing is held, so nothing is removed.
        send("DISABLE_UPNP");
        EXPECT_TRUE(mappingActions(services.newGatewayRequests()).empty());
    }
}

TEST_F(UPnPServiceTest, MessagesWithoutFullRightsAreRefused)
{
    // UPnP is switched on, so it is the refusal and not the profile's choice that keeps the
    // gateway untouched.
    start(true);
    // Even a local owner is refused; the other tests get through with the internal key that send
    // uses by default.
    const AuthKey owner(AuthKey::AUTH_SOURCE_UI, AuthKey::AUTH_ROLE_OWNER,
                        AuthKey::AUTH_LOCATION_LOCAL);
    struct Case {
        std::string operation;
        std::string event;
        std::string logged;
    } cases[] = {
        {"BOOT_EVENT_NOTIFICATION", "BOOT_PROFILE_LOGIN_EVENT",
         "UPnP: Failed Authentication for Event Notification"},
        {"ENABLE_UPNP", "", "UPnP: Failed Authentication for EnablePNP"},
        {"DISABLE_UPNP", "", "UPnP: Failed Authentication for MO_DISABLE_UPNP"},
    };
    for (const Case& c : cases) {
        send(c.operation, c.event, owner);
        EXPECT_EQ(c.logged, reported().back());
    }
    // Sent with the internal key, so it passes as far as the choice of operation, is logged as
    // unknown and still ends with the closing line that send waits for.
    send("REBOOT_GATEWAY");
    EXPECT_EQ("Unknown Message Received by UPnPService" + std::string("REBOOT_GATEWAY"),
              reported().back());
    EXPECT_TRUE(services.newGatewayRequests().empty());
}

}  // namespace
