// Remote-access settings and history of the logged-in profile.

#include "LoggedInProfile.h"
#include "orvane/profile/RemoteAccessManager.h"
#include "support/ManualClock.h"
#include "support/XmlLint.h"

#include <Poco/DateTime.h>
#include <gtest/gtest.h>

#include <set>

using namespace Orvane;
using Orvane::Data::PeerID;

namespace {

/// Reports the peers of `online` as online.
class WatchedRemoteAccess : public Data::RemoteAccessManager {
public:
    // Tests fill this set directly, so the status in the history XML depends on no network.
    std::set<PeerID> online;

protected:
    bool peerOnline(const PeerID& peer) override { return online.count(peer) != 0; }
};

PeerID peer(int n) { return PeerID("user" + std::to_string(n) + "~pc", "home.example"); }

class RemoteAccessManagerTest : public Orvane::Test::LoggedInProfile {
protected:
    WatchedRemoteAccess access;
};

}  // namespace

TEST_F(RemoteAccessManagerTest, HistoryPagesNewestFirst)
{
    {
        // The clock starts at 05:06:07 and moves 60 seconds after each add, so user1 is dated
        // 05:06:07, user2 05:07:07 and user12 05:17:07. Distinct times make newest-first order
        // unambiguous.
        Util::ManualClock clock(Poco::DateTime(2020, 3, 4, 5, 6, 7).timestamp());
        for (int n = 1; n <= 12; ++n) {
            EXPECT_TRUE(access.remoteAccessHistoryItemAdd(peer(n)));
            clock.advanceSeconds(60);
        }
    }
    // Only user2 is stored as a peer, so only its entry gets a display name; user1's element stays
    // empty. The markup characters in the name check that it is escaped.
    ASSERT_TRUE(db.peerAdd(Data::PeerPtr(
        new Data::Peer(peer(2), "u2@example.org", "Bob <the> & \"builder\"", "", nullptr, "", 0))));
    access.online.insert(peer(1));

    // The arguments are an offset and a page size. Skipping the 10 newest of 12 entries leaves
    // user2 and user1, fewer than the 5 asked for, while totalrecords still counts all 12.
    const std::string xml = access.remoteAccessHistoryGetXML(10, 5);
    EXPECT_TRUE(Orvane::Test::xmlWellFormed(xml)) << xml;
    EXPECT_EQ("<remoteaccesshistory><meta> <totalrecords>12</totalrecords></meta>"
              "<item><date>2020-03-04 05:07:07</date><nickname>user2</nickname><displayname>Bob "
              "&lt;the&gt; &amp; &quot;builder&quot;</displayname><peerid>user2~pc@home.example"
              "</peerid><status>0</status></item>"
              "<item><date>2020-03-04 05:06:07</date><nickname>user1</nickname><displayname>"
              "</displayname><peerid>user1~pc@home.example</peerid><status>1</status></item>"
              "</remoteaccesshistory>",
              xml);
    // Offset 0 with a size of 1 returns just the newest entry.
    EXPECT_EQ("user12~pc@home.example",
              Orvane::Test::xmlText(access.remoteAccessHistoryGetXML(0, 1),
                                    "/remoteaccesshistory/item/peerid"));

    EXPECT_TRUE(access.remoteAccessHistoryClear());
    EXPECT_EQ("<remoteaccesshistory><meta> <totalrecords>0</totalrecords></meta>"
              "</remoteaccesshistory>",
              access.remoteAccessHistoryGetXML(0, 10));
}

TEST_F(RemoteAccessManagerTest, SwitchesAndAllowedPeers)
{
    // Nothing loaded yet: both switches off, nobody allowed.
    EXPECT_FALSE(access.remoteAccessEnabled());
    EXPECT_FALSE(access.remotePeerAllowed(peer(1)));

    // A profile that never stored allow-all allows everyone.
    access.processNetworkOnline();
    // The two switches have different defaults once a profile is loaded: remote access stays off
    // when nothing is stored, while allow-all turns on.
    EXPECT_FALSE(access.remoteAccessEnabled());
    EXPECT_TRUE(access.remoteAccessAllowAll());
    EXPECT_TRUE(access.remotePeerAllowed(peer(9)));

    access.remoteAccessAllowAll(false);
    access.remoteAccessEnabled(true);
    // Both setters write through to the database at once, as 1 or 0 under the PROFILE key.
    EXPECT_EQ("RemoteAccess|1\nRemoteAccessAllowAll|0\n",
              query("select NAME, VALUE from CONFIG where KEY='PROFILE' order by NAME;"));
    // With allow-all off the list decides, and it is still empty.
    EXPECT_FALSE(access.remotePeerAllowed(peer(1)));
    EXPECT_TRUE(access.remotePeerAdd(peer(1)));
    // Adding a listed peer again succeeds without a second row, so callers need not check first.
    EXPECT_TRUE(access.remotePeerAdd(peer(1)));
    EXPECT_EQ("1\n", query("select count(*) from REMOTEACCESSLIST;"));
    EXPECT_TRUE(access.remotePeerAllowed(peer(1)));
    // The same name in other letter case and with a port on the host does not match the listed
    // peer.
    EXPECT_FALSE(access.remotePeerAllowed(PeerID("USER1~PC", "Home.Example:1")));
    std::set<PeerID> listed;
    EXPECT_TRUE(access.remotePeerAllowedCollectionGet(listed));
    EXPECT_EQ(std::set<PeerID>{peer(1)}, listed);

    // A second manager loads what the first stored.
    Data::RemoteAccessManager other;
    // A manager holds its defaults until processNetworkOnline loads the profile, so this call must
    // come before the checks below.
    other.processNetworkOnline();
    EXPECT_TRUE(other.remoteAccessEnabled());
    EXPECT_FALSE(other.remoteAccessAllowAll());
    EXPECT_TRUE(other.remotePeerAllowed(peer(1)));

    EXPECT_TRUE(access.remotePeerDelete(peer(1)));
    EXPECT_FALSE(access.remotePeerAllowed(peer(1)));
}

TEST_F(RemoteAccessManagerTest, WithoutAProfile)
{
    // Loading while still logged in puts allow-all into memory; the check near the end relies on
    // that value outliving the logout.
    access.processNetworkOnline();
    logOut();
    EXPECT_FALSE(access.remoteAccessHistoryItemAdd(peer(1)));
    EXPECT_FALSE(access.remoteAccessHistoryClear());
    EXPECT_FALSE(access.remotePeerAdd(peer(1)));
    EXPECT_FALSE(access.remotePeerDelete(peer(1)));
    std::set<PeerID> listed;
    EXPECT_FALSE(access.remotePeerAllowedCollectionGet(listed));
    // The setter returns nothing, so a refused change shows only in the getter still answering
    // false.
    access.remoteAccessEnabled(true);
    EXPECT_FALSE(access.remoteAccessEnabled());
    access.processNetworkOnline();
    EXPECT_TRUE(access.remoteAccessAllowAll());  // as loaded before
    // Without a profile the history is an empty list in the usual envelope, not an empty string.
    EXPECT_EQ("<remoteaccesshistory><meta> <totalrecords>0</totalrecords></meta>"
              "</remoteaccesshistory>",
              access.remoteAccessHistoryGetXML(0, 10));
}
