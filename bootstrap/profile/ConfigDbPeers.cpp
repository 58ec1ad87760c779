// ConfigDb: the PEER table.

#include "orvane/profile/ConfigDb.h"

#include "ConfigDbSupport.h"
#include "orvane/storage/wxSQLite3Database.h"
#include "orvane/storage/wxSQLite3Exception.h"
#include "orvane/storage/wxSQLite3ResultSet.h"
#include "orvane/storage/wxSQLite3Statement.h"
#include "orvane/storage/wxSQLite3StatementBuffer.h"

#include <mutex>

namespace Orvane {
namespace Misc {

using ConfigDbSupport::logError;

namespace {

typedef std::lock_guard<std::recursive_mutex> Lock;

bool hasPicture(const Data::PeerPtr& peer) {
    return peer->getImage() && peer->getImage()->getTotalBytes() > 0;
}

void bindPicture(wxSQLite3Statement& statement, int index, const Data::PeerPtr& peer) {
    const Data::RawDataPtr& image = peer->getImage();
    statement.Bind(index, image->getRawData(), static_cast<int>(image->getTotalBytes()));
}

}  // namespace

bool ConfigDb::peerAdd(const Data::PeerPtr& peer) {
    Lock lock(_mutex);
    if (!hasConnection() || !peer) return false;
    try {
        if (!_db->TableExists("PEER", std::string())) return false;
        const bool picture = hasPicture(peer);
        wxSQLite3Statement statement = _db->PrepareStatement(
            picture ? "insert into PEER (PEERID, EMAILID, LASTONLINE, NAME, LOCATION, GMTOFFSET, IMAGE) "
                      "values (?, ?, ?, ?, ?, ?, ?);"
                    : "insert into PEER (PEERID, EMAILID, LASTONLINE, NAME, LOCATION, GMTOFFSET) "
                      "values (?, ?, ?, ?, ?, ?);");
        statement.Bind(1, peer->getPeerID().toString());
        statement.Bind(2, peer->getEmailId());
        statement.Bind(3, peer->getLastOnline());
        statement.Bind(4, peer->getName());
        statement.Bind(5, peer->getLocation());
        statement.Bind(6, peer->getGMTOffset());
        if (picture) bindPicture(statement, 7, peer);
        return statement.ExecuteUpdate() == 1;
    } catch (const wxSQLite3Exception& e) {
        logError(e);
        return false;
    }
}

bool ConfigDb::peerDelete(const Data::PeerID& peerID) {
    Lock lock(_mutex);
    if (!hasConnection()) return false;
    try {
        wxSQLite3StatementBuffer sql;
        sql.Format("DELETE FROM PEER WHERE PEERID='%q';", peerID.toString().c_str());
        _db->ExecuteUpdate(sql);
        return true;
    } catch (const wxSQLite3Exception& e) {
        logError(e);
        return false;
    }
}

Data::PeerPtr ConfigDb::peerGet(const Data::PeerID& peerID) {
    Lock lock(_mutex);
    Data::PeerPtr peer;
    if (!hasConnection()) return peer;
    try {
        wxSQLite3StatementBuffer sql;
        sql.Format("select * from PEER where PEERID = '%q';", peerID.toString().c_str());
        wxSQLite3ResultSet rs = _db->ExecuteQuery(sql);
        if (rs.NextRow()) {
            peer.reset(new Data::Peer());
            peer->setPeerID(peerID);
            peer->setEmailId(rs.GetStdString("EMAILID"));
            peer->setLastOnline(rs.GetStdString("LASTONLINE"));
            peer->setLocation(rs.GetStdString("LOCATION"));
            peer->setName(rs.GetStdString("NAME"));
            peer->setGMTOffset(rs.GetInt("GMTOFFSET"));
            Data::RawDataPtr image = ConfigDbSupport::readBlob(rs, "IMAGE");
            if (image->getTotalBytes() != 0) peer->setImage(image);
        }
        rs.Finalize();
    } catch (const wxSQLite3Exception& e) {
        logError(e);
    }
    return peer;
}

bool ConfigDb::peerUpdate(const Data::PeerPtr& peer) {
    Lock lock(_mutex);
    if (!hasConnection() || !peer) return false;
    try {
        const bool picture = hasPicture(peer);
        wxSQLite3Statement statement = _db->PrepareStatement(
            picture ? "update PEER SET EMAILID = ?, IMAGE = ?, LASTONLINE = ?, NAME = ?, LOCATION = ?, "
                      "GMTOFFSET = ? WHERE PEERID = ?;"
                    : "update PEER SET EMAILID = ?, LASTONLINE = ?, NAME = ?, LOCATION = ?, "
                      "GMTOFFSET = ? WHERE PEERID = ?;");
        int index = 1;
        statement.Bind(index++, peer->getEmailId());
        if (picture) bindPicture(statement, index++, peer);
        statement.Bind(index++, peer->getLastOnline());
        statement.Bind(index++, peer->getName());
        statement.Bind(index++, peer->getLocation());
        statement.Bind(index++, peer->getGMTOffset());
        statement.Bind(index, peer->getPeerID().toString());
        return statement.ExecuteUpdate() == 1;
    } catch (const wxSQLite3Exception& e) {
        logError(e);
        return false;
    }
}

bool ConfigDb::peerCollectionGet(std::vector<Data::PeerPtr>& peers, Poco::Int64 limit,
                                 Poco::Int64 offset) {
    Lock lock(_mutex);
    if (!hasConnection()) return false;
    wxSQLite3StatementBuffer sql;
    sql.Format("select t1.* from PEER t1 LIMIT '%lld' OFFSET '%lld';", static_cast<long long>(limit),
               static_cast<long long>(offset));
    return appendPeers(sql, peers);
}

bool ConfigDb::peerCollectionGet(std::vector<Data::PeerPtr>& peers, const Poco::UUID& groupID,
                                 Poco::Int64 limit, Poco::Int64 offset) {
    Lock lock(_mutex);
    if (!hasConnection()) return false;
    wxSQLite3StatementBuffer sql;
    if (groupID != Poco::UUID::null()) {
        sql.Format("select t1.* from PEER t1 join PEERGROUP t2 where t2.GROUPID = '%q' and "
                   "t1.PEERID = t2.PEERID AND t2.ISDELETED=0 LIMIT '%lld' OFFSET '%lld';",
                   groupID.toString().c_str(), static_cast<long long>(limit),
                   static_cast<long long>(offset));
    } else {
        sql.Format("select t1.* from PEER t1 join PEERGROUP t2 where t1.PEERID = t2.PEERID AND "
                   "t2.ISDELETED=0 LIMIT '%lld' OFFSET '%lld';",
                   static_cast<long long>(limit), static_cast<long long>(offset));
    }
    return appendPeers(sql, peers);
}

bool ConfigDb::appendPeers(const wxSQLite3StatementBuffer& sql, std::vector<Data::PeerPtr>& peers) {
    try {
        wxSQLite3ResultSet rs = _db->ExecuteQuery(sql);
        while (rs.NextRow()) {
            Data::PeerPtr peer = peerGet(Data::PeerID(rs.GetStdString("PEERID")));
            if (peer) peers.push_back(peer);
        }
        rs.Finalize();
        return true;
    } catch (const wxSQLite3Exception& e) {
        logError(e);
        return false;
    }
}

void ConfigDb::getUnGroupedPeers(const Data::PeerID& self, std::vector<Data::PeerID>& peers) {
    Lock lock(_mutex);
    if (!hasConnection()) return;
    try {
        wxSQLite3StatementBuffer sql;
        sql.Format("SELECT * FROM PEER WHERE PEER.PEERID NOT IN (SELECT PEERID FROM PEERGROUP) AND "
                   "PEER.PEERID <> '%q';",
                   self.toString().c_str());
        wxSQLite3ResultSet rs = _db->ExecuteQuery(sql);
        while (rs.NextRow()) peers.push_back(Data::PeerID(rs.GetStdString("PEERID")));
        rs.Finalize();
    } catch (const wxSQLite3Exception& e) {
        logError(e);
    }
}

void ConfigDb::removeUnGroupedPeers(const Data::PeerID& self) {
    Lock lock(_mutex);
    if (!hasConnection()) return;
    try {
        wxSQLite3StatementBuffer sql;
        sql.Format("DELETE FROM PEER WHERE PEER.PEERID NOT IN (SELECT PEERID FROM PEERGROUP) AND "
                   "PEER.PEERID <> '%q';",
                   self.toString().c_str());
        _db->ExecuteUpdate(sql);
    } catch (const wxSQLite3Exception& e) {
        logError(e);
    }
}

}  // namespace Misc
}  // namespace Orvane
