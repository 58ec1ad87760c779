#pragma once
// IniConfigManager: the key/name/value texts of "ini.db" in the data root.

#include <memory>
#include <mutex>
#include <string>

class wxSQLite3Database;

namespace Orvane {
namespace Misc {

/// Machine-wide values that survive restarts (language, notifications, root folders...),
/// stored as texts in the table CONFIG (KEY, NAME, VALUE; one value per key and name). No
/// operation lets a database error out: it is logged at error level on "UserManager" and
/// the call answers as if the value were absent. Safe to use from many threads.
class IniConfigManager {
public:
    /// No connection: reads answer their defaults and writes do nothing until init.
    IniConfigManager();
    /// Closes the connection, if any.
    ~IniConfigManager();
    IniConfigManager(const IniConfigManager&) = delete;
    IniConfigManager& operator=(const IniConfigManager&) = delete;

    /// Opens the data root's "ini.db": the setting "AppRoot" of Orvane::Settings() + "/ini.db",
    /// with no key. The file (made when missing) and a journal left beside it are given mode
    /// 0600 first: the store holds secrets. Throws SettingNotFound when AppRoot is not known
    /// yet.
    void init();
    /// Opens (creating when missing) the file with the key and creates CONFIG when missing. A
    /// connection held before is closed first. Failures are logged and leave no usable
    /// connection.
    void openDB(const std::string& path, const std::string& key);
    /// True while a connection is open (after a successful openDB or init).
    bool isOpen();
    /// The stored value (NULL reads as ""), else `defaultValue`.
    std::string getConfigValue(const std::string& key, const std::string& name,
                               const std::string& defaultValue);
    /// True when a value is stored under the key and name.
    bool doesConfigExist(const std::string& key, const std::string& name);
    /// Stores the value under the key and name in one statement: inserted when new, else
    /// replaced; of two writers the later one wins.
    void setConfigValue(const std::string& key, const std::string& name, const std::string& value);

private:
    std::mutex _mutex;
    std::unique_ptr<wxSQLite3Database> _db;
};

}  // namespace Misc
}  // namespace Orvane
