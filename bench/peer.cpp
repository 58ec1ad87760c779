// Peer connections' cryptography, each beside its OpenSSL peer in the same run:
//   BM_EncryptMessageDH / BM_DecryptMessageDH on 64 KiB and 1 MiB beside EVP AES-256-CFB128
//   over the same buffer (a fresh context per call, as ours makes a fresh cipher). Each
//   decryption first copies the sealed bytes back into the buffer, on both sides, and ours
//   also rebuilds the message. Aim: at least 400 MB/s each way and at least 0.7x the peer.
//   BM_AuthGroupRoundTrip: createAuthMessage then checkAuthMessage of a group-role message of
//   1 MiB, beside two EVP passes and a copy. Aim: at least 200 MB/s. A round trip takes two
//   fresh 1 MiB buffers (the sealed bytes, the delivered message's copy); the benchmark runs
//   under the allocator thresholds the program sets at start, which keep such buffers in the
//   heap rather than mapping and faulting them in afresh each round.
//   BM_KeyExchange: a whole exchange (the offer with its fresh 128-bit safe prime, the answer,
//   the agreement) beside BN_generate_prime_ex making a 128-bit safe prime; p50 and p99 of
//   each. Aim: p50 under 20 ms.
#include "ConnectionInfo.h"
#include "GroupPeerProfile.h"
#include "CoreMessageAuthManager.h"
#include "BenchSupport.h"
#include "orvane/platform/AllocatorSettings.h"
#include "orvane/replies/MessageUtil.h"

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace Orvane;

namespace {

using Bench::kGroupID;

using BenchProfile = Bench::GroupPeerProfile;

Core::CoreMessageAuthManager& auth()
{
    static Core::CoreMessageAuthManager manager(std::make_shared<BenchProfile>());
    return manager;
}

// The key of a finished exchange.
const Core::SessionKeyInfoPtr& exchangedKey()
{
    static const Core::SessionKeyInfoPtr key = [] {
        Core::ConnectionInfo initiator(&auth(), true, "a@127.0.0.1", "", "", "", 0, 0, "HAID");
        Core::ConnectionInfo responder(&auth(), false, "b@127.0.0.1", "", "", "", 0, 0, "HAID");
        Data::MessagePtr offer, answer;
        if (!initiator.generateInitatedDHHandshake(offer) ||
            !responder.generateResponseDHHandshake(offer, answer, "a@127.0.0.1") ||
            !initiator.generateSharedSecret(answer, "b@127.0.0.1"))
            throw std::runtime_error("key exchange failed");
        return initiator.getSessionKeyInfo();
    }();
    return key;
}

// A flattened message whose raw data is `size` bytes.
std::vector<unsigned char> flatMessage(std::size_t size)
{
    Data::Message message("bench", "UserManager", "CHUNK");
    std::vector<unsigned char> body(size, 0x5a);
    message.setRawData(body.data(), body.size());
    Data::RawDataPtr flat;
    message.flatten(flat);
    return std::vector<unsigned char>(flat->getRawData(),
                                      flat->getRawData() + flat->getTotalBytes());
}

void evpPass(bool encrypt, const unsigned char* key, const unsigned char* iv, unsigned char* data,
             int length)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int out = 0;
    EVP_CipherInit_ex(ctx, EVP_aes_256_cfb128(), nullptr, key, iv, encrypt ? 1 : 0);
    EVP_CipherUpdate(ctx, data, &out, data, length);
    EVP_CIPHER_CTX_free(ctx);
}

