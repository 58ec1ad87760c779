/*
 * Keeps the sync client's activity log in the ACTIVITY table and reads it back as objects or as
 * XML. Each database operation locks _mutex, gives up when _db is null, and runs statements taken
 * from _statements. Rows are trimmed while they are being added, within the same transaction, so
 * reading never removes any. Database exceptions are logged and end here: callers see false or the
 * empty export.
 */
#include "FSSyncDB.h"

#include "FSSyncUtil.h"

#include "orvane/message/Clock.h"
#include "orvane/profile/SavepointGuard.h"
#include "orvane/replies/TimeUtil.h"
#include "orvane/storage/wxSQLite3Exception.h"
#include "orvane/util/EncodeString.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/DateTimeParser.h>
#include <Poco/Exception.h>
#include <Poco/Timespan.h>

#include <mutex>

namespace Orvane {
namespace Sync {

namespace {

// The mutex is recursive, so a thread that already holds it can enter another operation without
// blocking itself.
typedef std::lock_guard<std::recursive_mutex> Lock;

// DATE is text, so SQL orders and compares it character by character; that matches time order only
// because dates are written in the sortable form, year first.
const SyncTable kActivityTable = {
    "ACTIVITY", "CREATE TABLE ACTIVITY (ITEMID INTEGER PRIMARY KEY AUTOINCREMENT, DATE TEXT, LEVEL "
                "INTEGER, TYPE INTEGER, MESSAGE TEXT, FULLPATH TEXT, FRIENDLY TEXT);"};

SyncDBTraits clientTraits()
{
    SyncDBTraits traits;
    traits.name = "FSSyncDB";
    traits.unixPaths = true;
    traits.version = 1;
    traits.liftsVersionOne = false;
    traits.tables = {kObjectTable, kActivityTable, kConfigTable, kVersionTable};
    traits.sizeNeverWaits = true;
    traits.logsSaveStart = false;
    return traits;
}

// The readers below fetch columns by position: 0 ITEMID, 1 DATE, 2 LEVEL, 3 TYPE, 4 MESSAGE, 5
// FULLPATH, 6 FRIENDLY. A change of order here must be made in each of them too.
#define SYNC_ACTIVITY_COLUMNS "ITEMID, DATE, LEVEL, TYPE, MESSAGE, FULLPATH, FRIENDLY"

const char* const kInsert =
    "insert into ACTIVITY (DATE, LEVEL, TYPE, MESSAGE, FULLPATH, FRIENDLY) values (?1, ?2, ?3, "
    "?4, ?5, ?6);";
const char* const kCount = "select COUNT(*) FROM ACTIVITY;";
const char* const kCountOfType = "select COUNT(*) FROM ACTIVITY WHERE TYPE=?1;";
const char* const kCountOfLevel = "select COUNT(*) FROM ACTIVITY WHERE LEVEL=?1;";
// Skips the 1000 oldest rows and answers the date of the next one.
const char* const kCutOff = "select DATE from ACTIVITY ORDER BY DATE ASC LIMIT 1000,1;";
// The comparison is strict, so rows that share the cut-off date stay. If all rows had the same
// date, none would be removed.
const char* const kTrim = "delete from ACTIVITY where DATE < ?1;";
// ITEMID breaks ties between rows of the same second, so the later insert comes first and the
// order is stable.
const char* const kNewest = "select " SYNC_ACTIVITY_COLUMNS
                            " from ACTIVITY ORDER BY DATE DESC, ITEMID DESC LIMIT 0,500;";
// The first LIMIT value is the offset, the second the row count. Numbering starts at ?2 to match
// the filtered queries; SQLite still counts ?1 as a parameter, so the callers can bind it in
// either case.
const char* const kPage = "select " SYNC_ACTIVITY_COLUMNS
                          " FROM ACTIVITY ORDER BY DATE DESC, ITEMID DESC LIMIT ?2, ?3;";
const char* const kPageOfType = "select " SYNC_ACTIVITY_COLUMNS
                                " FROM ACTIVITY WHERE TYPE=?1 ORDER BY DATE DESC, ITEMID DESC "
                                "LIMIT ?2, ?3;";
const char* const kPageOfLevel = "select " SYNC_ACTIVITY_COLUMNS
                                 " FROM ACTIVITY WHERE LEVEL=?1 ORDER BY DATE DESC, ITEMID DESC "
                                 "LIMIT ?2, ?3;";
const char* const kDeleteOne = "delete from ACTIVITY where ITEMID=?1;";
const char* const kDeleteAll = "delete from ACTIVITY;";

const char* const kEmptyExport = "<activities></activities>";
// Limits only what the export by level lists; it deletes nothing.
const int kKeepDays = 7;

/// The count of rows a query answers, bound to `value` when it takes one.
long long countRows(SyncStatements& statements, wxSQLite3Database& db, const char* sql, bool bound,
                    int value)
{
    SyncStatements::Use use = statements.take(db, sql);
    if (bound) use.statement().Bind(1, value);
    // Declared after `use`, the result set is destroyed before it.
    wxSQLite3ResultSet rs = use.statement().ExecuteQuery();
    return rs.NextRow() ? rs.GetInt64(0, 0) : 0;
}

/// The stored UTC text in local time, or as stored when it does not parse.
std::string localWhen(const std::string& stored)
{
    try {
        return Util::localTimeStrFromUTCStr(stored);
    } catch (const Poco::Exception&) {
        return stored;
    }
}

}  // namespace

FSSyncDB::FSSyncDB() : SyncObjectDB(clientTraits()) {}

FSSyncDB::~FSSyncDB() = default;

const char* FSSyncDB::typeWord(int type)
{
    switch (type) {
    case 2:
        return "Upload";
    case 3:
        return "Conflict";
    case 4:
        return "Delete";
    case 5:
        return "Error";
    // Unknown numbers land here as well, so a new kind needs its own case to be told apart in the
    // export.
    default:
        return "Download";
    }
}

bool FSSyncDB::activityAdd(const FSActivityPtr& activity)
{
    // A null activity gives false without touching the database. The lock is taken in
    // activityAddAll.
    return activity && activityAddAll({activity});
}

bool FSSyncDB::activityAddAll(const std::vector<FSActivityPtr>& activities)
{
    Lock lock(_mutex);
    if (!_db) return false;
    try {
        if (!_db->TableExists(kActivityTable.name)) return false;
        // One transaction for the lot: a cycle's rows cost one commit, not one each.
        Misc::SavepointGuard guard(*_db);
        // Ids are collected here and handed out only after the release, so an exception during the
        // batch leaves the activities' ids as they were.
        std::vector<int> itemIds;
        bool allInserted = true;
        for (const FSActivityPtr& activity : activities) {
            int inserted = 0;
            {
                // The inner scope ends the use of the insert statement before the count and the
                // trim run.
                SyncStatements::Use use = _statements.take(*_db, kInsert);
                wxSQLite3Statement& st = use.statement();
                st.Bind(1, Poco::DateTimeFormatter::format(*activity,
                                                           Poco::DateTimeFormat::SORTABLE_FORMAT));
                st.Bind(2, activity->getLevel());
                st.Bind(3, activity->getType());
                st.Bind(4, activity->getMessage());
                st.Bind(5, toUnixPath(activity->getFullPath()));
                st.Bind(6, activity->getFriendly());
                inserted = st.ExecuteUpdate();
            }
            // An unexpected row count turns the result to false but does not undo the batch; only
            // an exception leaves before the release.
            allInserted = allInserted && inserted == 1;
            itemIds.push_back(static_cast<int>(_db->GetLastRowId()));
            // Checked after each insert, so a large batch cannot pile up rows first. With 2000
            // rows stored, one more makes 2001: the cut-off is the date of the 1001st oldest, and
            // with distinct dates 1000 rows go and 1001 stay.
            if (countRows(_statements, *_db, kCount, false, 0) > kActivityTrimAbove) {
                std::string cutOff;
                {
                    SyncStatements::Use use = _statements.take(*_db, kCutOff);
                    wxSQLite3ResultSet rs = use.statement().ExecuteQuery();
                    if (rs.NextRow()) cutOff = rs.GetString(0);
                }
                SyncStatements::Use use = _statements.take(*_db, kTrim);
                use.statement().Bind(1, cutOff);
                use.statement().ExecuteUpdate();
            }
        }
        guard.release();
        for (std::size_t i = 0; i < activities.size(); ++i) activities[i]->setItemId(itemIds[i]);
        return allInserted;
    } catch (const wxSQLite3Exception& e) {
        logError("", e.GetMessage());
        return false;
    }
}

bool FSSyncDB::activityCollectionGet(std::vector<FSActivityPtr>& activities)
{
    Lock lock(_mutex);
    if (!_db) return false;
    try {
        SyncStatements::Use use = _statements.take(*_db, kNewest);
        wxSQLite3ResultSet rs = use.statement().ExecuteQuery();
        // Rows read before an exception stay in `activities`, so a false result can still come
        // with a partly filled vector.
        while (rs.NextRow()) {
            activities.push_back(FSActivityPtr(
                new FSActivity(rs.GetInt(0, 0), rs.GetInt(2, 0), rs.GetInt(3, 0), rs.GetString(4),
                               toWindowsPath(rs.GetString(5)), rs.GetString(1), rs.GetString(6))));
        }
        return true;
    } catch (const wxSQLite3Exception& e) {
        logError("", e.GetMessage());
    } catch (const Poco::Exception& e) {
        logError("", e.displayText());  // a stored date of another form
    }
    return false;
}

std::string FSSyncDB::activityCollectionGetXML(int filter, int start, int count)
{
    Lock lock(_mutex);
    if (!_db) return kEmptyExport;
    try {
        const bool filtered = filter != -1;
        std::string out = "<activities><meta> <total>";
        // Counts all rows that match the filter, not just those of the page. The lock is held
        // across both queries, so other operations on this object cannot change the table between
        // them.
        out += std::to_string(
            countRows(_statements, *_db, filtered ? kCountOfType : kCount, filtered, filter));
        out += "</total></meta>";
        SyncStatements::Use use = _statements.take(*_db, filtered ? kPageOfType : kPage);
        use.statement().Bind(1, filter);
        use.statement().Bind(2, start);
        // SQLite reads a negative limit as no limit. Start 20 with count 10 gives the 21st to 30th
        // newest rows; count 0 gives everything from the 21st on.
        use.statement().Bind(3, count > 0 ? count : -1);
        wxSQLite3ResultSet rs = use.statement().ExecuteQuery();
        while (rs.NextRow()) {
            out += "<activity><when>";
            // localWhen may return stored text that did not parse, so the value is encoded before
            // it enters the XML.
            Util::EncodeString(localWhen(rs.GetString(1)), out);
            out += "</when><type>";
            out += typeWord(rs.GetInt(3, 0));
            out += "</type><level>" + std::to_string(rs.GetInt(2, 0)) + "</level>";
            out += "<id>" + std::to_string(rs.GetInt(0, 0)) + "</id>";
            Util::appendElement(out, "message", rs.GetString(4));
            Util::appendElement(out, "path", toWindowsPath(rs.GetString(5)));
            Util::appendElement(out, "who", rs.GetString(6));
            out += "</activity>";
        }
        out += "</activities>";
        return out;
    } catch (const wxSQLite3Exception& e) {
        logError("", e.GetMessage());
        // Drops the partly built text. This form has no total, unlike a successful export without
        // rows, which reports 0.
        return kEmptyExport;
    }
}

std::string FSSyncDB::activityCollectionGetXMLByLevel(int level, int start, int count)
{
    Lock lock(_mutex);
    if (!_db) return kEmptyExport;
    try {
        const bool filtered = level != -1;
        std::string out = "<activities><meta> <total>";
        out += std::to_string(
            countRows(_statements, *_db, filtered ? kCountOfLevel : kCount, filtered, level));
        out += "</total></meta>";
        SyncStatements::Use use = _statements.take(*_db, filtered ? kPageOfLevel : kPage);
        use.statement().Bind(1, level);
        use.statement().Bind(2, start);
        use.statement().Bind(3, count > 0 ? count : -1);
        wxSQLite3ResultSet rs = use.statement().ExecuteQuery();
        // Taken once, so all ages in one export are measured from the same moment.
        const Poco::DateTime now(Util::Clock::now());
        // The query has applied start and count before rows are skipped here, so a page can hold
        // fewer rows than `count`, or none, while the total is higher.
        while (rs.NextRow()) {
            Poco::Timespan age;
            try {
                int zone = 0;
                age = now - Poco::DateTimeParser::parse(Poco::DateTimeFormat::SORTABLE_FORMAT,
                                                        rs.GetString(1), zone);
            } catch (const Poco::Exception&) {
                continue;  // a date of another form has no age
            }
            // days() gives whole days: an age of 7 days 23 hours is still listed, 8 days is not.
            if (age.days() > kKeepDays) continue;
            out += "<activity><elapsed>";
            Util::EncodeString(Util::readableTimeSpan(age), out);
            out += "</elapsed><type>" + std::to_string(rs.GetInt(3, 0)) + "</type>";
            out += "<level>" + std::to_string(rs.GetInt(2, 0)) + "</level>";
            out += "<id>" + std::to_string(rs.GetInt(0, 0)) + "</id>";
            Util::appendElement(out, "message", rs.GetString(4));
            out += "</activity>";
        }
        out += "</activities>";
        return out;
    } catch (const wxSQLite3Exception& e) {
        logError("", e.GetMessage());
        return kEmptyExport;
    }
}

bool FSSyncDB::activityDelete(int itemId)
{
    Lock lock(_mutex);
    if (!_db) return false;
    try {
        SyncStatements::Use use = _statements.take(*_db, kDeleteOne);
        use.statement().Bind(1, itemId);
        // The number of deleted rows is not looked at, so an id that does not exist also gives
        // true.
        use.statement().ExecuteUpdate();
        return true;
    } catch (const wxSQLite3Exception& e) {
        logError("", e.GetMessage());
        return false;
    }
}

// AUTOINCREMENT keeps its counter when the table is emptied: if 50 was the highest id given, the
// next activity gets 51.
bool FSSyncDB::activityDeleteAll()
{
    Lock lock(_mutex);
    if (!_db) return false;
    try {
        // The temporary returned by take() lives to the end of this statement, so it covers the
        // whole execution.
        _statements.take(*_db, kDeleteAll).statement().ExecuteUpdate();
        return true;
    } catch (const wxSQLite3Exception& e) {
        logError("", e.GetMessage());
        return false;
    }
}

}  // namespace Sync
}  // namespace Orvane
