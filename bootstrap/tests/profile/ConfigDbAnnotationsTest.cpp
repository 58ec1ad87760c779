// Comments, tags and path filters in the profile database.

#include "ConfigDbFixture.h"
#include "support/CapturedLog.h"

#include "support/ManualClock.h"

#include <Poco/DateTime.h>

using namespace Orvane;
using Orvane::Data::CommentRecord;
using Orvane::Data::CommentRecordPtr;
using Orvane::Data::TagRecord;
using Orvane::Data::TagRecordPtr;

namespace {

class ConfigDbAnnotationsTest : public Test::ConfigDbFixture {};

TEST_F(ConfigDbAnnotationsTest, CommentsCarryTheTimeOfStoring)
{
    // Comments are stamped from this clock, so the expected TIMESTAMP values are fixed.
    Util::ManualClock clock(Poco::DateTime(2011, 1, 1, 12, 0, 0).timestamp());
    // The record's own time and id are not used.
    CommentRecord comment(77, "/photos/a.jpg", "ann@example.com", "nice 'shot'",
                          Poco::DateTime(1999, 1, 1).timestamp());
    ASSERT_TRUE(db.addCommentRecord(comment));
    clock.advanceSeconds(60);
    ASSERT_TRUE(db.addCommentRecord(CommentRecord("/photos/b.jpg", "bob@example.com", "meh")));
    // The ids are the database's own, 1 and not 77. The 60 seconds between the two comments show
    // as a difference of 600000000 in TIMESTAMP, so one unit is 100 nanoseconds.
    EXPECT_EQ("1|/photos/a.jpg|ann@example.com|nice 'shot'|135131760000000000\n"
              "2|/photos/b.jpg|bob@example.com|meh|135131760600000000\n",
              query("select ID, NAME, COMMENTERID, COMMENT, TIMESTAMP from COMMENT_RECORDS;"));

    // Starts with an unrelated record to show that a successful read replaces the content of the
    // vector.
    std::vector<CommentRecordPtr> comments{CommentRecordPtr(new CommentRecord)};
    ASSERT_TRUE(db.getCommentRecords("/photos/a.jpg", comments));
    ASSERT_EQ(1u, comments.size());
    EXPECT_EQ(1, comments[0]->getID());
    EXPECT_EQ("ann@example.com", comments[0]->getCommenter());
    EXPECT_EQ("nice 'shot'", comments[0]->getComment());
    // The stored number converts back to exactly the time of storing, noon, with nothing lost.
    EXPECT_EQ(Poco::DateTime(2011, 1, 1, 12, 0, 0).timestamp(), comments[0]->getTimestamp());

    // A path without comments is a success with an empty result; false is kept for errors.
    ASSERT_TRUE(db.getCommentRecords("/nothing/here", comments));
    EXPECT_TRUE(comments.empty());
    ASSERT_TRUE(db.getAllCommentRecords(comments));
    EXPECT_EQ(2u, comments.size());

    EXPECT_TRUE(db.deleteCommentRecord(1));
    // Deleting the same id again finds no row and still returns true.
    EXPECT_TRUE(db.deleteCommentRecord(1));
    ASSERT_TRUE(db.getAllCommentRecords(comments));
    ASSERT_EQ(1u, comments.size());
    EXPECT_EQ("/photos/b.jpg", comments[0]->getName());
}

TEST_F(ConfigDbAnnotationsTest, Tags)
{
    // The id 5 given here is ignored, and the row gets id 1.
    ASSERT_TRUE(db.addTagRecord(TagRecord(5, "/a", "holiday")));
    ASSERT_TRUE(db.addTagRecord(TagRecord("/a", "it's")));
    ASSERT_TRUE(db.addTagRecord(TagRecord("/b", "holiday")));
    // TAGGERID is never written.
    EXPECT_EQ("1|/a|NULL|holiday\n2|/a|NULL|it's\n3|/b|NULL|holiday\n",
              query("select ID, NAME, quote(TAGGERID), TAG from TAG_RECORDS;"));

    std::vector<TagRecordPtr> tags;
    ASSERT_TRUE(db.getTagRecords("/a", tags));
    ASSERT_EQ(2u, tags.size());
    // The two tags of "/a" come back in the order they were added, and "/b" is left out.
    EXPECT_EQ("it's", tags[1]->getTag());
    EXPECT_EQ(2, tags[1]->getID());
    ASSERT_TRUE(db.getTagRecords("/c", tags));
    EXPECT_TRUE(tags.empty());
    EXPECT_TRUE(db.deleteTagRecord(2));
    ASSERT_TRUE(db.getAllTagRecords(tags));
    EXPECT_EQ(2u, tags.size());
}

TEST_F(ConfigDbAnnotationsTest, PathFilters)
{
    // Returns the id of the new row, which deletePathFilter takes later; a failure gives -1
    // instead.
    EXPECT_EQ(1, db.addPathFilter("\\.tmp$"));
    EXPECT_EQ(2, db.addPathFilter("it's"));
    std::vector<std::pair<int, std::string>> filters{{9, "old"}};
    ASSERT_TRUE(db.getPathFilters(filters));
    // The old pair is gone, and the backslash and the apostrophe come back unchanged.
    EXPECT_EQ((std::vector<std::pair<int, std::string>>{{1, "\\.tmp$"}, {2, "it's"}}), filters);
    EXPECT_TRUE(db.deletePathFilter(1));
    EXPECT_TRUE(db.deletePathFilter(1));
    ASSERT_TRUE(db.getPathFilters(filters));
    EXPECT_EQ(1u, filters.size());
}

TEST_F(ConfigDbAnnotationsTest, ErrorsAreLoggedWithTheOperationName)
{
    // The tables are dropped by another process while the fixture's connection stays open, so the
    // error arises in the statements themselves and not in opening the database.
    Orvane::Test::runTool("sqlite3", {path, "DROP TABLE TAG_RECORDS; DROP TABLE PATH_FILTERS;"});
    // Has to exist before the failing calls, as it collects what they log under "UserManager".
    Orvane::Test::CapturedLog log("UserManager");
    EXPECT_FALSE(db.addTagRecord(TagRecord("/a", "x")));
    EXPECT_EQ(-1, db.addPathFilter("x"));
    std::vector<TagRecordPtr> tags{TagRecordPtr(new TagRecord)};
    EXPECT_FALSE(db.getAllTagRecords(tags));
    // A failed read leaves the vector as it was.
    EXPECT_EQ(1u, tags.size());
    const auto lines = log.lines();
    // Each failed call logs exactly one line, in the order of the calls.
    ASSERT_EQ(3u, lines.size());
    // A position of 0 means the line begins with the full name of the operation; SQLite's own
    // message follows later in it.
    EXPECT_EQ(0u, lines[0].text.find("Orvane::Misc::ConfigDb::addTagRecord:"));
    EXPECT_NE(std::string::npos, lines[0].text.find("no such table: TAG_RECORDS"));
    EXPECT_EQ(0u, lines[1].text.find("Orvane::Misc::ConfigDb::addPathFilter:"));
    EXPECT_EQ(0u, lines[2].text.find("Orvane::Misc::ConfigDb::getAllTagRecords:"));
    EXPECT_EQ(Poco::Message::PRIO_ERROR, lines[2].priority);
}

TEST_F(ConfigDbAnnotationsTest, WithoutConnection)
{
    // Without a connection every call must fail and every list must keep its one element, just as
    // after a database error.
    db.closeDB();
    std::vector<CommentRecordPtr> comments{CommentRecordPtr(new CommentRecord)};
    std::vector<TagRecordPtr> tags{TagRecordPtr(new TagRecord)};
    std::vector<std::pair<int, std::string>> filters{{1, "x"}};
    EXPECT_FALSE(db.addCommentRecord(CommentRecord("/a", "b", "c")));
    EXPECT_FALSE(db.deleteCommentRecord(1));
    EXPECT_FALSE(db.getCommentRecords("/a", comments));
    EXPECT_FALSE(db.getAllCommentRecords(comments));
    EXPECT_EQ(1u, comments.size());
    EXPECT_FALSE(db.addTagRecord(TagRecord("/a", "b")));
    EXPECT_FALSE(db.deleteTagRecord(1));
    EXPECT_FALSE(db.getTagRecords("/a", tags));
    EXPECT_EQ(1u, tags.size());
    // An id is expected here, so the failure value is -1 and not false.
    EXPECT_EQ(-1, db.addPathFilter("x"));
    EXPECT_FALSE(db.deletePathFilter(1));
    EXPECT_FALSE(db.getPathFilters(filters));
    EXPECT_EQ(1u, filters.size());
}

}  // namespace
