#pragma once
// What the files of the file-transfer service share: its logger and the readers of its row.

#include "TransferProtocol.h"

#include "orvane/message/Message.h"
#include "orvane/message/VariantRow.h"

#include <Poco/Checksum.h>
#include <Poco/Logger.h>
#include <Poco/Types.h>

#include <string>

namespace Orvane {
namespace Core {
namespace Transfer {

/// The logger "CoreFTS" of every line the service writes.
inline Poco::Logger& transferLogger() { return Poco::Logger::get("CoreFTS"); }

/// The row "FILE_TX_REQ" of a message (made empty when absent).
inline Data::VariantRow& requestRow(const Data::MessagePtr& message) { return (*message)[kRow]; }

/// A text field of the row; a missing field or one of another type throws.
inline std::string textField(Data::VariantRow& row, const char* name)
{
    return row[name].getString();
}

/// A signed 64-bit field of the row; a missing field or one of another type throws.
inline Poco::Int64 numberField(Data::VariantRow& row, const char* name)
{
    return static_cast<Poco::Int64>(row[name].getInt64());
}

/// The checksum text of the bytes: the one getFileCRC gives for a range of a file that holds
/// them (the decimal CRC-32).
inline std::string bytesChecksum(const unsigned char* data, Poco::UInt64 length)
{
    Poco::Checksum crc(Poco::Checksum::TYPE_CRC32);
    crc.update(reinterpret_cast<const char*>(data), static_cast<unsigned>(length));
    return std::to_string(crc.checksum());
}

/// A signed 64-bit value as the row holds it.
inline Data::VariantField number(Poco::Int64 value)
{
    return Data::VariantField(static_cast<long long>(value));
}

}  // namespace Transfer
}  // namespace Core
}  // namespace Orvane
