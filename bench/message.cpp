// Message round trips: flatten() into a fresh buffer, then the reader over those bytes. The
// large one is measured beside its floor, two memcpy()s of the raw block into two freshly
// allocated buffers, in the same run; "ratio" is the floor's time over the round trip's (aim:
// at least 0.9 at 1 MiB).

#include "orvane/message/Message.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

using namespace Orvane::Data;

namespace {

Message messageWithRawBlock(std::size_t bytes)
{
    Message message("CoreFTS", "CoreFTS", "CHUNK");
    std::vector<unsigned char> block(bytes, 0x5A);
    message.setRawData(block.data(), block.size());
    message["Chunk"]["Offset"] = 0ULL;
    return message;
}

Message messageWithSmallFields()
{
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

void roundTripOnce(const Message& message)
{
    RawDataPtr raw;
    message.flatten(raw);
    Message back(raw->getRawData(), raw->getTotalBytes());
    benchmark::DoNotOptimize(back.getRawData());
}

void roundTrip(benchmark::State& state, const Message& message)
{
    for (auto _ : state) roundTripOnce(message);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(message.messageLength()));
}

void BM_RoundTripTenFields(benchmark::State& state) { roundTrip(state, messageWithSmallFields()); }

void BM_RoundTripRawBlock(benchmark::State& state)
{
    roundTrip(state, messageWithRawBlock(static_cast<std::size_t>(state.range(0))));
}

// Each iteration: one round trip, then two memcpy()s of the same raw block, each into a
// buffer allocated for it (the least a round trip has to do), timed apart.
void BM_RoundTripAgainstTwoMemcpy(benchmark::State& state)
{
    const std::size_t bytes = static_cast<std::size_t>(state.range(0));
    const Message message = messageWithRawBlock(bytes);
    const unsigned char* block = message.getRawData();
    double roundTripSeconds = 0, memcpySeconds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        roundTripOnce(message);
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        roundTripSeconds += took.count();
        state.SetIterationTime(took.count());

        start = std::chrono::steady_clock::now();
        {
            std::unique_ptr<unsigned char[]> first(new unsigned char[bytes]);
            std::memcpy(first.get(), block, bytes);
            std::unique_ptr<unsigned char[]> second(new unsigned char[bytes]);
            std::memcpy(second.get(), first.get(), bytes);
            benchmark::DoNotOptimize(second.get());
            benchmark::ClobberMemory();
        }
        took = std::chrono::steady_clock::now() - start;
        memcpySeconds += took.count();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["roundtrip_us"] = roundTripSeconds / n * 1e6;
    state.counters["two_memcpy_us"] = memcpySeconds / n * 1e6;
    state.counters["ratio"] = memcpySeconds / roundTripSeconds;
}

}  // namespace

BENCHMARK(BM_RoundTripTenFields);
BENCHMARK(BM_RoundTripRawBlock)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_RoundTripAgainstTwoMemcpy)->Arg(1 << 20)->UseManualTime()->MinTime(2.0);
