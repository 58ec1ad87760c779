#include "ClientControl.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using Orvane::SyncServer::ClientControl;

// A stop of the embedded client can take long: whoever posts it goes on at once, and what
// was posted runs in order on the control's own thread.
TEST(ClientControl, JobsRunInOrderOffThePostersThreadAndAPostNeverWaits)
{
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    std::vector<int> order;
    std::thread::id ranOn;
    {
        ClientControl control;
        control.post([&] {
            std::unique_lock<std::mutex> lock(mutex);
            ranOn = std::this_thread::get_id();
            released.wait(lock, [&] { return release; });
            order.push_back(1);
        });
        // Posted while the first job is held.
        control.post([&] {
            std::lock_guard<std::mutex> lock(mutex);
            order.push_back(2);
        });
        control.post([] { throw std::runtime_error("a failing job"); });
        control.post([&] {
            std::lock_guard<std::mutex> lock(mutex);
            order.push_back(3);
        });
        {
            std::lock_guard<std::mutex> lock(mutex);
            EXPECT_TRUE(order.empty());
            release = true;
        }
        released.notify_all();
        control.drain();
        EXPECT_EQ((std::vector<int>{1, 2, 3}), order);
        EXPECT_NE(std::this_thread::get_id(), ranOn);
        // What is still queued when the control goes runs first.
        control.post([&] {
            std::lock_guard<std::mutex> lock(mutex);
            order.push_back(4);
        });
    }
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4}), order);
}

TEST(ClientControl, DrainWithNothingPostedReturnsAtOnce)
{
    ClientControl control;
    control.drain();
}

}  // namespace
