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
#include "support/FuzzCheck.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/SocketAddress.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <istream>
#include <memory>
#include <string>

using Orvane::Fuzz::require;
using namespace Orvane;

namespace {

/// Hands out the body `step` bytes at a time, as a connection would.
class SteppedBody : public std::streambuf {
public:
    SteppedBody(std::string text, std::size_t step) : _text(std::move(text)), _step(step) {}

protected:
    int_type underflow() override
    {
        if (_position >= _text.size()) return traits_type::eof();
        const std::size_t step = std::min(_step, _text.size() - _position);
        char* start = &_text[_position];
        setg(start, start, start + step);
        _position += step;
        return traits_type::to_int_type(*start);
    }

private:
    std::string _text;
    std::size_t _step;
    std::size_t _position = 0;
};

/// A request as the "/p2p" road sees it: its head's body fields and the body's stream.
class PostRequest : public Poco::Net::HTTPServerRequest {
public:
    PostRequest(std::string body, std::size_t step)
        : _buffer(std::move(body), step),
          _body(&_buffer),
          _client("10.0.0.2", 50000),
          _server("10.0.0.1", 8080)
    {
        setMethod(HTTP_POST);
        setURI("/p2p");
    }

    std::istream& stream() override { return _body; }
    const Poco::Net::SocketAddress& clientAddress() const override { return _client; }
    const Poco::Net::SocketAddress& serverAddress() const override { return _server; }
    const Poco::Net::HTTPServerParams& serverParams() const override { std::abort(); }
    Poco::Net::HTTPServerResponse& response() const override { std::abort(); }
    bool secure() const override { return false; }

private:
    SteppedBody _buffer;
    std::istream _body;
    Poco::Net::SocketAddress _client;
    Poco::Net::SocketAddress _server;
};

}  // namespace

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

    PostRequest request(body, step);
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
