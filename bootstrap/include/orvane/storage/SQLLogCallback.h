#pragma once
// A database hook that traces every row change to the root logger.

#include "orvane/storage/wxSQLite3Hook.h"

namespace Orvane {
namespace Misc {

/// Update hook that writes one trace line per changed row, e.g.
/// "SQL:INSERT row 5 in table CONFIG of database main". Active only where code hands it to
/// `wxSQLite3Database::SetUpdateHook`.
class SQLLogCallback : public wxSQLite3Hook {
public:
    /// Writes the line for a row change to the root logger at trace level; types other than
    /// delete (9), insert (18) and update (23) get no operation text.
    void UpdateCallback(wxUpdateType type, const std::string& database, const std::string& table,
                        long long rowid) override;
    /// The line that `UpdateCallback` writes.
    static std::string describe(int type, const std::string& database, const std::string& table,
                                long long rowid);
};

}  // namespace Misc
}  // namespace Orvane
