// Comments, tags and favourites of the logged-in profile.

#include "LoggedInProfile.h"
#include "orvane/profile/CommentRecordManager.h"
#include "orvane/profile/FavoriteRecordManager.h"
#include "orvane/profile/TagRecordManager.h"
#include "support/ManualClock.h"
#include "support/ScopedEnv.h"
#include "support/XmlLint.h"

#include <Poco/DateTime.h>
#include <gtest/gtest.h>

#include <ctime>

using namespace Orvane;
using Orvane::Data::CommentRecord;
using Orvane::Data::CommentRecordPtr;
using Orvane::Data::TagRecord;
using Orvane::Data::TagRecordPtr;

namespace {

// Drives the comment, tag and favourite managers against the database of a logged-in profile and
// compares their XML and return values. The managers need no set-up call of their own and follow
// the log-in state that the base fixture controls: after logOut() their changes are refused, and
// after logIn() the earlier rows are there again. Row ids start at 1 and grow with each add, so
// the order of the adds in a test fixes the ids it expects.
class RecordManagersTest : public Orvane::Test::LoggedInProfile {
protected:
    Data::CommentRecordManager comments;
    Data::TagRecordManager tags;
    Data::FavoriteRecordManager favorites;
};

}  // namespace

TEST_F(RecordManagersTest, CommentsListedWithTheirLocalTime)
{
    // 06:07 UTC on 5 January is 15:07 in Tokyo (UTC+9, no daylight saving).
    std::string xml;
    {
        Orvane::Test::ScopedEnv env;
        // POSIX zone strings reverse the sign, so "JST-9" is nine hours ahead of UTC. The C
        // library takes up a changed TZ through tzset(), hence the call here and the one after the
        // block, once env has gone out of scope.
        env.set("TZ", "JST-9");
        ::tzset();
        Util::ManualClock clock(Poco::DateTime(2013, 1, 5, 6, 7, 30).timestamp());
        // The record's own time does not count: the database stores the time of the add.
        CommentRecordPtr comment(new CommentRecord(42, "/home/u/a.jpg", "me@home", "Nice <b>&",
                                                   Poco::DateTime(1999, 9, 9).timestamp()));
        EXPECT_TRUE(comments.commentRecordAdd(comment));
        EXPECT_EQ(42, comment->getID());  // not written back
        // This comment takes id 2 but belongs to another file, so the listing for a.jpg shows ids
        // 1 and 3.
        EXPECT_TRUE(comments.commentRecordAdd(
            CommentRecordPtr(new CommentRecord("/home/u/b.jpg", "me@home", "other"))));
        // Nine hours later it is 15:07:30 UTC, already 00:07 on 6 January in Tokyo. The second
        // time therefore covers both the change of day and midnight written as 12 AM.
        clock.advanceSeconds(3600 * 9);
        EXPECT_TRUE(comments.commentRecordAdd(
            CommentRecordPtr(new CommentRecord("/home/u/a.jpg", "you@there", "late"))));
        xml = comments.getCommentRecordsXML("/home/u/a.jpg");
    }
    ::tzset();
    EXPECT_TRUE(Orvane::Test::xmlWellFormed(xml)) << xml;
    // The id is the database's 1, not the record's 42. Times drop the seconds and have no leading
    // zero on the day.
    EXPECT_EQ("<comments><commentrec><commentid>1</commentid><name>/home/u/a.jpg</name><commenter>"
              "me@home</commenter><comment>Nice &lt;b&gt;&amp;</comment><commenttime>5-Jan 03:07 PM"
              "</commenttime></commentrec><commentrec><commentid>3</commentid><name>/home/u/a.jpg"
              "</name><commenter>you@there</commenter><comment>late</comment><commenttime>6-Jan "
              "12:07 AM</commenttime></commentrec></comments>",
              xml);
    // With a profile logged in, a file without comments gives an empty root element; without a
    // profile the result is an empty string.
    EXPECT_EQ("<comments></comments>", comments.getCommentRecordsXML("/home/u/none.jpg"));
    EXPECT_TRUE(comments.commentRecordRemove(1));
    // Removing an unknown id still returns true, so the result does not prove that a row was
    // deleted.
    EXPECT_TRUE(comments.commentRecordRemove(77));  // no such comment
    EXPECT_EQ("1", Orvane::Test::xmlText(comments.getCommentRecordsXML("/home/u/a.jpg"),
                                         "count(/comments/commentrec)"));
}

