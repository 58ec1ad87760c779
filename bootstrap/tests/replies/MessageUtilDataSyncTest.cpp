// The delta request and reply factories over a store that answers fixed raw forms.

#include "orvane/context/ProfileAccess.h"
#include "orvane/message/Message.h"
#include "orvane/replies/DataSyncStoreAccess.h"
#include "orvane/replies/MessageUtil.h"
#include "support/CapturedLog.h"
#include "support/LoggedInAccess.h"

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <memory>

using namespace Orvane;
using Data::MessagePtr;
using Data::PeerID;
using Data::RawData;
using Data::RawDataPtr;
using Test::CapturedLog;
using Util::MessageUtil;
using Orvane::Test::LoggedInAccess;

namespace {

// Passing the length keeps a NUL byte inside a form, which the delta test relies on.
RawDataPtr rawOf(const std::string& bytes)
{
    return RawDataPtr(
        new RawData(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), true));
}

std::string bytesOf(const unsigned char* data, Poco::UInt64 length)
{
    return std::string(reinterpret_cast<const char*>(data), length);
}

// A store named "group" of peer "P2" at "P2,9;" whose delta is the forms it was given.
class FixedStore : public Util::DataSyncStoreAccess {
public:
    explicit FixedStore(std::vector<std::string> forms) : _forms(std::move(forms)) {}
    const std::string& getStoreName() const override { return _name; }
    const std::string& getPeerName() const override { return _peer; }
    std::string statusSetText() const override { return "P2,9;"; }
    // Notes the status it was asked with and otherwise ignores it: the forms come back in the
    // given order, each in a new buffer. As the requests here carry a non-empty status, an empty
    // askedWith shows that the store was not asked.
    std::vector<RawDataPtr> deltaRawForms(const std::string& remoteStatus) override
    {
        askedWith = remoteStatus;
        std::vector<RawDataPtr> raws;
        for (const auto& form : _forms) raws.push_back(rawOf(form));
        return raws;
    }
    std::string askedWith;

private:
    std::string _name = "group";
    std::string _peer = "P2";
    std::vector<std::string> _forms;
};

bool hasLine(const CapturedLog& log, const std::string& text)
{
    for (const auto& line : log.lines())
        if (line.text == text) return true;
    return false;
}

// A request from peer P1, filled in by hand so that the reply tests do not rest on
// createNewSyncMessage. It needs no logged-in profile.
MessagePtr request(const std::string& storeName)
{
    MessagePtr m = MessageUtil::createNewMessage("UserManager", "SYNCGROUPLIST");
    Data::VariantRow& row = (*m)["DataSync"];
    row["Operation"] = "GetDelta";
    row["StoreName"] = storeName;
    row["RemoteStatus"] = "P1,4;";
    row["LocalPeer"] = "P1";
    return m;
}

TEST(MessageUtilDataSyncTest, RequestCarriesTheStoreStatus)
{
    FixedStore store({});
    {
        // No profile is logged in yet, so the factory answers null and logs. The block ends this
        // capture before the profile is set up.
        CapturedLog log("MessageUtil");
        EXPECT_FALSE(MessageUtil::createNewSyncMessage(
            "UserManager", "SYNCGROUPLIST", PeerID("bob@127.0.0.2"), "UserManager", store));
        EXPECT_TRUE(hasLine(log, "Null Message from createNewNetworkMessage"));
    }
    LoggedInAccess profile("alice@127.0.0.1");
    MessagePtr m = MessageUtil::createNewSyncMessage("UserManager", "SYNCGROUPLIST",
                                                     PeerID("bob@127.0.0.2"), "Sender", store);
    ASSERT_TRUE(m);
    EXPECT_EQ("SYNCGROUPLIST", m->getOperation());
    EXPECT_EQ("bob@127.0.0.2", m->getToPeerID().toString());
    EXPECT_EQ("alice@127.0.0.1", m->getFromPeerID().toString());
    EXPECT_FALSE(m->getAuthKey().isValid());
    Data::VariantRow& row = (*m)["DataSync"];
    // The count shows that nothing beyond the four fields below is added. RemoteStatus holds the
    // store's own status, which is remote to whoever receives the request.
    EXPECT_EQ(4, row.getNumFields());
    EXPECT_EQ("GetDelta", row["Operation"].getString());
    EXPECT_EQ("group", row["StoreName"].getString());
    EXPECT_EQ("P2,9;", row["RemoteStatus"].getString());
    EXPECT_EQ("P2", row["LocalPeer"].getString());
}

