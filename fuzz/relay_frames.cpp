// libFuzzer target: a relay tunnel's byte stream cut into frames, and the control messages
// in their bodies.
//
// The first input byte picks where the rest is cut in two, so that a frame may arrive in
// pieces; the frames handed on are the same either way. Each one is a heartbeat, channel
// data or control frame of at most 20000 body bytes. A control body may only rebuild, throw
// MessageSerializationFailed, or raise the assertion for a text without its NUL; a message
// it rebuilds travels again in a frame of its own when it fits one and reads back the same.

#include "relay/TunnelControl.h"
#include "relay/TunnelFrameReader.h"

#include "orvane/message/Exceptions.h"
#include "support/FuzzCheck.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

using Orvane::Fuzz::require;
using namespace Orvane::Core;
using Orvane::Data::Message;
using Orvane::Data::RawDataPtr;

namespace {

bool sameFrame(const tunnel_message& a, const tunnel_message& b)
{
    return a.length() == b.length() && std::memcmp(a.data(), b.data(), a.length()) == 0;
}

RawDataPtr flattened(const Message& message)
{
    RawDataPtr raw;
    message.flatten(raw);
    return raw;
}

void checkControl(const tunnel_message& frame)
{
    try {
        const Message control = TunnelControl::read(frame);
        if (control.messageLength() > tunnel_message::max_body_length) return;
        const tunnel_message_ptr again = TunnelControl::frame(control, frame.channel());
        require(again->operation() == tunnel_message::kControl &&
                again->channel() == frame.channel());
        const RawDataPtr first = flattened(control);
        const RawDataPtr second = flattened(TunnelControl::read(*again));
        require(first->getTotalBytes() == second->getTotalBytes() &&
                std::memcmp(first->getRawData(), second->getRawData(),
                            static_cast<std::size_t>(first->getTotalBytes())) == 0);
    } catch (const Orvane::Data::MessageSerializationFailed&) {
        // a body that is no flattened message
    } catch (const Poco::AssertionViolationException&) {
        // a text whose counted bytes do not end in NUL
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Poco::Logger::setLevel("", Poco::Message::PRIO_FATAL);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const std::size_t cut = std::min<std::size_t>(data[0] * 97u, size - 1);
    const unsigned char* stream = data + 1;
    const std::size_t length = size - 1;

    std::vector<tunnel_message_ptr> frames, framesInPieces;
    TunnelFrameReader whole;
    const bool readable = whole.feed(
        stream, length, [&](const tunnel_message_ptr& frame) { frames.push_back(frame); });

    TunnelFrameReader pieces;
    const auto keep = [&](const tunnel_message_ptr& frame) { framesInPieces.push_back(frame); };
    bool readableInPieces = pieces.feed(stream, cut, keep);
    readableInPieces = pieces.feed(stream + cut, length - cut, keep) && readableInPieces;

    require(readable == readableInPieces && frames.size() == framesInPieces.size());
    require(frames.size() <= length / tunnel_message::header_length);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const tunnel_message& frame = *frames[i];
        require(sameFrame(frame, *framesInPieces[i]));
        require(frame.body_length() <= tunnel_message::max_body_length);
        require(frame.operation() == tunnel_message::kChannelData ||
                frame.operation() == tunnel_message::kControl ||
                frame.operation() == tunnel_message::kHeartbeat);
        if (frame.operation() == tunnel_message::kControl) checkControl(frame);
    }
    return 0;
}
