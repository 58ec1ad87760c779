#pragma once
// AddressProbe: whether a web server answers at an address.

#include <string>

namespace Orvane {
namespace Services {

/// Sends "GET /" to host:port over HTTP or HTTPS (any certificate: the computers the
/// service checks use self-signed ones) and waits at most `timeoutSeconds` for the answer.
/// True when any HTTP answer came, whatever its status.
bool webServerAnswers(const std::string& host, int port, bool https, int timeoutSeconds);

}  // namespace Services
}  // namespace Orvane
