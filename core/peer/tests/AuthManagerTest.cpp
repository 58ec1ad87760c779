// The authentication row of peer messages and the inner encryption by role.

#include "CoreMessageAuthManager.h"
#include "PeerCrypto.h"
#include "PeerTestSupport.h"
#include "orvane/replies/MessageUtil.h"
#include "support/CapturedLog.h"
#include "support/ManualClock.h"

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

using Orvane::Core::CoreMessageAuthManager;
using Orvane::Data::AuthKey;
using Orvane::Data::Group;
using Orvane::Data::GroupPtr;
using Orvane::Data::Message;
using Orvane::Data::MessagePtr;
using Orvane::Data::PeerID;
using Orvane::Data::RawData;
using Orvane::Data::RawDataPtr;
using Orvane::Test::CapturedLog;
using Orvane::Test::hexOf;
using Orvane::Test::oracleAll;
using Orvane::Test::TableProfile;
using Orvane::Util::AttemptsTracker;
using Orvane::Util::ManualClock;
using Orvane::Util::MessageUtil;
namespace PeerCrypto = Orvane::Core::PeerCrypto;

namespace {

const char* const kAuthGroupID = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
// Stands for the connection key's text: sealing and opening must be given the same one, and some
// cases pass another to make opening fail.
const char* const kPassPhrase = "kY4k2Qd8jDYQaTP0td79wSKC1mF6rPRmtnJ62KFi9RS==";
// Used on both sides of the owner case, as the sender's context and as the digest in Dave's
// profile; the two must be equal for the message to open.
const char* const kSecretDigest = "4f79ac1f8edc8b28783d5fe60337ebaa0a79d273";
// Besides being the addressee, this id goes into the admin secrets and into the member password
// made for Dave, so changing it changes those keys.
const PeerID kDave(std::string("dave~laptop@127.0.0.1"));

RawDataPtr noPicture() { return RawDataPtr(new RawData(Poco::UInt64(0))); }

// The owner's side and the member Dave's side of one private group.
struct Sides {
    // The profiles are declared before the managers because members are initialised in this order
    // and each manager takes its profile.
    std::shared_ptr<TableProfile> ownerProfile = std::make_shared<TableProfile>();
    std::shared_ptr<TableProfile> daveProfile = std::make_shared<TableProfile>();
    CoreMessageAuthManager owner{ownerProfile};
    CoreMessageAuthManager dave{daveProfile};
    // The lockout test depends on the 5 and the 600 here: it fails five times and then waits 601
    // seconds.
    AttemptsTracker attempts{5, 60, 600};

