/*
 * Keeps shares, permissions, history and settings in one SQLite connection. Opening leads to
 * initDB(), which creates tables and then steps the schema version upwards; the other operations
 * expect that schema. Apart from initDB() and the statements of an upgrade step, database work
 * runs as a lambda inside guarded(), which supplies the lock, the check for an open connection and
 * the failure value. Such lambdas format a statement, execute it and copy the row values out
 * before the result set goes away. Changes that belong together sit in a savepoint that is
 * released as the last step.
 */
#include "PorticoDB.h"

#include "PorticoStatements.h"

#include "orvane/profile/GuestUser.h"
#include "orvane/profile/SavepointGuard.h"
#include "orvane/storage/wxSQLite3Database.h"
#include "orvane/storage/wxSQLite3Exception.h"
#include "orvane/storage/wxSQLite3ResultSet.h"
#include "orvane/storage/wxSQLite3Statement.h"
#include "orvane/storage/wxSQLite3StatementBuffer.h"
#include "orvane/usermanager/APIGuestUserManager.h"
#include "orvane/util/PathContainment.h"
#include "orvane/util/Sanitizers.h"

#include <Poco/Logger.h>
#include <Poco/Path.h>
#include <Poco/Random.h>

#include <cctype>
#include <set>

namespace Orvane {
namespace Portico {

namespace S = Statements;

namespace {

Poco::Logger& logger() { return Poco::Logger::get("Portico"); }

// Builds the record from the current row, so NextRow() must have returned true. Columns are
// fetched by name, so a SELECT whose rows come here has to deliver all of these.
PorticoPtr readShare(wxSQLite3ResultSet& rs)
{
    return PorticoPtr(new Portico(
        rs.GetInt("SHAREID"), rs.GetString("SHARENAME"), rs.GetString("SHARELOCATION"),
        rs.GetString("VIEWMODE"), rs.GetString("VALIDITYPERIOD"), rs.GetInt64("SHARESIZELIMIT"),
        rs.GetInt("VIEWSIZE"), rs.GetInt("THUMBSIZE"), rs.GetInt("ALLOWPUBLICACCESS")));
}

/// The name as SHARE stores it: encoded angle brackets decoded, tags removed.
std::string storedName(const std::string& name) { return Util::sanitizeString(name, false); }

/// Two share locations are one when their canonical forms are equal (case-sensitively).
bool sameLocation(const std::string& a, const std::string& b)
{
    // Equal text settles the matter without canonicalising, which also covers two identical paths
    // that have no canonical form.
    if (a == b) return true;
    const std::string ca = Util::canonicalPath(a);
    // An empty canonical form means no match; otherwise two different paths that both fail to
    // canonicalise would count as one location.
    return !ca.empty() && ca == Util::canonicalPath(b);
}

/// One upgrade step: its starting version, log lines, statements and target.
struct Upgrade {
    // The step runs only when the stored version equals this number, and leaves it at from + 1.
    int from;
    const char* startLine;
    // Executed in list order, one by one.
    std::vector<const char*> statements;
    const char* failureLine;
};

// The steps must stay in ascending order without gaps, because doVersionUpdates() walks the list
// once. The last step's from + 1 has to equal kVersion (here 4 + 1 = 5), or initDB() reports
// failure for an upgraded file. A new schema version therefore needs a new step and a higher
// kVersion together.
const std::vector<Upgrade>& upgrades()
{
    static const std::vector<Upgrade> steps = {
        {1,
         "Portico Updaing DB Version...",
         {S::kUpgradePermissionWriteMode, S::kUpgradeHistoryIsUpload},
         "Portico Exception updating to version 2..."},
        {2,
         "Portico Updaing DB Version...3",
         {S::kUpgradeShareSizeLimit},
         "Portico Exception updating to version 3..."},
        {3,
         "Portico Updating DB Version...4",
         {S::kUpgradeThumbSize, S::kUpgradeViewSize},
         "Portico Exception updating to version 4..."},
        {4,
         "Portico Updaing DB Version...5",
         {S::kUpgradeAllowPublicAccess},
         "Portico Exception updating to version 5..."},
    };
    return steps;
}

}  // namespace

PorticoDB::PorticoDB() : _legacyUsers(false) {}

PorticoDB::~PorticoDB() {}

// T is named explicitly at the calls because it cannot be deduced from a lambda passed as
// std::function. The mutex is recursive, so work may call another guarded method, as
// setConfigValue() does with configExists(). Exceptions of other types than the wrapper's pass
// through to the caller, with the lock released on the way.
template <class T>
T PorticoDB::guarded(T failure, const std::function<T(wxSQLite3Database&)>& work)
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    // Without an open connection work is not run, and the caller sees the same value as after a
    // database error.
    if (!_db) return failure;
    try {
        return work(*_db);
    } catch (const wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
        return failure;
    }
}

// ---- Schema and version ------------------------------------------------------------------

bool PorticoDB::initDB()
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!_db) return false;
    wxSQLite3Database& db = *_db;
    try {
        if (!db.TableExists("SHARE")) db.ExecuteUpdate(S::kCreateShare);
        if (!db.TableExists("PERMISSION")) db.ExecuteUpdate(S::kCreatePermission);
        // The test has to come before the creation, since afterwards the table exists in either
        // case and the flag would say nothing.
        if (db.TableExists("USER"))
            _legacyUsers = true;
        else
            db.ExecuteUpdate(S::kCreateUser);
        if (!db.TableExists("HISTORY")) db.ExecuteUpdate(S::kCreateHistory);
        if (db.TableExists("THUMBNAILCACHE")) {
            db.ExecuteUpdate(S::kDropThumbnailCache);
            // SQLite keeps the pages of a dropped table in the file for reuse; VACUUM rebuilds the
            // file without them. It cannot run inside a transaction, so no savepoint may enclose
            // this.
            db.ExecuteUpdate("VACUUM;");
        }
        if (db.TableExists("VIEWIMAGECACHE")) {
            db.ExecuteUpdate(S::kDropViewImageCache);
            db.ExecuteUpdate("VACUUM;");
        }
        if (!db.TableExists("PLUGIN_CONFIG")) db.ExecuteUpdate(S::kCreatePluginConfig);
        if (!db.TableExists("VERSION")) {
            // The table and its row together: a file never keeps a VERSION table without one.
            Misc::SavepointGuard transaction(db);
            db.ExecuteUpdate(S::kCreateVersion);
            // A new file is stamped with the newest version at once, so no upgrade step runs on
            // it. Whatever column a step adds must therefore also be in the matching CREATE
            // statement.
            writeVersion(db, kVersion, "OK", "");
            transaction.release();
        }
        // Success means the version read back at the end is exactly 5; a file with a higher
        // version is left as it is but gives false.
        return doVersionUpdates() == kVersion;
    } catch (const wxSQLite3Exception& e) {
        logger().error(e.GetMessage());
        return false;
    }
}

