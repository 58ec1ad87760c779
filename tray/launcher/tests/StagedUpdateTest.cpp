// The staged update's manifest reading, and what apply() does with a manifest it refuses.

#include "StagedUpdate.h"

#include "support/TestSupport.h"

#include <Poco/File.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Orvane::Test;
using Orvane::Launcher::StagedUpdate;

namespace {

/// A manifest as the patcher writes it, with `entries` as its file list.
std::string manifest(const std::string& entries)
{
    // The entries go in unescaped, so a case can place entities, stray tags or broken bytes in the
    // list; with none, the Files element is there but holds no File.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<OrvaneManifest>\n    <Meta>\n"
           "        <Name>system</Name>\n        <Version>2.0.0.0</Version>\n    </Meta>\n"
           "    <Files>\n" +
           entries +
           "    </Files>\n    <SignatureData>\n        <Signature>c2ln</Signature>\n"
           "    </SignatureData>\n</OrvaneManifest>\n";
}

/// One file entry of the list, with `path` placed as it stands.
std::string entry(const std::string& path)
{
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is the name;
    // "lib/b.so" gives "b.so".
    return "        <File Checksum=\"0cc175b9c0f1b6a831c399e269772661\" Path=\"" + path +
           "\" Executable=\"0\">" + path.substr(path.rfind('/') + 1) + "</File>\n";
}

}  // namespace

TEST(StagedUpdateTest, ReadsTheListedPathsInOrderAndRefusesPathsLeadingOut)
{
    // The 40 opening tags are matched by 40 closing ones, so the text stays well-formed and the
    // depth alone is what must make the reading fail.
    std::string deep;
    for (int i = 0; i < 40; ++i) deep += "<a>";
    for (int i = 0; i < 40; ++i) deep += "</a>";
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> paths;  // what is read; none for a refusal
        std::string error;               // part of the refusal; "" when read
    };
    // The paths are compared after XML decoding: "&#x2E;./x" must be caught as "../x", while "..."
    // and "..x/y.." are ordinary names because no whole component is "..". Backslashes count as
    // separators in the refusals too. Where a good "a.txt" comes before the bad entry, the
    // expected list is still empty, so a refusal also drops the paths read before it. The byte E9
    // on its own is no valid UTF-8, unlike the pair C3 A9 that the entity case expects.
    const Case cases[] = {
        {"as staged",
         manifest(entry("orvane") + entry("lib/liborvane-bootstrap.so") + entry("a b/c.txt")),
         {"orvane", "lib/liborvane-bootstrap.so", "a b/c.txt"},
         ""},
        {"entities and names that only look like a way out",
         manifest(entry("caf&#xE9;/&amp;x") + entry("...") + entry("..x/y..") + entry("./a")),
         {"caf\xC3\xA9/&x", "...", "..x/y..", "./a"},
         ""},
        {"no file list", "<OrvaneManifest><Meta/></OrvaneManifest>", {}, ""},
        {"an empty file list", manifest(""), {}, ""},
        {"absolute", manifest(entry("a.txt") + entry("/etc/passwd")), {}, "/etc/passwd"},
        {"parent", manifest(entry("../victim.txt")), {}, "../victim.txt"},
        {"parent inside", manifest(entry("lib/../../victim.txt")), {}, "lib/../../victim.txt"},
        {"parent last", manifest(entry("lib/..")), {}, "lib/.."},
        {"parent by backslashes", manifest(entry("lib\\..\\..\\x")), {}, "lib\\..\\..\\x"},
        {"parent by an entity", manifest(entry("&#x2E;./x")), {}, "../x"},
        {"empty path", manifest(entry("a.txt") + entry("")), {}, "folder: "},
        {"no path",
         "<OrvaneManifest><Files><File>a.txt</File></Files></OrvaneManifest>",
         {},
         "folder: "},
        {"not XML", "<OrvaneManifest><Files>", {}, "cannot read"},
        {"nested too deeply", manifest(entry("a.txt") + deep), {}, "cannot read"},
        {"not UTF-8", manifest(entry("caf\xE9")), {}, "cannot read"},
        {"empty", "", {}, "cannot read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The list starts filled, so a reader that appends to it, or leaves it alone on a refusal
        // or an empty file list, fails the comparison below.
        std::vector<std::string> paths = {"left over"};
        std::string error;
        // An empty expected error means that the text must be read, so one field gives both the
        // expected result and the message to look for.
        EXPECT_EQ(c.error.empty(), StagedUpdate::readManifest(c.text, paths, error)) << error;
        EXPECT_EQ(c.paths, paths);
        if (!c.error.empty()) {
            EXPECT_NE(std::string::npos, error.find(c.error)) << error;
        }
    }
}

// A manifest that lists a path leading out after good ones is refused as a whole: not even the
// files listed before it move, so no run puts half of such an update in place.
TEST(StagedUpdateTest, ARefusedManifestMovesNothing)
{
    // The program folder lies one level down, so that "lib/../../victim.txt" seen from it is
    // victim.txt in the outer folder, which is still inside the temporary directory.
    TempDir outer;
    const std::string folder = outer.file("program");
    // Creates the program folder along with lib, which the files written next need.
    Poco::File(folder + "/lib").createDirectories();
    writeFile(folder + "/a.txt", "old a");
    writeFile(folder + "/a.txt.rep", "new a");
    writeFile(folder + "/lib/b.so", "old b");
    writeFile(folder + "/lib/b.so.rep", "new b");
    writeFile(outer.file("victim.txt"), "victim");
    writeFile(outer.file("victim.txt.rep"), "replaced");
    // The bad path comes last: code that checked and moved entry by entry would already have
    // replaced a.txt and lib/b.so.
    const std::string staged =
        manifest(entry("a.txt") + entry("lib/b.so") + entry("lib/../../victim.txt"));
    writeFile(folder + "/manifest.xml.rep", staged);
    writeFile(folder + "/doupdate", "...\n");

    const StagedUpdate update(folder);
    // Stops the test here if nothing is pending, as the files would then stay unmoved for another
    // reason than the refusal.
    ASSERT_TRUE(update.pending());
    std::string error;
    EXPECT_FALSE(update.apply(error));
    // Ties the failure to the path check, not to an unreadable manifest or a failed move.
    EXPECT_NE(std::string::npos, error.find("refusing a path")) << error;
    EXPECT_EQ("old a", readFile(folder + "/a.txt"));
    EXPECT_EQ("new a", readFile(folder + "/a.txt.rep"));
    EXPECT_EQ("old b", readFile(folder + "/lib/b.so"));
    EXPECT_EQ("victim", readFile(outer.file("victim.txt")));
    EXPECT_EQ("replaced", readFile(outer.file("victim.txt.rep")));
    // The staged manifest must neither be changed nor moved into place, and the update stays
    // pending after the refusal.
    EXPECT_EQ(staged, readFile(folder + "/manifest.xml.rep"));
    EXPECT_FALSE(Poco::File(folder + "/manifest.xml").exists());
    EXPECT_TRUE(update.pending());
}