    Sides()
    {
        const GroupPtr owners(new Group(Poco::UUID(kAuthGroupID), "Family", "", "group-pass",
                                        noPicture(), "", Group::GROUP_PRIVATE, "root-pass",
                                        "root-seed", "owners-master"));
        ownerProfile->groups[kAuthGroupID] = owners;
        // Dave's copy shares the id and "group-pass" but leaves the places of "root-pass" and
        // "root-seed" empty. It holds instead a password that the owner's group generates for his
        // id, so the admin case shows that a member can open such a message without the root
        // secrets.
        daveProfile->groups[kAuthGroupID] = GroupPtr(
            new Group(Poco::UUID(kAuthGroupID), "Family", "", "group-pass", noPicture(), "",
                      Group::GROUP_PRIVATE, "", "", owners->generateMasterPassword(kDave)));
        daveProfile->profile = "dave";
        daveProfile->secretDigest = kSecretDigest;
    }
};

// The payload that must survive the trip: its operation and the "Family" name in its row are what
// the tests look for after delivery.
MessagePtr inner()
{
    MessagePtr message(new Message("UserManager", "UserManager", "GROUPSYNC"));
    message->setToPeerID(kDave);
    message->setFromPeerID(PeerID(std::string("carol@127.0.0.1")));
    message->getVariantTable().addRow("Group");
    (*message)["Group"]["Name"] = std::string("Family");
    return message;
}

// Puts the payload into a network message whose "BootAuthentication" row carries the role and
// context; tests alter that row to build their special cases.
MessagePtr wrapper(AuthKey::AuthRole role, const std::string& context)
{
    return MessageUtil::prepareNetworkMessage(inner(), role, context);
}

// Built from pointer and length, since raw bytes may contain zeros that would cut a C string
// short.
std::string rawOf(const MessagePtr& message)
{
    return std::string(reinterpret_cast<const char*>(message->getRawData()),
                       message->getRawDataLen());
}

std::string text(const MessagePtr& message, const std::string& field)
{
    return PeerCrypto::rowText(*message, "BootAuthentication", field);
}

// Sealing is checked twice: by the oracle, which gets the secrets listed in the table, and by
// Dave's manager. A key formula that is wrong in the same way for sender and receiver would pass
// the second check but not the first.
TEST(PeerAuthentication, InnerKeysAgreeWithTheOracleAndTheReceiverJudgesByRole)
{
    // Must exist before any message is sealed, because the seed is compared with one fixed time
    // text.
    ManualClock clock;
    struct Case {
        AuthKey::AuthRole role;
        std::string context;
        std::string oracleRole;
        std::vector<std::string> secrets;
        // What the receiver concludes may differ from what was sent: a guest arrives as anonymous,
        // and an owner's context arrives empty.
        AuthKey::AuthRole received;
        std::string receivedContext;
    };
    const Case cases[] = {
        {AuthKey::AUTH_ROLE_GROUP,
         kAuthGroupID,
         "group",
         {"group-pass"},
         AuthKey::AUTH_ROLE_GROUP,
         kAuthGroupID},
        {AuthKey::AUTH_ROLE_GROUP_ADMIN,
         kAuthGroupID,
         "admin",
         {"root-seed", "root-pass", kDave.toString()},
         AuthKey::AUTH_ROLE_GROUP_ADMIN,
         kAuthGroupID},
        // The sender's context makes its formula equal to the receiver's security digest.
        {AuthKey::AUTH_ROLE_OWNER,
         kSecretDigest,
         "owner",
         {kSecretDigest},
         AuthKey::AUTH_ROLE_OWNER,
         ""},
        // A guest's role proves nothing between peers: it arrives anonymous.
        {AuthKey::AUTH_ROLE_GUEST, "", "guest", {}, AuthKey::AUTH_ROLE_ANONYMOUS, ""},
    };
    // Each role's message is sealed, opened by the oracle (all at once), then received.
    struct Sent {
        // Each case has its own Sides, kept by pointer so that the managers stay in place when
        // Sent moves into the vector, and alive until the receiving loop.
        std::unique_ptr<Sides> sides;
        std::string plain;
        MessagePtr out;
    };
    std::vector<Sent> sent;
    std::vector<std::vector<std::string>> commands;
    for (const Case& c : cases) {
        SCOPED_TRACE(AuthKey::authRoleAsString(c.role));
        Sent one{std::unique_ptr<Sides>(new Sides), "", MessagePtr()};
        const MessagePtr wrapped = wrapper(c.role, c.context);
        // Copied before createAuthMessage() is given the message, so the later comparison does not
        // depend on what that call does to it.
        one.plain = rawOf(wrapped);
        const unsigned int seq = (*wrapped)["BootAuthentication"]["SEQNUM"].getUInt32();
        CapturedLog trace("Encryption");
        ASSERT_TRUE(one.sides->owner.createAuthMessage(wrapped, one.out, kPassPhrase));
        ASSERT_EQ(1u, trace.lines().size());
        // The size logged is that of the plain data before sealing, and the addressee is cut to
        // the part of the id before the tilde.
        EXPECT_EQ("Send [#" + std::to_string(seq) + "] [UserManager] [GROUPSYNC] --> dave (" +
                      std::to_string(one.plain.size()) + ")",
                  trace.lines()[0].text);

        const MessagePtr& out = one.out;
        EXPECT_EQ("UserManager", out->getToService());
        // The envelope shows a neutral operation; GROUPSYNC comes to light again only after
        // opening, as the second loop checks.
        EXPECT_EQ("SEND", out->getOperation());
        EXPECT_EQ(kDave, out->getToPeerID());
        EXPECT_EQ(AuthKey::authRoleAsString(c.role), text(out, "AuthRole"));
        const bool groupRole = c.oracleRole == "group" || c.oracleRole == "admin";
        // The group roles show their group id, which the receiver needs to find the group. The
        // owner case was given the digest as context, and the empty text expected here shows that
        // it does not travel.
        EXPECT_EQ(groupRole ? kAuthGroupID : "", text(out, "EncryptionContext"));
        const std::string seed = text(out, "Seed");
        EXPECT_EQ(c.oracleRole == "guest" ? "" : "Wed, 01 Jan 2020 00:00:00 GMT", seed);
        const std::string iv = text(out, "IV");
        // The IV travels as Base64 and must decode to 16 bytes, one AES block.
        EXPECT_EQ(16u, PeerCrypto::unbase64(iv).size());
        EXPECT_NE(one.plain, rawOf(out));

        // The order is fixed: role, seed, pass phrase, IV and sealed bytes in hex, then the role's
        // secrets as the table lists them. An admin message adds three secrets, a guest's none.
        std::vector<std::string> args{"auth-open", c.oracleRole, seed,
                                      kPassPhrase, iv,           hexOf(rawOf(out))};
        args.insert(args.end(), c.secrets.begin(), c.secrets.end());
        commands.push_back(args);
        sent.push_back(std::move(one));
    }
    const std::vector<std::string> opened = oracleAll(commands);

    // One index serves cases, sent and opened. They stay aligned because a failed ASSERT in the
    // first loop leaves the test, so no case can be skipped.
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(AuthKey::authRoleAsString(c.role));
        EXPECT_EQ(hexOf(sent[i].plain), opened[i]);
        Sides& sides = *sent[i].sides;
        MessagePtr delivered;
        ASSERT_TRUE(
            sides.dave.checkAuthMessage(sent[i].out, delivered, kPassPhrase, sides.attempts));
        EXPECT_EQ("GROUPSYNC", delivered->getOperation());
        EXPECT_EQ("Family", (*delivered)["Group"]["Name"].getString());
        // Source and location are the same for every role, since they tell how the message came;
        // role and context follow the case.
        const AuthKey& key = delivered->getAuthKey();
        EXPECT_EQ(AuthKey::AUTH_SOURCE_NETWORK, key.authSource());
        EXPECT_EQ(c.received, key.authRole());
        EXPECT_EQ(AuthKey::AUTH_LOCATION_REMOTE, key.authLocation());
        EXPECT_EQ(c.receivedContext, key.authContext());
    }
}