// Walks the steps once and reads the version anew before each, so one step's result selects the
// next. A file at version 3 skips the steps from 1 and 2, runs the one from 3, is then at 4, runs
// the one from 4 and ends at 5. A version of -1 matches no step.
int PorticoDB::doVersionUpdates()
{
    std::string status, notes;
    int version = getVersionInfo(status, notes);
    logger().information("Portico DB Version is at " + std::to_string(version));
    for (const Upgrade& step : upgrades()) {
        version = getVersionInfo(status, notes);
        if (version != step.from) continue;
        logger().information(step.startLine);
        try {
            // initDB() already holds this mutex when it calls here, which works only because the
            // mutex is recursive.
            std::lock_guard<std::recursive_mutex> lock(_mutex);
            for (const char* statement : step.statements) {
                if (!_db) break;
                _db->ExecuteUpdate(statement);
            }
        } catch (...) {
            logger().information(step.failureLine);
        }
        setVersionInfo(step.from + 1, "OK", "Updated");
    }
    return getVersionInfo(status, notes);
}

// Deletes before inserting, so that a single row remains. Between the two statements there is no
// version at all, so callers must wrap the call in a savepoint, as initDB() and setVersionInfo()
// do. Exceptions go up to the caller.
void PorticoDB::writeVersion(wxSQLite3Database& db, int version, const std::string& status,
                             const std::string& notes)
{
    db.ExecuteUpdate(S::kDeleteVersion);
    wxSQLite3StatementBuffer sql;
    sql.Format(S::kInsertVersion, version, status.c_str(), notes.c_str());
    db.ExecuteUpdate(sql);
}

