#pragma once
// The service of the test plug-ins: reports every call on the logger "TestPlugin" and does
// what the environment variable ORVANE_TEST_PLUGIN_SCRIPT tells it to.
//
// The script is a list of "operation:class=outcome" items separated by ";", for example
// "startup:B::A=false;shutdown:B::A=poco". Operations: init, startup, shutdown. Outcomes:
// false (return false), poco (throw Poco::IOException), std (throw std::runtime_error),
// orvane (throw Orvane::Exception), int (throw an int). Anything not named returns true.

#include "orvane/message/Exceptions.h"
#include "orvane/runner/PluginLibrary.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace TestPlugin {

inline void report(const std::string& line) { Poco::Logger::get("TestPlugin").information(line); }

/// What the script says for this operation of this class ("" when nothing).
inline std::string outcome(const std::string& operation, const std::string& className)
{
    const char* script = std::getenv("ORVANE_TEST_PLUGIN_SCRIPT");
    if (!script) return std::string();
    const std::string text = std::string(";") + script + ";";
    const std::string key = ";" + operation + ":" + className + "=";
    const std::string::size_type at = text.find(key);
    if (at == std::string::npos) return std::string();
    const std::string::size_type start = at + key.size();
    return text.substr(start, text.find(';', start) - start);
}

/// Returns or throws as the script says.
inline bool act(const std::string& operation, const std::string& className)
{
    const std::string what = outcome(operation, className);
    if (what == "false") return false;
    if (what == "poco") throw Poco::IOException("poco " + operation);
    if (what == "std") throw std::runtime_error("std " + operation);
    if (what == "orvane") throw Orvane::Exception("orvane " + operation);
    if (what == "int") throw 7;
    return true;
}

/// A service whose name is its class name.
class Service : public Orvane::System::Service {
public:
    explicit Service(const std::string& className) : _name(className)
    {
        report("construct " + _name);
    }
    ~Service() override { report("destroy " + _name); }

    bool init(const std::string& path) override
    {
        report("init " + _name + " [" + path + "]");
        return act("init", _name);
    }
    const std::string& name() const override { return _name; }
    bool startup(Orvane::System::MessageDispatcher*) override
    {
        report("startup " + _name);
        return act("startup", _name);
    }
    bool shutdown() override
    {
        report("shutdown " + _name);
        return act("shutdown", _name);
    }
    void onMessage(const void*, Orvane::Data::MessagePtr&) override {}

private:
    std::string _name;
};

}  // namespace TestPlugin
