#include "orvane/profile/SavepointGuard.h"

#include "orvane/storage/wxSQLite3Database.h"
#include "orvane/storage/wxSQLite3Exception.h"

#include <Poco/Logger.h>

#include <atomic>

namespace Orvane {
namespace Misc {

namespace {

// Savepoint names only need to differ between guards alive at once; a process-wide
// counter makes every name distinct.
std::string nextSavepointName()
{
    static std::atomic<unsigned long> counter(0);
    return "orvane_sp_" + std::to_string(++counter);
}

}  // namespace

SavepointGuard::SavepointGuard(wxSQLite3Database& db)
    : _db(db), _name(nextSavepointName()), _done(false)
{
    _db.ExecuteUpdate("SAVEPOINT " + _name + ";");
}

SavepointGuard::~SavepointGuard()
{
    try {
        rollback();
    } catch (const wxSQLite3Exception& e) {
        Poco::Logger::get("UserManager").error(e.GetMessage());
    } catch (...) {
        Poco::Logger::get("UserManager").error("SavepointGuard: rollback failed");
    }
}

void SavepointGuard::release()
{
    if (_done) return;
    _db.ExecuteUpdate("RELEASE " + _name + ";");
    _done = true;
}

void SavepointGuard::rollback()
{
    if (_done) return;
    _done = true;
    try {
        _db.ExecuteUpdate("ROLLBACK TO " + _name + ";");
    } catch (...) {
        // Still end the savepoint, so that no transaction stays open.
        try {
            _db.ExecuteUpdate("RELEASE " + _name + ";");
        } catch (...) {
        }
        throw;
    }
    _db.ExecuteUpdate("RELEASE " + _name + ";");
}

}  // namespace Misc
}  // namespace Orvane
