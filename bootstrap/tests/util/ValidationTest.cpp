/*
 * Feeds tables of inputs to the authentication check, the character tests and the sanitizers, and
 * compares each result with a fixed expectation. The rows do not depend on each other, so a new
 * case is just one more row. EXPECT macros let the remaining rows run after a failure, and the
 * input streamed after them tells which row failed. The string functions are tested on bytes, so
 * several non-ASCII inputs are spelled as \x escapes, some of them deliberately incomplete UTF-8.
 */
#include "orvane/message/Message.h"
#include "orvane/util/Sanitizers.h"
#include "orvane/util/Validation.h"

#include <gtest/gtest.h>

#include <string>

using Orvane::Data::AuthKey;
using Orvane::Data::Message;
using Orvane::Data::MessagePtr;
namespace U = Orvane::Util;

namespace {

// Keeps the three constructor arguments fixed, so that only the key can change the outcome of a
// check. The returned pointer owns the new message.
MessagePtr messageWith(AuthKey::AuthSource source, AuthKey::AuthRole role,
                       AuthKey::AuthLocation location, const std::string& context)
{
    MessagePtr message(new Message("web", "UserManager", "op"));
    message->setAuthKey(AuthKey(source, role, location, context));
    return message;
}

}  // namespace

TEST(CheckAuthenticationTest, RoleThenSourceThenLocationThenContext)
{
    struct Case {
        // The key fields are what the message carries, the later ones what the caller demands.
        // Each level has to reach its own minimum: in the fifth row source 50 fails against 70,
        // although role and location both meet their 100. A demanded context must equal the key's,
        // while an empty one skips that comparison.
        int keySource, keyRole, keyLocation;
        const char* keyContext;
        int source, role, location;
        const char* context;
        bool allowed;
    } cases[] = {
        {70, 30, 100, "", 70, 100, 0, "", false},     // role too low
        {70, 30, 100, "g1", 70, 30, 0, "g1", true},   // exact context
        {70, 30, 100, "G1", 70, 30, 0, "g1", false},  // context is case-sensitive
        {70, 30, 100, "g1", 70, 30, 0, "", true},     // no context asked
        {50, 100, 100, "", 70, 100, 100, "", false},  // source too low
        {70, 100, 0, "", 70, 100, 100, "", false},    // remote where local is needed
        {70, 100, 100, "", 70, 100, 100, "", true},   // owner, local, from the UI
        {100, 100, 100, "", 70, 100, 100, "", true},  // higher levels pass
    };
    for (const Case& c : cases) {
        MessagePtr message = messageWith(AuthKey::AuthSource(c.keySource),
                                         AuthKey::AuthRole(c.keyRole),
                                         AuthKey::AuthLocation(c.keyLocation), c.keyContext);
        EXPECT_EQ(c.allowed, U::checkAuthentication(message, AuthKey::AuthSource(c.source),
                                                    AuthKey::AuthRole(c.role),
                                                    AuthKey::AuthLocation(c.location), c.context))
            << c.keySource << "/" << c.keyRole << "/" << c.keyLocation << "/" << c.keyContext
            << " against " << c.source << "/" << c.role << "/" << c.location << "/" << c.context;
    }
    // Without a message there is no key to compare, so the answer is false even for the minimums
    // that the keyless message below passes.
    EXPECT_FALSE(U::checkAuthentication(MessagePtr(), AuthKey::AUTH_SOURCE_UNKNOWN,
                                        AuthKey::AUTH_ROLE_ANONYMOUS,
                                        AuthKey::AUTH_LOCATION_REMOTE));
    // A message with no key at all (levels 0) passes only the lowest minimums.
    MessagePtr bare(new Message("a", "b", "c"));
    EXPECT_TRUE(U::checkAuthentication(bare, AuthKey::AUTH_SOURCE_UNKNOWN,
                                       AuthKey::AUTH_ROLE_ANONYMOUS,
                                       AuthKey::AUTH_LOCATION_REMOTE));
    EXPECT_FALSE(U::checkAuthentication(bare, AuthKey::AUTH_SOURCE_UI, AuthKey::AUTH_ROLE_ANONYMOUS,
                                        AuthKey::AUTH_LOCATION_REMOTE));
}

TEST(CharacterTestsTest, ClassesOfSingleAsciiBytes)
{
    struct Case {
        std::string text;
        // alphaSpace needs at least one letter, so the empty string fails it while passing the
        // other three. Spaces, tabs and line ends may stand beside letters but do not suffice
        // alone.
        bool alphaNumeric, alpha, numeric, alphaSpace;
    } cases[] = {
        {"", true, true, true, false},
        {"12", true, false, true, false},
        {"12a", true, false, false, false},
        {"Ann", true, true, false, true},
        {"Ann Lee", false, false, false, true},
        {"  ", false, false, false, false},
        {"Ann\tLee\r\n", false, false, false, true},
        {"caf\xC3\xA9", false, false, false, false},
        {"1\xC3", false, false, false, false},
        {"a-b", false, false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.alphaNumeric, U::isAlphaNumeric(c.text)) << c.text;
        EXPECT_EQ(c.alpha, U::isAlpha(c.text)) << c.text;
        EXPECT_EQ(c.numeric, U::isNumeric(c.text)) << c.text;
        EXPECT_EQ(c.alphaSpace, U::isAlphaSpace(c.text)) << c.text;
    }
}

