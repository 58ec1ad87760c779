#pragma once
// ProfileDatabaseSource: the logged-in profile's database, for the profile area only.

namespace Orvane {
namespace Misc {
class ConfigDb;
}  // namespace Misc

namespace Data {

/// What the profile access installed at start-up offers the profile area beyond
/// `Util::ProfileAccess`: the logged-in profile's database. The areas below the profile see
/// only `Util::ProfileAccess`, which does not name the database.
class ProfileDatabaseSource {
public:
    virtual ~ProfileDatabaseSource();
    /// The logged-in profile's database; null when no profile is logged in.
    virtual Misc::ConfigDb* getConfigDB() const = 0;

    /// The database of the installed profile access; null when no profile is logged in or
    /// the installed access offers no database.
    static Misc::ConfigDb* current();
};

}  // namespace Data
}  // namespace Orvane
