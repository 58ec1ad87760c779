// libFuzzer target: the directory server's lookup readers (what its stand-ins read of the
// clients' datagrams) on arbitrary datagrams.
//
// Every reader takes every input, cut to the 2048 bytes a socket takes. A reader may only
// succeed, fail, or raise the assertion for a text without its NUL. A signed packet read
// whole hands back a 32-digit inner digest. What a reader of an unsigned packet took in
// whole, the client's matching writer writes again (when it fits 256 bytes), and the reader
// reads back the same.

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

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Poco::Logger::setLevel("", Poco::Message::PRIO_FATAL);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const RawDataPtr datagram(new RawData(data, std::min(size, kLookupMaxDatagram), true));

    refusingUnterminatedTexts([&] {
        PeerID sender;
        SocketAddress priv, relay;
        Poco::Int64 time = 0;
        Poco::UInt8 relayFlag = 0, httpsFlag = 0, flagByte = 0;
        Poco::UInt32 port = 0;
        std::string inner, signature;
        if (DirectoryLookupProtocol::readUpdate(datagram, sender, priv, time, relayFlag, relay,
                                                httpsFlag, port, flagByte, inner, signature))
            require(inner.size() == 32);
    });
    refusingUnterminatedTexts([&] {
        PeerID sender;
        Poco::Int64 time = 0;
        std::string inner, signature;
        if (DirectoryLookupProtocol::readEndUpdate(datagram, sender, time, inner, signature))
            require(inner.size() == 32);
    });
    refusingUnterminatedTexts([&] {
        PeerID sender;
        SocketAddress address;
        Poco::Int64 time = 0;
        std::string inner, signature;
        if (DirectoryLookupProtocol::readUpdateBasic(datagram, sender, address, time, inner,
                                                     signature))
            require(inner.size() == 32);
    });
    refusingUnterminatedTexts([&] {
        PeerID peer, back;
        if (!DirectoryLookupProtocol::readLookup(datagram, peer)) return;
        const RawDataPtr written = CoreLookupProtocol::createLookupMsg(peer);
        if (written) require(DirectoryLookupProtocol::readLookup(written, back) && back == peer);
    });
    refusingUnterminatedTexts([&] {
        PeerID peer, back;
        if (!DirectoryLookupProtocol::readReserved(datagram, peer)) return;
        const RawDataPtr written = CoreLookupProtocol::createReservedMsg(peer);
        if (written) require(DirectoryLookupProtocol::readReserved(written, back) && back == peer);
    });
    refusingUnterminatedTexts([&] {
        std::vector<PeerID> peers, back;
        if (!DirectoryLookupProtocol::readLookupMany(datagram, peers) || peers.empty()) return;
        const RawDataPtr written = CoreLookupProtocol::createLookupManyMsg(peers);
        if (written)
            require(DirectoryLookupProtocol::readLookupMany(written, back) && back == peers);
    });
    refusingUnterminatedTexts([&] {
        PeerID target, sender, target2, sender2;
        SocketAddress priv, priv2;
        if (!DirectoryLookupProtocol::readFwdPing(datagram, target, sender, priv)) return;
        const RawDataPtr written = CoreLookupProtocol::createFwdPing(target, sender, priv);
        if (!written) return;
        require(DirectoryLookupProtocol::readFwdPing(written, target2, sender2, priv2));
        require(target2 == target && sender2 == sender && priv2 == priv);
    });
    refusingUnterminatedTexts([&] {
        PeerID peer, sender, peer2, sender2;
        if (!DirectoryLookupProtocol::readPeerVerify(datagram, peer, sender)) return;
        const RawDataPtr written = CoreLookupProtocol::createPeerVerify(peer, sender);
        if (!written) return;
        require(DirectoryLookupProtocol::readPeerVerify(written, peer2, sender2));
        require(peer2 == peer && sender2 == sender);
    });
    return 0;
}
