// "PEERINFO": the profile's public details sent to a peer that connects, and the record
// kept of a peer from the details it sends.

#include "PeerProtocolSupport.h"
#include "support/ManualClock.h"

#include <Poco/Timezone.h>
#include <gtest/gtest.h>

#include <cstring>

using namespace Orvane;
using namespace Orvane::Test;
using Data::PeerID;
using Data::PeerPtr;

namespace {

Data::RawDataPtr picture(const std::string& bytes)
{
    return Data::RawDataPtr(new Data::RawData(reinterpret_cast<const unsigned char*>(bytes.data()),
                                              bytes.size(), true));
}

std::string pictureBytes(const Data::RawDataPtr& data)
{
    // Keeps a missing picture apart from an empty one, which gives an empty string.
    if (!data) return "<none>";
    return std::string(reinterpret_cast<const char*>(data->getRawData()), data->getTotalBytes());
}

class PeerInfoTest : public LoggedInAlice {
protected:
    void SetUp() override
    {
        LoggedInAlice::SetUp();
        friends = addGroup(db(), "friends", {{identityOf("alice"), "O"}, {identityOf("bob"), "M"}},
                           identityOf("alice"));
        // The tests start with bob sharing a group with alice but having no record of his own,
        // which the test of a new peer needs.
        ASSERT_TRUE(owner->peers.peerDelete(identityOf("bob")));  // stored by the member list
        peerEvents();
    }

    /// A "PEERINFO" from bob with the fields given (a field is left out when its text is
    /// null), authorised with `key`.
    Data::MessagePtr infoFromBob(const char* email, bool withOffset, const char* image,
                                 const char* groupID, const Data::AuthKey& key = peerKey())
    {
        Data::MessagePtr message = fromPeer("PEERINFO", identityOf("bob"), key);
        Data::VariantRow& row = (*message)["BootPeerInfo"];
        // The tags and the brackets are there on purpose: they show which path stores the text as
        // it came and which one rewrites it.
        row["Name"] = std::string("<b>Bob</b>");
        row["Location"] = std::string("Paris (left bank)");
        // A field that is not given is left out of the row altogether, because the handler has its
        // own rule for an absent field.
        if (email) row["EmailId"] = std::string(email);
        if (withOffset) row["GMTOffset"] = 7200;
        if (image) row["Image"] = Data::VariantField(picture(image));
        if (groupID) row["GroupID"] = std::string(groupID);
        return message;
    }

    Data::AuthKey friendsKey()
    {
        // The key's context names the group for which it gives authority; the handler compares it
        // with the group the picture is sent for.
        return peerKey(Data::AuthKey::AUTH_ROLE_GROUP, friends->getGroupID().toString());
    }

    /// Stores bob as a known peer with a picture, e-mail and offset.
    void storeBob()
    {
        // Every value differs from what infoFromBob sends (3600 against 7200 for the offset, "Old"
        // against "Bob"), so a field that was not refreshed stands out.
        ASSERT_TRUE(owner->peers.peerAdd(
            PeerPtr(new Data::Peer(identityOf("bob"), "old@x.org", "Old", "Old town",
                                   picture("OLD"), "2019-01-01 00:00:00", 3600))));
        peerEvents();
    }

