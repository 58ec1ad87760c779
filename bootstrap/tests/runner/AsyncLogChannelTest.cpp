// The runner's asynchronous log channel: order, draining on close, a failing target, reopening.
#include "runner/AsyncLogChannel.h"

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Orvane {
namespace Test {
namespace {

/// Records the texts it is given and how often it was opened and closed; throws for the text
/// "throw".
class RecordingChannel : public Poco::Channel {
public:
    void open() override { ++opened; }
    void close() override { ++closed; }
    void log(const Poco::Message& msg) override
    {
        if (msg.getText() == "throw") throw Poco::IOException("target failed");
        std::lock_guard<std::mutex> lock(mutex);
        texts.push_back(msg.getText());
    }
    std::vector<std::string> taken()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return texts;
    }
    int opened = 0, closed = 0;

private:
    std::mutex mutex;
    std::vector<std::string> texts;
};

Poco::Message message(const std::string& text)
{
    return Poco::Message("test", text, Poco::Message::PRIO_INFORMATION);
}

TEST(AsyncLogChannelTest, CloseWritesEverythingQueuedInOrderOfEachThread)
{
    Poco::AutoPtr<RecordingChannel> target(new RecordingChannel);
    Poco::AutoPtr<Misc::AsyncLogChannel> channel(
        new Misc::AsyncLogChannel(Poco::AutoPtr<Poco::Channel>(target, true)));
    const int threads = 4, each = 500;
    std::vector<std::thread> loggers;
    for (int t = 0; t < threads; ++t)
        loggers.emplace_back([&, t] {
            for (int i = 0; i < each; ++i) {
                // Long texts live on the heap: each copy is the channel's own.
                channel->log(
                    message(std::to_string(t) + " " + std::to_string(i) + std::string(40, '.')));
            }
        });
    for (std::thread& t : loggers) t.join();
    channel->close();

    const std::vector<std::string> texts = target->taken();
    ASSERT_EQ(static_cast<size_t>(threads * each), texts.size());
    std::vector<int> next(threads, 0);
    for (const std::string& text : texts) {
        const int t = std::stoi(text);
        EXPECT_EQ(next[t]++, std::stoi(text.substr(text.find(' ') + 1))) << text;
    }
    EXPECT_EQ(1, target->opened);
    EXPECT_EQ(1, target->closed);
}

TEST(AsyncLogChannelTest, AFailingMessageIsDroppedAndLoggingGoesOnAfterAReopen)
{
    Poco::AutoPtr<RecordingChannel> target(new RecordingChannel);
    {
        Poco::AutoPtr<Misc::AsyncLogChannel> channel(
            new Misc::AsyncLogChannel(Poco::AutoPtr<Poco::Channel>(target, true)));
        channel->log(message("first"));
        channel->log(message("throw"));
        channel->log(message("second"));
        channel->close();
        EXPECT_EQ((std::vector<std::string>{"first", "second"}), target->taken());
        channel->log(message("after close"));
        // Released here: the destructor writes what is queued and closes.
    }
    EXPECT_EQ((std::vector<std::string>{"first", "second", "after close"}), target->taken());
    EXPECT_EQ(2, target->opened);
    EXPECT_EQ(2, target->closed);
}

}  // namespace
}  // namespace Test
}  // namespace Orvane
