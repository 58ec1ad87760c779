#pragma once
// ConnectionInfo: the record of one connection to a peer, its key exchange and its encryption.

#include "PeerVerificationInfo.h"
#include "SessionKeyInfo.h"
#include "orvane/message/Message.h"

#include <Poco/Timestamp.h>
#include <Poco/Types.h>
#include <cryptopp/dh.h>
#include <cryptopp/integer.h>
#include <cryptopp/secblock.h>

#include <memory>
#include <string>

namespace Orvane {
namespace Core {

class CoreMessageAuthManager;

/// One connection between this computer and a peer: where the peer is, the Diffie-Hellman
/// exchange over a 128-bit safe prime that the initiating side makes afresh, the AES-256 key
/// (SHA-256 of the agreed value) and IV it leads to, held in a SessionKeyInfo shared with the
/// encryption thread and the lookup cache, the handshake encryption keyed by the session
/// identifier, and the verification challenge. Copies share the key info and the key-exchange
/// domain. No lock: the network service decides which thread calls a record. Log lines go to
/// the logger "Encryption".
class ConnectionInfo {
public:
    /// The fixed text whose first 16 characters are the handshake encryption's IV; both peers
    /// hold it, it is no secret.
    static const char* const kFixedIV;

    /// A record with no keys yet; reads the profile's directory auth token (section
    /// "LOOKUP", key "AUTHTOKEN", default "") through `authManager`, whose random pool the key
    /// generation draws from (it must outlive the record).
    ConnectionInfo(CoreMessageAuthManager* authManager, bool master,
                   const std::string& connectionID, const std::string& connToken,
                   const std::string& url, const std::string& host, int ssl, int port,
                   const std::string& sessionID);

    /// Initiator: makes the group, the key pair and the IV, and into `out` the message
    /// ("CoreNetworkService", "DHHandshake") that offers them. True.
    bool generateInitatedDHHandshake(Data::MessagePtr& out);
    /// Responder: takes the offer `in` that `sender` (the peer id text the post came from)
    /// made. Its "CONNECTIONID" must name `sender` as peer ids compare (without regard to
    /// case); one that names another peer is refused with an error line and not kept. An
    /// accepted one is kept at once, whatever follows. Then checks the offer, makes a key pair
    /// in its group, agrees on the key and makes into `out` the answer ("CoreNetworkService",
    /// "DHResponse"). False, with an error line, for a missing field ("Missing Prime",
    /// "Missing Handshake", "Missing IV", "Missing Public", in that order), an IV that is not
    /// 16 bytes ("Missing IV"), a group or public key that is refused ("Failed in Generate
    /// Response DH Keys"), a failed agreement ("Failed in Generating Shared Secret") or
    /// anything unreadable ("Unknown Exception in generateResponseDHHandshake").
    bool generateResponseDHHandshake(const Data::MessagePtr& in, Data::MessagePtr& out,
                                     const std::string& sender);
    /// Initiator: takes the answer `in` ("CONNECTIONID" and "Public") that `sender` made and
    /// agrees on the key. False, changing nothing, when its "CONNECTIONID" names another peer
    /// than `sender` (an error line); false when the agreement fails, or with the line
    /// "Unknown Exception in ::generateSharedSecret" when the answer cannot be read.
    bool generateSharedSecret(const Data::MessagePtr& in, const std::string& sender);

    /// Makes a fresh random group (128-bit safe prime p, generator of the subgroup of order
    /// (p - 1) / 2), a key pair in it and a random IV. True.
    bool generateInitiatedDHKeys();
    /// Makes a key pair in the offered group. False, keeping nothing, unless the prime is 16
    /// bytes, the group passes the library's validation at level 2 (p and (p - 1) / 2 prime,
    /// the generator in that subgroup) and the peer's public key is 16 bytes.
    bool generateResponseDHKeys();
    /// Agrees with the peer's public key (validated as an element of the group) and keeps
    /// SHA-256 of the agreed value as the AES key. False, changing nothing, when there is no
    /// key pair yet, the key has the wrong length or the agreement fails.
    bool generateSharedSecret();

    /// Encrypts the message's raw data in place with the connection key and IV (a fresh
    /// AES-256-CFB cipher per call, so equal bytes give equal cipher bytes). False, touching
    /// nothing, without a key.
    static bool encryptMessageDH(const Data::MessagePtr& message, const SessionKeyInfoPtr& keyInfo);
    /// Decrypts `length` bytes at `data` in place and rebuilds the message into `out`. False,
    /// touching nothing, without a key; bytes that are no message throw
    /// MessageSerializationFailed (or Poco::AssertionViolationException).
    static bool decryptMessageDH(unsigned char* data, unsigned int length, Data::MessagePtr& out,
                                 const SessionKeyInfoPtr& keyInfo);
    /// The handshake encryption: AES-256-CFB in place with SHA-256 of the session identifier
    /// as key and the first 16 characters of kFixedIV as IV. True.
    bool encryptMessageSession(unsigned char* data, unsigned int length);
    bool decryptMessageSession(unsigned char* data, unsigned int length);
    /// decryptMessageSession for the handshake with the session identifier `sessionID`, without
    /// a record. True.
    static bool decryptHandshake(const std::string& sessionID, unsigned char* data,
                                 unsigned int length);

