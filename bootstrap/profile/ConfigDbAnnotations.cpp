// Comments, tags and path filters in the profile database (COMMENT_RECORDS, TAG_RECORDS,
// PATH_FILTERS). Errors are logged as "<qualified operation name>:<message>".

#include "orvane/profile/ConfigDb.h"

#include "ConfigDbQuery.h"

#include "orvane/message/Clock.h"

#include <mutex>

namespace Orvane {
namespace Misc {

using ConfigDbSupport::hasRow;
using ConfigDbSupport::logError;
using ConfigDbSupport::logger;

bool ConfigDb::addCommentRecord(const Data::CommentRecord& comment) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!hasConnection()) return false;
    try {
        const long long now = static_cast<long long>(Util::Clock::now().utcTime());
        wxSQLite3StatementBuffer sql;
        sql.Format(
            "insert into COMMENT_RECORDS (NAME, COMMENTERID, COMMENT, TIMESTAMP) values "
            "('%q','%q','%q','%lld');",
            comment.getName().c_str(), comment.getCommenter().c_str(),
            comment.getComment().c_str(), now);
        _db->ExecuteUpdate(sql);
        return true;
    } catch (const wxSQLite3Exception& e) {
        logError("Orvane::Misc::ConfigDb::addCommentRecord", e);
        return false;
    }
}

bool ConfigDb::deleteCommentRecord(int id) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!hasConnection()) return false;
    try {
        wxSQLite3StatementBuffer sql;
        sql.Format("delete from COMMENT_RECORDS where ID='%d';", id);
        _db->ExecuteUpdate(sql);
        return true;
    } catch (const wxSQLite3Exception& e) {
        logError("Orvane::Misc::ConfigDb::deleteCommentRecord", e);
        return false;
    }
}

namespace {

// Runs the query, then replaces the list by a comment per row.
void readComments(wxSQLite3Database& db, const wxSQLite3StatementBuffer& sql,
                  std::vector<Data::CommentRecordPtr>& comments) {
    wxSQLite3ResultSet rs = db.ExecuteQuery(sql);
    comments.clear();
    while (rs.NextRow()) {
        comments.push_back(Data::CommentRecordPtr(new Data::CommentRecord(
            rs.GetInt("ID"), rs.GetStdString("NAME"), rs.GetStdString("COMMENTERID"),
            rs.GetStdString("COMMENT"), Poco::Timestamp::fromUtcTime(rs.GetInt64("TIMESTAMP")))));
    }
    rs.Finalize();
}

// Runs the query, then replaces the list by a tag per row.
void readTags(wxSQLite3Database& db, const wxSQLite3StatementBuffer& sql,
              std::vector<Data::TagRecordPtr>& tags) {
    wxSQLite3ResultSet rs = db.ExecuteQuery(sql);
    tags.clear();
    while (rs.NextRow()) {
        tags.push_back(Data::TagRecordPtr(new Data::TagRecord(
            rs.GetInt("ID"), rs.GetStdString("NAME"), rs.GetStdString("TAG"))));
    }
    rs.Finalize();
}

}  // namespace

bool ConfigDb::getCommentRecords(const std::string& name,
                                 std::vector<Data::CommentRecordPtr>& comments) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!hasConnection()) return false;
    try {
        wxSQLite3StatementBuffer sql;
        sql.Format("select * from COMMENT_RECORDS where NAME='%q';", name.c_str());
        readComments(*_db, sql, comments);
        return true;
    } catch (const wxSQLite3Exception& e) {
        logError("Orvane::Misc::ConfigDb::getCommentRecords", e);
        return false;
    }
}

bool ConfigDb::getAllCommentRecords(std::vector<Data::CommentRecordPtr>& comments) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!hasConnection()) return false;
    try {
        wxSQLite3StatementBuffer sql;
        sql.Format("select * from COMMENT_RECORDS;");
        readComments(*_db, sql, comments);
        return true;
    } catch (const wxSQLite3Exception& e) {
        logError("Orvane::Misc::ConfigDb::getAllCommentRecords", e);
        return false;
    }
}

bool ConfigDb::addTagRecord(const Data::TagRecord& tag) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!hasConnection()) return false;
    try {
        wxSQLite3StatementBuffer sql;
        sql.Format("insert into TAG_RECORDS (NAME, TAG) values ('%q', '%q');",
                   tag.getName().c_str(), tag.getTag().c_str());
        _db->ExecuteUpdate(sql);
        return true;
    } catch (const wxSQLite3Exception& e) {
        logError("Orvane::Misc::ConfigDb::addTagRecord", e);
        return false;
    }
}

bool ConfigDb::deleteTagRecord(int id) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!hasConnection()) return false;
    try {
        wxSQLite3StatementBuffer sql;
        sql.Format("delete from TAG_RECORDS where ID= '%d';", id);
        _db->ExecuteUpdate(sql);
        return true;
    } catch (const wxSQLite3Exception& e) {
        logError("Orvane::Misc::ConfigDb::deleteTagRecord", e);
        return false;
    }
}

bool ConfigDb::getTagRecords(const std::string& name, std::vector<Data::TagRecordPtr>& tags) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!hasConnection()) return false;
    try {
        wxSQLite3StatementBuffer sql;
        sql.Format("select * from TAG_RECORDS where NAME='%q';", name.c_str());
        readTags(*_db, sql, tags);
        return true;
    } catch (const wxSQLite3Exception& e) {
        logError("Orvane::Misc::ConfigDb::getTagRecords", e);
        return false;
    }
}

bool ConfigDb::getAllTagRecords(std::vector<Data::TagRecordPtr>& tags) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!hasConnection()) return false;
    try {
        wxSQLite3StatementBuffer sql;
        sql.Format("select * from TAG_RECORDS");
        readTags(*_db, sql, tags);
        return true;
    } catch (const wxSQLite3Exception& e) {
        logError("Orvane::Misc::ConfigDb::getAllTagRecords", e);
        return false;
    }
}

int ConfigDb::addPathFilter(const std::string& filter) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!hasConnection()) return -1;
    try {
        wxSQLite3StatementBuffer sql;
        sql.Format("insert into PATH_FILTERS (FILTER) values ('%q');", filter.c_str());
        _db->ExecuteUpdate(sql);
        return static_cast<int>(_db->GetLastRowId());
    } catch (const wxSQLite3Exception& e) {
        logError("Orvane::Misc::ConfigDb::addPathFilter", e);
        return -1;
    }
}

bool ConfigDb::deletePathFilter(int id) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!hasConnection()) return false;
    try {
        wxSQLite3StatementBuffer sql;
        sql.Format("delete from PATH_FILTERS where ID= '%d';", id);
        _db->ExecuteUpdate(sql);
        return true;
    } catch (const wxSQLite3Exception& e) {
        logError("Orvane::Misc::ConfigDb::deletePathFilter", e);
        return false;
    }
}

bool ConfigDb::getPathFilters(std::vector<std::pair<int, std::string>>& filters) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!hasConnection()) return false;
    try {
        wxSQLite3ResultSet rs = _db->ExecuteQuery("select * from PATH_FILTERS");
        filters.clear();
        while (rs.NextRow())
            filters.push_back(std::make_pair(rs.GetInt("ID"), rs.GetStdString("FILTER")));
        rs.Finalize();
        return true;
    } catch (const wxSQLite3Exception& e) {
        logError("Orvane::Misc::ConfigDb::getPathFilters", e);
        return false;
    }
}

}  // namespace Misc
}  // namespace Orvane