void BM_EncryptMessageDH(benchmark::State& state)
{
    const Core::SessionKeyInfoPtr& key = exchangedKey();
    Data::MessagePtr message(new Data::Message("bench", "UserManager", "CHUNK"));
    std::vector<unsigned char> body(static_cast<std::size_t>(state.range(0)), 0x5a);
    message->setRawData(body.data(), body.size());
    for (auto _ : state) {
        Core::ConnectionInfo::encryptMessageDH(message, key);
        benchmark::DoNotOptimize(message->getRawData());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EncryptMessageDH)->Arg(64 << 10)->Arg(1 << 20)->UseRealTime();

void BM_EVP_AES256CFB128_Encrypt(benchmark::State& state)
{
    const Core::SessionKeyInfoPtr& key = exchangedKey();
    std::vector<unsigned char> body(static_cast<std::size_t>(state.range(0)), 0x5a);
    for (auto _ : state) {
        evpPass(true, key->getKey().data(), key->getIV().data(), body.data(),
                static_cast<int>(body.size()));
        benchmark::DoNotOptimize(body.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EVP_AES256CFB128_Encrypt)->Arg(64 << 10)->Arg(1 << 20)->UseRealTime();

void BM_DecryptMessageDH(benchmark::State& state)
{
    const Core::SessionKeyInfoPtr& key = exchangedKey();
    std::vector<unsigned char> sealed = flatMessage(static_cast<std::size_t>(state.range(0)));
    Data::MessagePtr carrier(new Data::Message);
    carrier->setRawData(sealed.data(), sealed.size());
    Core::ConnectionInfo::encryptMessageDH(carrier, key);
    std::memcpy(sealed.data(), carrier->getRawData(), sealed.size());
    std::vector<unsigned char> buffer(sealed.size());
    for (auto _ : state) {
        std::memcpy(buffer.data(), sealed.data(), sealed.size());
        Data::MessagePtr out;
        Core::ConnectionInfo::decryptMessageDH(buffer.data(),
                                               static_cast<unsigned int>(buffer.size()), out, key);
        if (out->getRawDataLen() != static_cast<Poco::UInt64>(state.range(0)))
            state.SkipWithError("wrong message");
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DecryptMessageDH)->Arg(64 << 10)->Arg(1 << 20)->UseRealTime();

void BM_EVP_AES256CFB128_Decrypt(benchmark::State& state)
{
    const Core::SessionKeyInfoPtr& key = exchangedKey();
    std::vector<unsigned char> sealed = flatMessage(static_cast<std::size_t>(state.range(0)));
    evpPass(true, key->getKey().data(), key->getIV().data(), sealed.data(),
            static_cast<int>(sealed.size()));
    std::vector<unsigned char> buffer(sealed.size());
    for (auto _ : state) {
        std::memcpy(buffer.data(), sealed.data(), sealed.size());
        evpPass(false, key->getKey().data(), key->getIV().data(), buffer.data(),
                static_cast<int>(buffer.size()));
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EVP_AES256CFB128_Decrypt)->Arg(64 << 10)->Arg(1 << 20)->UseRealTime();

void BM_AuthGroupRoundTrip(benchmark::State& state)
{
    const std::string passPhrase = exchangedKey()->getKeyText();
    Data::MessagePtr inner(new Data::Message("bench", "UserManager", "CHUNK"));
    std::vector<unsigned char> body(static_cast<std::size_t>(state.range(0)), 0x5a);
    inner->setRawData(body.data(), body.size());
    inner->setToPeerID(Data::PeerID(std::string("b@127.0.0.1")));
    const Data::MessagePtr wrapper =
        Util::MessageUtil::prepareNetworkMessage(inner, Data::AuthKey::AUTH_ROLE_GROUP, kGroupID);
    Core::CoreMessageAuthManager receiver(std::make_shared<BenchProfile>());
    Util::AttemptsTracker attempts(5, 60, 600);
    for (auto _ : state) {
        Data::MessagePtr sealed, delivered;
        if (!auth().createAuthMessage(wrapper, sealed, passPhrase) ||
            !receiver.checkAuthMessage(sealed, delivered, passPhrase, attempts))
            state.SkipWithError("refused");
        benchmark::DoNotOptimize(delivered.get());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AuthGroupRoundTrip)->Arg(1 << 20)->UseRealTime();

void BM_EVP_TwoPassesAndACopy(benchmark::State& state)
{
    const Core::SessionKeyInfoPtr& key = exchangedKey();
    std::vector<unsigned char> body(static_cast<std::size_t>(state.range(0)), 0x5a);
    for (auto _ : state) {
        std::vector<unsigned char> sealed(body);
        evpPass(true, key->getKey().data(), key->getIV().data(), sealed.data(),
                static_cast<int>(sealed.size()));
        evpPass(false, key->getKey().data(), key->getIV().data(), sealed.data(),
                static_cast<int>(sealed.size()));
        benchmark::DoNotOptimize(sealed.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EVP_TwoPassesAndACopy)->Arg(1 << 20)->UseRealTime();

void BM_KeyExchange(benchmark::State& state)
{
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        Core::ConnectionInfo initiator(&auth(), true, "a@127.0.0.1", "", "", "", 0, 0, "HAID");
        Core::ConnectionInfo responder(&auth(), false, "b@127.0.0.1", "", "", "", 0, 0, "HAID");
        Data::MessagePtr offer, answer;
        if (!initiator.generateInitatedDHHandshake(offer) ||
            !responder.generateResponseDHHandshake(offer, answer, "a@127.0.0.1") ||
            !initiator.generateSharedSecret(answer, "b@127.0.0.1"))
            state.SkipWithError("key exchange failed");
        times.push_back(Bench::millisSince(start));
    }
    state.counters["p50_ms"] = Bench::percentile(times, 50);
    state.counters["p99_ms"] = Bench::percentile(times, 99);
}
BENCHMARK(BM_KeyExchange)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BN_generate_prime_ex_Safe128(benchmark::State& state)
{
    std::vector<double> times;
    BIGNUM* prime = BN_new();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!BN_generate_prime_ex(prime, 128, 1, nullptr, nullptr, nullptr))
            state.SkipWithError("no prime");
        times.push_back(Bench::millisSince(start));
    }
    BN_free(prime);
    state.counters["p50_ms"] = Bench::percentile(times, 50);
    state.counters["p99_ms"] = Bench::percentile(times, 99);
}
BENCHMARK(BM_BN_generate_prime_ex_Safe128)
    ->Iterations(300)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

// The program sets its allocator thresholds at start (AppRunner::init): the messages here are
// sealed and opened under the same ones.
int main(int argc, char** argv)
{
    Orvane::Platform::AllocatorSettings::applyThresholds();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
