// The steps of a sync cycle that are not built yet: each answers that it did nothing.

#include "FSWorker.h"

namespace Orvane {
namespace Sync {

bool FSWorker::doLock() { return false; }

bool FSWorker::doUnlock() { return false; }

bool FSWorker::doGetSyncDelta(bool& gotDelta)
{
    gotDelta = false;
    return false;
}

bool FSWorker::doDownloadFiles() { return false; }

bool FSWorker::doEndSync() { return false; }

bool FSWorker::doBeginTransaction() { return false; }

bool FSWorker::doSendFiles() { return false; }

bool FSWorker::doEndTransaction() { return false; }

}  // namespace Sync
}  // namespace Orvane
