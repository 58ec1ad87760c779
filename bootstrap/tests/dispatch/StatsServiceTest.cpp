/*
 * Runs a StatsService and a SyncProxyService on the process's dispatcher and checks what readers
 * get back for the counters sent to it. Updates go in through put() as one-way PUT messages; reads
 * go through ask(), which sends a request by way of the proxy and waits for the reply. XML answers
 * are mostly examined with the xmllint tool, which must be installed. Tests rely on an update
 * being handled before a read that is posted after it.
 */
#include "support/DispatchTestSupport.h"
#include "orvane/dispatch/Accessors.h"
#include "orvane/dispatch/StatsService.h"
#include "orvane/dispatch/SyncProxyService.h"
#include "orvane/replies/HTTP.h"
#include "support/TestSupport.h"
#include "support/LogTap.h"

#include <Poco/AutoPtr.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace Orvane;
using Data::AuthKey;
using Orvane::Test::LogTap;
using Orvane::Test::collectReplies;
using Orvane::Test::hasLine;
using Orvane::Test::message;
using Util::MessageUtil;

namespace {

/// A started statistics service and sync proxy on the process's dispatchers.
class StatsServiceTest : public ::testing::Test {
protected:
    // The proxy starts first and stops last, so it is there to take answers for as long as the
    // service runs.
    StatsServiceTest()
    {
        proxy.startup(Orvane::Dispatcher());
        stats.startup(Orvane::Dispatcher());
    }
    ~StatsServiceTest() override
    {
        stats.shutdown();
        proxy.shutdown();
    }

    // The defaults stand for no usable answer: a status of 0 fails a test that expects 200.
    struct Answer {
        int status = 0;
        std::string contentType;
        std::string body;
    };

    /// Posts a group's update the way a StatsGroup does.
    static void put(const std::string& group, const Data::VariantRow& counters,
                    const AuthKey& key = MessageUtil::internalKey())
    {
        // Builds a table with one row named after the group and serializes it into a buffer of the
        // size the table reports. The call returns once the message is posted, without a reply, so
        // a test learns the outcome only by reading afterwards or from the log.
        Data::VariantTable table;
        table.setVariantRow(group, counters);
        Data::RawDataPtr raw(new Data::RawData(table.getSize()));
        table.write(raw);
        Data::MessagePtr m = message("bootstatsservice", "PUT");
        m->setRawData(raw->getRawData(), raw->getTotalBytes());
        m->setAuthKey(key);
        Orvane::Dispatcher()->postMessage(m);
    }

    /// Asks the service through the sync proxy, as the web server does, and waits.
    Answer ask(const std::string& operation, const std::string& query = std::string(),
               const AuthKey& key = owner())
    {
        // The operation decides what the service does; the HTTP method in the request is GET in
        // any case. The query carries parameters such as statgroup.
        Data::MessagePtr req = message("bootstatsservice", operation);
        MessageUtil::addHTTPRequest(req, query, "GET", "/stats?" + query);
        req->setAuthKey(key);
        System::SyncProxyTokenPtr token = proxy.SyncProxyMessage(req);
        // Blocks until the replies for this token are collected, which makes ask() synchronous for
        // the test.
        std::vector<Data::MessagePtr> replies = collectReplies(*token);
        Answer answer;
        // None or several replies leave the answer at its defaults, so the test fails on its
        // checks instead of reading a missing element.
        if (replies.size() != 1) return answer;
        // Refers into the reply's own table, which the replies vector keeps alive until the
        // return.
        Data::VariantRow& response = replies[0]->getVariantTable()["HTTPResponse"];
        answer.status = response["Status"].getInt();
        answer.contentType = response["Content-Type"].getString();
        // Copied by length, as raw data need not end in a zero byte.
        answer.body.assign(reinterpret_cast<const char*>(replies[0]->getRawData()),
                           replies[0]->getRawDataLen());
        return answer;
    }

    // The default reader in these tests: an owner at the user interface, from a remote location.
    // It may read the XML operations.
    static AuthKey owner()
    {
        return AuthKey(AuthKey::AUTH_SOURCE_UI, AuthKey::AUTH_ROLE_OWNER,
                       AuthKey::AUTH_LOCATION_REMOTE);
    }

    static Data::VariantRow counters(std::initializer_list<std::pair<const char*, unsigned>> values)
    {
        Data::VariantRow row;
        // The values are unsigned, so the fields become uint32, the type the XML is later expected
        // to name.
        for (const auto& v : values) row[v.first] = Data::VariantField(v.second);
        return row;
    }

