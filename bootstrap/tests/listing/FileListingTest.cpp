/*
 * Pins the XML the listing functions return for folders: pages of entries, the folder tree, the
 * position of a name, a single entry and a folder's picture. Cases build a small tree with the
 * fixture's helpers, set the path filter, roots or sync folder on its profile, and compare the
 * answer byte for byte or through XPath. The same folder often goes through several functions,
 * because they must agree on what is hidden, what is refused and how names are shown. Profile
 * settings stay in force until changed, so the order of statements within a case matters.
 */
#include "orvane/listing/FileListing.h"

#include "support/CapturedLog.h"
#include "support/ListingTestSupport.h"

#include <Poco/Exception.h>
#include <Poco/Path.h>

namespace U = Orvane::Util;
using Orvane::Test::ListingTest;
using Orvane::Test::xmlText;

namespace {

using Names = std::vector<std::string>;

// entry() writes this text for each item, so it fits only files and folders whose modification
// time is exactly that second.
const char niceTime[] = "Sep 30, 2011 03:04 PM";  // 1317395045 in UTC

// The arguments are pasted in as they are, so the caller must escape them first: a&b.txt is passed
// as a&amp;b.txt. The favourite ids and the order are fixed at 0, as a page listing writes them.
std::string entry(const std::string& path, const std::string& dirpath, const std::string& name,
                  const std::string& ext, const std::string& type, const std::string& fullfilename,
                  const std::string& size, const std::string& fullsize)
{
    return "<entry><path>" + path + "</path><dirpath>" + dirpath + "</dirpath><name>" + name +
           "</name><ext>" + ext + "</ext><isroot>0</isroot><type>" + type +
           "</type><fullfilename>" + fullfilename + "</fullfilename><size>" + size +
           "</size><modified>" + niceTime +
           "</modified><favoritelistid>0</favoritelistid><favoriteid>0</favoriteid>"
           "<order>0</order><fullsize>" +
           fullsize + "</fullsize><modifiedepoch>1317395045</modifiedepoch></entry>";
}

// A place is a top-level item: path and dirpath are the same text and isroot is 1. Not every place
// in the folder tree has this form; those with empty modified and size elements are spelled out
// where they are expected.
std::string place(const char* tag, const std::string& path, const std::string& name)
{
    return std::string("<") + tag + "><path>" + path + "</path><dirpath>" + path +
           "</dirpath><name>" + name + "</name><type>dir</type><ext>n/a</ext><isroot>1</isroot></" +
           tag + ">";
}

}  // namespace

TEST_F(ListingTest, APageIsWrittenByteForByte)
{
    folder("sub");
    // 1536 bytes is one and a half KB: size shows it rounded up as 2 KB, while fullsize keeps the
    // exact number.
    file("a&b.txt", 1536);
    const std::string base = dir.path() + "/";
    // Poco drops the last name and leaves a directory path, so the parent ends with a separator:
    // /x/y gives /x/.
    const std::string parent = Poco::Path(dir.path()).parent().toString();
    const std::string xml = U::getFileListXML(dir.path(), 0, 10, "", "");
    // The total counts folders and files together. A folder has n/a as its extension and leaves
    // fullfilename and size empty, but still writes a fullsize of 0.
    EXPECT_EQ("<entries><meta><parentpath>" + parent + "</parentpath><total>2</total></meta>" +
                  entry(base + "sub", base, "sub", "n/a", "dir", "", "", "0") +
                  entry(base + "a&amp;b.txt", base, "a&amp;b.txt", "txt", "file",
                        base + "a&amp;b.txt", "2 KB", "1536") +
                  "</entries>",
              xml);
    ASSERT_TRUE(Orvane::Test::xmlWellFormed(xml));
    // Parsing must give back the plain name, which shows that the ampersand was escaped once and
    // not twice.
    EXPECT_EQ("a&b.txt", xmlText(xml, "/entries/entry[2]/name"));
    // A trailing separator on the request names the same folder.
    EXPECT_EQ(xml, U::getFileListXML(base, 0, 10, "", ""));
}

TEST_F(ListingTest, NamesSortCaseInsensitivelyAsSignedBytesFoldersFirst)
{
    // A.txt and a.txt are equal once lower-cased, yet their order is fixed with the capital first,
    // so it must not depend on the order the disk returns them in. a.txt comes before a2.txt
    // because the dot (0x2E) is below the digit 2 (0x32).
    for (const char* name : {"b.txt", "A.txt", "a2.txt", "\xC3\x84pfel.txt", "_x.txt", "a.txt"})
        file(name);
    folder("zeta");
    folder("Alpha");
    // "_" (0x5F) sorts before the lower-cased letters; the UTF-8 lead byte 0xC3 before all.
    EXPECT_EQ(
        (Names{"Alpha", "zeta", "\xC3\x84pfel.txt", "_x.txt", "A.txt", "a.txt", "a2.txt", "b.txt"}),
        all(U::getFileListXML(dir.path(), 0, -1, "", ""), "name"));
}