bool PorticoDB::setVersionInfo(int version, const std::string& status, const std::string& notes)
{
    return guarded<bool>(false, [&](wxSQLite3Database& db) {
        Misc::SavepointGuard transaction(db);
        writeVersion(db, version, status, notes);
        transaction.release();
        return true;
    });
}

int PorticoDB::getVersionInfo(std::string& status, std::string& notes)
{
    return guarded<int>(-1, [&](wxSQLite3Database& db) {
        wxSQLite3ResultSet rs = db.ExecuteQuery(S::kSelectVersion);
        // Returning before the assignments leaves the caller's strings as they were.
        if (!rs.NextRow()) return -1;
        status = rs.GetString("STATUS");
        notes = rs.GetString("NOTES");
        return rs.GetInt("VERSIONID");
    });
}

// ---- Shares ------------------------------------------------------------------------------

std::string PorticoDB::getSharesXML()
{
    // The tags stand outside the guarded part, so the element is closed even after a failure;
    // shares read before the failure stay in it.
    std::string xml = "<shares>";
    guarded<bool>(false, [&](wxSQLite3Database& db) {
        wxSQLite3ResultSet rs = db.ExecuteQuery(S::kSelectShares);
        while (rs.NextRow()) xml += readShare(rs)->toXML(false);
        return true;
    });
    return xml + "</shares>";
}

std::vector<std::string> PorticoDB::getShareLocations()
{
    std::vector<std::string> locations;
    const bool read = guarded<bool>(false, [&](wxSQLite3Database& db) {
        wxSQLite3ResultSet rs = db.ExecuteQuery(S::kSelectShareLocations);
        while (rs.NextRow()) locations.push_back(rs.GetString("SHARELOCATION"));
        return true;
    });
    // A partly read list is thrown away, so that a caller cannot take some of the locations for
    // all of them.
    if (!read) locations.clear();
    return locations;
}

// Compares name as given, so callers pass it through storedName() first; otherwise a name that
// changes when sanitised would be looked up in a form the table does not hold.
int PorticoDB::countShareName(wxSQLite3Database& db, const std::string& name)
{
    wxSQLite3StatementBuffer sql;
    sql.Format(S::kCountShareName, name.c_str());
    return db.ExecuteScalar(sql);
}

bool PorticoDB::addShare(Portico& share)
{
    return guarded<bool>(false, [&](wxSQLite3Database& db) {
        const std::string name = storedName(share.getShareName());
        if (countShareName(db, name) > 0) return false;
        wxSQLite3ResultSet rs = db.ExecuteQuery(S::kSelectShareLocations);
        while (rs.NextRow()) {
            // Canonical forms cannot be compared in the SQL statement, so the stored locations are
            // read and compared one by one here.
            if (sameLocation(rs.GetString("SHARELOCATION"), share.getShareLocation())) return false;
        }
        // Ends the read of SHARE before the insert into the same table.
        rs.Finalize();
        wxSQLite3StatementBuffer sql;
        // Format() takes variable arguments, so strings go in as C strings and the 64-bit limit as
        // long long, whatever type Poco::Int64 is on the platform. The order must match the
        // placeholders, which the compiler does not check.
        sql.Format(S::kInsertShare, name.c_str(), share.getShareLocation().c_str(),
                   share.getViewMode().c_str(), share.getValidityPeriod().c_str(),
                   static_cast<long long>(share.getShareSizeLimit()), share.getViewSize(),
                   share.getThumbSize(), share.getAllowPublicAccess());
        db.ExecuteUpdate(sql);
        // The low 32 bits of SQLite's 64-bit row id become the share's id. This must follow the
        // insert directly, while the lock is held, because a further insert on the connection
        // would replace the value.
        share.setShareID(static_cast<int>(db.GetLastRowId() & 0xffffffff));
        return true;
    });
}

