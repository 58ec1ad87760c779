#pragma once
// DataSyncStatusSet: the version vector of a synchronised record set.

#include <Poco/Types.h>

#include <map>
#include <string>

namespace Orvane {
namespace DataSync {

/// For each peer name the newest version of that peer's changes the set has taken in.
/// Text form: per peer in ascending byte order the name, ",", the version in decimal and
/// ";" ("A,15;B,3;").
class DataSyncStatusSet {
public:
    /// The empty set.
    DataSyncStatusSet();
    /// The set of the text form (see `init`).
    explicit DataSyncStatusSet(const std::string& text);

    /// Adds the entries of the text; a name already in the set keeps its version. A version
    /// that is not a decimal number throws `boost::bad_lexical_cast`.
    void init(const std::string& text);
    /// The text form ("" for the empty set).
    std::string toString() const;
    /// The version recorded for the peer, -1 when none.
    Poco::Int64 getVersion(const std::string& peer) const;
    /// The version for the peer's next change: now in 100-ns ticks since 1582-10-15, or the
    /// recorded version plus one when that is not below now. Changes nothing.
    Poco::Int64 getNextVersion(const std::string& peer) const;
    /// Sets the peer's entry to the version (up or down).
    void updateStatusSet(const std::string& peer, Poco::Int64 version);
    /// Same text forms.
    bool operator==(const DataSyncStatusSet& other) const { return _versions == other._versions; }
    bool operator!=(const DataSyncStatusSet& other) const { return !(*this == other); }

private:
    std::map<std::string, Poco::Int64> _versions;
};

}  // namespace DataSync
}  // namespace Orvane