TEST_F(ListingTest, PagingSkipsStartAndStopsAtLimit)
{
    // The page is cut from one sequence, folders first: f1, f2, 1, 2, 3, 4, 5 at positions 0 to 6.
    // Start 3 with limit 2 therefore skips f1, f2 and 1 and writes 2 and 3.
    folder("f1");
    folder("f2");
    for (const char* name : {"1", "2", "3", "4", "5"}) file(name);
    // A limit of -1 means no limit and leaves the total out; otherwise the total is 7 whatever the
    // page holds, even past the end. A negative start counts as 0. With start 2 and limit 0 both
    // folders are skipped and no file is written.
    const struct {
        int start, limit;
        Names names;
        std::string total;
    } cases[] = {
        {3, 2, {"2", "3"}, "7"},
        {0, -1, {"f1", "f2", "1", "2", "3", "4", "5"}, ""},
        {0, 0, {"f1"}, "7"},  // the folder walk tests the limit only after writing
        {2, 0, {}, "7"},
        {1, 1, {"f2"}, "7"},
        {2, 100, {"1", "2", "3", "4", "5"}, "7"},
        {-5, 2, {"f1", "f2"}, "7"},
        {7, 5, {}, "7"},
    };
    for (const auto& c : cases) {
        const std::string xml = U::getFileListXML(dir.path(), c.start, c.limit, "", "");
        EXPECT_EQ(c.names, all(xml, "name")) << c.start << "," << c.limit;
        EXPECT_EQ(c.total, xmlText(xml, "/entries/meta/total"));
        // An absent element reads as empty text, so only the count tells a missing total from an
        // empty one.
        EXPECT_EQ(c.total.empty() ? "0" : "1", xmlText(xml, "count(/entries/meta/total)"));
    }
}

TEST_F(ListingTest, KindFiltersAndSearch)
{
    file("song.MP3");
    file("tune.mp3x");
    file("a.JPG");
    file("notes.txt");
    folder("set.mp3");
    folder("album.jpg");
    folder("plain");
    // The audio filter leaves out folders altogether, even set.mp3. tune.mp3x passes because the
    // extension only has to contain a known one.
    EXPECT_EQ((Names{"song.MP3", "tune.mp3x"}),
              all(U::getFileListXML(dir.path(), 0, -1, "audio", ""), "name"));
    // The pictures filter treats folders differently: album.jpg stays because its name has a
    // picture extension, while plain and set.mp3 go.
    const std::string pictures = U::getFileListXML(dir.path(), 0, -1, "pictures", "");
    EXPECT_EQ((Names{"album.jpg", "a.JPG"}), all(pictures, "name"));
    EXPECT_EQ("dir", xmlText(pictures, "/entries/entry[1]/type"));
    // The search is a regular expression matched against the name without regard to case, and it
    // applies to folders as well as files.
    EXPECT_EQ((Names{"album.jpg", "a.JPG"}),
              all(U::getFileListXML(dir.path(), 0, -1, "", "^A"), "name"));
    EXPECT_EQ((Names{"notes.txt"}), all(U::getFileListXML(dir.path(), 0, -1, "", "TXT$"), "name"));
}

TEST_F(ListingTest, HiddenEntriesAndTheSystemsOwnFilesAreNeverListed)
{
    // Profile.DB.bak shows that the system's own names are recognised in any case and also when
    // more text follows them.
    for (const char* name : {".hidden.mp3", "profile.db", "Profile.DB.bak", "myrootlist.xml",
                             "orvane.db", "ini.db", "kept.mp3"})
        file(name);
    folder(".secret");
    folder("shown");
    // An ordinary file that is merely called fifo is listed, while the real named pipe below is
    // not: the type decides, not the name.
    Poco::File(p("fifo")).createFile();
    mkfifo(p("pipe").c_str(), 0600);
    // A link is judged by its target: this one leads nowhere and is left out, while the next leads
    // to a folder and is listed among the folders. Both targets are relative to the folder holding
    // the link.
    ASSERT_EQ(0, symlink("missing", p("dangling").c_str()));
    ASSERT_EQ(0, symlink("shown", p("linked").c_str()));
    EXPECT_EQ((Names{"linked", "shown", "fifo", "kept.mp3"}),
              all(U::getFileListXML(dir.path(), 0, -1, "", ""), "name"));
    EXPECT_EQ((Names{"linked", "shown"}), all(U::getDirectoryListXML(dir.path()), "name"));
}

