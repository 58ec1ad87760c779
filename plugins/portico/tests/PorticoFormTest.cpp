// The command forms and the e-mail's addresses and text.

#include "PorticoForm.h"
#include "PorticoLinks.h"
#include "PorticoTestSupport.h"

#include <Poco/Exception.h>
#include <gtest/gtest.h>

using namespace Orvane::Test;

namespace {

TEST(PorticoForm, FieldsAreDecodedAndMatchedWithoutCase)
{
    // One body checks several rules. Of two names that differ only in case the first wins, so
    // "shareid" gives 7 and not 8. A plus sign becomes a space, and %26 becomes an ampersand
    // without splitting the pair.
    const PorticoForm form("ShareID=7&shareid=8&name=Tom+%26+Jerry&empty=");
    EXPECT_EQ("7", form.get("shareid"));
    EXPECT_EQ("Tom & Jerry", form.get("NAME"));
    // A name with an empty value counts as present. A missing name gives the caller's default, and
    // without a default get throws.
    EXPECT_TRUE(form.has("empty"));
    EXPECT_EQ("dflt", form.get("missing", "dflt"));
    EXPECT_EQ(5, form.getInt("missing", 5));
    EXPECT_THROW(form.get("missing"), Poco::NotFoundException);
    // A text that is no form gives no fields rather than an error.
    EXPECT_FALSE(PorticoForm("a=1&bad=%zz").has("a"));
}

TEST(PorticoForm, NumbersAreReadAsAtoiReadsThem)
{
    // Leading blanks and one sign are taken, then reading stops at the first character that is no
    // digit: "1e3" gives 1, and "- 4" gives 0 because a blank follows the sign. Numbers too large
    // for an int stop at its ends.
    const std::vector<std::pair<std::string, int>> cases = {
        {"42", 42},
        {"  -7x", -7},
        {"+3", 3},
        {"abc", 0},
        {"", 0},
        {"1e3", 1},
        {"- 4", 0},
        {"99999999999", 2147483647},
        {"-99999999999", -2147483647 - 1},
    };
    for (const auto& c : cases) EXPECT_EQ(c.second, PorticoForm::toInt(c.first)) << c.first;
}

TEST(PorticoLinks, AddressesAreEncodedAsAnyStrictEncoderWould)
{
    // Python's quote with nothing safe is the oracle: everything but letters, digits and
    // "-_.~" becomes %XX.
    const std::vector<std::string> addresses = {
        "http://alice.example:10001/app/portico/share/Holiday Photos/",
        "https://10.0.0.5:443/app/portico/share/a&b=c?d#e/",
        "http://x/app/portico/share/Caf\xc3\xa9 ~-_.!*'();:@$,[]{}|\\^`\"<>+%/",
    };
    for (const std::string& address : addresses) {
        // The address travels over standard input as bytes, so quote encodes byte by byte and the
        // two bytes of the accented letter become %C3%A9.
        const ToolResult oracle = runTool(
            "python3",
            {"-c", "import sys, urllib.parse; "
                   "sys.stdout.write(urllib.parse.quote(sys.stdin.buffer.read(), safe=''))"},
            address);
        // Stops here when python3 fails, since its output would then be no measure.
        ASSERT_EQ(0, oracle.exitCode) << oracle.err;
        EXPECT_EQ(oracle.out, encodeEmailAddress(address)) << address;
    }
}

TEST(PorticoLinks, TheEmailNamesTheGuestOnlyForAPrivateShare)
{
    // The subject cuts the eleven letters of "Bartholomew" to six and adds dots, while the body
    // keeps the full name. "Ann Bo" below has exactly six characters and stays whole.
    const ShareEmail personal =
        composeShareEmail("Bartholomew", "http://x/s/", "Orvane", false, "guest1", "Enjoy");
    EXPECT_EQ("Bartho... has shared files with you through Orvane Portico", personal.subject);
    EXPECT_EQ("Bartholomew has shared some files for you through Orvane Portico at: \r\n\r\n"
              "http://x/s/\r\n\r\n"
              "Use the following username to access the files:\r\n\r\n"
              "Username: guest1\r\n\r\n"
              "Bartholomew has also sent the following message: \r\n\r\nEnjoy\r\n\r\n",
              personal.body);
    const ShareEmail open = composeShareEmail("Ann Bo", "u", "P", true, "", "m");
    EXPECT_EQ("Ann Bo has shared files with you through P Portico", open.subject);
    EXPECT_EQ(std::string::npos, open.body.find("Username"));
}

}  // namespace
