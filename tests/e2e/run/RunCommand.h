#pragma once
// RunCommand: scripts/run started as a user starts it (--no-build, on the test's build
// folder), or another command that starts Orvane (the desktop's log-on entry), with a home
// folder of its own, until it is stopped with SIGTERM as Ctrl-C would.

#include "support/ChildProcess.h"
#include "support/HttpRequest.h"
#include "support/ProgramOutput.h"
#include "support/TestSupport.h"

#include <Poco/Pipe.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Orvane {
namespace Test {

class RunCommand {
public:
    /// Starts `program` with `args`, HOME and the XDG folders below `home`, a headless shell
    /// and an "xdg-open" that does nothing; waits until it prints "Orvane is running: "
    /// (throws with its output when it ends first or after two minutes).
    RunCommand(const std::string& program, const std::vector<std::string>& args,
               const std::string& home, int httpPort);
    /// scripts/run with `args` after "--no-build --build-dir <build>".
    static std::unique_ptr<RunCommand> script(std::vector<std::string> args,
                                              const std::string& home, int httpPort);
    ~RunCommand();
    RunCommand(const RunCommand&) = delete;
    RunCommand& operator=(const RunCommand&) = delete;

    /// Everything the command printed so far (its own lines and the program's).
    std::string output() const;
    /// curl on "http://127.0.0.1:<port>" + `target` with the command's own cookie jar.
    HttpReply curl(const std::string& target, const std::vector<std::string>& args = {}) const;
    /// A POST of form fields (url-encoded by curl).
    HttpReply post(const std::string& target,
                   const std::vector<std::pair<std::string, std::string>>& fields) const;
    /// Creates the profile `name` and logs it in; throws when either fails.
    void createAndLogIn(const std::string& name, const std::string& password);
    /// Ends the command with SIGTERM (it stops the program and its stand-in) and returns its
    /// exit code; later calls return the same.
    int stop();

private:
    int _port;
    TempDir _jar;
    Poco::Pipe _out;
    std::unique_ptr<ChildProcess> _child;
    ProgramOutput _output;
    bool _stopped = false;
    int _status = -1;
};

}  // namespace Test
}  // namespace Orvane
