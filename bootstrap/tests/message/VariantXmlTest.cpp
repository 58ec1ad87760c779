/*
 * Pins the text forms of variant rows and tables: XML through TinyXML, and the plain text and HTML
 * dumps. Each field with a value becomes a rowentry holding name, type and value; on reading, the
 * type name decides how the value text is converted. A table wraps its rows in elements that carry
 * the row name as an attribute. XML is narrower than the binary form, since doubles lose digits
 * and raw data is refused. Rows and tables also report trouble differently: for a file that does
 * not exist, a row returns false while a table throws.
 */
#include "orvane/message/Exceptions.h"
#include "orvane/message/VariantTable.h"

#include "message/MessageBytes.h"
#include "support/TestSupport.h"

#include <Poco/Exception.h>
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <sstream>

using namespace Orvane::Data;
using namespace Orvane::Test;

namespace {

// Joins the parts without escaping, so callers must pass text that is already valid inside an XML
// element.
std::string entry(const std::string& name, const std::string& type, const std::string& value)
{
    return "<rowentry><name>" + name + "</name><type>" + type + "</type><value>" + value +
           "</value></rowentry>";
}

// Uses the same declaration and root as a written row file, but none of its tabs and line breaks
// between entries.
std::string rowFile(const std::string& entries)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<variantrow>" + entries +
           "</variantrow>\n";
}

TEST(VariantRowXml, FileIsWrittenWithTabsAndReadsBack)
{
    TempDir dir;
    VariantRow row;
    row["Port"] = 10001;
    row["Name"] = "a < b & \"c\"";
    row["On"] = true;
    // The largest 64-bit value does not fit a signed integer, so neither writing nor reading may
    // pass through one.
    row["Big"] = 18446744073709551615ULL;
    row["Neg"] = -5LL;
    row["Ratio"] = 0.333333333;
    row["Mask"] = 255u;
    row["Unset"];
    ASSERT_TRUE(row.write(dir.file("row.xml")));
    const std::string text = readFile(dir.file("row.xml"));
    // Fields are written in name order, so Big comes first although Port was set first.
    EXPECT_EQ(0u,
              text.find("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<variantrow>\n\t<rowentry>\n"
                        "\t\t<name>Big</name>\n\t\t<type>uint64</type>\n"
                        "\t\t<value>18446744073709551615</value>\n\t</rowentry>\n"))
        << text;
    // Doubles are written with six significant digits, so the remaining threes are lost for good
    // and the value read back below is 0.333333.
    EXPECT_NE(std::string::npos, text.find("<value>0.333333</value>"));
    EXPECT_NE(std::string::npos, text.find("<type>int64</type>"));
    EXPECT_NE(std::string::npos, text.find("<type>double</type>"));
    EXPECT_EQ(std::string::npos, text.find("Unset"));
    // The outside check of well-formedness runs only where the tool is installed; the rest of the
    // test does not depend on it.
    if (haveTool("xmllint")) {
        ToolResult lint = runTool("xmllint", {"--noout", dir.file("row.xml")});
        EXPECT_EQ(0, lint.exitCode) << lint.err;
    }

    VariantRow back;
    back["stale"] = 1;
    ASSERT_TRUE(back.read(dir.file("row.xml")));
    EXPECT_FALSE(back.hasField("stale"));
    // Eight fields were named but Unset had no value and was not written. The stale field is gone
    // too, because reading a file replaces the row's content.
    EXPECT_EQ(7, back.getNumFields());
    EXPECT_EQ(10001, back["Port"].getInt());
    EXPECT_EQ("a < b & \"c\"", back["Name"].getString());
    EXPECT_TRUE(back["On"].getBool());
    EXPECT_EQ(18446744073709551615ULL, back["Big"].getUInt64());
    EXPECT_EQ(-5LL, back["Neg"].getInt64());
    EXPECT_EQ(0.333333, back["Ratio"].getDouble());
    EXPECT_EQ(255u, back["Mask"].getUInt32());
}

