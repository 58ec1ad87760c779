#pragma once
// The settings and system commands under test: the account commands' service with a profile
// logged in, requests with a query or a body, the form token on the driven clock, and what
// "configex.xml" holds as xmllint reads it.

#include "usermanager/AccountFixture.h"

#include "support/TestSupport.h"
#include "support/XmlLint.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Orvane {
namespace Test {

class SettingsFixture : public AccountTest {
protected:
    static constexpr const char* kTyped = "correct horse 1";
    static const Poco::Timestamp::TimeDiff kSecond = 1000000;

    SettingsFixture()
    {
        EXPECT_TRUE(create("Harbour7", kTyped));
        EXPECT_EQ(
            "1",
            resultOf(ask("loginprofile", "profile=HARBOUR7&password=" + keyOf(kTyped))).result);
    }

    /// The reply to a command whose fields are in the query.
    std::string askQuery(const std::string& operation, const std::string& query,
                         const Origin& origin = Origin())
    {
        Data::MessagePtr m = request(operation, "", origin);
        (*m)["HTTPRequest"]["HTTPRequest"] = query;
        System::SyncProxyTokenPtr token = Orvane::SyncProxyService()->SyncProxyMessage(m);
        const std::vector<Data::MessagePtr> replies = collectReplies(*token);
        if (replies.size() != 1) {
            ADD_FAILURE() << "replies to " << operation << ": " << replies.size();
            return std::string();
        }
        return bodyOf(replies[0]);
    }

    /// A command's envelope as xmllint reads it, with one run of the tool: a reply it cannot
    /// read fails the test.
    static Result envelope(const std::string& reply)
    {
        const ToolResult read =
            runTool("xmllint",
                    {"--xpath",
                     "concat(/commands/command/type,'\n',/commands/command/result,'\n',"
                     "/commands/command/message,'\n')",
                     "-"},
                    reply);
        EXPECT_EQ(0, read.exitCode) << reply;
        Result r;
        std::string::size_type first = read.out.find('\n');
        std::string::size_type second = read.out.find('\n', first + 1);
        std::string::size_type third = read.out.find('\n', second + 1);
        if (third == std::string::npos) return r;
        r.type = read.out.substr(0, first);
        r.result = read.out.substr(first + 1, second - first - 1);
        r.message = read.out.substr(second + 1, third - second - 1);
        return r;
    }
    /// The result number of a command's envelope.
    static std::string resultNumber(const std::string& reply) { return envelope(reply).result; }

    /// The form token a status would hand out now.
    std::string token() { return UserManagerProbe::formToken(*service); }

    /// The token the service takes in each state, driven by the clock: "current", "previous"
    /// (replaced once), "stale" (replaced twice), "none" ("").
    struct Tokens {
        std::string current, previous, stale;
    };
    Tokens rotatedTokens()
    {
        Tokens tokens;
        tokens.stale = token();
        clock.advance(601 * kSecond);
        tokens.previous = token();
        clock.advance(601 * kSecond);
        tokens.current = token();
        return tokens;
    }

    /// The value of `key` in "configex.xml" as xmllint reads the file ("" when absent).
    std::string storedInConfigEx(const std::string& key)
    {
        const ToolResult read =
            runTool("xmllint", {"--xpath", "string(/variantrow/rowentry[name='" + key + "']/value)",
                                root.path() + "/configex.xml"});
        EXPECT_EQ(0, read.exitCode) << read.err;
        std::string text = read.out;
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }
};

}  // namespace Test
}  // namespace Orvane
