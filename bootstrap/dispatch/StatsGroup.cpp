/*
 * Keeps a set of named counters and posts all of them to the stats service after enough changes.
 * The methods that change a value check the index, store it and call changed, which either sends
 * at once or, while updates are held, keeps a snapshot for postHeldUpdate. Names should be bound
 * before the first send, since they become the field names. The class takes no lock of its own.
 */
#include "orvane/dispatch/StatsGroup.h"

#include "orvane/dispatch/Dispatcher.h"
#include "orvane/replies/MessageUtil.h"

#include <Poco/Bugcheck.h>
#include <Poco/Logger.h>

#include <sstream>

namespace Orvane {
namespace System {

StatsGroup::StatsGroup(const std::string& groupName, Dispatcher* dispatcher,
                       Poco::Int32 updateThreshold, Poco::Int32 numIntStats,
                       Poco::Int32 numDoubleStats, bool autoUpdate)
    : m_dispatcher(dispatcher),
      m_groupName(groupName),
      m_updateThreshold(updateThreshold),
      m_changeCount(0),
      m_numIntStats(numIntStats),
      m_numDoubleStats(numDoubleStats),
      m_intStats(numIntStats > 0 ? numIntStats : 0, 0),
      m_doubleStats(numDoubleStats > 0 ? numDoubleStats : 0, 0.0),
      m_intNames(m_intStats.size()),
      m_doubleNames(m_doubleStats.size()),
      m_autoUpdate(autoUpdate),
      m_holding(false),
      m_heldDue(false)
{
    m_statsTable.addRow(m_groupName);
}

// The assertion throws, so the callers do not go on to index the vector with a bad value. A group
// of size 0 accepts no index.
void StatsGroup::checkInt(Poco::Int32 index, bool logIt) const
{
    if (index >= 0 && index < m_numIntStats) return;
    if (logIt)
        Poco::Logger::get("Stats").error("IncrementInt : " + std::to_string(index) + " ... " +
                                         std::to_string(m_numIntStats));
    Poco::Bugcheck::assertion("a_index < m_numIntStats", __FILE__, __LINE__);
}

void StatsGroup::checkDouble(Poco::Int32 index) const
{
    if (index >= 0 && index < m_numDoubleStats) return;
    Poco::Bugcheck::assertion("a_index < m_numDoubleStats", __FILE__, __LINE__);
}

// With a threshold of 50, changes 1 to 50 are only counted and the 51st triggers the update.
// Without automatic updates the count merely grows until sendUpdate resets it.
void StatsGroup::changed()
{
    ++m_changeCount;
    if (!m_autoUpdate || m_changeCount <= m_updateThreshold) return;
    if (!m_holding) {
        sendUpdate();
        return;
    }
    // A newer snapshot replaces one not yet posted, so at most one update is pending, and it
    // carries the values of this moment, not those at the time of posting.
    m_changeCount = 0;
    m_heldInts = m_intStats;
    m_heldDoubles = m_doubleStats;
    m_heldDue = true;
}

// Ending the hold posts nothing by itself; a snapshot waits for postHeldUpdate or is dropped by
// the next sendUpdate.
void StatsGroup::holdUpdates(bool hold) { m_holding = hold; }

void StatsGroup::postHeldUpdate()
{
    if (!m_heldDue) return;
    // Cleared before the post, so that a snapshot taken while posting stays due.
    m_heldDue = false;
    post(m_heldInts, m_heldDoubles);
}

void StatsGroup::bindInt(const std::string& name, Poco::Int32 index)
{
    checkInt(index, false);
    m_intNames[index] = name;
}

void StatsGroup::bindDouble(const std::string& name, Poco::Int32 index)
{
    checkDouble(index);
    m_doubleNames[index] = name;
}

// Counts as a change even when the new value equals the old one.
void StatsGroup::updateInt(Poco::Int32 index, Poco::UInt32 value)
{
    checkInt(index, true);
    m_intStats[index] = value;
    changed();
}

void StatsGroup::addInt(Poco::Int32 index, Poco::UInt32 amount)
{
    checkInt(index, false);
    // Unsigned arithmetic: past 4294967295 the total starts again from 0.
    m_intStats[index] += amount;
    changed();
}

void StatsGroup::incrementInt(Poco::Int32 index)
{
    checkInt(index, true);
    ++m_intStats[index];
    changed();
}

void StatsGroup::updateDouble(Poco::Int32 index, double value)
{
    checkDouble(index);
    m_doubleStats[index] = value;
    changed();
}

void StatsGroup::sendUpdate()
{
    // Reset before the post, so changes made during it count towards the next update.
    m_changeCount = 0;
    m_heldDue = false;  // what was held is older than this
    post(m_intStats, m_doubleStats);
}

// Writes every counter, not only the changed ones, so a receiver needs no earlier update to make
// sense of this one.
void StatsGroup::post(const std::vector<Poco::UInt32>& ints, const std::vector<double>& doubles)
{
    Data::MessagePtr msg = Util::MessageUtil::createNewMessage("bootstatsservice", "PUT");
    Data::VariantRow& row = m_statsTable[m_groupName];
    for (std::size_t i = 0; i < ints.size(); ++i)
        row[m_intNames[i]] = Data::VariantField(static_cast<unsigned int>(ints[i]));
    for (std::size_t i = 0; i < doubles.size(); ++i)
        row[m_doubleNames[i]] = Data::VariantField(doubles[i]);
    Data::RawDataPtr raw(new Data::RawData(m_statsTable.getSize()));
    m_statsTable.write(raw);
    msg->setRawData(raw);
    msg->setAuthKey(Util::MessageUtil::internalKey());
    // Without a dispatcher the message is built and then dropped.
    if (m_dispatcher) m_dispatcher->postMessage(msg);
}

// Reads the current values, not a held snapshot, and writes the integers before the doubles with
// no element around them all.
std::string StatsGroup::getStatsXML() const
{
    std::ostringstream out;
    for (std::size_t i = 0; i < m_intStats.size(); ++i)
        out << '<' << m_intNames[i] << '>' << m_intStats[i] << "</" << m_intNames[i] << '>';
    for (std::size_t i = 0; i < m_doubleStats.size(); ++i)
        out << '<' << m_doubleNames[i] << '>' << m_doubleStats[i] << "</" << m_doubleNames[i]
            << '>';
    return out.str();
}

}  // namespace System
}  // namespace Orvane
