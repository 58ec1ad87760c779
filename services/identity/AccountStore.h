#pragma once
// AccountStore: the identity service's accounts, kept in a file of the data folder.

#include <map>
#include <string>

namespace Orvane {
namespace Services {

/// One registered profile id.
struct Account {
    std::string email;
    std::string token;          ///< the authentication token handed out at registration
    std::string tag;            ///< the OEM tag sent at registration ("" when none)
    std::string recoveryToken;  ///< mailed by a reset; "" when no reset is pending
};

/// The accounts by id, loaded from a JSON file at construction and written back whole
/// (mode 0600: it holds tokens) after every change. Not locked: its owner serialises use.
class AccountStore {
public:
    /// Loads `file`; a missing file gives no accounts, a damaged one throws.
    explicit AccountStore(std::string file);

    /// The account of `id`, or null.
    const Account* find(const std::string& id) const;
    /// Stores the account of `id` (new or changed) and writes the file.
    void put(const std::string& id, const Account& account);
    /// Forgets every account; the file is left as it is (gone with an emptied data folder).
    void clear() { _accounts.clear(); }

private:
    void save() const;

    std::string _file;
    std::map<std::string, Account> _accounts;
};

}  // namespace Services
}  // namespace Orvane
