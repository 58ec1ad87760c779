/*
 * Checks the message factories and row helpers of MessageUtil by building a message and reading
 * back its address, key, rows and field types. Plain messages need no profile, while network
 * messages take their sender from the logged-in one, so some tests first call a factory without a
 * profile and then create a LoggedInAccess. The wrapper tests go one step further and compare the
 * wrapper's raw data with the flattened inner message. Where a factory signs its message,
 * signedInternally checks the key.
 */
#include "orvane/message/Message.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/context/ProfileAccess.h"
#include "support/CapturedLog.h"
#include "support/LoggedInAccess.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace Orvane;
using Data::AuthKey;
using Data::MessagePtr;
using Data::PeerID;
using Data::VariantField;
using Orvane::Test::CapturedLog;
using Util::MessageUtil;
using Orvane::Test::LoggedInAccess;

namespace {

// Holds only when the key is valid, internal, owner and local and has an empty context; one
// differing part is enough to fail.
bool signedInternally(const MessagePtr& m)
{
    const AuthKey& key = m->getAuthKey();
    return key.isValid() && key.authSource() == AuthKey::AUTH_SOURCE_INTERNAL &&
           key.authRole() == AuthKey::AUTH_ROLE_OWNER &&
           key.authLocation() == AuthKey::AUTH_LOCATION_LOCAL && key.authContext().empty();
}

std::string bytes(const Data::RawDataPtr& raw)
{
    return std::string(reinterpret_cast<const char*>(raw->getRawData()), raw->getTotalBytes());
}

bool logHasLine(const CapturedLog& log, const std::string& text)
{
    for (const auto& line : log.lines())
        if (line.text == text) return true;
    return false;
}

}  // namespace

TEST(MessageUtilTest, NewMessageCarriesOnlyItsAddressAndOperation)
{
    MessagePtr m = MessageUtil::createNewMessage("UserManager", "getfilelist");
    EXPECT_EQ("UserManager", m->getToService());
    EXPECT_EQ("getfilelist", m->getOperation());
    EXPECT_EQ("", m->getFromService());
    // No first row means the table is empty; the invalid key below shows that a plain message is
    // left unsigned.
    EXPECT_EQ(nullptr, m->getVariantTable().getFirstRow());
    EXPECT_FALSE(m->getAuthKey().isValid());
}

TEST(MessageUtilTest, NetworkMessageNeedsALoggedInProfile)
{
    CapturedLog log("MessageUtil");
    // Without a profile the sender address is empty and prints as a bare @. The factory then
    // answers null and logs that address.
    EXPECT_FALSE(MessageUtil::createNewNetworkMessage("UserManager", "HELLO",
                                                      PeerID("bob@10.0.0.2"), "UserManager"));
    EXPECT_TRUE(
        logHasLine(log, "Null Message from createNewNetworkMessage, PeerID is invalid : @"));

    LoggedInAccess profile("alice@127.0.0.1");
    MessagePtr m = MessageUtil::createNewNetworkMessage("UserManager", "HELLO",
                                                        PeerID("bob@10.0.0.2"), "Sender");
    ASSERT_TRUE(m);
    EXPECT_EQ("alice@127.0.0.1", m->getFromPeerID().toString());
    EXPECT_EQ("bob@10.0.0.2", m->getToPeerID().toString());
    EXPECT_EQ("Sender", m->getFromService());
    EXPECT_EQ("HELLO", m->getOperation());
}