TEST(VariantRowXml, ValueConversions)
{
    struct Case {
        const char* type;
        const char* value;
        VariantField expected;
    };
    // Numbers are taken from the start of the text and the rest is ignored, so "12abc" is 12 and
    // text without digits is 0, not an error. A bool is true for a number other than zero, which
    // makes "2" true and "yes" false. For uint32 the prefix sets the base: 0x10 is 16 and 010 is
    // octal 8.
    const Case cases[] = {
        {"int", "12abc", VariantField(12)},
        {"int", " -7", VariantField(-7)},
        {"int", "abc", VariantField(0)},
        {"bool", "1", VariantField(true)},
        {"bool", "0", VariantField(false)},
        {"bool", "2", VariantField(true)},
        {"bool", "yes", VariantField(false)},
        {"uint32", "0x10", VariantField(16u)},
        {"uint32", "010", VariantField(8u)},
        {"uint32", "42", VariantField(42u)},
        {"uint64", "abc", VariantField(0ULL)},
        {"uint64", "12345678901234", VariantField(12345678901234ULL)},
        {"int64", "-9000000000", VariantField(-9000000000LL)},
        {"int64", "x", VariantField(0LL)},
        {"double", "2.5e3", VariantField(2500.0)},
        {"string", "kept", VariantField("kept")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.value);
        TiXmlDocument doc;
        doc.Parse(("<variantrow>" + entry("f", c.type, c.value) + "</variantrow>").c_str());
        VariantRow row;
        ASSERT_TRUE(row.fromXML(doc.RootElement()));
        const VariantField& field = row["f"];
        // The type is compared first because the printed text alone does not show it: a true flag
        // prints as 1.
        ASSERT_EQ(c.expected.type(), field.type());
        // toHTML serves as a common printed form, so one comparison works for fields of different
        // types.
        std::ostringstream got, want;
        field.toHTML(got);
        c.expected.toHTML(want);
        EXPECT_EQ(want.str(), got.str());
    }
}

TEST(VariantRowXml, MissingPartsOfAnEntry)
{
    TiXmlDocument doc;
    doc.Parse("<anything><!-- skipped --><rowentry><name>untyped</name><value>v</value></rowentry>"
              "<rowentry><name>novalue</name><type>int</type></rowentry>"
              "<rowentry><type>int</type><value>1</value></rowentry>"
              "<rowentry><name>twice</name><value>first</value></rowentry>"
              "<rowentry><name>twice</name><value>second</value></rowentry></anything>");
    // The root is called "anything" and holds a comment, so fromXML() neither insists on the
    // root's name nor stumbles over nodes that are not entries.
    VariantRow row;
    ASSERT_TRUE(row.fromXML(doc.RootElement()));
    EXPECT_EQ(3, row.getNumFields());  // the entry without a name is skipped
    // An entry without a type is read as a string.
    EXPECT_EQ("v", row["untyped"].getString());
    // An entry without a value still creates its field, and an int then gets 0.
    EXPECT_EQ(0, row["novalue"].getInt());
    // When a name occurs twice, the later entry wins.
    EXPECT_EQ("second", row["twice"].getString());
}

TEST(VariantRowXml, FileReadFailures)
{
    TempDir dir;
    VariantRow row;
    EXPECT_FALSE(row.read(dir.file("missing.xml")));
    writeFile(dir.file("broken.xml"), "<variantrow><rowentry>");
    EXPECT_FALSE(row.read(dir.file("broken.xml")));
    writeFile(dir.file("empty.xml"), "");
    EXPECT_FALSE(row.read(dir.file("empty.xml")));
    // Text the XML reader could overrun (a sequence cut by the end) or recurse on too deeply
    // is refused before it is parsed; the same text without the fault reads.
    const std::string good = rowFile(entry("a", "int", "1"));
    std::string nested;
    // Each pass wraps the text once more, which ends in elements nested 40 deep.
    for (int i = 0; i < 40; ++i) nested = "<x>" + nested + "</x>";
    // The first text ends in E5, which opens a three-byte UTF-8 sequence that never gets its other
    // two bytes. The second has only complete sequences and fails for its depth.
    for (const std::string& bad : {good + "<!-- \xE5", good + "<!-- \xC3\xA9 -->" + nested}) {
        writeFile(dir.file("bad.xml"), bad);
        EXPECT_FALSE(row.read(dir.file("bad.xml"))) << bad;
    }
    // The same two-byte character in a properly closed comment is accepted, so the refusals above
    // are not about non-ASCII text as such.
    writeFile(dir.file("good.xml"), good + "<!-- \xC3\xA9 -->");
    EXPECT_TRUE(row.read(dir.file("good.xml")));
    // An unknown type name: false, and the entries before it stay.
    writeFile(dir.file("unknown.xml"),
              rowFile(entry("a", "int", "1") + entry("b", "float", "2") + entry("c", "int", "3")));
    // "float" is not a known type name; the known one is "double". Reading stops at b, so the
    // valid entry c is lost as well.
    EXPECT_FALSE(row.read(dir.file("unknown.xml")));
    EXPECT_EQ(1, row.getNumFields());
    EXPECT_EQ(1, row["a"].getInt());
}

