// libFuzzer target: the variant-table reader on arbitrary bytes.
//
// The reader may only succeed, return false or raise the assertion for a string without its
// NUL. A table it reads must write exactly getSize() bytes, and those bytes must read back to
// a table that writes the same bytes.

#include "orvane/message/VariantTable.h"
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

RawDataPtr written(const VariantTable& table)
{
    RawDataPtr raw(new RawData(table.getSize()));
    require(table.write(raw));
    require(raw->getRemainingBytes() == 0);
    raw->reset();
    return raw;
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
        RawDataPtr input(new RawData(data, size, false));
        VariantTable table;
        if (!table.read(input)) return 0;
        RawDataPtr first = written(table);
        VariantTable again;
        require(again.read(first));
        RawDataPtr second = written(again);
        require(first->getTotalBytes() == second->getTotalBytes() &&
                std::memcmp(first->getRawData(), second->getRawData(),
                            static_cast<size_t>(first->getTotalBytes())) == 0);
    } catch (const Poco::AssertionViolationException&) {
        // a string whose counted bytes do not end in NUL
    }
    return 0;
}