TEST(MessageUtilTest, StandardRowsOfWebRequestsAndReplies)
{
    MessagePtr m = MessageUtil::createNewMessage("UserManager", "getfilelist");
    MessageUtil::addHTTPRequest(m, "path=/x&sort=1", "GET", "http://127.0.0.1:10001/core/x");
    Data::VariantRow& request = (*m)["HTTPRequest"];
    EXPECT_EQ(3, request.getNumFields());
    EXPECT_EQ("path=/x&sort=1", request["HTTPRequest"].getString());
    EXPECT_EQ("GET", request["HTTPMethod"].getString());
    EXPECT_EQ("http://127.0.0.1:10001/core/x", request["HTTPFullURL"].getString());

    (*m)["HTTPResponse"]["Location"] = std::string("/login");
    // Two calls on a row that already holds Location: the later status and type replace the
    // earlier ones, 200 to 404, while the field set by the caller stays.
    MessageUtil::addHTTPResponse(m, 200, "text/html");
    MessageUtil::addHTTPResponse(m, 404, "text/plain");
    Data::VariantRow& response = (*m)["HTTPResponse"];
    EXPECT_EQ(VariantField::TYPE_INT, response["Status"].type());
    EXPECT_EQ(404, response["Status"].getInt());
    EXPECT_EQ("text/plain", response["Content-Type"].getString());
    EXPECT_EQ("/login", response["Location"].getString());
}

TEST(MessageUtilTest, SyncProxyTokenIsWrittenAndReadWithoutSideEffects)
{
    MessagePtr m = MessageUtil::createNewMessage("SyncProxyService", "SYNC");
    // Reading a missing token must answer an empty string without creating the row. Indexing a
    // message by name can create one, as the assignments in these tests do.
    EXPECT_EQ("", MessageUtil::getSyncProxyToken(m));
    EXPECT_FALSE(m->getVariantTable().hasRow("SyncProxyService"));
    MessageUtil::addSyncProxy(m, "9f0c6a1e-0000-4000-8000-000000000001");
    EXPECT_EQ("9f0c6a1e-0000-4000-8000-000000000001", MessageUtil::getSyncProxyToken(m));
    (*m)["SyncProxyService"]["Token"] = 5;
    // A Token that is not text counts as an error, not as an absent token: the getter throws
    // instead of converting 5 or answering an empty string.
    EXPECT_ANY_THROW(MessageUtil::getSyncProxyToken(m));
}

TEST(MessageUtilTest, FileTransferRequestRowIsSignedInternally)
{
    MessagePtr m = MessageUtil::createNewMessage("FileTransferService", "GETPIECE");
    // Starts with the key of a remote guest, so that the final check proves the call replaces an
    // existing key and does not just fill an empty one.
    m->setAuthKey(AuthKey(AuthKey::AUTH_SOURCE_UI, AuthKey::AUTH_ROLE_GUEST,
                          AuthKey::AUTH_LOCATION_REMOTE, "guest"));
    MessageUtil::addFileTransferRequest(m, "/src/a.jpg", "/dst/a.jpg", PeerID("t@10.0.0.1"),
                                        PeerID("o@10.0.0.2"), PeerID("s@10.0.0.3"), "group-1", "c1",
                                        1 << 20, 65536, "full", "Explorer", "tok");
    Data::VariantRow& row = (*m)["FILE_TX_REQ"];
    // The ten text fields listed below plus offset and size; a field added to the row has to be
    // counted here too.
    EXPECT_EQ(12, row.getNumFields());
    const std::pair<const char*, const char*> texts[] = {{"FILE_TARGET_PEER", "t@10.0.0.1"},
                                                         {"FILE_ORIG_OWNER_PEER", "o@10.0.0.2"},
                                                         {"FILE_SOURCE_PEER", "s@10.0.0.3"},
                                                         {"FILESOURCEPATH", "/src/a.jpg"},
                                                         {"FILEDESTINATIONPATH", "/dst/a.jpg"},
                                                         {"FILE_GROUP_ID", "group-1"},
                                                         {"FilePieceChksum", "c1"},
                                                         {"FileFullChksum", "full"},
                                                         {"FILE_SOURCE_SVC", "Explorer"},
                                                         {"FILE_TOKEN", "tok"}};
    for (const auto& t : texts) EXPECT_EQ(t.second, row[t.first].getString()) << t.first;
    // The type is checked apart from the value because the caller passes a plain int, 1 << 20 =
    // 1048576, and the field must still be 64 bits wide.
    EXPECT_EQ(VariantField::TYPE_INT64, row["FilePieceOffset"].type());
    EXPECT_EQ(1 << 20, row["FilePieceOffset"].getInt64());
    EXPECT_EQ(65536, row["FilePieceSize"].getInt64());
    EXPECT_TRUE(signedInternally(m));
}

