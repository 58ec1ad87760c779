#pragma once
// DirectoryState: what the stand-in directory answers to each datagram, apart from the
// socket.

#include "directory/DirectoryPacket.h"

#include <Poco/Net/SocketAddress.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace Orvane {
namespace Services {

/// Faults and answers a test scripts, one per line of the directory's script file; the
/// request names are UPDATE, LOOKUP, LOOKUPMANY, FWDPING and PEERVERIFY:
/// - "silence NAME": no reply to that request;
/// - "status0 NAME": the reply says status 0 (refused, offline, no seed);
/// - "short FWDPING": the forward ping reply in its short form (no relay, HTTPS or port);
/// - "otherport NAME": the reply leaves from another socket, so from another port;
/// - "requester PEERID": verification replies name this requester instead of the asker;
/// - "address ID HOST:PORT": the update replies of that account report this public address.
/// Other lines are ignored.
struct DirectoryScript {
    std::set<std::string> silent;
    std::set<std::string> statusZero;
    std::set<std::string> shortForm;
    std::set<std::string> otherPort;
    std::string requester;
    std::map<std::string, Poco::Net::SocketAddress> addresses;

    static DirectoryScript parse(const std::string& text);
};

/// One datagram to send.
struct DirectoryReply {
    std::vector<unsigned char> bytes;
    Poco::Net::SocketAddress to;
    bool fromOtherPort = false;
};

/// The registrations of the computers and the answers to their datagrams:
/// - UPDATE (16): checked against the account's token (signature over the bytes before it);
///   registers the sender with the address the datagram came from as its public address;
///   answers UPDATERESP with status 1 and that address (or the scripted one), or status 0
///   when the account is unknown or the signature wrong;
/// - ENDUPDATE (11), correctly signed: forgets the registration; no reply;
/// - LOOKUP (3) and LOOKUPMANY (12): each peer's status, 1 while it is registered;
/// - FWDPING (5): the long FWDPINGRESP from the target's last update, status 0 when it is
///   not registered;
/// - PEERVERIFY (14): a fresh random seed and the answer
///   sha1(sha1(token of the peer) + seed), status 0 when the peer has no account.
/// Other datagrams are logged and not answered. Not locked: DirectoryService locks it.
class DirectoryState {
public:
    /// The authentication token of an account id ("" when there is none).
    using TokenSource = std::function<std::string(const std::string& id)>;

    explicit DirectoryState(TokenSource tokens) : _tokens(std::move(tokens)) {}

    /// The replies to one datagram from `from`; `line` gets a line for the request log
    /// ("UPDATE north@127.0.0.1:4000 from 127.0.0.1:5000").
    std::vector<DirectoryReply> handle(const unsigned char* data, std::size_t size,
                                       const Poco::Net::SocketAddress& from,
                                       const DirectoryScript& script, std::string& line);

    /// The account id of a PeerID text: the user part before "~", in lower case.
    static std::string accountOf(const std::string& peer);

    /// The web server of the computer registered under the name `host` ("<user>.<domain>",
    /// any case, the domain without port): the host of its private address with the HTTP
    /// port of its last update. False when no computer is registered under that name or its
    /// web server serves HTTPS only.
    bool webServerOf(const std::string& host, Poco::Net::SocketAddress& address) const;
    /// Forgets every registration.
    void clear() { _registrations.clear(); }

private:
    struct Registration {
        Poco::Net::SocketAddress publicAddress;
        Poco::Net::SocketAddress privateAddress;
        std::uint8_t relay = 0;
        Poco::Net::SocketAddress relayAddress;
        std::uint8_t https = 0;
        std::uint32_t httpPort = 0;
    };

    std::vector<DirectoryReply> update(PacketReader& in, const unsigned char* data,
                                       const Poco::Net::SocketAddress& from,
                                       const DirectoryScript& script, std::string& line);
    void endUpdate(PacketReader& in, const unsigned char* data, std::string& line);
    std::vector<DirectoryReply> lookup(PacketReader& in, bool many,
                                       const Poco::Net::SocketAddress& from,
                                       const DirectoryScript& script, std::string& line);
    std::vector<DirectoryReply> fwdPing(PacketReader& in, const Poco::Net::SocketAddress& from,
                                        const DirectoryScript& script, std::string& line);
    std::vector<DirectoryReply> peerVerify(PacketReader& in, const Poco::Net::SocketAddress& from,
                                           const DirectoryScript& script, std::string& line);

    const Registration* registered(const std::string& peer) const;

    TokenSource _tokens;
    std::map<std::string, Registration> _registrations;  // by PeerID text in lower case
};

}  // namespace Services
}  // namespace Orvane