// True means that the statement ran, which is also the case when no row has the record's id.
bool PorticoDB::updateShare(const Portico& share)
{
    return guarded<bool>(false, [&](wxSQLite3Database& db) {
        wxSQLite3StatementBuffer sql;
        sql.Format(S::kUpdateShare, storedName(share.getShareName()).c_str(),
                   share.getShareLocation().c_str(), share.getViewMode().c_str(),
                   share.getValidityPeriod().c_str(),
                   static_cast<long long>(share.getShareSizeLimit()), share.getViewSize(),
                   share.getThumbSize(), share.getAllowPublicAccess(), share.getShareID());
        db.ExecuteUpdate(sql);
        return true;
    });
}

bool PorticoDB::deleteShare(int shareID)
{
    return guarded<bool>(false, [&](wxSQLite3Database& db) {
        // Both deletes take effect together, so no permission rows are left pointing at a share
        // that is gone.
        Misc::SavepointGuard transaction(db);
        wxSQLite3StatementBuffer sql;
        sql.Format(S::kDeleteSharePermissions, shareID);
        db.ExecuteUpdate(sql);
        sql.Format(S::kDeleteShare, shareID);
        db.ExecuteUpdate(sql);
        transaction.release();
        return true;
    });
}

namespace {

// Shared by the three lookups, which call it inside guarded(); it catches nothing itself. The
// record is built while the result set is still on its row.
PorticoPtr firstShare(wxSQLite3Database& db, const wxSQLite3StatementBuffer& sql)
{
    wxSQLite3ResultSet rs = db.ExecuteQuery(sql);
    return rs.NextRow() ? readShare(rs) : PorticoPtr();
}

}  // namespace

// The name is looked up as given, without storedName(), so the caller has to pass the form in
// which it was stored.
PorticoPtr PorticoDB::getShareByName(const std::string& shareName)
{
    return guarded<PorticoPtr>(PorticoPtr(), [&](wxSQLite3Database& db) {
        wxSQLite3StatementBuffer sql;
        sql.Format(S::kShareByName, shareName.c_str());
        return firstShare(db, sql);
    });
}

// Compares the text of the location alone. Another spelling of the same folder finds nothing here,
// although addShare() would treat the two as one location.
PorticoPtr PorticoDB::getShareByLocation(const std::string& location)
{
    return guarded<PorticoPtr>(PorticoPtr(), [&](wxSQLite3Database& db) {
        wxSQLite3StatementBuffer sql;
        sql.Format(S::kShareByLocation, location.c_str());
        return firstShare(db, sql);
    });
}

PorticoPtr PorticoDB::getShareByID(int shareID)
{
    return guarded<PorticoPtr>(PorticoPtr(), [&](wxSQLite3Database& db) {
        wxSQLite3StatementBuffer sql;
        sql.Format(S::kShareByID, shareID);
        return firstShare(db, sql);
    });
}

Poco::Int64 PorticoDB::getShareSizeLimit(const std::string& shareName)
{
    return guarded<Poco::Int64>(0, [&](wxSQLite3Database& db) {
        wxSQLite3StatementBuffer sql;
        sql.Format(S::kShareByName, shareName.c_str());
        wxSQLite3ResultSet rs = db.ExecuteQuery(sql);
        // A limit of 0 can thus mean a stored 0, no such share or a database failure; callers
        // cannot tell them apart.
        return rs.NextRow() ? static_cast<Poco::Int64>(rs.GetInt64("SHARESIZELIMIT")) : 0;
    });
}

bool PorticoDB::isPlainName(const std::string& text)
{
    // The loop variable is unsigned because the cctype functions are undefined for negative values
    // other than EOF. Bytes from 0x80 up are refused first, so the locale cannot admit them as
    // letters. An empty text passes, and "my-photos" fails on its hyphen.
    for (unsigned char c : text) {
        if (c >= 0x80 || !(std::isalnum(c) || std::isspace(c))) return false;
    }
    return true;
}

