/*
 * Holds a host and a port, which is 0 until given.
 */
#include "orvane/profile/AppExInfo.h"

namespace Orvane {
namespace Data {

AppExInfo::AppExInfo() : _port(0) {}

AppExInfo::AppExInfo(const std::string& host, int port) : _host(host), _port(port) {}

}  // namespace Data
}  // namespace Orvane
