/*
 * Builds keys from an authentication source, role, location and optional context, and converts the
 * three enumerations to and from text. Each conversion is a linear search of one constant table
 * per enumeration, used in both directions, so an entry added to a table works for writing and
 * reading at once. Unknown input gives a fallback value and no error, whereas building a key for a
 * group role without a context throws.
 */
#include "orvane/message/AuthKey.h"

#include "orvane/message/Exceptions.h"

#include <cstddef>

namespace Orvane {
namespace Data {

namespace {

struct Name {
    int value;
    const char* text;
};

const Name sourceNames[] = {{AuthKey::AUTH_SOURCE_INTERNAL, "AUTH_SOURCE_INTERNAL"},
                            {AuthKey::AUTH_SOURCE_UI, "AUTH_SOURCE_UI"},
                            {AuthKey::AUTH_SOURCE_NETWORK, "AUTH_SOURCE_NETWORK"},
                            {AuthKey::AUTH_SOURCE_UNKNOWN, "AUTH_SOURCE_UNKNOWN"}};
const Name roleNames[] = {{AuthKey::AUTH_ROLE_OWNER, "AUTH_ROLE_OWNER"},
                          {AuthKey::AUTH_ROLE_GROUP_ADMIN, "AUTH_ROLE_GROUP_ADMIN"},
                          {AuthKey::AUTH_ROLE_GROUP, "AUTH_ROLE_GROUP"},
                          {AuthKey::AUTH_ROLE_GUEST, "AUTH_ROLE_GUEST"},
                          {AuthKey::AUTH_ROLE_ANONYMOUS, "AUTH_ROLE_ANONYMOUS"}};
const Name locationNames[] = {{AuthKey::AUTH_LOCATION_LOCAL, "AUTH_LOCATION_LOCAL"},
                              {AuthKey::AUTH_LOCATION_TRUSTED, "AUTH_LOCATION_TRUSTED"},
                              {AuthKey::AUTH_LOCATION_REMOTE, "AUTH_LOCATION_REMOTE"}};

// The last entry of each table is the text of every value not listed and has value 0.
template <std::size_t N>
std::string toText(const Name (&names)[N], int value)
{
    // N is deduced from the array, so a new entry needs no separate count, but it must go before
    // the last one, which serves as the fallback.
    for (const Name& n : names)
        if (n.value == value) return n.text;
    return names[N - 1].text;
}

template <std::size_t N>
int fromText(const Name (&names)[N], const std::string& text)
{
    for (const Name& n : names)
        if (text == n.text) return n.value;
    // The match is exact and case-sensitive: "auth_role_guest" finds no entry and gives 0, as does
    // empty text.
    return 0;
}

}  // namespace

// A default key is marked not valid and carries the unknown, anonymous and remote values.
AuthKey::AuthKey()
    : _source(AUTH_SOURCE_UNKNOWN),
      _role(AUTH_ROLE_ANONYMOUS),
      _location(AUTH_LOCATION_REMOTE),
      _valid(false)
{
}

AuthKey::AuthKey(AuthSource source, AuthRole role, AuthLocation location,
                 const std::string& context)
    : _source(source), _role(role), _location(location), _valid(true), _context(context)
{
    // Both group roles need a context; the other roles may leave it empty. The throw means that no
    // such key comes into being.
    if ((role == AUTH_ROLE_GROUP || role == AUTH_ROLE_GROUP_ADMIN) && context.empty())
        throw AuthKeyException("Missing AuthContext in AuthKey");
}

std::string AuthKey::authSourceAsString(AuthSource source) { return toText(sourceNames, source); }

std::string AuthKey::authRoleAsString(AuthRole role) { return toText(roleNames, role); }

std::string AuthKey::authLocationAsString(AuthLocation location)
{
    return toText(locationNames, location);
}

AuthKey::AuthSource AuthKey::authSourceFromString(const std::string& text)
{
    return static_cast<AuthSource>(fromText(sourceNames, text));
}

AuthKey::AuthRole AuthKey::authRoleFromString(const std::string& text)
{
    return static_cast<AuthRole>(fromText(roleNames, text));
}

AuthKey::AuthLocation AuthKey::authLocationFromString(const std::string& text)
{
    return static_cast<AuthLocation>(fromText(locationNames, text));
}

}  // namespace Data
}  // namespace Orvane
