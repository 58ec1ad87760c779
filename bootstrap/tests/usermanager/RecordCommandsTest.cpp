// The comment, tag, favourite and path-filter commands on a real profile database: a profile laid
// out on disk and logged in through the real profile manager, whose owner's record managers keep
// the rows. Every document is read back with xmllint.

#include "usermanager/AccountFixture.h"
#include "usermanager/FileCommandSupport.h"

#include "orvane/profile/ConfigDb.h"
#include "orvane/profile/RootListManager.h"
#include "orvane/profile/RootListManagerAccessor.h"
#include "orvane/util/PathContainment.h"

#include <Poco/File.h>

#include <set>

using namespace Orvane;
using namespace Orvane::Test;

namespace {

/// A query and the result its command answers.
struct Step {
    std::string query;
    const char* result;
};

class RecordCommandsTest : public ProfileServiceTest {
protected:
    RecordCommandsTest()
    {
        Orvane::RootListManager()->enableRoots(false);
        startService();

        // The own identity carries a "~" part, as a second computer of one user does.
        const ProfileFixture ann{"ann", keyOf("pass phrase"), "Ann", "a hint", "ann@example.org"};
        layOutProfile(root, ann);
        Misc::ConfigDb db;
        EXPECT_TRUE(db.openDB(root.database("ann"), ann.key));
        db.setConfigValue("PROFILE", "PEERID", "ann~laptop@127.0.0.1");
        db.closeDB();
        std::string message;
        EXPECT_TRUE(profiles->loginProfile("ann", ann.key, root.path(), false, message)) << message;
    }
    ~RecordCommandsTest() override { stopService(); }

    /// The body of the one answer to the command, sent with the query and the role (source 70,
    /// this computer).
    std::string ask(const std::string& operation, const std::string& query, int role = 100,
                    int source = 70)
    {
        Data::MessagePtr request = webCommand(operation, "", query, source, role);
        System::SyncProxyTokenPtr token = Orvane::SyncProxyService()->SyncProxyMessage(request);
        const std::vector<Data::MessagePtr> replies = collectReplies(*token);
        if (replies.size() != 1) {
            ADD_FAILURE() << "replies to " << operation << ": " << replies.size();
            return std::string();
        }
        return bodyOf(replies[0]);
    }

    /// The envelope of the command's answer.
    Envelope envelope(const std::string& operation, const std::string& query, int role = 100)
    {
        return envelopeOf(ask(operation, query, role));
    }

    /// A document answer, checked well formed.
    std::string document(const std::string& operation, const std::string& query)
    {
        const std::string text = ask(operation, query);
        EXPECT_TRUE(xmlWellFormed(text)) << text;
        return text;
    }

    /// Sends each step's query to `operation`: every answer is of `type` (the operation when
    /// empty), with the step's result and no message.
    void expectResults(const std::string& operation, const std::vector<Step>& steps,
                       const std::string& type = "")
    {
        for (const Step& s : steps) {
            SCOPED_TRACE(s.query);
            const Envelope answer = envelope(operation, s.query);
            EXPECT_EQ(type.empty() ? operation : type, answer.type);
            EXPECT_EQ(s.result, answer.result);
            EXPECT_EQ("", answer.message);
        }
    }

