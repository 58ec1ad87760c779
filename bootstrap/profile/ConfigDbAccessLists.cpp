// The access lists in the profile database: REMOTEACCESSLIST, IPAUTHLIST, BLOCKEDPEERS.

#include "orvane/profile/ConfigDb.h"

#include "ConfigDbQuery.h"

#include "orvane/profile/SavepointGuard.h"
#include "orvane/storage/wxSQLite3Database.h"
#include "orvane/storage/wxSQLite3ResultSet.h"
#include "orvane/storage/wxSQLite3Statement.h"
#include "orvane/storage/wxSQLite3StatementBuffer.h"

#include <Poco/Net/NetException.h>

#include <mutex>

namespace Orvane {
namespace Misc {

using ConfigDbSupport::hasRow;
using ConfigDbSupport::logError;
using ConfigDbSupport::logger;

namespace {

// The stored form of a range's last address: "" for a wildcard (a range of one address).
std::string endText(const Data::IPData& range) {
    const Poco::Net::IPAddress end = range.getIPEnd();
    return end.isWildcard() ? std::string() : end.toString();
}

// The stored address text as an address of the family; Poco::Net::InvalidAddressException
// when it is not one (the family constructor of IPAddress would answer a wildcard instead).
Poco::Net::IPAddress parseAddress(const std::string& text, Poco::Net::IPAddress::Family family) {
    const Poco::Net::IPAddress address = Poco::Net::IPAddress::parse(text);
    if (address.family() != family) throw Poco::Net::InvalidAddressException(text);
    return address;
}

}  // namespace

bool ConfigDb::remotePeerAdd(const Data::PeerID& peerID) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!hasConnection()) return false;
    try {
        const std::string peer = peerID.toString();
        SavepointGuard savepoint(*_db);
        wxSQLite3StatementBuffer sql;
        sql.Format("DELETE FROM REMOTEACCESSLIST WHERE PEERID='%q';", peer.c_str());
        _db->ExecuteUpdate(sql);
        sql.Format("INSERT into REMOTEACCESSLIST (PEERID) values('%q');", peer.c_str());
        _db->ExecuteUpdate(sql);
        savepoint.release();
        return true;
    } catch (const wxSQLite3Exception& e) {
        logError(e);
        return false;
    }
}

bool ConfigDb::remotePeerDelete(const Data::PeerID& peerID) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!hasConnection()) return false;
    try {
        wxSQLite3StatementBuffer sql;
        sql.Format("DELETE FROM REMOTEACCESSLIST WHERE PEERID='%q';", peerID.toString().c_str());
        _db->ExecuteUpdate(sql);
        return true;
    } catch (const wxSQLite3Exception& e) {
        logError(e);
        return false;
    }
}

bool ConfigDb::remotePeerAllowedCollectionGet(std::set<Data::PeerID>& peers) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!hasConnection()) return false;
    try {
        wxSQLite3ResultSet rs = _db->ExecuteQuery("SELECT * FROM REMOTEACCESSLIST;");
        while (rs.NextRow()) peers.insert(Data::PeerID(rs.GetStdString("PEERID")));
        rs.Finalize();
        return true;
    } catch (const wxSQLite3Exception& e) {
        logError(e);
        return false;
    }
}

bool ConfigDb::doesIPAuthRecordExist(const Data::IPData& range) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!hasConnection()) return false;
    try {
        wxSQLite3StatementBuffer sql;
        sql.Format(
            "SELECT * FROM IPAUTHLIST WHERE IPTYPE='%q' AND IPSTART='%q' AND IPEND='%q' AND "
            "ALLOWDENY='%d';",
            range.getIPType().c_str(), range.getIPStart().toString().c_str(),
            endText(range).c_str(), static_cast<int>(range.getAllowDeny()));
        return hasRow(*_db, sql);
    } catch (const wxSQLite3Exception& e) {
        logError(e);
        return false;
    }
}

bool ConfigDb::ipAuthRecordAdd(const Data::IPData& range) {
    // Held across the check and the insert, so that two callers cannot both insert.
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!hasConnection()) return false;
    if (doesIPAuthRecordExist(range)) return false;
    try {
        wxSQLite3StatementBuffer sql;
        sql.Format(
            "insert into IPAUTHLIST (IPTYPE , IPSTART , IPEND , ALLOWDENY) values ('%q', '%q', "
            "'%q', '%d');",
            range.getIPType().c_str(), range.getIPStart().toString().c_str(),
            endText(range).c_str(), static_cast<int>(range.getAllowDeny()));
        return _db->ExecuteUpdate(sql) == 1;
    } catch (const wxSQLite3Exception& e) {
        logError(e);
        return false;
    }
}