bool PorticoDB::makeUniqueShareName(const std::string& folder, std::string& name)
{
    Poco::Random random;
    random.seed();
    return makeUniqueShareName(folder, name, [&random] { return random.next() & 0x7fffffffu; });
}

// For "/data/Holiday" the first candidate is "Holiday"; if that is taken and random() gives 42,
// the next is "Holiday42". Each attempt starts again from the plain base, so digits do not pile
// up. A base name that is empty or not plain gives digits alone from the first attempt on. The
// loop has no limit, so random must yield varying numbers. On failure name is unchanged.
bool PorticoDB::makeUniqueShareName(const std::string& folder, std::string& name,
                                    const std::function<unsigned()>& random)
{
    const std::string base = Poco::Path(folder).getBaseName();
    const std::string plain = isPlainName(base) ? base : std::string();
    return guarded<bool>(false, [&](wxSQLite3Database& db) {
        for (int attempt = 1;; ++attempt) {
            std::string candidate = plain;
            if (attempt > 1 || candidate.empty())
                candidate += std::to_string(random() & 0x7fffffffu);
            // Tests the form that addShare() will compare and store, not the raw candidate.
            if (countShareName(db, storedName(candidate)) == 0) {
                name = candidate;
                return true;
            }
        }
    });
}

// ---- Permissions -------------------------------------------------------------------------

bool PorticoDB::addPermission(int shareID, int userID, int writeMode)
{
    return guarded<bool>(false, [&](wxSQLite3Database& db) {
        wxSQLite3StatementBuffer sql;
        sql.Format(S::kInsertPermission, shareID, userID, writeMode);
        db.ExecuteUpdate(sql);
        return true;
    });
}

bool PorticoDB::deletePermission(int shareID, int userID)
{
    return guarded<bool>(false, [&](wxSQLite3Database& db) {
        wxSQLite3StatementBuffer sql;
        sql.Format(S::kDeletePermission, shareID, userID);
        db.ExecuteUpdate(sql);
        return true;
    });
}

bool PorticoDB::deletePermissionsForShare(int shareID)
{
    return guarded<bool>(false, [&](wxSQLite3Database& db) {
        wxSQLite3StatementBuffer sql;
        sql.Format(S::kDeleteSharePermissions, shareID);
        db.ExecuteUpdate(sql);
        return true;
    });
}

bool PorticoDB::deletePermissionsForUser(int userID)
{
    return guarded<bool>(false, [&](wxSQLite3Database& db) {
        wxSQLite3StatementBuffer sql;
        sql.Format(S::kDeleteUserPermissions, userID);
        db.ExecuteUpdate(sql);
        return true;
    });
}

// Takes the share first and the user second, while getWriteMode() and setWriteMode() take them the
// other way round. Both are plain ints, so a swapped call still compiles.
bool PorticoDB::hasPermission(int shareID, int userID)
{
    // Ids of 0 or below stand for no guest and are refused without asking the database.
    if (userID <= 0) return false;
    return guarded<bool>(false, [&](wxSQLite3Database& db) {
        wxSQLite3StatementBuffer sql;
        sql.Format(S::kSelectPermission, userID, shareID);
        wxSQLite3ResultSet rs = db.ExecuteQuery(sql);
        return rs.NextRow();
    });
}

bool PorticoDB::getWriteMode(int userID, int shareID)
{
    return guarded<bool>(false, [&](wxSQLite3Database& db) {
        wxSQLite3StatementBuffer sql;
        sql.Format(S::kSelectWriteMode, userID, shareID);
        wxSQLite3ResultSet rs = db.ExecuteQuery(sql);
        // A missing row, a failure and any mode other than 1 all mean no write access.
        return rs.NextRow() && rs.GetInt("WRITEMODE") == 1;
    });
}

// Changes existing rows only. For a pair without a permission nothing is stored, yet the answer is
// true because the statement succeeded.
bool PorticoDB::setWriteMode(int userID, int shareID, bool write)
{
    return guarded<bool>(false, [&](wxSQLite3Database& db) {
        wxSQLite3StatementBuffer sql;
        sql.Format(S::kUpdateWriteMode, write ? 1 : 0, userID, shareID);
        db.ExecuteUpdate(sql);
        return true;
    });
}