TEST_F(ListingTest, NamesDifferingOnlyInCaseAreAllListed)
{
    // This needs a file system that keeps both names apart. A listing keyed by the lower-cased
    // name alone would lose one of them.
    file("Read.me");
    file("read.me");
    EXPECT_EQ((Names{"Read.me", "read.me"}),
              all(U::getFileListXML(dir.path(), 0, -1, "", ""), "name"));
    // The position is looked up by the exact name: a look-up that ignored case would stop at
    // Read.me and answer 0.
    EXPECT_NE(std::string::npos,
              U::getFileListPosXML(dir.path(), "", "read.me").find("<index>1</index>"));
}

TEST_F(ListingTest, ThePathFilterHidesEntriesAndRefusesFolders)
{
    folder("Private");
    folder("Public/private-notes");
    file("Public/ok.txt");
    // The filter is a regular expression searched anywhere in the path without regard to case, so
    // it hides both Private and Public/private-notes.
    profile->filter = "/private";
    EXPECT_EQ((Names{"Public"}), all(U::getFileListXML(dir.path(), 0, -1, "", ""), "name"));
    EXPECT_EQ((Names{"ok.txt"}), all(U::getFileListXML(p("Public"), 0, -1, "", ""), "name"));
    EXPECT_EQ((Names{"Public"}), all(U::getDirectoryListXML(dir.path()), "name"));
    EXPECT_EQ("<entries></entries>", U::getFileListXML(p("Private"), 0, -1, "", ""));
    // A refused folder gets an empty entries element even from the folder tree, whereas a missing
    // folder gets an empty directories element.
    EXPECT_EQ("<entries></entries>", U::getDirectoryListXML(p("Private")));
    EXPECT_EQ("<entries></entries>", U::getFileListPosXML(p("Private"), "", "x"));

    // A broken pattern reaches the caller as an exception; it is not treated as no filter, which
    // would show what the filter should hide.
    profile->filter = "(unclosed";
    EXPECT_THROW(U::getFileListXML(dir.path(), 0, -1, "", ""), Poco::RegularExpressionException);
    // Cleared so that the next exception can only come from the search pattern.
    profile->filter.clear();
    EXPECT_THROW(U::getFileListXML(dir.path(), 0, -1, "", "[z-a]"),
                 Poco::RegularExpressionException);
}

TEST_F(ListingTest, FoldersOutsideTheRootsAreRefusedByEveryListing)
{
    folder("Music/Rock");
    folder("Other/x");
    // With roots switched on, only folders at or below an entry of rootList may be listed.
    profile->roots = true;
    profile->rootList = {p("Music")};
    EXPECT_EQ((Names{"Rock"}), all(U::getFileListXML(p("Music"), 0, -1, "", ""), "name"));
    EXPECT_EQ("<entries></entries>", U::getFileListXML(p("Other"), 0, -1, "", ""));
    EXPECT_EQ("<entries></entries>", U::getDirectoryListXML(p("Other")));
    EXPECT_EQ("<entries></entries>", U::getFileListPosXML(p("Other"), "", "x"));
    // The text of this path begins with an allowed root but leads to Other, so comparing the
    // unresolved text would let it through.
    EXPECT_EQ("<entries></entries>", U::getFileListPosXML(p("Music/../Other"), "", "x"));
}

TEST_F(ListingTest, SpecialPathsAndMissingFolders)
{
    // The empty path stands for the top level, but with a kind filter it offers no places.
    EXPECT_EQ("<entries></entries>", U::getFileListXML("", 0, -1, "audio", ""));
    EXPECT_EQ("<entries></entries>", U::getFileListXML("", 0, -1, "pictures", ""));
    // For USB drives, asked for by path or by filter, the answer is an empty string and not an
    // empty XML element, so it cannot be parsed as a document.
    EXPECT_EQ("", U::getFileListXML("USBDRIVES", 0, -1, "", ""));
    EXPECT_EQ("", U::getFileListXML("USBDRIVES", 0, -1, "audio", ""));
    EXPECT_EQ("", U::getFileListXML(dir.path(), 0, -1, "usbdrives", ""));
    EXPECT_EQ("", U::getDirectoryListXML("USBDRIVES"));
    EXPECT_EQ("<entries></entries>", U::getFileListXML(p("missing"), 0, -1, "", ""));
    // A missing folder is an empty listing, not an error, and each function answers with its own
    // root element.
    EXPECT_EQ("<directories></directories>", U::getDirectoryListXML(p("missing")));
    EXPECT_EQ("<entries></entries>", U::getFileListPosXML(p("missing"), "", "x"));
    EXPECT_EQ("", U::getFolderImage(p("missing")));
}

