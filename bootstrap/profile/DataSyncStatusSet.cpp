/*
 * Keeps one version per peer, as the summary of which changes a store has seen. The text form lets
 * sets be exchanged and compared, `getDelta` finds what another set lacks, and `getNextVersion`
 * proposes the number for a peer's next change. That number is not recorded until
 * `updateStatusSet` is called with it.
 */
#include "orvane/profile/DataSyncStatusSet.h"

#include "orvane/message/Clock.h"

#include <Poco/Exception.h>

#include <boost/lexical_cast.hpp>

namespace Orvane {
namespace DataSync {

const Poco::Int64 DataSyncStatusSet::kMaxVersion;

DataSyncStatusSet::DataSyncStatusSet() = default;

DataSyncStatusSet::DataSyncStatusSet(const std::string& text) { init(text); }

// Adds to the entries already held; for a peer named twice the first version stays. When an entry
// throws, those before it remain.
void DataSyncStatusSet::init(const std::string& text)
{
    std::string::size_type start = 0;
    while (start < text.size()) {
        std::string::size_type end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        const std::string entry = text.substr(start, end - start);
        start = end + 1;
        if (entry.empty()) continue;
        const std::string::size_type comma = entry.find(',');
        // One error for every entry that cannot be read, as for a bad number.
        if (comma == std::string::npos) throw boost::bad_lexical_cast();
        const std::string::size_type next = entry.find(',', comma + 1);
        // For "A,5,x" the commas stand at 1 and 3, so one character, "5", is read and the rest
        // ignored.
        const std::string number = entry.substr(
            comma + 1, next == std::string::npos ? std::string::npos : next - comma - 1);
        const Poco::Int64 version = boost::lexical_cast<Poco::Int64>(number);
        if (version > kMaxVersion) throw boost::bad_lexical_cast();
        _versions.insert(std::make_pair(entry.substr(0, comma), version));
    }
}

// `DataSyncManager` compares sets by this text, so equal sets must give equal text.
std::string DataSyncStatusSet::toString() const
{
    std::string text;
    for (const auto& entry : _versions) {
        text += entry.first;
        text += ',';
        text += std::to_string(entry.second);
        text += ';';
    }
    return text;
}

// -1 marks a peer without entry, which `DataSyncManager` tests for before comparing versions.
Poco::Int64 DataSyncStatusSet::getVersion(const std::string& peer) const
{
    auto it = _versions.find(peer);
    return it == _versions.end() ? -1 : it->second;
}

// The answer always exceeds the peer's stored version, even when the clock stands still or runs
// back: stored 100 gives 101 at time 90 or 100, and 150 at time 150.
Poco::Int64 DataSyncStatusSet::getNextVersion(const std::string& peer) const
{
    const Poco::Int64 now = Util::Clock::now().utcTime();
    auto it = _versions.find(peer);
    const bool isAhead = it != _versions.end() && now <= it->second;
    // Checked before the addition, which could otherwise overflow.
    if ((isAhead ? it->second : now - 1) >= kMaxVersion)
        throw Poco::RangeException("No version left for the changes of peer " + peer);
    return isAhead ? it->second + 1 : now;
}

// Sets the version even if it is lower than the stored one, unlike the merge below, which only
// raises.
void DataSyncStatusSet::updateStatusSet(const std::string& peer, Poco::Int64 version)
{
    _versions[peer] = version;
}

void DataSyncStatusSet::updateStatusSet(const DataSyncStatusSet& other)
{
    for (const auto& entry : other._versions) {
        auto inserted = _versions.insert(entry);
        if (!inserted.second && inserted.first->second < entry.second)
            inserted.first->second = entry.second;
    }
}

// Peers known only to the other set are left out. {A:5, B:7, C:3} against {A:5, B:4} gives B from
// 4 to 7 and C from 0 to 3.
std::vector<DataSyncStatusDelta> DataSyncStatusSet::getDelta(const DataSyncStatusSet& other) const
{
    std::vector<DataSyncStatusDelta> delta;
    for (const auto& entry : _versions) {
        auto theirs = other._versions.find(entry.first);
        if (theirs == other._versions.end())
            delta.push_back(DataSyncStatusDelta{entry.first, 0, entry.second});
        else if (theirs->second < entry.second)
            delta.push_back(DataSyncStatusDelta{entry.first, theirs->second, entry.second});
    }
    return delta;
}

}  // namespace DataSync
}  // namespace Orvane
