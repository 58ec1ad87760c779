// ConfigDb: the PEER table.

#include "orvane/profile/ConfigDb.h"

#include "ConfigDbSupport.h"

namespace Orvane {
namespace Misc {

using namespace ConfigDbSupport;

namespace {

// An image without bytes counts as no picture. Insert and update choose their SQL text by this
// answer.
bool hasPicture(const Data::PeerPtr& peer)
{
    return peer->getImage() && peer->getImage()->getTotalBytes() > 0;
}

// Call it only after hasPicture returned true, because the image is dereferenced here without a
// null check.
void bindPicture(wxSQLite3Statement& statement, int index, const Data::PeerPtr& peer)
{
    const Data::RawDataPtr& image = peer->getImage();
    statement.Bind(index, image->getRawData(), static_cast<int>(image->getTotalBytes()));
}

/// The record of a row of PEER, for the identity `peerID` the row holds.
Data::PeerPtr readPeer(wxSQLite3ResultSet& rs, const Data::PeerID& peerID)
{
    Data::PeerPtr peer(new Data::Peer());
    // The identity comes from the caller, not from the row: peerGet passes the key it searched
    // for, appendPeers the one readPeerID took from the row.
    peer->setPeerID(peerID);
    peer->setEmailId(rs.GetStdString("EMAILID"));
    peer->setLastOnline(rs.GetStdString("LASTONLINE"));
    peer->setLocation(rs.GetStdString("LOCATION"));
    peer->setName(rs.GetStdString("NAME"));
    peer->setGMTOffset(rs.GetInt("GMTOFFSET"));
    Data::RawDataPtr image = readBlob(rs, "IMAGE");
    // For a row without picture bytes the image stays as the Peer constructor left it.
    if (image->getTotalBytes() != 0) peer->setImage(image);
    return peer;
}

}  // namespace

bool ConfigDb::peerAdd(const Data::PeerPtr& peer) { return insertPeer(false, peer); }

// False can also mean that the peer was already there: an ignored insert changes no row, and
// insertPeer wants exactly one changed.
bool ConfigDb::peerAddUnlessStored(const Data::PeerPtr& peer) { return insertPeer(true, peer); }

bool ConfigDb::insertPeer(bool keepStored, const Data::PeerPtr& peer)
{
    if (!peer) return false;
    return guarded(nullptr, false, [&](wxSQLite3Database& db) {
        // During a save of a member list writeMemberRecords looks for the table once and sets
        // peerTableFoundBy() to this database, so the lookup is not repeated for each unknown
        // member. It is set back to null when that save ends, and other callers look every time.
        if (peerTableFoundBy() != this && !db.TableExists("PEER", std::string())) return false;
        const bool picture = hasPicture(peer);
        // Literal texts: the statement cache keeps one prepared statement per text.
        static const char* const kInserts[2][2] = {
            {"insert into PEER (PEERID, EMAILID, LASTONLINE, NAME, LOCATION, GMTOFFSET) "
             "values (?, ?, ?, ?, ?, ?);",
             "insert into PEER (PEERID, EMAILID, LASTONLINE, NAME, LOCATION, GMTOFFSET, IMAGE) "
             "values (?, ?, ?, ?, ?, ?, ?);"},
            {"insert or ignore into PEER (PEERID, EMAILID, LASTONLINE, NAME, LOCATION, "
             "GMTOFFSET) values (?, ?, ?, ?, ?, ?);",
             "insert or ignore into PEER (PEERID, EMAILID, LASTONLINE, NAME, LOCATION, "
             "GMTOFFSET, IMAGE) values (?, ?, ?, ?, ?, ?, ?);"}};
        // The flags serve as indices, false as 0 and true as 1: keepStored with no picture takes
        // kInserts[1][0], the "insert or ignore" without IMAGE. All four texts list the first six
        // columns in the same order, so the binds below fit each of them.
        ConfigDbStatements::Use use = _statements->take(db, kInserts[keepStored][picture]);
        wxSQLite3Statement& statement = use.statement();
        statement.Bind(1, peer->getPeerID().toString());
        statement.Bind(2, peer->getEmailId());
        statement.Bind(3, peer->getLastOnline());
        statement.Bind(4, peer->getName());
        statement.Bind(5, peer->getLocation());
        statement.Bind(6, peer->getGMTOffset());
        // Placeholder 7 exists only in the texts that name IMAGE; binding it in the others would
        // be out of range.
        if (picture) bindPicture(statement, 7, peer);
        return statement.ExecuteUpdate() == 1;
    });
}

bool ConfigDb::peerDelete(const Data::PeerID& peerID)
{
    return runUpdate(nullptr, "DELETE FROM PEER WHERE PEERID='%q';", peerID.toString().c_str());
}

// The row reaches the caller through the captured pointer, which stays null when no row matches.
Data::PeerPtr ConfigDb::peerGet(const Data::PeerID& peerID)
{
    Data::PeerPtr peer;
    guarded(nullptr, false, [&](wxSQLite3Database& db) {
        return firstBoundRow(
            *_statements, db, "select * from PEER where PEERID = ?;",
            [&](wxSQLite3Statement& statement) { statement.Bind(1, peerID.toString()); },
            [&](wxSQLite3ResultSet& rs) { peer = readPeer(rs, peerID); });
    });
    return peer;
}

// Without a picture the statement leaves IMAGE out, so the stored picture is kept; this call can
// replace a picture but not remove one. A PEERID that is not stored changes no row and gives
// false.
bool ConfigDb::peerUpdate(const Data::PeerPtr& peer)
{
    if (!peer) return false;
    return guarded(nullptr, false, [&](wxSQLite3Database& db) {
        const bool picture = hasPicture(peer);
        ConfigDbStatements::Use use = _statements->take(
            db,
            picture
                ? "update PEER SET EMAILID = ?, IMAGE = ?, LASTONLINE = ?, NAME = ?, LOCATION = ?, "
                  "GMTOFFSET = ? WHERE PEERID = ?;"
                : "update PEER SET EMAILID = ?, LASTONLINE = ?, NAME = ?, LOCATION = ?, "
                  "GMTOFFSET = ? WHERE PEERID = ?;");
        wxSQLite3Statement& statement = use.statement();
        // IMAGE comes second when present and shifts the rest: PEERID is placeholder 7 with a
        // picture and 6 without. The binds must follow the column order of both texts.
        int index = 1;
        statement.Bind(index++, peer->getEmailId());
        if (picture) bindPicture(statement, index++, peer);
        statement.Bind(index++, peer->getLastOnline());
        statement.Bind(index++, peer->getName());
        statement.Bind(index++, peer->getLocation());
        statement.Bind(index++, peer->getGMTOffset());
        statement.Bind(index, peer->getPeerID().toString());
        return statement.ExecuteUpdate() == 1;
    });
}

// Adds to the vector without clearing it. Limit 50 with offset 100 skips 100 rows and reads up to
// 50; SQLite takes a negative limit as no limit.
bool ConfigDb::peerCollectionGet(std::vector<Data::PeerPtr>& peers, Poco::Int64 limit,
                                 Poco::Int64 offset)
{
    wxSQLite3StatementBuffer sql;
    sql.Format("select t1.* from PEER t1 LIMIT '%lld' OFFSET '%lld';",
               static_cast<long long>(limit), static_cast<long long>(offset));
    return appendPeers(sql, peers);
}

// The null UUID means the members of any group. The join then gives one row per live membership,
// so a peer in three groups appears three times, and limit and offset count these rows, not
// distinct peers. Tombstones (ISDELETED set) are left out in both cases.
bool ConfigDb::peerCollectionGet(std::vector<Data::PeerPtr>& peers, const Poco::UUID& groupID,
                                 Poco::Int64 limit, Poco::Int64 offset)
{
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

// Unlike the paged call above, the null UUID gets no special treatment and is matched like any
// other GROUPID. Members without a PEER row drop out through the join, and a group without members
// still gives true.
bool ConfigDb::peerIDCollectionGet(std::vector<Data::PeerID>& peers, const Poco::UUID& groupID)
{
    return guarded(nullptr, false, [&](wxSQLite3Database& db) {
        ConfigDbStatements::Use use = _statements->take(
            db, "select t1.PEERID from PEER t1 join PEERGROUP t2 where t2.GROUPID = ? and "
                "t1.PEERID = t2.PEERID AND t2.ISDELETED=0;");
        use.statement().Bind(1, groupID.toString());
        // Declared after the use, the result set is destroyed first, before the use resets the
        // statement it reads from.
        wxSQLite3ResultSet rs = use.statement().ExecuteQuery();
        while (rs.NextRow()) peers.push_back(Data::PeerID(rs.GetStdString(0)));
        return true;
    });
}

// True means the query ran, even if it added no peer.
bool ConfigDb::appendPeers(const wxSQLite3StatementBuffer& sql, std::vector<Data::PeerPtr>& peers)
{
    return guarded(nullptr, false, [&](wxSQLite3Database& db) {
        eachRow(*_statements, db, sql, [&](wxSQLite3ResultSet& rs) {
            // The row itself holds the record: no second query per peer.
            peers.push_back(readPeer(rs, readPeerID(rs)));
        });
        return true;
    });
}

// The subquery does not look at ISDELETED, so a peer with only a tombstone in PEERGROUP still
// counts as grouped.
void ConfigDb::getUnGroupedPeers(const Data::PeerID& self, std::vector<Data::PeerID>& peers)
{
    forEachRow(nullptr, appendTo(peers, readPeerID),
               "SELECT * FROM PEER WHERE PEER.PEERID NOT IN (SELECT PEERID FROM PEERGROUP) AND "
               "PEER.PEERID <> '%q';",
               self.toString().c_str());
}

// Keep this condition equal to the one in getUnGroupedPeers, which lists the peers this call would
// delete.
void ConfigDb::removeUnGroupedPeers(const Data::PeerID& self)
{
    runUpdate(nullptr,
              "DELETE FROM PEER WHERE PEER.PEERID NOT IN (SELECT PEERID FROM PEERGROUP) AND "
              "PEER.PEERID <> '%q';",
              self.toString().c_str());
}

}  // namespace Misc
}  // namespace Orvane
