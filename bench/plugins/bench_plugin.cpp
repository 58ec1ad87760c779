// The plug-in the plug-in benchmarks load: two services that do nothing.

#include "orvane/runner/PluginLibrary.h"

#include <string>

namespace BenchPlugin {

// Quiet answers init, startup and shutdown with true and ignores messages, so loading it costs
// little beyond the loader's own work; First and Second only give it different names.
class Quiet : public Orvane::System::Service {
public:
    explicit Quiet(const char* name) : _name(name) {}
    bool init(const std::string&) override { return true; }
    const std::string& name() const override { return _name; }
    bool startup(Orvane::System::MessageDispatcher*) override { return true; }
    bool shutdown() override { return true; }
    void onMessage(const void*, Orvane::Data::MessagePtr&) override {}

private:
    const std::string _name;
};

struct First : Quiet {
    First() : Quiet("BenchFirst") {}
};
struct Second : Quiet {
    Second() : Quiet("BenchSecond") {}
};

}  // namespace BenchPlugin

// POCO's class loader creates the listed classes with their default constructors, which is why
// each supplies its own name.
POCO_BEGIN_MANIFEST(Orvane::System::Service)
POCO_EXPORT_CLASS(BenchPlugin::First)
POCO_EXPORT_CLASS(BenchPlugin::Second)
POCO_END_MANIFEST

extern "C" {
// C linkage keeps the names unmangled for lookup by string, as BM_Peer_OpenCloseLibrary does with
// this one.
const char* GetPluginName() { return "bench"; }
const char* GetPluginDescription() { return "Benchmark plug-in"; }
const char* GetPluginVersion() { return "1.0.0.0"; }
const char* GetPluginType() { return "ApplicationPlugin"; }
const char* GetPluginURL() { return "/app/bench/"; }
}
