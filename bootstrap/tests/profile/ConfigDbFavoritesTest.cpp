// Favourite lists and their entries in the profile database.

#include "ConfigDbFixture.h"
#include "support/CapturedLog.h"
#include "support/XmlLint.h"

using namespace Orvane;

namespace {

// The tests create lists and entries through ConfigDb and check the order of a list as one string,
// read from the file by the sqlite3 tool and not by the code under test. An ordering of 0 given to
// setFavorite means "append", while any other value is stored as given. Moving an entry shifts the
// ones at or after its new place, and removing one renumbers the rest from 0. Writes that touch
// several rows must take effect completely or not at all, which triggers in the file put to the
// test.
class ConfigDbFavoritesTest : public Test::ConfigDbFixture {
protected:
    // "name:ordering " of the list's entries, by ordering.
    std::string orderings(int listID)
    {
        // Sorting by ID after ORDERING keeps the string stable even if two entries share an
        // ordering.
        std::string out = query("select NAME || ':' || ORDERING from FAVORITE_RECORD_DATA where "
                                "FAVORITELISTID=" +
                                std::to_string(listID) + " order by ORDERING, ID;");
        // sqlite3 ends each row with a newline, so after the swap the last entry has a trailing
        // space too: "/a:0 /b:1 ". An empty list gives "".
        for (char& c : out)
            if (c == '\n') c = ' ';
        return out;
    }

