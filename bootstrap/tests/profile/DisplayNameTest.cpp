// The display name the profile manager keeps between reads of the own peer record, and the
// changes after which it is read again.

#include "ProfileTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace Orvane;
using namespace Orvane::Test;

namespace {

// Checks that the profile manager answers getDisplayName from a kept value and reads the own
// record again after certain profile changes. Every case starts on a fresh pair of profiles, logs
// in as alice and reads the name once so that it is kept. The record is then renamed directly in
// the database, which must not show yet. After the case's change is applied, the name read tells
// whether the kept value was dropped: "Alice" would be the stale answer.
const std::string kAliceKey = keyOf("alice password");
const std::string kBobKey = keyOf("bob password");

/// Two profiles on a fresh data root, "alice" logged in.
struct TwoProfiles {
    // Only lays out the two profiles on disk; logging in is a separate step that the test takes
    // through login().
    TwoProfiles()
    {
        layOutProfile(root, {"alice", kAliceKey, "Alice", "hint", "alice@x.org"});
        layOutProfile(root, {"bob", kBobKey, "Bob", "hint", "bob@x.org"});
    }

    bool login(const std::string& name, const std::string& key)
    {
        std::string message;
        return profiles().loginProfile(name, key, root.path(), false, message);
    }

    /// Changes the own record's name in the database, past the profile manager.
    void renameOwnRecord(const std::string& name)
    {
        Data::PeerPtr own = owner.peers.peerGet(profiles().getPeerID());
        // Stops before a null record is used. An ASSERT leaves only this helper, not the test that
        // called it.
        ASSERT_TRUE(own);
        own->setName(name);
        ASSERT_TRUE(owner.peers.peerUpdate(own));
    }

    Data::ProfileManager& profiles() { return owner.profiles; }

    // Declared before owner, so the data root outlives the owner that works on it.
    DataRoot root;
    TestOwner owner;
};

// Fills in a complete set of settings, so that a case can spoil a single field and know what
// caused the refusal.
Data::Profile settingsWithName(const std::string& displayName)
{
    Data::Profile update;
    update.setDisplayName(displayName);
    update.setLocation("Home");
    update.setEmail("alice@x.org");
    update.setHint("hint");
    update.setDateFormat("%d-%m-%Y");
    return update;
}

TEST(DisplayNameTest, KeptUntilTheProfileChangesAndNeverServedStaleAfter)
{
    struct Case {
        const char* change;
        std::function<void(TwoProfiles&)> apply;
        std::string expected;
    };
    const std::vector<Case> cases =
        {
            {"log-out", [](TwoProfiles& t) { t.profiles().logoutProfile(); }, ""},
            {"log-out and log-in again",
             [](TwoProfiles& t) {
        t.profiles().logoutProfile();
        ASSERT_TRUE(t.login("alice", kAliceKey));
             },
             "Renamed"},
            {"log-out and log-in of another profile",
             [](TwoProfiles& t) {
        t.profiles().logoutProfile();
        ASSERT_TRUE(t.login("bob", kBobKey));
             },
             "Bob"},
                            {"password change",
                             [](TwoProfiles& t) {
        ASSERT_TRUE(t.profiles().updatePassword(kAliceKey, keyOf("new password")));
                             },
                             "Renamed"},
        {"password reset",
         [](TwoProfiles& t) { ASSERT_TRUE(t.profiles().resetPassword("a new password")); },
         "Renamed"},
        {"profile settings saved",
         [](TwoProfiles& t) {
        std::string message;
        // The saved name replaces the one written past the manager, so the result is "Carol" and
        // not "Renamed".
        ASSERT_TRUE(t.profiles().updateProfile(settingsWithName("Carol"), message)) << message;
         },
         "Carol"},
        {"profile settings refused",
         [](TwoProfiles& t) {
        Data::Profile update = settingsWithName("Carol");
        // The missing e-mail address makes updateProfile fail. "Renamed" is expected afterwards:
        // "Carol" was not stored, yet even a refused update drops the kept name.
        update.setEmail("");
        std::string message;
        ASSERT_FALSE(t.profiles().updateProfile(update, message));
         },
         "Renamed"},
        };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        // A new data root per case keeps a changed password or name from reaching the next one.
        std::unique_ptr<TwoProfiles> t(new TwoProfiles());
        ASSERT_TRUE(t->login("alice", kAliceKey));
        // This read is what fills the kept name; without it the rename below would show at once.
        EXPECT_EQ("Alice", t->profiles().getDisplayName());

        // Kept: a change past the profile manager does not show before one of the changes.
        t->renameOwnRecord("Renamed");
        EXPECT_EQ("Alice", t->profiles().getDisplayName());

        c.apply(*t);
        EXPECT_EQ(c.expected, t->profiles().getDisplayName());
        // In the plain log-out case this is the second log-out in a row.
        t->profiles().logoutProfile();
    }
}

}  // namespace
