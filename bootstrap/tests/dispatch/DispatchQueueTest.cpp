#include "dispatch/DispatchQueue.h"
#include "support/DispatchTestSupport.h"
#include "support/ManualClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

using namespace Orvane;
using Orvane::Test::message;
using System::DispatchItem;
using System::DispatchQueue;

namespace {

DispatchItem item(const std::string& operation)
{
    return DispatchItem{message("Queue", operation), nullptr};
}

std::string operationOf(const DispatchItem* taken)
{
    return taken ? taken->message->getOperation() : std::string("(none)");
}

const long NEVER_STUCK_MS = 3600 * 1000;

}  // namespace

TEST(DispatchQueueTest, UrgentItemsGoBeforeTheBatchInHandLastPostedFirst)
{
    DispatchQueue queue(100, NEVER_STUCK_MS);
    queue.post(item("n1"), true);
    queue.post(item("n2"), true);
    EXPECT_EQ("n1", operationOf(queue.tryTake()));  // n1 and n2 are now in hand
    queue.postUrgent(item("u1"));
    queue.postUrgent(item("u2"));
    queue.post(item("n3"), true);
    EXPECT_EQ(4, queue.size());

    std::vector<std::string> order;
    while (const DispatchItem* taken = queue.tryTake()) order.push_back(operationOf(taken));
    EXPECT_EQ((std::vector<std::string>{"u2", "u1", "n2", "n3"}), order);
    EXPECT_EQ(0, queue.size());
}

TEST(DispatchQueueTest, APosterWaitsAtTheMarkUntilTheTakerTakesWhatWaits)
{
    DispatchQueue queue(2, NEVER_STUCK_MS);
    queue.post(item("a"), true);
    queue.post(item("b"), true);
    queue.post(item("from the taker's side"), false);  // never waits
    auto poster = std::async(std::launch::async, [&queue] { queue.post(item("c"), true); });
    EXPECT_EQ(std::future_status::timeout, poster.wait_for(std::chrono::milliseconds(50)));
    EXPECT_EQ(3, queue.size());

    EXPECT_EQ("a", operationOf(queue.tryTake()));  // takes all three into hand
    ASSERT_EQ(std::future_status::ready, poster.wait_for(Orvane::Test::SAFETY_WAIT));
    std::vector<std::string> rest;
    while (const DispatchItem* taken = queue.tryTake()) rest.push_back(operationOf(taken));
    EXPECT_EQ((std::vector<std::string>{"b", "from the taker's side", "c"}), rest);
}

TEST(DispatchQueueTest, ATakerThatTakesNothingDoesNotHoldPostersAtTheMark)
{
    // The taker's thread may be held by something the poster holds: once the taker has
    // taken nothing for the limit, the poster goes on.
    Util::ManualClock clock;
    DispatchQueue queue(1, 50);
    queue.post(item("a"), true);
    auto poster = std::async(std::launch::async, [&queue] { queue.post(item("b"), true); });
    EXPECT_EQ(std::future_status::timeout, poster.wait_for(std::chrono::milliseconds(50)));

    // Steps of the limit, as the poster may only now start to wait.
    const auto deadline = std::chrono::steady_clock::now() + Orvane::Test::SAFETY_WAIT;
    while (poster.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline)
        clock.advance(50 * 1000);
    if (poster.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        queue.tryTake();  // lets the poster go, so that the test can end
        FAIL() << "the poster kept waiting for a taker that takes nothing";
    }
    EXPECT_EQ(2, queue.size());
}

TEST(DispatchQueueTest, ABatchIsReleasedWhenTheTakerComesBackAfterItsLastItem)
{
    DispatchQueue queue(100, NEVER_STUCK_MS);
    Data::MessagePtr first = message("Queue", "first"), second = message("Queue", "second");
    queue.post(DispatchItem{first, nullptr}, true);
    queue.post(DispatchItem{second, nullptr}, true);
    queue.tryTake();
    queue.tryTake();
    EXPECT_FALSE(first.unique());  // the batch in hand still holds both
    EXPECT_EQ(nullptr, queue.tryTake());
    EXPECT_TRUE(first.unique());
    EXPECT_TRUE(second.unique());
}
