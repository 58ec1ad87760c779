#pragma once
// Small helpers shared by the table operations of the profile database.

#include "orvane/message/RawData.h"
#include "orvane/storage/wxSQLite3Exception.h"
#include "orvane/storage/wxSQLite3ResultSet.h"

#include <Poco/Logger.h>

#include <string>

namespace Orvane {
namespace Misc {
namespace ConfigDbSupport {

/// The logger of the profile database's messages: "UserManager".
inline Poco::Logger& logger() { return Poco::Logger::get("UserManager"); }

/// Logs the error's message alone, at error level.
inline void logError(const wxSQLite3Exception& e) { logger().error(e.GetMessage()); }

/// A new buffer holding a copy of the blob column's bytes (zero bytes for NULL or empty).
inline Data::RawDataPtr readBlob(wxSQLite3ResultSet& rs, const std::string& column) {
    int length = 0;
    const unsigned char* bytes = rs.GetBlob(column, length);
    return Data::RawDataPtr(new Data::RawData(bytes, length > 0 ? length : 0, true));
}

}  // namespace ConfigDbSupport
}  // namespace Misc
}  // namespace Orvane
