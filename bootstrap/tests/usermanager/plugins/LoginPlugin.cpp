// An application plug-in for the login tests, loaded into the test program, whose exports it
// uses (it links nothing of the platform). Copied into a plug-in folder as "<name>/<name>.so",
// its one service takes the folder's name as its own and registers with the dispatcher while
// started. When the folder holds a file "fail" whose text is "init" or "start", that step
// fails. When it holds a file "readprofile", starting and stopping read the profile under
// its lock, as plug-ins do, so that a caller that takes the locks in the wrong order deadlocks
// (and ThreadSanitizer reports the inversion). When it holds a file "joinreader", stopping
// also waits for a thread of its own that reads the profile under its lock, as a plug-in does
// whose stop waits for its threads: a caller that stops it while holding the profile lock
// deadlocks.

#include "orvane/dispatch/MessageDispatcher.h"
#include "orvane/dispatch/MessageEventInfo.h"
#include "orvane/profile/ManagerOwner.h"
#include "orvane/profile/ProfileManager.h"
#include "orvane/runner/PluginLibrary.h"

#include <Poco/Delegate.h>

#include <fstream>
#include <string>
#include <thread>

namespace {

class LoginService : public Orvane::System::Service {
public:
    bool init(const std::string& folder) override
    {
        std::string trimmed = folder;
        while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
        _name = trimmed.substr(trimmed.find_last_of('/') + 1);
        std::ifstream in((trimmed + "/fail").c_str());
        std::getline(in, _fail);
        _readProfile = std::ifstream((trimmed + "/readprofile").c_str()).good();
        _joinReader = std::ifstream((trimmed + "/joinreader").c_str()).good();
        return _fail != "init";
    }
    const std::string& name() const override { return _name; }
    bool startup(Orvane::System::MessageDispatcher* dispatcher) override
    {
        readProfile();
        if (_fail == "start") return false;
        _dispatcher = dispatcher;
        Orvane::System::MessageEventInfoPtr info(new Orvane::System::MessageEventInfo);
        info->event() += Poco::delegate(this, &LoginService::onMessage);
        return _dispatcher->registerMessageHandler(this, info);
    }
    bool shutdown() override
    {
        readProfile();
        if (_joinReader) std::thread([this] { readProfile(true); }).join();
        if (_dispatcher) _dispatcher->unRegisterMessageHandler(this);
        _dispatcher = nullptr;
        return true;
    }
    void onMessage(const void*, Orvane::Data::MessagePtr&) override {}

private:
    void readProfile(bool always = false) const
    {
        if (!_readProfile && !always) return;
        Orvane::Data::ManagerOwner* owner = Orvane::Data::ManagerOwner::get();
        if (!owner) return;
        Orvane::Data::ProfileManager::Lock lock = owner->getProfileManager()->scopedLock();
        owner->getProfileManager()->isProfileLoggedIn();
    }

    std::string _name = "loginplugin";
    std::string _fail;
    bool _readProfile = false;
    bool _joinReader = false;
    Orvane::System::MessageDispatcher* _dispatcher = nullptr;
};

}  // namespace

POCO_BEGIN_MANIFEST(Orvane::System::Service)
POCO_EXPORT_CLASS(LoginService)
POCO_END_MANIFEST

extern "C" {
ORVANE_PLUGIN_API const char* GetPluginName() { return "loginplugin"; }
ORVANE_PLUGIN_API const char* GetPluginDescription() { return "Login test plug-in"; }
ORVANE_PLUGIN_API const char* GetPluginVersion() { return "1.0.0.0"; }
ORVANE_PLUGIN_API const char* GetPluginType() { return "ApplicationPlugin"; }
ORVANE_PLUGIN_API const char* GetPluginURL() { return "/app/loginplugin/"; }
}
