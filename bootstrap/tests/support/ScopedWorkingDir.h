#pragma once
// Makes a folder the process's working folder for one test.

#include <unistd.h>

#include <climits>
#include <stdexcept>
#include <string>

namespace Orvane {
namespace Test {

/// Changes the working folder while it lives and changes back when it goes.
class ScopedWorkingDir {
public:
    explicit ScopedWorkingDir(const std::string& folder)
    {
        char old[PATH_MAX];
        if (!getcwd(old, sizeof(old))) throw std::runtime_error("getcwd failed");
        _old = old;
        if (chdir(folder.c_str()) != 0) throw std::runtime_error("chdir failed: " + folder);
    }
    ~ScopedWorkingDir() { (void)chdir(_old.c_str()); }
    ScopedWorkingDir(const ScopedWorkingDir&) = delete;
    ScopedWorkingDir& operator=(const ScopedWorkingDir&) = delete;

private:
    std::string _old;
};

}  // namespace Test
}  // namespace Orvane