TEST(MessageUtilTest, NetworkWrapperCarriesTheUnchangedMessage)
{
    LoggedInAccess profile("alice@127.0.0.1");
    struct Case {
        const char* name;
        bool innerHasFromPeer;
        // The sender address expected on the wrapper. An inner message that already has a
        // from-peer gives a wrapper with an empty one, printed as @; otherwise the wrapper takes
        // the address of the logged-in profile.
        std::string wrapperFromPeer;
    };
    for (const Case& c : {Case{"from a network message", true, "@"},
                          Case{"from a plain message", false, "alice@127.0.0.1"}}) {
        SCOPED_TRACE(c.name);
        MessagePtr inner = c.innerHasFromPeer
                               ? MessageUtil::createNewNetworkMessage(
                                     "UserManager", "GROUPINFO", PeerID("bob@10.0.0.2"), "Groups")
                               : MessageUtil::createNewMessage("UserManager", "GROUPINFO");
        // Set for both cases because a plain message has neither, which leaves the from-peer as
        // the difference that matters.
        inner->setFromService("Groups");
        inner->setToPeerID(PeerID("bob@10.0.0.2"));
        (*inner)["Body"]["Text"] = std::string("hello");
        Data::RawDataPtr expected;
        // Flattened before the wrapping and before Body changes below, as the wrapper must carry
        // the message as it stood at the call.
        inner->flatten(expected);

        MessagePtr wrapper =
            MessageUtil::prepareNetworkMessage(inner, AuthKey::AUTH_ROLE_GROUP, "g1");
        ASSERT_TRUE(wrapper);
        EXPECT_EQ("CoreNetworkService", wrapper->getToService());
        EXPECT_EQ("SEND", wrapper->getOperation());
        EXPECT_TRUE(signedInternally(wrapper));
        EXPECT_EQ(c.wrapperFromPeer, wrapper->getFromPeerID().toString());
        EXPECT_EQ("Groups", wrapper->getFromService());
        EXPECT_EQ("bob@10.0.0.2", wrapper->getToPeerID().toString());

        Data::VariantRow& boot = (*wrapper)["BootAuthentication"];
        // Beside role and context, the row repeats the inner message's service, operation and
        // sequence number. TOSERVICE is therefore UserManager, not CoreNetworkService, to which
        // the wrapper itself goes.
        EXPECT_EQ(5, boot.getNumFields());
        EXPECT_EQ("AUTH_ROLE_GROUP", boot["AuthRole"].getString());
        EXPECT_EQ("g1", boot["EncryptionContext"].getString());
        EXPECT_EQ("UserManager", boot["TOSERVICE"].getString());
        EXPECT_EQ("GROUPINFO", boot["OPERATION"].getString());
        EXPECT_EQ(VariantField::TYPE_UINT32, boot["SEQNUM"].type());
        EXPECT_EQ(inner->getSeqNumber(), boot["SEQNUM"].getUInt32());

        (*inner)["Body"]["Text"] = std::string("changed later");
        // The inner text has just been changed, so equal bytes show that the wrapper holds its own
        // flattened copy and does not follow the live message.
        EXPECT_EQ(bytes(expected), std::string(reinterpret_cast<const char*>(wrapper->getRawData()),
                                               wrapper->getRawDataLen()));
        EXPECT_EQ("Groups", inner->getFromService());  // the inner message is not changed
    }
}

