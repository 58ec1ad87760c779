#pragma once
// FuzzWebEnvironment: a web environment whose answers a fuzz input chooses, and a server
// request made of a parsed head and a body of the input's choosing.
#include "WebEnvironment.h"

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SocketAddress.h>

#include <cstdlib>
#include <istream>
#include <sstream>
#include <string>

namespace Orvane {
namespace Fuzz {

class FuzzWebEnvironment : public Core::WebEnvironment {
public:
    int level = 10;
    bool blocked = false;
    bool https = false;
    int port = 8080;
    std::string configuredDomain;
    std::string publicIP;
    std::string privateIP;
    bool lanRedirect = true;

    int httpAccessLevel() const override { return level; }
    bool isIPBlocked(const Poco::Net::IPAddress&) const override { return blocked; }
    bool isHTTPS() const override { return https; }
    int httpPort() const override { return port; }
    std::string domain() const override { return configuredDomain; }
    std::string cachedPublicIP() const override { return publicIP; }
    std::string cachedPrivateIP() const override { return privateIP; }
    bool wanLanRedirect() const override { return lanRedirect; }
};

/// A request as a handler sees it, without a connection: fixed addresses, and a body read from
/// `body`, which it does not own (none when it is null).
class StandInRequest : public Poco::Net::HTTPServerRequest {
public:
    explicit StandInRequest(std::streambuf* body)
        : _body(body ? body : &_none), _client("10.0.0.2", 50000), _server("10.0.0.1", 8080)
    {
    }

    std::istream& stream() override { return _body; }
    const Poco::Net::SocketAddress& clientAddress() const override { return _client; }
    const Poco::Net::SocketAddress& serverAddress() const override { return _server; }
    const Poco::Net::HTTPServerParams& serverParams() const override { std::abort(); }
    Poco::Net::HTTPServerResponse& response() const override { std::abort(); }
    bool secure() const override { return false; }

    /// Reads the request line and the header fields from `head`; false when POCO refuses
    /// them (what a server would answer 400).
    bool readHead(const std::string& head)
    {
        std::istringstream in(head);
        try {
            read(in);
        } catch (const Poco::Net::NetException&) {
            return false;
        }
        return true;
    }

private:
    std::stringbuf _none;
    std::istream _body;
    Poco::Net::SocketAddress _client;
    Poco::Net::SocketAddress _server;
};

/// A request of a head alone: no body.
class HeadOnlyRequest : public StandInRequest {
public:
    HeadOnlyRequest() : StandInRequest(nullptr) {}
};

}  // namespace Fuzz
}  // namespace Orvane