TEST_F(ListingTest, AFolderThatCannotBeReadEndsTheListingAndIsLogged)
{
    // A plain file named as the folder does exist, so this takes the failure path of reading a
    // folder and not that of a missing one.
    file("plain.txt");
    Orvane::Test::CapturedLog log("root");
    EXPECT_EQ("<entries></entries>", U::getFileListXML(p("plain.txt"), 0, -1, "", ""));
    EXPECT_EQ("<directories></directories>", U::getDirectoryListXML(p("plain.txt")));
    EXPECT_EQ("<entries></entries>", U::getFileListPosXML(p("plain.txt"), "", "x"));
    std::vector<std::string> texts;
    for (const auto& line : log.lines()) texts.push_back(line.text);
    // Exactly one line per call: a failed listing is logged once and still returns a well-formed,
    // empty answer.
    ASSERT_EQ(3u, texts.size());
    // Finding the text at position 0 means the line starts with it. The function name runs
    // straight into the word Exception, without a separator.
    EXPECT_EQ(0u, texts[0].find("Orvane::Util::getFileListXMLException ignored "));
    EXPECT_EQ(0u, texts[1].find("Orvane::Util::getDirectoryListXMLException ignored "));
    EXPECT_EQ(0u, texts[2].find("Orvane::Util::getFileListPosXMLException ignored "));
}

TEST_F(ListingTest, NamesWithControlCharactersAreListedWithTheReplacementCharacter)
{
    // XML 1.0 cannot carry byte 0x01 in any form: one such name used to make the whole
    // folder's listing unreadable.
    file("a\x01"
         "b.txt");
    file("ok.txt");
    folder("c\x02"
           "d");
    // U+FFFD is EF BF BD in UTF-8. The literal is split because a hex escape takes in every hex
    // digit that follows, and the letter b is one.
    const std::string shownFile = "a\xEF\xBF\xBD"
                                  "b.txt";
    const std::string shownFolder = "c\xEF\xBF\xBD"
                                    "d";
    Orvane::Test::CapturedLog log("root");

    const std::string page = U::getFileListXML(dir.path(), 0, -1, "", "");
    ASSERT_TRUE(Orvane::Test::xmlWellFormed(page)) << page;
    EXPECT_EQ("3", xmlText(page, "count(/entries/entry)"));
    EXPECT_EQ(shownFolder, xmlText(page, "/entries/entry[1]/name"));
    EXPECT_EQ(shownFile, xmlText(page, "/entries/entry[2]/name"));
    // Full paths get the same replacement as names, so the shown path no longer names the file on
    // disk.
    EXPECT_EQ(p(shownFile), xmlText(page, "/entries/entry[2]/fullfilename"));
    EXPECT_EQ("ok.txt", xmlText(page, "/entries/entry[3]/name"));

    const std::string tree = U::getDirectoryListXML(dir.path());
    ASSERT_TRUE(Orvane::Test::xmlWellFormed(tree)) << tree;
    EXPECT_EQ(shownFolder, xmlText(tree, "/directories/directory/name"));

    // The name to find is given as a listing shows it, not as the disk has it. The folder is at 0,
    // so the file is at 1.
    const std::string position = U::getFileListPosXML(dir.path(), "", shownFile);
    ASSERT_TRUE(Orvane::Test::xmlWellFormed(position)) << position;
    EXPECT_EQ("1", xmlText(position, "/entries/meta/index"));

    // One debug line per listing, naming the folder as the listing shows it.
    const std::vector<Orvane::Test::CapturedLog::Line> lines = log.lines();
    ASSERT_EQ(3u, lines.size());
    const char* const functions[] = {"Orvane::Util::getFileListXML",
                                     "Orvane::Util::getDirectoryListXML",
                                     "Orvane::Util::getFileListPosXML"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(Poco::Message::PRIO_DEBUG, lines[i].priority);
        EXPECT_EQ(0u, lines[i].text.find(functions[i])) << lines[i].text;
        EXPECT_NE(std::string::npos, lines[i].text.find(dir.path())) << lines[i].text;
    }
    // The page changed one file name and one folder name, and both are counted.
    EXPECT_NE(std::string::npos, lines[0].text.find(" 2 names")) << lines[0].text;

    // A folder of plain names logs nothing.
    file("c\x02"
         "d/plain.txt");
    Orvane::Test::CapturedLog quiet("root");
    // The requested folder's own path holds a control character, yet nothing is logged: only the
    // names listed inside it count.
    U::getFileListXML(p("c\x02"
                        "d"),
                      0, -1, "", "");
    EXPECT_TRUE(quiet.lines().empty());
}

