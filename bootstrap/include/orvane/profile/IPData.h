#pragma once
// IPData: one range of the IP allow or deny list.

#include <Poco/Net/IPAddress.h>
#include <Poco/Types.h>

#include <string>

namespace Orvane {
namespace Data {

/// An address range that the web server allows (flag 1) or denies (flag 0): the type text
/// ("IPV4" or "IPV6"), the first address and the last one; a wildcard last address means the
/// first address alone. A plain value.
class IPData {
public:
    /// An address as the range tests compare it: ordered and equal exactly as
    /// Poco::Net::IPAddress orders and compares addresses (length, then scope, then the
    /// bytes). Make one when several ranges test the same address.
    class Key {
    public:
        explicit Key(const Poco::Net::IPAddress& address);
        /// Negative, 0 or positive as this address is before, equal to or after `other`.
        int compare(const Key& other) const;

    private:
        unsigned int _length;
        Poco::UInt32 _scope;
        unsigned char _bytes[16];
    };

    /// Every field from its argument.
    IPData(const std::string& ipType, const Poco::Net::IPAddress& ipStart,
           const Poco::Net::IPAddress& ipEnd, unsigned int allowDeny);

    /// "IPV4" or "IPV6".
    const std::string& getIPType() const { return _ipType; }
    /// The first address of the range.
    Poco::Net::IPAddress getIPStart() const { return _ipStart; }
    /// The last address; a wildcard address for a range of one address.
    Poco::Net::IPAddress getIPEnd() const { return _ipEnd; }
    /// 1 allow, 0 deny.
    unsigned int getAllowDeny() const { return _allowDeny; }

    /// For a deny record: whether the address lies in the range. Used on an allow record it
    /// fails the assertion check (Poco::AssertionViolationException).
    bool isIPBlocked(const Poco::Net::IPAddress& address) const;
    /// As above, for an address made into a key once.
    bool isIPBlocked(const Key& address) const;
    /// For an allow record: whether the address lies in the range. Used on a deny record it
    /// fails the assertion check (Poco::AssertionViolationException).
    bool isIPAllowed(const Poco::Net::IPAddress& address) const;
    /// As above, for an address made into a key once.
    bool isIPAllowed(const Key& address) const;

private:
    bool matches(const Key& address) const;

    std::string _ipType;
    Poco::Net::IPAddress _ipStart;
    Poco::Net::IPAddress _ipEnd;
    unsigned int _allowDeny;
    Key _startKey;
    Key _endKey;
    bool _singleAddress;  ///< the end is the wildcard address
};

}  // namespace Data
}  // namespace Orvane
