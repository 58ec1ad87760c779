// libFuzzer target: the reading of a peer's answer to a post, and of a proxy's to CONNECT.
//
// The fuzzer chooses the reply bytes and the most the reader may keep. The reader keeps at most
// that many bytes, refuses a longer reply, and reads back exactly the bytes it was given when
// they fit; a reply it takes as the command result with result 1 reads as an envelope. The same
// bytes as a proxy's answer to CONNECT open a tunnel only when they begin with a status line of
// status 200.

#include "PeerPost.h"
#include "orvane/replies/HTTP.h"
#include "support/FuzzCheck.h"

#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <sstream>
#include <string>

using Orvane::Fuzz::require;
namespace PeerPost = Orvane::Core::PeerPost;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Poco::Logger::setLevel("", Poco::Message::PRIO_FATAL);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const std::size_t limit = input.ConsumeIntegralInRange<std::size_t>(0, 20000);
    const std::string reply = input.ConsumeRemainingBytesAsString();

    std::istringstream stream(reply);
    std::string body = "left over";
    const bool fits = PeerPost::readBounded(stream, body, limit);
    require(body.size() <= limit);
    require(fits == (reply.size() <= limit));
    if (fits) require(body == reply);

    std::string message = "left over";
    const PeerPost::ReplyVerdict verdict = PeerPost::readReply(reply, message);
    std::string type, text;
    bool success = false;
    const bool envelope = Orvane::Util::HTTP::parseXMLResult(reply, type, success, text);
    require(envelope == (verdict != PeerPost::ReplyVerdict::NotResult));
    require((verdict == PeerPost::ReplyVerdict::Accepted) == (envelope && success));
    if (envelope) require(message == text);

    // A proxy's answer to CONNECT opens the tunnel only with the status 200 of HTTP/1.0 or 1.1.
    if (PeerPost::tunnelOpened(reply)) {
        require(reply.compare(0, 7, "HTTP/1.") == 0 && (reply[7] == '0' || reply[7] == '1'));
        require(reply.compare(8, 4, " 200") == 0);
        require(reply.size() > 12 && (reply[12] == ' ' || reply[12] == '\r'));
    }
    return 0;
}
