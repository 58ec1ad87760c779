// ConfigDb: the GROUPTABLE table.

#include "orvane/profile/ConfigDb.h"

#include "ConfigDbSupport.h"

namespace Orvane {
namespace Misc {

using namespace ConfigDbSupport;

namespace {

// Binds the group's columns other than GROUPID, from `first` on, in the order GROUPNAME,
// DESCRIPTION, PASSWORD, IMAGE, STATUSSET, GROUPTYPE, ROOTPASSWORD, ROOTSEED, MASTERPASSWORD;
// the index after them.
int bindGroupColumns(wxSQLite3Statement& statement, int first, const Data::GroupPtr& group)
{
    // SQLite numbers parameters from 1. groupAdd passes 2, as GROUPID comes first in its insert,
    // and fills 2 to 10. groupUpdate passes 1, fills 1 to 9 and uses the returned 10 for the
    // GROUPID in its WHERE. Both statements have to list these columns in the order bound here, so
    // a new column means changing all three places.
    int index = first;
    statement.Bind(index++, group->getGroupName());
    statement.Bind(index++, group->getDescription());
    statement.Bind(index++, group->getPassword());
    bindImage(statement, index++, group->getImage());
    statement.Bind(index++, group->getStatusSet());
    statement.Bind(index++, static_cast<int>(group->getGroupType()));
    statement.Bind(index++, group->getRootPassword());
    statement.Bind(index++, group->getRootSeed());
    statement.Bind(index++, group->getMasterPassword());
    return index;
}

}  // namespace

bool ConfigDb::groupAdd(const Data::GroupPtr& group)
{
    if (!group) return false;
    return guarded(nullptr, false, [&](wxSQLite3Database& db) {
        // A missing table gives a plain false instead of a failed statement.
        if (!db.TableExists("GROUPTABLE", std::string())) return false;
        // Bound parameters let the image go in as binary data, which %q text could not carry. The
        // statement below is a reference obtained from this object, so keep it in scope until the
        // update has run.
        ConfigDbStatements::Use use = _statements->take(
            db,
            "insert into GROUPTABLE (GROUPID, GROUPNAME, DESCRIPTION, PASSWORD, IMAGE, STATUSSET, "
            "GROUPTYPE, ROOTPASSWORD, ROOTSEED, MASTERPASSWORD) values (?, ?, ?, ?, ?, ?, ?, ?, ?, "
            "?);");
        wxSQLite3Statement& statement = use.statement();
        statement.Bind(1, group->getGroupID().toString());
        bindGroupColumns(statement, 2, group);
        return statement.ExecuteUpdate() == 1;
    });
}

bool ConfigDb::groupDelete(const Data::GroupPtr& group)
{
    if (!group) return false;
    // The statement names only GROUPTABLE; it does not remove the group's rows in PEERGROUP.
    return runUpdate(nullptr, "DELETE FROM GROUPTABLE WHERE GROUPID = '%q';",
                     group->getGroupID().toString().c_str());
}

bool ConfigDb::groupUpdate(const Data::GroupPtr& group)
{
    if (!group) return false;
    return guarded(nullptr, false, [&](wxSQLite3Database& db) {
        if (!db.TableExists("GROUPTABLE", std::string())) return false;
        ConfigDbStatements::Use use = _statements->take(
            db, "UPDATE GROUPTABLE SET GROUPNAME = ?, DESCRIPTION = ?, PASSWORD = ?, IMAGE = ?, "
                "STATUSSET = ?, GROUPTYPE = ?, ROOTPASSWORD = ?, ROOTSEED = ?, MASTERPASSWORD = ? "
                "WHERE GROUPID = ?;");
        wxSQLite3Statement& statement = use.statement();
        const int idIndex = bindGroupColumns(statement, 1, group);
        statement.Bind(idIndex, group->getGroupID().toString());
        // ExecuteUpdate gives the number of rows changed, so updating a group that is not in the
        // table changes 0 rows and returns false.
        return statement.ExecuteUpdate() == 1;
    });
}

Data::GroupPtr ConfigDb::groupGet(const std::string& groupID)
{
    Data::GroupPtr group;
    forFirstRow(
        nullptr,
        [&](wxSQLite3ResultSet& rs) {
        Data::RawDataPtr image = readBlob(rs, "IMAGE");
        Poco::UUID id;
        // tryParse reports a malformed ID by its result and does not throw, so a row whose GROUPID
        // is not a UUID still yields a group, with the nil UUID as its ID. The argument can be
        // used here because the query matched it against GROUPID.
        id.tryParse(groupID);
        group.reset(new Data::Group(id, rs.GetStdString("GROUPNAME"),
                                    rs.GetStdString("DESCRIPTION"), rs.GetStdString("PASSWORD"),
                                    image, rs.GetStdString("STATUSSET"),
                                    static_cast<Data::Group::GroupType>(rs.GetInt("GROUPTYPE")),
                                    rs.GetStdString("ROOTPASSWORD"), rs.GetStdString("ROOTSEED"),
                                    rs.GetStdString("MASTERPASSWORD")));
        },
        "select * from GROUPTABLE where GROUPID = '%q';", groupID.c_str());
    // Still null when no row matched, so callers have to test it.
    return group;
}

void ConfigDb::groupCollectionGet(std::vector<Data::GroupPtr>& groups)
{
    wxSQLite3StatementBuffer sql;
    sql.Format("select * from GROUPTABLE;");
    appendGroups(sql, groups);
}

void ConfigDb::groupCollectionGet(const std::string& peerID, std::vector<Data::GroupPtr>& groups,
                                  bool partOf)
{
    wxSQLite3StatementBuffer sql;
    // Membership counts only while ISDELETED is 0. If a peer has a live row for group A, a deleted
    // one for B and none for C, partOf gives A, and the other branch gives B and C.
    if (partOf) {
        sql.Format("select t1.* from GROUPTABLE t1 join PEERGROUP t2 where t2.PEERID = '%q' and "
                   "t1.GROUPID = t2.GROUPID and t2.ISDELETED=0;",
                   peerID.c_str());
    } else {
        // SQLite ignores case in table and column names, so these are the same tables as in the
        // branch above.
        sql.Format("select t1.* from GroupTable t1 where t1.GroupId not in (select GroupId from "
                   "PeerGroup where peerid = '%q' and isdeleted = 0);",
                   peerID.c_str());
    }
    appendGroups(sql, groups);
}

void ConfigDb::appendGroups(const wxSQLite3StatementBuffer& sql,
                            std::vector<Data::GroupPtr>& groups)
{
    guarded(nullptr, false, [&](wxSQLite3Database& db) {
        // Only GROUPID is taken from each row; groupGet then reads the group with a query of its
        // own while this one is still open, so ten groups take eleven selects. Any query passed in
        // therefore has to return a GROUPID column.
        eachRow(*_statements, db, sql, [&](wxSQLite3ResultSet& rs) {
            const std::string id = rs.GetStdString("GROUPID");
            Data::GroupPtr group = groupGet(id);
            // One group that cannot be read is logged and skipped, and the rest still reach the
            // caller. Groups already in the vector stay, since nothing clears it.
            if (group) {
                groups.push_back(group);
            } else {
                logger().error("The group record " + id + " could not be read; left out");
            }
        });
        return true;
    });
}

}  // namespace Misc
}  // namespace Orvane
