// The remote-access history: stored forms, newest-first paging, count, delete.

#include "ConfigDbFixture.h"

#include <gtest/gtest.h>

using Orvane::Data::RemoteAccessHistoryItem;
using Orvane::Data::RemoteAccessHistoryItemPtr;
using Orvane::Test::ConfigDbFixture;

namespace {

// Checks the remote-access history by adding five entries before each test and reading them back
// in slices. The entries run from January to May 2011 in insertion order, so peer5 is the newest
// both by date and by row number. page() flattens a slice into one string, which lets a single
// comparison cover content and order.
class ConfigDbRemoteAccessHistoryTest : public ConfigDbFixture {
protected:
    void SetUp() override
    {
        ConfigDbFixture::SetUp();
        for (int i = 1; i <= 5; ++i) {
            ASSERT_TRUE(db.addRemoteAccessHistoryItem(RemoteAccessHistoryItemPtr(
                new RemoteAccessHistoryItem("peer" + std::to_string(i) + "@host",
                                            "2011-0" + std::to_string(i) + "-02 03:04:05"))));
        }
    }

    // The offset comes first and the limit second, and the offset counts from the newest entry.
    std::string page(Poco::Int64 from, Poco::Int64 limit)
    {
        std::vector<RemoteAccessHistoryItemPtr> items;
        EXPECT_TRUE(db.getRemoteAccessHistory(items, from, limit));
        std::string out;
        for (const auto& item : items) out += item->getPeerIdDB() + "=" + item->getDateDB() + ";";
        return out;
    }
};

TEST_F(ConfigDbRemoteAccessHistoryTest, StoredForms)
{
    EXPECT_EQ("1|peer1@host|2011-01-02 03:04:05\n",
              query("SELECT * FROM REMOTEACCESSHISTORY LIMIT 1;"));
    EXPECT_EQ(5, db.getRemoteAccessHistoryCount());
}

TEST_F(ConfigDbRemoteAccessHistoryTest, PagesNewestFirst)
{
    struct Case {
        Poco::Int64 from, limit;
        const char* expected;
    };
    // {3, -1} skips peers 5, 4 and 3 and returns the rest, as -1 means no limit. An offset past
    // the end or a limit of 0 is a successful empty page, not an error.
    for (const Case& c :
         {Case{0, 2, "peer5@host=2011-05-02 03:04:05;peer4@host=2011-04-02 03:04:05;"},
          Case{3, -1, "peer2@host=2011-02-02 03:04:05;peer1@host=2011-01-02 03:04:05;"},
          Case{4, 10, "peer1@host=2011-01-02 03:04:05;"}, Case{5, 10, ""}, Case{0, 0, ""}}) {
        EXPECT_EQ(c.expected, page(c.from, c.limit)) << c.from << " " << c.limit;
    }
}

TEST_F(ConfigDbRemoteAccessHistoryTest, DeleteAllReportsDatabaseErrors)
{
    // The trigger aborts the delete, so the call must answer false with the five rows intact. Once
    // it is dropped, the same call succeeds.
    sql("CREATE TRIGGER keep BEFORE DELETE ON REMOTEACCESSHISTORY BEGIN SELECT RAISE(ABORT, "
        "'kept'); END;");
    EXPECT_FALSE(db.deleteAllRemoteAccessItems());
    EXPECT_EQ(5, db.getRemoteAccessHistoryCount());
    sql("DROP TRIGGER keep;");
    EXPECT_TRUE(db.deleteAllRemoteAccessItems());
    EXPECT_EQ(0, db.getRemoteAccessHistoryCount());
}

TEST(ConfigDbRemoteAccessHistoryUnopened, AnswersEmpty)
{
    Orvane::Misc::ConfigDb db;
    std::vector<RemoteAccessHistoryItemPtr> items;
    EXPECT_FALSE(
        db.addRemoteAccessHistoryItem(RemoteAccessHistoryItemPtr(new RemoteAccessHistoryItem())));
    // A count of 0 is also what an opened but empty history gives.
    EXPECT_EQ(0, db.getRemoteAccessHistoryCount());
    EXPECT_FALSE(db.getRemoteAccessHistory(items, 0, -1));
    EXPECT_FALSE(db.deleteAllRemoteAccessItems());
}

}  // namespace
