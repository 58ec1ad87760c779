// Group invitations in the profile database (table INVITATION).

#include "orvane/profile/ConfigDb.h"

#include "ConfigDbSupport.h"

#include <atomic>

namespace Orvane {
namespace Misc {

using namespace ConfigDbSupport;

namespace {

// The invitation of the result set's current row, with a group made of the row's copy of
// the group (id, name, description, picture, type; no secrets, no status set). Database
// errors reach the caller.
Data::InvitationPtr loadInvitation(wxSQLite3ResultSet& rs)
{
    Data::RawDataPtr image = readBlob(rs, "GROUPIMAGE");
    Data::GroupPtr group(new Data::Group);
    // This constructor throws on a malformed ID, unlike the tryParse in groupGet, so a bad GROUPID
    // or ID makes the read of the row fail rather than yield a nil ID.
    group->setGroupID(Poco::UUID(rs.GetStdString("GROUPID")));
    group->setGroupName(rs.GetStdString("GROUPNAME"));
    group->setDescription(rs.GetStdString("GROUPDESCRIPTION"));
    group->setImage(image);
    group->setGroupType(static_cast<Data::Group::GroupType>(rs.GetInt("GROUPTYPE")));
    return Data::InvitationPtr(
        new Data::Invitation(Poco::UUID(rs.GetStdString("ID")), rs.GetStdString("DATE"), group,
                             Data::PeerID(rs.GetStdString("INVITINGPEERID")),
                             Data::PeerID(rs.GetStdString("INVITEEPEERID")),
                             rs.GetStdString("TOEMAILADDRESS"), rs.GetStdString("INVITEPASSWORD"),
                             rs.GetStdString("FROMEMAILADDRESS"), rs.GetStdString("MESSAGE"),
                             rs.GetStdString("INVITESTATUS"), rs.GetStdString("INVITETYPE")));
}

}  // namespace

bool ConfigDb::invitationAdd(const Data::InvitationPtr& invitation)
{
    return guarded(nullptr, false, [&](wxSQLite3Database& db) {
        if (!db.TableExists("INVITATION", "")) return false;
        // Raised before the insert, so the version also moves when the insert fails. That costs a
        // reader a needless reload, whereas a missed change would leave it with old rows.
        invitationsChanged();
        ConfigDbStatements::Use use = _statements->take(
            db,
            "insert into INVITATION (ID, DATE, GROUPID, GROUPNAME, GROUPDESCRIPTION, GROUPIMAGE, "
            "GROUPTYPE, INVITINGPEERID, INVITEEPEERID, TOEMAILADDRESS, INVITEPASSWORD, "
            "FROMEMAILADDRESS, MESSAGE, INVITESTATUS, INVITETYPE) values (?, ?, ?, ?, ?, ?, ?, "
            "?, ?, ?, ?, ?, ?, ?, ?);");
        wxSQLite3Statement& stmt = use.statement();
        // The group is used without a null test, so the invitation must carry one. Its name,
        // description, picture and type are copied into the row, and later changes to GROUPTABLE
        // do not reach them through this code.
        const Data::GroupPtr& group = invitation->getGroup();
        // The indexes 1 to 15 follow the column list above, so a column added in the middle means
        // renumbering those after it.
        stmt.Bind(1, invitation->getID().toString());
        stmt.Bind(2, invitation->getDate());
        stmt.Bind(3, group->getGroupID().toString());
        stmt.Bind(4, group->getGroupName());
        stmt.Bind(5, group->getDescription());
        bindImage(stmt, 6, group->getImage());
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
    });
}

bool ConfigDb::invitationCollectionGetForGroup(std::vector<Data::InvitationPtr>& invitations,
                                               const Poco::UUID& groupID)
{
    return forEachRow(nullptr, appendTo(invitations, loadInvitation),
                      "SELECT * FROM INVITATION WHERE GROUPID='%q';", groupID.toString().c_str());
}

bool ConfigDb::invitationCollectionGet(std::vector<Data::InvitationPtr>& invitations,
                                       const std::string& status)
{
    // An empty status selects all invitations here. The overload with a peer makes no such
    // exception: there an empty status matches only rows whose INVITESTATUS is empty.
    if (status.empty())
        return forEachRow(nullptr, appendTo(invitations, loadInvitation),
                          "select * from INVITATION;");
    return forEachRow(nullptr, appendTo(invitations, loadInvitation),
                      "select * from INVITATION where INVITESTATUS='%q';", status.c_str());
}

bool ConfigDb::invitationCollectionGet(std::vector<Data::InvitationPtr>& invitations,
                                       const Data::PeerID& peerID, const std::string& status,
                                       bool asInvitingPeer)
{
    return forEachRow(
        nullptr, appendTo(invitations, loadInvitation),
        asInvitingPeer ? "select * from INVITATION where INVITESTATUS='%q' and INVITINGPEERID='%q';"
                       : "select * from INVITATION where INVITESTATUS='%q' and INVITEEPEERID='%q';",
        status.c_str(), peerID.toString().c_str());
}

bool ConfigDb::invitationDelete(const std::string& id)
{
    // Covers the version change and the delete together, so no other thread that takes _mutex gets
    // in between them.
    Lock lock(_mutex);
    invitationsChanged();
    return runUpdate(nullptr, "delete from INVITATION where ID='%q';", id.c_str());
}

Data::InvitationPtr ConfigDb::invitationGet(const std::string& id)
{
    Data::InvitationPtr last;
    const bool read = forEachRow(
        nullptr, [&](wxSQLite3ResultSet& rs) { last = loadInvitation(rs); },
        "select * from INVITATION where ID='%q';", id.c_str());
    // With several matching rows the last one read is returned. If reading fails part of the way,
    // a row already loaded is dropped and the result is null, the same as for no match.
    return read ? last : Data::InvitationPtr();
}

Data::InvitationPtr ConfigDb::invitationGet(const Poco::UUID& groupID,
                                            const std::string& invitePassword)
{
    Data::InvitationPtr last;
    const bool read = forEachRow(
        nullptr, [&](wxSQLite3ResultSet& rs) { last = loadInvitation(rs); },
        "select * from INVITATION where INVITEPASSWORD='%q' and GROUPID='%q';",
        invitePassword.c_str(), groupID.toString().c_str());
    return read ? last : Data::InvitationPtr();
}

void ConfigDb::invitationsChanged()
{
    // One counter serves all ConfigDb objects in the process, so two of them do not share a
    // version: if one changes, then another, then the first again, they get 1, 2 and 3. It is
    // atomic because the objects may be used from different threads. The first value given out is
    // 1, which leaves 0 free to mean no version.
    static std::atomic<Poco::UInt64> versions(0);
    _invitationsVersion = ++versions;
}

Poco::UInt64 ConfigDb::invitationsVersion()
{
    return guarded(nullptr, Poco::UInt64(0), [&](wxSQLite3Database& db) {
        // Auto-commit is off inside a transaction, where the rows read may still be rolled back. A
        // version given now could outlive the data it stands for, so the result is 0, as it is for
        // guarded's fallback.
        if (!db.GetAutoCommit()) return Poco::UInt64(0);
        // Another connection's commit to the file counts as a change too.
        const int dataVersion = scalar(*_statements, db, "PRAGMA data_version;");
        if (dataVersion != _dataVersion) {
            _dataVersion = dataVersion;
            invitationsChanged();
        }
        return _invitationsVersion.load();
    });
}

}  // namespace Misc
}  // namespace Orvane
