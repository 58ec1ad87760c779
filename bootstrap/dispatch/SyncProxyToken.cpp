#include "orvane/dispatch/SyncProxyToken.h"

namespace Orvane {
namespace System {

SyncProxyToken::SyncProxyToken() : cancelled(false), complete(false) {}

}  // namespace System
}  // namespace Orvane
