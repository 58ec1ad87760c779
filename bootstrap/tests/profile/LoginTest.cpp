// Login, logout and the lock-out of the profile manager.

#include "ProfileTestSupport.h"
#include "support/ManualClock.h"

#include "orvane/context/ProfileAccess.h"
#include "orvane/profile/ProfileDatabaseSource.h"
#include "orvane/profile/Activity.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Orvane;
using namespace Orvane::Test;

namespace {

// Tests login, logout, password checks and the lock-out after repeated failures, using two
// profiles laid out on disk. The calls go through the profile manager of a TestOwner, which also
// records when the manager tells it to process a login or logout. The data root outlives the
// owner, so replacing the owner acts as a program restart: files and remembered logins stay, while
// the logged-in state and the failure counts go.
const std::string kAliceLoginKey = keyOf("alice password");
const std::string kBobLoginKey = keyOf("bob password");
// Expected alike for a wrong password, an unknown profile and a name that is a path, so the
// message does not tell the caller which of them it was.
const std::string kInvalid = "Invalid Password. Password is Case Sensitive.";

// The owner is built with the fixture, before SetUp lays out the profiles, so the manager has to
// find them at the time of the login and not when it is constructed.
class LoginTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        layOutProfile(root, {"alice", kAliceLoginKey, "Alice", "hint", "alice@x.org"});
        layOutProfile(root, {"bob", kBobLoginKey, "Bob", "hint", "bob@x.org"});
    }

    // The marker text in message shows whether the manager wrote to it: a successful login is
    // expected to leave "unchanged" standing. No client is named, so these attempts all count
    // under the default one.
    bool login(const std::string& name, const std::string& key, bool remember = false)
    {
        message = "unchanged";
        return owner->profiles.loginProfile(name, key, root.path(), remember, message);
    }

    // Looks at the priority alone, for errors whose wording comes from the database and is not
    // fixed here.
    bool errorLogged(const CapturedLog& log) const
    {
        for (const CapturedLog::Line& line : log.lines()) {
            if (line.priority == Poco::Message::PRIO_ERROR) return true;
        }
        return false;
    }

    DataRoot root;
    // Declared after root and therefore destroyed before it, so the manager is gone before its
    // data folder is.
    std::unique_ptr<TestOwner> owner{new TestOwner()};
    std::string message;
};