bool ConfigDb::ipAuthRecordsGet(std::vector<Data::IPData>& ranges, unsigned int allowDeny) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!hasConnection()) return false;
    ranges.clear();
    try {
        wxSQLite3StatementBuffer sql;
        sql.Format("select * from IPAUTHLIST where ALLOWDENY='%d'", static_cast<int>(allowDeny));
        wxSQLite3ResultSet rs = _db->ExecuteQuery(sql);
        while (rs.NextRow()) {
            const std::string type = rs.GetStdString("IPTYPE");
            Poco::Net::IPAddress::Family family;
            if (type == "IPV4")
                family = Poco::Net::IPAddress::IPv4;
            else if (type == "IPV6")
                family = Poco::Net::IPAddress::IPv6;
            else {
                logger().error("Unknown IP Type from IPAuthRecord Get");
                continue;
            }
            Poco::Net::IPAddress end(family);
            const std::string endValue = rs.GetStdString("IPEND");
            if (!endValue.empty()) end = parseAddress(endValue, family);
            const Poco::Net::IPAddress start = parseAddress(rs.GetStdString("IPSTART"), family);
            ranges.push_back(Data::IPData(type, start, end,
                                          static_cast<unsigned int>(rs.GetInt("ALLOWDENY"))));
        }
        rs.Finalize();
        return true;
    } catch (const wxSQLite3Exception& e) {
        logError(e);
        return false;
    }
}

bool ConfigDb::ipAuthRecordRemove(const Data::IPData& range) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!hasConnection()) return false;
    try {
        wxSQLite3StatementBuffer sql;
        sql.Format("DELETE FROM IPAUTHLIST WHERE IPSTART='%q' AND IPEND='%q' AND ALLOWDENY='%d';",
                   range.getIPStart().toString().c_str(), endText(range).c_str(),
                   static_cast<int>(range.getAllowDeny()));
        return _db->ExecuteUpdate(sql) == 1;
    } catch (const wxSQLite3Exception& e) {
        logError(e);
        return false;
    }
}

bool ConfigDb::blockedPeersCollectionGet(std::vector<Data::PeerID>& peers) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!hasConnection()) return false;
    peers.clear();
    try {
        wxSQLite3ResultSet rs = _db->ExecuteQuery("select * from BLOCKEDPEERS");
        while (rs.NextRow()) peers.push_back(Data::PeerID(rs.GetStdString("PEERID")));
        rs.Finalize();
        return true;
    } catch (const wxSQLite3Exception& e) {
        logError(e);
        return false;
    }
}

bool ConfigDb::blockedPeerAdd(const Data::PeerID& peerID) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!hasConnection()) return false;
    try {
        const std::string peer = peerID.toString();
        wxSQLite3StatementBuffer sql;
        sql.Format("SELECT * FROM BLOCKEDPEERS WHERE PEERID='%q';", peer.c_str());
        if (!hasRow(*_db, sql)) {
            wxSQLite3Statement stmt =
                _db->PrepareStatement("insert into BLOCKEDPEERS (PEERID) values (?);");
            stmt.Bind(1, peer);
            stmt.ExecuteUpdate();
        }
        return true;
    } catch (const wxSQLite3Exception& e) {
        logError(e);
        return false;
    }
}

bool ConfigDb::blockedPeerDelete(const Data::PeerID& peerID) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!hasConnection()) return false;
    try {
        wxSQLite3StatementBuffer sql;
        sql.Format("DELETE FROM BLOCKEDPEERS WHERE PEERID='%q';", peerID.toString().c_str());
        _db->ExecuteUpdate(sql);
        return true;
    } catch (const wxSQLite3Exception& e) {
        logError(e);
        return false;
    }
}

bool ConfigDb::isPeerBlocked(const Data::PeerID& peerID) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!hasConnection()) return false;
    try {
        wxSQLite3StatementBuffer sql;
        sql.Format("SELECT * FROM BLOCKEDPEERS WHERE PEERID='%q';", peerID.toString().c_str());
        return hasRow(*_db, sql);
    } catch (const wxSQLite3Exception& e) {
        logError(e);
        return false;
    }
}

}  // namespace Misc
}  // namespace Orvane
