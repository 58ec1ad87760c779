// The news feed: its refresh at log-in on the driven clock against the stand-in's feed, and the
// two news commands.

#include "usermanager/PluginFixture.h"

#include "orvane/profile/ConfigManager.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

using namespace Orvane;
using namespace Orvane::Test;

namespace {

::testing::Environment* const g_newsCommandsTrust =
    ::testing::AddGlobalTestEnvironment(new TrustTestCA);

// Poco counts time differences in microseconds. One hour is 3,600,000,000, beyond a 32-bit int, so
// the LL keeps the product in 64 bits.
const Poco::Timestamp::TimeDiff kHour = 3600LL * 1000000;

class NewsTest : public PluginFixture {
protected:
    // The feed address becomes known here, after the fixture's own log-in, so a test must call
    // relogin() to get a refresh. The file has to be written before init() reads the settings. The
    // closing requests() skips whatever the log already holds.
    NewsTest()
    {
        Poco::File(feedFolder()).createDirectories();
        writeFile(program.file("config.xml"),
                  "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<variantrow><rowentry><name>"
                  "RSSURL</name><type>string</type><value>" +
                      feedURL("rss.xml") + "</value></rowentry></variantrow>\n");
        Orvane::Settings()->getConfig()->init(root.path());
        requests();
    }

    std::string feedFolder() const { return services.dataFolder() + "/news"; }
    std::string feedURL(const std::string& name) const
    {
        // The path leads to the file of that name in feedFolder(), which is how a published
        // document reaches the client.
        return "https://" + services.hostAndPort() + "/app/news/" + name;
    }
    void publish(const std::string& document) { writeFile(feedFolder() + "/rss.xml", document); }

    /// The feed requests since the last call ("GET /app/news/rss.xml 200" ...).
    std::vector<std::string> requests()
    {
        std::vector<std::string> lines;
        // The whole log is read again on every call; a log that does not exist yet gives no lines.
        std::ifstream in((feedFolder() + "/requests.log").c_str());
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        // With 3 lines seen and 4 present, the last one is returned. The min() keeps the start
        // within the vector should the log be shorter than before.
        std::vector<std::string> fresh(lines.begin() + std::min(_seen, lines.size()), lines.end());
        _seen = lines.size();
        return fresh;
    }

    std::string stored(const std::string& key)
    {
        // The default tells a key that was never stored from one stored empty.
        return service->getConfigManager()->getConfigValue("PROFILE", key, "<none>");
    }
    std::string newsFlag() { return envelope(ask("getorvanenewsupdate")).result; }

private:
    std::size_t _seen = 0;
};

const std::vector<std::string> kOneFetch = {"GET /app/news/rss.xml 200"};

TEST_F(NewsTest, TheFeedIsRefreshedAtMostDailyAtLogIn)
{
    publish("<rss>one</rss>");
    // The profile's first log-in in the fixture found no feed address yet.
    EXPECT_EQ("<rss></rss>", ask("getrssfeed"));
    EXPECT_EQ("0", stored("RSSNewsUpdated"));

    relogin();
    // The log is read without waiting, so the refresh must be complete when relogin() returns.
    EXPECT_EQ(kOneFetch, requests());
    EXPECT_EQ("1", newsFlag());
    EXPECT_EQ("1", newsFlag());  // only read
    const std::string first = stored("LastRSSCheck");
    // Nineteen characters fit "2030-01-01 00:00:00". The fixed width lets the text comparison
    // further down order the times correctly.
    EXPECT_EQ(19u, first.size()) << first;
    EXPECT_EQ("<rss>one</rss>", ask("getrssfeed"));
    // Handing out the cached feed clears the flag.
    EXPECT_EQ("0", newsFlag());

    // Within a day: no request.
    clock.advance(23 * kHour);
    relogin();
    EXPECT_TRUE(requests().empty());

    // After a day the same document: the time moves on, the flag stays.
    clock.advance(2 * kHour);
    relogin();
    EXPECT_EQ(kOneFetch, requests());
    EXPECT_LT(first, stored("LastRSSCheck"));
    EXPECT_EQ("0", newsFlag());

    // A refresh time in the future skips; one that does not parse does not.
    service->getConfigManager()->setConfigValue("PROFILE", "LastRSSCheck", "2030-01-01 00:00:00");
    // Two days would be enough for a refresh, so it is the future time that holds it back.
    clock.advance(48 * kHour);
    relogin();
    EXPECT_TRUE(requests().empty());
    publish("<rss>two</rss>");
    service->getConfigManager()->setConfigValue("PROFILE", "LastRSSCheck", "yesterday");
    relogin();
    EXPECT_EQ(kOneFetch, requests());
    EXPECT_EQ("1", newsFlag());
    EXPECT_EQ("<rss>two</rss>", ask("getrssfeed"));
}

TEST_F(NewsTest, AFailedFetchKeepsTheCachedNews)
{
    publish("<rss>kept</rss>");
    relogin();
    ASSERT_EQ("<rss>kept</rss>", stored("RSSNews"));
    // Drops the line of the fetch above, so the next check sees just the 404.
    requests();
    const std::string checked = stored("LastRSSCheck");

    // A 404 stores nothing and leaves the time, so the next log-in asks again.
    Poco::File(feedFolder() + "/rss.xml").remove();
    clock.advance(25 * kHour);
    relogin();
    EXPECT_EQ((std::vector<std::string>{"GET /app/news/rss.xml 404"}), requests());
    EXPECT_TRUE(logged(rootLog, "Failed to get Orvane RSS News: HTTP status 404"));
    EXPECT_EQ(checked, stored("LastRSSCheck"));
    EXPECT_EQ("<rss>kept</rss>", stored("RSSNews"));

    // A feed above 4 MiB is a failed fetch.
    publish("<rss>" + std::string(5 << 20, 'x') + "</rss>");
    // The clock need not move: the 404 left the old time in place, so a refresh is still due. The
    // document holds over 5 MiB, and the server logs 200 although the client rejects it.
    relogin();
    EXPECT_EQ(kOneFetch, requests());
    EXPECT_EQ(checked, stored("LastRSSCheck"));
    EXPECT_EQ("<rss>kept</rss>", stored("RSSNews"));
}

TEST_F(NewsTest, GetRSSFeedFetchesANamedFeedWithoutTouchingTheCache)
{
    writeFile(feedFolder() + "/other.xml", "<rss>other &amp; more</rss>");
    writeFile(feedFolder() + "/huge.xml", std::string(5 << 20, 'x'));
    // Set by hand so that a reset would show at the end; a plain "getrssfeed" clears it.
    service->getConfigManager()->setConfigValue("PROFILE", "RSSNewsUpdated", "1");
    struct Row {
        std::string feed;
        std::string reply;
        std::string line;
    };
    // The first reply keeps "&amp;" as it is, so the document is passed on without being escaped
    // again. An empty third field means the log is not checked for that row.
    const std::vector<Row> rows = {
        {feedURL("other.xml"), "<rss>other &amp; more</rss>", ""},
        {feedURL("missing.xml"), "<rss></rss>", "onGetRSSFeed failed with Bad HTTP Status"},
        {feedURL("huge.xml"), "<rss></rss>", ""},
        {"http://127.0.0.1:9/feed", "<rss></rss>", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.feed);
        EXPECT_EQ(row.reply, askQuery("getrssfeed", "feed=" + row.feed));
        if (!row.line.empty()) {
            EXPECT_TRUE(logged(userLog, row.line));
        }
    }
    EXPECT_EQ("1", stored("RSSNewsUpdated"));
}

}  // namespace
