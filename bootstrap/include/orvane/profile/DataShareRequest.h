#pragma once
// DataShareRequest: the pending chunk requests per peer and group, aged out after 48 hours.

#include "orvane/message/PeerID.h"
#include "orvane/message/VariantRow.h"

#include <Poco/Types.h>
#include <Poco/UUID.h>

#include <map>
#include <set>
#include <string>
#include <utility>

namespace Orvane {
namespace DataShare {

/// One requested chunk: the file in native path form, its first byte, its length and the
/// text that came with the request.
struct dataShareFileChunk_t {
    std::string fileName;
    Poco::Int64 offset;
    Poco::Int64 length;
    std::string data;
};

/// Peer, then group id, then descriptor key (the descriptor text in native path form) to
/// the pending chunk and its time to live in milliseconds. No lock: one thread at a time.
class DataShareRequest {
public:
    /// A pending chunk and the milliseconds it has left.
    struct Entry {
        dataShareFileChunk_t chunk;
        Poco::Int32 timeToLive;
    };
    /// Per peer, the pairs (descriptor key, data) that `getDataList` leaves out.
    typedef std::map<Data::PeerID, std::set<std::pair<std::string, std::string>>> Exclusions;

    /// A new entry's time to live: 48 hours.
    static const Poco::Int32 kTimeToLive = 172800000;
    /// What one `ageEntries` takes off: 20 minutes.
    static const Poco::Int32 kAgeStep = 1200000;

    DataShareRequest() = default;

    /// Each field of `requests` (name: a descriptor text, value: a string) becomes a pending
    /// chunk of `peer` in `group`; a key already pending keeps its entry. A name that is no
    /// descriptor throws `boost::bad_lexical_cast`, the fields before it stay added; a value
    /// that is no string fails an assertion.
    void addRequest(Data::VariantRow& requests, const Poco::UUID& group, const Data::PeerID& peer);
    /// Removes the first pending entry (any peer, any group) whose key is the chunk's
    /// descriptor text, logging it on "DataShareRequest"; false when none. `group` and
    /// `peer` serve the log line only.
    bool markComplete(const dataShareFileChunk_t& chunk, const Poco::UUID& group,
                      const Data::PeerID& peer);
    /// Takes 20 minutes off every entry and removes those left at 0 or below, logging each.
    void ageEntries();
    /// Sets a field of `out` per pending chunk of `peer` in `group` (descriptor text to
    /// data), except the pairs `exclusions` holds for the peer. Removes nothing.
    void getDataList(Data::VariantRow& out, const Poco::UUID& group, const Data::PeerID& peer,
                     const Exclusions& exclusions) const;

    /// The whole table, for inspection.
    const std::map<Data::PeerID, std::map<Poco::UUID, std::map<std::string, Entry>>>& entries()
        const
    {
        return _requests;
    }

private:
    std::map<Data::PeerID, std::map<Poco::UUID, std::map<std::string, Entry>>> _requests;
};

}  // namespace DataShare
}  // namespace Orvane
