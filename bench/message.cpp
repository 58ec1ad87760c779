// Message round trips: flatten() into a fresh buffer, then the reader over those bytes.

#include "orvane/message/Message.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace Orvane::Data;

namespace {

Message messageWithRawBlock(std::size_t bytes) {
    Message message("CoreFTS", "CoreFTS", "CHUNK");
    std::vector<unsigned char> block(bytes, 0x5A);
    message.setRawData(block.data(), block.size());
    message["Chunk"]["Offset"] = 0ULL;
    return message;
}

Message messageWithSmallFields() {
    Message message("corehttpservice", "UserManager", "getfilelist");
    message.setFromPeerID(PeerID(std::string("alice@example.org")));
    VariantRow& row = message["HTTPRequest"];
    row["Query"] = "path=/photos&sort=name";
    row["ClientAddress"] = "192.168.1.20:51234";
    row["ServerAddress"] = "192.168.1.10:10001";
    row["User"] = "owner";
    row["Secure"] = false;
    row["Port"] = 10001;
    row["Offset"] = 0ULL;
    row["Size"] = 4096u;
    row["Scale"] = 1.0;
    row["Stamp"] = 1323000000LL;
    return message;
}

void roundTrip(benchmark::State& state, const Message& message) {
    for (auto _ : state) {
        RawDataPtr raw;
        message.flatten(raw);
        Message back(raw->getRawData(), raw->getTotalBytes());
        benchmark::DoNotOptimize(back.getRawData());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(message.messageLength()));
}

void BM_RoundTripTenFields(benchmark::State& state) { roundTrip(state, messageWithSmallFields()); }

void BM_RoundTripRawBlock(benchmark::State& state) {
    roundTrip(state, messageWithRawBlock(static_cast<std::size_t>(state.range(0))));
}

}  // namespace

BENCHMARK(BM_RoundTripTenFields);
BENCHMARK(BM_RoundTripRawBlock)->Arg(64 << 10)->Arg(1 << 20);