TEST_F(RecordManagersTest, Tags)
{
    EXPECT_TRUE(tags.tagRecordAdd(TagRecordPtr(new TagRecord("/a", "holiday"))));
    // Takes id 2 under another name, which leaves ids 1 and 3 for "/a".
    EXPECT_TRUE(tags.tagRecordAdd(TagRecordPtr(new TagRecord("/b", "x"))));
    EXPECT_TRUE(tags.tagRecordAdd(TagRecordPtr(new TagRecord("/a", "\"best\" & <worst>"))));
    const std::string xml = tags.getTagRecordsXML("/a");
    EXPECT_TRUE(Orvane::Test::xmlWellFormed(xml)) << xml;
    EXPECT_EQ("<tags><tagrec><tagid>1</tagid><name>/a</name><tag>holiday</tag></tagrec><tagrec>"
              "<tagid>3</tagid><name>/a</name><tag>&quot;best&quot; &amp; &lt;worst&gt;</tag>"
              "</tagrec></tags>",
              xml);
    EXPECT_EQ("<tags></tags>", tags.getTagRecordsXML("/c"));
    EXPECT_TRUE(tags.tagRecordRemove(1));
    // The row is already gone, yet a repeated removal succeeds as well.
    EXPECT_TRUE(tags.tagRecordRemove(1));
    EXPECT_EQ("1", Orvane::Test::xmlText(tags.getTagRecordsXML("/a"), "count(/tags/tagrec)"));
}

TEST_F(RecordManagersTest, Favorites)
{
    Orvane::Test::TempDir files;
    // Three kinds of file give the "pictures" filter below one match and two entries to leave out.
    Orvane::Test::writeFile(files.file("song.mp3"), "ID3");
    Orvane::Test::writeFile(files.file("photo.jpg"), "\xff\xd8\xff");
    Orvane::Test::writeFile(files.file("notes.txt"), "text");

    int id = 0;
    ASSERT_TRUE(favorites.addFavoriteList("Best & <worst>", id));
    EXPECT_EQ(1, id);
    int found = 0;
    EXPECT_TRUE(favorites.doesFavoriteListExist("Best & <worst>", found));
    EXPECT_EQ(1, found);
    EXPECT_FALSE(favorites.doesFavoriteListExist("none", found));
    // A failed lookup overwrites the output with -1, so the 1 found before does not linger.
    EXPECT_EQ(-1, found);
    const std::string lists = favorites.getFavoriteListsXML();
    EXPECT_TRUE(Orvane::Test::xmlWellFormed(lists)) << lists;
    // A list added without a parent is reported with parent id -1.
    EXPECT_EQ("-1", Orvane::Test::xmlText(lists, "/favoritelists/favoritelist/parentid"));

    EXPECT_TRUE(favorites.setFavorite(id, files.file("notes.txt"), 0));
    EXPECT_TRUE(favorites.setFavorite(id, files.file("song.mp3"), 0));
    EXPECT_TRUE(favorites.setFavorite(id, files.file("photo.jpg"), 0));
    EXPECT_TRUE(favorites.updateFavoriteOrder(id, files.file("photo.jpg"), 0));
    // Unlike the removal of an unknown comment or tag, reordering a file that is not in the list
    // returns false.
    EXPECT_FALSE(favorites.updateFavoriteOrder(id, files.file("missing.jpg"), 0));
    EXPECT_TRUE(favorites.doesFavoriteExist(id, files.file("song.mp3")));

    // An empty type means no filter, so all three entries come back.
    const std::string all = favorites.getFavoriteRecordsXML(id, "");
    EXPECT_TRUE(Orvane::Test::xmlWellFormed(all)) << all;
    EXPECT_EQ("3", Orvane::Test::xmlText(all, "count(/entries/entry)"));
    const std::string pictures = favorites.getFavoriteRecordsXML(id, "pictures");
    EXPECT_EQ("1", Orvane::Test::xmlText(pictures, "count(/entries/entry)")) << pictures;
    EXPECT_NE(std::string::npos, pictures.find("photo.jpg"));
    // XPath counts from 1, and the text of a whole entry joins all its fields, hence the search
    // for the file name instead of an exact match.
    const std::string order = Orvane::Test::xmlText(all, "/entries/entry[1]");
    EXPECT_NE(std::string::npos, order.find("photo.jpg")) << all;  // moved to the front

    EXPECT_TRUE(favorites.unsetFavorite(id, files.file("song.mp3")));
    EXPECT_FALSE(favorites.doesFavoriteExist(id, files.file("song.mp3")));
    EXPECT_TRUE(favorites.updateFavoriteList(id, "Renamed"));
    // The rename keeps the id, which is then used to delete the list.
    EXPECT_TRUE(favorites.doesFavoriteListExist("Renamed", found));
    // The list still holds photo.jpg and notes.txt here; it need not be emptied before it is
    // deleted.
    EXPECT_TRUE(favorites.deleteFavoriteList(id));
    EXPECT_EQ("<favoritelists></favoritelists>", favorites.getFavoriteListsXML());
}

