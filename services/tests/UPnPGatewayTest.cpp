// The internet gateway of orvane-services, asked by Debian's UPnP client (upnpc) and curl.

#include "support/ServicesProcess.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Orvane::Test::runTool;
using Orvane::Test::ServicesProcess;

namespace {

/// upnpc's output for `args`, asked through the gateway's root description.
std::string upnpc(const ServicesProcess& services, std::vector<std::string> args)
{
    // Insertion at the front changes only this function's copy, because args is taken by value.
    // With -u, upnpc goes straight to the given description URL instead of searching the network
    // for a gateway.
    args.insert(args.begin(), {"-u", services.gatewayURL()});
    const Orvane::Test::ToolResult r = runTool("upnpc", args);
    // Both streams are joined, so a caller can look for a message without knowing whether upnpc
    // printed it as output or as an error.
    return r.out + r.err;
}

bool says(const std::string& output, const std::string& text)
{
    return output.find(text) != std::string::npos;
}

}  // namespace

TEST(UPnPGateway, MapsListsAndRemovesAPortForUpnpc)
{
    ServicesProcess services;

    // After -a come the internal address, the internal port, the external port, the protocol and
    // the lease duration; 0 reappears below as "duration=0".
    const std::string added =
        upnpc(services, {"-e", "Orvane", "-a", "127.0.0.1", "10001", "10001", "TCP", "0"});
    // The control URL carries updatePort(), so the gateway is reached on the same port number as
    // the update server.
    EXPECT_TRUE(says(added, "Found valid IGD : http://127.0.0.1:" +
                                std::to_string(services.updatePort()) + "/upnp/control/WANIPConn1"))
        << added;
    EXPECT_TRUE(says(added, "ExternalIPAddress = 203.0.113.7")) << added;
    EXPECT_TRUE(says(added, "external 203.0.113.7:10001 TCP is redirected to internal "
                            "127.0.0.1:10001 (duration=0)"))
        << added;

    const std::string listed = upnpc(services, {"-l"});
    EXPECT_TRUE(says(listed, "Status : Connected")) << listed;
    // The fields are the entry's index, protocol, external port, internal address and port,
    // description, remote host (empty here) and lease.
    EXPECT_TRUE(says(listed, " 0 TCP 10001->127.0.0.1:10001 'Orvane' '' 0")) << listed;

    EXPECT_TRUE(
        says(upnpc(services, {"-d", "10001", "TCP"}), "UPNP_DeletePortMapping() returned : 0"));
    EXPECT_FALSE(says(upnpc(services, {"-l"}), "10001->"));

    // Each action with its arguments in the order the client sent them and the code answered.
    const std::vector<std::string> log = services.newGatewayRequests();
    // Keeps the calls that add, query or delete one mapping. The "Generic" lines come from -l
    // walking the table, and calls such as the one for the external address lack "PortMapping".
    const std::vector<std::string> mappingCalls = [&log] {
        std::vector<std::string> calls;
        for (const std::string& line : log)
            if (line.find("PortMapping") != std::string::npos &&
                line.find("Generic") == std::string::npos)
                calls.push_back(line);
        return calls;
    }();
    // Two upnpc commands give three calls, since the client queries the mapping right after adding
    // it. The last number on each line is the answer code: in "NewLeaseDuration=0 0" the first 0
    // is the lease, the second means success.
    const std::vector<std::string> expected = {
        "AddPortMapping NewRemoteHost= NewExternalPort=10001 NewProtocol=TCP "
        "NewInternalPort=10001 NewInternalClient=127.0.0.1 NewEnabled=1 "
        "NewPortMappingDescription=Orvane NewLeaseDuration=0 0",
        "GetSpecificPortMappingEntry NewRemoteHost= NewExternalPort=10001 NewProtocol=TCP 0",
        "DeletePortMapping NewRemoteHost= NewExternalPort=10001 NewProtocol=TCP 0"};
    EXPECT_EQ(expected, mappingCalls);
}

