#pragma once
// Sets or unsets environment variables for one test and restores them afterwards.

#include <cstdlib>
#include <map>
#include <string>

namespace Orvane {
namespace Test {

/// Changes environment variables while it lives; every variable it touched gets its old
/// value (or absence) back when it goes.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ~ScopedEnv()
    {
        for (const auto& entry : _saved) {
            if (entry.second.first)
                setenv(entry.first.c_str(), entry.second.second.c_str(), 1);
            else
                unsetenv(entry.first.c_str());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    void set(const std::string& name, const std::string& value)
    {
        remember(name);
        setenv(name.c_str(), value.c_str(), 1);
    }
    void unset(const std::string& name)
    {
        remember(name);
        unsetenv(name.c_str());
    }

private:
    void remember(const std::string& name)
    {
        if (_saved.count(name)) return;
        const char* old = std::getenv(name.c_str());
        _saved[name] = {old != nullptr, old ? std::string(old) : std::string()};
    }

    std::map<std::string, std::pair<bool, std::string>> _saved;
};

}  // namespace Test
}  // namespace Orvane
