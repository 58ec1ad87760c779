#pragma once
// Small helpers of the message-area tests: the bytes of a buffer as a string, and a buffer
// over a string's bytes.

#include "orvane/message/RawData.h"

#include <string>

namespace Orvane {
namespace Test {

/// Every byte of the buffer, whatever its cursor.
inline std::string bytesOf(const Data::RawData& raw)
{
    return std::string(reinterpret_cast<const char*>(raw.getRawData()),
                       static_cast<std::size_t>(raw.getTotalBytes()));
}

/// An owned buffer holding a copy of the bytes, cursor at the start.
inline Data::RawDataPtr bufferOf(const std::string& bytes)
{
    return Data::RawDataPtr(new Data::RawData(reinterpret_cast<const unsigned char*>(bytes.data()),
                                              bytes.size(), true));
}

/// The unsigned bytes of a string.
inline const unsigned char* ubytes(const std::string& bytes)
{
    return reinterpret_cast<const unsigned char*>(bytes.data());
}

}  // namespace Test
}  // namespace Orvane