TEST_F(LoginTest, FailureTable)
{
    // One login attempt with its expected outcome. The field counted says whether the attempt adds
    // to the failures that lead to a lock-out.
    struct Row {
        const char* situation;
        bool aliceFirst;  // alice is logged in before the attempt
        std::string name;
        std::string key;
        bool result;
        std::string message;
        const char* logLine;  // the error line; "" for none, nullptr for the database's own
        bool counted;
    };
    // Names are compared without regard to case, so "ALICE" and "Alice" both mean the profile
    // already logged in. With alice logged in, an attempt for bob is refused even with his right
    // password, and that refusal is not counted.
    const Row rows[] = {
        {"empty name", false, "", kAliceLoginKey, false, "Bad Profile Name or Password",
         "Bad Profile Name or Password", true},
        {"empty password", false, "alice", "", false, "Bad Profile Name or Password",
         "Bad Profile Name or Password", true},
        {"same profile, wrong password", true, "ALICE", kBobLoginKey, false, kInvalid, "", true},
        {"same profile, right password", true, "Alice", kAliceLoginKey, true, "unchanged", "",
         false},
        {"another profile logged in", true, "bob", kBobLoginKey, false,
         "Profile already logged in. Failed to Login",
         "Cannot log into different profile when another profile is logged in", false},
        {"no such profile", false, "nobody", kAliceLoginKey, false, kInvalid, "", true},
        {"wrong password", false, "alice", kBobLoginKey, false, kInvalid, nullptr, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.situation);
        // Two steps, because reset(new TestOwner()) alone would build the new owner while the old
        // one still lives. The new owner also starts with no failures counted, which keeps the
        // rows independent.
        owner.reset();
        owner.reset(new TestOwner());
        Data::ProfileManager& fresh = owner->profiles;
        if (row.aliceFirst) {
            ASSERT_TRUE(fresh.loginProfile("alice", kAliceLoginKey, root.path(), false, message));
        }
        {
            // Opened after alice's preparing login and closed before the repeated attempts, so the
            // captured lines belong to the one attempt under test.
            CapturedLog log("UserManager");
            message = "unchanged";
            EXPECT_EQ(row.result,
                      fresh.loginProfile(row.name, row.key, root.path(), false, message));
            EXPECT_EQ(row.message, message);
            // The null test must come first, since the next branch reads the first character of
            // the string to tell "" from a real line.
            if (!row.logLine) {
                EXPECT_TRUE(errorLogged(log));
            } else if (*row.logLine) {
                EXPECT_TRUE(hasLine(log.lines(), row.logLine));
            } else {
                EXPECT_FALSE(errorLogged(log));
            }
        }
        // A failed attempt must not log alice out, nor may it log anyone in.
        EXPECT_EQ(row.aliceFirst, fresh.isProfileLoggedIn());
        // Four more of the same make five within the window: a counted failure locks the
        // next login out, even with the right password.
        for (int i = 0; i < 4; ++i)
            fresh.loginProfile(row.name, row.key, root.path(), false, message);
        message.clear();
        const bool next = fresh.loginProfile("alice", kAliceLoginKey, root.path(), false, message);
        // For a counted row, one attempt plus four repeats make five failures, and the sixth call
        // is refused despite the right key. For the others the same call succeeds, also where
        // alice is still logged in.
        if (row.counted) {
            EXPECT_FALSE(next);
            EXPECT_EQ("Too many attempts", message);
        } else {
            EXPECT_TRUE(next) << message;
        }
        fresh.logoutProfile();
    }
}

TEST_F(LoginTest, OneClientsFailuresLockOutThatClientAlone)
{
    // The last argument names the client under which a failure is counted.
    auto loginFrom = [&](const std::string& client, const std::string& key) {
        message.clear();
        return owner->profiles.loginProfile("alice", key, root.path(), false, message, client);
    };
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(loginFrom("127.0.0.2", kBobLoginKey));
    EXPECT_FALSE(loginFrom("127.0.0.2", kAliceLoginKey));
    EXPECT_EQ("Too many attempts", message);
    // The owner at his own computer logs in, again and again: successes are not counted.
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(loginFrom("127.0.0.1", kAliceLoginKey)) << message;
    // Alice is logged in by now through the other client, yet the locked client is refused even
    // with her right key. Successes elsewhere do not lift its lock.
    EXPECT_FALSE(loginFrom("127.0.0.2", kAliceLoginKey));

    // Other password checks ask and feed the same lock-out.
    EXPECT_TRUE(owner->profiles.isLoginLocked("127.0.0.2"));
    EXPECT_FALSE(owner->profiles.isLoginLocked("127.0.0.1"));
    // Wrong passwords given to the secret question check count as well, here under a client name
    // that is not an address.
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(owner->profiles.verifySecretQnAns("q", "a", kBobLoginKey, "relay"));
    EXPECT_TRUE(owner->profiles.isLoginLocked("relay"));
    for (int i = 0; i < 5; ++i) owner->profiles.addFailedLogin("127.0.0.3");
    EXPECT_FALSE(loginFrom("127.0.0.3", kAliceLoginKey));
    EXPECT_EQ("Too many attempts", message);
    owner->profiles.logoutProfile();
    // The two deletions differ in the client alone, so the lock is what refuses the first. They
    // must stay in this order, because the second one removes bob.
    EXPECT_FALSE(owner->profiles.deleteProfile("bob", kBobLoginKey, root.path(), "127.0.0.3"));
    EXPECT_TRUE(owner->profiles.deleteProfile("bob", kBobLoginKey, root.path(), "127.0.0.1"));
}

