// The access lists in the profile database: REMOTEACCESSLIST, IPAUTHLIST, BLOCKEDPEERS.

#include "orvane/profile/ConfigDb.h"

#include "ConfigDbSupport.h"
#include "orvane/profile/SavepointGuard.h"

#include <Poco/Net/NetException.h>

namespace Orvane {
namespace Misc {

using namespace ConfigDbSupport;

namespace {

// The stored form of a range's last address: "" for a wildcard (a range of one address).
std::string endText(const Data::IPData& range)
{
    const Poco::Net::IPAddress end = range.getIPEnd();
    return end.isWildcard() ? std::string() : end.toString();
}

// The stored address text as an address of the family; Poco::Net::InvalidAddressException
// when it is not one (the family constructor of IPAddress would answer a wildcard instead).
Poco::Net::IPAddress parseAddress(const std::string& text, Poco::Net::IPAddress::Family family)
{
    // parse() throws by itself on text that is no address; the family check catches a valid one of
    // the other kind, such as "::1" in an IPV4 row.
    const Poco::Net::IPAddress address = Poco::Net::IPAddress::parse(text);
    if (address.family() != family) throw Poco::Net::InvalidAddressException(text);
    return address;
}

}  // namespace

// Deleting first lets a peer that is already listed be added again without breaking the primary
// key on PEERID. The savepoint keeps the peer from being lost if the insert fails.
bool ConfigDb::remotePeerAdd(const Data::PeerID& peerID)
{
    return guarded(nullptr, false, [&](wxSQLite3Database& db) {
        const std::string peer = peerID.toString();
        SavepointGuard savepoint(db);
        wxSQLite3StatementBuffer sql;
        sql.Format("DELETE FROM REMOTEACCESSLIST WHERE PEERID='%q';", peer.c_str());
        _statements->update(db, sql);
        sql.Format("INSERT into REMOTEACCESSLIST (PEERID) values('%q');", peer.c_str());
        _statements->update(db, sql);
        savepoint.release();
        return true;
    });
}

bool ConfigDb::remotePeerDelete(const Data::PeerID& peerID)
{
    return runUpdate(nullptr, "DELETE FROM REMOTEACCESSLIST WHERE PEERID='%q';",
                     peerID.toString().c_str());
}

// Adds to the set without emptying it, so peers the caller already has in it remain.
bool ConfigDb::remotePeerAllowedCollectionGet(std::set<Data::PeerID>& peers)
{
    return forEachRow(
        nullptr, [&](wxSQLite3ResultSet& rs) { peers.insert(readPeerID(rs)); },
        "SELECT * FROM REMOTEACCESSLIST;");
}

// Compares all four columns: the same addresses with the other ALLOWDENY value are a different
// record. The quoted number still matches, since SQLite converts it for an INTEGER column.
bool ConfigDb::doesIPAuthRecordExist(const Data::IPData& range)
{
    return rowExists(
        nullptr,
        "SELECT * FROM IPAUTHLIST WHERE IPTYPE='%q' AND IPSTART='%q' AND IPEND='%q' AND "
        "ALLOWDENY='%d';",
        range.getIPType().c_str(), range.getIPStart().toString().c_str(), endText(range).c_str(),
        static_cast<int>(range.getAllowDeny()));
}

bool ConfigDb::ipAuthRecordAdd(const Data::IPData& range)
{
    // Held across the check and the insert, so that two callers cannot both insert.
    Lock lock(_mutex);
    if (doesIPAuthRecordExist(range)) return false;
    return guarded(nullptr, false, [&](wxSQLite3Database& db) {
        wxSQLite3StatementBuffer sql;
        sql.Format(
            "insert into IPAUTHLIST (IPTYPE , IPSTART , IPEND , ALLOWDENY) values ('%q', '%q', "
            "'%q', '%d');",
            range.getIPType().c_str(), range.getIPStart().toString().c_str(),
            endText(range).c_str(), static_cast<int>(range.getAllowDeny()));
        return _statements->update(db, sql) == 1;
    });
}

// Fills the vector with the ranges that have the given ALLOWDENY value. Without a connection it
// returns before the clear, so the caller's old content survives.
bool ConfigDb::ipAuthRecordsGet(std::vector<Data::IPData>& ranges, unsigned int allowDeny)
{
    Lock lock(_mutex);
    if (!hasConnection()) return false;
    ranges.clear();
    return forEachRow(
        nullptr,
        [&](wxSQLite3ResultSet& rs) {
        const std::string type = rs.GetStdString("IPTYPE");
        Poco::Net::IPAddress::Family family;
        if (type == "IPV4")
            family = Poco::Net::IPAddress::IPv4;
        else if (type == "IPV6")
            family = Poco::Net::IPAddress::IPv6;
        else {
            // A row of unknown type is logged and left out, and the rows after it are still read.
            logger().error("Unknown IP Type from IPAuthRecord Get");
            return;
        }
        // Starts as the family's wildcard, which is what an empty IPEND stands for, so a range of
        // one address comes back just as endText stored it.
        Poco::Net::IPAddress end(family);
        const std::string endValue = rs.GetStdString("IPEND");
        // Both addresses are parsed before the push_back, so a row with a bad address throws
        // without leaving a half-built range in the vector.
        if (!endValue.empty()) end = parseAddress(endValue, family);
        const Poco::Net::IPAddress start = parseAddress(rs.GetStdString("IPSTART"), family);
        ranges.push_back(
            Data::IPData(type, start, end, static_cast<unsigned int>(rs.GetInt("ALLOWDENY"))));
        },
        "select * from IPAUTHLIST where ALLOWDENY='%d'", static_cast<int>(allowDeny));
}

// The type is not compared, as the address text already tells the families apart. The result is
// true only when exactly one row was deleted, so removing an absent range gives false.
bool ConfigDb::ipAuthRecordRemove(const Data::IPData& range)
{
    return guarded(nullptr, false, [&](wxSQLite3Database& db) {
        wxSQLite3StatementBuffer sql;
        sql.Format("DELETE FROM IPAUTHLIST WHERE IPSTART='%q' AND IPEND='%q' AND ALLOWDENY='%d';",
                   range.getIPStart().toString().c_str(), endText(range).c_str(),
                   static_cast<int>(range.getAllowDeny()));
        return _statements->update(db, sql) == 1;
    });
}

bool ConfigDb::blockedPeersCollectionGet(std::vector<Data::PeerID>& peers)
{
    Lock lock(_mutex);
    if (!hasConnection()) return false;
    // Emptied only once a connection is certain, as in ipAuthRecordsGet.
    peers.clear();
    return forEachRow(nullptr, appendTo(peers, readPeerID), "select * from BLOCKEDPEERS");
}

// Blocking a peer twice succeeds and leaves one row. PEERID is not unique in this table, so the
// check before the insert is what keeps duplicates out.
bool ConfigDb::blockedPeerAdd(const Data::PeerID& peerID)
{
    return guarded(nullptr, false, [&](wxSQLite3Database& db) {
        const std::string peer = peerID.toString();
        wxSQLite3StatementBuffer sql;
        sql.Format("SELECT * FROM BLOCKEDPEERS WHERE PEERID='%q';", peer.c_str());
        if (!hasRow(*_statements, db, sql)) {
            // The peer is bound as parameter 1, counted from 1, so the SQL text is the same for
            // every peer and the value needs no quoting.
            ConfigDbStatements::Use use =
                _statements->take(db, "insert into BLOCKEDPEERS (PEERID) values (?);");
            use.statement().Bind(1, peer);
            use.statement().ExecuteUpdate();
        }
        return true;
    });
}

bool ConfigDb::blockedPeerDelete(const Data::PeerID& peerID)
{
    return runUpdate(nullptr, "DELETE FROM BLOCKEDPEERS WHERE PEERID='%q';",
                     peerID.toString().c_str());
}

bool ConfigDb::isPeerBlocked(const Data::PeerID& peerID)
{
    return rowExists(nullptr, "SELECT * FROM BLOCKEDPEERS WHERE PEERID='%q';",
                     peerID.toString().c_str());
}

}  // namespace Misc
}  // namespace Orvane
