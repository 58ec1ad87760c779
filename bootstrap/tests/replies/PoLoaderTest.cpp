/*
 * Checks how PoLoader turns gettext catalogue text into id and translation pairs, and how it
 * writes them out as XML. Text goes in through a stream, either a fixture file or a string, and
 * the result is read back by id, by count and as XML. Much of the weight lies on malformed input,
 * where the tests pin down exactly what the loader keeps, joins, drops or stops at.
 */
#include "orvane/replies/PoLoader.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <Poco/DirectoryIterator.h>

#include <fstream>
#include <map>
#include <sstream>

using Orvane::Util::PoLoader;
using Entries = std::map<std::string, std::string>;

namespace {

const std::string kPoDir = Orvane::Test::buildPath("ORVANE_TEST_DATA") + "/po";

PoLoader loadText(const std::string& text)
{
    // The stream dies with this function, so tests that use the returned loader also rely on it
    // needing nothing from the stream after load().
    PoLoader loader;
    std::istringstream in(text);
    EXPECT_TRUE(loader.load(in));
    return loader;
}

// The entries of a loader among the given ids.
Entries entriesOf(const PoLoader& loader, const std::vector<std::string>& ids)
{
    Entries found;
    for (const auto& id : ids) {
        // An empty string is the loader's answer for an unknown id, so such ids are left out.
        // Comparing the result with an expected map therefore shows both the right texts and the
        // absence of the other ids asked for.
        std::string t = loader.getTranslation(id);
        if (!t.empty()) found[id] = t;
    }
    return found;
}

}  // namespace

TEST(PoLoaderTest, NewLoaderIsEmptyAndNotValid)
{
    PoLoader loader;
    EXPECT_FALSE(loader.isValid());
    EXPECT_EQ("", loader.getTag());
    EXPECT_EQ(0u, loader.getNumStrings());
    EXPECT_EQ("", loader.getTranslation("Save"));
    EXPECT_EQ("<translations></translations>", loader.getTranslationXML());
}

TEST(PoLoaderTest, FixturesAreValidCatalogues)
{
    ASSERT_TRUE(Orvane::Test::haveTool("msgfmt"));
    for (const char* name : {"english.po", "german.po", "plugin/english.po"}) {
        // msgfmt -c checks the syntax of each fixture and its output is thrown away. This keeps a
        // broken fixture from looking like a loader fault in the tests below.
        auto r = Orvane::Test::runTool("msgfmt", {"-c", "-o", "/dev/null", kPoDir + "/" + name});
        EXPECT_EQ(0, r.exitCode) << name << ": " << r.err;
    }
}

TEST(PoLoaderTest, ReadsWellFormedCatalogue)
{
    std::ifstream in(kPoDir + "/english.po", std::ios::binary);
    PoLoader loader;
    ASSERT_TRUE(loader.load(in));
    EXPECT_TRUE(loader.isValid());
    const Entries expected = {
        {"Save", "Save"},  // an empty translation stands for the id
        {"Login failed", "Wrong user name or password"},
        {"A message id over three lines", "Joined"},
        {"Long help", "First part, second part."},
        {"Quote \\\" and\\nbreak", "Stays \\\"escaped\\\"\\nhere"},  // escapes stay as bytes
        {"Gr\xC3\xBC\xC3\x9F"
         "e",
         "Greetings"},
    };
    // Two ids that the catalogue header could wrongly produce are asked for as well; neither may
    // be found.
    std::vector<std::string> ids = {"", "Project-Id-Version: orvane-test 1.0\\n"};
    for (const auto& e : expected) ids.push_back(e.first);
    EXPECT_EQ(expected, entriesOf(loader, ids));  // the header makes no entry
    // entriesOf sees nothing beyond the ids it is given, so the count is what reveals an
    // unexpected extra entry.
    EXPECT_EQ(expected.size(), loader.getNumStrings());
}

