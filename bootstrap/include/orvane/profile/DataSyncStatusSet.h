#pragma once
// DataSyncStatusSet: the version vector of a synchronised record set.

#include "orvane/profile/DataSyncStatusDelta.h"

#include <Poco/Types.h>

#include <map>
#include <string>
#include <vector>

namespace Orvane {
namespace DataSync {

/// For each peer name the newest version of that peer's changes the set has taken in.
/// Text form: per peer in ascending byte order the name, ",", the version in decimal and
/// ";" ("A,15;B,3;"). A version is a UTC time in 100-ns ticks since 1582-10-15. No lock.
class DataSyncStatusSet {
public:
    /// The last version a peer may hand over: the last tick of 31 December 9999 UTC. Keeps
    /// every version handed out after it inside 64 bits.
    static const Poco::Int64 kMaxVersion = 2656215935999999999LL;

    /// The empty set.
    DataSyncStatusSet();
    /// The set of the text form (see `init`).
    explicit DataSyncStatusSet(const std::string& text);

    /// Adds the entries of the text; a name already in the set (or met earlier in the text)
    /// keeps its version. Empty entries are skipped. An entry without "," or whose version is
    /// not a decimal number or lies above kMaxVersion throws `boost::bad_lexical_cast`; the
    /// entries before it stay added.
    void init(const std::string& text);
    /// The text form ("" for the empty set).
    std::string toString() const;
    /// The version recorded for the peer, -1 when none.
    Poco::Int64 getVersion(const std::string& peer) const;
    /// The version for the peer's next change: now (Util::Clock) in ticks, or the recorded
    /// version plus one when that is not below now. Changes nothing. Throws
    /// Poco::RangeException when that version would lie above kMaxVersion (a text that `init`
    /// refuses), so that no such change is made.
    Poco::Int64 getNextVersion(const std::string& peer) const;
    /// Sets the peer's entry to the version (up or down).
    void updateStatusSet(const std::string& peer, Poco::Int64 version);
    /// Raises every entry to the other set's where that is greater, and adds the other's
    /// peers: the element-wise maximum.
    void updateStatusSet(const DataSyncStatusSet& other);
    /// Per peer of this set in name order, the range the other set lacks: {peer, 0, ours}
    /// when it has no entry, {peer, theirs, ours} when theirs < ours.
    std::vector<DataSyncStatusDelta> getDelta(const DataSyncStatusSet& other) const;
    /// The entries, by peer name.
    const std::map<std::string, Poco::Int64>& entries() const { return _versions; }

    /// Same text forms.
    bool operator==(const DataSyncStatusSet& other) const { return _versions == other._versions; }
    bool operator!=(const DataSyncStatusSet& other) const { return !(*this == other); }

private:
    std::map<std::string, Poco::Int64> _versions;
};

}  // namespace DataSync
}  // namespace Orvane
