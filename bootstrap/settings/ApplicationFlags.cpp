/*
 * Keeps three process-wide atomic flags, all false at start. In each pair of overloads, the one
 * with an argument stores and the one without reads; storing does nothing beyond setting the flag.
 */
#include "orvane/settings/ApplicationFlags.h"

#include <atomic>

namespace Orvane {

namespace {
std::atomic<bool> g_shutdownRequested(false);
std::atomic<bool> g_restartRequested(false);
std::atomic<bool> g_exiting(false);
}  // namespace

void RequestApplicationShutdown(bool requested) { g_shutdownRequested.store(requested); }
bool RequestApplicationShutdown() { return g_shutdownRequested.load(); }

void RequestApplicationRestart(bool requested) { g_restartRequested.store(requested); }
bool RequestApplicationRestart() { return g_restartRequested.load(); }

void ApplicationExiting(bool exiting) { g_exiting.store(exiting); }
bool ApplicationExiting() { return g_exiting.load(); }

}  // namespace Orvane
