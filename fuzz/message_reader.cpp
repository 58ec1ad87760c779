// libFuzzer target: the message reader on arbitrary bytes.
//
// The reader may only succeed, throw MessageSerializationFailed (carrying an error log that
// holds the input) or raise the assertion for a string without its NUL. A message it reads
// must flatten and read back to the same bytes.

#include "orvane/message/ErrorLog.h"
#include "orvane/message/Message.h"
#include "orvane/message/Exceptions.h"
#include "support/FuzzCheck.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

using Orvane::Fuzz::require;
using namespace Orvane::Data;

namespace {

bool sameBytes(const RawData& a, const RawData& b)
{
    return a.getTotalBytes() == b.getTotalBytes() &&
           (a.getTotalBytes() == 0 ||
            std::memcmp(a.getRawData(), b.getRawData(), a.getTotalBytes()) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Poco::Logger::setLevel("", Poco::Message::PRIO_FATAL);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        Message message(data, size);
        RawDataPtr first;
        message.flatten(first);
        Message again(first->getRawData(), first->getTotalBytes());
        RawDataPtr second;
        again.flatten(second);
        require(sameBytes(*first, *second));
    } catch (const MessageSerializationFailed& e) {
        require(e.rawData() != nullptr);
        Orvane::Util::ErrorLog log(e.rawData()->getRawData(), e.rawData()->getTotalBytes());
        require(log.getReason() == "Message Deserialization Failed");
        require(log.getErrorRecordsVector().size() == 1);
        const RawDataPtr& kept = log.getErrorRecordsVector().front()->getData();
        require(size == 0 ? !kept
                          : kept && kept->getTotalBytes() == size &&
                                std::memcmp(kept->getRawData(), data, size) == 0);
    } catch (const Poco::AssertionViolationException&) {
        // a string whose counted bytes do not end in NUL
    }
    return 0;
}