    static int count(const std::string& xml, const std::string& path)
    {
        return std::stoi(xmlText(xml, "count(" + path + ")"));
    }
};

TEST_F(RecordCommandsTest, Comments)
{
    LogTap log("UserManager");
    const std::string item = "name=" + formValue("/srv/photos/a b.jpg");
    const std::vector<Step> adds = {
        {item + "&comment=first", "1"},              // commenter: the own user, before "~"
        {item + "&commenter=&comment=second", "1"},  // an empty commenter is kept
        {item + "&commenter=Bob&comment=" + formValue("<b> & 'c'"), "1"},
        {item + "&comment=first", "1"},  // a duplicate is a second comment
        {item, "0"},                     // no comment
        {"comment=lost", "0"},           // no name
    };
    expectResults("addcomment", adds);
    EXPECT_TRUE(hasLine(log.lines(), " Object Name [/srv/photos/a b.jpg] commenter [ann] "
                                     "comment [first]"));
    EXPECT_FALSE(hasLine(log.lines(), "comment [lost]"));
    int traced = 0;  // one per comment stored: none for the two refused
    for (const auto& line : log.lines())
        if (line.text.find(" Object Name [") != std::string::npos) ++traced;
    EXPECT_EQ(4, traced);
    EXPECT_TRUE(hasLine(log.lines(), "UserManager:Orvane::System::UserManager::onAddComment "
                                     "Exception ["));

    std::string list = document("getcomments", item);
    ASSERT_EQ(4, count(list, "/comments/commentrec"));
    const char* const commenters[] = {"ann", "", "Bob", "ann"};
    const char* const texts[] = {"first", "second", "<b> & 'c'", "first"};
    std::set<std::string> ids;
    for (int i = 0; i < 4; ++i) {
        const std::string at = "/comments/commentrec[" + std::to_string(i + 1) + "]/";
        EXPECT_EQ("/srv/photos/a b.jpg", xmlText(list, at + "name"));
        EXPECT_EQ(commenters[i], xmlText(list, at + "commenter"));
        EXPECT_EQ(texts[i], xmlText(list, at + "comment"));
        EXPECT_NE("", xmlText(list, at + "commenttime"));
        ids.insert(xmlText(list, at + "commentid"));
    }
    EXPECT_EQ(4u, ids.size());

    // Names are compared exactly; a missing name is the default document.
    for (const std::string& other :
         {std::string("/SRV/photos/a b.jpg"), std::string("/srv/photos/a b.jpg/")})
        EXPECT_EQ("<comments></comments>", ask("getcomments", "name=" + formValue(other)));
    EXPECT_EQ("<comments></comments>", ask("getcomments", ""));

    // Only a whole decimal number is an id; an unknown id is removed "successfully".
    const std::string first = xmlText(list, "/comments/commentrec[1]/commentid");
    const std::vector<Step> removes = {
        {"commentid=abc", "0"},         {"commentid=", "0"}, {"commentid=" + first + "x", "0"},
        {"commentid=%20" + first, "0"}, {"", "0"},           {"commentid=99999", "1"},
        {"commentid=" + first, "1"},
    };
    expectResults("removecomment", removes);
    EXPECT_TRUE(hasLine(log.lines(), "UserManager:Orvane::System::UserManager::onRemoveComment "
                                     "Exception ["));
    EXPECT_TRUE(hasLine(log.lines(), "UserManager: Removing comment id " + first));
    list = document("getcomments", item);
    EXPECT_EQ(3, count(list, "/comments/commentrec"));
    EXPECT_EQ("second", xmlText(list, "/comments/commentrec[1]/comment"));
}

TEST_F(RecordCommandsTest, Tags)
{
    LogTap log("UserManager");
    const std::string item = "name=" + formValue("/srv/a&b.txt");
    const std::vector<Step> adds = {
        {item + "&tag=red", "1"},
        {item + "&tag=red", "1"},  // the same tag twice: two records
        {item + "&tag=" + formValue("<x>"), "1"},
        {item, "0"},
        {"tag=red", "0"},
    };
    expectResults("addtag", adds);
    EXPECT_TRUE(hasLine(log.lines(), "UserManager: Name [/srv/a&b.txt]  tag [red]"));

    std::string list = document("gettags", item);
    ASSERT_EQ(3, count(list, "/tags/tagrec"));
    EXPECT_EQ("red", xmlText(list, "/tags/tagrec[1]/tag"));
    EXPECT_EQ("red", xmlText(list, "/tags/tagrec[2]/tag"));
    EXPECT_EQ("<x>", xmlText(list, "/tags/tagrec[3]/tag"));
    EXPECT_EQ("/srv/a&b.txt", xmlText(list, "/tags/tagrec[1]/name"));
    const std::string first = xmlText(list, "/tags/tagrec[1]/tagid");
    EXPECT_NE(first, xmlText(list, "/tags/tagrec[2]/tagid"));

    EXPECT_EQ("<tags></tags>", ask("gettags", "name=/srv/other"));
    EXPECT_EQ("<tags></tags>", ask("gettags", ""));

    const std::vector<Step> removes = {
        {"tagid=red", "0"},
        {"tagid=1.0", "0"},
        {"", "0"},
        {"tagid=%2B" + first, "1"},
    };
    expectResults("removetag", removes);
    EXPECT_TRUE(hasLine(log.lines(), "UserManager: Removing tag id " + first));
    list = document("gettags", item);
    EXPECT_EQ(2, count(list, "/tags/tagrec"));
    EXPECT_NE(first, xmlText(list, "/tags/tagrec[1]/tagid"));
}

TEST_F(RecordCommandsTest, FavouritesAndTheDefaultList)
{
    LogTap log("UserManager");
    TempDir files;
    const std::string base = Util::canonicalPath(files.path());
    for (const char* name : {"photo.jpg", "song.mp3", "notes.txt", ".hidden.jpg"})
        writeFile(base + "/" + name, "x");
    const auto path = [&base](const char* name) { return formValue(base + "/" + name); };

    EXPECT_EQ("<favoritelists></favoritelists>", document("getallfavoritelists", ""));

    // Without "id" the path goes to "Default", made on first use and found afterwards.
    struct Set {
        std::string query;
        const char* result;
        const char* message;
    };
    const Set sets[] = {
        {"name=" + path("photo.jpg"), "1", ""},
        {"name=" + path("photo.jpg"), "0", "duplicate"},
        {"name=" + path("song.mp3") + "&order=1", "1", ""},
        {"name=" + path(".hidden.jpg") + "&order=2", "1", ""},
        {"name=" + path("notes.txt") + "&id=abc", "1", ""},  // atoi: list 0, not "Default"
        {"id=1", "0", ""},                                   // no name
    };
    for (const Set& s : sets) {
        SCOPED_TRACE(s.query);
        const Envelope answer = envelope("setfavorite", s.query);
        EXPECT_EQ("setfavorite", answer.type);
        EXPECT_EQ(s.result, answer.result);
        EXPECT_EQ(s.message, answer.message);
    }
    EXPECT_TRUE(hasLine(log.lines(), "UserManager: Name [" + base +
                                         "/photo.jpg]  setting "
                                         "favorite "));
    std::string lists = document("getallfavoritelists", "");
    ASSERT_EQ(1, count(lists, "/favoritelists/favoritelist"));
    EXPECT_EQ("Default", xmlText(lists, "/favoritelists/favoritelist/name"));
    EXPECT_EQ("-1", xmlText(lists, "/favoritelists/favoritelist/parentid"));
    const std::string defaultID = xmlText(lists, "/favoritelists/favoritelist/id");

    // The hidden file has no entry; the filters keep pictures or audio by extension.
    const std::string inDefault = "id=" + defaultID;
    std::string entries = document("getfavoritesinlist", inDefault);
    ASSERT_EQ(2, count(entries, "/entries/entry"));
    EXPECT_EQ("photo.jpg", xmlText(entries, "/entries/entry[1]/name"));
    EXPECT_EQ("song.mp3", xmlText(entries, "/entries/entry[2]/name"));
    EXPECT_EQ(defaultID, xmlText(entries, "/entries/entry[1]/favoritelistid"));
    EXPECT_EQ("photo.jpg", xmlText(document("getfavoritesinlist", inDefault + "&filter=pictures"),
                                   "/entries/entry/name"));
    EXPECT_EQ("song.mp3", xmlText(document("getfavoritesinlist", inDefault + "&filter=audio"),
                                  "/entries/entry/name"));
    EXPECT_EQ("notes.txt", xmlText(document("getfavoritesinlist", "id=0"), "/entries/entry/name"));
    EXPECT_EQ("<entries></entries>", ask("getfavoritesinlist", "filter=audio"));  // no id

    // Moving, and taking out a path the list does not hold.
    const std::vector<Step> edits = {
        {"name=" + path("song.mp3") + "&id=" + defaultID + "&order=0", "1"},
        {"name=" + path("notes.txt") + "&id=" + defaultID + "&order=0", "0"},
        {"name=" + path("song.mp3") + "&id=" + defaultID, "0"},  // no order
    };
    expectResults("updatefavoriteorder", edits);
    EXPECT_EQ("song.mp3",
              xmlText(document("getfavoritesinlist", inDefault), "/entries/entry[1]/name"));
    EXPECT_EQ("1",
              envelope("unsetfavorite", "name=" + path("notes.txt") + "&id=" + defaultID).result);
    EXPECT_EQ("0", envelope("unsetfavorite", "name=" + path("song.mp3")).result);  // no id
    const Envelope unset = envelope("unsetfavorite", "name=" + path("song.mp3") + "&" + inDefault);
    EXPECT_EQ("unsetfavorite", unset.type);
    EXPECT_EQ("1", unset.result);

    // A deleted file drops out of the list's entries.
    Poco::File(base + "/photo.jpg").remove();
    EXPECT_EQ("<entries></entries>", document("getfavoritesinlist", inDefault));
}

TEST_F(RecordCommandsTest, FavouriteLists)
{
    LogTap log("UserManager");
    const Envelope added = envelope("addfavoritelist", "name=" + formValue("Trips & <more>"));
    EXPECT_EQ("addfavoritelist", added.type);
    EXPECT_EQ("1", added.result);
    ASSERT_FALSE(added.message.empty());
    EXPECT_EQ(std::string::npos, added.message.find_first_not_of("0123456789"));
    const std::string id = added.message;

    const Envelope again = envelope("addfavoritelist", "name=" + formValue("Trips & <more>"));
    EXPECT_EQ("0", again.result);
    EXPECT_EQ("", again.message);
    EXPECT_TRUE(hasLine(log.lines(), "UserManager:Orvane::System::UserManager::OnAddFavoriteList "
                                     "FavoriteList already exists "));
    EXPECT_EQ("0", envelope("addfavoritelist", "").result);

    std::string lists = document("getallfavoritelists", "");
    ASSERT_EQ(1, count(lists, "/favoritelists/favoritelist"));
    EXPECT_EQ("Trips & <more>", xmlText(lists, "/favoritelists/favoritelist/name"));
    EXPECT_EQ(id, xmlText(lists, "/favoritelists/favoritelist/id"));

    struct Change {
        const char* operation;
        std::string query;
        const char* result;
    };
    const Change changes[] = {
        {"updatefavoritelist", "id=" + id + "&name=Holidays", "1"},
        {"updatefavoritelist", "id=99999&name=Nowhere", "1"},  // no such list: still success
        {"updatefavoritelist", "id=" + id, "0"},               // no name
        {"removefavoritelist", "id=99999", "1"},
        {"removefavoritelist", "", "0"},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(std::string(c.operation) + " " + c.query);
        const Envelope answer = envelope(c.operation, c.query);
        EXPECT_EQ(c.operation, answer.type);
        EXPECT_EQ(c.result, answer.result);
        EXPECT_EQ("", answer.message);
    }
    lists = document("getallfavoritelists", "");
    EXPECT_EQ("Holidays", xmlText(lists, "/favoritelists/favoritelist/name"));
    EXPECT_EQ("1", envelope("removefavoritelist", "id=" + id).result);
    EXPECT_EQ("<favoritelists></favoritelists>", document("getallfavoritelists", ""));
    EXPECT_TRUE(hasLine(log.lines(), id + ": Removing Favorite List "));
}

// Guests reach none of the records: the two commands outside the gate give them harmless answers,
// the others the gate's refusal.
TEST_F(RecordCommandsTest, GuestsGetNothing)
{
    struct Case {
        const char* operation;
        std::string query;
        std::string expected;
    };
    const std::string badRole = "<commands><command><type>AuthenticationFailed</type><result>0"
                                "</result><message>Bad Role</message></command></commands>";
    const Case cases[] = {
        {"setfavorite", "name=/srv/a",
         "<commands><command><type>setfavorite</type><result>0</result><message></message>"
         "</command></commands>"},
        {"getallfavoritelists", "", "<favoritelists></favoritelists>"},
        {"addfavoritelist", "name=x", badRole},
        {"getfavoritesinlist", "id=1", badRole},
        {"addcomment", "name=a&comment=b", badRole},
        {"gettags", "name=a", badRole},
        {"addpathfilter", "filter=x", badRole},
        {"getpathfilter", "", badRole},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        const std::string reply = ask(c.operation, c.query, 30);
        EXPECT_TRUE(xmlWellFormed(reply)) << reply;
        EXPECT_EQ(c.expected, reply);
    }
    // Nothing was stored on the guests' behalf.
    EXPECT_EQ("<favoritelists></favoritelists>", document("getallfavoritelists", ""));
    EXPECT_EQ("<filters></filters>", document("getpathfilter", ""));
}

// The two commands outside the gate apply its tests themselves; a query that cannot be decoded
// is still answered, and changes nothing.
TEST_F(RecordCommandsTest, RefusalsAndUnreadableQueries)
{
    LogTap root("");
    for (const char* operation : {"setfavorite", "getallfavoritelists"}) {
        SCOPED_TRACE(operation);
        const Envelope answer = envelopeOf(ask(operation, "name=/srv/a", 100, 50));
        EXPECT_EQ("AuthenticationFailed", answer.type);
        EXPECT_EQ("Bad Source", answer.message);
    }
    EXPECT_TRUE(
        hasLine(root.lines(), "Authentication Error: Orvane::System::UserManager::onSetFavorite"));

    for (const char* operation : {"addpathfilter", "addcomment", "setfavorite"}) {
        SCOPED_TRACE(operation);
        const Envelope answer = envelopeOf(ask(operation, "filter=%zz&name=%zz&comment=x"));
        EXPECT_EQ("0", answer.result);
    }
    EXPECT_EQ("<filters></filters>", document("getpathfilter", ""));
    EXPECT_EQ("<favoritelists></favoritelists>", document("getallfavoritelists", ""));

    profiles->logoutProfile();
    for (const char* operation :
         {"setfavorite", "getallfavoritelists", "getpathfilter", "getcomments"}) {
        SCOPED_TRACE(operation);
        const Envelope answer = envelopeOf(ask(operation, "name=/srv/a"));
        EXPECT_EQ("Profile Unavailable", answer.type);
        EXPECT_EQ("0", answer.result);
    }
}

TEST_F(RecordCommandsTest, PathFilters)
{
    LogTap log("UserManager");
    TempDir files;
    // A folder of our own naming: the filters below would hide the temporary folder itself
    // when its random name happened to end as one of them does ("zz", say).
    const std::string base = Util::canonicalPath(files.path()) + "/listed";
    Poco::File(base).createDirectory();
    for (const char* name : {"keep.txt", "drop.TMP", "other.tmpx"})
        writeFile(base + "/" + name, "x");
    const auto listed = [&](const char* name) {
        Data::MessagePtr request = webCommand("getfilelist", "path=" + formValue(base), "");
        System::SyncProxyTokenPtr token = Orvane::SyncProxyService()->SyncProxyMessage(request);
        const std::vector<Data::MessagePtr> replies = collectReplies(*token);
        EXPECT_EQ(1u, replies.size());
        if (replies.empty()) return false;
        const std::string body = bodyOf(replies[0]);
        EXPECT_TRUE(xmlWellFormed(body)) << body;
        return count(body, "//entry[name='" + std::string(name) + "']") == 1;
    };
    EXPECT_EQ("<filters></filters>", ask("getpathfilter", ""));
    EXPECT_TRUE(listed("drop.TMP"));

    struct Add {
        std::string filter;  // "-" leaves the parameter out
        bool stored;
    };
    const Add adds[] = {
        {".tmp$", true},     {"", false},          // would hide every file
        {"(", false},                              // would make every listing fail
        {"-", false},                              // no filter at all
        {"a<b&c", true},                           // escaped in the list
        {".tmp$", true},                           // the same text twice: two filters
        {"(?<n>zz)$", true}, {"(?<n>yy)", false},  // compiles alone, but not beside the one before
        {"\\", true},  // a backslash stands for itself: doubled, it compiles
    };
    std::vector<std::string> ids;
    for (const Add& a : adds) {
        SCOPED_TRACE(a.filter);
        const Envelope answer =
            envelope("addpathfilter", a.filter == "-" ? "" : "filter=" + formValue(a.filter));
        EXPECT_EQ("onaddpathfilter", answer.type);
        EXPECT_EQ(a.stored ? "1" : "0", answer.result);
        if (a.stored) {
            ASSERT_FALSE(answer.message.empty());
            EXPECT_EQ(std::string::npos, answer.message.find_first_not_of("0123456789"));
            ids.push_back(answer.message);
        } else {
            EXPECT_EQ("", answer.message);
        }
    }
    std::set<std::string> distinct(ids.begin(), ids.end());
    EXPECT_EQ(ids.size(), distinct.size());

    const std::string filters = document("getpathfilter", "");
    ASSERT_EQ(5, count(filters, "/filters/filter"));
    const char* const values[] = {".tmp$", "a<b&c", ".tmp$", "(?<n>zz)$", "\\"};
    for (int i = 0; i < 5; ++i) {
        const std::string at = "/filters/filter[" + std::to_string(i + 1) + "]/";
        EXPECT_EQ(values[i], xmlText(filters, at + "value"));
        EXPECT_EQ(ids[i], xmlText(filters, at + "id"));
    }
    // The stored filter hides the file from listings (caseless), and only that file.
    EXPECT_FALSE(listed("drop.TMP"));
    EXPECT_TRUE(listed("keep.txt"));
    EXPECT_TRUE(listed("other.tmpx"));

    const std::vector<Step> removes = {
        {"id=abc", "0"}, {"id=", "0"}, {"", "0"}, {"id=99999", "1"}, {"id=" + ids[0], "1"},
    };
    expectResults("removepathfilter", removes, "onremovepathfilter");
    EXPECT_TRUE(hasLine(log.lines(), "UserManager:Orvane::System::UserManager::onRemovePathFilter "
                                     "Exception ["));
    EXPECT_TRUE(hasLine(log.lines(), "UserManager: Removing id " + ids[0]));
    EXPECT_FALSE(listed("drop.TMP"));  // the second copy still hides it
    EXPECT_EQ("1", envelope("removepathfilter", "id=" + ids[2]).result);
    EXPECT_TRUE(listed("drop.TMP"));
}

}  // namespace
