#include "runner/XmlGuard.h"

#include "orvane/runner/Manifest.h"

#include "RunnerTestSupport.h"

#include <gtest/gtest.h>

#include <string>

using Orvane::Plugin::isWellFormedUtf8;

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

TEST(XmlGuardTest, AManifestCutInsideASequenceIsRefused)
{
    Orvane::Test::TempDir dir;
    const std::string good = Orvane::Test::manifestXml(Orvane::Test::metaXml("caf\xC3\xA9"));
    Orvane::Test::writeFile(dir.file("good.xml"), good);
    Orvane::Test::writeFile(dir.file("cut.xml"), good + "<!-- \xE5");
    Orvane::Test::LogSequence log({"Manifest"});
    Orvane::Plugin::Manifest manifest;
    EXPECT_TRUE(manifest.loadData(dir.file("good.xml"), false));
    EXPECT_EQ("caf\xC3\xA9", manifest.getMetaData().Name);
    EXPECT_FALSE(manifest.loadData(dir.file("cut.xml"), false));
    EXPECT_TRUE(log.has("Manifest|Manifest: not well-formed UTF-8; refused"));
}
