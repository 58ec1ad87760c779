/*
 * Keeps small text values in a SQLite table, each addressed by a key and a name. init derives the
 * database path from the AppRoot setting, so a settings layer must hold that first, and openDB
 * opens the file and creates the table when it is absent. Reads and writes share one connection
 * under one mutex. SQLite exceptions end in the log and do not reach the caller: a failed read
 * gives the default or false.
 */
#include "orvane/settings/IniConfigManager.h"

#include "orvane/platform/Folders.h"
#include "orvane/settings/Settings.h"
#include "orvane/settings/SettingsAccessor.h"
#include "orvane/storage/wxSQLite3Database.h"
#include "orvane/storage/wxSQLite3Exception.h"
#include "orvane/storage/wxSQLite3ResultSet.h"
#include "orvane/storage/wxSQLite3StatementBuffer.h"

#include <Poco/Logger.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Orvane {
namespace Misc {

namespace {

// %q doubles each single quote in its argument, so a key such as a'b stays inside the SQL literal
// as a''b.
const char* const SELECT_VALUE = "select * from CONFIG where KEY='%q' and NAME='%q';";

void logError(const wxSQLite3Exception& e)
{
    Poco::Logger::get("UserManager").error(e.GetMessage());
}

}  // namespace

IniConfigManager::IniConfigManager() = default;

IniConfigManager::~IniConfigManager()
{
    std::lock_guard<std::mutex> lock(_mutex);
    try {
        // An exception that left a destructor would end the process, so a failing close is caught
        // and logged.
        if (_db) _db->Close();
    } catch (const wxSQLite3Exception& e) {
        logError(e);
    }
}

void IniConfigManager::init()
{
    // getSetting throws SettingNotFound when no layer holds AppRoot; it is not caught here.
    std::string root = Orvane::Settings()->getSetting("AppRoot").getString();
    const std::string path = root + Platform::Folders::separator() + "ini.db";
    // The store holds the remembered login's database key: only the user may read it. SQLite
    // gives its journal the database file's mode; a journal left by a crash is tightened too.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // The open call serves to create the file with mode 0600 before SQLite touches it. That mode
    // has no effect on an existing file, hence the chmod below.
    if (fd >= 0) ::close(fd);
    for (const std::string& file : {path, path + "-journal"}) {
        // ENOENT is the usual case for the journal, which normally exists during a transaction or
        // after a crash.
        if (::chmod(file.c_str(), 0600) != 0 && errno != ENOENT) {
            Poco::Logger::get("UserManager").error("Cannot restrict the permissions of " + file);
        }
    }
    openDB(path, std::string());
}

void IniConfigManager::openDB(const std::string& path, const std::string& key)
{
    std::lock_guard<std::mutex> lock(_mutex);
    try {
        if (_db) _db->Close();
    } catch (const wxSQLite3Exception& e) {
        logError(e);
    }
    // The object is stored before Open runs, so after a failed open _db is set but not open;
    // isOpen therefore tests both.
    _db.reset(new wxSQLite3Database());
    try {
        _db->Open(path, key);
        if (!_db->TableExists("CONFIG", std::string())) {
            // The composite primary key allows one value per key and name, and the conflict clause
            // in setConfigValue depends on it.
            _db->ExecuteUpdate("CREATE TABLE CONFIG (KEY TEXT, NAME TEXT, VALUE TEXT, "
                               "PRIMARY KEY(KEY, NAME));");
        }
    } catch (const wxSQLite3Exception& e) {
        logError(e);
    }
}

bool IniConfigManager::isOpen()
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _db && _db->IsOpen();
}

std::string IniConfigManager::getConfigValue(const std::string& key, const std::string& name,
                                             const std::string& defaultValue)
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_db) return defaultValue;
    // The default survives a missing row as well as an exception during the query.
    std::string value = defaultValue;
    try {
        wxSQLite3StatementBuffer sql;
        sql.Format(SELECT_VALUE, key.c_str(), name.c_str());
        wxSQLite3ResultSet rows = _db->ExecuteQuery(sql);
        if (!rows.Eof()) value = rows.GetString("VALUE");
        rows.Finalize();
    } catch (const wxSQLite3Exception& e) {
        logError(e);
    }
    return value;
}

bool IniConfigManager::doesConfigExist(const std::string& key, const std::string& name)
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_db) return false;
    try {
        wxSQLite3StatementBuffer sql;
        sql.Format(SELECT_VALUE, key.c_str(), name.c_str());
        wxSQLite3ResultSet rows = _db->ExecuteQuery(sql);
        return !rows.Eof();
    } catch (const wxSQLite3Exception& e) {
        logError(e);
        return false;
    }
}

void IniConfigManager::setConfigValue(const std::string& key, const std::string& name,
                                      const std::string& value)
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_db) return;
    try {
        wxSQLite3StatementBuffer sql;
        // One statement inserts the row or, if the pair exists, overwrites its VALUE; excluded
        // names the row that could not be inserted.
        sql.Format("insert into CONFIG (KEY, NAME, VALUE) values ('%q', '%q', '%q') "
                   "on conflict(KEY, NAME) do update set VALUE=excluded.VALUE;",
                   key.c_str(), name.c_str(), value.c_str());
        _db->ExecuteUpdate(sql);
    } catch (const wxSQLite3Exception& e) {
        logError(e);
    }
}

}  // namespace Misc
}  // namespace Orvane