TEST(MessageUtilDataSyncTest, ReplyCarriesTheDeltaAsOneRowOfRawForms)
{
    LoggedInAccess profile("alice@127.0.0.1");
    FixedStore store({std::string("first\0form", 10), "second"});
    MessagePtr reply =
        MessageUtil::createDeltaRecordsMessage(request("group"), "UserManager", "APPLYGROUPLIST",
                                               PeerID("bob@127.0.0.2"), "Sender", store);
    ASSERT_TRUE(reply);
    // The store must be asked with the request's RemoteStatus, not with its own status. The reply
    // then names things from the requester's side: the store's status and peer become RemoteStatus
    // and RemotePeer, while the request's RemoteStatus and LocalPeer come back as LocalStatus and
    // LocalPeer.
    EXPECT_EQ("P1,4;", store.askedWith);
    Data::VariantRow& row = (*reply)["DataSync"];
    EXPECT_EQ("DeltaList", row["Operation"].getString());
    EXPECT_EQ("group", row["StoreName"].getString());
    EXPECT_EQ("P2,9;", row["RemoteStatus"].getString());
    EXPECT_EQ("P1,4;", row["LocalStatus"].getString());
    EXPECT_EQ("P2", row["RemotePeer"].getString());
    EXPECT_EQ("P1", row["LocalPeer"].getString());

    // Count 2, then "0" and "1" as raw-data fields (type 7, 64-bit length, bytes).
    const std::string expected =
        std::string("\x02\0\0\0", 4) +
        std::string("\x02\0\0\0"
                    "0\0",
                    6) +
        std::string("\x07\0\0\0", 4) + std::string("\x0a\0\0\0\0\0\0\0", 8) +
        std::string("first\0form", 10) +
        std::string("\x02\0\0\0"
                    "1\0",
                    6) +
        std::string("\x07\0\0\0", 4) + std::string("\x06\0\0\0\0\0\0\0", 8) + "second";
    // Each field name is a four-byte length that counts the NUL, then the text. The total is 4 +
    // (6 + 4 + 8 + 10) + (6 + 4 + 8 + 6) = 56 bytes. The literals above are split before the
    // digits because \0 followed by 0 or 1 in one literal would be read as a single octal escape.
    EXPECT_EQ(expected, bytesOf(reply->getRawData(), reply->getRawDataLen()));
}

TEST(MessageUtilDataSyncTest, ReplyWithNothingToSendIsAnEmptyRow)
{
    LoggedInAccess profile("alice@127.0.0.1");
    FixedStore store({});
    MessagePtr reply =
        MessageUtil::createDeltaRecordsMessage(request("group"), "UserManager", "APPLYGROUPLIST",
                                               PeerID("bob@127.0.0.2"), "Sender", store);
    ASSERT_TRUE(reply);
    // An empty delta still gives a message with raw data: the four-byte count 0 and no fields
    // after it.
    EXPECT_EQ(std::string(4, '\0'), bytesOf(reply->getRawData(), reply->getRawDataLen()));
    EXPECT_EQ("DeltaList", (*reply)["DataSync"]["Operation"].getString());
}

TEST(MessageUtilDataSyncTest, ReplyFailures)
{
    FixedStore store({"form"});
    {
        CapturedLog log("MessageUtil");
        EXPECT_FALSE(MessageUtil::createDeltaRecordsMessage(
            request("group"), "UserManager", "APPLYGROUPLIST", PeerID("bob@127.0.0.2"), "Sender",
            store));
        EXPECT_TRUE(hasLine(log, "Null Message from createNewNetworkMessage"));
    }
    LoggedInAccess profile("alice@127.0.0.1");
    // The first call may already have asked the store, so the record is cleared to make the last
    // check speak of the second call alone.
    store.askedWith.clear();
    try {
        // The request names the store "other" while the store given is "group". The mismatch must
        // raise Poco's assertion exception, not answer null, and must do so before the store is
        // asked.
        MessageUtil::createDeltaRecordsMessage(request("other"), "UserManager", "APPLYGROUPLIST",
                                               PeerID("bob@127.0.0.2"), "Sender", store);
        ADD_FAILURE() << "no assertion";
    } catch (const Poco::AssertionViolationException& e) {
        EXPECT_EQ(0u, e.message().find("storeName == a_store.getStoreName() in file"))
            << e.message();
    }
    EXPECT_EQ("", store.askedWith);  // nothing was cut
}

}  // namespace
