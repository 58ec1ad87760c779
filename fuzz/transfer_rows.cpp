// libFuzzer target: the offsets and sizes of a received transfer row ("FILE_TX_REQ") and the
// receiver's rules that take them.
//
// The row comes from a message read from fuzzed bytes, as a peer's message arrives, or from
// fuzzed numbers near the edges of the signed 64-bit range. Reading its fields may only throw
// what the service's frame catches. A piece the receiver takes lies inside a file of at most
// the allowed size, with an end that does not overflow; the chunk requests that follow stay
// inside the piece and reach its end.

#include "TransferProtocol.h"
#include "TransferSupport.h"
#include "orvane/message/Exceptions.h"
#include "orvane/message/Message.h"
#include "support/FuzzCheck.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <limits>
#include <vector>

using Orvane::Fuzz::require;
using namespace Orvane;
namespace Transfer = Orvane::Core::Transfer;

namespace {

/// A number near an edge that matters, or any.
Poco::Int64 edgyNumber(FuzzedDataProvider& input)
{
    const Poco::Int64 max = std::numeric_limits<Poco::Int64>::max();
    const Poco::Int64 near = input.ConsumeIntegralInRange<Poco::Int64>(-64, 64);
    switch (input.ConsumeIntegralInRange<int>(0, 4)) {
    case 0:
        return near;
    case 1:
        return max - (near < 0 ? -near : near);
    case 2:
        return (Poco::Int64(1) << input.ConsumeIntegralInRange<int>(0, 62)) + near;
    case 3:
        return std::numeric_limits<Poco::Int64>::min() + (near < 0 ? -near : near);
    default:
        return input.ConsumeIntegral<Poco::Int64>();
    }
}

/// What the receiver does with a piece: takes it only by the rule, then asks for it chunk
/// by chunk as the answers come back whole.
void receive(Poco::Int64 offset, Poco::Int64 size, Poco::Int64 fullSize, Poco::Int64 largest,
             int lan, int wan, bool local)
{
    if (!Transfer::isReceivablePiece(offset, size, fullSize, largest)) return;
    Poco::Int64 end = 0;
    require(offset >= 0 && size >= 0 && !__builtin_add_overflow(offset, size, &end));
    require(end <= fullSize && fullSize <= largest);
    Poco::Int64 current = offset;
    for (int asked = 0; asked < 64 && current < end; ++asked) {
        const Poco::Int64 chunk = Transfer::chunkSize(asked % 3 == 2, local, lan, wan);
        require(chunk >= 1);
        const Poco::Int64 request = Transfer::requestSize(end - current, chunk);
        require(request >= 1 && request <= end - current);
        current += request;
    }
    require(current >= offset && current <= end);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Poco::Logger::root().setLevel(Poco::Message::PRIO_FATAL);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const Poco::Int64 largest = input.ConsumeBool() ? (Poco::Int64(64) << 30) : edgyNumber(input);
    const int lan = input.ConsumeIntegral<int>();
    const int wan = input.ConsumeIntegral<int>();
    const bool local = input.ConsumeBool();
    if (input.ConsumeBool()) {
        receive(edgyNumber(input), edgyNumber(input), edgyNumber(input), largest, lan, wan, local);
        return 0;
    }
    const std::vector<std::uint8_t> bytes = input.ConsumeRemainingBytes<std::uint8_t>();
    try {
        Data::MessagePtr message(new Data::Message(bytes.data(), bytes.size()));
        Data::VariantRow& row = Transfer::requestRow(message);
        receive(Transfer::numberField(row, Transfer::kPieceOffset),
                Transfer::numberField(row, Transfer::kPieceSize),
                Transfer::numberField(row, Transfer::kFullSize), largest, lan, wan, local);
    } catch (const Poco::Exception&) {
        // A message that does not read, or a field missing or of another type: the frame
        // logs it and serves the next message.
    } catch (const Orvane::Exception&) {
    }
    return 0;
}
