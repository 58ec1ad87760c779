#pragma once
// Helpers of the profile-manager tests: an owner of fresh data managers and groups with
// members.

#include "orvane/profile/ActivityManager.h"
#include "orvane/profile/ConfigDb.h"
#include "orvane/profile/ConfigManager.h"
#include "orvane/profile/DataSyncStore.h"
#include "orvane/profile/GroupDataRecord.h"
#include "orvane/profile/GroupManager.h"
#include "orvane/profile/InvitationManager.h"
#include "orvane/profile/MailManager.h"
#include "orvane/profile/ManagerOwner.h"
#include "orvane/profile/NetworkManager.h"
#include "orvane/profile/PathFilterManager.h"
#include "orvane/profile/PeerManager.h"
#include "orvane/profile/ProfileManager.h"
#include "orvane/util/UUIDUtil.h"
#include "support/CapturedLog.h"
#include "support/ProfileSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace Orvane {
namespace Test {

/// An owner of fresh data managers, registered as the owner and with the lower areas'
/// seams installed while it lives. Records its log-in and log-out processing.
class TestOwner : public Data::ManagerOwner {
public:
    TestOwner()
    {
        registerAccessor([this]() -> Data::ManagerOwner* { return this; });
        installSeams();
    }
    ~TestOwner() override
    {
        removeSeams();
        registerAccessor(nullptr);
    }

    Data::ProfileManager* getProfileManager() override { return &profiles; }
    Data::PeerManager* getPeerManager() override { return &peers; }
    Data::GroupManager* getGroupManager() override { return &groups; }
    Data::InvitationManager* getInvitationManager() override { return &invitations; }
    Data::ActivityManager* getActivityManager() override { return &activities; }
    Data::ConfigManager* getConfigManager() override { return &config; }
    Data::PathFilterManager* getPathFilterManager() override { return &filters; }
    Data::MailManager* getMailManager() override { return &mail; }
    Data::NetworkManager* getNetworkManager() override { return &network; }
    Misc::ConfigDb* getConfigDB() override { return profiles.getConfigDB(); }

    void processLogin() override { record("processLogin"); }
    void processLogout() override { record("processLogout"); }

    /// Each call of the log-in and log-out processing, with whether the profile was logged in
    /// and its database open at that moment.
    struct Call {
        std::string what;
        bool loggedIn;
        bool databaseOpen;
    };
    std::vector<Call> calls;

    Data::ProfileManager profiles;
    Data::PeerManager peers;
    Data::GroupManager groups;
    Data::InvitationManager invitations;
    Data::ActivityManager activities;
    Data::ConfigManager config;
    Data::PathFilterManager filters;
    Data::MailManager mail;
    Data::NetworkManager network;

private:
    void record(const std::string& what)
    {
        std::string ignored;
        calls.push_back({what, profiles.isProfileLoggedIn(),
                         profiles.getConfigDB()->getVersionInfo(ignored, ignored) > 0});
    }
};

/// Adds a group with the members (peers made as unknown members are stored by the save,
/// through the registry).
inline Data::GroupPtr addGroup(Misc::ConfigDb& db, const std::string& name,
                               const std::vector<std::pair<Data::PeerID, std::string>>& members,
                               const Data::PeerID& self)
{
    Data::GroupPtr group(new Data::Group(Util::generateUUID(), name, "", "pw", Data::RawDataPtr(),
                                         "", Data::Group::GROUP_PUBLIC, "", "", "pw"));
    EXPECT_TRUE(db.groupAdd(group));
    DataSync::DataSyncStore store;
    EXPECT_TRUE(db.groupDataStoreGet(group->getGroupID(),
                                     Util::createUUIDFromString(self.toString()), store));
    for (const auto& member : members) {
        store.addNewRecord(
            DataSync::DataSyncRecordPtr(new Data::GroupDataRecord(member.first, member.second)));
    }
    EXPECT_TRUE(db.groupDataStoreSave(store));
    return group;
}

}  // namespace Test
}  // namespace Orvane
