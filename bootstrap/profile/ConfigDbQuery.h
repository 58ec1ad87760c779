#pragma once
// Helpers of the invitation, mail, access-list, guest and annotation operations of the
// profile database.

#include "ConfigDbSupport.h"

#include "orvane/storage/wxSQLite3Database.h"
#include "orvane/storage/wxSQLite3ResultSet.h"
#include "orvane/storage/wxSQLite3StatementBuffer.h"

#include <string>

namespace Orvane {
namespace Misc {
namespace ConfigDbSupport {

/// Logs "<operation>:<message>" (the operation's qualified name, no blank), at error level.
inline void logError(const char* operation, const wxSQLite3Exception& e) {
    logger().error(std::string(operation) + ":" + e.GetMessage());
}

/// Runs the query and tells whether it returned a row; database errors reach the caller.
inline bool hasRow(wxSQLite3Database& db, const wxSQLite3StatementBuffer& sql) {
    wxSQLite3ResultSet rs = db.ExecuteQuery(sql);
    const bool found = rs.NextRow();
    rs.Finalize();
    return found;
}

}  // namespace ConfigDbSupport
}  // namespace Misc
}  // namespace Orvane
