// ConfigDb: the ACTIVITY table and its XML pages.

#include "orvane/profile/ConfigDb.h"

#include "ConfigDbSupport.h"
#include "orvane/message/Clock.h"
#include "orvane/util/EncodeString.h"
#include "orvane/replies/TimeUtil.h"

#include <Poco/Timespan.h>

namespace Orvane {
namespace Misc {

using namespace ConfigDbSupport;

namespace {

// Differs from a listing that found no rows, which still carries the meta element with a total of
// 0.
const char* const kEmptyActivities = "<activities></activities>";

// Entries older than this many whole days end the listing by level.
const int kLevelListingDays = 7;

// Level and source are cast straight from the stored integers, without a range check.
Data::ActivityPtr readActivity(wxSQLite3ResultSet& rs)
{
    return Data::ActivityPtr(new Data::Activity(
        rs.GetInt("ITEMID"), static_cast<Data::Activity::Level>(rs.GetInt("LEVEL")),
        static_cast<Data::Activity::Source>(rs.GetInt("SOURCE")), rs.GetStdString("MESSAGE"),
        rs.GetStdString("DATE")));
}

// The value -1 means no filter and gives an empty text; LEVEL with 2 gives " WHERE LEVEL=2".
std::string filterText(const char* column, int value)
{
    return value == -1 ? std::string()
                       : std::string(" WHERE ") + column + "=" + std::to_string(value);
}

}  // namespace

bool ConfigDb::activityAdd(const Data::ActivityPtr& activity)
{
    if (!activity) return false;
    return guarded(nullptr, false, [&](wxSQLite3Database& db) {
        if (!db.TableExists("ACTIVITY", std::string())) return false;
        wxSQLite3StatementBuffer sql;
        sql.Format(
            "insert into ACTIVITY (DATE, LEVEL, SOURCE, MESSAGE) values ('%q', %d, %d, '%q');",
            activity->getDateDB().c_str(), static_cast<int>(activity->getLevel()),
            static_cast<int>(activity->getSource()), activity->getMessage().c_str());
        const int changed = _statements->update(db, sql);
        // ITEMID is an INTEGER PRIMARY KEY and so is the row id itself. It must be read before
        // another insert on this connection replaces it.
        activity->setID(static_cast<int>(db.GetLastRowId()));
        return changed == 1;
    });
}

// Does not empty the vector first, so a caller that reuses one has to clear it.
bool ConfigDb::activityCollectionGet(std::vector<Data::ActivityPtr>& activities)
{
    return forEachRow(nullptr, appendTo(activities, readActivity), "select * from ACTIVITY;");
}

std::string ConfigDb::activityCollectionGetXML(int source, int start, int count)
{
    return activityXML(filterText("SOURCE", source), start, count, false);
}

std::string ConfigDb::activityCollectionGetXMLByLevel(int level, int start, int count)
{
    return activityXML(filterText("LEVEL", level), start, count, true);
}

// Builds one page of entries, newest first, for both public listings; they differ in the filter
// column and in whether old entries are cut off.
std::string ConfigDb::activityXML(const std::string& filter, int start, int count,
                                  bool lastWeekOnly)
{
    return guarded(nullptr, std::string(kEmptyActivities), [&](wxSQLite3Database& db) {
        wxSQLite3StatementBuffer countSql;
        // Counts every row the filter matches, so a reader can page through them; the total takes
        // no account of the page or the age limit. %q leaves the filter unchanged because it holds
        // no quotes.
        countSql.Format("select COUNT(*) FROM ACTIVITY %q;", filter.c_str());
        const int total = scalar(*_statements, db, countSql);
        // Start 20 with count 10 gives "LIMIT 20, 10", which skips 20 rows and returns up to 10. A
        // count of 0 or less becomes -1, which SQLite takes as no limit.
        const std::string page = "LIMIT " + std::to_string(start) + ", " +
                                 std::to_string(count > 0 ? count : -1);
        wxSQLite3StatementBuffer sql;
        sql.Format("select * FROM ACTIVITY %q ORDER BY DATE DESC %q;", filter.c_str(),
                   page.c_str());
        ConfigDbStatements::Use use = _statements->take(db, sql);
        wxSQLite3ResultSet rs = use.statement().ExecuteQuery();
        std::string xml = "<activities><meta> <total>" + std::to_string(total) + "</total></meta>";
        // Taken once, so that all ages on the page are measured from the same moment.
        const Poco::Timestamp now = Util::Clock::now();
        while (rs.NextRow()) {
            const Data::ActivityPtr activity = readActivity(rs);
            const Poco::Timespan age(now - activity->getDate().timestamp());
            // days() counts whole days: an entry 7 days and 23 hours old is still listed, one of 8
            // days ends the loop. Stopping is enough because the rows come newest first, so those
            // that follow are at least as old.
            if (lastWeekOnly && age.days() > kLevelListingDays) break;
            xml += "<activity><elapsed>" + Util::readableTimeSpan(age) + "</elapsed><source>" +
                   std::to_string(activity->getSource()) + "</source><level>" +
                   std::to_string(activity->getLevel()) + "</level><id>" +
                   std::to_string(activity->getID()) + "</id><message>";
            // Messages carry outside texts (group names, peer names): escaped like every
            // other text placed in hand-built XML.
            Util::EncodeString(activity->getMessage(), xml);
            xml += "</message></activity>";
        }
        // After the break above rows may be left unread; this ends the query while `use` still
        // holds the statement.
        rs.Finalize();
        return xml + "</activities>";
    });
}

bool ConfigDb::activityDelete(int id)
{
    return runUpdate(nullptr, "delete from ACTIVITY where ITEMID=%d;", id);
}

// Entries added later do not reuse the deleted numbers, because ITEMID is AUTOINCREMENT.
bool ConfigDb::activityDeleteAll() { return runUpdate(nullptr, "delete from ACTIVITY;"); }

}  // namespace Misc
}  // namespace Orvane
