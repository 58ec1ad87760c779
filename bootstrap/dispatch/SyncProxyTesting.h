#pragma once
// A seam of the sync proxy for the tests that make its races frequent.

#include <atomic>

namespace Orvane {
namespace System {
namespace Testing {

/// Called (when set) on the delivering thread right after the proxy has queued a reply on
/// its token, before it records the request's end. Null outside tests.
extern std::atomic<void (*)()> syncProxyReplyQueued;

}  // namespace Testing
}  // namespace System
}  // namespace Orvane
