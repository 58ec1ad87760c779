// A library that the usermanager tests load with dlopen, as a plug-in is loaded. It links
// nothing of the platform: the accessors it calls are the loading program's own.

namespace Orvane {
namespace Misc {
class Settings;
}  // namespace Misc
namespace System {
class UserManager;
}  // namespace System

Misc::Settings* Settings();
System::UserManager* UserManager();
}  // namespace Orvane

extern "C" __attribute__((visibility("default"))) void* probeSettings()
{
    return Orvane::Settings();
}

extern "C" __attribute__((visibility("default"))) void* probeUserManager()
{
    return Orvane::UserManager();
}