std::string PorticoDB::getUserAccessXML(int userID, int shareID)
{
    if (userID == 0 || shareID == 0) return "<user></user>";
    // The mode falls back to "0" both without a row and on failure, so the answer never grants
    // more than a row that was read. The stored value is passed on unconverted.
    const std::string mode = guarded<std::string>("0", [&](wxSQLite3Database& db) {
        wxSQLite3StatementBuffer sql;
        sql.Format(S::kSelectWriteMode, userID, shareID);
        wxSQLite3ResultSet rs = db.ExecuteQuery(sql);
        return rs.NextRow() ? rs.GetAsString("WRITEMODE") : std::string("0");
    });
    return "<user><access><writemode>" + mode + "</writemode></access></user>";
}

std::string PorticoDB::getUsersForShareXML(int shareID)
{
    std::string xml = "<users>";
    guarded<bool>(false, [&](wxSQLite3Database& db) {
        wxSQLite3StatementBuffer sql;
        sql.Format(S::kSharePermissions, shareID);
        wxSQLite3ResultSet rs = db.ExecuteQuery(sql);
        while (rs.NextRow()) {
            const Data::GuestUserPtr guest =
                API::GuestUserManager::guestUserGet(rs.GetInt("USERID"));
            // A permission can name a guest the user manager no longer returns; such a row is left
            // out.
            if (guest) xml += guest->toXML();
        }
        return true;
    });
    return xml + "</users>";
}

std::string PorticoDB::getAddUsersForShareXML(int shareID)
{
    // Holders are collected first and the user manager is asked after the lock is released.
    std::set<int> holders;
    const bool read = guarded<bool>(false, [&](wxSQLite3Database& db) {
        wxSQLite3StatementBuffer sql;
        sql.Format(S::kSharePermissions, shareID);
        wxSQLite3ResultSet rs = db.ExecuteQuery(sql);
        while (rs.NextRow()) holders.insert(rs.GetInt("USERID"));
        return true;
    });
    std::string xml = "<users>";
    // When the holders could not be read the list stays empty; otherwise every guest would appear
    // to be without a permission.
    if (read) {
        std::vector<Data::GuestUserPtr> guests;
        API::GuestUserManager::guestUserCollectionGet(guests);
        for (const Data::GuestUserPtr& guest : guests) {
            if (guest && holders.count(guest->getUserID()) == 0) xml += guest->toXML();
        }
    }
    return xml + "</users>";
}

// Appends to shareIDs without clearing it, and a failure midway leaves the ids read so far, so the
// result must be checked before the list is used.
bool PorticoDB::getShareIDsForUser(int userID, std::vector<int>& shareIDs)
{
    return guarded<bool>(false, [&](wxSQLite3Database& db) {
        wxSQLite3StatementBuffer sql;
        sql.Format(S::kUserPermissions, userID);
        wxSQLite3ResultSet rs = db.ExecuteQuery(sql);
        while (rs.NextRow()) shareIDs.push_back(rs.GetInt("SHAREID"));
        return true;
    });
}

bool PorticoDB::getUserIDFromCredentials(int shareID, const std::string& credentials, int& userID)
{
    // The first colon separates the parts, so a password may contain colons but a name may not:
    // "anna:a:b" gives the name "anna" and the password "a:b".
    const std::string::size_type colon = credentials.find(':');
    if (credentials.empty() || colon == std::string::npos) return false;
    const std::string name = credentials.substr(0, colon);
    const std::string password = credentials.substr(colon + 1);
    // Refuses ":secret" and "anna:" before the user manager is asked.
    if (name.empty() || password.empty()) return false;
    const int guest = API::GuestUserManager::getGuestUserID(name, password);
    if (guest <= 0) return false;
    return guarded<bool>(false, [&](wxSQLite3Database& db) {
        wxSQLite3StatementBuffer sql;
        sql.Format(S::kSelectPermission, guest, shareID);
        wxSQLite3ResultSet rs = db.ExecuteQuery(sql);
        // A valid guest login is not enough; without a permission on this very share the answer is
        // false and userID stays untouched.
        if (!rs.NextRow()) return false;
        userID = rs.GetInt("USERID");
        return true;
    });
}

