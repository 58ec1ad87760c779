// The remote-access commands through the command service with a profile logged in: the allow
// list with names from other computers, the two switches behind the form token, and the
// history.

#include "usermanager/SettingsFixture.h"

#include "orvane/profile/ConfigManager.h"
#include "orvane/profile/Peer.h"
#include "orvane/profile/PeerManager.h"
#include "orvane/profile/RemoteAccessManager.h"
#include "support/LogTap.h"

#include <gtest/gtest.h>

#include <string>

using namespace Orvane;
using namespace Orvane::Test;

namespace {

::testing::Environment* const g_remoteAccessTrust =
    ::testing::AddGlobalTestEnvironment(new TrustTestCA);

class RemoteAccessCommandsTest : public SettingsFixture {
protected:
    std::string configValue(const std::string& name)
    {
        // The fallback "unset" tells an item that was never stored from one stored as "0".
        return service->getConfigManager()->getConfigValue("PROFILE", name, "unset");
    }
};

}  // namespace

TEST_F(RemoteAccessCommandsTest, AllowListShowsNamesFromOtherComputersEscaped)
{
    Data::PeerManager& peers = *service->getPeerManager();
    // The part after the tilde belongs to the id but not to the nickname, which the list below
    // shows as "bob".
    const Data::PeerID bob("bob~home@127.0.0.1");
    ASSERT_TRUE(peers.peerAdd(Data::PeerPtr(
        new Data::Peer(bob, "bob@example.org", "Tom & <Jerry>", "", Data::RawDataPtr(), "", 0))));
    // Blocked without being added as a peer, so the list has to show this one with blocked set to
    // 1 and an empty display name.
    ASSERT_TRUE(peers.blockedPeerAdd(Data::PeerID("carol@127.0.0.1")));

    // An id with no host, one with two at signs and a missing one are refused. "Carol" is accepted
    // and listed in lower case. Dave is added and removed again, which leaves two entries for the
    // list.
    const struct {
        const char* operation;
        const char* body;
        const char* result;
    } steps[] = {
        {"addremoteaccesslistitem", "peerid=bob~home@127.0.0.1", "1"},
        {"addremoteaccesslistitem", "peerid=Carol@127.0.0.1", "1"},
        {"addremoteaccesslistitem", "peerid=dave@127.0.0.1", "1"},
        {"addremoteaccesslistitem", "peerid=nohost", "0"},
        {"addremoteaccesslistitem", "peerid=a@b@127.0.0.1", "0"},
        {"addremoteaccesslistitem", "", "0"},
        {"removeremoteaccesslistitem", "peerid=dave@127.0.0.1", "1"},
        {"removeremoteaccesslistitem", "peerid=nohost", "0"},
        {"removeremoteaccesslistitem", "", "0"},
    };
    // Discards the calls recorded so far, so that the count below covers these steps alone.
    factory.log.take();
    for (const auto& s : steps) {
        SCOPED_TRACE(std::string(s.operation) + " " + s.body);
        const Result r = envelope(ask(s.operation, s.body));
        EXPECT_EQ(s.operation, r.type);
        EXPECT_EQ(s.result, r.result);
        EXPECT_EQ("", r.message);
    }
    // Each change reloaded the manager's settings.
    std::size_t reloads = 0;
    for (const std::string& call : factory.log.take())
        if (call == "RemoteAccess.processNetworkOnline()") ++reloads;
    // Three additions and one removal succeed; the five refused steps must not cause a reload.
    EXPECT_EQ(4u, reloads);

    const std::string list = ask("getremoteaccesslist");
    ASSERT_TRUE(xmlWellFormed(list)) << list;
    EXPECT_EQ("<remoteaccesslist>"
              "<raauthorization><peerid>bob~home@127.0.0.1</peerid><nickname>bob</nickname>"
              "<status>0</status><blocked>0</blocked>"
              "<displayname>Tom &amp; &lt;Jerry&gt;</displayname></raauthorization>"
              "<raauthorization><peerid>carol@127.0.0.1</peerid><nickname>carol</nickname>"
              "<status>0</status><blocked>1</blocked><displayname></displayname>"
              "</raauthorization></remoteaccesslist>",
              list);
}

