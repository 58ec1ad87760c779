// The connection record's key exchange, its encryptions and the peer verification.

#include "ConnectionInfo.h"
#include "PeerCrypto.h"
#include "PeerTestSupport.h"
#include "support/CapturedLog.h"

#include <Poco/Exception.h>
#include <cryptopp/integer.h>
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <sstream>

using Orvane::Core::ConnectionInfo;
using Orvane::Core::CoreMessageAuthManager;
using Orvane::Core::PeerVerificationInfo;
using Orvane::Core::SessionKeyInfo;
using Orvane::Core::SessionKeyInfoPtr;
using Orvane::Data::Message;
using Orvane::Data::MessagePtr;
using Orvane::Data::RawDataPtr;
using Orvane::Test::CapturedLog;
using Orvane::Test::hexOf;
using Orvane::Test::oracle;
using Orvane::Test::oracleAll;
using Orvane::Test::runTool;
using Orvane::Test::TableProfile;
namespace PeerCrypto = Orvane::Core::PeerCrypto;

namespace {

// Both ids have the user@host form. They serve in two roles: as a record's own id, which travels
// in the handshake as "CONNECTIONID", and as the id of the computer that posted a message, which
// the caller passes separately.
const char* const kAlice = "alice@127.0.0.1";
const char* const kBob = "bob@127.0.0.1";

// One computer's side of a test. `profile` is declared before `auth` because members are built in
// declaration order and `auth` is built from it. Both hold the same profile object, so a test can
// still put a token into `profile->config` after construction.
struct Peer {
    std::shared_ptr<TableProfile> profile = std::make_shared<TableProfile>();
    CoreMessageAuthManager auth{profile};

