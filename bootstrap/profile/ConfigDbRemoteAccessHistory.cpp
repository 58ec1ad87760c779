// ConfigDb: the REMOTEACCESSHISTORY table.

#include "orvane/profile/ConfigDb.h"

#include "ConfigDbSupport.h"
#include "orvane/storage/wxSQLite3Database.h"
#include "orvane/storage/wxSQLite3Exception.h"
#include "orvane/storage/wxSQLite3ResultSet.h"
#include "orvane/storage/wxSQLite3StatementBuffer.h"

#include <mutex>

namespace Orvane {
namespace Misc {

using ConfigDbSupport::logError;

namespace {

typedef std::lock_guard<std::recursive_mutex> Lock;

}  // namespace

bool ConfigDb::addRemoteAccessHistoryItem(const Data::RemoteAccessHistoryItemPtr& item) {
    Lock lock(_mutex);
    if (!hasConnection() || !item) return false;
    try {
        if (!_db->TableExists("REMOTEACCESSHISTORY", std::string())) return false;
        wxSQLite3StatementBuffer sql;
        sql.Format("insert into REMOTEACCESSHISTORY (PEERID, DATE) values ('%q', '%q');",
                   item->getPeerIdDB().c_str(), item->getDateDB().c_str());
        return _db->ExecuteUpdate(sql) == 1;
    } catch (const wxSQLite3Exception& e) {
        logError(e);
        return false;
    }
}

Poco::Int64 ConfigDb::getRemoteAccessHistoryCount() {
    Lock lock(_mutex);
    if (!hasConnection()) return 0;
    try {
        return _db->ExecuteScalar("SELECT COUNT(*) FROM REMOTEACCESSHISTORY;");
    } catch (const wxSQLite3Exception& e) {
        logError(e);
        return 0;
    }
}

bool ConfigDb::getRemoteAccessHistory(std::vector<Data::RemoteAccessHistoryItemPtr>& items,
                                      Poco::Int64 from, Poco::Int64 limit) {
    Lock lock(_mutex);
    if (!hasConnection()) return false;
    try {
        wxSQLite3StatementBuffer sql;
        sql.Format("select * from REMOTEACCESSHISTORY ORDER BY NUM DESC LIMIT '%lld' OFFSET '%lld';",
                   static_cast<long long>(limit), static_cast<long long>(from));
        wxSQLite3ResultSet rs = _db->ExecuteQuery(sql);
        while (rs.NextRow()) {
            items.push_back(Data::RemoteAccessHistoryItemPtr(new Data::RemoteAccessHistoryItem(
                rs.GetStdString("PEERID"), rs.GetStdString("DATE"))));
        }
        rs.Finalize();
        return true;
    } catch (const wxSQLite3Exception& e) {
        logError(e);
        return false;
    }
}

bool ConfigDb::deleteAllRemoteAccessItems() {
    Lock lock(_mutex);
    if (!hasConnection()) return false;
    try {
        _db->ExecuteUpdate("delete from REMOTEACCESSHISTORY;");
        return true;
    } catch (const wxSQLite3Exception& e) {
        logError(e);
        return false;
    }
}

}  // namespace Misc
}  // namespace Orvane
