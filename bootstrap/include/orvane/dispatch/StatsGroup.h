#pragma once
// StatsGroup: a named set of counters that reports itself to the statistics service.

#include "orvane/message/VariantTable.h"

#include <Poco/Types.h>

#include <string>
#include <vector>

namespace Orvane {
namespace System {

class Dispatcher;

/// A fixed number of unsigned 32-bit and double counters, addressed by index and named
/// once after construction. After more changes than the threshold (when automatic updates
/// are on) the group posts its whole state to "bootstatsservice" as a "PUT" signed with the
/// internal key. No lock: a group is changed only by its owner's thread.
class StatsGroup {
public:
    /// All counters 0 and unnamed; the group's row is added to the table. `dispatcher` is
    /// where updates are posted; it must outlive the group.
    StatsGroup(const std::string& groupName, Dispatcher* dispatcher, Poco::Int32 updateThreshold,
               Poco::Int32 numIntStats, Poco::Int32 numDoubleStats, bool autoUpdate);

    /// Names integer counter `index`. An index out of range fails "a_index < m_numIntStats".
    void bindInt(const std::string& name, Poco::Int32 index);
    /// Names double counter `index`. Out of range fails "a_index < m_numDoubleStats".
    void bindDouble(const std::string& name, Poco::Int32 index);
    /// Sets integer counter `index`. Out of range: logs "IncrementInt : " on "Stats", fails.
    void updateInt(Poco::Int32 index, Poco::UInt32 value);
    /// Adds to integer counter `index`, wrapping at 2^32. Out of range fails.
    void addInt(Poco::Int32 index, Poco::UInt32 amount);
    /// Adds 1 to integer counter `index`, wrapping at 2^32. Out of range: logs, fails.
    void incrementInt(Poco::Int32 index);
    /// Sets double counter `index`. Out of range fails.
    void updateDouble(Poco::Int32 index, double value);
    /// Posts the group's state now and resets the change count.
    void sendUpdate();
    /// While held, an automatic update that falls due is not posted at once: the counters as
    /// they stood at that change are kept (a later one replaces them) and the change count
    /// is reset, as when sending. For an owner that counts many changes in one run of work
    /// and reports once per run. Releasing does not post; postHeldUpdate() does.
    void holdUpdates(bool hold);
    /// Posts the update kept while held, if one fell due since the last call.
    void postHeldUpdate();
    /// Each integer counter, then each double one, as "<name>value</name>", back to back.
    std::string getStatsXML() const;

    /// The group's name.
    const std::string& groupName() const { return m_groupName; }

private:
    void checkInt(Poco::Int32 index, bool logIt) const;
    void checkDouble(Poco::Int32 index) const;
    void changed();
    void post(const std::vector<Poco::UInt32>& ints, const std::vector<double>& doubles);

    Data::VariantTable m_statsTable;
    Dispatcher* m_dispatcher;
    std::string m_groupName;
    Poco::Int32 m_updateThreshold;
    Poco::Int32 m_changeCount;
    Poco::Int32 m_numIntStats;
    Poco::Int32 m_numDoubleStats;
    std::vector<Poco::UInt32> m_intStats;
    std::vector<double> m_doubleStats;
    std::vector<std::string> m_intNames;
    std::vector<std::string> m_doubleNames;
    bool m_autoUpdate;
    bool m_holding;
    bool m_heldDue;
    std::vector<Poco::UInt32> m_heldInts;
    std::vector<double> m_heldDoubles;
};

}  // namespace System
}  // namespace Orvane
