/*
 * Holds the database's lock and a savepoint for one scope, so that several ConfigDb calls are kept
 * or undone together. The work is kept only if release() returns true; without a connection or
 * savepoint it returns false.
 */
#include "orvane/profile/ConfigDbSavepoint.h"

#include "ConfigDbSupport.h"

namespace Orvane {
namespace Misc {

using namespace ConfigDbSupport;

ConfigDb::ScopedSavepoint::ScopedSavepoint(ConfigDb& db) : _lock(db.scopedLock())
{
    if (!db.hasConnection()) return;
    try {
        _guard.reset(new SavepointGuard(*db._db));
    } catch (const wxSQLite3Exception& e) {
        logError("ConfigDb::ScopedSavepoint", e);
    }
}

ConfigDb::ScopedSavepoint::~ScopedSavepoint() = default;

bool ConfigDb::ScopedSavepoint::release()
{
    if (!_guard) return false;
    try {
        _guard->release();
        _guard.reset();
        return true;
    } catch (const wxSQLite3Exception& e) {
        logError("ConfigDb::ScopedSavepoint", e);
        _guard.reset();
        return false;
    }
}

}  // namespace Misc
}  // namespace Orvane
