#pragma once
// What the record-sync suites share: a member record per name and the store's index check.

#include "orvane/profile/DataSyncStore.h"
#include "orvane/profile/GroupDataRecord.h"

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <functional>

#include <map>
#include <string>

namespace Orvane {
namespace Test {

/// A new member record for "<name>@h".
inline Data::GroupDataRecordPtr memberRecord(const std::string& name,
                                             const std::string& status = "M")
{
    return Data::GroupDataRecordPtr(new Data::GroupDataRecord(Data::PeerID(name + "@h"), status));
}

/// A member record for "<name>@h" with the whole header given.
inline Data::GroupDataRecordPtr memberRecord(const std::string& name, Poco::Int64 updateVersion,
                                             const std::string& updatePeer,
                                             Poco::Int64 createdVersion,
                                             const std::string& createdPeer, int deleted)
{
    const Data::PeerID peer(name + "@h");
    const DataSync::DataSyncRecord header(memberRecord(name)->getID(), updateVersion, updatePeer,
                                          createdVersion, createdPeer, deleted);
    return Data::GroupDataRecordPtr(new Data::GroupDataRecord(header, peer, "M"));
}

/// The condition text of the assertion that `call` fails ("(no assertion)" when it fails
/// none): the message without the file and line Poco appends.
inline std::string failedAssertion(const std::function<void()>& call)
{
    try {
        call();
    } catch (const Poco::AssertionViolationException& e) {
        const std::string& message = e.message();
        return message.substr(0, message.find(" in file \""));
    }
    return "(no assertion)";
}

/// Every record is in the version index exactly once, under its current update version,
/// and the index holds nothing else.
inline ::testing::AssertionResult indexHolds(const DataSync::DataSyncStore& store)
{
    std::map<Poco::UUID, int> seen;
    for (const auto& entry : store.getVersionIndex()) {
        const auto stored = store.getRecord(entry.second->getID());
        if (stored != entry.second)
            return ::testing::AssertionFailure()
                   << "index entry " << entry.second->getID().toString() << " is not stored";
        if (entry.first != stored->getUpdateVersion())
            return ::testing::AssertionFailure()
                   << entry.second->getID().toString() << " filed under " << entry.first
                   << ", carries " << stored->getUpdateVersion();
        ++seen[entry.second->getID()];
    }
    for (const auto& entry : store.getRecords()) {
        if (seen[entry.first] != 1)
            return ::testing::AssertionFailure()
                   << entry.first.toString() << " filed " << seen[entry.first] << " times";
    }
    return ::testing::AssertionSuccess();
}

}  // namespace Test
}  // namespace Orvane
