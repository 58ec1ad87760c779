// Remote-access list, IP allow and deny ranges, blocked peers.

#include "ConfigDbFixture.h"

#include <Poco/Net/IPAddress.h>
#include <Poco/Net/NetException.h>

#include <set>

using namespace Orvane;
using Orvane::Data::IPData;
using Orvane::Data::PeerID;
using Poco::Net::IPAddress;

namespace {

class ConfigDbAccessListsTest : public Test::ConfigDbFixture {};

// Builds an IPv4 record. An empty end stands for a single address and becomes the wildcard
// address, which is what a default IPAddress holds.
IPData v4(const std::string& start, const std::string& end, unsigned int allow)
{
    return IPData("IPV4", IPAddress(start), end.empty() ? IPAddress() : IPAddress(end), allow);
}

TEST_F(ConfigDbAccessListsTest, RemotePeers)
{
    EXPECT_TRUE(db.remotePeerAdd(PeerID("ann@example.com")));
    // Adding a peer twice succeeds both times but leaves one row, as the query shows. The
    // apostrophe in the next id must not break the SQL.
    EXPECT_TRUE(db.remotePeerAdd(PeerID("ann@example.com")));
    EXPECT_TRUE(db.remotePeerAdd(PeerID("o'brien@example.com")));
    EXPECT_EQ("ann@example.com\no'brien@example.com\n",
              query("select PEERID from REMOTEACCESSLIST order by PEERID;"));

    // This collection is added to and not emptied: "zed" stays beside the two stored peers, which
    // makes three.
    std::set<PeerID> peers{PeerID("zed@example.com")};
    EXPECT_TRUE(db.remotePeerAllowedCollectionGet(peers));
    EXPECT_EQ(3u, peers.size());
    EXPECT_EQ(1u, peers.count(PeerID("o'brien@example.com")));

    // Deleting a peer that is not listed still counts as success.
    EXPECT_TRUE(db.remotePeerDelete(PeerID("nobody@example.com")));
    EXPECT_TRUE(db.remotePeerDelete(PeerID("ann@example.com")));
    EXPECT_EQ("o'brien@example.com\n", query("select PEERID from REMOTEACCESSLIST;"));
}

TEST_F(ConfigDbAccessListsTest, AFailedInsertKeepsTheRemotePeer)
{
    ASSERT_TRUE(db.remotePeerAdd(PeerID("ann@example.com")));
    // The delete succeeds, the insert is refused: both must be undone together.
    Orvane::Test::runTool("sqlite3",
                          {path, "CREATE TRIGGER refuse BEFORE INSERT ON REMOTEACCESSLIST BEGIN "
                                 "SELECT RAISE(ABORT, 'refused'); END;"});
    // Adding a listed peer replaces its row, so a refused insert after the delete would lose the
    // peer unless both are rolled back.
    EXPECT_FALSE(db.remotePeerAdd(PeerID("ann@example.com")));
    EXPECT_EQ("ann@example.com\n", query("select PEERID from REMOTEACCESSLIST;"));
    // No transaction stays open: a later write lands.
    EXPECT_TRUE(db.remotePeerDelete(PeerID("ann@example.com")));
    EXPECT_EQ("", query("select PEERID from REMOTEACCESSLIST;"));
}

TEST_F(ConfigDbAccessListsTest, IPRangesAreStoredOnceAndReadBackByFlag)
{
    const IPData single = v4("192.168.1.7", "", 1);
    const IPData range = v4("10.0.0.1", "10.0.0.255", 1);
    const IPData deny = v4("10.0.0.1", "10.0.0.255", 0);
    // The end is the IPv6 wildcard, so this too is a single address.
    const IPData six("IPV6", IPAddress("fe80::1"), IPAddress(IPAddress::IPv6), 0);

    EXPECT_FALSE(db.doesIPAuthRecordExist(single));
    EXPECT_TRUE(db.ipAuthRecordAdd(single));
    EXPECT_TRUE(db.doesIPAuthRecordExist(single));
    // An equal record is refused with false and adds no row, unlike a repeated remote peer, which
    // is accepted.
    EXPECT_FALSE(db.ipAuthRecordAdd(single));
    EXPECT_TRUE(db.ipAuthRecordAdd(range));
    EXPECT_TRUE(db.ipAuthRecordAdd(deny));  // the other flag is another row
    EXPECT_TRUE(db.ipAuthRecordAdd(six));
    // A wildcard end is stored as empty text for either family.
    EXPECT_EQ("IPV4|192.168.1.7||1\nIPV4|10.0.0.1|10.0.0.255|1\nIPV4|10.0.0.1|10.0.0.255|0\n"
              "IPV6|fe80::1||0\n",
              query("select IPTYPE, IPSTART, IPEND, ALLOWDENY from IPAUTHLIST order by ID;"));

    std::vector<IPData> allowed{deny};  // emptied first
    ASSERT_TRUE(db.ipAuthRecordsGet(allowed, 1));
    ASSERT_EQ(2u, allowed.size());
    EXPECT_EQ("IPV4", allowed[0].getIPType());
    EXPECT_EQ(IPAddress("192.168.1.7"), allowed[0].getIPStart());
    // The empty end text is turned back into a wildcard of the row's own family, so an IPv4 row
    // yields an IPv4 wildcard and an IPv6 row an IPv6 one.
    EXPECT_TRUE(allowed[0].getIPEnd().isWildcard());
    EXPECT_EQ(IPAddress::IPv4, allowed[0].getIPEnd().family());
    EXPECT_EQ(IPAddress("10.0.0.255"), allowed[1].getIPEnd());
    EXPECT_EQ(1u, allowed[1].getAllowDeny());

    std::vector<IPData> denied;
    ASSERT_TRUE(db.ipAuthRecordsGet(denied, 0));
    ASSERT_EQ(2u, denied.size());
    EXPECT_EQ("IPV6", denied[1].getIPType());
    EXPECT_TRUE(denied[1].getIPEnd().isWildcard());
    EXPECT_EQ(IPAddress::IPv6, denied[1].getIPEnd().family());
    EXPECT_EQ(0u, denied[1].getAllowDeny());

    std::vector<IPData> none{single};
    // No row has the flag 7. That is a successful query with an empty result, and the vector still
    // loses its old element.
    ASSERT_TRUE(db.ipAuthRecordsGet(none, 7));
    EXPECT_TRUE(none.empty());
}

TEST_F(ConfigDbAccessListsTest, UnknownTypesAreSkippedAndRemoveCountsRows)
{
    ASSERT_TRUE(db.ipAuthRecordAdd(v4("10.0.0.1", "", 1)));
    // The rows go in through the sqlite3 tool, because they hold a type and an address that the
    // IPData objects used here do not produce.
    Orvane::Test::runTool(
        "sqlite3", {path, "insert into IPAUTHLIST (IPTYPE, IPSTART, IPEND, ALLOWDENY) values "
                          "('IPX', '1', '', 1), ('IPV6', '10.0.0.1', '', 1);"});
    std::vector<IPData> ranges;
    // The IPv6 row holding an IPv4 text does not parse: the parser's exception escapes.
    EXPECT_THROW(db.ipAuthRecordsGet(ranges, 1), Poco::Net::InvalidAddressException);
    // With the unparsable row gone the read succeeds, and the IPX row is passed over without an
    // error.
    Orvane::Test::runTool("sqlite3", {path, "delete from IPAUTHLIST where IPTYPE='IPV6';"});
    ASSERT_TRUE(db.ipAuthRecordsGet(ranges, 1));
    ASSERT_EQ(1u, ranges.size());
    EXPECT_EQ(IPAddress("10.0.0.1"), ranges[0].getIPStart());

    // Remove ignores the type: the IPX row with start "1" stays, and a range matching two
    // rows deletes both but reports false.
    EXPECT_FALSE(db.ipAuthRecordRemove(v4("10.9.9.9", "", 1)));
    Orvane::Test::runTool(
        "sqlite3", {path, "insert into IPAUTHLIST (IPTYPE, IPSTART, IPEND, ALLOWDENY) values "
                          "('IPV4', '10.0.0.1', '', 1);"});
    EXPECT_FALSE(db.ipAuthRecordRemove(v4("10.0.0.1", "", 1)));
    EXPECT_EQ("IPX\n", query("select IPTYPE from IPAUTHLIST;"));
    ASSERT_TRUE(db.ipAuthRecordAdd(v4("10.0.0.2", "10.0.0.3", 0)));
    // The stored row is of type IPV4 and the record given says IPV6, yet the one row matches by
    // start, end and flag, so this returns true.
    EXPECT_TRUE(
        db.ipAuthRecordRemove(IPData("IPV6", IPAddress("10.0.0.2"), IPAddress("10.0.0.3"), 0)));
}

TEST_F(ConfigDbAccessListsTest, BlockedPeers)
{
    EXPECT_FALSE(db.isPeerBlocked(PeerID("eve@example.com")));
    EXPECT_TRUE(db.blockedPeerAdd(PeerID("eve@example.com")));
    EXPECT_TRUE(db.blockedPeerAdd(PeerID("eve@example.com")));
    EXPECT_TRUE(db.blockedPeerAdd(PeerID("it's@example.com")));
    // Three adds leave two rows, since the repeated peer is stored once.
    EXPECT_EQ("2\n", query("select count(*) from BLOCKEDPEERS;"));
    // The lookup does not depend on the case of the id.
    EXPECT_TRUE(db.isPeerBlocked(PeerID("EVE@example.com")));

    std::vector<PeerID> peers{PeerID("old@example.com")};
    ASSERT_TRUE(db.blockedPeersCollectionGet(peers));
    // Unlike the remote-access set, this vector is replaced: "old" is gone.
    EXPECT_EQ((std::vector<PeerID>{PeerID("eve@example.com"), PeerID("it's@example.com")}), peers);

    EXPECT_TRUE(db.blockedPeerDelete(PeerID("eve@example.com")));
    // The second delete finds no row and still succeeds.
    EXPECT_TRUE(db.blockedPeerDelete(PeerID("eve@example.com")));
    EXPECT_FALSE(db.isPeerBlocked(PeerID("eve@example.com")));
}

TEST_F(ConfigDbAccessListsTest, WithoutConnection)
{
    ASSERT_TRUE(db.blockedPeerAdd(PeerID("eve@example.com")));
    // From here every call must return false, and the lists passed in must keep what they held, so
    // a caller can tell a failed read from an empty table.
    db.closeDB();
    std::vector<PeerID> peers{PeerID("keep@example.com")};
    std::vector<IPData> ranges{v4("1.2.3.4", "", 1)};
    std::set<PeerID> allowed;
    // The peer was blocked before closing, so false here means either "not blocked" or "no
    // connection".
    EXPECT_FALSE(db.isPeerBlocked(PeerID("eve@example.com")));
    EXPECT_FALSE(db.blockedPeersCollectionGet(peers));
    EXPECT_EQ(1u, peers.size());
    EXPECT_FALSE(db.ipAuthRecordsGet(ranges, 1));
    EXPECT_EQ(1u, ranges.size());
    EXPECT_FALSE(db.ipAuthRecordAdd(ranges[0]));
    EXPECT_FALSE(db.doesIPAuthRecordExist(ranges[0]));
    EXPECT_FALSE(db.ipAuthRecordRemove(ranges[0]));
    EXPECT_FALSE(db.remotePeerAdd(PeerID("a@b")));
    EXPECT_FALSE(db.remotePeerDelete(PeerID("a@b")));
    EXPECT_FALSE(db.remotePeerAllowedCollectionGet(allowed));
    EXPECT_FALSE(db.blockedPeerAdd(PeerID("a@b")));
    EXPECT_FALSE(db.blockedPeerDelete(PeerID("a@b")));
}

}  // namespace
