#pragma once
// The process-wide dispatchers and system services of the dispatch area.

#include "orvane/dispatch/DeferredDispatcher.h"
#include "orvane/dispatch/MessageDispatcher.h"
#include "orvane/dispatch/StatsService.h"
#include "orvane/dispatch/SyncProxyService.h"

namespace Orvane {

/// The main dispatcher: created on first use (exactly once when several threads ask at the
/// same moment), its thread running when the call returns; never null. Stopped and deleted
/// when the library is unloaded.
System::MessageDispatcher* Dispatcher();
/// The deferred dispatcher, created and kept in the same way.
System::DeferredDispatcher* DeferredDispatcher();
/// The sync proxy service (not started: the application runner starts it).
System::SyncProxyService* SyncProxyService();
/// The statistics service (not started: the application runner starts it).
System::StatsService* StatsService();

}  // namespace Orvane
