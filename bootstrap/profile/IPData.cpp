#include "orvane/profile/IPData.h"

#include <Poco/Bugcheck.h>

namespace Orvane {
namespace Data {

IPData::IPData(const std::string& ipType, const Poco::Net::IPAddress& ipStart,
               const Poco::Net::IPAddress& ipEnd, unsigned int allowDeny)
    : _ipType(ipType), _ipStart(ipStart), _ipEnd(ipEnd), _allowDeny(allowDeny) {}

bool IPData::isIPBlocked(const Poco::Net::IPAddress& address) const {
    poco_assert(_allowDeny == 0);
    return matches(address);
}

bool IPData::isIPAllowed(const Poco::Net::IPAddress& address) const {
    poco_assert(_allowDeny == 1);
    return matches(address);
}

bool IPData::matches(const Poco::Net::IPAddress& address) const {
    if (_ipEnd.isWildcard()) return address == _ipStart;
    return _ipStart <= address && address <= _ipEnd;
}

}  // namespace Data
}  // namespace Orvane
