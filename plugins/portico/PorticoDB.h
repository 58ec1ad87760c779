#pragma once
// PorticoDB: portico.db, the shares, the guests' permissions on them, the history of guest
// transfers, the plug-in's settings and the schema version.

#include "Portico.h"
#include "PorticoHistory.h"
#include "PorticoUser.h"

#include "orvane/storage/SqliteDB.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

class wxSQLite3Database;

namespace Orvane {
namespace Portico {

/// The share database. Opened once by the plug-in's start-up (openDB runs initDB, which
/// creates and upgrades the schema to version 5) and used by its one message thread. Every
/// operation catches the wrapper's exception, logs its message on "Portico" and answers its
/// failure value; writes of several statements are one transaction.
class PorticoDB : public Misc::SqliteDB {
public:
    /// The schema version this code writes.
    static const int kVersion = 5;

    PorticoDB();
    ~PorticoDB() override;

    /// Creates the missing tables, drops the old image cache tables, writes the first
    /// version row of a new file and runs the upgrades; true when at version 5.
    bool initDB() override;
    /// Takes the version through the four upgrade steps that apply; the version after them
    /// (-1 without a version row).
    int doVersionUpdates();
    /// Replaces the version row (one transaction); false when it failed, the old row kept.
    bool setVersionInfo(int version, const std::string& status, const std::string& notes);
    /// The VERSIONID of the first version row, -1 when none or on failure; the outputs are
    /// set only when a row was read.
    int getVersionInfo(std::string& status, std::string& notes);

    // ---- Shares ----

    /// "<shares>", every share's element (absolute form) newest first, "</shares>".
    std::string getSharesXML();
    /// Stores the share under its sanitised name unless another share has that name or the
    /// same location (canonical forms, compared case-sensitively); sets the record's id.
    bool addShare(Portico& share);
    /// Rewrites every column of the row with the record's id (sanitised name).
    bool updateShare(const Portico& share);
    /// Removes the share and its permissions together; false (nothing removed) on failure.
    bool deleteShare(int shareID);
    /// The first share of exactly that name, or empty.
    PorticoPtr getShareByName(const std::string& shareName);
    /// The first share of exactly that location, or empty.
    PorticoPtr getShareByLocation(const std::string& location);
    PorticoPtr getShareByID(int shareID);
    /// Every share's location; empty on failure.
    std::vector<std::string> getShareLocations();
    /// The size limit (units of 1024 bytes) of the first share of that name; 0 when none.
    Poco::Int64 getShareSizeLimit(const std::string& shareName);
    /// A share name no share uses, made from the folder's base name (when plain) and, when
    /// taken or not plain, random digits from `random` (numbers below 2^31).
    bool makeUniqueShareName(const std::string& folder, std::string& name);
    bool makeUniqueShareName(const std::string& folder, std::string& name,
                             const std::function<unsigned()>& random);
    /// True when every character is an ASCII letter, digit or white space.
    static bool isPlainName(const std::string& text);

    // ---- Permissions ----

    bool addPermission(int shareID, int userID, int writeMode);
    bool deletePermission(int shareID, int userID);
    bool deletePermissionsForShare(int shareID);
    bool deletePermissionsForUser(int userID);
    bool hasPermission(int shareID, int userID);
    /// True only when the first row of the pair has WRITEMODE 1.
    bool getWriteMode(int userID, int shareID);
    bool setWriteMode(int userID, int shareID, bool write);
    /// "<user>", the access element unless an id is 0, "</user>".
    std::string getUserAccessXML(int userID, int shareID);
    /// "<users>", the guests holding a permission on the share, "</users>".
    std::string getUsersForShareXML(int shareID);
    /// "<users>", the guests without a permission on the share, "</users>".
    std::string getAddUsersForShareXML(int shareID);
    bool getShareIDsForUser(int userID, std::vector<int>& shareIDs);
    /// True when "name:password" names a guest with a permission on the share.
    bool getUserIDFromCredentials(int shareID, const std::string& credentials, int& userID);

    // ---- History ----

    bool addHistory(const PorticoHistory& history);
    /// One page of the history, newest first, with the total of the matching rows.
    std::string getHistoryXML(int offset, int max, int shareID, const std::string& filter);
    bool clearHistory();

    // ---- Settings ----

    std::string getConfigValue(const std::string& key, const std::string& name,
                               const std::string& defaultValue);
    bool configExists(const std::string& key, const std::string& name);
    /// Inserts or updates the value; true when it is stored.
    bool setConfigValue(const std::string& key, const std::string& name, const std::string& value);

    // ---- Legacy users ----

    /// True when the USER table already existed when the file was opened.
    bool hasLegacyUsers() const { return _legacyUsers; }
    /// Appends the legacy users by name.
    void getLegacyUsers(std::vector<PorticoUserPtr>& users);
    /// Points the rows of the old id at the new one (both above 0), PERMISSION and HISTORY
    /// together; true when done.
    bool remapUserID(int oldUserID, int newUserID);
    /// Points every PERMISSION and HISTORY row whose user id is a key of `map` at its value,
    /// each row once (one transaction); true when done.
    bool remapUserIDs(const std::map<int, int>& map);
    /// Drops the USER table and compacts the file.
    bool dropLegacyUserTable();

private:
    /// Runs `work` under the lock with the connection; a wrapper exception is logged and
    /// gives `failure`.
    template <class T>
    T guarded(T failure, const std::function<T(wxSQLite3Database&)>& work);
    void writeVersion(wxSQLite3Database& db, int version, const std::string& status,
                      const std::string& notes);
    int countShareName(wxSQLite3Database& db, const std::string& name);

    bool _legacyUsers;
};

}  // namespace Portico
}  // namespace Orvane
