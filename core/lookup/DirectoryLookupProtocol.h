#pragma once
// DirectoryLookupProtocol: the lookup packets as the directory server writes and reads them,
// for stand-ins of the server (the client's side is CoreLookupProtocol).

#include "PeerLookupStatus.h"

#include "orvane/message/PeerID.h"
#include "orvane/message/RawData.h"

#include <Poco/Net/SocketAddress.h>
#include <Poco/Types.h>

#include <string>
#include <vector>

namespace Orvane {
namespace Core {

/// Writers of the server's packets and readers of the client's, on the terms of
/// CoreLookupProtocol: whole 256-byte datagrams or an empty pointer after "Bad Write into
/// Data"; readers that log "Bad Read from Data" and give false. No state, any thread.
///
/// The readers of the signed packets hand back the inner digest of every byte before the
/// signature and the signature text: the packet is the token holder's when
/// LookupSignature::matches(inner, signature, token) holds.
class DirectoryLookupProtocol {
public:
    DirectoryLookupProtocol() = delete;

    /// LKUP_UPDATERESP: the status (1: the update was accepted) and the client's public
    /// address, written whatever the status.
    static Data::RawDataPtr createUpdateResp(Poco::UInt8 status,
                                             const Poco::Net::SocketAddress& publicAddress);
    /// LKUP_LOOKUPRESP: status (1 online), the peer and its public address, written whatever
    /// the status.
    static Data::RawDataPtr createLookupResp(Poco::UInt8 status, const Data::PeerID& peer,
                                             const Poco::Net::SocketAddress& publicAddress);
    /// LKUP_LOOKUPMANYRESP: a count byte, then each peer with its status. An empty list, or
    /// one that does not fit, gives an empty pointer after "Bad Write into Data".
    static Data::RawDataPtr createLookupManyResp(const std::vector<PeerLookupStatus>& peers);
    /// LKUP_FWDPINGRESP, the long form, every field whatever the status.
    static Data::RawDataPtr createFwdPingResp(Poco::UInt8 status, const Data::PeerID& peer,
                                              const Poco::Net::SocketAddress& publicAddress,
                                              const Poco::Net::SocketAddress& privateAddress,
                                              Poco::UInt8 relayFlag,
                                              const Poco::Net::SocketAddress& relayAddress,
                                              Poco::UInt8 httpsFlag, Poco::UInt32 httpPort);
    /// LKUP_FWDPINGRESP, the short form: status, the peer, its public and private addresses.
    static Data::RawDataPtr createFwdPingRespShort(Poco::UInt8 status, const Data::PeerID& peer,
                                                   const Poco::Net::SocketAddress& publicAddress,
                                                   const Poco::Net::SocketAddress& privateAddress);
    /// LKUP_DOPING: two peers and two addresses.
    static Data::RawDataPtr createDoPing(const Data::PeerID& first, const Data::PeerID& second,
                                         const Poco::Net::SocketAddress& firstAddress,
                                         const Poco::Net::SocketAddress& secondAddress);
    /// LKUP_SETAUTHTOKEN: the token.
    static Data::RawDataPtr createSetAuthToken(const std::string& token);
    /// LKUP_PEERVERIFYRESP: the peer, the requester, the status (1: seed and answer follow)
    /// and both texts, written whatever the status.
    static Data::RawDataPtr createPeerVerifyResp(const Data::PeerID& peer,
                                                 const Data::PeerID& requester, Poco::UInt8 status,
                                                 const std::string& seed,
                                                 const std::string& answer);

    /// LKUP_UPDATE: sender, private address, time, relay flag, relay address, HTTPS flag,
    /// HTTP port, flag byte, then the inner digest and the signature.
    static bool readUpdate(const Data::RawDataPtr& datagram, Data::PeerID& sender,
                           Poco::Net::SocketAddress& privateAddress, Poco::Int64& time,
                           Poco::UInt8& relayFlag, Poco::Net::SocketAddress& relayAddress,
                           Poco::UInt8& httpsFlag, Poco::UInt32& httpPort, Poco::UInt8& flagByte,
                           std::string& inner, std::string& signature);
    /// LKUP_ENDUPDATE: sender, time, the inner digest and the signature.
    static bool readEndUpdate(const Data::RawDataPtr& datagram, Data::PeerID& sender,
                              Poco::Int64& time, std::string& inner, std::string& signature);
    /// LKUP_UPDATE_BASIC: sender, address, time, the inner digest and the signature.
    static bool readUpdateBasic(const Data::RawDataPtr& datagram, Data::PeerID& sender,
                                Poco::Net::SocketAddress& address, Poco::Int64& time,
                                std::string& inner, std::string& signature);
    /// LKUP_LOOKUP: the peer looked up.
    static bool readLookup(const Data::RawDataPtr& datagram, Data::PeerID& peer);
    /// LKUP_LOOKUPMANY: the count byte, then each peer appended to `peers` as it is read.
    static bool readLookupMany(const Data::RawDataPtr& datagram, std::vector<Data::PeerID>& peers);
    /// LKUP_FWDPING: target, sender, the sender's private address.
    static bool readFwdPing(const Data::RawDataPtr& datagram, Data::PeerID& target,
                            Data::PeerID& sender, Poco::Net::SocketAddress& privateAddress);
    /// LKUP_PEERVERIFY: the peer to verify, the sender.
    static bool readPeerVerify(const Data::RawDataPtr& datagram, Data::PeerID& peer,
                               Data::PeerID& sender);
    /// LKUP_RESERVED: one peer.
    static bool readReserved(const Data::RawDataPtr& datagram, Data::PeerID& peer);
};

}  // namespace Core
}  // namespace Orvane
