// Favourite lists and their entries in the profile database (FAVORITE_LISTS,
// FAVORITE_RECORD_DATA). Errors are logged as "<qualified operation name>:<message>".

#include "orvane/profile/ConfigDb.h"

#include "ConfigDbQuery.h"

#include "orvane/profile/SavepointGuard.h"
#include "orvane/util/EncodeString.h"
#include "orvane/util/FileListing.h"

#include <Poco/Exception.h>
#include <Poco/NumberFormatter.h>

#include <exception>
#include <mutex>

namespace Orvane {
namespace Misc {

using ConfigDbSupport::hasRow;
using ConfigDbSupport::logError;
using ConfigDbSupport::logger;

namespace {

// Gives the list's entry named `path` the ordering and moves every other entry of the list
// at or above it up by one. False when the list has no such entry; database errors reach
// the caller. Callers hold a savepoint around it.
bool moveFavorite(wxSQLite3Database& db, int listID, const std::string& path, int ordering) {
    wxSQLite3StatementBuffer sql;
    sql.Format("select * from FAVORITE_RECORD_DATA where FAVORITELISTID='%d' AND NAME='%q';",
               listID, path.c_str());
    if (!hasRow(db, sql)) return false;
    sql.Format(
        "UPDATE FAVORITE_RECORD_DATA SET ORDERING=ORDERING+1 WHERE FAVORITELISTID='%d' AND "
        "ORDERING>='%d' AND NAME<>'%q';",
        listID, ordering, path.c_str());
    db.ExecuteUpdate(sql);
    sql.Format(
        "UPDATE FAVORITE_RECORD_DATA SET ORDERING='%d' WHERE FAVORITELISTID='%d' AND NAME='%q';",
        ordering, listID, path.c_str());
    db.ExecuteUpdate(sql);
    return true;
}

// Appends the file entry of one favourite; an item that cannot be examined is left out
// with a log line, as a missing one is.
void appendFavoriteEntry(std::string& xml, const std::string& path, int listID, int id,
                         int ordering, const std::string& filter) {
    static const char* const where = "Orvane::Misc::ConfigDb::getFavoriteRecordsXML";
    try {
        xml += Util::getFileEntryXML(path, listID, id, ordering, filter);
    } catch (const Poco::Exception& e) {
        logger().error(std::string(where) + ":" + e.displayText());
    } catch (const std::exception& e) {
        logger().error(std::string(where) + ":" + e.what());
    }
}

}  // namespace

bool ConfigDb::addFavoriteList(const std::string& name, int& id) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!hasConnection()) return false;
    try {
        wxSQLite3StatementBuffer sql;
        sql.Format("insert into FAVORITE_LISTS (NAME, PARENTID) values ('%q', '%d');",
                   name.c_str(), -1);
        _db->ExecuteUpdate(sql);
        id = static_cast<int>(_db->GetLastRowId());
        return true;
    } catch (const wxSQLite3Exception& e) {
        logError("Orvane::Misc::ConfigDb::addFavoriteList", e);
        return false;
    }
}

bool ConfigDb::doesFavoriteListExist(const std::string& name, int& id) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    id = -1;
    if (!hasConnection()) return false;
    try {
        wxSQLite3StatementBuffer sql;
        sql.Format("select * FROM FAVORITE_LISTS where NAME='%q';", name.c_str());
        wxSQLite3ResultSet rs = _db->ExecuteQuery(sql);
        const bool found = rs.NextRow();
        if (found) id = rs.GetInt("ID");
        rs.Finalize();
        return found;
    } catch (const wxSQLite3Exception& e) {
        logError("Orvane::Misc::ConfigDb::doesFavoriteListExist", e);
        return false;
    }
}

bool ConfigDb::updateFavoriteList(int id, const std::string& name) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!hasConnection()) return false;
    try {
        wxSQLite3StatementBuffer sql;
        sql.Format("UPDATE FAVORITE_LISTS SET NAME ='%q' where ID='%d';", name.c_str(), id);
        _db->ExecuteUpdate(sql);
        return true;
    } catch (const wxSQLite3Exception& e) {
        logError("Orvane::Misc::ConfigDb::updateFavoriteList", e);
        return false;
    }
}

bool ConfigDb::deleteFavoriteList(int id) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!hasConnection()) return false;
    try {
        SavepointGuard savepoint(*_db);
        wxSQLite3StatementBuffer sql;
        sql.Format("delete from FAVORITE_RECORD_DATA where FAVORITELISTID='%d';", id);
        _db->ExecuteUpdate(sql);
        sql.Format("DELETE FROM FAVORITE_LISTS WHERE ID='%d';", id);
        _db->ExecuteUpdate(sql);
        savepoint.release();
        return true;
    } catch (const wxSQLite3Exception& e) {
        logError("Orvane::Misc::ConfigDb::deleteFavoriteList", e);
        return false;
    }
}

