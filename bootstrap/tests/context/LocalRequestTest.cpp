/*
 * Checks how Util::isLocalRequest sorts messages into local and remote ones, from the location in
 * the auth key and the client address in the HTTPRequest row. One helper builds the messages, so
 * that between table rows just the location, the peer address and the Host address differ. The
 * second test covers messages in which there is no usable address at all.
 */
#include "orvane/context/LocalRequest.h"

#include "orvane/message/AuthKey.h"
#include "orvane/message/Message.h"

#include <gtest/gtest.h>

#include <string>

using namespace Orvane;

namespace {

// A web request of that location from that TCP peer ("" for none), naming `host`.
Data::MessagePtr request(int location, const std::string& client,
                         const std::string& host = "203.0.113.7")
{
    Data::MessagePtr message(new Data::Message("", "UserManager", "addroot"));
    message->setAuthKey(Data::AuthKey(Data::AuthKey::AUTH_SOURCE_UI, Data::AuthKey::AUTH_ROLE_OWNER,
                                      static_cast<Data::AuthKey::AuthLocation>(location)));
    (*message)["HTTPRequest"]["HTTPRequest"] = "root=/x";
    (*message)["HTTPRequest"]["HTTPHostIP"] = host;
    // An empty client leaves the field out, so the row without a peer address tests a missing
    // field and not an empty string.
    if (!client.empty()) (*message)["HTTPRequest"]["HTTPClientIP"] = client;
    return message;
}

}  // namespace

TEST(LocalRequestTest, LocationAndPeerAddressDecideNeverTheHost)
{
    struct Case {
        int location;
        const char* client;
        const char* host;
        bool local;
    };
    // A /12 mask fixes the upper four bits of the second byte, so 172.16 to 172.31 are inside and
    // 172.32 is the first outside. At location 0 the peer address decides; at 50 even a loopback
    // peer stays remote.
    const Case cases[] = {
        {100, "", "203.0.113.7", true},             // this computer
        {100, "203.0.113.9", "203.0.113.7", true},  // the location alone counts
        {0, "127.0.0.1", "203.0.113.7", true},      // loopback peer
        {0, "192.168.1.5", "203.0.113.7", true},    // LAN peers
        {0, "10.1.2.3", "", true},
        {0, "172.16.0.1", "", true},
        {0, "172.31.255.255", "", true},
        {0, "::1", "", true},
        {0, "fec0::1", "", true},
        {0, "172.32.0.1", "", false},              // just outside 172.16/12
        {0, "203.0.113.9", "192.168.1.5", false},  // a LAN Host header does not help
        {0, "203.0.113.9", "127.0.0.1", false},
        {50, "127.0.0.1", "127.0.0.1", false},  // relayed: the tunnel ends on loopback
        {50, "192.168.1.5", "192.168.1.5", false},
        {70, "203.0.113.9", "", false},
        {0, "", "127.0.0.1", false},  // no peer address
        {0, "not an address", "", false},
        {0, "fe80::1", "", false},  // link-local is not site-local
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.location) + " " + c.client + " host " + c.host);
        EXPECT_EQ(c.local, Util::isLocalRequest(request(c.location, c.client, c.host)));
    }
}

TEST(LocalRequestTest, AMessageWithoutRequestRowOrAPeerAddressOfAnotherTypeIsRemote)
{
    Data::MessagePtr bare(new Data::Message("", "UserManager", "addroot"));
    bare->setAuthKey(Data::AuthKey(Data::AuthKey::AUTH_SOURCE_UI, Data::AuthKey::AUTH_ROLE_OWNER,
                                   Data::AuthKey::AUTH_LOCATION_REMOTE));
    EXPECT_FALSE(Util::isLocalRequest(bare));
    // The helper stores no address here, so the integer set next is the field's sole value. It
    // must not be read as a loopback address.
    Data::MessagePtr odd = request(0, "");
    (*odd)["HTTPRequest"]["HTTPClientIP"] = 127;
    EXPECT_FALSE(Util::isLocalRequest(odd));
    EXPECT_FALSE(Util::isLocalRequest(Data::MessagePtr()));
}
