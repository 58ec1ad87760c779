// Group invitations in the profile database (table INVITATION).

#include "orvane/profile/ConfigDb.h"

#include "ConfigDbQuery.h"

#include "orvane/storage/wxSQLite3Database.h"
#include "orvane/storage/wxSQLite3ResultSet.h"
#include "orvane/storage/wxSQLite3Statement.h"
#include "orvane/storage/wxSQLite3StatementBuffer.h"

#include <mutex>

namespace Orvane {
namespace Misc {

using ConfigDbSupport::hasRow;
using ConfigDbSupport::logError;
using ConfigDbSupport::logger;

namespace {

// The invitation of the result set's current row, with a group made of the row's copy of
// the group (id, name, description, picture, type; no secrets, no status set). Database
// errors reach the caller.
Data::InvitationPtr loadInvitation(wxSQLite3ResultSet& rs) {
    Data::RawDataPtr image = ConfigDbSupport::readBlob(rs, "GROUPIMAGE");
    Data::GroupPtr group(new Data::Group);
    group->setGroupID(Poco::UUID(rs.GetStdString("GROUPID")));
    group->setGroupName(rs.GetStdString("GROUPNAME"));
    group->setDescription(rs.GetStdString("GROUPDESCRIPTION"));
    group->setImage(image);
    group->setGroupType(static_cast<Data::Group::GroupType>(rs.GetInt("GROUPTYPE")));
    return Data::InvitationPtr(new Data::Invitation(
        Poco::UUID(rs.GetStdString("ID")), rs.GetStdString("DATE"), group,
        Data::PeerID(rs.GetStdString("INVITINGPEERID")),
        Data::PeerID(rs.GetStdString("INVITEEPEERID")), rs.GetStdString("TOEMAILADDRESS"),
        rs.GetStdString("INVITEPASSWORD"), rs.GetStdString("FROMEMAILADDRESS"),
        rs.GetStdString("MESSAGE"), rs.GetStdString("INVITESTATUS"),
        rs.GetStdString("INVITETYPE")));
}

// Runs the query and appends an invitation per row; database errors reach the caller.
void appendInvitations(wxSQLite3Database& db, const wxSQLite3StatementBuffer& sql,
                       std::vector<Data::InvitationPtr>& invitations) {
    wxSQLite3ResultSet rs = db.ExecuteQuery(sql);
    while (rs.NextRow()) invitations.push_back(loadInvitation(rs));
    rs.Finalize();
}

// Runs the query and answers the invitation of the last row, or an empty pointer.
Data::InvitationPtr lastInvitation(wxSQLite3Database& db, const wxSQLite3StatementBuffer& sql) {
    std::vector<Data::InvitationPtr> found;
    appendInvitations(db, sql, found);
    return found.empty() ? Data::InvitationPtr() : found.back();
}

}  // namespace

bool ConfigDb::invitationAdd(const Data::InvitationPtr& invitation) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!hasConnection()) return false;
    try {
        if (!_db->TableExists("INVITATION", "")) return false;
        wxSQLite3Statement stmt = _db->PrepareStatement(
            "insert into INVITATION (ID, DATE, GROUPID, GROUPNAME, GROUPDESCRIPTION, GROUPIMAGE, "
            "GROUPTYPE, INVITINGPEERID, INVITEEPEERID, TOEMAILADDRESS, INVITEPASSWORD, "
            "FROMEMAILADDRESS, MESSAGE, INVITESTATUS, INVITETYPE) values (?, ?, ?, ?, ?, ?, ?, "
            "?, ?, ?, ?, ?, ?, ?, ?);");
        const Data::GroupPtr& group = invitation->getGroup();
        const Data::RawDataPtr& image = group->getImage();
        stmt.Bind(1, invitation->getID().toString());
        stmt.Bind(2, invitation->getDate());
        stmt.Bind(3, group->getGroupID().toString());
        stmt.Bind(4, group->getGroupName());
        stmt.Bind(5, group->getDescription());
        if (image && image->getTotalBytes() > 0)
            stmt.Bind(6, image->getRawData(), static_cast<int>(image->getTotalBytes()));
        else
            stmt.BindZeroBlob(6, 0);
        stmt.Bind(7, static_cast<int>(group->getGroupType()));
        stmt.Bind(8, invitation->getInvitingPeer().toString());
        stmt.Bind(9, invitation->getInvitee().toString());
        stmt.Bind(10, invitation->getToEmailAddress());
        stmt.Bind(11, invitation->getInvitePassword());
        stmt.Bind(12, invitation->getFromEmailAddress());
        stmt.Bind(13, invitation->getMessage());
        stmt.Bind(14, invitation->getInviteStatus());
        stmt.Bind(15, invitation->getInviteType());
        return stmt.ExecuteUpdate() == 1;
    } catch (const wxSQLite3Exception& e) {
        logError(e);
        return false;
    }
}