TEST(CharacterTestsTest, EmailAddresses)
{
    // Upper case is accepted on both sides of the @. The part after the last dot takes letters
    // only, so com passes and c0m does not.
    struct Case {
        std::string text;
        bool valid;
    } cases[] = {
        {"ann.lee@example.com", true},
        {"Ann.Lee@Example.COM", true},
        {"a_b%c+d-e@mail-1.example.org", true},
        {"ann@example.museu", false},  // five-letter ending
        {"ann@localhost", false},      // host without a dot
        {"ann@example.c0m", false},
        {"@example.com", false},
        {"ann lee@example.com", false},
        {"ann@example.com\n", false},  // a trailing line feed is refused
        {"ann@exa\nmple.com", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.valid, U::isEmailID(c.text)) << c.text;
}

TEST(CharacterTestsTest, Passwords)
{
    // Eight bytes and a digit are both required: "abcdefg1" has them, "abcdef1" has only seven
    // bytes and "abcdefgh" has no digit.
    EXPECT_TRUE(U::isValidPassword("abcdefg1"));
    EXPECT_FALSE(U::isValidPassword("abcdef1"));
    EXPECT_FALSE(U::isValidPassword("abcdefgh"));
    // The literal is split because a \x escape swallows every hex digit after it; joined, abcdef12
    // would become part of the escape.
    EXPECT_FALSE(U::isValidPassword("\xC3"
                                    "abcdef12"));
    // Length counts bytes, not characters: one digit and seven \xC3 bytes make eight.
    EXPECT_TRUE(U::isValidPassword("1\xC3\xC3\xC3\xC3\xC3\xC3\xC3"));  // digit comes first
}

TEST(SanitizersTest, SanitizeStringDecodesThenStripsThenEscapes)
{
    // plain is the result with the flag false, escaped with it true. In the first row percent
    // decoding yields a script element, stripping leaves alert(1), and escaping turns the two
    // parentheses into entities 40 and 41. Stripping first would miss the encoded tags. Entities
    // for angle brackets are decoded too, whether upper case, zero-padded or lacking the
    // semicolon. A lone angle bracket forms no tag and stays, and an ampersand is not escaped
    // here.
    struct Case {
        std::string text, plain, escaped;
    } cases[] = {
        {"%3Cscript%3Ealert(1)%3C/script%3E", "alert(1)", "alert&#40;1&#41;"},
        {"a < b", "a < b", "a &lt; b"},
        {"x > y", "x > y", "x &gt; y"},
        {"<b>bold</b> \"q\" 'a'", "bold \"q\" 'a'", "bold &#34;q&#34; &#39;a&#39;"},
        {"&LT;img src=x onerror=alert(1)&GT;ok", "ok", "ok"},
        {"&#x00003c;i&#0000062;t", "t", "t"},
        {"&#60i&#62j", "j", "j"},
        {"Tom & Jerry", "Tom & Jerry", "Tom & Jerry"},
        {"<a\nhref=x>link</a>", "link", "link"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.plain, U::sanitizeString(c.text, false)) << c.text;
        EXPECT_EQ(c.escaped, U::sanitizeString(c.text, true)) << c.text;
    }
}

TEST(SanitizersTest, HtmlEscapeTurnsTheFiveMarkupCharactersIntoEntitiesOnly)
{
    // The ampersands of the input must not be replaced after the other characters, or the & of a
    // freshly made entity would be escaped again.
    EXPECT_EQ("&lt;img src=x onerror=&quot;a(1)&quot;&gt; &amp; &#39;q&#39;",
              U::htmlEscape("<img src=x onerror=\"a(1)\"> & 'q'"));
    // Entities already in the text are escaped once more, so a second call changes the text
    // further: escape once, on output.
    EXPECT_EQ("&amp;amp; caf\xC3\xA9 (x)", U::htmlEscape("&amp; caf\xC3\xA9 (x)"));
    EXPECT_EQ("", U::htmlEscape(""));
}

TEST(SanitizersTest, AllowBROnlyKeepsLineBreaks)
{
    // A break in any case comes out in lower case, while other tags go and their text stays.
    EXPECT_EQ("line1<br>line2x", U::allowBROnly("line1<BR>line2<b>x</b>"));
    EXPECT_EQ("a<br>b", U::allowBROnly("a[BR]b"));
    EXPECT_EQ("ab", U::allowBROnly("a%3Cbr%3Eb"));  // an encoded break is a tag like any other
}

TEST(SanitizersTest, CleanHTMLRemovesOnlyPlainDangerousTags)
{
    EXPECT_EQ("x", U::cleanHTML("<SCRIPT>x</script>", false));
    EXPECT_EQ("<script src=a.js>", U::cleanHTML("<script src=a.js>", false));
    // The second argument decides about harmless tags: false keeps this span, true removes it and
    // leaves its text.
    EXPECT_EQ("<span>y</span>", U::cleanHTML("<span>y</span>", false));
    EXPECT_EQ("y", U::cleanHTML("<span>y</span>", true));
    EXPECT_EQ("- c -->", U::cleanHTML("<!-- c -->", true));
    // Percent decoding also happens with the flag false: the input holds no literal angle bracket,
    // the result does.
    EXPECT_EQ("<b>z</b>", U::cleanHTML("%3Cb%3Ez%3C/b%3E", false));
    EXPECT_EQ("w", U::cleanHTML("<iframe..>w</IFRAME>", false));
}

TEST(SanitizersTest, TrimAndSql)
{
    // All six whitespace characters go from the ends, but the blank between a and b stays.
    EXPECT_EQ("a b", U::trim(" \t\r\n\v\fa b \n"));
    EXPECT_EQ("", U::trim(" \t "));
    EXPECT_EQ("", U::trim(""));
    // Each single quote is doubled, so one becomes two and two become four.
    EXPECT_EQ("O''Brien", U::sanitizeSQL("O'Brien"));
    EXPECT_EQ("''''", U::sanitizeSQL("''"));
}