TEST_F(LoginTest, LockOutFollowsTheDrivenClock)
{
    // Has to exist before the first failure, so that failures and lock are timed by the same
    // clock.
    Util::ManualClock clock;
    auto failFive = [&] {
        for (int i = 0; i < 5; ++i) EXPECT_FALSE(login("alice", kBobLoginKey));
    };
    failFive();
    clock.advanceSeconds(1);
    // This refused attempt at 1 s is where the lock begins, not the fifth failure at 0 s. The next
    // try comes at 601 s, which is 600 s into the lock and still refused; at 602 s the login
    // passes. The refusal at 601 s does not start the time anew.
    EXPECT_FALSE(login("alice", kAliceLoginKey));
    EXPECT_EQ("Too many attempts", message);
    clock.advanceSeconds(600);  // 600 s since the lock began: still locked
    EXPECT_FALSE(login("alice", kAliceLoginKey));
    clock.advanceSeconds(1);
    ASSERT_TRUE(login("alice", kAliceLoginKey)) << message;
    owner->profiles.logoutProfile();

    // The second lock lasts twice as long.
    failFive();
    // The clock has not moved since the failures, so this refusal starts the second lock at once.
    // It holds at exactly 1200 s and ends one second later. The successful login in between did
    // not bring the duration back to 600 s.
    EXPECT_FALSE(login("alice", kAliceLoginKey));
    clock.advanceSeconds(1200);
    EXPECT_FALSE(login("alice", kAliceLoginKey));
    EXPECT_EQ("Too many attempts", message);
    clock.advanceSeconds(1);
    EXPECT_TRUE(login("alice", kAliceLoginKey)) << message;
}

TEST_F(LoginTest, LoginOpensTheProfileAndAnnouncesIt)
{
    // Must listen before the login, or the event would be missed.
    Recorder events("EventNotifierService");
    ASSERT_TRUE(login("Alice", kAliceLoginKey)) << message;
    EXPECT_EQ("unchanged", message);
    EXPECT_TRUE(owner->profiles.isProfileLoggedIn());
    // The name was typed as "Alice"; the manager keeps it in lower case, and the folder and the
    // activity text follow that form.
    EXPECT_EQ("alice", owner->profiles.getProfile());
    EXPECT_EQ(identityOf("alice"), owner->profiles.getPeerID());
    EXPECT_EQ(root.profileRoot("alice"), owner->profiles.getProfileRootDir());
    EXPECT_EQ("Alice", owner->profiles.getDisplayName());
    EXPECT_EQ("alice@x.org", owner->profiles.getProfileEmail());
    EXPECT_EQ(root.path() + "/profiles/alice/profile.png",
              owner->profiles.getProfileImagePath(root.path()));

    // The owner logs the data managers in once the database is open.
    ASSERT_EQ(1u, owner->calls.size());
    EXPECT_EQ("processLogin", owner->calls[0].what);
    // Both flags were recorded during the call, so they prove the order: the database is open and
    // the profile counts as logged in before the owner is told.
    EXPECT_TRUE(owner->calls[0].loggedIn);
    EXPECT_TRUE(owner->calls[0].databaseOpen);

    Misc::ConfigDb& db = *owner->profiles.getConfigDB();
    EXPECT_EQ("64", db.getConfigValue("PROFILE", "ExplorerBitRate", ""));
    EXPECT_EQ("100", db.getConfigValue("PROFILE", "ExplorerAudioVolumeLevel", ""));

    const auto logins = eventsNamed(events, "BOOT_PROFILE_LOGIN_EVENT");
    ASSERT_EQ(1u, logins.size());
    EXPECT_EQ(identityOf("alice").toString(), (*logins[0])["PROFILE"]["PEERID"].getString());

    std::vector<Data::ActivityPtr> activities;
    ASSERT_TRUE(owner->activities.activityCollectionGet(activities));
    ASSERT_EQ(1u, activities.size());
    EXPECT_EQ(Data::Activity::LEVEL_INFO, activities[0]->getLevel());
    EXPECT_EQ(Data::Activity::SOURCE_LOGIN, activities[0]->getSource());
    EXPECT_EQ("alice logged in", activities[0]->getMessage());
}

