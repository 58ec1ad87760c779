// Comments, tags and path filters in the profile database (COMMENT_RECORDS, TAG_RECORDS,
// PATH_FILTERS). Errors are logged as "<qualified operation name>:<message>".

#include "orvane/profile/ConfigDb.h"

#include "ConfigDbSupport.h"
#include "orvane/message/Clock.h"

namespace Orvane {
namespace Misc {

using namespace ConfigDbSupport;

namespace {

// Stores, deletes and lists three kinds of small record, each in a table of its own. The add
// methods write text through %q, which doubles single quotes, so O'Brien goes in as O''Brien and
// reads back unchanged. Rows come back through the small readers below, which pick columns by
// name, so the select * queries do not depend on column order. Deletion goes by the numeric ID,
// which callers get from a listing or, for path filters, from the add method itself.
Data::CommentRecordPtr readComment(wxSQLite3ResultSet& rs)
{
    return Data::CommentRecordPtr(new Data::CommentRecord(
        rs.GetInt("ID"), rs.GetStdString("NAME"), rs.GetStdString("COMMENTERID"),
        rs.GetStdString("COMMENT"), Poco::Timestamp::fromUtcTime(rs.GetInt64("TIMESTAMP"))));
}

Data::TagRecordPtr readTag(wxSQLite3ResultSet& rs)
{
    return Data::TagRecordPtr(
        new Data::TagRecord(rs.GetInt("ID"), rs.GetStdString("NAME"), rs.GetStdString("TAG")));
}

std::pair<int, std::string> readPathFilter(wxSQLite3ResultSet& rs)
{
    return std::make_pair(rs.GetInt("ID"), rs.GetStdString("FILTER"));
}

}  // namespace

bool ConfigDb::addCommentRecord(const Data::CommentRecord& comment)
{
    return guarded("Orvane::Misc::ConfigDb::addCommentRecord", false, [&](wxSQLite3Database& db) {
        // The stored time is the moment of this call; a time carried by the record passed in is
        // not looked at. Poco's UTC time counts 100-nanosecond steps from October 1582, so 1
        // January 1970 is already 122192928000000000. That is far beyond 32 bits, hence %lld here
        // and GetInt64 in readComment, whose fromUtcTime expects the same unit.
        const long long now = static_cast<long long>(Util::Clock::now().utcTime());
        wxSQLite3StatementBuffer sql;
        sql.Format("insert into COMMENT_RECORDS (NAME, COMMENTERID, COMMENT, TIMESTAMP) values "
                   "('%q','%q','%q','%lld');",
                   comment.getName().c_str(), comment.getCommenter().c_str(),
                   comment.getComment().c_str(), now);
        _statements->update(db, sql);
        return true;
    });
}

bool ConfigDb::deleteCommentRecord(int id)
{
    return runUpdate("Orvane::Misc::ConfigDb::deleteCommentRecord",
                     "delete from COMMENT_RECORDS where ID='%d';", id);
}

bool ConfigDb::getCommentRecords(const std::string& name,
                                 std::vector<Data::CommentRecordPtr>& comments)
{
    // There is no ORDER BY, so SQL promises no order; a caller that wants the comments by time has
    // to sort them.
    return replaceWithRows("Orvane::Misc::ConfigDb::getCommentRecords", comments, readComment,
                           "select * from COMMENT_RECORDS where NAME='%q';", name.c_str());
}

bool ConfigDb::getAllCommentRecords(std::vector<Data::CommentRecordPtr>& comments)
{
    return replaceWithRows("Orvane::Misc::ConfigDb::getAllCommentRecords", comments, readComment,
                           "select * from COMMENT_RECORDS;");
}

bool ConfigDb::addTagRecord(const Data::TagRecord& tag)
{
    return runUpdate("Orvane::Misc::ConfigDb::addTagRecord",
                     "insert into TAG_RECORDS (NAME, TAG) values ('%q', '%q');",
                     tag.getName().c_str(), tag.getTag().c_str());
}

bool ConfigDb::deleteTagRecord(int id)
{
    return runUpdate("Orvane::Misc::ConfigDb::deleteTagRecord",
                     "delete from TAG_RECORDS where ID= '%d';", id);
}

bool ConfigDb::getTagRecords(const std::string& name, std::vector<Data::TagRecordPtr>& tags)
{
    return replaceWithRows("Orvane::Misc::ConfigDb::getTagRecords", tags, readTag,
                           "select * from TAG_RECORDS where NAME='%q';", name.c_str());
}

bool ConfigDb::getAllTagRecords(std::vector<Data::TagRecordPtr>& tags)
{
    return replaceWithRows("Orvane::Misc::ConfigDb::getAllTagRecords", tags, readTag,
                           "select * from TAG_RECORDS");
}

int ConfigDb::addPathFilter(const std::string& filter)
{
    // Unlike the other add methods this one returns the new row's ID, with -1 as the fallback
    // value for guarded.
    return guarded("Orvane::Misc::ConfigDb::addPathFilter", -1, [&](wxSQLite3Database& db) {
        wxSQLite3StatementBuffer sql;
        sql.Format("insert into PATH_FILTERS (FILTER) values ('%q');", filter.c_str());
        _statements->update(db, sql);
        // The last row ID belongs to the connection, so it has to be read before another insert
        // runs on it.
        return static_cast<int>(db.GetLastRowId());
    });
}

bool ConfigDb::deletePathFilter(int id)
{
    return runUpdate("Orvane::Misc::ConfigDb::deletePathFilter",
                     "delete from PATH_FILTERS where ID= '%d';", id);
}

bool ConfigDb::getPathFilters(std::vector<std::pair<int, std::string>>& filters)
{
    return replaceWithRows("Orvane::Misc::ConfigDb::getPathFilters", filters, readPathFilter,
                           "select * from PATH_FILTERS");
}

}  // namespace Misc
}  // namespace Orvane
