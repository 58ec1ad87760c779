// What text the XML reader may be given.
#include "orvane/message/XmlGuard.h"

#include <gtest/gtest.h>

#include <string>

using Orvane::Util::isReadableXml;
using Orvane::Util::isWellFormedUtf8;
using Orvane::Util::xmlNestingWithin;

namespace {

std::string repeat(const std::string& text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

TEST(XmlGuardTest, OnlyWellFormedUtf8IsReadable)
{
    for (const std::string& good :
         {std::string(""), std::string("<a>plain</a>"), std::string("caf\xC3\xA9"),
          std::string("\xE2\x82\xAC"), std::string("\xF0\x9F\x98\x80"),
          std::string("\xF4\x8F\xBF\xBF")})
        EXPECT_TRUE(isWellFormedUtf8(good)) << good;
    const std::string bad[] = {
        std::string("a\0b", 3),  // NUL: the reader would stop there
        "\x80",                  // a continuation byte alone
        "<a>\xC3</a>",           // a sequence cut by the next character
        "<a>x</a>\xE5",          // a sequence cut by the end of the text
        "\xF0\x9F\x98",          // four bytes announced, three there
        "\xC0\x80",              // an overlong form
        "\xED\xA0\x80",          // a surrogate
        "\xF4\x90\x80\x80",      // beyond U+10FFFF
        "\xF8\x88\x80\x80\x80",  // five-byte forms do not exist
    };
    for (const std::string& text : bad) EXPECT_FALSE(isWellFormedUtf8(text));
}

TEST(XmlGuardTest, NestingCountsOpenStartTagsOnly)
{
    const struct {
        const char* what;
        std::string text;
        bool within;  // with a limit of 3
    } cases[] = {
        {"three levels", "<a><b><c>x</c></b></a>", true},
        {"four levels", "<a><b><c><d/></c></b></a>", true},
        {"four open levels", "<a><b><c><d>x</d></c></b></a>", false},
        {"siblings do not add up", "<a><b/><b></b><b><c/></b></a>", true},
        {"comments, CDATA, declarations and instructions do not count",
         "<?xml version=\"1.0\"?><!DOCTYPE a><a><b><!-- <x><y> --><![CDATA[<x><y>]]>"
         "<?pi <x> ?><c/></b></a>",
         true},
        {"a \"/>\" inside a quoted attribute value", "<a><b><c><d t=\"/>\">x</d></c></b></a>",
         false},
        {"deep after closing", "<a></a><a><b><c><d>", false},
        {"unterminated start tag", "<a><b><c><d", true},
        {"unterminated comment", "<a><!-- <b><c><d>", true},
        {"plain text", "no markup at all", true},
    };
    for (const auto& c : cases) EXPECT_EQ(c.within, xmlNestingWithin(c.text, 3)) << c.what;
    // The default limit of the readers of outside XML.
    EXPECT_TRUE(isReadableXml(repeat("<a>", 32) + repeat("</a>", 32)));
    EXPECT_FALSE(isReadableXml(repeat("<a>", 33) + repeat("</a>", 33)));
    EXPECT_FALSE(isReadableXml("<a>\xC3</a>"));
    EXPECT_TRUE(isReadableXml("<a>caf\xC3\xA9</a>"));
}

}  // namespace