TEST(MessageUtilTest, NetworkWrapperOfAnIncompleteMessageIsStillMade)
{
    // The inner message has no from-service and no to-peer, and no profile is logged in. Both
    // missing fields are logged, but the wrapper is still made, whereas createNewNetworkMessage
    // answers null without a profile.
    CapturedLog log("");
    MessagePtr wrapper = MessageUtil::prepareNetworkMessage(
        MessageUtil::createNewMessage("UserManager", "X"), AuthKey::AUTH_ROLE_OWNER, "");
    ASSERT_TRUE(wrapper);
    EXPECT_TRUE(logHasLine(log, "No From Service in prepareNetworkMessage."));
    EXPECT_TRUE(logHasLine(log, "No ToPeerID set in prepareNetworkMessage"));
    EXPECT_EQ("AUTH_ROLE_OWNER", (*wrapper)["BootAuthentication"]["AuthRole"].getString());
}

TEST(MessageUtilTest, EventAndTimerRequests)
{
    // One factory call and what its message must hold. The service name is used twice, as the
    // addressee and as the name of the row with the fields; texts lists just the text fields.
    struct Case {
        std::function<MessagePtr()> make;
        const char* service;
        const char* operation;
        std::vector<std::pair<std::string, std::string>> texts;
    };
    const std::vector<Case> cases = {
        {[] { return MessageUtil::createNewEventMessage("USER ADDED"); },
         "EventNotifierService",
         "SIGNALEVENT",
         {{"EventName", "USER ADDED"}}},
        {[] { return MessageUtil::createNewEventNotifierSubscribeMessage("Sync", "USER ADDED"); },
         "EventNotifierService",
         "SUBSCRIBE",
         {{"SubscriberName", "Sync"}, {"EventName", "USER ADDED"}}},
        {[] { return MessageUtil::createNewEventNotifierUnSubscribeMessage("Sync", "USER ADDED"); },
         "EventNotifierService",
         "UNSUBSCRIBE",
         {{"SubscriberName", "Sync"}, {"EventName", "USER ADDED"}}},
        {[] { return MessageUtil::createNewEventNotifierUnSubscribeAllMessage("Sync"); },
         "EventNotifierService",
         "UNSUBSCRIBEALL",
         {{"SubscriberName", "Sync"}}},
        {[] { return MessageUtil::createNewTimerStopMessage("Sync", "poll"); },
         "TimerService",
         "STOP",
         {{"Service", "Sync"}, {"Tag", "poll"}}},
        {[] { return MessageUtil::createNewTimerStartMessage("Sync", "poll", 500, -1); },
         "TimerService",
         "START",
         {{"Service", "Sync"}, {"Tag", "poll"}}},
    };
    for (const Case& c : cases) {
        MessagePtr m = c.make();
        SCOPED_TRACE(c.operation);
        EXPECT_EQ(c.service, m->getToService());
        EXPECT_EQ(c.operation, m->getOperation());
        EXPECT_EQ("", m->getFromService());
        EXPECT_TRUE(signedInternally(m));
        Data::VariantRow& row = (*m)[c.service];
        for (const auto& t : c.texts) EXPECT_EQ(t.second, row[t.first].getString());
        // START also carries Interval and NumRepeats, which are not text and are checked after the
        // loop: 2 + 2 = 4 fields, against 2 for STOP and 1 for SIGNALEVENT.
        const int extra = std::string(c.operation) == "START" ? 2 : 0;
        EXPECT_EQ(static_cast<int>(c.texts.size()) + extra, row.getNumFields());
    }
    // The two numbers differ in type: Interval is unsigned and 64 bits wide, while NumRepeats must
    // be signed for -1 to come back unchanged.
    MessagePtr start = MessageUtil::createNewTimerStartMessage("Sync", "poll", 500, -1);
    Data::VariantRow& row = (*start)["TimerService"];
    EXPECT_EQ(VariantField::TYPE_UINT64, row["Interval"].type());
    EXPECT_EQ(500u, row["Interval"].getUInt64());
    EXPECT_EQ(VariantField::TYPE_INT, row["NumRepeats"].type());
    EXPECT_EQ(-1, row["NumRepeats"].getInt());
}
