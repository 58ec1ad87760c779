#pragma once
// CoreLookupProtocol: the lookup packets as a computer running Orvane writes and reads them
// (the directory server's side is DirectoryLookupProtocol).

#include "PeerLookupStatus.h"

#include "orvane/message/PeerID.h"
#include "orvane/message/RawData.h"

#include <Poco/Net/SocketAddress.h>
#include <Poco/Types.h>

#include <string>
#include <vector>

namespace Orvane {
namespace Core {

/// Writers and readers of the packets a client sends and receives; no state, any thread.
///
/// A writer returns the whole datagram (kLookupDatagramSize bytes: the eye catcher, the
/// opcode, the fields, zero bytes up to the end), or an empty pointer after "Bad Write into
/// Data" (error, logger "Network") when a field does not fit. A reader rewinds the datagram,
/// reads the eye catcher and the opcode without judging them, then the fields; the
/// conditional fields only when the status before them asks for them. A read past the
/// received bytes or a socket address of an unknown family logs "Bad Read from Data" (error,
/// logger "Network") and gives false, the fields read before it written out; a text whose
/// counted bytes do not end in NUL raises Poco::AssertionViolationException. Statuses are
/// handed back as received, never judged.
class CoreLookupProtocol {
public:
    CoreLookupProtocol() = delete;

    /// LKUP_UPDATE, sent at every heartbeat: sender, private address (LAN address and UDP
    /// port), time, relay flag, relay address, HTTPS flag, HTTP port, flag byte, signature.
    static Data::RawDataPtr createUpdateMsg(const Data::PeerID& sender,
                                            const Poco::Net::SocketAddress& privateAddress,
                                            Poco::UInt8 relayFlag,
                                            const Poco::Net::SocketAddress& relayAddress,
                                            Poco::UInt8 httpsFlag, Poco::UInt32 httpPort,
                                            Poco::UInt8 flagByte, const std::string& authToken);
    /// LKUP_ENDUPDATE: sender, time, signature.
    static Data::RawDataPtr createEndUpdateMsg(const Data::PeerID& sender,
                                               const std::string& authToken);
    /// LKUP_UPDATE_BASIC, which no client sends: sender, address, time, signature.
    static Data::RawDataPtr createUpdateBasicMsg(const Data::PeerID& sender,
                                                 const Poco::Net::SocketAddress& address,
                                                 const std::string& authToken);
    /// LKUP_LOOKUP: the peer looked up.
    static Data::RawDataPtr createLookupMsg(const Data::PeerID& peer);
    /// LKUP_LOOKUPMANY: a count byte and the peers in list order. An empty list gives an
    /// empty pointer without a log line; a list that does not fit (an encoded PeerID takes at
    /// least 8 bytes, so at most 31 fit) fails at the first peer without room.
    static Data::RawDataPtr createLookupManyMsg(const std::vector<Data::PeerID>& peers);
    /// LKUP_FWDPING, to the target's directory server: target, sender, the sender's private
    /// address with its UDP port.
    static Data::RawDataPtr createFwdPing(const Data::PeerID& target, const Data::PeerID& sender,
                                          const Poco::Net::SocketAddress& privateAddress);
    /// LKUP_PING: the two peers.
    static Data::RawDataPtr createPing(const Data::PeerID& first, const Data::PeerID& second);
    /// LKUP_PEERVERIFY, to the directory server of the peer to verify: that peer, sender.
    static Data::RawDataPtr createPeerVerify(const Data::PeerID& peer, const Data::PeerID& sender);
    /// LKUP_RESERVED, which no side sends: one peer.
    static Data::RawDataPtr createReservedMsg(const Data::PeerID& peer);

    /// LKUP_UPDATERESP: the status; for status 1 the public address the server sees.
    static bool readUpdateResp(const Data::RawDataPtr& datagram, Poco::UInt8& status,
                               Poco::Net::SocketAddress& publicAddress);
    /// LKUP_LOOKUPRESP: status (1 online), the peer; for a status other than 0 its public
    /// address.
    static bool readLookupResp(const Data::RawDataPtr& datagram, Poco::UInt8& status,
                               Data::PeerID& peer, Poco::Net::SocketAddress& publicAddress);
    /// LKUP_LOOKUPMANYRESP: the count byte, then each entry (peer and status) appended to
    /// `peers` once it was read whole. False when an entry runs short.
    static bool readLookupManyResp(const Data::RawDataPtr& datagram,
                                   std::vector<PeerLookupStatus>& peers);
    /// LKUP_FWDPINGRESP, the long form: status (0: the target is not online), the target;
    /// for a status other than 0 its public and private addresses, relay flag, relay address,
    /// HTTPS flag and the HTTP port of its web server.
    static bool readFwdPingResp(const Data::RawDataPtr& datagram, Poco::UInt8& status,
                                Data::PeerID& peer, Poco::Net::SocketAddress& publicAddress,
                                Poco::Net::SocketAddress& privateAddress, Poco::UInt8& relayFlag,
                                Poco::Net::SocketAddress& relayAddress, Poco::UInt8& httpsFlag,
                                Poco::UInt32& httpPort);
    /// LKUP_FWDPINGRESP, the short form the client does not read: status, the target; for a
    /// status other than 0 its public and private addresses.
    static bool readFwdPingRespShort(const Data::RawDataPtr& datagram, Poco::UInt8& status,
                                     Data::PeerID& peer, Poco::Net::SocketAddress& publicAddress,
                                     Poco::Net::SocketAddress& privateAddress);
    /// LKUP_PEERVERIFYRESP: the peer, the requester, the status; for status 1 the seed and
    /// the answer. Seed and answer are emptied first, so any other status leaves them empty.
    static bool readPeerVerifyResp(const Data::RawDataPtr& datagram, Data::PeerID& peer,
                                   Data::PeerID& requester, Poco::UInt8& status, std::string& seed,
                                   std::string& answer);
    /// LKUP_DOPING, which the client only counts: two peers and two addresses.
    static bool readDoPing(const Data::RawDataPtr& datagram, Data::PeerID& first,
                           Data::PeerID& second, Poco::Net::SocketAddress& firstAddress,
                           Poco::Net::SocketAddress& secondAddress);
    /// LKUP_PING, which the client only counts: the two peers.
    static bool readPing(const Data::RawDataPtr& datagram, Data::PeerID& first,
                         Data::PeerID& second);
    /// LKUP_SETAUTHTOKEN, which the client refuses: the token.
    static bool readSetAuthToken(const Data::RawDataPtr& datagram, std::string& token);
};

}  // namespace Core
}  // namespace Orvane