TEST(PoLoaderTest, SurvivesMalformedInput)
{
    // The keyword, space and two quotes take 8 bytes: 991 letters plus 8 make a line of 999 bytes,
    // the longest these cases expect to be read. One letter more gives the 1000 bytes that end the
    // load.
    const std::string line999(999 - 8, 'x');  // msgid "…" of exactly 999 bytes
    const std::string line1000(1000 - 8, 'y');
    // An array, not a pointer, so that sizeof counts past the embedded NULs; the string is later
    // built from sizeof minus one to leave out the final terminator.
    const char kNul[] = "msgid \"A\0B\"\nmsgstr \"x\0y\"\n";
    struct Case {
        const char* what;
        std::string text;
        Entries entries;
        // Can be larger than the number of entries: a repeated id is counted twice although just
        // its first translation can be looked up.
        unsigned numStrings;
    };
    // Several results follow from quotes being cut off by position, not searched for. With a
    // carriage return at the end, the last byte removed is the return, so the id is A followed by
    // a quote. A "# note" line taken as a continuation loses its first and last byte and adds "
    // not" to "a".
    const Case cases[] = {
        {"empty input", "", {}, 0},
        {"first of a repeated id wins, both counted",
         "msgid \"A\"\nmsgstr \"one\"\n\nmsgid \"A\"\nmsgstr \"two\"\n",
         {{"A", "one"}},
         2},
        {"last one-line translation without final line feed",
         "msgid \"A\"\nmsgstr \"a\"\n\nmsgid \"B\"\nmsgstr \"b\"",
         {{"A", "a"}, {"B", "b"}},
         2},
        {"end inside a multi-line id drops the entry",
         "msgid \"A\"\nmsgstr \"a\"\n\nmsgid \"\"\n\"B\"\n",
         {{"A", "a"}},
         1},
        {"end inside a multi-line translation keeps it",
         "msgid \"A\"\nmsgstr \"\"\n\"a1\"\n\"a2\"\n",
         {{"A", "a1a2"}},
         1},
        {"line after a one-line id that is no msgstr is consumed",
         "msgid \"A\"\nmsgid \"B\"\nmsgstr \"b\"\n",
         {{"A", "A"}},
         1},
        {"comment right after a multi-line translation is one more line",
         "msgid \"A\"\nmsgstr \"\"\n\"a\"\n# note\n\nmsgid \"B\"\nmsgstr \"b\"\n",
         {{"A", "a not"}, {"B", "b"}},
         2},
        {"lines of a multi-line id without a quote are skipped",
         "msgid \"\"\n\"A\"\nmsgctxt \"x\"\n\"B\"\nmsgstr \"ab\"\n",
         {{"AB", "ab"}},
         1},
        {"carriage returns belong to the line",
         "msgid \"A\"\r\nmsgstr \"a\"\r\n",
         {{"A\"", "a\""}},
         1},
        {"bare keywords and a lone quote read as empty texts",
         "msgid\nmsgstr\nmsgid \"\nmsgstr \"\nmsgid \"\"\n\"\nmsgstr \"x\"\nmsgid \"A\"\nmsgstr\n",
         {{"A", "A"}},
         1},
        {"contexts and stray lines are ignored",
         "msgctxt \"menu\"\nmsgid \"A\"\nmsgstr \"a\"\n\"orphan\"\nrubbish\n",
         {{"A", "a"}},
         1},
        {"a plural id is one more id",
         "msgid \"A\"\nmsgid_plural \"As\"\nmsgstr[0] \"a\"\n",
         {{"A", "A"}},
         1},
        {"line of 999 bytes is read whole",
         "msgid \"" + line999 + "\"\nmsgstr \"long\"\n",
         {{line999, "long"}},
         1},
        {"line of 1000 bytes ends the load",
         "msgid \"A\"\nmsgstr \"a\"\n\nmsgid \"" + line1000 +
             "\"\nmsgstr \"lost\"\n"
             "msgid \"B\"\nmsgstr \"b\"\n",
         {{"A", "a"}},
         1},
        {"NUL bytes are ordinary bytes",
         std::string(kNul, sizeof kNul - 1),
         {{std::string("A\0B", 3), std::string("x\0y", 3)}},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PoLoader loader = loadText(c.text);
        EXPECT_TRUE(loader.isValid());
        // Besides the expected ids, this asks for ones a different parse would produce, such as
        // the 1000-byte id or the tail of a msgid_plural line cut like a msgid line. They must be
        // absent unless the case lists them.
        std::vector<std::string> ids = {
            "A", "B", "AB", "A\"", "\"", line999, line1000, "ural \"As", std::string("A\0B", 3)};
        EXPECT_EQ(c.entries, entriesOf(loader, ids));
        EXPECT_EQ(c.numStrings, loader.getNumStrings());
    }
}

TEST(PoLoaderTest, XmlListsEntriesInIdOrder)
{
    // The ids arrive as b, then a, so the expected order cannot come from input order. The markup
    // characters stay unescaped because the texts sit in CDATA sections.
    PoLoader loader = loadText("msgid \"b\"\nmsgstr \"<2>\"\n\nmsgid \"a\"\nmsgstr \"1 & 1\"\n");
    EXPECT_EQ("<translations>"
              "<translation><key><![CDATA[a]]></key><value><![CDATA[1 & 1]]></value></translation>"
              "<translation><key><![CDATA[b]]></key><value><![CDATA[<2>]]></value></translation>"
              "</translations>",
              loader.getTranslationXML());
}

TEST(PoLoaderTest, XmlStaysWellFormedWhenTextEndsCData)
{
    // "]]>" would close a CDATA section early. The output is judged by parsing it, not by
    // comparing bytes, so the test does not care how the loader splits the sections.
    PoLoader loader = loadText("msgid \"x]]>y\"\nmsgstr \"]]>]]>\"\n");
    const std::string xml = loader.getTranslationXML();
    // An XML parser must read back exactly the stored texts.
    auto r = Orvane::Test::runTool(
        "python3",
        {"-c", "import sys, xml.etree.ElementTree as E\n"
               "t = E.fromstring(sys.stdin.read()).find('translation')\n"
               "print(t.find('key').text + '|' + t.find('value').text, end='')\n"},
        xml);
    ASSERT_EQ(0, r.exitCode) << r.err << xml;
    EXPECT_EQ("x]]>y|]]>]]>", r.out);
}
