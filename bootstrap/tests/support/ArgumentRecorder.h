#pragma once
// A script that records the arguments it was started with, for tests of program launches.

#include "support/TestSupport.h"

#include <Poco/File.h>

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>

namespace Orvane {
namespace Test {

/// Writes `folder`/`name`, a shell script that writes each of its arguments on a line of
/// `folder`/`name`.args and then renames that file to `folder`/`name`.done, so that a reader
/// never sees half of it.
class ArgumentRecorder {
public:
    ArgumentRecorder(const std::string& folder, const std::string& name)
        : _script(folder + "/" + name), _done(_script + ".done")
    {
        const std::string out = _script + ".args";
        writeFile(_script, "#!/bin/sh\n"
                           "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                               out +
                               "'\n"
                               "mv '" +
                               out + "' '" + _done + "'\n");
        chmod(_script.c_str(), 0755);
    }

    /// The script's path.
    const std::string& script() const { return _script; }

    /// The recorded arguments, one per line, once the script has run; "" when it has not
    /// run within ten seconds. (The child runs on its own clock; this only waits for it.)
    std::string arguments() const
    {
        for (int i = 0; i < 2000 && !Poco::File(_done).exists(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return readFile(_done);
    }

private:
    std::string _script;
    std::string _done;
};

}  // namespace Test
}  // namespace Orvane