    // The record receives the address of this peer's `auth`, so the Peer has to outlive the
    // records it makes. Two records that are to use session encryption together need the same
    // `sessionID`, since their session key comes from it.
    ConnectionInfo record(bool master, const std::string& id,
                          const std::string& sessionID = "HAID-1")
    {
        return ConnectionInfo(&auth, master, id, "2026-12-14T07:00:00Z", "http://127.0.0.1:10001",
                              "127.0.0.1", 0, 10001, sessionID);
    }
};

std::string text(const MessagePtr& message, const std::string& row, const std::string& field)
{
    return PeerCrypto::rowText(*message, row, field);
}

// A flattened message whose operation names it.
std::string flattened(const std::string& operation)
{
    Message message("alice", "UserManager", operation);
    message.getVariantTable().addRow("Body");
    message["Body"]["Text"] = std::string("plain words, the same each time");
    RawDataPtr raw;
    message.flatten(raw);
    // The length is passed explicitly, so a zero byte in the flattened data does not cut the copy
    // short.
    return std::string(reinterpret_cast<const char*>(raw->getRawData()), raw->getTotalBytes());
}

// The DH encryption works on a message's raw data and replaces it there, so the tests wrap their
// plain bytes in a message first and read the result back with sealedBytesOf().
MessagePtr carrying(const std::string& bytes)
{
    MessagePtr message(new Message("alice", "CoreNetworkService", "message"));
    message->setRawData(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return message;
}

std::string sealedBytesOf(const MessagePtr& message)
{
    return std::string(reinterpret_cast<const char*>(message->getRawData()),
                       message->getRawDataLen());
}

std::string bytesOfHex(const std::string& hex) { return Orvane::Test::fromHex(hex); }

// Builds the answer by hand, for public keys that come from the oracle or are deliberately bad. It
// carries no IV: the initiator chose that itself and sent it with the offer.
MessagePtr answerWith(const std::string& publicKey, const std::string& connectionID)
{
    MessagePtr answer(new Message("", "CoreNetworkService", "DHResponse"));
    answer->getVariantTable().addRow("DHHandshake");
    (*answer)["DHHandshake"]["Public"] = publicKey;
    (*answer)["DHHandshake"]["CONNECTIONID"] = connectionID;
    return answer;
}

TEST(KeyExchange, TheOracleAnswersOurOfferAndAgreesOnTheKey)
{
    Peer alice;
    ConnectionInfo initiator = alice.record(true, kAlice);
    const ConnectionInfo copy = initiator;  // copies share the key material
    MessagePtr offer;
    ASSERT_TRUE(initiator.generateInitatedDHHandshake(offer));
    EXPECT_EQ("CoreNetworkService", offer->getToService());
    EXPECT_EQ("DHHandshake", offer->getOperation());
    EXPECT_EQ(kAlice, text(offer, "DHHandshake", "CONNECTIONID"));
    EXPECT_EQ("AUTH_ROLE_ANONYMOUS", text(offer, "BootAuthentication", "AuthRole"));
    EXPECT_TRUE((*offer)["BootAuthentication"].hasField("EncryptionContext"));
    // The prime is 16 bytes long: Base64 writes each started group of 3 bytes as 4 characters, so
    // 16 bytes make 6 groups and 24 characters.
    EXPECT_EQ(24u, text(offer, "DHHandshake", "Prime").size());
    EXPECT_FALSE(initiator.isKeyExchanged());

    // The oracle checks the group (safe prime, generator of order (p - 1) / 2) and answers.
    std::istringstream answer(
        oracle({"offer", text(offer, "DHHandshake", "Prime"),
                text(offer, "DHHandshake", "Generator"), text(offer, "DHHandshake", "Public")}));
    std::string theirPublic, theirKey;
    answer >> theirPublic >> theirKey;
    // If the oracle printed fewer than two words, the extraction leaves `theirKey` empty. Stopping
    // here keeps a failed tool run from looking like a failed key agreement.
    ASSERT_FALSE(theirKey.empty());
    // The peer's id goes in twice: once inside the answer, as the peer claims it, and once as the
    // id of the computer that posted it. The two have to name the same peer for the answer to be
    // taken.
    ASSERT_TRUE(initiator.generateSharedSecret(answerWith(theirPublic, kBob), kBob));
    EXPECT_TRUE(initiator.isKeyExchanged());
    EXPECT_EQ(kBob, initiator.getOtherConnectionID());
    EXPECT_EQ(theirKey, initiator.getAESKeyStr());
    // `copy` was taken before any key existed, so finding the key there shows that the exchange
    // writes into shared state and not into one record's own member.
    EXPECT_EQ(theirKey, copy.getAESKeyStr());

    // What we encrypt, the oracle decrypts with the key and the offered IV; equal plain bytes
    // give equal cipher bytes.
    const std::string iv = text(offer, "DHHandshake", "IV");
    const std::string plain = flattened("first");
    const MessagePtr sealed = carrying(plain);
    ASSERT_TRUE(ConnectionInfo::encryptMessageDH(sealed, initiator.getSessionKeyInfo()));
    EXPECT_NE(plain, sealedBytesOf(sealed));
    // The cipher text is as long as the plain text, so no padding is added and the message's
    // length does not change.
    EXPECT_EQ(plain.size(), sealedBytesOf(sealed).size());
    const MessagePtr again = carrying(plain);
    // Encrypting through the copy, after a first encryption through the original, also shows that
    // no cipher state is carried from one call to the next: each call starts again from the IV.
    ASSERT_TRUE(ConnectionInfo::encryptMessageDH(again, copy.getSessionKeyInfo()));
    EXPECT_EQ(sealedBytesOf(sealed), sealedBytesOf(again));
    // The replies come back in the order of the requests: `lines[0]` is our cipher text decrypted,
    // `lines[1]` a different message encrypted by the oracle for us to open.
    const std::vector<std::string> lines =
        oracleAll({{"connection-decrypt", theirKey, iv, hexOf(sealedBytesOf(sealed))},
                   {"connection-encrypt", theirKey, iv, hexOf(flattened("second"))}});
    EXPECT_EQ(hexOf(plain), lines[0]);

    // What the oracle encrypts, we decrypt into the message.
    std::string received = bytesOfHex(lines[1]);
    MessagePtr out;
    // The function takes a writable buffer and makes the message itself, so it gets the storage of
    // a local string and an empty `out`.
    ASSERT_TRUE(ConnectionInfo::decryptMessageDH(reinterpret_cast<unsigned char*>(&received[0]),
                                                 static_cast<unsigned int>(received.size()), out,
                                                 initiator.getSessionKeyInfo()));
    EXPECT_EQ("second", out->getOperation());
    EXPECT_EQ("UserManager", out->getToService());
}

TEST(KeyExchange, OurResponderAndOurInitiatorAgree)
{
    Peer alice, bob;
    ConnectionInfo initiator = alice.record(true, kAlice);
    ConnectionInfo responder = bob.record(false, kBob);
    MessagePtr offer, answer;
    ASSERT_TRUE(initiator.generateInitatedDHHandshake(offer));
    // The last argument is the id of the computer that posted the offer, against which the offer's
    // own "CONNECTIONID" is checked.
    ASSERT_TRUE(responder.generateResponseDHHandshake(offer, answer, kAlice));
    EXPECT_EQ("DHResponse", answer->getOperation());
    EXPECT_EQ(kBob, text(answer, "DHHandshake", "CONNECTIONID"));
    EXPECT_EQ("AUTH_ROLE_ANONYMOUS", text(answer, "BootAuthentication", "AuthRole"));
    EXPECT_EQ(kAlice, responder.getOtherConnectionID());
    // The responder has the key after this single call, because the offer already brought the
    // group and the other public key. The initiator has to wait for the answer.
    EXPECT_TRUE(responder.isKeyExchanged());
    ASSERT_TRUE(initiator.generateSharedSecret(answer, kBob));
    // The key text is Base64 of 32 bytes: ten full groups of 3 bytes give 40 characters, and the
    // remaining 2 bytes give 4 more with padding, 44 in all.
    EXPECT_EQ(44u, initiator.getAESKeyStr().size());
    EXPECT_EQ(initiator.getAESKeyStr(), responder.getAESKeyStr());
    // The IV travels in the offer and the responder adopts it. Without the same IV on both sides,
    // equal keys would still not let one side read the other.
    EXPECT_EQ(initiator.getSessionKeyInfo()->getIV(), responder.getSessionKeyInfo()->getIV());

    const std::string plain = flattened("hello");
    const MessagePtr sealed = carrying(plain);
    // Here the responder encrypts and the initiator decrypts, so the one key and IV serve this
    // direction as well as the initiator's own.
    ASSERT_TRUE(ConnectionInfo::encryptMessageDH(sealed, responder.getSessionKeyInfo()));
    std::string received = sealedBytesOf(sealed);
    MessagePtr out;
    ASSERT_TRUE(ConnectionInfo::decryptMessageDH(reinterpret_cast<unsigned char*>(&received[0]),
                                                 static_cast<unsigned int>(received.size()), out,
                                                 initiator.getSessionKeyInfo()));
    EXPECT_EQ("hello", out->getOperation());
}

TEST(KeyExchange, WithoutAKeyNothingIsEncrypted)
{
    Peer alice;
    const ConnectionInfo record = alice.record(true, kAlice);
    const std::string plain = flattened("kept");
    // Two ways of having no key: no key object at all, and the key object of a record whose
    // handshake has not taken place. Both must be refused in the same way.
    for (const SessionKeyInfoPtr& keyInfo : {SessionKeyInfoPtr(), record.getSessionKeyInfo()}) {
        const MessagePtr message = carrying(plain);
        EXPECT_FALSE(ConnectionInfo::encryptMessageDH(message, keyInfo));
        EXPECT_EQ(plain, sealedBytesOf(message));
        std::string bytes = plain;
        MessagePtr out;
        EXPECT_FALSE(ConnectionInfo::decryptMessageDH(reinterpret_cast<unsigned char*>(&bytes[0]),
                                                      static_cast<unsigned int>(bytes.size()), out,
                                                      keyInfo));
        // A refused decryption leaves the caller's buffer as it was and makes no message, so the
        // caller still holds the original bytes.
        EXPECT_EQ(plain, bytes);
        EXPECT_FALSE(out);
    }
}

TEST(KeyExchange, SessionEncryptionAgreesWithTheOracleBothWays)
{
    Peer alice, bob;
    ConnectionInfo sender = alice.record(true, kAlice, "HAID-42");
    ConnectionInfo receiver = bob.record(false, kBob, "HAID-42");
    const std::string plain = flattened("DHHandshake");

    std::string bytes = plain;
    // Session encryption changes the buffer in place and keeps its length, which is why the test
    // works on a copy and keeps `plain` for comparison.
    ASSERT_TRUE(sender.encryptMessageSession(reinterpret_cast<unsigned char*>(&bytes[0]),
                                             static_cast<unsigned int>(bytes.size())));
    EXPECT_NE(plain, bytes);
    const std::vector<std::string> lines =
        oracleAll({{"session-decrypt", "HAID-42", hexOf(bytes)},
                   {"session-encrypt", "HAID-42", hexOf(plain)}});
    EXPECT_EQ(hexOf(plain), lines[0]);
    // The two records have never exchanged a message. They understand each other because both
    // derive the key from the session id alone, as the SHA-256 check at the end confirms.
    ASSERT_TRUE(receiver.decryptMessageSession(reinterpret_cast<unsigned char*>(&bytes[0]),
                                               static_cast<unsigned int>(bytes.size())));
    EXPECT_EQ(plain, bytes);

    bytes = bytesOfHex(lines[1]);
    ASSERT_TRUE(receiver.decryptMessageSession(reinterpret_cast<unsigned char*>(&bytes[0]),
                                               static_cast<unsigned int>(bytes.size())));
    EXPECT_EQ(plain, bytes);
    EXPECT_EQ(PeerCrypto::sha256("HAID-42"), receiver.getSessionKeyInfo()->getSessionKey());
}

// A copy of a real offer with some of its fields replaced or removed.
struct OfferChange {
    const char* name;
    // Edits the offer's "DHHandshake" row. It also gets the offer's real prime, so that a case can
    // derive values from it, such as p - 1.
    std::function<void(Orvane::Data::VariantRow&, const CryptoPP::Integer& p)> change;
    // The exact text of the one error line the responder must log for this change.
    const char* line;
};

// Encode() writes the number big-endian and fills the front with zeros up to `bytes`. So
// integer64(1, 1) encodes the single byte 01, and integer64(prime, 17) encodes the same prime
// behind one zero byte: its value is right and only its length is wrong.
std::string integer64(const CryptoPP::Integer& value, std::size_t bytes)
{
    std::string raw(bytes, '\0');
    value.Encode(reinterpret_cast<CryptoPP::byte*>(&raw[0]), bytes);
    return PeerCrypto::base64(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
}

// In spite of the name the bytes are fixed, all the letter v, so that each run tests the same
// input. Only their number matters to the cases that use it.
std::string random64(std::size_t bytes)
{
    return PeerCrypto::base64(
        reinterpret_cast<const unsigned char*>(std::string(bytes, 'v').data()), bytes);
}

TEST(KeyExchange, RefusedOffers)
{
    Peer alice;
    ConnectionInfo initiator = alice.record(true, kAlice);
    MessagePtr offer;
    ASSERT_TRUE(initiator.generateInitatedDHHandshake(offer));
    const std::string prime64 = text(offer, "DHHandshake", "Prime");
    // The decoded temporary lives until the end of this statement, and Integer takes its value
    // from the 16 bytes during construction, so no pointer into it is kept.
    const CryptoPP::Integer p(
        reinterpret_cast<const CryptoPP::byte*>(PeerCrypto::unbase64(prime64).data()), 16);
    // Overwrites the field with an empty one. The responder has to report such a field as missing.
    auto remove = [](const char* field) {
        return [field](Orvane::Data::VariantRow& row, const CryptoPP::Integer&) {
            row.getVariantField(field) = Orvane::Data::VariantField();
        };
    };
    auto set = [](const char* field, std::function<std::string(const CryptoPP::Integer&)> value) {
        return [field, value](Orvane::Data::VariantRow& row, const CryptoPP::Integer& prime) {
            row[field] = value(prime);
        };
    };
    // Named because the check loop compares against it to pick the cases that failed while the
    // keys were being made.
    const char* const kFailedKeys = "Failed in Generate Response DH Keys";
    // 2^128 - 159 is prime, but (p - 1) / 2 is even.
    const CryptoPP::Integer notSafe("0xffffffffffffffffffffffffffffff61");
    // Each row spoils a real offer, so the expected line can be put down to that change. With a
    // safe prime p, the generator has the odd order (p - 1) / 2. The value 1 generates only
    // itself, and p - 1 has order 2, so it is neither a usable generator nor a member of the
    // generator's group. A public key of p - 1 has the right length and therefore fails later, at
    // the shared secret, with another line than a key of 15 bytes.
    const OfferChange changes[] =
        {
            {"no prime", remove("Prime"), "Missing Prime"},
            {"no generator", remove("Generator"), "Missing Handshake"},
            {"no IV and no public key",
             [&](Orvane::Data::VariantRow& row, const CryptoPP::Integer& prime) {
        // With both fields gone the log names the IV, which fixes the order of the checks: the IV
        // is looked at before the public key.
        remove("IV")(row, prime);
        remove("Public")(row, prime);
             },
             "Missing IV"},
            {"no public key", remove("Public"), "Missing Public"},
            {"a 15-byte IV", set("IV", [](const CryptoPP::Integer&) { return random64(15); }),
             "Missing IV"},
            {"a 17-byte IV", set("IV", [](const CryptoPP::Integer&) { return random64(17); }),
             "Missing IV"},
            {"a 17-byte prime",
             set("Prime", [](const CryptoPP::Integer& prime) { return integer64(prime, 17); }),
             kFailedKeys},
            {"a prime that is not safe",
             set("Prime", [&](const CryptoPP::Integer&) { return integer64(notSafe, 16); }),
             kFailedKeys},
            {"generator 1",
             set("Generator", [](const CryptoPP::Integer&) { return integer64(1, 1); }),
             kFailedKeys},
            {"generator p - 1",
             set("Generator",
                 [](const CryptoPP::Integer& prime) { return integer64(prime - 1, 16); }),
             kFailedKeys},
            {"a 15-byte public key",
             set("Public", [](const CryptoPP::Integer&) { return random64(15); }), kFailedKeys},
            {"a public key outside the group (p - 1)",
             set("Public", [](const CryptoPP::Integer& prime) { return integer64(prime - 1, 16); }),
             "Failed in Generating Shared Secret"},
            {"a prime that is not Base64",
             set("Prime", [](const CryptoPP::Integer&) { return std::string("!!not base64!!"); }),
             "Unknown Exception in generateResponseDHHandshake"},
            {"a prime of another type",
             [](Orvane::Data::VariantRow& row, const CryptoPP::Integer&) { row["Prime"] = 7; },
             "Unknown Exception in generateResponseDHHandshake"},
    };
    for (const OfferChange& change : changes) {
        SCOPED_TRACE(change.name);
        // The edits must not pile up, so each case starts from its own copy of the untouched
        // offer.
        MessagePtr changed(new Message(*offer));
        change.change((*changed)["DHHandshake"], p);
        // A new peer and record for each case, so that an id or key left from the case before
        // cannot influence the result.
        Peer bob;
        ConnectionInfo responder = bob.record(false, kBob);
        CapturedLog log("Encryption");
        MessagePtr answer;
        EXPECT_FALSE(responder.generateResponseDHHandshake(changed, answer, kAlice));
        EXPECT_FALSE(answer);
        // This has to be an ASSERT, because the next lines index the first log line.
        ASSERT_EQ(1u, log.lines().size());
        EXPECT_EQ(change.line, log.lines()[0].text);
        EXPECT_EQ(Poco::Message::PRIO_ERROR, log.lines()[0].priority);
        // The peer's connection id is kept all the same; no key is made.
        EXPECT_EQ(kAlice, responder.getOtherConnectionID());
        EXPECT_FALSE(responder.isKeyExchanged());
        EXPECT_EQ("", responder.getAESKeyStr());
        // Compared as a std::string, since comparing two char pointers would compare addresses.
        // When the keys themselves could not be made, the record must not hold on to a DH object
        // either; the other cases make no claim about it.
        if (std::string(change.line) == kFailedKeys) {
            EXPECT_FALSE(responder.getDH());
        }
    }
}

TEST(KeyExchange, TheInitiatorRefusesAnAnswerItCannotAgreeWith)
{
    Peer alice;
    ConnectionInfo initiator = alice.record(true, kAlice);
    MessagePtr offer;
    ASSERT_TRUE(initiator.generateInitatedDHHandshake(offer));
    const CryptoPP::Integer p(reinterpret_cast<const CryptoPP::byte*>(
                                  PeerCrypto::unbase64(text(offer, "DHHandshake", "Prime")).data()),
                              16);
    // The public keys are an empty one, one a byte too short, one a byte too long, and the numbers
    // 1 and p - 1 at the right length, which are in range by size but useless for an agreement.
    // All are tried on the same record, so a refusal must not leave a key behind for the next
    // round.
    for (const std::string& publicKey :
         {std::string(), random64(15), random64(17), integer64(1, 16), integer64(p - 1, 16)}) {
        SCOPED_TRACE(publicKey);
        CapturedLog log("Encryption");
        EXPECT_FALSE(initiator.generateSharedSecret(answerWith(publicKey, kBob), kBob));
        EXPECT_EQ(kBob, initiator.getOtherConnectionID());
        EXPECT_FALSE(initiator.isKeyExchanged());
        EXPECT_EQ("", initiator.getAESKeyStr());
        // Unlike the responder, the initiator reports an unusable public key through its return
        // value alone. It logs a line when reading the answer fails, as the integer in place of
        // text does below.
        EXPECT_TRUE(log.lines().empty());
    }
    // An answer that cannot be read.
    MessagePtr unreadable = answerWith("", kBob);
    (*unreadable)["DHHandshake"]["Public"] = 16;
    CapturedLog log("Encryption");
    EXPECT_FALSE(initiator.generateSharedSecret(unreadable, kBob));
    ASSERT_EQ(1u, log.lines().size());
    EXPECT_EQ("Unknown Exception in ::generateSharedSecret", log.lines()[0].text);
}

// Each side takes the other's "CONNECTIONID" only when it names the computer that posted it,
// compared as peer ids compare.
TEST(KeyExchange, EachSideRefusesAConnectionIdThatNamesAnotherPeer)
{
    struct Case {
        const char* name;
        const char* claimed;
        // Whether both sides must accept the claimed id; every expectation of the loop follows
        // from it.
        bool taken;
    };
    const Case cases[] = {
        {"the sender itself", kAlice, true},
        {"the sender in capitals", "ALICE@127.0.0.1", true},
        {"another peer", "carol@127.0.0.1", false},
        {"the receiver itself", kBob, false},
        {"none", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Peer alice, bob;
        // Alice offers under the claimed id, Bob answers; then Bob answers under it.
        ConnectionInfo initiator = alice.record(true, c.claimed);
        // The responder is told that the offer was posted by alice, whatever id the offer itself
        // claims.
        ConnectionInfo responder = bob.record(false, kBob);
        MessagePtr offer, answer;
        ASSERT_TRUE(initiator.generateInitatedDHHandshake(offer));
        // The capture spans both halves of the round, the refused offer and the refused answer, so
        // a refused id has to give exactly two lines.
        CapturedLog log("Encryption");
        EXPECT_EQ(c.taken, responder.generateResponseDHHandshake(offer, answer, kAlice));
        EXPECT_EQ(c.taken, responder.isKeyExchanged());
        EXPECT_EQ(c.taken ? c.claimed : "", responder.getOtherConnectionID());

        Peer carol;
        ConnectionInfo asker = carol.record(true, "carol@127.0.0.1");
        MessagePtr ourOffer, theirAnswer;
        ConnectionInfo answerer = alice.record(false, c.claimed);
        ASSERT_TRUE(asker.generateInitatedDHHandshake(ourOffer));
        // This step succeeds in every case, because carol's offer names carol correctly. The
        // claimed id is judged one step later, when she reads the answer.
        ASSERT_TRUE(answerer.generateResponseDHHandshake(ourOffer, theirAnswer, "carol@127.0.0.1"));
        EXPECT_EQ(c.taken, asker.generateSharedSecret(theirAnswer, kAlice));
        EXPECT_EQ(c.taken, asker.isKeyExchanged());
        EXPECT_EQ(c.taken ? c.claimed : "", asker.getOtherConnectionID());

        const std::vector<CapturedLog::Line> lines = log.lines();
        ASSERT_EQ(c.taken ? 0u : 2u, lines.size());
        for (const CapturedLog::Line& line : lines) {
            EXPECT_EQ(Poco::Message::PRIO_ERROR, line.priority);
            EXPECT_EQ(std::string("Handshake from ") + kAlice + " names another peer: " + c.claimed,
                      line.text);
        }
    }
}

std::string sha1sum(const std::string& text)
{
    // The program prints the digest and then a file name; a SHA-1 is 20 bytes, so the first 40
    // characters are its hex text.
    return runTool("sha1sum", {}, text).out.substr(0, 40);
}

// The message's operation is "VERIFY", not the one a real answer has, and a correct value in it
// still verifies: the check goes by the field, not by the operation.
MessagePtr withField(const std::string& field, const std::string& value)
{
    MessagePtr message(new Message("", "CoreNetworkService", "VERIFY"));
    message->getVariantTable().addRow("Network");
    (*message)["Network"][field] = value;
    return message;
}

// Two records that agreed on a key: `a` made the offer, `b` the answer.
void agree(ConnectionInfo& a, const std::string& aID, ConnectionInfo& b, const std::string& bID)
{
    // An ASSERT that fails in here leaves only this helper. The calling test runs on with records
    // that have no common key and fails at its later checks.
    MessagePtr offer, answer;
    ASSERT_TRUE(a.generateInitatedDHHandshake(offer));
    ASSERT_TRUE(b.generateResponseDHHandshake(offer, answer, aID));
    ASSERT_TRUE(a.generateSharedSecret(answer, bID));
}

// The HMAC-SHA-1 in lower-case hex, by the openssl program, of `text` keyed by `key`.
std::string opensslHmac(const std::string& key, const std::string& text)
{
    // Key and text reach the shell as the positional parameters 1 and 2, with "hmac" filling
    // parameter 0, so their characters are not read as shell code. printf %s adds no newline,
    // which would otherwise be hashed too and change the result.
    const auto r = runTool(
        "sh", {"-c", "printf %s \"$2\" | openssl dgst -sha1 -hmac \"$1\"", "hmac", key, text});
    EXPECT_EQ(0, r.exitCode) << r.err;
    // The digest is the last word of the output, so cutting after the last space works whatever
    // label stands before it.
    return r.out.substr(r.out.rfind(' ') + 1, 40);
}

// The directory's answer to the seed for a token (the SHA-1 of the token's SHA-1 and the
// seed) bound to the handshake: HMAC-SHA-1 keyed by it over "verify", the verifier's id, the
// prover's id and the key's Base64 text, a line each.
TEST(PeerVerification, TheAnswerIsTheDirectorysAnswerBoundToTheHandshake)
{
    const std::string seed = "d41c2a9e-seed";
    // The second round sets no token in the profile; the answer must then be the one calculated
    // from an empty token.
    for (const std::string& token : {std::string("auth-token-of-bob"), std::string()}) {
        SCOPED_TRACE(token);
        Peer alice, bob;
        if (!token.empty()) bob.profile->config[{"LOOKUP", "AUTHTOKEN"}] = token;
        ConnectionInfo ours = alice.record(false, kAlice);
        ConnectionInfo theirs = bob.record(false, kBob);
        MessagePtr answer;
        // Before its key exists a record answers no challenge.
        EXPECT_FALSE(theirs.generateVerificationMessageResponse(
            withField("VerifyPeerInfoSeed", seed), answer));
        // The agreement has to come first on both sides, since the key's text is part of what the
        // answer is calculated over.
        agree(ours, kAlice, theirs, kBob);
        ASSERT_TRUE(theirs.generateVerificationMessageResponse(
            withField("VerifyPeerInfoSeed", seed), answer));
        EXPECT_EQ("VERIFYPEERRESP", answer->getOperation());
        // The inner SHA-1 enters the outer one as its 40 hex characters, with the seed directly
        // behind it, not as raw bytes.
        const std::string directory = sha1sum(sha1sum(token) + seed);
        EXPECT_EQ(opensslHmac(directory, std::string("verify\n") + kAlice + "\n" + kBob + "\n" +
                                             theirs.getAESKeyStr()),
                  text(answer, "Network", "VerifyPeerInfoAnswer"));
        // Stands in for the directory's reply: the verifier knows the seed and the expected
        // directory answer, but never the token.
        ours.setVerificationData(PeerVerificationInfo(seed, directory));
        EXPECT_TRUE(ours.verifyVerificationResponse(answer));
    }
}

// An answer given in one handshake proves nothing in another: one that a relay in the middle
// obtained from the genuine peer in a handshake of its own (another key, the relay's name), or
// the genuine answer checked by a record of another key, or under names swapped.
TEST(PeerVerification, AnAnswerFromAnotherHandshakeProvesNothing)
{
    const std::string seed = "seed-of-the-directory";
    Peer alice, bob, mallory;
    bob.profile->config[{"LOOKUP", "AUTHTOKEN"}] = "bobs-token";
    const std::string directory = sha1sum(sha1sum("bobs-token") + seed);
    const char* const kMallory = "mallory@127.0.0.1";

    // Alice believes she talks to bob; mallory answers her handshake in bob's name.
    ConnectionInfo aliceSide = alice.record(false, kAlice);
    ConnectionInfo malloryAsBob = mallory.record(false, kBob);
    // The handshake itself succeeds, because the claimed name and the posting name are both bob's.
    // The names do not expose mallory; the key does.
    agree(aliceSide, kAlice, malloryAsBob, kBob);
    aliceSide.setVerificationData(PeerVerificationInfo(seed, directory));
    // Mallory hands alice's seed to the real bob in a handshake of her own.
    ConnectionInfo malloryToBob = mallory.record(false, kMallory, "HAID-2");
    ConnectionInfo bobSide = bob.record(false, kBob, "HAID-2");
    agree(malloryToBob, kMallory, bobSide, kBob);
    MessagePtr bobsAnswer;
    ASSERT_TRUE(bobSide.generateVerificationMessageResponse(withField("VerifyPeerInfoSeed", seed),
                                                            bobsAnswer));
    // Bob calculated over "verify", mallory, bob and the key he shares with mallory. Alice expects
    // "verify", alice, bob and her own key, so two of the four lines differ although seed and
    // token are right.
    EXPECT_FALSE(aliceSide.verifyVerificationResponse(bobsAnswer));
    // Even in bob's own handshake with alice, a record of another key takes not its answer.
    ConnectionInfo aliceToBob = alice.record(false, kAlice, "HAID-3");
    ConnectionInfo bobToAlice = bob.record(false, kBob, "HAID-3");
    agree(aliceToBob, kAlice, bobToAlice, kBob);
    aliceToBob.setVerificationData(PeerVerificationInfo(seed, directory));
    MessagePtr genuine;
    ASSERT_TRUE(bobToAlice.generateVerificationMessageResponse(
        withField("VerifyPeerInfoSeed", seed), genuine));
    EXPECT_TRUE(aliceToBob.verifyVerificationResponse(genuine));
    // The line before shows that this answer is good for its own handshake. Here seed and names
    // are the same too, so the refusal comes from the key alone.
    EXPECT_FALSE(aliceSide.verifyVerificationResponse(genuine));
    // The directory's answer itself, unbound, proves nothing either.
    EXPECT_FALSE(
        aliceToBob.verifyVerificationResponse(withField("VerifyPeerInfoAnswer", directory)));
}

TEST(PeerVerification, OnlyTheBoundAnswerExactlyVerifies)
{
    Peer alice, bob;
    ConnectionInfo record = alice.record(true, kAlice);
    ConnectionInfo other = bob.record(false, kBob);
    agree(record, kAlice, other, kBob);
    // No answer from the directory yet: not even an empty answer verifies.
    EXPECT_FALSE(record.verifyVerificationResponse(withField("VerifyPeerInfoAnswer", "")));
    EXPECT_FALSE(record.verifyVerificationResponse(withField("Other", "x")));
    // Asking for a challenge before setVerificationData() breaks a precondition: it throws and
    // does not return false, so callers must have the directory's seed first.
    EXPECT_THROW(
        {
            MessagePtr challenge;
            record.generateVerificationMessage(challenge);
        },
        Poco::AssertionViolationException);

    const std::string directory = sha1sum("expected");
    record.setVerificationData(PeerVerificationInfo("the-seed", directory));
    MessagePtr challenge;
    ASSERT_TRUE(record.generateVerificationMessage(challenge));
    EXPECT_EQ("VERIFYPEER", challenge->getOperation());
    EXPECT_EQ("the-seed", text(challenge, "Network", "VerifyPeerInfoSeed"));

    // The verifier's id stands first and the prover's second; `record` is alice's, so swapping the
    // two would give a different digest.
    const std::string expected = opensslHmac(directory, std::string("verify\n") + kAlice + "\n" +
                                                            kBob + "\n" + record.getAESKeyStr());
    std::string upper = expected;
    for (char& c : upper) c = static_cast<char>(toupper(c));
    // The answer is compared as exact text. The same digest in capital hex digits is refused.
    EXPECT_FALSE(record.verifyVerificationResponse(withField("VerifyPeerInfoAnswer", upper)));
    EXPECT_FALSE(record.verifyVerificationResponse(withField("VerifyPeerInfoAnswer", "")));
    EXPECT_TRUE(record.verifyVerificationResponse(withField("VerifyPeerInfoAnswer", expected)));

    // A successful verifyVerificationResponse() does not mark the record. The caller has to set
    // both flags, and one of them alone is not enough for isVerified().
    EXPECT_FALSE(record.isVerified());
    record.setVerifiedSelf();
    EXPECT_FALSE(record.isVerified());
    record.setVerifiedRemote();
    EXPECT_TRUE(record.isVerified());
}

}  // namespace
