// A plug-in whose service takes its name from the library testdep, which it links without
// a search path: it loads only when testdep was loaded before it.

#include "TestService.h"

extern "C" const char* TestDepName();

namespace Dep {
struct Service : TestPlugin::Service {
    Service() : TestPlugin::Service(TestDepName()) {}
};
}  // namespace Dep

POCO_BEGIN_MANIFEST(Orvane::System::Service)
POCO_EXPORT_CLASS(Dep::Service)
POCO_END_MANIFEST

extern "C" const char* GetPluginName() { return "needsdep"; }
