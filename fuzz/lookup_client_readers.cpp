// libFuzzer target: the client's lookup readers on arbitrary datagrams.
//
// Every reader takes every input, cut to the 2048 bytes a socket takes (the readers do not
// judge the opcode). A reader may only succeed, fail, or raise the assertion for a text
// without its NUL. What a reader took in whole, the directory server's matching writer writes
// again (when it fits 256 bytes), and the reader reads back the same.

#include "lookup/CoreLookupProtocol.h"
#include "lookup/DirectoryLookupProtocol.h"
#include "lookup/LookupOpcode.h"
#include "support/CountedText.h"
#include "support/FuzzCheck.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

using Orvane::Fuzz::refusingUnterminatedTexts;
using Orvane::Fuzz::require;
using namespace Orvane::Core;
using Orvane::Data::PeerID;
using Orvane::Data::RawData;
using Orvane::Data::RawDataPtr;
using Poco::Net::SocketAddress;

namespace {

// True when both lists hold the same peers with the same statuses in the same order; a reordered
// list counts as different. The size check comes first because the loop indexes b by a's length.
bool samePeers(const std::vector<PeerLookupStatus>& a, const std::vector<PeerLookupStatus>& b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].peer != b[i].peer || a[i].status != b[i].status) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The empty name is Poco's root logger, so the level reaches existing loggers and is inherited
    // by those created later. It is set once, before the first input runs.
    Poco::Logger::setLevel("", Poco::Message::PRIO_FATAL);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // One buffer serves all the blocks below, whatever opcode its bytes carry, so a single input
    // exercises each reader. Bytes past the limit are never seen by any of them.
    const RawDataPtr datagram(new RawData(data, std::min(size, kLookupMaxDatagram), true));

    // Each reader runs in its own lambda, so an early return ends only that block and the next
    // reader still gets the datagram.
    refusingUnterminatedTexts([&] {
        Poco::UInt8 status = 0, again = 0;
        SocketAddress address, back;
        if (!CoreLookupProtocol::readUpdateResp(datagram, status, address)) return;
        const RawDataPtr written = DirectoryLookupProtocol::createUpdateResp(status, address);
        // A null result from the writer fails here, whereas the later round trips let it pass:
        // this reply is built from a status byte and an address alone, with no peer or text that
        // could outgrow the limit.
        require(written && CoreLookupProtocol::readUpdateResp(written, again, back));
        // The address has to survive only with status 1. With status 0 or 2, say, a different
        // address read back is accepted.
        require(again == status && (status != 1 || back == address));
    });
    refusingUnterminatedTexts([&] {
        Poco::UInt8 status = 0, again = 0;
        PeerID peer, peerBack;
        SocketAddress address, back;
        if (!CoreLookupProtocol::readLookupResp(datagram, status, peer, address)) return;
        const RawDataPtr written = DirectoryLookupProtocol::createLookupResp(status, peer, address);
        if (!written) return;  // a peer too long for 256 bytes
        require(CoreLookupProtocol::readLookupResp(written, again, peerBack, back));
        // Here status 0 alone excuses the address; a status of 2 still has it compared, unlike in
        // the update reply above.
        require(again == status && peerBack == peer && (status == 0 || back == address));
    });
    refusingUnterminatedTexts([&] {
        std::vector<PeerLookupStatus> peers, back;
        // An empty list is a valid read but is not written back.
        if (!CoreLookupProtocol::readLookupManyResp(datagram, peers) || peers.empty()) return;
        const RawDataPtr written = DirectoryLookupProtocol::createLookupManyResp(peers);
        if (!written) return;
        require(CoreLookupProtocol::readLookupManyResp(written, back) && samePeers(peers, back));
    });
    refusingUnterminatedTexts([&] {
        Poco::UInt8 status = 0, relay = 0, https = 0;
        PeerID peer;
        SocketAddress pub, priv, relayAddress;
        Poco::UInt32 port = 0;
        if (!CoreLookupProtocol::readFwdPingResp(datagram, status, peer, pub, priv, relay,
                                                 relayAddress, https, port))
            return;
        const RawDataPtr written = DirectoryLookupProtocol::createFwdPingResp(
            status, peer, pub, priv, relay, relayAddress, https, port);
        if (!written) return;
        Poco::UInt8 status2 = 0, relay2 = 0, https2 = 0;
        PeerID peer2;
        SocketAddress pub2, priv2, relayAddress2;
        Poco::UInt32 port2 = 0;
        require(CoreLookupProtocol::readFwdPingResp(written, status2, peer2, pub2, priv2, relay2,
                                                    relayAddress2, https2, port2));
        require(status2 == status && peer2 == peer);
        // With status 0 only the status and peer, checked just above, must match; any other status
        // requires all the remaining fields to come back too.
        require(status == 0 || (pub2 == pub && priv2 == priv && relay2 == relay &&
                                relayAddress2 == relayAddress && https2 == https && port2 == port));
    });
    refusingUnterminatedTexts([&] {
        PeerID peer, requester, peer2, requester2;
        Poco::UInt8 status = 0, status2 = 0;
        std::string seed, answer, seed2, answer2;
        if (!CoreLookupProtocol::readPeerVerifyResp(datagram, peer, requester, status, seed,
                                                    answer))
            return;
        // Checked on what the reader made of the raw datagram, before anything is rewritten: a
        // seed or answer handed back with status 0 or 2 fails. This lets the final comparison
        // cover both texts without a condition on the status.
        require(status == 1 || (seed.empty() && answer.empty()));
        const RawDataPtr written =
            DirectoryLookupProtocol::createPeerVerifyResp(peer, requester, status, seed, answer);
        if (!written) return;
        require(CoreLookupProtocol::readPeerVerifyResp(written, peer2, requester2, status2, seed2,
                                                       answer2));
        require(peer2 == peer && requester2 == requester && status2 == status && seed2 == seed &&
                answer2 == answer);
    });
    // From this block on the results are dropped and nothing is written back, so these readers are
    // tested only for crashes and for exceptions other than the tolerated assertion.
    refusingUnterminatedTexts([&] {
        Poco::UInt8 status = 0;
        PeerID peer;
        SocketAddress pub, priv;
        CoreLookupProtocol::readFwdPingRespShort(datagram, status, peer, pub, priv);
    });
    refusingUnterminatedTexts([&] {
        PeerID first, second;
        SocketAddress a, b;
        CoreLookupProtocol::readDoPing(datagram, first, second, a, b);
    });
    refusingUnterminatedTexts([&] {
        PeerID first, second;
        CoreLookupProtocol::readPing(datagram, first, second);
    });
    refusingUnterminatedTexts([&] {
        std::string token;
        CoreLookupProtocol::readSetAuthToken(datagram, token);
    });
    return 0;
}
