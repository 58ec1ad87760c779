/*
 * Builds the server's answers and decodes the client's requests, mirroring CoreLookupProtocol
 * field by field. Answers go through a LookupWriter, whose finish() yields the datagram or the
 * empty pointer. Requests go through a LookupReader that advances over the fields in order. For
 * signed requests the digest is taken between the last plain field and the signature text, and
 * both are handed to the caller, since nothing here compares them. No state outlives a call.
 */
#include "DirectoryLookupProtocol.h"

#include "LookupReader.h"
#include "LookupWriter.h"

namespace Orvane {
namespace Core {

Data::RawDataPtr DirectoryLookupProtocol::createUpdateResp(
    Poco::UInt8 status, const Poco::Net::SocketAddress& publicAddress)
{
    LookupWriter writer(LKUP_UPDATERESP);
    writer.putByte(status);
    // For a status other than 1 the client's readUpdateResp stops after the status byte and does
    // not look at these bytes.
    writer.putAddress(publicAddress);
    return writer.finish();
}

Data::RawDataPtr DirectoryLookupProtocol::createLookupResp(
    Poco::UInt8 status, const Data::PeerID& peer, const Poco::Net::SocketAddress& publicAddress)
{
    LookupWriter writer(LKUP_LOOKUPRESP);
    writer.putByte(status);
    writer.putPeer(peer);
    writer.putAddress(publicAddress);
    return writer.finish();
}

Data::RawDataPtr DirectoryLookupProtocol::createLookupManyResp(
    const std::vector<PeerLookupStatus>& peers)
{
    LookupWriter writer(LKUP_LOOKUPMANYRESP);
    // The size is checked before the cast below, where 256 would turn into a count of 0. Lists far
    // below 255 fail too, later on: an entry takes at least 8 bytes for the peer and 1 for the
    // status, so 29 entries need 261 bytes and exceed the 256-byte datagram.
    if (peers.empty() || peers.size() > 255) {
        // Nothing to answer, or more than the count byte holds (far more than fit).
        writer.refuse();
        return writer.finish();
    }
    writer.putByte(static_cast<Poco::UInt8>(peers.size()));
    // Peer and status alternate, as readLookupManyResp expects; writing all peers first would
    // break it. An entry without room does not end the loop, and the failure comes out of
    // finish().
    for (const PeerLookupStatus& entry : peers) {
        writer.putPeer(entry.peer);
        writer.putByte(entry.status);
    }
    return writer.finish();
}

Data::RawDataPtr DirectoryLookupProtocol::createFwdPingResp(
    Poco::UInt8 status, const Data::PeerID& peer, const Poco::Net::SocketAddress& publicAddress,
    const Poco::Net::SocketAddress& privateAddress, Poco::UInt8 relayFlag,
    const Poco::Net::SocketAddress& relayAddress, Poco::UInt8 httpsFlag, Poco::UInt32 httpPort)
{
    // The short form below uses the same opcode, and its fields are the first four of this one.
    // Fields can therefore be changed up to the private address only in both forms together.
    LookupWriter writer(LKUP_FWDPINGRESP);
    writer.putByte(status);
    writer.putPeer(peer);
    writer.putAddress(publicAddress);
    writer.putAddress(privateAddress);
    writer.putByte(relayFlag);
    writer.putAddress(relayAddress);
    writer.putByte(httpsFlag);
    writer.putNumber(httpPort);
    return writer.finish();
}

Data::RawDataPtr DirectoryLookupProtocol::createFwdPingRespShort(
    Poco::UInt8 status, const Data::PeerID& peer, const Poco::Net::SocketAddress& publicAddress,
    const Poco::Net::SocketAddress& privateAddress)
{
    // Nothing in the packet says that it is the short form. For a status other than 0, the
    // client's readFwdPingResp would go on past the private address into the zero fill, so the
    // receiver has to know to use readFwdPingRespShort.
    LookupWriter writer(LKUP_FWDPINGRESP);
    writer.putByte(status);
    writer.putPeer(peer);
    writer.putAddress(publicAddress);
    writer.putAddress(privateAddress);
    return writer.finish();
}

Data::RawDataPtr DirectoryLookupProtocol::createDoPing(
    const Data::PeerID& first, const Data::PeerID& second,
    const Poco::Net::SocketAddress& firstAddress, const Poco::Net::SocketAddress& secondAddress)
{
    LookupWriter writer(LKUP_DOPING);
    writer.putPeer(first);
    writer.putPeer(second);
    writer.putAddress(firstAddress);
    writer.putAddress(secondAddress);
    return writer.finish();
}

Data::RawDataPtr DirectoryLookupProtocol::createSetAuthToken(const std::string& token)
{
    LookupWriter writer(LKUP_SETAUTHTOKEN);
    // A token too long for the rest of the datagram is not shortened: the whole packet fails and
    // finish() gives the empty pointer.
    writer.putText(token);
    return writer.finish();
}

Data::RawDataPtr DirectoryLookupProtocol::createPeerVerifyResp(const Data::PeerID& peer,
                                                               const Data::PeerID& requester,
                                                               Poco::UInt8 status,
                                                               const std::string& seed,
                                                               const std::string& answer)
{
    LookupWriter writer(LKUP_PEERVERIFYRESP);
    writer.putPeer(peer);
    writer.putPeer(requester);
    writer.putByte(status);
    // Both texts share the datagram with two peers, so a long seed leaves less room for the
    // answer, and if either does not fit no packet results. For a status other than 1 the client
    // does not read them, and empty strings will do.
    writer.putText(seed);
    writer.putText(answer);
    return writer.finish();
}

bool DirectoryLookupProtocol::readUpdate(const Data::RawDataPtr& datagram, Data::PeerID& sender,
                                         Poco::Net::SocketAddress& privateAddress,
                                         Poco::Int64& time, Poco::UInt8& relayFlag,
                                         Poco::Net::SocketAddress& relayAddress,
                                         Poco::UInt8& httpsFlag, Poco::UInt32& httpPort,
                                         Poco::UInt8& flagByte, std::string& inner,
                                         std::string& signature)
{
    LookupReader reader(datagram);
    // Wire order, stopping at the first failure. A false from here leaves inner and signature as
    // the caller passed them, while the plain fields read so far are overwritten.
    if (!(reader.getPeer(sender) && reader.getAddress(privateAddress) && reader.getTime(time) &&
          reader.getByte(relayFlag) && reader.getAddress(relayAddress) &&
          reader.getByte(httpsFlag) && reader.getNumber(httpPort) && reader.getByte(flagByte)))
        return false;
    // This has to stand between the flag byte and the signature. The digest covers what was read
    // so far, so taking it after getText would include the signature itself and could not match
    // what the client signed.
    inner = reader.innerDigest();
    // True means that the packet could be read, not that the signature fits. The caller still has
    // to compare inner and signature using the sender's token before acting on the fields.
    return reader.getText(signature);
}

bool DirectoryLookupProtocol::readEndUpdate(const Data::RawDataPtr& datagram, Data::PeerID& sender,
                                            Poco::Int64& time, std::string& inner,
                                            std::string& signature)
{
    LookupReader reader(datagram);
    if (!reader.getPeer(sender) || !reader.getTime(time)) return false;
    // Same position rule as in readUpdate: here the digest ends after the time. If the signature
    // cannot be read, inner is already set although the result is false.
    inner = reader.innerDigest();
    return reader.getText(signature);
}

bool DirectoryLookupProtocol::readUpdateBasic(const Data::RawDataPtr& datagram,
                                              Data::PeerID& sender,
                                              Poco::Net::SocketAddress& address, Poco::Int64& time,
                                              std::string& inner, std::string& signature)
{
    LookupReader reader(datagram);
    // The address precedes the time, as createUpdateBasicMsg writes them. The time is handed back
    // as received, so judging its age is up to the caller.
    if (!reader.getPeer(sender) || !reader.getAddress(address) || !reader.getTime(time))
        return false;
    inner = reader.innerDigest();
    return reader.getText(signature);
}

bool DirectoryLookupProtocol::readLookup(const Data::RawDataPtr& datagram, Data::PeerID& peer)
{
    LookupReader reader(datagram);
    return reader.getPeer(peer);
}

bool DirectoryLookupProtocol::readLookupMany(const Data::RawDataPtr& datagram,
                                             std::vector<Data::PeerID>& peers)
{
    LookupReader reader(datagram);
    Poco::UInt8 count = 0;
    if (!reader.getByte(count)) return false;
    // Peers are added behind those already in the list, and the ones read before a failure stay
    // there. The count is only a claim: if it says 40 in a 256-byte datagram, the reads run out by
    // the 32nd peer at the latest and the result is false. A count of 0 gives true with nothing
    // added.
    for (unsigned i = 0; i < count; ++i) {
        Data::PeerID peer;
        if (!reader.getPeer(peer)) return false;
        peers.push_back(peer);
    }
    return true;
}

bool DirectoryLookupProtocol::readFwdPing(const Data::RawDataPtr& datagram, Data::PeerID& target,
                                          Data::PeerID& sender,
                                          Poco::Net::SocketAddress& privateAddress)
{
    LookupReader reader(datagram);
    // Target first, then sender, matching createFwdPing. The address belongs to the sender, not to
    // the peer read just before it in the parameter list's first place.
    return reader.getPeer(target) && reader.getPeer(sender) && reader.getAddress(privateAddress);
}

bool DirectoryLookupProtocol::readPeerVerify(const Data::RawDataPtr& datagram, Data::PeerID& peer,
                                             Data::PeerID& sender)
{
    LookupReader reader(datagram);
    // The two peers return in the same order in createPeerVerifyResp, where the sender of this
    // request is the requester.
    return reader.getPeer(peer) && reader.getPeer(sender);
}

bool DirectoryLookupProtocol::readReserved(const Data::RawDataPtr& datagram, Data::PeerID& peer)
{
    LookupReader reader(datagram);
    // Reads the same single field as readLookup; only the opcode, which the reader does not check,
    // tells the two packets apart.
    return reader.getPeer(peer);
}

}  // namespace Core
}  // namespace Orvane
