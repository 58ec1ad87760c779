// The service's gate and its answers, through the real dispatcher and sync proxy.

#include "usermanager/CommandServiceSupport.h"

#include "support/LogTap.h"
#include "support/XmlLint.h"

#include <Poco/Net/HTMLForm.h>
#include <gtest/gtest.h>

using namespace Orvane;
using namespace Orvane::Test;

namespace {

const std::string kUnknown = "<unknownoperation></unknownoperation>";

class GateTest : public CommandServiceTest {};

// Every combination of source, role, login and set membership: a command outside the set
// ("getack") meets the three tests in order; one in the set ("gettos") goes straight to its
// handler, which tests the source alone. Passing means a document, not an envelope.
TEST_F(GateTest, TheThreeTestsInOrder)
{
    start();
    for (int source : {50, 70, 100}) {
        for (int role : {0, 30, 100}) {
            for (bool profile : {true, false}) {
                for (const char* operation : {"getack", "gettos"}) {
                    SCOPED_TRACE(std::string(operation) + " source " + std::to_string(source) +
                                 " role " + std::to_string(role) +
                                 (profile ? " with" : " without") + " profile");
                    factory.profiles->loggedIn = profile;
                    const std::string reply = ask(command(operation, source, role));
                    const bool open = std::string(operation) == "gettos";
                    if (source >= 70 && (open || (role >= 100 && profile))) {
                        EXPECT_EQ(std::string::npos, reply.find("<commands>")) << reply;
                        continue;
                    }
                    const Envelope answer = envelopeOf(reply);
                    EXPECT_EQ("0", answer.result);
                    if (source < 70) {
                        EXPECT_EQ("AuthenticationFailed", answer.type);
                        EXPECT_EQ("Bad Source", answer.message);
                    } else if (role < 100) {
                        EXPECT_EQ("AuthenticationFailed", answer.type);
                        EXPECT_EQ("Bad Role", answer.message);
                    } else {
                        EXPECT_EQ("Profile Unavailable", answer.type);
                        EXPECT_EQ("No Profile Available for Operation", answer.message);
                    }
                }
            }
        }
    }
}

TEST_F(GateTest, ARefusalIsTraced)
{
    start();
    LogTap root("");
    factory.profiles->loggedIn = false;
    // In capitals but not in the set: the gate applies even to the internal source.
    EXPECT_EQ("Profile Unavailable",
              envelopeOf(ask(command("USERDATADIRUNAVAILABLE", 100, 100))).type);
    EXPECT_TRUE(hasLine(root.lines(), "Failed USM Authentication: USERDATADIRUNAVAILABLE"));
}

TEST_F(GateTest, AnOperationWithoutHandlerIsDroppedOnceItPassedTheGate)
{
    start();
    LogTap processor("Processor");
    EXPECT_EQ(kUnknown, ask(command("nosuchop")));
    EXPECT_TRUE(hasLine(processor.lines(), "OpProcessor: Dropping Unhandled Message : nosuchop"));
    // Written in capitals the owner's command is another, unknown operation.
    EXPECT_EQ(kUnknown, ask(command("GETACK")));
    EXPECT_EQ("Bad Role", envelopeOf(ask(command("nosuchop", 70, 30))).message);
    EXPECT_EQ(2u, processor.lines().size());  // the refused one was not looked up
}

// Refusals and answers for a request without a sync-proxy token are not posted: the sync
// proxy would keep an error-log file for each.
TEST_F(GateTest, ARequestWithoutTokenGetsNothing)
{
    start();
    ErrorLogFolder errorLogs;
    LogTap userManager("UserManager");
    LogTap proxy("SyncProxyService");
    Orvane::Dispatcher()->postMessage(command("getack", 50, 0));
    Orvane::Dispatcher()->postMessage(command("gettos", 50, 0));
    drain();
    for (const char* operation : {"getack", "gettos"})
        EXPECT_TRUE(
            hasLine(userManager.lines(),
                    std::string("UserManager: No Sync Proxy Token, Not Answering ") + operation));
    EXPECT_FALSE(hasLine(proxy.lines(), "Empty Token"));
    EXPECT_TRUE(errorLogs.logs().empty());
}

// The handlers' own repeat of the gate: a failed source test also names the handler.
TEST_F(GateTest, HandlersRepeatTheGate)
{
    start();
    RecordingService asker("GateTest.Asker");
    asker.startup(Orvane::Dispatcher());
    struct Case {
        int source;
        int role;
        bool profile;
        const char* message;  // empty: passes
        bool errorLine;
    };
    const Case cases[] = {{50, 100, true, "Bad Source", true},
                          {70, 30, true, "Bad Role", false},
                          {70, 100, false, "No Profile Available for Operation", false},
                          {100, 100, true, "", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        LogTap root("");
        factory.profiles->loggedIn = c.profile;
        Data::MessagePtr request = Util::MessageUtil::createNewMessage("GateTest.Asker", "ASK");
        request->setAuthKey(key(c.source, c.role));
        System::SyncProxyTokenPtr token = Orvane::SyncProxyService()->SyncProxyMessage(request);
        const bool passed = UserManagerProbe::passesGate(*service, request, "onDeleteActivity");
        EXPECT_EQ(std::string(c.message).empty(), passed);
        EXPECT_EQ(c.errorLine,
                  hasLine(root.lines(),
                          "Authentication Error: Orvane::System::UserManager::onDeleteActivity"));
        if (passed) {
            Orvane::SyncProxyService()->cancelSync(token->uuid);
            continue;
        }
        const std::vector<Data::MessagePtr> replies = collectReplies(*token);
        ASSERT_EQ(1u, replies.size());
        EXPECT_EQ(c.message, envelopeOf(bodyOf(replies[0])).message);
        EXPECT_EQ(200, (*replies[0])["HTTPResponse"]["Status"].getInt());
        EXPECT_EQ("text/xml; charset=utf-8",
                  (*replies[0])["HTTPResponse"]["Content-Type"].getString());
        EXPECT_EQ("UserManager", replies[0]->getFromService());
    }
    asker.shutdown();
}

TEST_F(GateTest, HandlersReadTheirFormFromTheBodyOrTheQuery)
{
    Data::MessagePtr message = command("checkid");
    const std::string body = "id=al%20ice&x=1+2";
    message->setRawData(reinterpret_cast<const unsigned char*>(body.data()), body.size());
    Util::MessageUtil::addHTTPRequest(message, "group=g%26h&name=", "GET", "/core/addnewgroup");

    Poco::Net::HTMLForm fromBody;
    UserManagerProbe::readForm(message, System::UserManager::FormSource::Body, fromBody);
    EXPECT_EQ("al ice", fromBody.get("id"));
    EXPECT_EQ("1 2", fromBody.get("x"));
    EXPECT_FALSE(fromBody.has("group"));
    EXPECT_THROW(fromBody.get("missing"), Poco::NotFoundException);

    Poco::Net::HTMLForm fromQuery;
    UserManagerProbe::readForm(message, System::UserManager::FormSource::Query, fromQuery);
    EXPECT_EQ("g&h", fromQuery.get("group"));
    EXPECT_EQ("", fromQuery.get("name"));
    EXPECT_FALSE(fromQuery.has("id"));

    // Where the command table says: "checkid" reads the body, "addnewgroup" the query.
    Poco::Net::HTMLForm byTable;
    UserManagerProbe::readForm(message, byTable);
    EXPECT_EQ("al ice", byTable.get("id"));
    message->setOperation("addnewgroup");
    UserManagerProbe::readForm(message, byTable);
    EXPECT_EQ("g&h", byTable.get("group"));
    message->setOperation("getack");
    EXPECT_THROW(UserManagerProbe::readForm(message, byTable), Poco::InvalidAccessException);

    // Nothing to read: an empty form.
    Poco::Net::HTMLForm empty;
    UserManagerProbe::readForm(command("x"), System::UserManager::FormSource::Query, empty);
    UserManagerProbe::readForm(command("x"), System::UserManager::FormSource::Body, empty);
    EXPECT_TRUE(empty.empty());
}

}  // namespace
