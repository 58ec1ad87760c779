/*
 * Tells whether a request comes from this computer or its private network. The message's auth
 * location decides first, and only when it is neither local nor relayed does the client's IP
 * address count.
 */
#include "orvane/context/LocalRequest.h"

#include "orvane/message/AuthKey.h"

#include <Poco/Net/IPAddress.h>

namespace Orvane {
namespace Util {

bool isLocalRequest(const Data::MessagePtr& message)
{
    if (!message) return false;
    const int location = static_cast<int>(message->getAuthKey().authLocation());
    if (location == Data::AuthKey::AUTH_LOCATION_LOCAL) return true;
    // This must come before the address test, so that a relayed request is refused even if its
    // client address is a private one.
    if (location == Data::AuthKey::AUTH_LOCATION_RELAYED) return false;
    try {
        Data::VariantTable& table = message->getVariantTable();
        if (!table.hasRow("HTTPRequest")) return false;
        const Data::VariantField* client = table["HTTPRequest"].find("HTTPClientIP");
        if (!client || client->isEmpty()) return false;
        Poco::Net::IPAddress address;
        // Text that is not a plain IP address, such as a host name, counts as not local.
        if (!Poco::Net::IPAddress::tryParse(client->getString(), address)) return false;
        return address.isSiteLocal() || address.isLoopback();
    } catch (...) {
        return false;
    }
}

}  // namespace Util
}  // namespace Orvane