    /// xmllint's answer to an XPath expression over the XML.
    static std::string xpath(const std::string& xml, const std::string& expression)
    {
        // The final "-" makes xmllint read the XML from standard input.
        Orvane::Test::ToolResult r =
            Orvane::Test::runTool("xmllint", {"--xpath", expression, "-"}, xml);
        // A failure comes back as text, so the comparing test fails and prints the tool's error.
        if (r.exitCode != 0) return "xmllint failed: " + r.err;
        while (!r.out.empty() && (r.out.back() == '\n' || r.out.back() == ' ')) r.out.pop_back();
        return r.out;
    }

    System::SyncProxyService proxy;
    System::StatsService stats;
};

}  // namespace

TEST_F(StatsServiceTest, LatestUpdateOfAGroupReplacesItsWholeRow)
{
    put("Notifier", counters({{"Subscriptions", 4}, {"Events", 9}}));
    // Leaves out Events on purpose: a merge would keep the old 9 and give two entries, while a
    // replacement leaves one.
    put("Notifier", counters({{"Subscriptions", 5}}));
    put("TimerService", counters({{"Timers", 2}}));

    Answer answer = ask("getxml");
    EXPECT_EQ(200, answer.status);
    EXPECT_EQ("text/xml; charset=utf-8", answer.contentType);
    EXPECT_EQ(0u, answer.body.find("<?xml version=\"1.0\" encoding=\"UTF-8\""));
    // (The dispatchers' own groups may have reported too.)
    EXPECT_EQ("2", xpath(answer.body, "count(/varianttable/row[@name='Notifier' or "
                                      "@name='TimerService'])"));
    EXPECT_EQ("1", xpath(answer.body, "count(/varianttable/row[@name='Notifier']/rowentry)"));
    EXPECT_EQ("5", xpath(answer.body, "string(/varianttable/row[@name='Notifier']/rowentry"
                                      "[name='Subscriptions']/value)"));
    EXPECT_EQ("uint32", xpath(answer.body, "string(//row[@name='TimerService']/rowentry/type)"));
}

TEST_F(StatsServiceTest, ReadingOneGroup)
{
    put("Notifier", counters({{"Events", 9}}));
    put("TimerService", counters({{"Timers", 2}}));

    Answer one = ask("getxmlbygroup", "statgroup=Notifier");
    EXPECT_EQ("text/xml; charset=utf-8", one.contentType);
    EXPECT_EQ("1", xpath(one.body, "count(/varianttable/row)"));
    EXPECT_EQ("9", xpath(one.body, "string(/varianttable/row[@name='Notifier']/rowentry/value)"));

    // Without a statgroup parameter the answer is a fixed, empty-looking row, not an error.
    EXPECT_EQ("<row> <rowentry> </rowentry> </row>", ask("getxmlbygroup").body);
    // An unknown group is no error either: the answer is a valid table without rows.
    EXPECT_EQ("0",
              xpath(ask("getxmlbygroup", "statgroup=Lookup").body, "count(/varianttable/row)"));
}

TEST_F(StatsServiceTest, HtmlPageForInternalCallersHandledOnce)
{
    // Taps the proxy's logger, because a surplus answer would be reported there and not to the
    // caller.
    LogTap log("SyncProxyService");
    put("Notifier", counters({{"Events", 9}}));
    // Uses the internal key because the page is refused to the user-interface owner key tried in
    // the next test.
    Answer page = ask("GET", "", MessageUtil::internalKey());
    EXPECT_EQ(200, page.status);
    EXPECT_EQ("text/html; charset=utf-8", page.contentType);
    EXPECT_NE(std::string::npos, page.body.find("Notifier"));
    EXPECT_NE(std::string::npos, page.body.find("Events"));
    // A second answer would reach the proxy after the request left its table.
    ask("getxml");
    EXPECT_FALSE(hasLine(log.lines(), "Token not found in List"));
}

