// libFuzzer target: the stand-in relay's reading of a device's stream.
//
// The input is the bytes a device sends, fed in two pieces split by its first byte. Every
// frame handed on has a body of at most 20000 bytes; a control body either is refused or
// reads back as the same message once written again.

#include "relay/RelayCodec.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace Orvane::Services;
    if (size == 0) return 0;
    // Copies of their own, so that a read past either piece is seen as one.
    const std::size_t split = data[0] % size;
    const std::vector<char> first(data + 1, data + 1 + split);
    const std::vector<char> second(data + 1 + split, data + size);
    RelayFrameReader reader;
    std::vector<RelayFrame> frames;
    if (reader.feed(first.data(), first.size(), frames))
        reader.feed(second.data(), second.size(), frames);
    for (const RelayFrame& frame : frames) {
        if (frame.body.size() > RelayFrame::MAX_BODY) std::abort();
        if (frame.operation != RelayFrame::CONTROL) continue;
        ControlMessage message;
        if (!ControlMessage::parse(frame.body, message)) continue;
        ControlMessage again;
        if (!ControlMessage::parse(message.flatten(), again) || again.command != message.command ||
            again.texts != message.texts || again.flags != message.flags)
            std::abort();
    }
    return 0;
}