    Data::GroupPtr friends;
    // Gives the last-online time written by the handler a fixed value to compare with.
    Util::ManualClock clock;  // 2020-01-01 00:00:00 UTC
};

TEST_F(PeerInfoTest, ANewPeerIsStoredAsReceived)
{
    Data::MessagePtr info = infoFromBob("bob@x.org", true, nullptr, nullptr);
    owner->peers.handlePeerInfo(info);
    PeerPtr bob = owner->peers.peerGet(identityOf("bob"));
    ASSERT_TRUE(bob);
    EXPECT_EQ("<b>Bob</b>", bob->getName());
    EXPECT_EQ("Paris (left bank)", bob->getLocation());
    EXPECT_EQ("bob@x.org", bob->getEmailId());
    EXPECT_EQ(7200, bob->getGMTOffset());
    // The time of arrival by the local clock; the message carries no such field.
    EXPECT_EQ("2020-01-01 00:00:00", bob->getLastOnline());
    // A null picture and one of zero bytes both count as no picture.
    EXPECT_FALSE(bob->getImage() && bob->getImage()->getTotalBytes());
    EXPECT_EQ(std::vector<std::string>{"USER ADDED bob@127.0.0.1"}, peerEvents());
}

TEST_F(PeerInfoTest, AKnownPeerIsRefreshedWithSanitisedTexts)
{
    // Stored once, so each case refreshes the record left by the one before. That gives the
    // cleared e-mail its meaning: the first case has just stored an address, and the second must
    // remove it.
    storeBob();
    struct Case {
        const char* what;
        const char* email;
        bool withOffset;
        std::string storedEmail;
        int storedOffset;
    };
    const Case cases[] = {
        {"every field", "bob@x.org", true, "bob@x.org", 7200},
        {"no e-mail: cleared", nullptr, true, "", 7200},
        {"no offset: 0", "bob@x.org", false, "bob@x.org", 0},
        {"e-mail with markup", "<i>bob</i>@x.org", true, "bob@x.org", 7200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Data::MessagePtr info = infoFromBob(c.email, c.withOffset, nullptr, nullptr);
        owner->peers.handlePeerInfo(info);
        PeerPtr bob = owner->peers.peerGet(identityOf("bob"));
        ASSERT_TRUE(bob);
        // Tags are removed and their content kept, while round brackets become character
        // references, as the location below shows.
        EXPECT_EQ("Bob", bob->getName());
        EXPECT_EQ("Paris &#40;left bank&#41;", bob->getLocation());
        EXPECT_EQ(c.storedEmail, bob->getEmailId());
        EXPECT_EQ(c.storedOffset, bob->getGMTOffset());
        EXPECT_EQ("2020-01-01 00:00:00", bob->getLastOnline());
        EXPECT_EQ("OLD", pictureBytes(bob->getImage()));  // no picture sent: the stored one stays
    }
    // Checked after all four rounds: refreshing a known peer announces nothing, whereas storing a
    // new one posts "USER ADDED".
    EXPECT_TRUE(peerEvents().empty());
}

TEST_F(PeerInfoTest, APictureNeedsAGroupOfThisProfileAndItsAuthority)
{
    const std::string ownGroup = friends->getGroupID().toString();
    // A freshly made id, so no group of this profile can have it.
    const std::string otherGroup = Util::generateUUID().toString();
    struct Case {
        const char* what;
        const char* groupID;
        Data::AuthKey key;
        bool dropped;
        std::string picture;
        std::string logLine;
    };
    // A picture without a group costs only the picture: the other fields are still stored. Once a
    // group is named, it must be a valid id, belong to this profile and match the authority of the
    // key; if one of these fails the whole message is dropped and even the name stays "Old".
    const Case cases[] = {
        {"picture without group: ignored", nullptr, peerKey(), false, "OLD", ""},
        {"picture of a group of ours", ownGroup.c_str(), friendsKey(), false, "NEW", ""},
        {"authority for no group", ownGroup.c_str(), peerKey(), true, "OLD",
         "PeerInfo Failed Authentication at Orvane::Data::PeerManager::handlePeerInfo"},
        {"authority for another group", ownGroup.c_str(),
         peerKey(Data::AuthKey::AUTH_ROLE_GROUP, otherGroup), true, "OLD",
         "PeerInfo Failed Authentication at Orvane::Data::PeerManager::handlePeerInfo"},
        {"a group this profile lacks", otherGroup.c_str(),
         peerKey(Data::AuthKey::AUTH_ROLE_GROUP, otherGroup), true, "OLD",
         "Group does not exist for GROUPINFO. Failed Authentication at "
         "Orvane::Data::PeerManager::handlePeerInfo"},
        {"a group id that is no UUID", "not-a-uuid", friendsKey(), true, "OLD",
         "Orvane::Data::PeerManager::handlePeerInfoException caught : "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each round starts from the same old record. The result is not checked, because in the
        // first round there is nothing to delete.
        owner->peers.peerDelete(identityOf("bob"));
        storeBob();
        CapturedLog log("UserManager");
        Data::MessagePtr info = infoFromBob("bob@x.org", true, "NEW", c.groupID, c.key);
        owner->peers.handlePeerInfo(info);
        PeerPtr bob = owner->peers.peerGet(identityOf("bob"));
        ASSERT_TRUE(bob);
        EXPECT_EQ(c.picture, pictureBytes(bob->getImage()));
        EXPECT_EQ(c.dropped ? "Old" : "Bob", bob->getName());
        // Starts as true when no line is expected, so those rounds pass whatever the log holds.
        bool logged = c.logLine.empty();
        for (const CapturedLog::Line& line : log.lines()) {
            // Only the beginning is compared, as the line for a caught exception goes on with text
            // that the table does not fix.
            logged |= line.text.compare(0, c.logLine.size(), c.logLine) == 0 &&
                      line.priority == Poco::Message::PRIO_ERROR;
        }
        EXPECT_TRUE(logged) << c.logLine;
    }
}

class PeerInfoSendingTest : public PeerInfoTest {
protected:
    /// The one "PEERINFO" sent since the last call.
    Sent sentInfo()
    {
        std::vector<Sent> out = sent();
        EXPECT_EQ(1u, out.size());
        // ASSERT macros cannot be used in a function that returns a value, so an empty result is
        // returned instead and the callers check its inner message before using it.
        if (out.empty()) return Sent();
        EXPECT_EQ("PEERINFO", out[0].inner->getOperation());
        EXPECT_EQ("UserManager", out[0].inner->getToService());
        return out[0];
    }
};

TEST_F(PeerInfoSendingTest, APeerSharingNoGroupGetsThreeFieldsAnonymously)
{
    // This is the profile manager's handler, the one that sends the details; the peer registry has
    // a method of the same name that keeps the connections.
    owner->profiles.processPeerConnect(identityOf("carol"));
    Sent info = sentInfo();
    ASSERT_TRUE(info.inner);
    EXPECT_EQ("carol@127.0.0.1", info.inner->getToPeerID().toString());
    EXPECT_EQ("AUTH_ROLE_ANONYMOUS", info.role);
    EXPECT_EQ("", info.context);
    Data::VariantRow& row = (*info.inner)["BootPeerInfo"];
    // The whole list is compared, so an e-mail address, a picture or a group id sent to a stranger
    // would fail here.
    EXPECT_EQ((std::vector<std::string>{"GMTOffset", "Location", "Name"}), fieldNames(row));
    EXPECT_EQ("Home", row["Location"].getString());
    EXPECT_EQ("Alice", row["Name"].getString());
    // The offset in seconds from UTC, daylight saving included, taken from the machine that runs
    // the test.
    EXPECT_EQ(Poco::Timezone::tzd(), row["GMTOffset"].getInt());
}

TEST_F(PeerInfoSendingTest, APeerSharingAGroupGetsTheMailAndThePictureForThatGroup)
{
    owner->profiles.processPeerConnect(identityOf("bob"));
    Sent info = sentInfo();
    ASSERT_TRUE(info.inner);
    EXPECT_EQ("AUTH_ROLE_GROUP", info.role);
    // The context is the id of the shared group, the form of authority that the receiving side
    // demands before it accepts a picture.
    EXPECT_EQ(friends->getGroupID().toString(), info.context);
    Data::VariantRow& plain = (*info.inner)["BootPeerInfo"];
    // Alice's record has no picture yet, and then the group id is left out as well: the two fields
    // travel together.
    EXPECT_EQ((std::vector<std::string>{"EmailId", "GMTOffset", "Location", "Name"}),
              fieldNames(plain));
    EXPECT_EQ("alice@x.org", plain["EmailId"].getString());

    PeerPtr self = owner->peers.peerGet(identityOf("alice"));
    // The picture is read from alice's own peer record, so it has to be stored with peerUpdate
    // before the next connection is reported.
    self->setImage(picture("ALICE"));
    ASSERT_TRUE(owner->peers.peerUpdate(self));
    owner->profiles.processPeerConnect(identityOf("bob"));
    info = sentInfo();
    ASSERT_TRUE(info.inner);
    Data::VariantRow& full = (*info.inner)["BootPeerInfo"];
    EXPECT_EQ(
        (std::vector<std::string>{"EmailId", "GMTOffset", "GroupID", "Image", "Location", "Name"}),
        fieldNames(full));
    EXPECT_EQ(friends->getGroupID().toString(), full["GroupID"].getString());
    EXPECT_EQ("ALICE", pictureBytes(full["Image"].getRawData()));
}

TEST_F(PeerInfoSendingTest, NothingIsSentWithoutTheOwnRecordOrAProfile)
{
    // The details come from alice's record in the peer table. Without it the call logs the reason
    // and sends nothing, even though bob shares a group with her.
    ASSERT_TRUE(owner->peers.peerDelete(identityOf("alice")));
    CapturedLog log("UserManager");
    owner->profiles.processPeerConnect(identityOf("bob"));
    EXPECT_TRUE(sent().empty());
    // Guards the call of back() below, which is undefined on an empty list.
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ("ProfileManager::processPeerConnect unable to find our Peer in DB",
              log.lines().back().text);

    // The second way to send nothing: no profile is logged in at all.
    owner->profiles.logoutProfile();
    owner->profiles.processPeerConnect(identityOf("bob"));
    EXPECT_TRUE(sent().empty());
}

}  // namespace
