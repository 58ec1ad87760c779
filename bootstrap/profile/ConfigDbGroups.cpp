// ConfigDb: the GROUPTABLE table.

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

// A group without image object, or with zero bytes, is stored as a blob of length 0
// (binding a null pointer would store NULL instead).
void bindImage(wxSQLite3Statement& statement, int index, const Data::GroupPtr& group) {
    const Data::RawDataPtr& image = group->getImage();
    if (!image || image->getTotalBytes() == 0) {
        statement.BindZeroBlob(index, 0);
    } else {
        statement.Bind(index, image->getRawData(), static_cast<int>(image->getTotalBytes()));
    }
}

}  // namespace

bool ConfigDb::groupAdd(const Data::GroupPtr& group) {
    Lock lock(_mutex);
    if (!hasConnection() || !group) return false;
    try {
        if (!_db->TableExists("GROUPTABLE", std::string())) return false;
        wxSQLite3Statement statement = _db->PrepareStatement(
            "insert into GROUPTABLE (GROUPID, GROUPNAME, DESCRIPTION, PASSWORD, IMAGE, STATUSSET, "
            "GROUPTYPE, ROOTPASSWORD, ROOTSEED, MASTERPASSWORD) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?);");
        statement.Bind(1, group->getGroupID().toString());
        statement.Bind(2, group->getGroupName());
        statement.Bind(3, group->getDescription());
        statement.Bind(4, group->getPassword());
        bindImage(statement, 5, group);
        statement.Bind(6, group->getStatusSet());
        statement.Bind(7, static_cast<int>(group->getGroupType()));
        statement.Bind(8, group->getRootPassword());
        statement.Bind(9, group->getRootSeed());
        statement.Bind(10, group->getMasterPassword());
        return statement.ExecuteUpdate() == 1;
    } catch (const wxSQLite3Exception& e) {
        logError(e);
        return false;
    }
}

bool ConfigDb::groupDelete(const Data::GroupPtr& group) {
    Lock lock(_mutex);
    if (!hasConnection() || !group) return false;
    try {
        wxSQLite3StatementBuffer sql;
        sql.Format("DELETE FROM GROUPTABLE WHERE GROUPID = '%q';", group->getGroupID().toString().c_str());
        _db->ExecuteUpdate(sql);
        return true;
    } catch (const wxSQLite3Exception& e) {
        logError(e);
        return false;
    }
}

bool ConfigDb::groupUpdate(const Data::GroupPtr& group) {
    Lock lock(_mutex);
    if (!hasConnection() || !group) return false;
    try {
        if (!_db->TableExists("GROUPTABLE", std::string())) return false;
        wxSQLite3Statement statement = _db->PrepareStatement(
            "UPDATE GROUPTABLE SET GROUPNAME = ?, DESCRIPTION = ?, PASSWORD = ?, IMAGE = ?, "
            "STATUSSET = ?, GROUPTYPE = ?, ROOTPASSWORD = ?, ROOTSEED = ?, MASTERPASSWORD = ? "
            "WHERE GROUPID = ?;");
        statement.Bind(1, group->getGroupName());
        statement.Bind(2, group->getDescription());
        statement.Bind(3, group->getPassword());
        bindImage(statement, 4, group);
        statement.Bind(5, group->getStatusSet());
        statement.Bind(6, static_cast<int>(group->getGroupType()));
        statement.Bind(7, group->getRootPassword());
        statement.Bind(8, group->getRootSeed());
        statement.Bind(9, group->getMasterPassword());
        statement.Bind(10, group->getGroupID().toString());
        return statement.ExecuteUpdate() == 1;
    } catch (const wxSQLite3Exception& e) {
        logError(e);
        return false;
    }
}

Data::GroupPtr ConfigDb::groupGet(const std::string& groupID) {
    Lock lock(_mutex);
    Data::GroupPtr group;
    if (!hasConnection()) return group;
    try {
        wxSQLite3StatementBuffer sql;
        sql.Format("select * from GROUPTABLE where GROUPID = '%q';", groupID.c_str());
        wxSQLite3ResultSet rs = _db->ExecuteQuery(sql);
        if (rs.NextRow()) {
            Data::RawDataPtr image = ConfigDbSupport::readBlob(rs, "IMAGE");
            Poco::UUID id;
            id.tryParse(groupID);
            group.reset(new Data::Group(
                id, rs.GetStdString("GROUPNAME"), rs.GetStdString("DESCRIPTION"),
                rs.GetStdString("PASSWORD"), image, rs.GetStdString("STATUSSET"),
                static_cast<Data::Group::GroupType>(rs.GetInt("GROUPTYPE")),
                rs.GetStdString("ROOTPASSWORD"), rs.GetStdString("ROOTSEED"),
                rs.GetStdString("MASTERPASSWORD")));
        }
        rs.Finalize();
    } catch (const wxSQLite3Exception& e) {
        logError(e);
        group.reset();
    }
    return group;
}

void ConfigDb::groupCollectionGet(std::vector<Data::GroupPtr>& groups) {
    Lock lock(_mutex);
    if (!hasConnection()) return;
    wxSQLite3StatementBuffer sql;
    sql.Format("select * from GROUPTABLE;");
    appendGroups(sql, groups);
}

void ConfigDb::groupCollectionGet(const std::string& peerID, std::vector<Data::GroupPtr>& groups,
                                  bool partOf) {
    Lock lock(_mutex);
    if (!hasConnection()) return;
    wxSQLite3StatementBuffer sql;
    if (partOf) {
        sql.Format("select t1.* from GROUPTABLE t1 join PEERGROUP t2 where t2.PEERID = '%q' and "
                   "t1.GROUPID = t2.GROUPID and t2.ISDELETED=0;",
                   peerID.c_str());
    } else {
        sql.Format("select t1.* from GroupTable t1 where t1.GroupId not in (select GroupId from "
                   "PeerGroup where peerid = '%q' and isdeleted = 0);",
                   peerID.c_str());
    }
    appendGroups(sql, groups);
}

void ConfigDb::appendGroups(const wxSQLite3StatementBuffer& sql, std::vector<Data::GroupPtr>& groups) {
    try {
        wxSQLite3ResultSet rs = _db->ExecuteQuery(sql);
        while (rs.NextRow()) {
            Data::GroupPtr group = groupGet(rs.GetStdString("GROUPID"));
            if (group) groups.push_back(group);
        }
        rs.Finalize();
    } catch (const wxSQLite3Exception& e) {
        logError(e);
    }
}

}  // namespace Misc
}  // namespace Orvane