TEST(UPnPGateway, RefusesConflictsUnknownEntriesAndScriptedFaults)
{
    ServicesProcess services;
    // The conflict case below needs port 10001 to be taken already, so the test stops here if this
    // mapping fails.
    ASSERT_TRUE(
        says(upnpc(services, {"-a", "127.0.0.1", "10001", "10001", "TCP", "0"}), "is redirected"));

    // The script holds an action name and the error code to answer it with; an empty script leaves
    // the gateway to its own rules.
    struct Case {
        std::string script;
        std::vector<std::string> args;
        std::string answer;
    } cases[] = {
        // Another computer asks for a port that is taken.
        {"", {"-a", "127.0.0.2", "10001", "10001", "TCP", "0"}, "failed with code 718"},
        {"", {"-d", "10002", "TCP"}, "UPNP_DeletePortMapping() failed with code : 714"},
        {"AddPortMapping 606\n",
         {"-a", "127.0.0.1", "10003", "10003", "TCP", "0"},
         "failed with code 606 (Action not authorized)"},
        // The mapping stays when the gateway only fails to report it.
        {"GetSpecificPortMappingEntry 501\n",
         {"-a", "127.0.0.1", "10004", "10004", "TCP", "0"},
         "GetSpecificPortMappingEntry() failed with code 501"},
    };
    for (const Case& c : cases) {
        // Set for each case, the empty script included, before upnpc runs, so the answer belongs
        // to this case's script.
        services.scriptGateway(c.script);
        const std::string output = upnpc(services, c.args);
        EXPECT_TRUE(says(output, c.answer)) << c.args[0] << " " << c.args[1] << "\n" << output;
    }
    // The listing has to show the real table, so no scripted fault may be active.
    services.scriptGateway("");
    const std::string listed = upnpc(services, {"-l"});
    EXPECT_TRUE(says(listed, "TCP 10001->127.0.0.1:10001")) << listed;
    // Port 10003 was refused at the add itself, while for 10004 only the query after the add
    // failed.
    EXPECT_FALSE(says(listed, "10003->")) << listed;
    EXPECT_TRUE(says(listed, "TCP 10004->127.0.0.1:10004")) << listed;
}

TEST(UPnPGateway, AnswersOnlyItsDescriptionAndControlPaths)
{
    ServicesProcess services;
    const std::string base = "http://127.0.0.1:" + std::to_string(services.updatePort());
    // The URL must be the last argument of a request, because the failure message prints
    // request.back().
    struct Case {
        std::vector<std::string> request;
        std::string status;
    } cases[] = {
        {{base + "/upnp/rootDesc.xml"}, "200"},
        {{base + "/upnp/other.xml"}, "404"},
        {{"-X", "POST", "--data-binary", "<s:Envelope><s:Body><u:Reboot/></s:Body></s:Envelope>",
          base + "/upnp/control/WANIPConn1"},
         "500"},
        {{"-X", "POST", "--data-binary", "no xml", base + "/upnp/control/WANIPConn1"}, "500"},
    };
    for (const Case& c : cases) {
        // The body is thrown away and -w prints the status code, so r.out is exactly the text to
        // compare, such as "404".
        std::vector<std::string> args = {"-sS", "-o", "/dev/null", "-w", "%{http_code}"};
        args.insert(args.end(), c.request.begin(), c.request.end());
        const Orvane::Test::ToolResult r = runTool("curl", args);
        EXPECT_EQ(c.status, r.out) << c.request.back() << r.err;
    }
    // The unknown action and the unreadable call are the UPnP error 401.
    const std::vector<std::string> log = services.newGatewayRequests();
    // Only the two POSTs are in this log; the GETs for the description and the other path add no
    // line. The size must hold before log[0] and log[1] are read.
    ASSERT_EQ(2u, log.size());
    EXPECT_EQ("Reboot 401", log[0]);
    // No action name could be read from "no xml", so the line starts with the space that precedes
    // the code.
    EXPECT_EQ(" 401", log[1]);
}
