// Favourite lists and their entries in the profile database (FAVORITE_LISTS,
// FAVORITE_RECORD_DATA). Errors are logged as "<qualified operation name>:<message>".

#include "orvane/profile/ConfigDb.h"

#include "ConfigDbSupport.h"
#include "orvane/profile/SavepointGuard.h"
#include "orvane/util/EncodeString.h"
#include "orvane/listing/FileListing.h"

#include <Poco/Exception.h>
#include <Poco/NumberFormatter.h>

#include <exception>

namespace Orvane {
namespace Misc {

using namespace ConfigDbSupport;

namespace {

// Gives the list's entry named `path` the ordering and moves every other entry of the list
// at or above it up by one. False when the list has no such entry; database errors reach
// the caller. Callers hold a savepoint around it.
bool moveFavorite(ConfigDbStatements& statements, wxSQLite3Database& db, int listID,
                  const std::string& path, int ordering)
{
    wxSQLite3StatementBuffer sql;
    sql.Format("select * from FAVORITE_RECORD_DATA where FAVORITELISTID='%d' AND NAME='%q';",
               listID, path.c_str());
    // Checked before anything is written, so a path that is not in the list leaves the other
    // orderings as they were.
    if (!hasRow(statements, db, sql)) return false;
    // Makes room first, then places the entry. With a=0, b=1, c=2, moving c to 0 turns a into 1
    // and b into 2, and then c gets 0. The place an entry leaves is not closed up, so gaps can
    // remain: moving a to 2 instead gives b=1, a=2, c=3.
    sql.Format("UPDATE FAVORITE_RECORD_DATA SET ORDERING=ORDERING+1 WHERE FAVORITELISTID='%d' AND "
               "ORDERING>='%d' AND NAME<>'%q';",
               listID, ordering, path.c_str());
    statements.update(db, sql);
    sql.Format(
        "UPDATE FAVORITE_RECORD_DATA SET ORDERING='%d' WHERE FAVORITELISTID='%d' AND NAME='%q';",
        ordering, listID, path.c_str());
    statements.update(db, sql);
    return true;
}

// Appends the file entry of one favourite; an item that cannot be examined is left out
// with a log line, as a missing one is.
void appendFavoriteEntry(std::string& xml, const std::string& path, int listID, int id,
                         int ordering, const std::string& filter)
{
    static const char* const where = "Orvane::Misc::ConfigDb::getFavoriteRecordsXML";
    try {
        // Text is added only once the call has returned, so an item that throws leaves no
        // half-written entry in xml.
        xml += Util::getFileEntryXML(path, listID, id, ordering, filter);
    } catch (const Poco::Exception& e) {
        // Poco::Exception derives from std::exception and so has to be caught first. Its what()
        // gives just the exception's name, while displayText() adds the message.
        logger().error(std::string(where) + ":" + e.displayText());
    } catch (const std::exception& e) {
        logger().error(std::string(where) + ":" + e.what());
    }
}

}  // namespace

bool ConfigDb::addFavoriteList(const std::string& name, int& id)
{
    return guarded("Orvane::Misc::ConfigDb::addFavoriteList", false, [&](wxSQLite3Database& db) {
        wxSQLite3StatementBuffer sql;
        // New lists get PARENTID -1, which getFavoriteListsXML hands on as it stands.
        sql.Format("insert into FAVORITE_LISTS (NAME, PARENTID) values ('%q', '%d');", name.c_str(),
                   -1);
        _statements->update(db, sql);
        // Set only after the insert has gone through; if that throws, the caller's id keeps its
        // old value.
        id = static_cast<int>(db.GetLastRowId());
        return true;
    });
}

bool ConfigDb::doesFavoriteListExist(const std::string& name, int& id)
{
    // Reset first, so a caller that ignores the result does not go on with a stale ID when no list
    // has this name.
    id = -1;
    return forFirstRow(
        "Orvane::Misc::ConfigDb::doesFavoriteListExist",
        [&](wxSQLite3ResultSet& rs) { id = rs.GetInt("ID"); },
        "select * FROM FAVORITE_LISTS where NAME='%q';", name.c_str());
}

bool ConfigDb::updateFavoriteList(int id, const std::string& name)
{
    return runUpdate("Orvane::Misc::ConfigDb::updateFavoriteList",
                     "UPDATE FAVORITE_LISTS SET NAME ='%q' where ID='%d';", name.c_str(), id);
}

bool ConfigDb::deleteFavoriteList(int id)
{
    return guarded("Orvane::Misc::ConfigDb::deleteFavoriteList", false, [&](wxSQLite3Database& db) {
        // Ties the two deletes together, so that a failure in the second does not leave a list
        // stripped of its entries. release() has to come after both.
        SavepointGuard savepoint(db);
        wxSQLite3StatementBuffer sql;
        sql.Format("delete from FAVORITE_RECORD_DATA where FAVORITELISTID='%d';", id);
        _statements->update(db, sql);
        // Format replaces the buffer's text, so the first delete has to be run before the second
        // is built.
        sql.Format("DELETE FROM FAVORITE_LISTS WHERE ID='%d';", id);
        _statements->update(db, sql);
        savepoint.release();
        return true;
    });
}

std::string ConfigDb::getFavoriteListsXML()
{
    // The fallback for guarded is a complete document without lists, so callers can parse the
    // result either way.
    static const std::string empty("<favoritelists></favoritelists>");
    return guarded("Orvane::Misc::ConfigDb::getFavoriteListsXML", empty,
                   [&](wxSQLite3Database& db) {
        std::string xml("<favoritelists>");
        eachRow(*_statements, db, "select * from FAVORITE_LISTS;", [&](wxSQLite3ResultSet& rs) {
            xml += "<favoritelist><id>";
            Poco::NumberFormatter::append(xml, rs.GetInt("ID"));
            xml += "</id><name>";
            // The name is free text and has to be encoded before it goes into the XML; the numeric
            // ID needs no encoding.
            Util::EncodeString(rs.GetStdString("NAME"), xml);
            xml += "</name><parentid>";
            xml += rs.GetStdString("PARENTID");
            xml += "</parentid></favoritelist>";
        });
        return xml + "</favoritelists>";
    });
}

bool ConfigDb::setFavorite(int listID, const std::string& path, int ordering)
{
    return guarded("Orvane::Misc::ConfigDb::setFavorite", false, [&](wxSQLite3Database& db) {
        wxSQLite3StatementBuffer sql;
        // An ordering of 0 asks for the end of the list, not the front: with orderings 0, 1 and 4
        // the new entry gets 5. To put an entry first, add it and then call updateFavoriteOrder
        // with 0. Any other ordering is stored as given and moves no other entry, so two entries
        // can share one.
        if (ordering == 0) {
            // After the list's entries: the highest ordering plus one, 0 in an empty list.
            sql.Format(
                "select * from FAVORITE_RECORD_DATA where FAVORITELISTID='%d' ORDER BY ORDERING "
                "DESC LIMIT 1;",
                listID);
            firstRow(*_statements, db, sql,
                     [&](wxSQLite3ResultSet& rs) { ordering = rs.GetInt("ORDERING") + 1; });
        }
        sql.Format(
            "insert into FAVORITE_RECORD_DATA (FAVORITELISTID, NAME, ORDERING) values ('%d', "
            "'%q', '%d');",
            listID, path.c_str(), ordering);
        _statements->update(db, sql);
        return true;
    });
}

bool ConfigDb::unsetFavorite(int listID, const std::string& path)
{
    return guarded("Orvane::Misc::ConfigDb::unsetFavorite", false, [&](wxSQLite3Database& db) {
        SavepointGuard savepoint(db);
        wxSQLite3StatementBuffer sql;
        sql.Format("delete from FAVORITE_RECORD_DATA where FAVORITELISTID='%d' AND NAME='%q';",
                   listID, path.c_str());
        _statements->update(db, sql);
        sql.Format(
            "select * from FAVORITE_RECORD_DATA where FAVORITELISTID='%d' ORDER BY ORDERING ASC;",
            listID);
        // The names are collected before any ordering changes, because updating the sort column
        // while the select is still being stepped could disturb the rows it returns.
        std::vector<std::string> remaining;
        eachRow(*_statements, db, sql,
                [&](wxSQLite3ResultSet& rs) { remaining.push_back(rs.GetStdString("NAME")); });
        // Renumbers the rest from 0 without gaps. Removing b from a=0, b=1, c=2, d=3 leaves a, c,
        // d: placing a at 0 pushes c to 3 and d to 4, placing c at 1 pushes d to 5, and d then
        // gets 2. Going in ascending order matters, since each step shifts only entries that are
        // still to be placed. The result of moveFavorite can be ignored because the names were
        // just read from this list.
        for (std::size_t position = 0; position < remaining.size(); ++position)
            moveFavorite(*_statements, db, listID, remaining[position], static_cast<int>(position));
        savepoint.release();
        return true;
    });
}

bool ConfigDb::doesFavoriteExist(int listID, const std::string& path)
{
    return rowExists("Orvane::Misc::ConfigDb::doesFavoriteExist",
                     "select * from FAVORITE_RECORD_DATA where FAVORITELISTID='%d' AND NAME='%q';",
                     listID, path.c_str());
}

bool ConfigDb::updateFavoriteOrder(int listID, const std::string& path, int ordering)
{
    return guarded("Orvane::Misc::ConfigDb::updateFavoriteOrder", false,
                   [&](wxSQLite3Database& db) {
        SavepointGuard savepoint(db);
        // Returns without releasing the savepoint when the entry is missing; moveFavorite has
        // written nothing by then.
        if (!moveFavorite(*_statements, db, listID, path, ordering)) return false;
        savepoint.release();
        return true;
    });
}

std::string ConfigDb::getFavoriteRecordsXML(int listID, const std::string& filter)
{
    static const std::string empty("<entries></entries>");
    return guarded("Orvane::Misc::ConfigDb::getFavoriteRecordsXML", empty,
                   [&](wxSQLite3Database& db) {
        wxSQLite3StatementBuffer sql;
        sql.Format(
            "select * from FAVORITE_RECORD_DATA where FAVORITELISTID='%d' ORDER BY ORDERING ASC;",
            listID);
        std::string xml("<entries>");
        eachRow(*_statements, db, sql, [&](wxSQLite3ResultSet& rs) {
            const int ordering = rs.GetInt("ORDERING");
            const int id = rs.GetInt("ID");
            // Failures of single items are caught inside this call, so one unreadable file costs
            // its own entry and not the whole listing. The ordering passed on is the stored one,
            // which may have gaps, not the position in the result.
            appendFavoriteEntry(xml, rs.GetStdString("NAME"), listID, id, ordering, filter);
        });
        return xml + "</entries>";
    });
}

}  // namespace Misc
}  // namespace Orvane