TEST_F(ListingTest, NamesThatAreNotUtf8AreListedWithTheReplacementCharacter)
{
    // A Latin-1 disk: "caf\xE9" is no UTF-8, and one such name used to make every listing
    // of its folder unreadable to a strict parser. The bytes become U+FFFD, one for each;
    // UTF-8 names beside them are written exactly as before.
    folder("caf\xE9");
    // 0xEF would begin a three-byte UTF-8 character, but the letters after it do not continue one,
    // so only that single byte is replaced and they stay.
    file("caf\xE9/na\xEFve \xFF.txt");
    file("caf\xC3\xA9.txt");
    const std::string folderShown = "caf\xEF\xBF\xBD";
    const std::string fileShown = "na\xEF\xBF\xBDve \xEF\xBF\xBD.txt";
    Orvane::Test::CapturedLog log("root");

    const std::string page = U::getFileListXML(dir.path(), 0, -1, "", "");
    ASSERT_TRUE(Orvane::Test::xmlWellFormed(page)) << page;
    // The folder leads because folders come first, and the valid UTF-8 name beside it keeps its
    // bytes.
    EXPECT_EQ((Names{folderShown, "caf\xC3\xA9.txt"}), all(page, "name"));
    EXPECT_NE(std::string::npos, page.find("<name>caf\xC3\xA9.txt</name>"));

    // Inside the folder: the folder part of every path is shown the same way.
    const std::string inner = U::getFileListXML(p("caf\xE9"), 0, -1, "", "");
    ASSERT_TRUE(Orvane::Test::xmlWellFormed(inner)) << inner;
    EXPECT_EQ(fileShown, xmlText(inner, "/entries/entry/name"));
    EXPECT_EQ(p(folderShown + "/" + fileShown), xmlText(inner, "/entries/entry/path"));
    EXPECT_EQ(p(folderShown) + "/", xmlText(inner, "/entries/entry/dirpath"));
    EXPECT_EQ(dir.path() + "/", xmlText(inner, "/entries/meta/parentpath"));

    const std::string tree = U::getDirectoryListXML(dir.path());
    ASSERT_TRUE(Orvane::Test::xmlWellFormed(tree)) << tree;
    EXPECT_EQ(folderShown, xmlText(tree, "/directories/directory/name"));
    EXPECT_EQ(p(folderShown), xmlText(tree, "/directories/directory/path"));

    // The two arguments differ in form: the folder is given in the disk's own bytes, which are
    // needed to open it, and the name as a listing shows it.
    const std::string position = U::getFileListPosXML(p("caf\xE9"), "", fileShown);
    ASSERT_TRUE(Orvane::Test::xmlWellFormed(position)) << position;
    EXPECT_EQ("0", xmlText(position, "/entries/meta/index"));

    // A single entry is also requested by the raw bytes; only the answer carries the replacement
    // characters.
    const std::string single = U::getFileEntryXML(p("caf\xE9/na\xEFve \xFF.txt"), 0, 0, 0, "");
    ASSERT_TRUE(Orvane::Test::xmlWellFormed(single)) << single;
    EXPECT_EQ(fileShown, xmlText(single, "/entry/name"));
    EXPECT_EQ(p(folderShown + "/" + fileShown), xmlText(single, "/entry/fullfilename"));

    // The folder holding such names is logged once per listing, as the listing shows it.
    bool logged = false;
    // The outer folder holds one such name too, namely this folder, so the search includes the
    // inner path to tell the two lines apart.
    for (const auto& line : log.lines())
        if (line.text.find(" 1 names in " + p(folderShown)) != std::string::npos) logged = true;
    EXPECT_TRUE(logged);
}

TEST_F(ListingTest, SyncedFilesNamesTheProfilesSyncFolder)
{
    folder("Sync/inside");
    // SYNCEDFILES is a word accepted in place of a path; each of the three listings must turn it
    // into this folder.
    profile->syncDir = p("Sync");
    EXPECT_EQ((Names{"inside"}), all(U::getFileListXML("SYNCEDFILES", 0, -1, "", ""), "name"));
    EXPECT_EQ((Names{"inside"}), all(U::getDirectoryListXML("SYNCEDFILES"), "name"));
    EXPECT_NE(std::string::npos,
              U::getFileListPosXML("SYNCEDFILES", "", "inside").find("<index>0</index>"));
}

