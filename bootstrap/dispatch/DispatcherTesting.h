#pragma once
// A seam of the dispatchers for the tests that record what is posted without a dispatcher
// thread in between.

#include "orvane/message/Message.h"

#include <atomic>

namespace Orvane {
namespace System {
namespace Testing {

/// Called (when set) on the posting thread with each message posted to a dispatcher,
/// ordinary or urgent, before it is queued; a true answer takes the message, which is then
/// not queued. Null outside tests.
extern std::atomic<bool (*)(const Data::MessagePtr&)> postTaken;

}  // namespace Testing
}  // namespace System
}  // namespace Orvane