TEST_F(StatsServiceTest, RefusedReadersGetTheErrorEnvelope)
{
    LogTap log("Stats");
    // An owner key, yet refused for the HTML page. The next two differ from it in one part each,
    // the role and the source, and are refused for the XML operations.
    const AuthKey ui(AuthKey::AUTH_SOURCE_UI, AuthKey::AUTH_ROLE_OWNER,
                     AuthKey::AUTH_LOCATION_LOCAL);
    const AuthKey guest(AuthKey::AUTH_SOURCE_UI, AuthKey::AUTH_ROLE_GUEST,
                        AuthKey::AUTH_LOCATION_LOCAL);
    const AuthKey network(AuthKey::AUTH_SOURCE_NETWORK, AuthKey::AUTH_ROLE_OWNER,
                          AuthKey::AUTH_LOCATION_LOCAL);
    // Built with the same helper that produces such envelopes, so the test pins the arguments and
    // not the markup.
    const std::string refused =
        Util::HTTP::getXMLResult("AuthenticationFailed", false, "Authentication Failed");
    struct Case {
        const char* operation;
        AuthKey key;
    };
    for (const Case& c : {Case{"GET", ui}, Case{"getxml", guest}, Case{"getxmlbygroup", network},
                          Case{"getxml", AuthKey()}}) {
        SCOPED_TRACE(c.operation);
        Answer answer = ask(c.operation, "statgroup=Notifier", c.key);
        // A refusal is still HTTP status 200; only the body tells the reader that it failed.
        EXPECT_EQ(200, answer.status);
        EXPECT_EQ("text/xml; charset=utf-8", answer.contentType);
        EXPECT_EQ(refused, answer.body);
        EXPECT_TRUE(hasLine(log.lines(),
                            std::string("StatsService: Failed Authentication for ") + c.operation));
    }
}

TEST_F(StatsServiceTest, UpdatesThatFailTheirChecksChangeNothing)
{
    LogTap log("Stats");
    // The contents are valid, but the source is the user interface: an owner key does not suffice
    // for writing counters.
    put("Notifier", counters({{"Events", 1}}),
        AuthKey(AuthKey::AUTH_SOURCE_UI, AuthKey::AUTH_ROLE_OWNER, AuthKey::AUTH_LOCATION_LOCAL));
    Data::MessagePtr garbled = message("bootstatsservice", "PUT");
    // The key is the accepted one here, so the message gets past authentication and fails on its
    // contents.
    garbled->setAuthKey(MessageUtil::internalKey());
    const unsigned char junk[] = {0x05, 0x00, 0x00, 0x00, 0xff};
    garbled->setRawData(junk, sizeof(junk));
    Orvane::Dispatcher()->postMessage(garbled);

    // The read also serves as a wait: once it is answered, both updates before it have been dealt
    // with, and the log can be examined.
    EXPECT_EQ("0", xpath(ask("getxml").body, "count(/varianttable/row[@name='Notifier'])"));
    auto lines = log.lines();
    EXPECT_TRUE(hasLine(lines, "StatsService: Failed Authentication for PUT"));
    EXPECT_TRUE(hasLine(lines, "Error Parsing PUT message."));
}

TEST_F(StatsServiceTest, AFailureWhileAnsweringStillAnswers)
{
    LogTap log("Stats");
    // A raw-data counter cannot be written as XML: the whole-table read fails.
    Data::VariantRow odd;
    const unsigned char bytes[] = {1, 2, 3};
    odd["Blob"] = Data::VariantField(Data::RawDataPtr(new Data::RawData(bytes, 3, true)));
    // This update is accepted. The trouble appears only when the row is turned into XML.
    put("Odd", odd);
    put("Notifier", counters({{"Events", 9}}));

    Answer failed = ask("getxml");
    // The exception is caught and answered with an error envelope naming the operation, so the
    // waiting caller is not left without a reply.
    EXPECT_EQ(Util::HTTP::getXMLResult("getxml", false, "Internal Error"), failed.body);
    EXPECT_TRUE(hasLine(log.lines(), "Orvane::System::StatsService::onMessage Caught UnHandled "
                                     "std::exception : "));
    // The readable group is still served.
    EXPECT_EQ("9",
              xpath(ask("getxmlbygroup", "statgroup=Notifier").body, "string(//rowentry/value)"));
}

TEST_F(StatsServiceTest, DispatcherCountersShowUpInTheService)
{
    // 30 messages for nobody are 60 changes: the main dispatcher's group reports at least
    // once, when its queue runs dry. The update travels on its own, so on a busy machine it
    // can come after a read: ask until it is in.
    for (int i = 0; i < 30; ++i)
        Orvane::Dispatcher()->postMessage(message("StatsTest.Nobody", "X"));
    // Counts entries rather than rows, so a group that has not reported yet simply gives 0 and the
    // loop goes on.
    const char* const kEntries = "count(/varianttable/row[@name='Dispatcher']/rowentry)";
    std::string xml = ask("getxmlbygroup", "statgroup=Dispatcher").body;
    // Up to 500 tries with a pause of 10 ms, so at least five seconds of waiting before giving up.
    // A timeout shows as a failure of the check after the loop.
    for (int tries = 0; tries < 500 && xpath(xml, kEntries) != "5"; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        xml = ask("getxmlbygroup", "statgroup=Dispatcher").body;
    }
    EXPECT_EQ("5", xpath(xml, kEntries));
    EXPECT_NE("0", xpath(xml, "string(//rowentry[name='DiscardedMessages']/value)"));
}