bool ConfigDb::invitationCollectionGetForGroup(std::vector<Data::InvitationPtr>& invitations,
                                               const Poco::UUID& groupID) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!hasConnection()) return false;
    try {
        wxSQLite3StatementBuffer sql;
        sql.Format("SELECT * FROM INVITATION WHERE GROUPID='%q';", groupID.toString().c_str());
        appendInvitations(*_db, sql, invitations);
        return true;
    } catch (const wxSQLite3Exception& e) {
        logError(e);
        return false;
    }
}

bool ConfigDb::invitationCollectionGet(std::vector<Data::InvitationPtr>& invitations,
                                       const std::string& status) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!hasConnection()) return false;
    try {
        wxSQLite3StatementBuffer sql;
        if (status.empty())
            sql.Format("select * from INVITATION;");
        else
            sql.Format("select * from INVITATION where INVITESTATUS='%q';", status.c_str());
        appendInvitations(*_db, sql, invitations);
        return true;
    } catch (const wxSQLite3Exception& e) {
        logError(e);
        return false;
    }
}

bool ConfigDb::invitationCollectionGet(std::vector<Data::InvitationPtr>& invitations,
                                       const Data::PeerID& peerID, const std::string& status,
                                       bool asInvitingPeer) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!hasConnection()) return false;
    try {
        wxSQLite3StatementBuffer sql;
        sql.Format(asInvitingPeer
                       ? "select * from INVITATION where INVITESTATUS='%q' and INVITINGPEERID='%q';"
                       : "select * from INVITATION where INVITESTATUS='%q' and INVITEEPEERID='%q';",
                   status.c_str(), peerID.toString().c_str());
        appendInvitations(*_db, sql, invitations);
        return true;
    } catch (const wxSQLite3Exception& e) {
        logError(e);
        return false;
    }
}

bool ConfigDb::invitationDelete(const std::string& id) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!hasConnection()) return false;
    try {
        wxSQLite3StatementBuffer sql;
        sql.Format("delete from INVITATION where ID='%q';", id.c_str());
        _db->ExecuteUpdate(sql);
        return true;
    } catch (const wxSQLite3Exception& e) {
        logError(e);
        return false;
    }
}

Data::InvitationPtr ConfigDb::invitationGet(const std::string& id) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!hasConnection()) return Data::InvitationPtr();
    try {
        wxSQLite3StatementBuffer sql;
        sql.Format("select * from INVITATION where ID='%q';", id.c_str());
        return lastInvitation(*_db, sql);
    } catch (const wxSQLite3Exception& e) {
        logError(e);
        return Data::InvitationPtr();
    }
}

Data::InvitationPtr ConfigDb::invitationGet(const Poco::UUID& groupID,
                                            const std::string& invitePassword) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!hasConnection()) return Data::InvitationPtr();
    try {
        wxSQLite3StatementBuffer sql;
        sql.Format("select * from INVITATION where INVITEPASSWORD='%q' and GROUPID='%q';",
                   invitePassword.c_str(), groupID.toString().c_str());
        return lastInvitation(*_db, sql);
    } catch (const wxSQLite3Exception& e) {
        logError(e);
        return Data::InvitationPtr();
    }
}

}  // namespace Misc
}  // namespace Orvane