TEST_F(ListingTest, TopLevelWithoutRoots)
{
    // The test does not create this folder, yet its place is expected below, with the ampersand
    // escaped. Desktop and Documents, in contrast, have to exist.
    profile->syncDir = "/srv/sync&co";
    const std::string desktop = home.file("Desktop"), documents = home.file("Documents");
    Poco::File(desktop).createDirectories();
    Poco::File(documents).createDirectories();
    // Start 5 and limit 1 would leave nothing of four places; the top level ignores paging and
    // writes them all, without a total.
    EXPECT_EQ("<entries><meta><parentpath></parentpath></meta>" +
                  place("entry", desktop, "Desktop") + place("entry", documents, "My Documents") +
                  place("entry", "/srv/sync&amp;co", "My Synced Files") + place("entry", "/", "/") +
                  "</entries>",
              U::getFileListXML("", 5, 1, "", ""));
    // The tree's places are not uniform: Desktop and My Synced Files carry type and ext, My
    // Documents and the drive root do not. The comparison fixes these forms as they are.
    EXPECT_EQ("<directories><directory><path>" + desktop + "</path><dirpath>" + desktop +
                  "</dirpath><name>Desktop</name><type>dir</type><ext>n/a</ext><modified>"
                  "</modified><size></size></directory><directory><path>" +
                  documents + "</path><dirpath>" + documents +
                  "</dirpath><name>My Documents</name><modified></modified><size></size>"
                  "</directory><directory><path>/srv/sync&amp;co</path><dirpath>/srv/sync&amp;co"
                  "</dirpath><name>My Synced Files</name><type>dir</type><ext>n/a</ext>"
                  "<modified></modified><size></size></directory><directory><path>/</path>"
                  "<dirpath>/</dirpath><name>/</name><modified></modified><size></size>"
                  "</directory></directories>",
              U::getDirectoryListXML(""));
    // At the top level the position function returns the places themselves, with no meta or index
    // and without the sync folder, even when given a name that is there.
    EXPECT_EQ("<entries>" + place("entry", desktop, "Desktop") +
                  place("entry", documents, "My Documents") + place("entry", "/", "/") +
                  "</entries>",
              U::getFileListPosXML("", "", "Desktop"));
    for (const std::string& xml : {U::getFileListXML("", 0, -1, "", ""), U::getDirectoryListXML(""),
                                   U::getFileListPosXML("", "", "")})
        EXPECT_TRUE(Orvane::Test::xmlWellFormed(xml)) << xml;
    // The drive root obeys the path filter and, in page listings, the search.
    EXPECT_EQ(std::string::npos, U::getFileListXML("", 0, -1, "", "^x").find("<name>/</name>"));
    // This pattern matches only the one-character path of the drive root, so the other places are
    // not affected.
    profile->filter = "^/$";
    EXPECT_EQ(std::string::npos, U::getDirectoryListXML("").find("<name>/</name>"));
    EXPECT_EQ(std::string::npos, U::getFileListPosXML("", "", "").find("<name>/</name>"));
}

// The desktop and documents places name the user's folders only where those exist: the XDG
// user folders, else ~/Desktop and ~/Documents; a value of the user-dirs file that names a
// missing folder offers nothing (not the default).
TEST_F(ListingTest, SpecialFoldersAreListedOnlyWhereTheyExist)
{
    // In the last row ~/Documents exists, but the user-dirs file points to the missing Dokumente,
    // so only Desktop is expected.
    const struct {
        const char* label;
        std::vector<std::string> folders;  // below the home folder
        std::string userDirs;              // ~/.config/user-dirs.dirs, "" for none
        Names places;                      // names before the drive root "/"
    } cases[] = {
        {"a fresh account", {}, "", {}},
        {"documents only", {"Documents"}, "", {"My Documents"}},
        {"both defaults", {"Desktop", "Documents"}, "", {"Desktop", "My Documents"}},
        {"localised folders",
         {"Schreibtisch", "Documents"},
         "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n",
         {"Desktop"}},
    };
    for (const auto& c : cases) {
        // A new home for each row, so that folders made for an earlier one cannot turn up as
        // places.
        Orvane::Test::TempDir caseHome;
        env->set("HOME", caseHome.path());
        for (const std::string& folder : c.folders)
            Poco::File(caseHome.file(folder)).createDirectories();
        if (!c.userDirs.empty()) {
            Poco::File(caseHome.file(".config")).createDirectories();
            Orvane::Test::writeFile(caseHome.file(".config/user-dirs.dirs"), c.userDirs);
        }
        // Without a path filter the drive root is offered whatever the home folder holds, and it
        // comes last.
        Names expected = c.places;
        expected.push_back("/");
        EXPECT_EQ(expected, all(U::getFileListXML("", 0, -1, "", ""), "name")) << c.label;
        EXPECT_EQ(expected, all(U::getDirectoryListXML(""), "name")) << c.label;
        EXPECT_EQ(expected, all(U::getFileListPosXML("", "", ""), "name")) << c.label;
    }
    // A file where the desktop folder would be is no place either.
    Orvane::Test::TempDir fileHome;
    env->set("HOME", fileHome.path());
    Orvane::Test::writeFile(fileHome.file("Desktop"), "not a folder");
    EXPECT_EQ((Names{"/"}), all(U::getDirectoryListXML(""), "name"));
}

