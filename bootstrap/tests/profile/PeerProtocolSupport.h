#pragma once
// Helpers of the peer-protocol tests: a logged-in profile "alice" with fresh managers,
// recorders of what reaches the peer networking service and the event notifier, messages
// as they arrive from other computers, and the network messages that leave.

#include "ProfileTestSupport.h"
#include "orvane/message/AuthKey.h"
#include "orvane/message/Message.h"
#include "orvane/settings/ConfigEx.h"
#include "orvane/settings/SettingsAccessor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace Orvane {
namespace Test {

const std::string kAliceKey = keyOf("alice password");

/// The key a message from another computer carries (network source, remote), with `source`
/// below 50 for one that must be refused.
inline Data::AuthKey peerKey(Data::AuthKey::AuthRole role = Data::AuthKey::AUTH_ROLE_ANONYMOUS,
                             const std::string& context = "",
                             int source = Data::AuthKey::AUTH_SOURCE_NETWORK)
{
    return Data::AuthKey(static_cast<Data::AuthKey::AuthSource>(source), role,
                         Data::AuthKey::AUTH_LOCATION_REMOTE, context);
}

/// A message for the service "UserManager" as the peer transport hands it on: the sending
/// peer's identity, the own identity as receiver, the key.
inline Data::MessagePtr fromPeer(const std::string& operation, const Data::PeerID& sender,
                                 const Data::AuthKey& key = peerKey())
{
    Data::MessagePtr message(new Data::Message());
    message->setFromService("UserManager");
    message->setToService("UserManager");
    message->setOperation(operation);
    message->setFromPeerID(sender);
    message->setToPeerID(identityOf("alice"));
    message->setAuthKey(key);
    return message;
}

/// What a "SEND" to the peer networking service carries: the inner message, the role and
/// context it was prepared with.
struct Sent {
    std::shared_ptr<Data::Message> inner;
    std::string role;
    std::string context;
};

/// Unwraps a "SEND"; fails the test for anything else.
inline Sent unwrap(const Data::MessagePtr& send)
{
    EXPECT_EQ("SEND", send->getOperation());
    Data::VariantRow& wrapper = (*send)["BootAuthentication"];
    return {std::make_shared<Data::Message>(send->getRawData(), send->getRawDataLen()),
            wrapper["AuthRole"].getString(), wrapper["EncryptionContext"].getString()};
}

/// The inner messages of every "SEND" among `messages`.
inline std::vector<Sent> sentMessages(const std::vector<Data::MessagePtr>& messages)
{
    std::vector<Sent> sent;
    for (const Data::MessagePtr& m : messages) {
        if (m->getOperation() == "SEND") sent.push_back(unwrap(m));
    }
    return sent;
}

/// The field names of a row, in order.
inline std::vector<std::string> fieldNames(Data::VariantRow& row)
{
    std::vector<std::string> names;
    for (const std::string* name = row.getFirstIndex(); name; name = row.getNextIndex()) {
        names.push_back(*name);
    }
    return names;
}

/// "alice" laid out and logged in with a fresh owner; what reaches the peer networking
/// service and the event notifier is recorded. `connectionLimit`, when set before SetUp,
/// becomes "MaxNetworkConnections" for the owner's registry.
class LoggedInAlice : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (connectionLimit >= 0) {
            Orvane::Settings()->getConfigEx()->setValue("MaxNetworkConnections", connectionLimit);
        }
        owner.reset(new TestOwner());
        layOutProfile(root, {"alice", kAliceKey, "Alice", "hint", "alice@x.org"});
        std::string message;
        ASSERT_TRUE(owner->profiles.loginProfile("alice", kAliceKey, root.path(), false, message))
            << message;
        events.messages();
        network.messages();
    }
    void TearDown() override { owner.reset(); }

    /// The events since the last call, each as its name, a blank and its "Network"/"PeerID"
    /// text (or "UserManager"/"UserID" for the user events).
    std::vector<std::string> peerEvents()
    {
        std::vector<std::string> seen;
        for (const Data::MessagePtr& m : events.messages()) {
            std::string peer;
            if ((*m)["Network"].hasField("PeerID")) peer = (*m)["Network"]["PeerID"].getString();
            if ((*m)["UserManager"].hasField("UserID"))
                peer = (*m)["UserManager"]["UserID"].getString();
            seen.push_back((*m)["EventNotifierService"]["EventName"].getString() + " " + peer);
        }
        return seen;
    }
    /// The network messages sent since the last call (the other requests are dropped).
    std::vector<Sent> sent() { return sentMessages(network.messages()); }

    Misc::ConfigDb& db() { return *owner->profiles.getConfigDB(); }

    int connectionLimit = -1;
    DataRoot root;
    std::unique_ptr<TestOwner> owner;
    Recorder network{"CoreNetworkService"};
    Recorder events{"EventNotifierService"};
};

}  // namespace Test
}  // namespace Orvane