    /// Stores the seed and the expected answer for verifying the peer.
    void setVerificationData(const PeerVerificationInfo& info) { m_verificationInfo = info; }
    /// Into `out` the challenge ("CoreNetworkService", "VERIFYPEER") with the stored seed.
    /// An empty seed throws Poco::AssertionViolationException.
    bool generateVerificationMessage(Data::MessagePtr& out);
    /// Into `out` the answer ("CoreNetworkService", "VERIFYPEERRESP") to the challenge `in`,
    /// in this handshake only: the directory's answer to the seed (SHA-1 hex of (SHA-1 hex of
    /// the directory auth token, then the seed)) bound to the handshake as lower-case hex
    /// HMAC-SHA-1 keyed by it over "verify", the peer's id, the own id (both in lower case) and
    /// the key's Base64 text, each on a line of its own. False before the key exchange.
    bool generateVerificationMessageResponse(const Data::MessagePtr& in, Data::MessagePtr& out);
    /// True when an expected answer is stored, the key is exchanged, and the answer of `in`
    /// equals the expected answer bound to this handshake (the peer proving itself to us).
    bool verifyVerificationResponse(const Data::MessagePtr& in);
    void setVerifiedSelf() { m_verifiedSelf = true; }
    void setVerifiedRemote() { m_verifiedRemote = true; }
    bool isVerified() const { return m_verifiedSelf && m_verifiedRemote; }
    /// Whether the peer has proved itself to us in this handshake.
    bool isVerifiedRemote() const { return m_verifiedRemote; }
    /// Where the peer's posts come from, as the post that proved it showed: the sending
    /// address and whether it came through the relay tunnel. Empty until then.
    void setPostSource(const std::string& address, bool relayed)
    {
        m_postSource = address;
        m_postRelayed = relayed;
    }
    const std::string& getPostSource() const { return m_postSource; }
    bool isPostRelayed() const { return m_postRelayed; }

    /// Adds to the 64-bit totals.
    void updateTotals(unsigned int incoming, unsigned int outgoing);
    Poco::Int64 getIncoming() const { return m_incoming; }
    Poco::Int64 getOutgoing() const { return m_outgoing; }

    bool isKeyExchanged() const { return m_keyExchanged; }
    bool isMaster() const { return m_master; }
    SessionKeyInfoPtr getSessionKeyInfo() const { return m_keyInfo; }
    std::string getSessionID() const { return m_keyInfo->getSessionID(); }
    std::string getAESKeyStr() const { return m_keyInfo->getKeyText(); }
    const std::string& getOtherConnectionID() const { return m_otherConnectionID; }
    const std::string& getConnToken() const { return m_connToken; }
    void setConnToken(const std::string& token) { m_connToken = token; }
    const CryptoPP::SecByteBlock* getSharedSecret() const { return &m_sharedSecret; }
    std::shared_ptr<CryptoPP::DH> getDH() const { return m_dh; }
    const Poco::Timestamp& getConnectedTime() const { return m_connectedTime; }
    void updateTimeStamp();
    const std::string& getURL() const { return m_url; }
    const std::string& getHost() const { return m_host; }
    int getSSL() const { return m_ssl; }
    int getPort() const { return m_port; }

private:
    void sizeKeyBlocks();

    std::string m_url;
    std::string m_host;
    int m_ssl;
    int m_port;
    bool m_keyExchanged = false;
    std::shared_ptr<CryptoPP::DH> m_dh;
    CryptoPP::SecByteBlock m_privateKey;
    CryptoPP::SecByteBlock m_publicKey;
    CryptoPP::SecByteBlock m_sharedSecret;
    CryptoPP::SecByteBlock m_otherPublicKey;
    CryptoPP::Integer m_prime;
    CryptoPP::Integer m_generator;
    SessionKeyInfoPtr m_keyInfo;
    bool m_master;
    std::string m_fixedIV;
    Poco::Timestamp m_connectedTime;
    CoreMessageAuthManager* m_authManager;
    std::string m_connectionID;
    std::string m_otherConnectionID;
    Poco::Int64 m_incoming = 0;
    Poco::Int64 m_outgoing = 0;
    bool m_verifiedSelf = false;
    bool m_verifiedRemote = false;
    PeerVerificationInfo m_verificationInfo;
    std::string m_authToken;
    std::string m_connToken;
    std::string m_postSource;
    bool m_postRelayed = false;
};

}  // namespace Core
}  // namespace Orvane
