#pragma once
// The settings and system commands under test: the account commands' service with a profile
// logged in, requests with a query or a body, the form token on the driven clock, and what
// "configex.xml" holds as libxml2 reads it.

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

    /// A command's envelope as libxml2 reads it: a reply it cannot read fails the test.
    static Result envelope(const std::string& reply)
    {
        std::vector<std::string> texts;
        EXPECT_TRUE(xmlTexts(
            reply,
            {"/commands/command/type", "/commands/command/result", "/commands/command/message"},
            texts))
            << reply;
        Result r;
        if (texts.size() != 3) return r;
        r.type = texts[0];
        r.result = texts[1];
        r.message = texts[2];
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

    /// The value of `key` in "configex.xml" as libxml2 reads the file ("" when absent).
    std::string storedInConfigEx(const std::string& key)
    {
        const std::string path = root.path() + "/configex.xml";
        std::vector<std::string> texts;
        EXPECT_TRUE(
            xmlTexts(readFile(path), {"/variantrow/rowentry[name='" + key + "']/value"}, texts))
            << path;
        return texts.empty() ? std::string() : texts.front();
    }
};

}  // namespace Test
}  // namespace Orvane
