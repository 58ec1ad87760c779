// libFuzzer target: the verdict on a received peer post, given what this computer holds.
//
// The fuzzer chooses what is held with one peer (its record's session and token, whether the
// peer proved itself, the echoed sessions and the session this computer seeks with), and a
// post's type, sender, token and body. The verdict never throws; a post is only answered when
// it is an empty "message" of a peer that proved itself with that token; nothing is taken while
// no profile is logged in; a handshake step is taken only when its body opens under a session
// held with its sender.

#include "HeldLinks.h"
#include "support/FuzzCheck.h"

#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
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
    FuzzedDataProvider input(data, size);
    static const char* const kTypes[] = {"message",     "connect",    "doconnect",
                                         "dhhandshake", "dhresponse", "verify",
                                         "verifyresp",  "disconnect", "whatever"};
    const std::string type = kTypes[input.ConsumeIntegralInRange<std::size_t>(0, 8)];
    Core::HeldLinks::Snapshot held;
    held.active = input.ConsumeBool();
    held.own = input.ConsumeRandomLengthString(32);
    const std::string peer = input.ConsumeRandomLengthString(32);
    const std::string token = input.ConsumeRandomLengthString(24);
    if (input.ConsumeBool()) {
        Core::HeldLinks::Peer& with = held.peers[input.ConsumeBool() ? peer : held.own];
        with.record = input.ConsumeRandomLengthString(40);
        with.token = input.ConsumeBool() ? token : input.ConsumeRandomLengthString(24);
        with.proven = input.ConsumeBool();
        with.keyed = with.proven || input.ConsumeBool();
        const int echoed = input.ConsumeIntegralInRange<int>(0, 3);
        for (int i = 0; i < echoed; ++i) with.echoed.push_back(input.ConsumeRandomLengthString(40));
        with.seeking = input.ConsumeRandomLengthString(40);
    }
    const std::string body = input.ConsumeRemainingBytesAsString();
    const auto* bytes = reinterpret_cast<const unsigned char*>(body.data());

    const Core::PostHeld verdict =
        Core::HeldLinks::verdict(held, type, peer, token, bytes, body.size());
    if (!held.active) require(verdict == Core::PostHeld::Refuse);
    const auto found = held.peers.find(peer);
    const Core::HeldLinks::Peer* with = found == held.peers.end() ? nullptr : &found->second;
    if (verdict == Core::PostHeld::Answer)
        require(type == "message" && body.empty() && with && with->proven && with->token == token);
    if (type == "message" && verdict == Core::PostHeld::Queue)
        require(!body.empty() && with && with->keyed && with->token == token);
    const bool step = type == "dhhandshake" || type == "dhresponse" || type == "verify" ||
                      type == "verifyresp";
    if (step && verdict == Core::PostHeld::Queue) {
        bool opens = with && Core::HeldLinks::opens(with->record, bytes, body.size());
        if (with && type == "dhhandshake")
            for (const std::string& session : with->echoed)
                opens = opens || Core::HeldLinks::opens(session, bytes, body.size());
        require(opens);
    }
    return 0;
}
