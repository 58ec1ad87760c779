/*
 * Checks how an OpProcessor picks a handler by operation name and what it reports when there is
 * none or when the handler throws. Owner fills a table with its own member functions and notes the
 * calls that reach the recording ones. The tests pass messages straight to process(), so handlers
 * run in the test's thread and results can be read as soon as it returns. Log lines are compared
 * through a LogTap.
 */
#include "orvane/dispatch/OpProcessor.h"

#include "orvane/message/Exceptions.h"
#include "orvane/replies/MessageUtil.h"
#include "support/LogTap.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using Orvane::Data::MessagePtr;
using Orvane::System::OpProcessor;
using Orvane::Test::LogTap;
using Orvane::Util::MessageUtil;

namespace {

// A service with a small table: records what its handlers see.
class Owner {
public:
    typedef OpProcessor<Owner>::Handler Handler;

    Owner()
    {
        // The first two names differ only in case and lead to different handlers, so a lookup that
        // ignored case would show up in the recorded calls.
        table.addHandler("removegroup", Handler(this, &Owner::onLower));
        table.addHandler("REMOVEGROUP", Handler(this, &Owner::onUpper));
        table.addHandler("removegroup", Handler(this, &Owner::onUpper));  // ignored
        table.addHandler("poco", Handler(this, &Owner::onPoco));
        table.addHandler("std", Handler(this, &Owner::onStd));
        table.addHandler("orvane", Handler(this, &Owner::onOrvane));
        table.addHandler("other", Handler(this, &Owner::onOther));
    }

    void onLower(const void* sender, MessagePtr& message) { note("lower", sender, message); }
    void onUpper(const void* sender, MessagePtr& message) { note("upper", sender, message); }
    void onPoco(const void*, MessagePtr&) { throw Poco::NotFoundException("no such field"); }
    void onStd(const void*, MessagePtr&) { throw std::out_of_range("index 7"); }
    // Expected to be reported as a std exception, like onStd's.
    void onOrvane(const void*, MessagePtr&) { throw Orvane::Data::BadVariantRequest("wrong type"); }
    // An int derives from no exception class, so only a catch-all can stop it.
    void onOther(const void*, MessagePtr&) { throw 42; }

    // Adds one entry to each of the three vectors, so the same index describes the same call. The
    // message is kept as a plain pointer for comparing identity; the test must hold the message
    // itself for as long as it compares.
    void note(const std::string& who, const void* sender, MessagePtr& message)
    {
        calls.push_back(who);
        senders.push_back(sender);
        seen.push_back(message.get());
    }

    OpProcessor<Owner> table;
    std::vector<std::string> calls;
    std::vector<const void*> senders;
    std::vector<const Orvane::Data::Message*> seen;
};

MessagePtr opMessage(const std::string& operation)
{
    return MessageUtil::createNewMessage("Owner", operation);
}

TEST(OpProcessor, CallsTheHandlerOfTheExactName)
{
    Owner owner;
    MessagePtr lower = opMessage("removegroup");
    EXPECT_TRUE(owner.table.process(lower, false));
    MessagePtr upper = opMessage("REMOVEGROUP");
    // The silent flag is set here and does not keep a known operation from being handled.
    EXPECT_TRUE(owner.table.process(upper, true));
    // The first registration stays; the handler gets the same message, the table as sender.
    EXPECT_EQ(std::vector<std::string>({"lower", "upper"}), owner.calls);
    EXPECT_EQ(lower.get(), owner.seen[0]);
    EXPECT_EQ(static_cast<const void*>(&owner.table), owner.senders[0]);
}

TEST(OpProcessor, DropsWhatItHasNoHandlerFor)
{
    Owner owner;
    LogTap log("Processor");
    struct Case {
        std::string operation;
        bool silent;
        std::string line;  // empty: none
    };
    const std::string dropping = "OpProcessor: Dropping Unhandled Message : ";
    // Near misses of a registered name: wrong case, empty, and a trailing space, which shows that
    // names are not trimmed. The last case repeats the first with the silent flag set and expects
    // no line.
    const Case cases[] = {{"Removegroup", false, dropping + "Removegroup"},
                          {"", false, dropping},
                          {"removegroup ", false, dropping + "removegroup "},
                          {"Removegroup", true, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE("'" + c.operation + "'");
        // The tap keeps lines from earlier cases, so a case is judged by how much the record
        // grows.
        const std::size_t before = log.lines().size();
        MessagePtr m = opMessage(c.operation);
        EXPECT_FALSE(owner.table.process(m, c.silent));
        const auto lines = log.lines();
        if (c.line.empty()) {
            EXPECT_EQ(before, lines.size());
        } else {
            ASSERT_EQ(before + 1, lines.size());
            EXPECT_EQ(c.line, lines.back().text);
            EXPECT_EQ(Poco::Message::PRIO_ERROR, lines.back().priority);
        }
    }
    EXPECT_TRUE(owner.calls.empty());
}

TEST(OpProcessor, AThrowingHandlerIsLoggedAndCountsAsHandled)
{
    Owner owner;
    LogTap log("Processor");
    // Expected beginnings of the log line. The "orvane" entry stops at the bracket, leaving the
    // exception's own text open.
    const std::pair<std::string, std::string> cases[] = {
        {"poco", "m_ls->error(): Caught unhandled Poco exception [no such field]"},
        {"std", "OpProcessor: Caught unhandled std exception [index 7]"},
        {"orvane", "OpProcessor: Caught unhandled std exception ["},
        {"other", "OpProcessor: Unhandled Exception Processing : other"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        const std::size_t before = log.lines().size();
        MessagePtr m = opMessage(c.first);
        // Starts as the opposite of the expected result, so process() has to set it.
        bool threw = false;
        // True means a handler was found, not that it succeeded; the failure is told only through
        // the third argument.
        EXPECT_TRUE(owner.table.process(m, false, &threw));
        EXPECT_TRUE(threw);
        const auto lines = log.lines();
        ASSERT_EQ(before + 1, lines.size());
        // Position 0 makes this a test of the beginning; the line may go on after it.
        EXPECT_EQ(0u, lines.back().text.find(c.second)) << lines.back().text;
        EXPECT_EQ(Poco::Message::PRIO_ERROR, lines.back().priority);
    }
    MessagePtr fine = opMessage("REMOVEGROUP");
    // Starts true so that the test fails unless process() clears it after a handler that returns
    // normally.
    bool threw = true;
    EXPECT_TRUE(owner.table.process(fine, false, &threw));
    EXPECT_FALSE(threw);
}

}  // namespace
