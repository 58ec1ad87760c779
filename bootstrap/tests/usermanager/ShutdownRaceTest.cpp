// Shutdown while other threads keep posting to the service (run under ThreadSanitizer too).

#include "usermanager/CommandServiceSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace Orvane;
using namespace Orvane::Test;

namespace {

class ShutdownRaceTest : public CommandServiceTest {};

TEST_F(ShutdownRaceTest, FourThreadsPostWhileTheServiceShutsDown)
{
    start();
    std::atomic<bool> stop(false);
    std::atomic<long> posted(0);
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t) {
        posters.emplace_back([&, t] {
            while (!stop) {
                // Commands that pass the gate, are refused, or are forwarded, none with a token.
                Orvane::Dispatcher()->postMessage(command(t % 2 ? "getack" : "gettos"));
                Orvane::Dispatcher()->postMessage(command("getack", 50, 0));
                Orvane::Dispatcher()->postMessage(command("PEERINFO", 50, 0));
                Data::MessagePtr direct = command("gettos");
                service->onMessage(nullptr, direct);
                posted += 4;
            }
        });
    }
    while (posted < 2000) std::this_thread::yield();
    ASSERT_TRUE(service->shutdown());
    stop = true;
    for (auto& p : posters) p.join();
    service.reset();  // queued messages go with the queue
}

}  // namespace
