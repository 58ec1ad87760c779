#pragma once
// A logged-in profile for the peer, mail, activity and picture commands: the account
// fixture's service over a real profile database, with helpers that seed peers, groups,
// members, invitations, mail and activities and that send commands with a query, a body or
// both.

#include "usermanager/AccountFixture.h"

#include "orvane/message/PeerID.h"
#include "orvane/message/RawData.h"
#include "orvane/profile/ConfigDb.h"
#include "orvane/profile/Group.h"
#include "orvane/profile/GroupManager.h"
#include "orvane/profile/Mail.h"
#include "orvane/profile/Peer.h"
#include "orvane/profile/PeerManager.h"
#include "orvane/profile/ProfileManager.h"
#include "support/XmlLint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace Orvane {
namespace Test {

/// Bytes as a shared buffer (the form pictures are stored in).
inline Data::RawDataPtr bytesOf(const std::string& text)
{
    Data::RawDataPtr data(new Data::RawData(static_cast<Poco::UInt64>(text.size())));
    if (!text.empty())
        std::copy(text.begin(), text.end(), reinterpret_cast<char*>(data->getRawData()));
    return data;
}

/// The names of the children of the element at `path`, joined by ",".
inline std::string childNames(const std::string& xml, const std::string& path)
{
    const int count = std::atoi(xmlText(xml, "count(" + path + "/*)").c_str());
    std::string names;
    for (int i = 1; i <= count; ++i)
        names += (i > 1 ? "," : "") +
                 xmlText(xml, "name(" + path + "/*[" + std::to_string(i) + "])");
    return names;
}

class PeerProfileTest : public AccountTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(create("quay7070", "owner pass 1"));
        ASSERT_EQ(
            "1", resultOf(ask("loginprofile", "profile=quay7070&password=" + keyOf("owner pass 1")))
                     .result);
        own = profiles->getPeerID();
        ASSERT_TRUE(own.isValid());
    }

    /// A command from the owner's browser with the query `query` and the body `body`.
    static Data::MessagePtr commandWith(const std::string& operation, const std::string& query,
                                        const std::string& body, int source = 70, int role = 100)
    {
        Data::MessagePtr m = Util::MessageUtil::createNewMessage("UserManager", operation);
        m->setAuthKey(Data::AuthKey(static_cast<Data::AuthKey::AuthSource>(source),
                                    static_cast<Data::AuthKey::AuthRole>(role),
                                    Data::AuthKey::AUTH_LOCATION_LOCAL));
        if (!body.empty())
            m->setRawData(reinterpret_cast<const unsigned char*>(body.data()), body.size());
        Util::MessageUtil::addHTTPRequest(m, query, "GET", "/core/" + operation + "?" + query);
        return m;
    }

    /// The one reply to the command (null and a failure when none came).
    Data::MessagePtr replyTo(Data::MessagePtr request)
    {
        System::SyncProxyTokenPtr token = Orvane::SyncProxyService()->SyncProxyMessage(request);
        const std::vector<Data::MessagePtr> replies = collectReplies(*token);
        if (replies.size() != 1) {
            ADD_FAILURE() << "replies to " << request->getOperation() << ": " << replies.size();
            return Data::MessagePtr();
        }
        return replies[0];
    }

    /// The body of the reply to a command with a query and a body.
    std::string askWith(const std::string& operation, const std::string& query,
                        const std::string& body = "")
    {
        Data::MessagePtr answer = replyTo(commandWith(operation, query, body));
        return answer ? bodyOf(answer) : std::string();
    }

    Misc::ConfigDb& db() { return *service->getConfigDB(); }

    /// Stores a peer record.
    Data::PeerPtr addPeer(const std::string& id, const std::string& name,
                          const std::string& email = "", const Data::RawDataPtr& picture = {})
    {
        Data::PeerPtr peer(new Data::Peer(Data::PeerID(id), email, name, "Somewhere", picture,
                                          "2019-12-31 23:00:00", 3600));
        EXPECT_TRUE(db().peerAdd(peer)) << id;
        return peer;
    }

    /// Makes a group holding the profile with `ownStatus`.
    Data::GroupPtr addGroup(const std::string& name, Data::Group::GroupType type,
                            const std::string& ownStatus, const std::string& description = "",
                            const Data::RawDataPtr& picture = bytesOf(""))
    {
        Data::GroupPtr group(new Data::Group(name, description, picture, type));
        EXPECT_TRUE(service->getGroupManager()->groupAdd(group, ownStatus)) << name;
        return group;
    }

    void addMember(const Data::GroupPtr& group, const std::string& peer)
    {
        EXPECT_TRUE(service->getGroupManager()->addPeerToGroup(Data::PeerID(peer), group, "M"));
    }

    Data::PeerID own;
};

}  // namespace Test
}  // namespace Orvane
