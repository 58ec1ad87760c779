#pragma once
// AuthKey: how far a message may be trusted (source, role, location and a context text).

#include <string>

namespace Orvane {
namespace Data {

/// Who sent a message with which rights: larger levels are more trusted and checks compare
/// them numerically. Travels with the message inside the process, never on the wire.
class AuthKey {
public:
    /// Where a message came from.
    enum AuthSource : int {
        AUTH_SOURCE_UNKNOWN = 0,
        AUTH_SOURCE_NETWORK = 50,
        AUTH_SOURCE_UI = 70,
        AUTH_SOURCE_INTERNAL = 100
    };
    /// With which role its sender acts.
    enum AuthRole : int {
        AUTH_ROLE_ANONYMOUS = 0,
        AUTH_ROLE_GUEST = 30,
        AUTH_ROLE_GROUP = 50,
        AUTH_ROLE_GROUP_ADMIN = 51,
        AUTH_ROLE_OWNER = 100
    };
    /// From where it acts: AUTH_LOCATION_RELAYED is the web server's for a request that came
    /// through the relay tunnel (its text is that of AUTH_LOCATION_REMOTE).
    enum AuthLocation : int {
        AUTH_LOCATION_REMOTE = 0,
        AUTH_LOCATION_RELAYED = 50,
        AUTH_LOCATION_TRUSTED = 70,
        AUTH_LOCATION_LOCAL = 100
    };

    /// All levels 0, empty context, not valid.
    AuthKey();
    /// A valid key. Throws AuthKeyException "Missing AuthContext in AuthKey" when the role is
    /// AUTH_ROLE_GROUP or AUTH_ROLE_GROUP_ADMIN and the context is empty.
    AuthKey(AuthSource source, AuthRole role, AuthLocation location,
            const std::string& context = std::string());
    AuthKey(const AuthKey&) = default;
    AuthKey& operator=(const AuthKey&) = default;

    AuthSource authSource() const { return _source; }
    AuthRole authRole() const { return _role; }
    AuthLocation authLocation() const { return _location; }
    /// The group or guest the role applies to.
    const std::string& authContext() const { return _context; }
    /// True for a key built with the four-argument constructor (or a copy of one).
    bool isValid() const { return _valid; }

    /// The text of a source; values not in the list give "AUTH_SOURCE_UNKNOWN".
    static std::string authSourceAsString(AuthSource source);
    /// The text of a role; values not in the list give "AUTH_ROLE_ANONYMOUS".
    static std::string authRoleAsString(AuthRole role);
    /// The text of a location; values not in the list give "AUTH_LOCATION_REMOTE".
    static std::string authLocationAsString(AuthLocation location);
    /// The value of a text (exact, case-sensitive); unknown texts give 0.
    static AuthSource authSourceFromString(const std::string& text);
    /// The value of a text (exact, case-sensitive); unknown texts give 0.
    static AuthRole authRoleFromString(const std::string& text);
    /// The value of a text (exact, case-sensitive); unknown texts give 0.
    static AuthLocation authLocationFromString(const std::string& text);

private:
    AuthSource _source;
    AuthRole _role;
    AuthLocation _location;
    bool _valid;
    std::string _context;
};

}  // namespace Data
}  // namespace Orvane