TEST_F(LoginTest, LoginFollowsTheLowerAreasSeam)
{
    EXPECT_FALSE(Util::ProfileAccess::current()->isProfileLoggedIn());
    ASSERT_TRUE(login("alice", kAliceLoginKey)) << message;
    // Taken while alice is logged in and asked again after the logout. The same object must then
    // report no profile, so holders need not fetch it anew.
    std::shared_ptr<const Util::ProfileAccess> access = Util::ProfileAccess::current();
    EXPECT_TRUE(access->isProfileLoggedIn());
    EXPECT_EQ(identityOf("alice"), access->getPeerID());
    EXPECT_EQ(owner->profiles.getConfigDB(), Data::ProfileDatabaseSource::current());
    // The fallback "0" differs from the stored "1", which tells a value read from the database
    // from a default. After the logout the same call gives the fallback.
    EXPECT_EQ("1", access->getConfigValue("PROFILE", "IPAllowAll", "0"));
    owner->profiles.logoutProfile();
    EXPECT_FALSE(access->isProfileLoggedIn());
    EXPECT_FALSE(access->getPeerID().isValid());
    EXPECT_EQ("0", access->getConfigValue("PROFILE", "IPAllowAll", "0"));
}

TEST_F(LoginTest, RememberedLoginIsBase64AndGoesAtLogout)
{
    ASSERT_TRUE(login("ALICE", kAliceLoginKey, true)) << message;
    // LKEY holds the lower-case profile name and LVAL the login key. Decoding them with the base64
    // tool checks the format independently of the program's own decoder.
    const std::string lkey = root.ini("PROFILE", "LKEY");
    const std::string lval = root.ini("PROFILE", "LVAL");
    EXPECT_EQ("alice", runTool("base64", {"-d"}, lkey + "\n").out);
    EXPECT_EQ(kAliceLoginKey, runTool("base64", {"-d"}, lval + "\n").out);

    // A new start logs the remembered profile in.
    owner.reset();
    owner.reset(new TestOwner());
    {
        CapturedLog log("UserManager");
        // The overload with just the root path takes name and key from the remembered values.
        ASSERT_TRUE(owner->profiles.loginProfile(root.path()));
        EXPECT_TRUE(hasLine(log.lines(), "Auto Login Profile: alice"));
        EXPECT_TRUE(hasLine(log.lines(), "Auto Login Profile Success "));
    }
    EXPECT_EQ("alice", owner->profiles.getProfile());

    EXPECT_TRUE(owner->profiles.logoutProfile());
    EXPECT_EQ("", root.ini("PROFILE", "LKEY"));
    EXPECT_EQ("", root.ini("PROFILE", "LVAL"));
    // The entry stays with an empty value, so its existence does not mean that a login is
    // remembered.
    EXPECT_TRUE(Orvane::Settings()->getIniConfigManager()->doesConfigExist("PROFILE", "LKEY"));

    owner.reset();
    owner.reset(new TestOwner());
    CapturedLog quiet("UserManager");
    // With the values blank, the automatic login returns false without logging a line or counting
    // as an error.
    EXPECT_FALSE(owner->profiles.loginProfile(root.path()));
    EXPECT_TRUE(quiet.lines().empty());
}

