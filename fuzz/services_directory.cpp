// libFuzzer target: the stand-in directory's reading of a datagram and its answer.
//
// The input is one datagram, received from a fixed address. Reading never throws and never
// reads past the datagram; every reply is a whole 256-byte datagram to the sender. The
// directory keeps its registrations across inputs, so that an update read earlier meets a
// later forward ping or verification.

#include "directory/DirectoryPacket.h"
#include "directory/DirectoryState.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace Orvane::Services;
    static DirectoryState state([](const std::string& id) {
        return id == "north" ? std::string("north-token") : std::string();
    });
    static const DirectoryScript script = DirectoryScript::parse("address south 10.0.0.1:9\n");
    const Poco::Net::SocketAddress from("127.0.0.1:40000");
    // A copy of its own, so that a read past the input is seen as one.
    const std::vector<unsigned char> datagram(data, data + size);
    std::string line;
    for (const DirectoryReply& reply :
         state.handle(datagram.data(), datagram.size(), from, script, line)) {
        if (reply.bytes.size() != kDirDatagramSize || !(reply.to == from)) std::abort();
    }
    if (line.empty()) std::abort();
    return 0;
}
