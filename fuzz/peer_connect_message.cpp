// libFuzzer target: the reading of a received connect message and the choice of the address
// at which its sender is reached.
//
// The fuzzer chooses the own public address, the sender's id and the message bytes. Reading may
// fail only by the exceptions of the message and field readers; an address that is chosen is a
// URL of plain HTTP or HTTPS whose authority is exactly the chosen host and port: no user
// information, path, query, fragment, blank or control character, and a port from 1 to 65535.

#include "PeerConnectMessage.h"
#include "orvane/message/Exceptions.h"
#include "support/FuzzCheck.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <Poco/URI.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

using Orvane::Fuzz::require;
using namespace Orvane;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Poco::Logger::setLevel("", Poco::Message::PRIO_FATAL);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const std::string ownPublic = input.ConsumeRandomLengthString(64);
    const std::string sender = input.ConsumeRandomLengthString(128);
    const std::string bytes = input.ConsumeRemainingBytesAsString();

    Core::PeerConnectMessage::Fields fields;
    try {
        Data::Message message(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        fields = Core::PeerConnectMessage::read(message);
    } catch (const Orvane::Exception&) {
        return 0;
    } catch (const Poco::Exception&) {
        return 0;
    }
    Core::PeerConnectMessage::Address address;
    if (!Core::PeerConnectMessage::chooseAddress(fields, ownPublic, Data::PeerID(sender), address))
        return 0;

    const std::string scheme = address.ssl ? "https://" : "http://";
    require(address.url.compare(0, scheme.size(), scheme) == 0);
    require(address.port >= 1 && address.port <= 65535);
    const std::string authority = address.url.substr(scheme.size());
    for (const char c : authority) {
        const unsigned char u = static_cast<unsigned char>(c);
        require(u > 0x20 && u != 0x7f && c != '/' && c != '?' && c != '#' && c != '@' && c != '\\');
    }
    // Plain HTTP on port 80 through the relay names only the host (with the port its peer id
    // names, if any); the others name the chosen port.
    require(authority == address.host + ":" + std::to_string(address.port) ||
            (address.ssl == 0 && address.port == 80 && authority == address.host));
    const std::string::size_type colon = authority.rfind(':');
    if (colon != std::string::npos) {
        const std::string port = authority.substr(colon + 1);
        require(!port.empty() && port.size() <= 5 &&
                port.find_first_not_of("0123456789") == std::string::npos);
        require(std::stoi(port) >= 1 && std::stoi(port) <= 65535);
    }
    try {
        const Poco::URI uri(address.url);
        require(uri.getUserInfo().empty());
        require(uri.getPath().empty() && uri.getQuery().empty() && uri.getFragment().empty());
    } catch (const Poco::SyntaxException&) {
        // A host name POCO does not take is no address of another host either.
    }
    return 0;
}