// Covers a role name that the sender does not know as well: both names must go out as
// AUTH_ROLE_ANONYMOUS.
TEST(PeerAuthentication, AnonymousMessagesTravelAsTheInnerMessage)
{
    for (const std::string& roleName :
         {std::string("AUTH_ROLE_ANONYMOUS"), std::string("AUTH_ROLE_NOBODY")}) {
        SCOPED_TRACE(roleName);
        Sides sides;
        const MessagePtr sent = wrapper(AuthKey::AUTH_ROLE_ANONYMOUS, "");
        (*sent)["BootAuthentication"]["AuthRole"] = roleName;
        MessagePtr out;
        ASSERT_TRUE(sides.owner.createAuthMessage(sent, out, kPassPhrase));
        EXPECT_EQ("UserManager", out->getToService());
        // There is no envelope here, so the payload's own operation is visible, where the sealed
        // roles show SEND.
        EXPECT_EQ("GROUPSYNC", out->getOperation());
        EXPECT_EQ("AUTH_ROLE_ANONYMOUS", text(out, "AuthRole"));
        EXPECT_EQ("", text(out, "Seed"));
        // An IV is present even without a seed. ReceivedMessageOpener reads it from this row for
        // its replay window, whatever the role.
        EXPECT_EQ(16u, PeerCrypto::unbase64(text(out, "IV")).size());

        MessagePtr delivered;
        ASSERT_TRUE(sides.dave.checkAuthMessage(out, delivered, kPassPhrase, sides.attempts));
        // The same object comes back, not an unpacked copy, so the auth key is set on the received
        // message itself.
        EXPECT_EQ(out.get(), delivered.get());
        EXPECT_EQ(AuthKey::AUTH_SOURCE_NETWORK, delivered->getAuthKey().authSource());
        EXPECT_EQ(AuthKey::AUTH_ROLE_ANONYMOUS, delivered->getAuthKey().authRole());
        EXPECT_EQ("", delivered->getAuthKey().authContext());
    }
}

// The message is sealed as a guest's, which needs neither seed nor secrets, and its role text is
// changed afterwards. That it still opens shows that an unknown name leads to the same key as a
// guest's.
TEST(PeerAuthentication, AnUnknownReceivedRoleIsOpenedWithThePassPhraseAloneAndIsAnonymous)
{
    Sides sides;
    MessagePtr out;
    ASSERT_TRUE(
        sides.owner.createAuthMessage(wrapper(AuthKey::AUTH_ROLE_GUEST, ""), out, kPassPhrase));
    (*out)["BootAuthentication"]["AuthRole"] = std::string("AUTH_ROLE_SUPERUSER");
    MessagePtr delivered;
    ASSERT_TRUE(sides.dave.checkAuthMessage(out, delivered, kPassPhrase, sides.attempts));
    EXPECT_EQ(AuthKey::AUTH_ROLE_ANONYMOUS, delivered->getAuthKey().authRole());
}

