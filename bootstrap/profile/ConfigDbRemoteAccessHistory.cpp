// ConfigDb: the REMOTEACCESSHISTORY table.

#include "orvane/profile/ConfigDb.h"

#include "ConfigDbSupport.h"

namespace Orvane {
namespace Misc {

using namespace ConfigDbSupport;

namespace {

Data::RemoteAccessHistoryItemPtr readItem(wxSQLite3ResultSet& rs)
{
    return Data::RemoteAccessHistoryItemPtr(
        new Data::RemoteAccessHistoryItem(rs.GetStdString("PEERID"), rs.GetStdString("DATE")));
}

}  // namespace

// The insert leaves NUM to the table, and getRemoteAccessHistory sorts by that column. A null item
// or an absent table gives false.
bool ConfigDb::addRemoteAccessHistoryItem(const Data::RemoteAccessHistoryItemPtr& item)
{
    if (!item) return false;
    return guarded(nullptr, false, [&](wxSQLite3Database& db) {
        if (!db.TableExists("REMOTEACCESSHISTORY", std::string())) return false;
        wxSQLite3StatementBuffer sql;
        sql.Format("insert into REMOTEACCESSHISTORY (PEERID, DATE) values ('%q', '%q');",
                   item->getPeerIdDB().c_str(), item->getDateDB().c_str());
        return _statements->update(db, sql) == 1;
    });
}

// Zero is also the fallback handed to guarded, so it does not prove that the table is empty.
Poco::Int64 ConfigDb::getRemoteAccessHistoryCount()
{
    return guarded(nullptr, Poco::Int64(0), [&](wxSQLite3Database& db) {
        return scalar(*_statements, db, "SELECT COUNT(*) FROM REMOTEACCESSHISTORY;");
    });
}

// Highest NUM first: from 20 with limit 10 skips the 20 highest rows and appends the next 10. The
// parameters come in the opposite order to LIMIT and OFFSET in the text.
bool ConfigDb::getRemoteAccessHistory(std::vector<Data::RemoteAccessHistoryItemPtr>& items,
                                      Poco::Int64 from, Poco::Int64 limit)
{
    return forEachRow(
        nullptr, appendTo(items, readItem),
        "select * from REMOTEACCESSHISTORY ORDER BY NUM DESC LIMIT '%lld' OFFSET '%lld';",
        static_cast<long long>(limit), static_cast<long long>(from));
}

// Only the rows go; the table stays, so addRemoteAccessHistoryItem still finds it.
bool ConfigDb::deleteAllRemoteAccessItems()
{
    return runUpdate(nullptr, "delete from REMOTEACCESSHISTORY;");
}

}  // namespace Misc
}  // namespace Orvane