TEST_F(LoginTest, LogoutLetsTheOwnerActWhileTheProfileIsOpen)
{
    ASSERT_TRUE(login("alice", kAliceLoginKey, true)) << message;
    EXPECT_TRUE(owner->profiles.logoutProfile());
    // The first call is the processLogin of the login above, so the logout is the second.
    ASSERT_EQ(2u, owner->calls.size());
    EXPECT_EQ("processLogout", owner->calls[1].what);
    EXPECT_TRUE(owner->calls[1].loggedIn);
    EXPECT_TRUE(owner->calls[1].databaseOpen);

    EXPECT_FALSE(owner->profiles.isProfileLoggedIn());
    EXPECT_EQ("", owner->profiles.getProfile());
    EXPECT_FALSE(owner->profiles.getPeerID().isValid());
    std::string status, notes;
    // The pointer stays usable after the logout; the version 0 shows that the database behind it
    // is closed.
    EXPECT_EQ(0, owner->profiles.getConfigDB()->getVersionInfo(status, notes));  // closed
    EXPECT_EQ("", owner->profiles.getProfileRootDir());
    EXPECT_EQ("", owner->profiles.getDisplayName());
    Data::Profile data;
    EXPECT_FALSE(owner->profiles.getProfileData(data));

    // Logging out with nobody logged in still tells the owner.
    EXPECT_TRUE(owner->profiles.logoutProfile());
    EXPECT_EQ(3u, owner->calls.size());
}

TEST_F(LoginTest, NamesNeverLeaveTheProfilesFolder)
{
    // Databases that open with the key, planted outside "profiles".
    for (const char* planted : {"outside/profile.db", "profile.db"}) {
        // The second planted path puts a database directly into the root, where the name ".."
        // would lead from the profiles folder.
        Poco::File(Poco::Path(root.path() + "/" + planted).parent()).createDirectories();
        Misc::ConfigDb db;
        ASSERT_TRUE(db.openDB(root.path() + "/" + planted, kAliceLoginKey));
        db.setConfigValue("PROFILE", "PEERID", "mallory@127.0.0.1");
    }
    Poco::File(root.path() + "/profiles/alice/sub").createDirectories();
    {
        Misc::ConfigDb db;
        ASSERT_TRUE(db.openDB(root.path() + "/profiles/alice/sub/profile.db", kAliceLoginKey));
    }
    // Because the planted databases open with this key, a refusal there must come from the name.
    // "../outside" and ".." lead to databases outside the folder, "alice/sub" to one nested inside
    // it, and "../profiles/alice" back to a real profile, which is refused in that spelling too.
    for (const char* name :
         {"../outside", "..", ".", "alice/sub", "../profiles/alice", "../../x"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(owner->profiles.authenticateProfile(name, kAliceLoginKey, root.path()));
        EXPECT_FALSE(login(name, kAliceLoginKey));
        EXPECT_EQ(kInvalid, message);
        EXPECT_FALSE(owner->profiles.isProfileLoggedIn());
        owner->profiles.logoutProfile();  // a later lock-out must not hide the result
        owner.reset();
        owner.reset(new TestOwner());
    }
}

TEST_F(LoginTest, AuthenticationChangesNothing)
{
    EXPECT_TRUE(owner->profiles.authenticateProfile("ALICE", kAliceLoginKey, root.path()));
    EXPECT_FALSE(owner->profiles.authenticateProfile("alice", kBobLoginKey, root.path()));
    EXPECT_FALSE(owner->profiles.authenticateProfile("nobody", kAliceLoginKey, root.path()));
    EXPECT_FALSE(owner->profiles.isProfileLoggedIn());
    // Nobody is logged in yet, so even the right name and key fail against the current profile.
    EXPECT_FALSE(owner->profiles.authenticateCurrentProfile("alice", kAliceLoginKey));
    ASSERT_TRUE(login("alice", kAliceLoginKey)) << message;
    EXPECT_TRUE(owner->profiles.authenticateCurrentProfile("ALICE", kAliceLoginKey));
    EXPECT_FALSE(owner->profiles.authenticateCurrentProfile("alice", kBobLoginKey));
    // The key is right for bob, but this check accepts the logged-in profile alone.
    EXPECT_FALSE(owner->profiles.authenticateCurrentProfile("bob", kBobLoginKey));
    // Authentication counts no attempt.
    for (int i = 0; i < 6; ++i)
        owner->profiles.authenticateProfile("alice", kBobLoginKey, root.path());
    // Six wrong checks would be more than the five failures that lock a client, so this login
    // passes only if none of them was counted.
    EXPECT_TRUE(login("alice", kAliceLoginKey)) << message;
}

}  // namespace