// ---- History -----------------------------------------------------------------------------

bool PorticoDB::addHistory(const PorticoHistory& history)
{
    return guarded<bool>(false, [&](wxSQLite3Database& db) {
        wxSQLite3StatementBuffer sql;
        sql.Format(S::kInsertHistory, history.getShareID(), history.getShareLocation().c_str(),
                   history.getDate().c_str(), static_cast<long long>(history.getFileSize()),
                   history.getUserID(), history.getUserName().c_str(), history.isUpload() ? 1 : 0);
        db.ExecuteUpdate(sql);
        return true;
    });
}

std::string PorticoDB::getHistoryXML(int offset, int max, int shareID, const std::string& filter)
{
    // SQLite reads this form as offset, then count: offset 20 and max 10 give "LIMIT 20, 10", the
    // rows 21 to 30.
    const std::string limit = "LIMIT " + std::to_string(offset) + ", " + std::to_string(max);
    // The condition that always holds lets the later parts start with AND, whichever of them
    // apply. Share 7 with "UL" gives "WHERE 1=1 AND SHAREID='7' AND ISUPLOAD=1"; share -1 with
    // another filter keeps all rows. The text becomes part of the SQL, so it is built from numbers
    // and fixed words only, and filter is merely compared.
    std::string condition = "WHERE 1=1 ";
    if (shareID != -1) condition += "AND SHAREID='" + std::to_string(shareID) + "' ";
    if (filter == "DL")
        condition += "AND ISUPLOAD=0";
    else if (filter == "UL")
        condition += "AND ISUPLOAD=1";
    std::string xml = "<histories>";
    guarded<bool>(false, [&](wxSQLite3Database& db) {
        wxSQLite3StatementBuffer sql;
        sql.Format(S::kCountHistory, condition.c_str());
        // Counts with the condition but without the limit, so a caller can work out the number of
        // pages from a single one.
        xml += "<meta><totalrecords>" + std::to_string(db.ExecuteScalar(sql)) +
               "</totalrecords></meta>";
        sql.Format(S::kSelectHistory, condition.c_str(), limit.c_str());
        wxSQLite3ResultSet rs = db.ExecuteQuery(sql);
        while (rs.NextRow()) {
            xml += PorticoHistory(rs.GetInt("SHAREID"), rs.GetString("SHARELOCATION"),
                                  rs.GetInt64("FILESIZE"), rs.GetString("DATE"),
                                  rs.GetInt("USERID"), rs.GetString("USERNAME"),
                                  rs.GetInt("ISUPLOAD") != 0)
                       .toXML();
        }
        return true;
    });
    return xml + "</histories>";
}

bool PorticoDB::clearHistory()
{
    return guarded<bool>(false, [&](wxSQLite3Database& db) {
        db.ExecuteUpdate(S::kClearHistory);
        return true;
    });
}

// ---- Settings ----------------------------------------------------------------------------

std::string PorticoDB::getConfigValue(const std::string& key, const std::string& name,
                                      const std::string& defaultValue)
{
    return guarded<std::string>(defaultValue, [&](wxSQLite3Database& db) {
        wxSQLite3StatementBuffer sql;
        sql.Format(S::kSelectConfig, key.c_str(), name.c_str());
        wxSQLite3ResultSet rs = db.ExecuteQuery(sql);
        // A stored empty value is returned as empty; the default stands in only for a missing row
        // or a failure.
        return rs.NextRow() ? rs.GetString("VALUE") : defaultValue;
    });
}

bool PorticoDB::configExists(const std::string& key, const std::string& name)
{
    return guarded<bool>(false, [&](wxSQLite3Database& db) {
        wxSQLite3StatementBuffer sql;
        sql.Format(S::kConfigExists, key.c_str(), name.c_str());
        wxSQLite3ResultSet rs = db.ExecuteQuery(sql);
        return rs.NextRow();
    });
}

