// A plug-in with three services registered as B::Z, A::Y, B::A (not in byte order) and all
// five texts.

#include "TestService.h"

namespace B {
struct Z : TestPlugin::Service {
    Z() : TestPlugin::Service("B::Z") {}
};
struct A : TestPlugin::Service {
    A() : TestPlugin::Service("B::A") {}
};
}  // namespace B

namespace A {
struct Y : TestPlugin::Service {
    Y() : TestPlugin::Service("A::Y") {}
};
}  // namespace A

POCO_BEGIN_MANIFEST(Orvane::System::Service)
POCO_EXPORT_CLASS(B::Z)
POCO_EXPORT_CLASS(A::Y)
POCO_EXPORT_CLASS(B::A)
POCO_END_MANIFEST

extern "C" {
void pocoInitializeLibrary() { TestPlugin::report("initialize library"); }
void pocoUninitializeLibrary() { TestPlugin::report("uninitialize library"); }
const char* GetPluginName() { return "ordered"; }
const char* GetPluginDescription() { return "Three services & <more>"; }
const char* GetPluginVersion() { return "1.2.3.4"; }
const char* GetPluginType() { return "ApplicationPlugin"; }
const char* GetPluginURL() { return "/app/ordered/"; }
}
