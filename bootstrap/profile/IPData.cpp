/*
 * Decides whether an address falls under one allow or deny rule, which covers a single address or
 * an inclusive range. Addresses are turned into fixed-size keys, so a caller testing one address
 * against many rules can build its key once and use the Key overloads.
 */
#include "orvane/profile/IPData.h"

#include <Poco/Bugcheck.h>

#include <algorithm>
#include <cstring>

namespace Orvane {
namespace Data {

IPData::Key::Key(const Poco::Net::IPAddress& address)
    : _length(static_cast<unsigned int>(std::min<std::size_t>(address.length(), sizeof _bytes))),
      _scope(address.scope()),
      _bytes()
{
    std::memcpy(_bytes, address.addr(), _length);
}

int IPData::Key::compare(const Key& other) const
{
    if (_length != other._length) return _length < other._length ? -1 : 1;
    if (_scope != other._scope) return _scope < other._scope ? -1 : 1;
    return std::memcmp(_bytes, other._bytes, _length);
}

IPData::IPData(const std::string& ipType, const Poco::Net::IPAddress& ipStart,
               const Poco::Net::IPAddress& ipEnd, unsigned int allowDeny)
    : _ipType(ipType),
      _ipStart(ipStart),
      _ipEnd(ipEnd),
      _allowDeny(allowDeny),
      _startKey(ipStart),
      _endKey(ipEnd),
      _singleAddress(ipEnd.isWildcard())
{
}

bool IPData::isIPBlocked(const Poco::Net::IPAddress& address) const
{
    return isIPBlocked(Key(address));
}

// Asking a rule of the other kind fails the assertion rather than returning false.
bool IPData::isIPBlocked(const Key& address) const
{
    poco_assert(_allowDeny == 0);
    return matches(address);
}

bool IPData::isIPAllowed(const Poco::Net::IPAddress& address) const
{
    return isIPAllowed(Key(address));
}

bool IPData::isIPAllowed(const Key& address) const
{
    poco_assert(_allowDeny == 1);
    return matches(address);
}

bool IPData::matches(const Key& address) const
{
    if (_singleAddress) return address.compare(_startKey) == 0;
    return _startKey.compare(address) <= 0 && address.compare(_endKey) <= 0;
}

}  // namespace Data
}  // namespace Orvane