    int list(const std::string& name)
    {
        // A value no list gets, so an id that was not filled in shows up in the caller's checks.
        int id = -5;
        EXPECT_TRUE(db.addFavoriteList(name, id));
        return id;
    }
};

TEST_F(ConfigDbFavoritesTest, Lists)
{
    EXPECT_EQ("<favoritelists></favoritelists>", db.getFavoriteListsXML());
    int id = 0;
    EXPECT_FALSE(db.doesFavoriteListExist("Music", id));
    // A miss overwrites the id with -1; the 0 from before does not survive.
    EXPECT_EQ(-1, id);

    const int music = list("Music");
    const int odd = list("a<b & 'c'");
    // Ids count up from 1 in a fresh file, which the query for ID=2 below relies on.
    EXPECT_EQ(1, music);
    EXPECT_EQ(2, odd);
    EXPECT_TRUE(db.doesFavoriteListExist("a<b & 'c'", id));
    EXPECT_EQ(2, id);
    // The table holds the name raw, apostrophes included; escaping happens only when XML is built.
    EXPECT_EQ("2|a<b & 'c'|-1\n",
              query("select ID, NAME, PARENTID from FAVORITE_LISTS where ID=2;"));

    // The names are outside text: escaped in the XML.
    const std::string xml = db.getFavoriteListsXML();
    EXPECT_EQ("<favoritelists><favoritelist><id>1</id><name>Music</name><parentid>-1</parentid>"
              "</favoritelist><favoritelist><id>2</id><name>a&lt;b &amp; &apos;c&apos;</name>"
              "<parentid>-1</parentid></favoritelist></favoritelists>",
              xml);
    EXPECT_TRUE(Orvane::Test::xmlWellFormed(xml));

    EXPECT_TRUE(db.updateFavoriteList(music, "Songs"));
    // No list has id 99: true means that the statement ran, not that a row was changed.
    EXPECT_TRUE(db.updateFavoriteList(99, "nobody"));
    EXPECT_TRUE(db.doesFavoriteListExist("Songs", id));
    // Renaming keeps the id, so the entries stay attached to their list.
    EXPECT_EQ(music, id);
}

TEST_F(ConfigDbFavoritesTest, OrderingsAfterSetReorderAndUnset)
{
    const int one = list("one");
    const int two = list("two");
    ASSERT_TRUE(db.setFavorite(one, "/a", 0));  // empty list: 0
    ASSERT_TRUE(db.setFavorite(one, "/b", 0));  // after the entries: highest plus one
    ASSERT_TRUE(db.setFavorite(one, "/c", 0));
    ASSERT_TRUE(db.setFavorite(two, "/x", 0));  // another list starts at 0 again
    EXPECT_EQ("/a:0 /b:1 /c:2 ", orderings(one));
    ASSERT_TRUE(db.setFavorite(one, "/it's", 7));  // a given ordering is kept
    ASSERT_TRUE(db.setFavorite(one, "/d", 0));
    // Appending takes the highest ordering plus one, not the number of entries: after 7 comes 8,
    // although only four entries were there.
    EXPECT_EQ("/a:0 /b:1 /c:2 /it's:7 /d:8 ", orderings(one));
    EXPECT_TRUE(db.doesFavoriteExist(one, "/it's"));
    EXPECT_FALSE(db.doesFavoriteExist(two, "/it's"));

    // Each move starts from the result of the one before, so the rows cannot be reordered. Moving
    // /c to 0 lifts every other entry by one: /a 0 to 1, /b 1 to 2, /it's 7 to 8, /d 8 to 9.
    // Moving /d to 2 then lifts /b to 3 and /it's to 9 but leaves /a at 1. Moving /a to 9 lifts
    // only /it's, to 10, and the gap left at 1 is not closed.
    const struct {
        const char* path;
        int ordering;
        bool found;
        const char* after;
    } moves[] = {
        {"/c", 0, true, "/c:0 /a:1 /b:2 /it's:8 /d:9 "},
        {"/d", 2, true, "/c:0 /a:1 /d:2 /b:3 /it's:9 "},
        {"/a", 9, true, "/c:0 /d:2 /b:3 /a:9 /it's:10 "},
        {"/nothere", 0, false, "/c:0 /d:2 /b:3 /a:9 /it's:10 "},
        {"/x", 0, false, "/c:0 /d:2 /b:3 /a:9 /it's:10 "},  // in the other list
    };
    for (const auto& m : moves) {
        SCOPED_TRACE(m.path);
        // An entry that is not in this list gives false, and the others must not have been shifted
        // to make room for it.
        EXPECT_EQ(m.found, db.updateFavoriteOrder(one, m.path, m.ordering));
        EXPECT_EQ(m.after, orderings(one));
    }

    // Unsetting renumbers what is left from 0, in its order.
    ASSERT_TRUE(db.unsetFavorite(one, "/d"));
    // The orderings 0, 3, 9 and 10 that remain become 0, 1, 2 and 3, so the gaps left by moves
    // close here.
    EXPECT_EQ("/c:0 /b:1 /a:2 /it's:3 ", orderings(one));
    // Removing an entry that is not there counts as success.
    ASSERT_TRUE(db.unsetFavorite(one, "/absent"));
    EXPECT_EQ("/c:0 /b:1 /a:2 /it's:3 ", orderings(one));
    ASSERT_TRUE(db.unsetFavorite(one, "/it's"));
    ASSERT_TRUE(db.setFavorite(one, "/e", 0));
    EXPECT_EQ("/c:0 /b:1 /a:2 /e:3 ", orderings(one));
    // The second list kept its ordering through all the moves and removals in the first.
    EXPECT_EQ("/x:0 ", orderings(two));
}

TEST_F(ConfigDbFavoritesTest, DeleteListRemovesItsEntries)
{
    const int one = list("one");
    const int two = list("two");
    ASSERT_TRUE(db.setFavorite(one, "/a", 0));
    ASSERT_TRUE(db.setFavorite(two, "/b", 0));
    ASSERT_TRUE(db.deleteFavoriteList(one));
    EXPECT_EQ("2|two\n", query("select ID, NAME from FAVORITE_LISTS;"));
    EXPECT_EQ("/b\n", query("select NAME from FAVORITE_RECORD_DATA;"));
    EXPECT_EQ(std::string::npos, db.getFavoriteListsXML().find("<name>one</name>"));
    // An unknown id is no error for a delete either.
    EXPECT_TRUE(db.deleteFavoriteList(42));
}

TEST_F(ConfigDbFavoritesTest, FailedMultiRowWritesChangeNothing)
{
    const int one = list("one");
    ASSERT_TRUE(db.setFavorite(one, "/a", 0));
    ASSERT_TRUE(db.setFavorite(one, "/b", 0));
    ASSERT_TRUE(db.setFavorite(one, "/c", 0));
    // Entries can be deleted, the list cannot: the deleted entries must come back.
    Orvane::Test::runTool("sqlite3",
                          {path, "CREATE TRIGGER keep_lists BEFORE DELETE ON FAVORITE_LISTS BEGIN "
                                 "SELECT RAISE(ABORT, 'refused'); END;"
                                 "CREATE TRIGGER keep_order BEFORE UPDATE ON FAVORITE_RECORD_DATA "
                                 "BEGIN SELECT RAISE(ABORT, 'refused'); END;"});
    // Started after the setup, so the count below covers just the three refused writes. It hides
    // the fixture's member of the same name.
    Orvane::Test::CapturedLog log("UserManager");
    // RAISE(ABORT) undoes only the statement that fired the trigger. The entries deleted by an
    // earlier statement come back only if deleteFavoriteList rolls back its whole transaction.
    EXPECT_FALSE(db.deleteFavoriteList(one));
    EXPECT_EQ("/a:0 /b:1 /c:2 ", orderings(one));
    // The delete succeeds, the renumbering is refused: the entry must come back.
    EXPECT_FALSE(db.unsetFavorite(one, "/a"));
    EXPECT_EQ("/a:0 /b:1 /c:2 ", orderings(one));
    EXPECT_FALSE(db.updateFavoriteOrder(one, "/c", 0));
    EXPECT_EQ("/a:0 /b:1 /c:2 ", orderings(one));
    const auto lines = log.lines();
    ASSERT_EQ(3u, lines.size());
    // 43 is the length of the expected prefix, colon included; the database's own message follows
    // it and is not compared.
    EXPECT_EQ("Orvane::Misc::ConfigDb::deleteFavoriteList:", lines[0].text.substr(0, 43));
    EXPECT_EQ(0u, lines[1].text.find("Orvane::Misc::ConfigDb::unsetFavorite:"));
    // No transaction stays open: a plain write lands.
    EXPECT_TRUE(db.setFavorite(one, "/d", 0));
    // The insert passes because keep_order guards updates only, and appending changes no existing
    // row.
    EXPECT_EQ("/a:0 /b:1 /c:2 /d:3 ", orderings(one));
}

TEST_F(ConfigDbFavoritesTest, EntriesXMLKeepsWhatExistsAndPassesTheFilter)
{
    const std::string song = dir.file("song.mp3");
    const std::string photo = dir.file("photo & co.jpg");
    const std::string doc = dir.file("notes.txt");
    Orvane::Test::writeFile(song, "mp3");
    Orvane::Test::writeFile(photo, "jpg");
    Orvane::Test::writeFile(doc, "txt");
    const int one = list("one");
    ASSERT_TRUE(db.setFavorite(one, doc, 0));
    // This file is never created; setFavorite accepts the path all the same, and the listing has
    // to drop it.
    ASSERT_TRUE(db.setFavorite(one, dir.file("gone.jpg"), 0));
    ASSERT_TRUE(db.setFavorite(one, photo, 0));
    ASSERT_TRUE(db.setFavorite(one, dir.file(".hidden.jpg"), 0));
    ASSERT_TRUE(db.setFavorite(one, song, 0));
    // The hidden file does exist by the time of the listing, so it is its name that keeps it out,
    // not its absence.
    Orvane::Test::writeFile(dir.file(".hidden.jpg"), "x");
    // Added last at 4, the song moves to 0 and pushes the notes to 1 and the photo to 3, so it is
    // expected first.
    ASSERT_TRUE(db.updateFavoriteOrder(one, song, 0));

    // An empty filter lets every kind through; the text file appears under that one only.
    const struct {
        const char* filter;
        const char* names;
    } cases[] = {
        {"", "song.mp3\nnotes.txt\nphoto & co.jpg\n"},
        {"pictures", "photo & co.jpg\n"},
        {"audio", "song.mp3\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        const std::string xml = db.getFavoriteRecordsXML(one, c.filter);
        ASSERT_EQ(0u, xml.find("<entries><entry>"));
        ASSERT_TRUE(Orvane::Test::xmlWellFormed(xml)) << xml;
        // The names as a parser reads them, one a line.
        std::string expected;
        const int count = std::stoi(Orvane::Test::xmlText(xml, "count(//entry/name)"));
        // XPath counts nodes from 1, hence the loop's bounds.
        for (int i = 1; i <= count; ++i)
            expected += Orvane::Test::xmlText(xml, "(//entry/name)[" + std::to_string(i) + "]") +
                        "\n";
        EXPECT_EQ(c.names, expected);
    }
    const std::string all = db.getFavoriteRecordsXML(one, "");
    // The id is that of the fifth insert while the order is 0 from the move: the XML reports both,
    // and neither is the position among the entries shown.
    EXPECT_NE(std::string::npos, all.find("<favoritelistid>" + std::to_string(one) +
                                          "</favoritelistid><favoriteid>5</favoriteid><order>0"
                                          "</order>"));
    EXPECT_EQ("<entries></entries>", db.getFavoriteRecordsXML(99, ""));
}

TEST_F(ConfigDbFavoritesTest, WithoutConnection)
{
    // Created while the file is open, so the failures below come from the missing connection and
    // not from an unknown id.
    const int one = list("one");
    db.closeDB();
    int id = 7;
    EXPECT_FALSE(db.addFavoriteList("x", id));
    // A failed add leaves the caller's id alone, whereas the look-up below resets it to -1.
    EXPECT_EQ(7, id);
    EXPECT_FALSE(db.doesFavoriteListExist("one", id));
    EXPECT_EQ(-1, id);
    EXPECT_FALSE(db.updateFavoriteList(one, "x"));
    EXPECT_FALSE(db.deleteFavoriteList(one));
    // The XML getters have no error result: without a connection they answer the same empty root
    // element as for no data.
    EXPECT_EQ("<favoritelists></favoritelists>", db.getFavoriteListsXML());
    EXPECT_FALSE(db.setFavorite(one, "/a", 0));
    EXPECT_FALSE(db.unsetFavorite(one, "/a"));
    EXPECT_FALSE(db.doesFavoriteExist(one, "/a"));
    EXPECT_FALSE(db.updateFavoriteOrder(one, "/a", 0));
    EXPECT_EQ("<entries></entries>", db.getFavoriteRecordsXML(one, ""));
}

}  // namespace
