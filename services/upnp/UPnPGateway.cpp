/*
 * Answers a UPnP client's requests for a gateway's description and for its port mappings. handle()
 * serves the description on GET and passes POSTs on the control path to control(), which parses
 * the SOAP body, looks for a scripted fault, works on the mapping table and logs the outcome. One
 * error code runs through control(): zero keeps the prepared answer, anything else turns into a
 * SOAP fault. The mutex covers the table and both files in the folder, so actions take effect one
 * after another.
 */
#include "upnp/UPnPGateway.h"

#include "common/Envelope.h"
#include "upnp/SoapCall.h"

#include <Poco/File.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace Orvane {
namespace Services {

const char* const UPnPGateway::DESCRIPTION_PATH = "/upnp/rootDesc.xml";
// The description hands this path out as the control URL and handle() compares requests with it,
// so both follow a change made here.
const char* const UPnPGateway::CONTROL_PATH = "/upnp/control/WANIPConn1";

namespace {

// Used as the service type in the description and as the namespace of every answer; clients match
// the two, so they must stay the same.
const char* const kGatewayIPService = "urn:schemas-upnp-org:service:WANIPConnection:1";
// Lies in a range reserved for documentation, so it belongs to no real host.
const char* const kGatewayExternalAddress = "203.0.113.7";

/// The root description: a gateway device holding a WAN device holding a WAN connection
/// device with the one IP connection service.
std::string gatewayDescription()
{
    // The first piece is made a std::string because two character pointers cannot be joined with
    // "+".
    return std::string(
               "<?xml version=\"1.0\"?>\r\n"
               "<root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
               "<specVersion><major>1</major><minor>0</minor></specVersion>"
               "<device>"
               "<deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>"
               "<friendlyName>Orvane stand-in gateway</friendlyName>"
               "<manufacturer>Orvane</manufacturer><modelName>stand-in</modelName>"
               "<UDN>uuid:6f2d4c1a-0000-4000-8000-0000000000a1</UDN>"
               "<deviceList><device>"
               "<deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType>"
               "<friendlyName>WAN device</friendlyName>"
               "<UDN>uuid:6f2d4c1a-0000-4000-8000-0000000000a2</UDN>"
               "<deviceList><device>"
               "<deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType>"
               "<friendlyName>WAN connection device</friendlyName>"
               "<UDN>uuid:6f2d4c1a-0000-4000-8000-0000000000a3</UDN>"
               "<serviceList><service>"
               "<serviceType>") +
           kGatewayIPService +
           "</serviceType>"
           "<serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId>"
           "<SCPDURL>/upnp/WANIPCn.xml</SCPDURL>"
           "<controlURL>" +
           UPnPGateway::CONTROL_PATH +
           "</controlURL>"
           "<eventSubURL>/upnp/event/WANIPConn1</eventSubURL>"
           "</service></serviceList>"
           "</device></deviceList>"
           "</device></deviceList>"
           "</device></root>\r\n";
}

// Opens the Envelope and Body elements that kGatewayEnvelopeEnd closes; a body built with one
// needs the other.
const char* const kGatewayEnvelopeStart =
    "<?xml version=\"1.0\"?>\r\n"
    "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>";
const char* const kGatewayEnvelopeEnd = "</s:Body></s:Envelope>\r\n";

ServiceReply gatewayReply(int status, const std::string& body)
{
    ServiceReply r;
    r.status = status;
    r.contentType = "text/xml; charset=\"utf-8\"";
    r.body = body;
    return r;
}

// Wraps the values in an element named after the action, such as "GetStatusInfoResponse", in the
// order given. Values are escaped because some come from the client and were decoded on reading.
// Names and action go in raw, which holds because control() passes only literal names and actions
// it has matched.
ServiceReply soapAnswer(const std::string& action,
                        const std::vector<std::pair<std::string, std::string>>& values)
{
    std::string body = std::string(kGatewayEnvelopeStart) + "<u:" + action + "Response xmlns:u=\"" +
                       kGatewayIPService + "\">";
    for (const auto& value : values)
        body += "<" + value.first + ">" + escapeXml(value.second) + "</" + value.first + ">";
    return gatewayReply(200, body + "</u:" + action + "Response>" + kGatewayEnvelopeEnd);
}

// A script may name any code, so unlisted ones get the general text. Of the listed codes, 606 can
// come only from the script.
std::string upnpErrorText(int code)
{
    switch (code) {
    case 401:
        return "Invalid Action";
    case 402:
        return "Invalid Args";
    case 606:
        return "Action not authorized";
    case 713:
        return "SpecifiedArrayIndexInvalid";
    case 714:
        return "NoSuchEntryInArray";
    case 718:
        return "ConflictInMappingEntry";
    default:
        return "Action Failed";
    }
}

// UPnP reports a failed action as HTTP 500 with its own code inside the fault detail, so a client
// has to read errorCode to learn the reason.
ServiceReply soapFault(int code)
{
    return gatewayReply(
        500, std::string(kGatewayEnvelopeStart) +
                 "<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring>"
                 "<detail><UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>" +
                 std::to_string(code) + "</errorCode><errorDescription>" + upnpErrorText(code) +
                 "</errorDescription></UPnPError></detail></s:Fault>" + kGatewayEnvelopeEnd);
}

// The first argument of that name wins. A missing argument and an empty one look the same to the
// caller.
std::string argumentOf(const SoapArguments& args, const std::string& name)
{
    for (const auto& arg : args)
        if (arg.first == name) return arg.second;
    return std::string();
}

// Accepts 1 to 65535 in plain digits. The length check comes first so that std::stoi cannot
// overflow: "99999" is converted and fails the range check, while "123456" is refused unconverted.
bool isPortText(const std::string& text)
{
    if (text.empty() || text.size() > 5) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    const int port = std::stoi(text);
    return port > 0 && port < 65536;
}

}  // namespace

UPnPGateway::UPnPGateway(const std::string& dataFolder) : _folder(dataFolder + "/upnp")
{
    Poco::File(_folder).createDirectories();
}

// Forgets the mappings but leaves script.txt and requests.log alone, so a scripted fault still
// applies after a reset.
void UPnPGateway::reset()
{
    std::lock_guard<std::mutex> lock(_mutex);
    Poco::File(_folder).createDirectories();
    _mappings.clear();
}

// rfind with position 0 can match only at the start, which makes it a prefix test.
bool UPnPGateway::handles(const std::string& path) const { return path.rfind("/upnp/", 0) == 0; }

ServiceReply UPnPGateway::handle(const ServiceRequest& request)
{
    if (request.method == "GET" && request.path == DESCRIPTION_PATH)
        return gatewayReply(200, gatewayDescription());
    if (request.method == "POST" && request.path == CONTROL_PATH) return control(request);
    // Also reached by a known path with the wrong method, such as a GET of the control path.
    ServiceReply missing = gatewayReply(404, "");
    missing.contentType = "text/plain";
    missing.body = "not found";
    return missing;
}

// The first line that names the action decides, so "AddPortMapping 718" makes it return 718 even
// if a later line differs. Lines without a name and a number are skipped, and a missing script
// means no fault.
int UPnPGateway::scriptedFault(const std::string& action) const
{
    std::ifstream script((_folder + "/script.txt").c_str());
    for (std::string line; std::getline(script, line);) {
        std::istringstream words(line);
        std::string name;
        int code = 0;
        if (words >> name >> code && name == action) return code;
    }
    return 0;
}

// Every path through the branches must either fill `reply` or set `code`; otherwise an empty reply
// would go out.
ServiceReply UPnPGateway::control(const ServiceRequest& request)
{
    std::string action;
    SoapArguments args;
    const bool readable = readSoapCall(request.body, action, args);

    // Parsing above touches only local data and needs no lock. From here the lock is held to the
    // end, so the log lists actions in the order they changed the table.
    std::lock_guard<std::mutex> lock(_mutex);
    const std::string port = argumentOf(args, "NewExternalPort");
    const std::string protocol = argumentOf(args, "NewProtocol");
    const MappingKey key(port, protocol);
    // An unreadable body is answered with 401 without a look at the script. A scripted code skips
    // the branches below, so the table stays untouched.
    int code = readable ? scriptedFault(action) : 401;
    ServiceReply reply;
    if (code == 0) {
        if (action == "GetStatusInfo") {
            reply = soapAnswer(action, {{"NewConnectionStatus", "Connected"},
                                        {"NewLastConnectionError", "ERROR_NONE"},
                                        {"NewUptime", "4711"}});
        } else if (action == "GetExternalIPAddress") {
            reply = soapAnswer(action, {{"NewExternalIPAddress", kGatewayExternalAddress}});
        } else if (action == "AddPortMapping") {
            const std::string client = argumentOf(args, "NewInternalClient");
            const auto it = _mappings.find(key);
            // Arguments are checked before the conflict, so a malformed request for a taken port
            // gets 402 and not 718.
            if (!isPortText(port) || !isPortText(argumentOf(args, "NewInternalPort")) ||
                (protocol != "TCP" && protocol != "UDP") || client.empty())
                code = 402;
            else if (it != _mappings.end() && it->second.internalClient != client)
                code = 718;
            else {
                // The same client may map its port again, which replaces the internal port,
                // description and lease. The lease is only stored and reported: entries go through
                // DeletePortMapping or reset(), not by running out.
                _mappings[key] = {argumentOf(args, "NewInternalPort"), client,
                                  argumentOf(args, "NewPortMappingDescription"),
                                  argumentOf(args, "NewLeaseDuration")};
                reply = soapAnswer(action, {});
            }
        } else if (action == "GetSpecificPortMappingEntry") {
            const auto it = _mappings.find(key);
            if (it == _mappings.end())
                code = 714;
            else
                reply = soapAnswer(action, {{"NewInternalPort", it->second.internalPort},
                                            {"NewInternalClient", it->second.internalClient},
                                            {"NewEnabled", "1"},
                                            {"NewPortMappingDescription", it->second.description},
                                            {"NewLeaseDuration", it->second.lease}});
        } else if (action == "GetGenericPortMappingEntry") {
            const std::string index = argumentOf(args, "NewPortMappingIndex");
            // Starts out of range, so an index that is missing, not numeric or longer than five
            // digits falls into the 713 below. With two mappings, "0" and "1" find an entry and
            // "2" gives 713, which tells a client counting upwards that the list has ended.
            std::size_t wanted = _mappings.size();
            if (!index.empty() && index.size() < 6 &&
                index.find_first_not_of("0123456789") == std::string::npos)
                wanted = static_cast<std::size_t>(std::stoul(index));
            if (wanted >= _mappings.size())
                code = 713;
            else {
                // The index follows the map's order, which compares ports as text: "10000" comes
                // before "8080". Adding or deleting a mapping can shift the indexes of others.
                auto it = _mappings.begin();
                std::advance(it, static_cast<std::ptrdiff_t>(wanted));
                reply = soapAnswer(action, {{"NewRemoteHost", ""},
                                            {"NewExternalPort", it->first.first},
                                            {"NewProtocol", it->first.second},
                                            {"NewInternalPort", it->second.internalPort},
                                            {"NewInternalClient", it->second.internalClient},
                                            {"NewEnabled", "1"},
                                            {"NewPortMappingDescription", it->second.description},
                                            {"NewLeaseDuration", it->second.lease}});
            }
        } else if (action == "DeletePortMapping") {
            // erase() returns the number of entries removed, so zero means the mapping was
            // unknown.
            if (_mappings.erase(key) == 0)
                code = 714;
            else
                reply = soapAnswer(action, {});
        } else {
            code = 401;
        }
    }
    if (code != 0) reply = soapFault(code);

    // Built from whatever was parsed, so an unreadable call is logged too, perhaps with an empty
    // action. A successful call without arguments reads "GetStatusInfo 0".
    std::string line = action;
    for (const auto& arg : args) line += " " + arg.first + "=" + arg.second;
    // The temporary stream closes at the end of this statement, so the line is handed to the file
    // before the client gets its reply.
    std::ofstream((_folder + "/requests.log").c_str(), std::ios::app)
        << line << " " << code << "\n";
    return reply;
}

}  // namespace Services
}  // namespace Orvane
