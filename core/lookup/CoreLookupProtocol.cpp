/*
 * Turns client requests into datagrams and decodes the server's answers, with no state kept
 * between calls. A writer method sets up a LookupWriter with the opcode, puts the fields one after
 * another and takes the result from finish(), which is also where a failed put shows up. A reader
 * method pulls fields through a LookupReader in wire order and stops at the first that fails. The
 * packets carry no field names, so the order of calls is the format: a change here needs the same
 * change in the matching method of DirectoryLookupProtocol.
 */
#include "CoreLookupProtocol.h"

#include "LookupReader.h"
#include "LookupWriter.h"

namespace Orvane {
namespace Core {

Data::RawDataPtr CoreLookupProtocol::createUpdateMsg(
    const Data::PeerID& sender, const Poco::Net::SocketAddress& privateAddress,
    Poco::UInt8 relayFlag, const Poco::Net::SocketAddress& relayAddress, Poco::UInt8 httpsFlag,
    Poco::UInt32 httpPort, Poco::UInt8 flagByte, const std::string& authToken)
{
    LookupWriter writer(LKUP_UPDATE);
    writer.putPeer(sender);
    writer.putAddress(privateAddress);
    // The time comes from the writer, not from the caller. It goes in ahead of the signature, so
    // the digest that the server's reader takes covers it.
    writer.putTime();
    writer.putByte(relayFlag);
    writer.putAddress(relayAddress);
    writer.putByte(httpsFlag);
    writer.putNumber(httpPort);
    writer.putByte(flagByte);
    // The signature has to stay the last field. DirectoryLookupProtocol::readUpdate takes its
    // digest over the bytes before this text, so a field put after it would be neither covered by
    // the digest nor found where the reader looks.
    writer.putSignature(authToken);
    return writer.finish();
}

Data::RawDataPtr CoreLookupProtocol::createEndUpdateMsg(const Data::PeerID& sender,
                                                        const std::string& authToken)
{
    LookupWriter writer(LKUP_ENDUPDATE);
    writer.putPeer(sender);
    // No address goes between sender and time here, unlike the two update packets, and
    // readEndUpdate relies on that.
    writer.putTime();
    writer.putSignature(authToken);
    return writer.finish();
}

Data::RawDataPtr CoreLookupProtocol::createUpdateBasicMsg(const Data::PeerID& sender,
                                                          const Poco::Net::SocketAddress& address,
                                                          const std::string& authToken)
{
    LookupWriter writer(LKUP_UPDATE_BASIC);
    writer.putPeer(sender);
    writer.putAddress(address);
    writer.putTime();
    writer.putSignature(authToken);
    return writer.finish();
}

Data::RawDataPtr CoreLookupProtocol::createLookupMsg(const Data::PeerID& peer)
{
    LookupWriter writer(LKUP_LOOKUP);
    writer.putPeer(peer);
    return writer.finish();
}

Data::RawDataPtr CoreLookupProtocol::createLookupManyMsg(const std::vector<Data::PeerID>& peers)
{
    // Returning before a writer exists is what keeps an empty list from being logged as a failed
    // write.
    if (peers.empty()) return Data::RawDataPtr();
    LookupWriter writer(LKUP_LOOKUPMANY);
    // At most 31 peers fit, so a longer list fails on a peer before the count could wrap.
    writer.putByte(static_cast<Poco::UInt8>(peers.size() > 255 ? 255 : peers.size()));
    // The loop does not stop when a peer finds no room; finish() reports it. With 32 peers of 8
    // bytes the peers alone need 256 bytes, the whole datagram, so the count byte says 32 but the
    // result is an empty pointer.
    for (const Data::PeerID& peer : peers) writer.putPeer(peer);
    return writer.finish();
}

Data::RawDataPtr CoreLookupProtocol::createFwdPing(const Data::PeerID& target,
                                                   const Data::PeerID& sender,
                                                   const Poco::Net::SocketAddress& privateAddress)
{
    LookupWriter writer(LKUP_FWDPING);
    // Target comes before sender. Both are PeerIDs, so a swap would compile and the server would
    // take one for the other.
    writer.putPeer(target);
    writer.putPeer(sender);
    writer.putAddress(privateAddress);
    return writer.finish();
}

Data::RawDataPtr CoreLookupProtocol::createPing(const Data::PeerID& first,
                                                const Data::PeerID& second)
{
    LookupWriter writer(LKUP_PING);
    writer.putPeer(first);
    writer.putPeer(second);
    return writer.finish();
}

Data::RawDataPtr CoreLookupProtocol::createPeerVerify(const Data::PeerID& peer,
                                                      const Data::PeerID& sender)
{
    LookupWriter writer(LKUP_PEERVERIFY);
    writer.putPeer(peer);
    writer.putPeer(sender);
    return writer.finish();
}

Data::RawDataPtr CoreLookupProtocol::createReservedMsg(const Data::PeerID& peer)
{
    // Apart from the opcode this is laid out like a LKUP_LOOKUP packet. As the readers do not
    // judge the opcode, the caller has to pick the reader that belongs to it.
    LookupWriter writer(LKUP_RESERVED);
    writer.putPeer(peer);
    return writer.finish();
}

bool CoreLookupProtocol::readUpdateResp(const Data::RawDataPtr& datagram, Poco::UInt8& status,
                                        Poco::Net::SocketAddress& publicAddress)
{
    LookupReader reader(datagram);
    if (!reader.getByte(status)) return false;
    // Only status 1 makes the address count. Status 2 gives true with publicAddress left as the
    // caller passed it, while status 1 with a cut-off address gives false.
    return status != 1 || reader.getAddress(publicAddress);
}

bool CoreLookupProtocol::readLookupResp(const Data::RawDataPtr& datagram, Poco::UInt8& status,
                                        Data::PeerID& peer, Poco::Net::SocketAddress& publicAddress)
{
    LookupReader reader(datagram);
    if (!reader.getByte(status) || !reader.getPeer(peer)) return false;
    // The test differs from readUpdateResp: here status 2 also reads an address, and only 0 ends
    // the packet early with publicAddress untouched.
    return status == 0 || reader.getAddress(publicAddress);
}

bool CoreLookupProtocol::readLookupManyResp(const Data::RawDataPtr& datagram,
                                            std::vector<PeerLookupStatus>& peers)
{
    LookupReader reader(datagram);
    Poco::UInt8 count = 0;
    if (!reader.getByte(count)) return false;
    // The list is not cleared first, so new entries follow those the caller already had. A count
    // of 0 gives true and adds nothing. If the count is 3 and the second entry is cut off, the
    // first stays in the list and the result is false, so a caller must not take a longer list for
    // success.
    for (unsigned i = 0; i < count; ++i) {
        PeerLookupStatus entry;
        if (!reader.getPeer(entry.peer) || !reader.getByte(entry.status)) return false;
        peers.push_back(entry);
    }
    return true;
}

bool CoreLookupProtocol::readFwdPingResp(const Data::RawDataPtr& datagram, Poco::UInt8& status,
                                         Data::PeerID& peer,
                                         Poco::Net::SocketAddress& publicAddress,
                                         Poco::Net::SocketAddress& privateAddress,
                                         Poco::UInt8& relayFlag,
                                         Poco::Net::SocketAddress& relayAddress,
                                         Poco::UInt8& httpsFlag, Poco::UInt32& httpPort)
{
    LookupReader reader(datagram);
    if (!reader.getByte(status) || !reader.getPeer(peer)) return false;
    // For status 0 the remaining outputs keep the caller's values, although the result is true;
    // check the status before using them.
    if (status == 0) return true;
    // The && chain fixes the read order and ends at the first failure, so the terms cannot be
    // rearranged. After false, the outputs before the failing field are already overwritten.
    return reader.getAddress(publicAddress) && reader.getAddress(privateAddress) &&
           reader.getByte(relayFlag) && reader.getAddress(relayAddress) &&
           reader.getByte(httpsFlag) && reader.getNumber(httpPort);
}

bool CoreLookupProtocol::readFwdPingRespShort(const Data::RawDataPtr& datagram, Poco::UInt8& status,
                                              Data::PeerID& peer,
                                              Poco::Net::SocketAddress& publicAddress,
                                              Poco::Net::SocketAddress& privateAddress)
{
    LookupReader reader(datagram);
    if (!reader.getByte(status) || !reader.getPeer(peer)) return false;
    if (status == 0) return true;
    // These fields are the beginning of the long form, so this reader also accepts a long packet
    // and leaves its relay and HTTP fields unread.
    return reader.getAddress(publicAddress) && reader.getAddress(privateAddress);
}

bool CoreLookupProtocol::readPeerVerifyResp(const Data::RawDataPtr& datagram, Data::PeerID& peer,
                                            Data::PeerID& requester, Poco::UInt8& status,
                                            std::string& seed, std::string& answer)
{
    // Clearing before the first read means that a packet cut off ahead of the texts also leaves no
    // seed or answer from an earlier call.
    seed.clear();
    answer.clear();
    LookupReader reader(datagram);
    if (!reader.getPeer(peer) || !reader.getPeer(requester) || !reader.getByte(status))
        return false;
    // If the seed reads well and the answer does not, the result is false with the seed filled in.
    // The exception for a text without its NUL is not caught here and reaches the caller.
    return status != 1 || (reader.getText(seed) && reader.getText(answer));
}

bool CoreLookupProtocol::readDoPing(const Data::RawDataPtr& datagram, Data::PeerID& first,
                                    Data::PeerID& second, Poco::Net::SocketAddress& firstAddress,
                                    Poco::Net::SocketAddress& secondAddress)
{
    LookupReader reader(datagram);
    // Both peers come first, then both addresses; they are not stored as peer and address pairs.
    return reader.getPeer(first) && reader.getPeer(second) && reader.getAddress(firstAddress) &&
           reader.getAddress(secondAddress);
}

bool CoreLookupProtocol::readPing(const Data::RawDataPtr& datagram, Data::PeerID& first,
                                  Data::PeerID& second)
{
    LookupReader reader(datagram);
    // Counterpart of createPing in this same class, with the peers in the same order and no status
    // byte to depend on.
    return reader.getPeer(first) && reader.getPeer(second);
}

bool CoreLookupProtocol::readSetAuthToken(const Data::RawDataPtr& datagram, std::string& token)
{
    LookupReader reader(datagram);
    return reader.getText(token);
}

}  // namespace Core
}  // namespace Orvane
