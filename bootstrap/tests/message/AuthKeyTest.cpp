/*
 * Checks an authorisation key made of a source, a role, a location and a context string. Tables of
 * numbers and texts are run through the static converters in both directions, then unlisted inputs
 * must fall back to the zero entry of their table. The last test builds keys directly and shows
 * which roles depend on the context.
 */
#include "orvane/message/AuthKey.h"
#include "orvane/message/Exceptions.h"

#include <gtest/gtest.h>

using Orvane::Data::AuthKey;

namespace {

TEST(AuthKey, TextsRoundTrip)
{
    // The numbers are plain ints rather than enum constants, so renumbering a constant or changing
    // its text fails here even if both converters still agree with each other.
    const std::pair<int, const char*> sources[] = {{100, "AUTH_SOURCE_INTERNAL"},
                                                   {70, "AUTH_SOURCE_UI"},
                                                   {50, "AUTH_SOURCE_NETWORK"},
                                                   {0, "AUTH_SOURCE_UNKNOWN"}};
    for (const auto& s : sources) {
        EXPECT_EQ(s.second, AuthKey::authSourceAsString(AuthKey::AuthSource(s.first)));
        EXPECT_EQ(s.first, AuthKey::authSourceFromString(s.second));
    }
    const std::pair<int, const char*> roles[] = {{100, "AUTH_ROLE_OWNER"},
                                                 {51, "AUTH_ROLE_GROUP_ADMIN"},
                                                 {50, "AUTH_ROLE_GROUP"},
                                                 {30, "AUTH_ROLE_GUEST"},
                                                 {0, "AUTH_ROLE_ANONYMOUS"}};
    for (const auto& r : roles) {
        EXPECT_EQ(r.second, AuthKey::authRoleAsString(AuthKey::AuthRole(r.first)));
        EXPECT_EQ(r.first, AuthKey::authRoleFromString(r.second));
    }
    const std::pair<int, const char*> locations[] = {
        {100, "AUTH_LOCATION_LOCAL"}, {70, "AUTH_LOCATION_TRUSTED"}, {0, "AUTH_LOCATION_REMOTE"}};
    for (const auto& l : locations) {
        EXPECT_EQ(l.second, AuthKey::authLocationAsString(AuthKey::AuthLocation(l.first)));
        EXPECT_EQ(l.first, AuthKey::authLocationFromString(l.second));
    }
}

TEST(AuthKey, UnlistedValuesAndTexts)
{
    // Lookup is by exact value, with no rounding down to the nearest level: 99 does not become the
    // group admin of 51, and 71 below does not become the trusted location of 70.
    EXPECT_EQ("AUTH_ROLE_ANONYMOUS", AuthKey::authRoleAsString(AuthKey::AuthRole(99)));
    EXPECT_EQ("AUTH_SOURCE_UNKNOWN", AuthKey::authSourceAsString(AuthKey::AuthSource(-1)));
    EXPECT_EQ("AUTH_LOCATION_REMOTE", AuthKey::authLocationAsString(AuthKey::AuthLocation(71)));
    EXPECT_EQ(0, AuthKey::authLocationFromString("auth_location_local"));
    EXPECT_EQ(0, AuthKey::authSourceFromString(""));
}

TEST(AuthKey, Construction)
{
    AuthKey none;
    EXPECT_FALSE(none.isValid());
    EXPECT_EQ(0, none.authSource());
    EXPECT_EQ(0, none.authRole());
    EXPECT_EQ(0, none.authLocation());
    EXPECT_EQ("", none.authContext());

    AuthKey admin(AuthKey::AUTH_SOURCE_NETWORK, AuthKey::AUTH_ROLE_GROUP_ADMIN,
                  AuthKey::AUTH_LOCATION_REMOTE, "group-1");
    EXPECT_TRUE(admin.isValid());
    AuthKey copy(admin);
    EXPECT_EQ("group-1", copy.authContext());
    EXPECT_EQ(AuthKey::AUTH_ROLE_GROUP_ADMIN, copy.authRole());

    // Both group roles must be refused inside the constructor when the context is missing, so no
    // half-built key exists to ask for isValid(). The guest key further down passes with the same
    // context argument.
    for (AuthKey::AuthRole role : {AuthKey::AUTH_ROLE_GROUP, AuthKey::AUTH_ROLE_GROUP_ADMIN}) {
        try {
            AuthKey(AuthKey::AUTH_SOURCE_NETWORK, role, AuthKey::AUTH_LOCATION_REMOTE, "");
            FAIL() << "no exception";
        } catch (const Orvane::Data::AuthKeyException& e) {
            EXPECT_EQ("AuthKey Exception: Missing AuthContext in AuthKey", e.displayText());
        }
    }
    EXPECT_TRUE(
        AuthKey(AuthKey::AUTH_SOURCE_UI, AuthKey::AUTH_ROLE_GUEST, AuthKey::AUTH_LOCATION_LOCAL, "")
            .isValid());
}

}  // namespace