TEST_F(RemoteAccessCommandsTest, SwitchesTakeTheTokenAndReadTheLeadingNumber)
{
    // The current token and the one before it are accepted, while the stale one is refused like a
    // forged or missing one.
    const Tokens tokens = rotatedTokens();
    struct Case {
        std::string operation;
        std::string body;
        const char* result;
        const char* stored;  // what the switch holds afterwards
    };
    // The switch goes on only when the leading number is 1: "01" and "1abc" count as 1, while "2"
    // and "true" store 0 and still answer 1. The plus in the last row is a space in form encoding
    // and does not disturb the number. Rows build on each other: a refused one must leave what the
    // row before it stored, so their order matters.
    const Case cases[] = {
        {"enableremoteaccess", "enable=1&token=" + tokens.current, "1", "1"},
        {"enableremoteaccess", "enable=true&token=" + tokens.previous, "1", "0"},
        {"enableremoteaccess", "enable=01&token=" + tokens.current, "1", "1"},
        {"enableremoteaccess", "enable=2&token=" + tokens.current, "1", "0"},
        {"enableremoteaccess", "enable=1abc&token=" + tokens.current, "1", "1"},
        {"enableremoteaccess", "enable=0&token=" + tokens.stale, "0", "1"},
        {"enableremoteaccess", "enable=0", "0", "1"},
        {"enableremoteaccess", "token=" + tokens.current, "0", "1"},
        {"enableremoteaccessallowall", "enable=0&token=" + tokens.current, "1", "0"},
        {"enableremoteaccessallowall", "enable=1&token=forged", "0", "0"},
        {"enableremoteaccessallowall", "enable=+1&token=" + tokens.previous, "1", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation + " " + c.body);
        const Result r = envelope(ask(c.operation, c.body));
        // The answer to "enableremoteaccessallowall" carries a shorter type than the command's
        // name.
        EXPECT_EQ(c.operation == "enableremoteaccess" ? "enableremoteaccess"
                                                      : "enableremoteaccessall",
                  r.type);
        EXPECT_EQ(c.result, r.result);
        if (c.operation == "enableremoteaccess") {
            // Checked in the stored configuration and then in the running manager, so a change
            // that reached only one of them fails.
            EXPECT_EQ(c.stored, configValue("RemoteAccess"));
            EXPECT_EQ(*c.stored == '1', service->getRemoteAccessManager()->remoteAccessEnabled());
        } else {
            EXPECT_EQ(c.stored, configValue("RemoteAccessAllowAll"));
            EXPECT_EQ(*c.stored == '1', service->getRemoteAccessManager()->remoteAccessAllowAll());
        }
    }
}

TEST_F(RemoteAccessCommandsTest, HistoryNewestFirstInPages)
{
    Data::RemoteAccessManager& remote = *service->getRemoteAccessManager();
    // Deleting from an empty history counts as success.
    EXPECT_EQ("1", resultNumber(ask("deleteallremoteaccesshistoryitems")));  // already empty
    // An id without a host is refused and leaves no record; otherwise the total below would be 26.
    EXPECT_EQ("0", resultNumber(ask("addremoteaccesshistoryitem", "peerid=nohost")));
    // The clock moves a second before each entry, which gives every entry its own time and makes
    // "newest first" a definite order.
    for (int i = 0; i < 24; ++i) {
        clock.advance(kSecond);
        ASSERT_TRUE(remote.remoteAccessHistoryItemAdd(
            Data::PeerID("peer" + std::to_string(i) + "@127.0.0.1")));
    }
    clock.advance(kSecond);
    EXPECT_EQ("1", resultNumber(ask("addremoteaccesshistoryitem", "peerid=last@127.0.0.1")));

    const std::string page = askQuery("getremoteaccesshistoryitems", "from=0&limit=10");
    ASSERT_TRUE(xmlWellFormed(page)) << page;
    // Position 0 means the page starts with this text. The total counts the whole history, 24
    // peers and "last", not the ten entries of the page.
    EXPECT_EQ(0u, page.find("<remoteaccesshistory><meta> <totalrecords>25</totalrecords></meta>"));
    EXPECT_EQ("10", xmlText(page, "count(/remoteaccesshistory/item)"));
    EXPECT_EQ("last@127.0.0.1", xmlText(page, "/remoteaccesshistory/item[1]/peerid"));
    EXPECT_EQ("last", xmlText(page, "/remoteaccesshistory/item[1]/nickname"));
    // Item 1 is "last" and item 2 is peer23, so item 10 is peer 23 - 8 = 15.
    EXPECT_EQ("peer15@127.0.0.1", xmlText(page, "/remoteaccesshistory/item[10]/peerid"));
    // "from" counts entries to skip: 25 - 20 leaves 5, fewer than the limit allows.
    const std::string tail = askQuery("getremoteaccesshistoryitems", "from=20&limit=10");
    EXPECT_EQ("5", xmlText(tail, "count(/remoteaccesshistory/item)"));

    LogTap log("UserManager");
    // Both numbers are required and must be whole. A word, a missing "from" and a fraction each
    // give the failure envelope and one log line.
    for (const char* query : {"from=0&limit=ten", "limit=10", "from=1.5&limit=2"}) {
        SCOPED_TRACE(query);
        // The tap keeps lines from earlier rounds, so only the growth is compared.
        const std::size_t before = log.lines().size();
        const Result r = envelope(askQuery("getremoteaccesshistoryitems", query));
        EXPECT_EQ("getremoteaccesshistoryitems", r.type);
        EXPECT_EQ("0", r.result);
        const auto lines = log.lines();
        // An ASSERT, because back() in the next check must not be called on an empty list.
        ASSERT_EQ(before + 1, lines.size());
        EXPECT_EQ(0u, lines.back().text.rfind("Exception ", 0)) << lines.back().text;
    }

    EXPECT_EQ("1", resultNumber(ask("deleteallremoteaccesshistoryitems")));
    EXPECT_EQ("<remoteaccesshistory><meta> <totalrecords>0</totalrecords></meta>"
              "</remoteaccesshistory>",
              askQuery("getremoteaccesshistoryitems", "from=0&limit=10"));
}