TEST_F(ListingTest, TopLevelWithRoots)
{
    folder("Music");
    // Roots replace the usual places: Desktop, My Documents and the drive root disappear, and each
    // root is shown under the last part of its path.
    profile->roots = true;
    profile->rootList = {p("Music")};
    // With roots on, the place carries the word SYNCEDFILES as its path instead of the real
    // folder, which lies outside the roots here.
    profile->syncDir = p("Sync");
    const std::string music = p("Music");
    EXPECT_EQ("<entries><meta><parentpath></parentpath></meta>" + place("entry", music, "Music") +
                  place("entry", "SYNCEDFILES", "My Synced Files") + "</entries>",
              U::getFileListXML("", 0, -1, "", ""));
    EXPECT_EQ("<directories>" + place("directory", music, "Music") +
                  "<directory><path>SYNCEDFILES</path><dirpath>SYNCEDFILES</dirpath><name>My "
                  "Synced Files</name><type>dir</type><ext>n/a</ext><modified></modified><size>"
                  "</size></directory></directories>",
              U::getDirectoryListXML(""));
    EXPECT_TRUE(Orvane::Test::xmlWellFormed(U::getDirectoryListXML("")));
    EXPECT_TRUE(Orvane::Test::xmlWellFormed(U::getFileListXML("", 0, -1, "", "")));
    // Without a sync folder the place is left out entirely, not written with an empty path.
    profile->syncDir.clear();
    EXPECT_EQ("<entries><meta><parentpath></parentpath></meta>" + place("entry", music, "Music") +
                  "</entries>",
              U::getFileListXML("", 0, -1, "", ""));
}

TEST_F(ListingTest, PositionOfAnEntry)
{
    folder("f1");
    folder("f2");
    file("a&b.txt");
    file("z.txt");
    // Positions follow the listing order, folders first, and start at 0. The name must be given
    // escaped as in the XML: a&amp;b.txt is found at 2, while the plain a&b.txt gives -1, the
    // answer for a name that is not there.
    const struct {
        std::string name;
        int index;
    } cases[] = {{"f1", 0},       {"f2", 1},    {"a&amp;b.txt", 2},
                 {"a&b.txt", -1}, {"z.txt", 3}, {"missing", -1}};
    for (const auto& c : cases) {
        const std::string xml = U::getFileListPosXML(dir.path(), "", c.name);
        EXPECT_EQ("<entries><meta> <total>4</total><index>" + std::to_string(c.index) +
                      "</index></meta>\n</entries>",
                  xml);
        EXPECT_TRUE(Orvane::Test::xmlWellFormed(xml));
    }
    // Total and index both count within the filtered listing: by name p.png would come after the
    // two folders and a&b.txt, but among pictures alone it is at 0.
    file("p.png");
    EXPECT_EQ("<entries><meta> <total>1</total><index>0</index></meta>\n</entries>",
              U::getFileListPosXML(dir.path(), "pictures", "p.png"));
}

TEST_F(ListingTest, ModificationsBefore1970AreWrittenAsUnsigned)
{
    // The time is one day before the epoch. Written as an unsigned 64-bit number, -86400 becomes
    // 2^64 - 86400, which is 18446744073709465216; the readable date still shows the true day.
    file("old.txt", 3, -86400);
    const std::string xml = U::getFileListXML(dir.path(), 0, -1, "", "");
    EXPECT_EQ((Names{"18446744073709465216"}), all(xml, "modifiedepoch"));
    EXPECT_EQ((Names{"Dec 31, 1969 12:00 AM"}), all(xml, "modified"));
}

