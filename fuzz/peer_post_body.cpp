// libFuzzer target: the body of a peer post read block by block into the room of the received
// bodies' bound, as the web server's "/p2p" road reads it.
//
// The first byte chooses the message type, whether the body is chunked or declares a length
// (the body's own, one more, one less, or far more), and how many bytes the connection hands
// out at a time; the second the bound (in KiB) and whether the sender is a peer or an address;
// the third how much another body already holds; the rest is the body. Reading may only take
// the body whole, refuse it as too large, short or without room, or throw a Poco exception. A
// body taken whole holds exactly its bytes of room, one refused holds none once it goes, and
// the bodies being read never hold more than their share of the bound.

#include "P2PPostBody.h"
#include "ReceivedRoom.h"
#include "SteppedBuffer.h"
#include "support/FuzzCheck.h"
#include "support/FuzzWebEnvironment.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <Poco/Net/HTTPRequest.h>

#include <cstdint>
#include <memory>
#include <string>

using Orvane::Fuzz::require;
using namespace Orvane;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Poco::Logger::setLevel("", Poco::Message::PRIO_FATAL);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3) return 0;
    const std::string body(reinterpret_cast<const char*>(data) + 3, size - 3);
    const std::string type = data[0] & 1 ? "message" : "connect";
    const int form = (data[0] >> 1) & 7;
    const std::size_t step = 1 + (data[0] >> 4) * 997;
    const Poco::UInt64 bound = (static_cast<Poco::UInt64>(data[1] & 0x7f) + 1) * 1024;
    const Core::ReceivedRoom::Shares shares = Core::ReceivedRoom::shares(bound);
    const Core::ReceivedRoom::Sender sender = data[1] & 0x80
                                                  ? Core::ReceivedRoom::Sender::peer("south@home")
                                                  : Core::ReceivedRoom::Sender::group("10.0.0.2");

    // The request as the "/p2p" road sees it: its head's body fields and the body's stream.
    Core::SteppedBuffer stepped(body, step);
    Fuzz::StandInRequest request(&stepped);
    request.setMethod(Poco::Net::HTTPRequest::HTTP_POST);
    request.setURI("/p2p");
    Poco::UInt64 declared = body.size();
    switch (form) {
    case 0:
    case 1:
        request.setChunkedTransferEncoding(true);
        break;
    case 2:
        declared += 1;
        break;
    case 3:
        declared = declared > 0 ? declared - 1 : 0;
        break;
    case 4:
        declared = 1ull << 40;
        break;
    default:
        break;
    }
    if (form > 1) request.setContentLength64(static_cast<Poco::Int64>(declared));

    std::shared_ptr<Core::ReceivedRoom> room =
        std::make_shared<Core::ReceivedRoom>([bound] { return bound; });
    Core::ReceivedRoom::Body other = room->body(Core::ReceivedRoom::Sender::group("10.0.0.3"));
    other.take(static_cast<Poco::UInt64>(data[2]) * 64, data[2] & 1);
    const Poco::UInt64 others = other.bytes();
    {
        Core::ReceivedRoom::Body post = room->body(sender);
        Poco::UInt64 offered = 0;
        const auto take = [&](Poco::UInt64 bytes, bool last) {
            const Poco::UInt64 before = room->held();
            const bool taken = post.take(bytes, last);
            offered += bytes;
            require(room->reading() <= shares.reading);
            // Only a body beside none may pass the bound.
            require(!taken || before == 0 || room->held() <= bound);
            require(room->held() == others + post.bytes());
            return taken;
        };
        Data::RawDataPtr raw;
        Core::P2PPostBody::Verdict verdict = Core::P2PPostBody::Verdict::Short;
        try {
            verdict = Core::P2PPostBody::read(request, type, raw, take);
        } catch (const Poco::Exception&) {
            return 0;
        }
        const Poco::UInt64 read = raw ? raw->getTotalBytes() : 0;
        require(offered <= body.size());
        if (verdict == Core::P2PPostBody::Verdict::Taken) {
            require(read <= Core::P2PPostBody::limit(type));
            require(form < 2 ? read == body.size() : read == declared);
            require(post.bytes() == read);
        } else {
            require(!raw);
        }
    }
    require(room->held() == others);
    return 0;
}