bool PorticoDB::setConfigValue(const std::string& key, const std::string& name,
                               const std::string& value)
{
    return guarded<bool>(false, [&](wxSQLite3Database& db) {
        wxSQLite3StatementBuffer sql;
        // The lock is held from this test to the write, so no other thread using this object can
        // insert the same setting in between.
        if (configExists(key, name))
            sql.Format(S::kUpdateConfig, value.c_str(), key.c_str(), name.c_str());
        else
            sql.Format(S::kInsertConfig, key.c_str(), name.c_str(), value.c_str());
        db.ExecuteUpdate(sql);
        return true;
    });
}

// ---- Legacy users ------------------------------------------------------------------------

void PorticoDB::getLegacyUsers(std::vector<PorticoUserPtr>& users)
{
    guarded<bool>(false, [&](wxSQLite3Database& db) {
        wxSQLite3ResultSet rs = db.ExecuteQuery(S::kSelectLegacyUsers);
        while (rs.NextRow()) {
            // Rows are appended to what users already holds, and those read before a failure
            // remain.
            users.push_back(PorticoUserPtr(new PorticoUser(
                rs.GetInt("USERID"), rs.GetString("USERNAME"), rs.GetString("USERPASSWORD"))));
        }
        return true;
    });
}

bool PorticoDB::remapUserID(int oldUserID, int newUserID)
{
    if (oldUserID <= 0 || newUserID <= 0) return false;
    return guarded<bool>(false, [&](wxSQLite3Database& db) {
        // Permissions and history change together, so a failure cannot leave a user's rows split
        // between the two ids.
        Misc::SavepointGuard transaction(db);
        wxSQLite3StatementBuffer sql;
        sql.Format(S::kRemapPermission, newUserID, oldUserID);
        db.ExecuteUpdate(sql);
        sql.Format(S::kRemapHistory, newUserID, oldUserID);
        db.ExecuteUpdate(sql);
        transaction.release();
        return true;
    });
}

bool PorticoDB::remapUserIDs(const std::map<int, int>& map)
{
    return guarded<bool>(false, [&](wxSQLite3Database& db) {
        // Each row is read once and moved by its own key, so a guest id that equals another
        // legacy id moves nothing twice.
        Misc::SavepointGuard transaction(db);
        // The key of HISTORY is selected under the name ID so that one loop serves both tables.
        const struct {
            const char* select;
            const char* update;
        } tables[] = {
            {"SELECT ID, USERID FROM PERMISSION;", "UPDATE PERMISSION SET USERID=? WHERE ID=?;"},
            {"SELECT HISTORYID AS ID, USERID FROM HISTORY;",
             "UPDATE HISTORY SET USERID=? WHERE HISTORYID=?;"},
        };
        for (const auto& table : tables) {
            // With a map of 1 to 2 and 2 to 3, a row of user 1 ends at 2. Calling remapUserID()
            // for one pair after the other would carry it on to 3.
            std::vector<std::pair<int, int>> moves;
            wxSQLite3ResultSet rs = db.ExecuteQuery(table.select);
            while (rs.NextRow()) {
                const auto found = map.find(rs.GetInt("USERID"));
                // Rows whose user is not in the map, or is mapped to 0 or below, keep their id.
                if (found != map.end() && found->second > 0)
                    moves.emplace_back(rs.GetInt("ID"), found->second);
            }
            // The read is closed before the updates, so they cannot disturb a cursor over the same
            // table.
            rs.Finalize();
            for (const auto& move : moves) {
                wxSQLite3Statement update = db.PrepareStatement(table.update);
                update.Bind(1, move.second);
                update.Bind(2, move.first);
                update.ExecuteUpdate();
            }
        }
        // Released only after both tables are done, which makes the whole remapping one unit.
        transaction.release();
        return true;
    });
}

// VACUUM cannot share a transaction with the drop, so false can also mean that the table is gone
// but the file was not compacted. The answer of hasLegacyUsers() does not change here.
bool PorticoDB::dropLegacyUserTable()
{
    return guarded<bool>(false, [&](wxSQLite3Database& db) {
        db.ExecuteUpdate(S::kDropUser);
        db.ExecuteUpdate("VACUUM;");
        return true;
    });
}

}  // namespace Portico
}  // namespace Orvane