TEST_F(ListingTest, TheFolderTreeListsSubFoldersOnly)
{
    folder("b");
    folder("A");
    // Only direct children are listed: c appears, deeper does not, and a caller has to ask for c
    // to see it.
    folder("c/deeper");
    file("file.txt");
    const std::string base = dir.path() + "/";
    // Inside a folder the tree writes just path, dirpath and name, and dirpath repeats the
    // folder's own path, whereas a page entry gives the parent there.
    EXPECT_EQ("<directories><directory><path>" + base + "A</path><dirpath>" + base +
                  "A</dirpath><name>A</name></directory><directory><path>" + base +
                  "b</path><dirpath>" + base +
                  "b</dirpath><name>b</name></directory>"
                  "<directory><path>" +
                  base + "c</path><dirpath>" + base +
                  "c</dirpath><name>c</name></directory></directories>",
              U::getDirectoryListXML(dir.path()));
    EXPECT_TRUE(Orvane::Test::xmlWellFormed(U::getDirectoryListXML(dir.path())));
}

TEST_F(ListingTest, FolderImageIsTheFirstPictureFile)
{
    folder("with");
    file("with/notes.txt");
    // A folder with a picture's name must not be taken for the picture, although folders come
    // first in a listing.
    folder("with/folder.jpg");
    file("with/cover.JPG");
    folder("without");
    file("without/notes.txt");
    file("without/pic.tiff");
    // The answer is the bare file name, not a path, and the extension counts in any case. A folder
    // with no picture gives an empty string; tiff is not among the picture types.
    EXPECT_EQ("cover.JPG", U::getFolderImage(p("with")));
    EXPECT_EQ("", U::getFolderImage(p("without")));
}

TEST_F(ListingTest, EntryOfOnePath)
{
    file("song.mp3", 2048);
    file(".hidden.mp3");
    folder("album");
    // The list id, the favourite id and the order are copied into the entry as given, negative
    // values included.
    const std::string xml = U::getFileEntryXML(p("song.mp3"), 7, -2, 3, "audio");
    const std::string base = dir.path() + "/";
    EXPECT_EQ("<entry><path>" + base + "song.mp3</path><dirpath>" + base +
                  "</dirpath><name>song.mp3</name><ext>mp3</ext><isroot>0</isroot><type>file"
                  "</type><fullfilename>" +
                  base +
                  "song.mp3</fullfilename><size>2 KB</size>"
                  "<modified>" +
                  niceTime +
                  "</modified><favoritelistid>7</favoritelistid><favoriteid>-2</favoriteid>"
                  "<order>3</order><fullsize>2048</fullsize><modifiedepoch>1317395045"
                  "</modifiedepoch></entry>",
              xml);
    EXPECT_TRUE(Orvane::Test::xmlWellFormed(xml));
    // An entry that the kind filter rejects, a hidden file and a missing path all give the same
    // empty string, so the caller cannot tell the reasons apart.
    EXPECT_EQ("", U::getFileEntryXML(p("song.mp3"), 0, 0, 0, "pictures"));
    EXPECT_EQ("", U::getFileEntryXML(p(".hidden.mp3"), 0, 0, 0, ""));
    EXPECT_EQ("", U::getFileEntryXML(p("missing"), 0, 0, 0, ""));
    // A folder's entry has the same form as in a page listing: dirpath is the parent folder with
    // its trailing separator, not the folder itself.
    const std::string folderXml = U::getFileEntryXML(p("album"), 0, 0, 0, "");
    EXPECT_EQ("dir", xmlText(folderXml, "/entry/type"));
    EXPECT_EQ("n/a", xmlText(folderXml, "/entry/ext"));
    EXPECT_EQ("0", xmlText(folderXml, "/entry/fullsize"));
    EXPECT_EQ("album", xmlText(folderXml, "/entry/name"));
    EXPECT_EQ(base, xmlText(folderXml, "/entry/dirpath"));
}

TEST(ListingKindTest, ExtensionTestsSearchTheLowerCasedExtension)
{
    // The test looks for a known extension anywhere in the text, so xogg passes because it
    // contains ogg.
    for (const char* ext : {"mp3", "MP3", "xogg", "Flac", "m4b", "aac"})
        EXPECT_TRUE(U::isAudioExtension(ext)) << ext;
    // The search does not work the other way round: mp is only part of a known extension and
    // fails. n/a, which folders carry as their extension, must fail as well.
    for (const char* ext : {"", "mp", "txt", "jpg", "n/a"})
        EXPECT_FALSE(U::isAudioExtension(ext)) << ext;
    for (const char* ext : {"jpg", "JPEG", "png", "CR2", "nef", "crw", "arw", "raf", "pef"})
        EXPECT_TRUE(U::isPictureExtension(ext)) << ext;
    for (const char* ext : {"", "gif", "tiff", "mp3", "n/a"})
        EXPECT_FALSE(U::isPictureExtension(ext)) << ext;
}
