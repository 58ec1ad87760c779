/*
 * Tells whether a message comes from a loopback or private network address, and supplies a random
 * token that stays the same for the life of the process. The location in the message's auth key is
 * looked at first, and the client address in the HTTPRequest row decides only when that location
 * settles nothing. A missing, empty or unparsable address counts as not local.
 */
#include "orvane/context/RequestOrigin.h"

#include "orvane/message/AuthKey.h"
#include "orvane/util/SecureRandom.h"

#include <Poco/Net/IPAddress.h>
#include <Poco/String.h>

namespace Orvane {
namespace Util {

namespace {

const int kLocationLocal = 100;
const int kLocationRelay = 50;

// A byte of 250 is thrown away and another drawn, while 247 gives 247 % 62 = 61, the last
// character, '9'.
std::string drawGuestCookieToken() {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const unsigned kSize = sizeof(kAlphabet) - 1;  // 62
    std::string token;
    while (token.size() < 8) {
        unsigned char byte = 0;
        secureRandomBytes(&byte, 1);
        // 248 = 4 * 62: bytes above it would favour the first letters.
        if (byte < 248) token.push_back(kAlphabet[byte % kSize]);
    }
    return token;
}

}  // namespace

bool isLocalRequest(const Data::MessagePtr& message) {
    if (!message) return false;
    const int location = static_cast<int>(message->getAuthKey().authLocation());
    if (location == kLocationLocal) return true;
    if (location == kLocationRelay) return false;
    Data::VariantTable& table = message->getVariantTable();
    if (!table.hasRow("HTTPRequest")) return false;
    const Data::VariantField* client = table["HTTPRequest"].find("HTTPClientIP");
    if (!client || client->isEmpty()) return false;
    std::string text;
    try {
        text = client->getString();
    } catch (const std::exception&) {
        return false;  // a field of another type
    }
    // An IPv4 client of a dual-stack socket: "::ffff:" and its IPv4 address.
    const std::string mapped = "::ffff:";
    if (text.size() > mapped.size() && Poco::icompare(text.substr(0, mapped.size()), mapped) == 0 &&
        text.find('.') != std::string::npos)
        text.erase(0, mapped.size());
    Poco::Net::IPAddress address;
    if (!Poco::Net::IPAddress::tryParse(text, address)) return false;
    return address.isLoopback() || address.isSiteLocal();
}

const std::string& guestCookieToken() {
    // A local static is initialised once even when threads race for the first call.
    static const std::string token = drawGuestCookieToken();
    return token;
}

}  // namespace Util
}  // namespace Orvane
