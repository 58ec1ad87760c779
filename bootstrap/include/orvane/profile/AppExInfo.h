#pragma once
// AppExInfo: where an external add-on application that the web server forwards to listens.

#include <string>

namespace Orvane {
namespace Data {

/// The host and port of one external add-on application. A plain value.
class AppExInfo {
public:
    /// Empty host, port 0.
    AppExInfo();
    /// Both fields from their arguments.
    AppExInfo(const std::string& host, int port);

    /// The host name or address.
    const std::string& getHost() const { return _host; }
    /// The port.
    int getPort() const { return _port; }

private:
    std::string _host;
    int _port;
};

}  // namespace Data
}  // namespace Orvane
