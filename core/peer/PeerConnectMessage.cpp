#include "PeerConnectMessage.h"

#include "PeerCrypto.h"
#include "orvane/replies/MessageUtil.h"

#include <Poco/Net/IPAddress.h>

namespace Orvane {
namespace Core {
namespace PeerConnectMessage {

namespace {

const char* const kConnectRow = "NETWORK";

int connectNumber(Data::Message& message, const std::string& field)
{
    Data::VariantTable& table = message.getVariantTable();
    if (!table.hasRow(kConnectRow)) return 0;
    const Data::VariantField* value = table.getVariantRow(kConnectRow).find(field);
    if (!value || value->isEmpty()) return 0;
    return value->getInt();
}

// A user or host part that a URL takes as it is: no character that ends the authority or
// starts user information, no blank, no control character.
bool plainNamePart(const std::string& part)
{
    if (part.empty()) return false;
    for (const char c : part) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f) return false;
        switch (c) {
        case '/':
        case '?':
        case '#':
        case '@':
        case '\\':
            return false;
        default:
            break;
        }
    }
    return true;
}

// Only the dotted form of an IPv4 address, as the private address is chosen.
bool dottedIPv4(const std::string& text)
{
    Poco::Net::IPAddress address;
    return Poco::Net::IPAddress::tryParse(text, address) &&
           address.family() == Poco::Net::IPAddress::IPv4 && address.toString() == text;
}

bool portInRange(int port) { return port >= 1 && port <= 65535; }

// A host part that names no port, or a port from 1 to 65535 in decimal.
bool hostPortWellFormed(const std::string& host)
{
    const std::string::size_type colon = host.find(':');
    if (colon == std::string::npos) return true;
    const std::string port = host.substr(colon + 1);
    if (port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos)
        return false;
    return portInRange(std::stoi(port));
}

std::string scheme(int ssl) { return ssl ? "https://" : "http://"; }

}  // namespace

Data::MessagePtr make(const Fields& fields)
{
    Data::MessagePtr message = Util::MessageUtil::createNewMessage("CoreNetworkService", "CONNECT");
    message->getVariantTable().addRow(kConnectRow);
    Data::VariantRow& row = (*message)[kConnectRow];
    row["PUBLICADDRESS"] = fields.publicAddress;
    row["PRIVATEADDRESS"] = fields.privateAddress;
    row["SSL"] = fields.ssl;
    row["PORT"] = fields.port;
    row["RELAY"] = fields.relay;
    row["HAID"] = fields.haid;
    return message;
}

Fields read(Data::Message& message)
{
    Fields fields;
    fields.publicAddress = PeerCrypto::rowText(message, kConnectRow, "PUBLICADDRESS");
    fields.privateAddress = PeerCrypto::rowText(message, kConnectRow, "PRIVATEADDRESS");
    fields.relay = connectNumber(message, "RELAY");
    fields.ssl = connectNumber(message, "SSL");
    fields.port = connectNumber(message, "PORT");
    fields.haid = PeerCrypto::rowText(message, kConnectRow, "HAID");
    return fields;
}

bool chooseAddress(const Fields& fields, const std::string& ownPublicAddress,
                   const Data::PeerID& sender, Address& out)
{
    Address chosen;
    if (fields.publicAddress == ownPublicAddress) {
        if (!dottedIPv4(fields.privateAddress) || !portInRange(fields.port)) return false;
        chosen.url = scheme(fields.ssl) + fields.privateAddress + ":" + std::to_string(fields.port);
        chosen.host = fields.privateAddress;
        chosen.ssl = fields.ssl ? 1 : 0;
        chosen.port = fields.port;
    } else {
        const std::string& user = sender.getUser();
        const std::string& host = sender.getHost();
        // A ":" in the user part would read as the end of the host and the start of a port.
        if (!plainNamePart(user) || user.find(':') != std::string::npos || !plainNamePart(host) ||
            !hostPortWellFormed(host))
            return false;
        const std::string name = user + "." + host;
        if (fields.relay != 0) {
            chosen.url = "http://" + name;
            chosen.host = name;
            chosen.ssl = 0;
            chosen.port = 80;
        } else {
            // The URL adds the port: a host part with one of its own would give two.
            if (!portInRange(fields.port) || host.find(':') != std::string::npos) return false;
            chosen.url = scheme(fields.ssl) + name + ":" + std::to_string(fields.port);
            chosen.host = name;
            chosen.ssl = fields.ssl ? 1 : 0;
            chosen.port = fields.port;
        }
    }
    out = chosen;
    return true;
}

}  // namespace PeerConnectMessage
}  // namespace Core
}  // namespace Orvane
