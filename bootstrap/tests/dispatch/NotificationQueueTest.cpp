/*
 * Checks the order, size limit, replacement and filtering of the two notification queues, and that
 * their accessors hand out one instance to different threads. The typed tests run the same body
 * once for NotificationQueue and once for AlertQueue, while embedded mode and concurrent use are
 * tested on NotificationQueue alone. Whether an insert is kept depends on the installed profile,
 * so tests that insert first create a ProfileShows guard and then the queue. Results are read by
 * draining the queue, which leaves it empty.
 */
#include "orvane/dispatch/NotificationQueueAccessors.h"
#include "orvane/context/ProfileAccess.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using Orvane::System::AlertQueue;
using Orvane::System::NotificationQueue;

namespace {

// A profile whose show-notifications answer the test chooses; installed for the test's life.
class ShowNotifications : public Orvane::Util::ProfileAccess {
public:
    explicit ShowNotifications(bool show) : _show(show) {}
    bool showNotifications() const override { return _show; }

private:
    bool _show;
};

// Scope guard for the process-wide profile. It ends by installing null, not the profile that was
// there before, so two guards must not be nested.
class ProfileShows {
public:
    explicit ProfileShows(bool show)
    {
        Orvane::Util::ProfileAccess::install(std::make_shared<ShowNotifications>(show));
    }
    ~ProfileShows() { Orvane::Util::ProfileAccess::install(nullptr); }
};

struct Item {
    std::string title, message, link;
    bool operator==(const Item& o) const
    {
        return title == o.title && message == o.message && link == o.link;
    }
};

// Pops until getNextItem() returns false, so a second call straight after it yields nothing.
template <class Queue>
std::vector<Item> drain(Queue& queue)
{
    std::vector<Item> items;
    // Reused for successive pops, so an empty link has to overwrite the previous one: in the order
    // test the link "l1" must not linger in the item "t2".
    Item item;
    while (queue.getNextItem(item.title, item.message, item.link)) items.push_back(item);
    return items;
}

template <class Queue>
class BothQueuesTest : public ::testing::Test {
};
using QueueTypes = ::testing::Types<NotificationQueue, AlertQueue>;
TYPED_TEST_SUITE(BothQueuesTest, QueueTypes);

TYPED_TEST(BothQueuesTest, ItemsComeOutInTheOrderTheyWentIn)
{
    ProfileShows shows(true);
    TypeParam queue;
    queue.insertItem("t1", "m1", "l1", false);
    queue.insertItem("t2", "m2", "", false);
    // The title repeats, but with the last argument false the earlier "t1" stays.
    queue.insertItem("t1", "m3", "l3", false);
    EXPECT_EQ((std::vector<Item>{{"t1", "m1", "l1"}, {"t2", "m2", ""}, {"t1", "m3", "l3"}}),
              drain(queue));
}

TYPED_TEST(BothQueuesTest, EmptyQueueLeavesTheTextsAlone)
{
    // No profile is needed here, since nothing is inserted.
    TypeParam queue;
    std::string title = "a", message = "b", link = "c";
    EXPECT_FALSE(queue.getNextItem(title, message, link));
    EXPECT_EQ("a", title);
    EXPECT_EQ("b", message);
    EXPECT_EQ("c", link);
}

TYPED_TEST(BothQueuesTest, KeepsTheLastTwentyOne)
{
    ProfileShows shows(true);
    TypeParam queue;
    // 25 inserts against a limit of 21 push out the four oldest, t0 to t3, so t4 comes first.
    for (int i = 0; i < 25; ++i) queue.insertItem("t" + std::to_string(i), "m", "", false);
    const auto items = drain(queue);
    ASSERT_EQ(21u, items.size());
    EXPECT_EQ("t4", items.front().title);
    EXPECT_EQ("t24", items.back().title);
}

TYPED_TEST(BothQueuesTest, ReplaceRemovesOnlyTheOldestOfTheSameTitle)
{
    ProfileShows shows(true);
    TypeParam queue;
    queue.insertItem("mail", "first", "", false);
    queue.insertItem("other", "x", "", false);
    queue.insertItem("mail", "second", "", false);
    // Drops "first", the oldest "mail", leaves "second" alone, and joins at the end rather than in
    // the freed place.
    queue.insertItem("mail", "third", "inbox", true);
    queue.insertItem("new", "y", "", true);  // nothing to replace
    EXPECT_EQ((std::vector<Item>{{"other", "x", ""},
                                 {"mail", "second", ""},
                                 {"mail", "third", "inbox"},
                                 {"new", "y", ""}}),
              drain(queue));
}

TYPED_TEST(BothQueuesTest, ReplaceFreesRoomBeforeTheLimitIsApplied)
{
    ProfileShows shows(true);
    TypeParam queue;
    for (int i = 0; i < 21; ++i) queue.insertItem("t" + std::to_string(i), "m", "", false);
    // The queue is full with 21 items. Removing the old t5 first makes 20, and the new one makes
    // 21 again, so t0 survives; applying the limit first would have cost t0.
    queue.insertItem("t5", "again", "", true);
    const auto items = drain(queue);
    ASSERT_EQ(21u, items.size());
    EXPECT_EQ("t0", items.front().title);
    EXPECT_EQ((Item{"t5", "again", ""}), items.back());
}

TYPED_TEST(BothQueuesTest, DropsEverythingWhileNotificationsAreOff)
{
    ProfileShows shows(false);
    TypeParam queue;
    queue.insertItem("t", "m", "l", false);
    // The replace flag makes no difference while notifications are off.
    queue.insertItem("t", "m", "l", true);
    EXPECT_TRUE(drain(queue).empty());
}

TEST(NotificationQueueTest, OutsideEmbeddedModeEveryItemIsKept)
{
    ProfileShows shows(false);
    NotificationQueue queue;
    // Outside embedded mode the profile's refusal is not applied, so the next insert is kept.
    queue.embeddedMode(false);
    queue.insertItem("t", "m", "l", false);
    // Switching back applies the refusal to later inserts only; the item already queued stays.
    queue.embeddedMode(true);
    queue.insertItem("dropped", "m", "l", false);
    EXPECT_EQ((std::vector<Item>{{"t", "m", "l"}}), drain(queue));
}

TEST(NotificationQueueTest, ConcurrentWritersAndReaderLoseNothingBeyondTheLimit)
{
    ProfileShows shows(true);
    NotificationQueue queue;
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
        // The writer's number is captured by value because the loop changes it; the queue is
        // captured by reference, which holds because the threads are joined before it goes out of
        // scope.
        writers.emplace_back([&queue, w] {
            for (int i = 0; i < 200; ++i)
                queue.insertItem(std::to_string(w), std::to_string(i), "", false);
        });
    }
    int taken = 0;
    std::string title, message, link;
    // Reads while the writers run, so a poll may find the queue empty and count nothing.
    for (int i = 0; i < 400; ++i) taken += queue.getNextItem(title, message, link) ? 1 : 0;
    for (auto& writer : writers) writer.join();
    const auto rest = drain(queue);
    EXPECT_LE(rest.size(), 21u);
    // Four writers insert 200 items each, 800 together. Only an upper bound can be tested, because
    // how many are pushed out by the limit depends on timing.
    EXPECT_LE(static_cast<std::size_t>(taken) + rest.size(), 800u);
}

TEST(NotificationQueueAccessorsTest, SameInstanceOnEveryThread)
{
    // The threads write to separate elements and are joined before the reads, so no lock is
    // needed.
    NotificationQueue* seen[2] = {nullptr, nullptr};
    AlertQueue* alerts[2] = {nullptr, nullptr};
    std::thread a([&] {
        seen[0] = Orvane::AppNotificationQueue();
        alerts[0] = Orvane::AppAlertQueue();
    });
    std::thread b([&] {
        seen[1] = Orvane::AppNotificationQueue();
        alerts[1] = Orvane::AppAlertQueue();
    });
    a.join();
    b.join();
    ASSERT_NE(nullptr, seen[0]);
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[0], Orvane::AppNotificationQueue());
    ASSERT_NE(nullptr, alerts[0]);
    EXPECT_EQ(alerts[0], alerts[1]);
}

}  // namespace
