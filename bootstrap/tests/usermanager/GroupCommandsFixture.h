#pragma once
// The group and invitation commands under test: a profile logged in beside the stand-in
// services, groups, members, peers and invitations seeded straight into its store, and what
// the activity log holds.

#include "usermanager/SettingsFixture.h"

#include "orvane/profile/Activity.h"
#include "orvane/profile/ActivityManager.h"
#include "orvane/profile/Group.h"
#include "orvane/profile/GroupManager.h"
#include "orvane/profile/Invitation.h"
#include "orvane/profile/InvitationManager.h"
#include "orvane/profile/Peer.h"
#include "orvane/profile/PeerManager.h"
#include "orvane/profile/RootListManager.h"
#include "orvane/profile/RootListManagerAccessor.h"
#include "support/XmlLint.h"

#include <Poco/URI.h>
#include <Poco/UUID.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace Orvane {
namespace Test {

/// While it lives, the shares are switched on with `folder` as the only root.
class GroupsOnlyRoot {
public:
    explicit GroupsOnlyRoot(const std::string& folder) : _folder(folder)
    {
        Orvane::RootListManager()->rootPathAdd(_folder, false, false);
        Orvane::RootListManager()->enableRoots(true);
    }
    ~GroupsOnlyRoot()
    {
        Orvane::RootListManager()->enableRoots(false);
        Orvane::RootListManager()->rootPathRemove(_folder);
    }
    GroupsOnlyRoot(const GroupsOnlyRoot&) = delete;
    GroupsOnlyRoot& operator=(const GroupsOnlyRoot&) = delete;

private:
    std::string _folder;
};

/// The text as a form field's value.
inline std::string groupFormValue(const std::string& text)
{
    std::string encoded;
    Poco::URI::encode(text, "!#$&'()*+,/:;=?@[]~% ", encoded);
    return encoded;
}

class GroupCommandsFixture : public SettingsFixture {
protected:
    GroupCommandsFixture()
    {
        // A new profile starts with a group of its own: the tests start without it.
        std::vector<Data::GroupPtr> initial;
        groups().groupCollectionGet(initial);
        for (const Data::GroupPtr& group : initial)
            EXPECT_TRUE(groups().groupRemove(group->getGroupID()));
        newActivities();
    }

    Data::PeerID own() { return profiles->getPeerID(); }
    Data::GroupManager& groups() { return *service->getGroupManager(); }
    Data::PeerManager& peers() { return *service->getPeerManager(); }
    Data::InvitationManager& invitations() { return *service->getInvitationManager(); }

    /// A group stored with the profile's own member status `ownStatus` ("O" or "M").
    Data::GroupPtr seedGroup(const std::string& name, const std::string& description,
                             Data::Group::GroupType type, const std::string& ownStatus)
    {
        Data::GroupPtr group(new Data::Group(name, description, Data::RawDataPtr(), type));
        EXPECT_TRUE(groups().groupAdd(group, ownStatus)) << name;
        return group;
    }

    /// A member of `group` with `status`; with a peer record named `name` unless `record`
    /// is false.
    void seedMember(const Data::GroupPtr& group, const std::string& peer, const std::string& name,
                    const std::string& status, bool record = true)
    {
        const Data::PeerID id(peer);
        if (record) {
            EXPECT_TRUE(peers().peerAdd(Data::PeerPtr(
                new Data::Peer(id, peer + ".mail", name, "", Data::RawDataPtr(), "", 0))))
                << peer;
        }
        EXPECT_TRUE(groups().addPeerToGroup(id, group, status)) << peer;
    }

    /// The activity log's entries as "level/source/text", oldest first.
    std::vector<std::string> activities()
    {
        std::vector<Data::ActivityPtr> all;
        service->getActivityManager()->activityCollectionGet(all);
        std::sort(all.begin(), all.end(),
                  [](const Data::ActivityPtr& a, const Data::ActivityPtr& b) {
            return a->getID() < b->getID();
        });
        std::vector<std::string> texts;
        for (const Data::ActivityPtr& a : all)
            texts.push_back(std::to_string(a->getLevel()) + "/" + std::to_string(a->getSource()) +
                            "/" + a->getMessage());
        return texts;
    }

    /// The activities added since the last call.
    std::vector<std::string> newActivities()
    {
        const std::vector<std::string> all = activities();
        std::vector<std::string> added(all.begin() + static_cast<long>(std::min(_seen, all.size())),
                                       all.end());
        _seen = all.size();
        return added;
    }

    /// The envelope of a reply read by libxml2, which must find it well-formed.
    static Envelope answer(const std::string& reply)
    {
        EXPECT_TRUE(xmlWellFormed(reply)) << reply;
        return envelopeOf(reply);
    }

private:
    std::size_t _seen = 0;
};

}  // namespace Test
}  // namespace Orvane
