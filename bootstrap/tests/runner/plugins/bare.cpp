// A plug-in with one service, a singleton, and none of the five texts.

#include "TestService.h"

namespace Bare {
struct Only : TestPlugin::Service {
    Only() : TestPlugin::Service("Bare::Only") {}
};
}  // namespace Bare

POCO_BEGIN_MANIFEST(Orvane::System::Service)
POCO_EXPORT_SINGLETON(Bare::Only)
POCO_END_MANIFEST