TEST(PeerAuthentication, SendingRefusals)
{
    struct Case {
        const char* name;
        AuthKey::AuthRole role;
        std::string context;
        bool clearRole;
        bool noRawData;
        // An empty line means that the refusal is silent: false is returned and nothing is logged
        // on "Encryption".
        std::string line;
    };
    const Case cases[] = {
        {"no role", AuthKey::AUTH_ROLE_GROUP, kAuthGroupID, true, false,
         "No Auth Role Specified in Outgoing Message..Dropping Message![UserManager] "},
        {"group without context", AuthKey::AUTH_ROLE_GROUP, "", false, false,
         "Empty AuthID for Network Message, dropping"},
        {"admin of an unknown group", AuthKey::AUTH_ROLE_GROUP_ADMIN,
         "00000000-0000-0000-0000-000000000001", false, false,
         "Unable to find Group for sendMessage, dropping"},
        {"no raw data", AuthKey::AUTH_ROLE_GROUP, kAuthGroupID, false, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sides sides;
        // The message is built whole and then spoiled in one respect, so each refusal has a single
        // cause.
        const MessagePtr sent = wrapper(c.role, c.context);
        if (c.clearRole) (*sent)["BootAuthentication"]["AuthRole"] = std::string();
        if (c.noRawData) sent->setRawData(RawDataPtr(new RawData(Poco::UInt64(0))));
        CapturedLog log("Encryption");
        MessagePtr out;
        EXPECT_FALSE(sides.owner.createAuthMessage(sent, out, kPassPhrase));
        if (c.line.empty()) {
            EXPECT_TRUE(log.lines().empty());
        } else {
            ASSERT_EQ(1u, log.lines().size());
            EXPECT_EQ(c.line, log.lines()[0].text);
            EXPECT_EQ(Poco::Message::PRIO_ERROR, log.lines()[0].priority);
        }
    }
}

// Each case seals a good group message and then changes one thing, in the message or in the pass
// phrase. Missing or unusable fields are refused without a line on "AuthManager"; a wrong key
// shows up as an exception that checkAuthMessage() logs and turns into false.
TEST(PeerAuthentication, ReceivingRefusals)
{
    struct Case {
        const char* name;
        const char* field;  // the field of "BootAuthentication" to set, or "" for none
        std::string value;
        std::string passPhrase;
        bool dropRow;
        std::string line;  // on "AuthManager"
    };
    // Just the start of the logged line is compared, so the rest of the exception's text may vary.
    const std::string exceptionLine = "Orvane::Core::CoreMessageAuthManager::checkAuthMessage";
    const Case cases[] = {
        {"no authentication row", "", "", kPassPhrase, true,
         "Missing AuthRow in Message [UserManager] [SEND] from carol dropping message!"},
        {"no role", "AuthRole", "", kPassPhrase, false, ""},
        {"no context", "EncryptionContext", "", kPassPhrase, false, ""},
        {"no seed", "Seed", "", kPassPhrase, false, ""},
        {"a group the receiver does not have", "EncryptionContext",
         "00000000-0000-0000-0000-000000000001", kPassPhrase, false, ""},
        {"no IV", "IV", "", kPassPhrase, false, ""},
        {"a 15-byte IV", "IV", PeerCrypto::base64(std::vector<unsigned char>(15, 1).data(), 15),
         kPassPhrase, false, ""},
        {"a 17-byte IV", "IV", PeerCrypto::base64(std::vector<unsigned char>(17, 1).data(), 17),
         kPassPhrase, false, ""},
        {"another pass phrase", "", "", "another key text", false, exceptionLine},
        {"another seed", "Seed", "Thu, 02 Jan 2020 00:00:00 GMT", kPassPhrase, false,
         exceptionLine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sides sides;
        const MessagePtr sent = wrapper(AuthKey::AUTH_ROLE_GROUP, kAuthGroupID);
        MessagePtr out;
        ASSERT_TRUE(sides.owner.createAuthMessage(sent, out, kPassPhrase));
        // Set after sealing, to a name with a tilde, so that the missing-row case can show that
        // the log line gives just "carol".
        out->setFromPeerID(PeerID(std::string("carol~desk@127.0.0.1")));
        if (c.dropRow) out->getVariantTable().deleteRow("BootAuthentication");
        // The case that deletes the row has an empty field name, so this line does not touch the
        // row again.
        if (*c.field) (*out)["BootAuthentication"][c.field] = c.value;
        CapturedLog log("AuthManager");
        MessagePtr delivered;
        EXPECT_FALSE(sides.dave.checkAuthMessage(out, delivered, c.passPhrase, sides.attempts));
        if (c.line.empty()) {
            EXPECT_TRUE(log.lines().empty());
        } else {
            ASSERT_EQ(1u, log.lines().size());
            EXPECT_EQ(0u, log.lines()[0].text.find(c.line)) << log.lines()[0].text;
            EXPECT_EQ(Poco::Message::PRIO_ERROR, log.lines()[0].priority);
        }
    }

    // A group context that is no UUID reaches the caller.
    Sides sides;
    MessagePtr out, delivered;
    ASSERT_TRUE(sides.owner.createAuthMessage(wrapper(AuthKey::AUTH_ROLE_GROUP, kAuthGroupID), out,
                                              kPassPhrase));
    (*out)["BootAuthentication"]["EncryptionContext"] = std::string("not-a-uuid");
    // Unlike a wrong key, this exception is not turned into false. ReceivedMessageOpener::open()
    // does not catch it either, so its caller has to.
    EXPECT_THROW(sides.dave.checkAuthMessage(out, delivered, kPassPhrase, sides.attempts),
                 Poco::SyntaxException);
}

TEST(PeerAuthentication, OwnerMessagesNeedALoggedInProfile)
{
    ManualClock clock;
    Sides sides;
    // The digest stays in the profile, so it is the empty profile name that causes the refusal;
    // with "dave" set, the first test delivers the same kind of message.
    sides.daveProfile->profile.clear();
    MessagePtr out, delivered;
    ASSERT_TRUE(sides.owner.createAuthMessage(wrapper(AuthKey::AUTH_ROLE_OWNER, kSecretDigest), out,
                                              kPassPhrase));
    EXPECT_FALSE(sides.dave.checkAuthMessage(out, delivered, kPassPhrase, sides.attempts));
}

// The tracker in Sides carries the failures from one call to the next, so every step here must use
// the same sides object and the steps cannot be reordered.
TEST(PeerAuthentication, FiveUndecodableOwnerMessagesLockTheOwnerRoleOut)
{
    ManualClock clock;
    Sides sides;
    auto ownerMessage = [&]() {
        MessagePtr out;
        // EXPECT is used because ASSERT returns without a value, which a lambda that returns a
        // message does not allow.
        EXPECT_TRUE(sides.owner.createAuthMessage(wrapper(AuthKey::AUTH_ROLE_OWNER, kSecretDigest),
                                                  out, kPassPhrase));
        return out;
    };
    MessagePtr delivered;
    // The failures fall at 0, 5, 10, 15 and 20 seconds, and the message with the right key is
    // tried at 25.
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(sides.dave.checkAuthMessage(ownerMessage(), delivered, "a wrong key text",
                                                 sides.attempts));
        clock.advanceSeconds(5);
    }
    {
        // Sealed before the log is captured, because createAuthMessage() writes its own "Send"
        // line on "Encryption" and the count below would be 2.
        const MessagePtr rightKey = ownerMessage();
        CapturedLog log("Encryption");
        // The pass phrase is right this time, so the refusal comes from the lock and not from a
        // failed opening.
        EXPECT_FALSE(sides.dave.checkAuthMessage(rightKey, delivered, kPassPhrase, sides.attempts));
        ASSERT_EQ(1u, log.lines().size());
        EXPECT_EQ("Owner Message Locked...Ignoring Message", log.lines()[0].text);
    }
    // Group messages are not locked out.
    MessagePtr group;
    // Uses the same tracker while the owner role is still locked, which shows that the lock
    // belongs to the role and not to the whole connection.
    ASSERT_TRUE(sides.owner.createAuthMessage(wrapper(AuthKey::AUTH_ROLE_GROUP, kAuthGroupID),
                                              group, kPassPhrase));
    EXPECT_TRUE(sides.dave.checkAuthMessage(group, delivered, kPassPhrase, sides.attempts));

    // One second more than the 600 given to the tracker, counted from the refused message at 25
    // seconds; the fifth failure is then 606 seconds old.
    clock.advanceSeconds(601);
    EXPECT_TRUE(
        sides.dave.checkAuthMessage(ownerMessage(), delivered, kPassPhrase, sides.attempts));
    EXPECT_EQ(AuthKey::AUTH_ROLE_OWNER, delivered->getAuthKey().authRole());
}

}  // namespace
