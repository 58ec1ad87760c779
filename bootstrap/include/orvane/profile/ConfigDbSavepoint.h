#pragma once
// ConfigDb::ScopedSavepoint: several profile-database operations that land together.

#include "orvane/profile/ConfigDb.h"
#include "orvane/profile/SavepointGuard.h"

#include <memory>

namespace Orvane {
namespace Misc {

/// Holds the database's lock and a savepoint from construction to destruction. The
/// operations called meanwhile keep their own answers; `release` keeps their writes, and
/// without it (a failed step, an early return, an exception) the destructor rolls every one
/// of them back. Without a connection nothing is opened and `release` answers false.
class ConfigDb::ScopedSavepoint {
public:
    explicit ScopedSavepoint(ConfigDb& db);
    /// Rolls back unless released; lets no error escape.
    ~ScopedSavepoint();
    ScopedSavepoint(const ScopedSavepoint&) = delete;
    ScopedSavepoint& operator=(const ScopedSavepoint&) = delete;

    /// Keeps the writes since construction; false (everything then rolled back) without a
    /// connection, when the savepoint could not be opened or released, or after `release`.
    bool release();

private:
    ScopedLock _lock;
    std::unique_ptr<SavepointGuard> _guard;
};

}  // namespace Misc
}  // namespace Orvane