std::string ConfigDb::getFavoriteListsXML() {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    static const std::string empty("<favoritelists></favoritelists>");
    if (!hasConnection()) return empty;
    try {
        wxSQLite3ResultSet rs = _db->ExecuteQuery("select * from FAVORITE_LISTS;");
        std::string xml("<favoritelists>");
        while (rs.NextRow()) {
            xml += "<favoritelist><id>";
            Poco::NumberFormatter::append(xml, rs.GetInt("ID"));
            xml += "</id><name>";
            Util::EncodeString(rs.GetStdString("NAME"), xml);
            xml += "</name><parentid>";
            xml += rs.GetStdString("PARENTID");
            xml += "</parentid></favoritelist>";
        }
        rs.Finalize();
        return xml + "</favoritelists>";
    } catch (const wxSQLite3Exception& e) {
        logError("Orvane::Misc::ConfigDb::getFavoriteListsXML", e);
        return empty;
    }
}

bool ConfigDb::setFavorite(int listID, const std::string& path, int ordering) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!hasConnection()) return false;
    try {
        wxSQLite3StatementBuffer sql;
        if (ordering == 0) {
            // After the list's entries: the highest ordering plus one, 0 in an empty list.
            sql.Format(
                "select * from FAVORITE_RECORD_DATA where FAVORITELISTID='%d' ORDER BY ORDERING "
                "DESC LIMIT 1;",
                listID);
            wxSQLite3ResultSet rs = _db->ExecuteQuery(sql);
            if (rs.NextRow()) ordering = rs.GetInt("ORDERING") + 1;
            rs.Finalize();
        }
        sql.Format(
            "insert into FAVORITE_RECORD_DATA (FAVORITELISTID, NAME, ORDERING) values ('%d', "
            "'%q', '%d');",
            listID, path.c_str(), ordering);
        _db->ExecuteUpdate(sql);
        return true;
    } catch (const wxSQLite3Exception& e) {
        logError("Orvane::Misc::ConfigDb::setFavorite", e);
        return false;
    }
}

bool ConfigDb::unsetFavorite(int listID, const std::string& path) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!hasConnection()) return false;
    try {
        SavepointGuard savepoint(*_db);
        wxSQLite3StatementBuffer sql;
        sql.Format("delete from FAVORITE_RECORD_DATA where FAVORITELISTID='%d' AND NAME='%q';",
                   listID, path.c_str());
        _db->ExecuteUpdate(sql);
        sql.Format(
            "select * from FAVORITE_RECORD_DATA where FAVORITELISTID='%d' ORDER BY ORDERING ASC;",
            listID);
        std::vector<std::string> remaining;
        wxSQLite3ResultSet rs = _db->ExecuteQuery(sql);
        while (rs.NextRow()) remaining.push_back(rs.GetStdString("NAME"));
        rs.Finalize();
        for (std::size_t position = 0; position < remaining.size(); ++position)
            moveFavorite(*_db, listID, remaining[position], static_cast<int>(position));
        savepoint.release();
        return true;
    } catch (const wxSQLite3Exception& e) {
        logError("Orvane::Misc::ConfigDb::unsetFavorite", e);
        return false;
    }
}

bool ConfigDb::doesFavoriteExist(int listID, const std::string& path) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!hasConnection()) return false;
    try {
        wxSQLite3StatementBuffer sql;
        sql.Format("select * from FAVORITE_RECORD_DATA where FAVORITELISTID='%d' AND NAME='%q';",
                   listID, path.c_str());
        return hasRow(*_db, sql);
    } catch (const wxSQLite3Exception& e) {
        logError("Orvane::Misc::ConfigDb::doesFavoriteExist", e);
        return false;
    }
}

bool ConfigDb::updateFavoriteOrder(int listID, const std::string& path, int ordering) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!hasConnection()) return false;
    try {
        SavepointGuard savepoint(*_db);
        if (!moveFavorite(*_db, listID, path, ordering)) return false;
        savepoint.release();
        return true;
    } catch (const wxSQLite3Exception& e) {
        logError("Orvane::Misc::ConfigDb::updateFavoriteOrder", e);
        return false;
    }
}

std::string ConfigDb::getFavoriteRecordsXML(int listID, const std::string& filter) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    static const std::string empty("<entries></entries>");
    if (!hasConnection()) return empty;
    try {
        wxSQLite3StatementBuffer sql;
        sql.Format(
            "select * from FAVORITE_RECORD_DATA where FAVORITELISTID='%d' ORDER BY ORDERING ASC;",
            listID);
        wxSQLite3ResultSet rs = _db->ExecuteQuery(sql);
        std::string xml("<entries>");
        while (rs.NextRow()) {
            const int ordering = rs.GetInt("ORDERING");
            const int id = rs.GetInt("ID");
            appendFavoriteEntry(xml, rs.GetStdString("NAME"), listID, id, ordering, filter);
        }
        rs.Finalize();
        return xml + "</entries>";
    } catch (const wxSQLite3Exception& e) {
        logError("Orvane::Misc::ConfigDb::getFavoriteRecordsXML", e);
        return empty;
    }
}

}  // namespace Misc
}  // namespace Orvane
