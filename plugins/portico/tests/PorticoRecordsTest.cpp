// The share, history and legacy user records: their XML forms (read back by xmllint) and the
// expiry of a share on the driven clock.

#include "Portico.h"
#include "PorticoHistory.h"
#include "PorticoUser.h"
#include "PorticoTestSupport.h"

#include "orvane/message/Clock.h"
#include "support/XmlLint.h"

#include <Poco/DateTime.h>
#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/File.h>
#include <Poco/Timespan.h>
#include <gtest/gtest.h>

using namespace Orvane::Test;

namespace {

// Fills in what the tests do not vary: id 12, the GALLERY view and public access, so the expected
// shareid, viewmode and allowpublicaccess can be written as constants. An empty validity makes a
// share without a time limit.
Portico share(const std::string& name, const std::string& location,
              const std::string& validity = "")
{
    return Portico(12, name, location, "GALLERY", validity, 0, 0, 1, 1);
}

TEST(PorticoRecords, TheShareElementReadsBackWhateverTheNameHolds)
{
    TempDir dir;
    writeFile(dir.file("song.mp3"), "x");
    struct Case {
        const char* name;
        const char* segment;  ///< the name as the address carries it
    };
    const std::vector<Case> cases = {
        {"Holiday", "Holiday"},     {"Tom & Jerry", "Tom%20%26%20Jerry"},
        {"No #1?", "No%20%231%3F"}, {"<b>x</b>", "%3Cb%3Ex%3C%2Fb%3E"},
        {"a/b", "a%2Fb"},
    };
    for (const Case& c : cases) {
        // Each name is tried on a directory, a regular file and a path that was never created,
        // because isvalid and isdir depend on what is on the disk.
        for (const std::string& location : {dir.path(), dir.file("song.mp3"), dir.file("gone")}) {
            const std::string xml = share(c.name, location).toXML(true);
            ASSERT_TRUE(xmlWellFormed(xml)) << xml;
            EXPECT_EQ(c.name, xmlText(xml, "/share/sharename"));
            EXPECT_EQ(location, xmlText(xml, "/share/sharelocation"));
            // A slash inside a name is encoded as %2F, so a/b stays a single segment of the
            // address.
            EXPECT_EQ(std::string("../../app/portico/share/") + c.segment + "/",
                      xmlText(xml, "/share/shareurl"));
            EXPECT_EQ("GALLERY", xmlText(xml, "/share/viewmode"));
            EXPECT_EQ("1", xmlText(xml, "/share/allowpublicaccess"));
            EXPECT_EQ("12", xmlText(xml, "/share/shareid"));
            const bool gone = location == dir.file("gone");
            EXPECT_EQ(gone ? "0" : "1", xmlText(xml, "/share/isvalid"));
            EXPECT_EQ(gone ? "" : location == dir.path() ? "1" : "0", xmlText(xml, "/share/isdir"));
            // The empty text expected above for a missing path would also fit an empty isdir
            // element; the count settles that the element is left out.
            EXPECT_EQ(gone ? "0" : "1", xmlText(xml, "count(/share/isdir)"));
        }
    }
    // The absolute form ends as the relative one does.
    const std::string absolute = share("Tom & Jerry", dir.path()).toXML(false);
    const std::string url = xmlText(absolute, "/share/shareurl");
    // Only the end is compared, so whatever the absolute form puts in front of the path is left
    // open.
    EXPECT_EQ("/app/portico/share/Tom%20%26%20Jerry/",
              url.substr(url.size() - std::string("/app/portico/share/Tom%20%26%20Jerry/").size()));
}

TEST(PorticoRecords, StoredTextsAreEscapedInEveryElement)
{
    Portico odd(1, "n", "/srv/a&b", "<script>", "2020-01-01 00:00:00<x>", 0, 0, 1, 0);
    const std::string xml = odd.toXML(true);
    ASSERT_TRUE(xmlWellFormed(xml)) << xml;
    EXPECT_EQ("<script>", xmlText(xml, "/share/viewmode"));
    EXPECT_EQ("2020-01-01 00:00:00<x>", xmlText(xml, "/share/validityperiod"));
    const std::string entry = odd.toEntryXML();
    ASSERT_TRUE(xmlWellFormed(entry)) << entry;
    EXPECT_EQ("/srv/a&b", xmlText(entry, "/entry/path"));
    EXPECT_EQ("/srv/a&b", xmlText(entry, "/entry/dirpath"));
    // The test never creates /srv/a&b, so the expected dir and isroot do not come from anything it
    // laid out on the disk.
    EXPECT_EQ("dir", xmlText(entry, "/entry/type"));
    EXPECT_EQ("1", xmlText(entry, "/entry/isroot"));
}

TEST(PorticoRecords, AShareExpiresOnceItsPeriodHasPassed)
{
    const Poco::DateTime now(2021, 6, 1, 12, 0, 0);
    const auto at = [](const Poco::DateTime& time) {
        return Poco::DateTimeFormatter::format(time, Poco::DateTimeFormat::SORTABLE_FORMAT);
    };
    struct Case {
        std::string period;
        bool expired;
    };
    // The boundary is strict: with the clock at 12:00:00, a period ending at 12:00:00 still holds
    // and one ending at 11:59:59 has expired. Text that is no date, or a date with month 13,
    // counts as expired, so a damaged value closes the share.
    const std::vector<Case> cases = {
        {"", false},         {at(now + Poco::Timespan(1, 0)), false},
        {at(now), false},    {at(now - Poco::Timespan(1, 0)), true},
        {"next week", true}, {"2021-13-45 99:99:99", true},
    };
    // The source captures now by reference, so it must be taken away before the test returns. The
    // loop uses EXPECT, which does not return early, so a failed case still reaches the reset.
    Util::Clock::setSource([&] { return now.timestamp(); });
    for (const Case& c : cases)
        EXPECT_EQ(c.expired, share("s", "/srv", c.period).isExpired()) << "'" << c.period << "'";
    Util::Clock::setSource(nullptr);
}

TEST(PorticoRecords, TheHistoryElementEscapesTheUserName)
{
    const PorticoHistory upload(3, "/srv/a&b<c", 0, "2020-01-01 10:00:00", -1, "Tom & <b>", true);
    const std::string xml = upload.toXML();
    ASSERT_TRUE(xmlWellFormed(xml)) << xml;
    EXPECT_EQ("0", xmlText(xml, "/history/id"));
    EXPECT_EQ("3", xmlText(xml, "/history/shareid"));
    EXPECT_EQ("/srv/a&b<c", xmlText(xml, "/history/sharelocation"));
    EXPECT_EQ("-1", xmlText(xml, "/history/userid"));
    EXPECT_EQ("Tom & <b>", xmlText(xml, "/history/username"));
    // Although the record is built with true as its last argument, the element says nothing of an
    // upload.
    EXPECT_EQ("0", xmlText(xml, "count(/history/isupload)"));
}

TEST(PorticoRecords, ALegacyUserElementHoldsNoPassword)
{
    const PorticoUser user(4, "Ann & Bo", "secret-digest");
    const std::string xml = user.toXML();
    ASSERT_TRUE(xmlWellFormed(xml)) << xml;
    EXPECT_EQ("Ann & Bo", xmlText(xml, "/user/username"));
    // The raw text is searched, not one element, so the digest would be found under whatever tag
    // it appeared.
    EXPECT_EQ(std::string::npos, xml.find("secret-digest"));
}

}  // namespace