TEST_F(RecordManagersTest, WithoutAProfile)
{
    // One comment, one tag and one list are stored before the log-out, so the refused changes
    // below have real rows they could have damaged.
    comments.commentRecordAdd(CommentRecordPtr(new CommentRecord("/a", "me", "c")));
    tags.tagRecordAdd(TagRecordPtr(new TagRecord("/a", "t")));
    int id = 0;
    favorites.addFavoriteList("list", id);
    logOut();

    EXPECT_FALSE(comments.commentRecordAdd(CommentRecordPtr(new CommentRecord("/a", "me", "d"))));
    EXPECT_FALSE(comments.commentRecordRemove(1));
    // Comments and tags answer with an empty string when nobody is logged in, whereas favourites
    // still return their empty root elements.
    EXPECT_EQ("", comments.getCommentRecordsXML("/a"));
    EXPECT_FALSE(tags.tagRecordAdd(TagRecordPtr(new TagRecord("/a", "u"))));
    EXPECT_FALSE(tags.tagRecordRemove(1));
    EXPECT_EQ("", tags.getTagRecordsXML("/a"));
    int other = 5;
    EXPECT_FALSE(favorites.addFavoriteList("more", other));
    EXPECT_FALSE(favorites.doesFavoriteListExist("list", other));
    EXPECT_FALSE(favorites.updateFavoriteList(id, "x"));
    EXPECT_FALSE(favorites.deleteFavoriteList(id));
    EXPECT_FALSE(favorites.setFavorite(id, "/a", 0));
    EXPECT_FALSE(favorites.doesFavoriteExist(id, "/a"));
    EXPECT_FALSE(favorites.unsetFavorite(id, "/a"));
    EXPECT_FALSE(favorites.updateFavoriteOrder(id, "/a", 0));
    EXPECT_EQ("<favoritelists></favoritelists>", favorites.getFavoriteListsXML());
    EXPECT_EQ("<entries></entries>", favorites.getFavoriteRecordsXML(id, ""));

    logIn();
    // One row means that "d" was not stored and that the refused removal left row 1 alone. The
    // first character is compared because the query text ends each row with a line break.
    EXPECT_EQ("1", query("select count(*) from COMMENT_RECORDS;").substr(0, 1));
    EXPECT_EQ("1", query("select count(*) from TAG_RECORDS;").substr(0, 1));
    // The name is still "list" and stands alone, so the refused rename, deletion and second add
    // left no trace.
    EXPECT_EQ("list\n", query("select NAME from FAVORITE_LISTS;"));
}