TEST(VariantRowXml, RawDataCannotBeWrittenAsXml)
{
    VariantRow row;
    row["a"] = 1;
    row["b"] = RawDataPtr(new RawData(2));
    row["c"] = 3;
    TiXmlElement parent("variantrow");
    // Entries go into the parent one by one, so a is already there when b throws. A caller who
    // catches this holds a partly filled element.
    EXPECT_THROW(row.toXML(&parent), BadVariantRequest);
    int entries = 0;
    for (TiXmlElement* e = parent.FirstChildElement(); e; e = e->NextSiblingElement()) ++entries;
    // Only a remains: the refused b leaves no half-built entry behind, and c is never reached.
    EXPECT_EQ(1, entries);
    try {
        // The entries were counted before this second call, so it does not matter what it adds to
        // the same parent.
        row.toXML(&parent);
    } catch (const BadVariantRequest& e) {
        EXPECT_STREQ("Bad Variant Request!", e.name());
    }
}

TEST(VariantTableXml, DocumentAndFile)
{
    VariantTable table;
    table["second"]["x"] = 2;
    table["first"]["y"] = "why";
    table["first"]["z"];
    // Rows appear in name order, and the field z is absent because it has no value. The indent
    // here is four spaces, whereas a row file uses tabs.
    const std::string expected = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
                                 "<varianttable>\n"
                                 "    <row name=\"first\">\n"
                                 "        <rowentry>\n"
                                 "            <name>y</name>\n"
                                 "            <type>string</type>\n"
                                 "            <value>why</value>\n"
                                 "        </rowentry>\n"
                                 "    </row>\n"
                                 "    <row name=\"second\">\n"
                                 "        <rowentry>\n"
                                 "            <name>x</name>\n"
                                 "            <type>int</type>\n"
                                 "            <value>2</value>\n"
                                 "        </rowentry>\n"
                                 "    </row>\n"
                                 "</varianttable>\n";
    EXPECT_EQ(expected, table.toXML());
    EXPECT_NE(std::string::npos, table.toXMLbyName("second").find("<row name=\"second\">"));
    EXPECT_EQ(std::string::npos, table.toXMLbyName("second").find("first"));
    // An unknown name gives a document with an empty root instead of an error, so a caller has to
    // use hasRow() to tell the difference.
    EXPECT_EQ("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<varianttable />\n",
              table.toXMLbyName("none"));

    TempDir dir;
    ASSERT_TRUE(table.write(dir.file("table.xml")));
    if (haveTool("xmllint")) {
        ToolResult lint = runTool("xmllint", {"--noout", dir.file("table.xml")});
        EXPECT_EQ(0, lint.exitCode) << lint.err;
    }
    VariantTable back;
    ASSERT_TRUE(back.read(dir.file("table.xml")));
    EXPECT_EQ(expected, back.toXML());

    writeFile(dir.file("unnamed.xml"), "<varianttable><row>" + entry("a", "int", "1") +
                                           "</row><row name=\"n\">" + entry("b", "int", "2") +
                                           "</row></varianttable>");
    ASSERT_TRUE(back.read(dir.file("unnamed.xml")));
    // A row kept under an empty name would sort first, so looking in the first row shows that the
    // field of the unnamed row was not kept.
    EXPECT_EQ(nullptr, back.getFirstRow()->find("a"));
    EXPECT_EQ(2, back["n"]["b"].getInt());
    writeFile(dir.file("bad.xml"), "<varianttable>");
    EXPECT_FALSE(back.read(dir.file("bad.xml")));
    EXPECT_THROW(back.read(dir.file("missing.xml")), Poco::Exception);
}

TEST(VariantText, StringAndHtmlForms)
{
    VariantTable table;
    table["Row"]["flag"] = true;
    table["Row"]["num"] = 1.5;
    table["Row"]["bin"] = RawDataPtr(new RawData(1));
    std::ostringstream text;
    table.toString(text);
    // Names are padded to 15 characters and values to 20. Raw data, which XML refuses, is printed
    // here as a fixed marker, so this text cannot restore it.
    EXPECT_EQ("--[Row            ]--\n"
              "    [bin            ] = [BinaryData]        \n"
              "    [flag           ] = 1                   \n"
              "    [num            ] = 1.5                 \n",
              text.str());
    std::ostringstream html;
    table.toHTML(html);
    // Every second line of a table gets the class "odd", starting with the second one, flag.
    EXPECT_EQ("<table> <caption>Row</caption> <thead ><th >Parameter </th><th >Value</th></thead>"
              "<tr ><td>bin</td><td>[BinaryData]</td></tr>"
              "<tr class = \"odd\" ><td>flag</td><td>1</td></tr>"
              "<tr ><td>num</td><td>1.5</td></tr>"
              "</table> <BR />",
              html.str());
}

}  // namespace
