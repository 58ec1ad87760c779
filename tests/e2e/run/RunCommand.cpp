/*
 * Starts a program as a child process with its own home folder and talks to the web server it
 * brings up. The constructor prepares the home, launches the child and returns only once the child
 * has printed its running line, so requests can follow at once. Requests go through the curl tool
 * and share one cookie jar, which carries a login over to later calls. Stopping ends the child and
 * keeps its exit status for repeated calls.
 */
#include "RunCommand.h"

#include <Poco/File.h>

#include <map>
#include <stdexcept>

#include <signal.h>
#include <sys/stat.h>

namespace Orvane {
namespace Test {

std::unique_ptr<RunCommand> RunCommand::script(std::vector<std::string> args,
                                               const std::string& home, int httpPort)
{
    args.insert(args.begin(), {"--no-build", "--build-dir", buildPath("ORVANE_BUILD_DIR")});
    return std::unique_ptr<RunCommand>(
        new RunCommand(buildPath("ORVANE_SOURCE_DIR") + "/scripts/run", args, home, httpPort));
}

RunCommand::RunCommand(const std::string& program, const std::vector<std::string>& args,
                       const std::string& home, int httpPort)
    : _port(httpPort)
{
    Poco::File(home + "/bin").createDirectories();
    // This stub does nothing and succeeds. The child finds it before any system xdg-open because
    // home's bin leads its PATH, so no browser opens.
    writeFile(home + "/bin/xdg-open", "#!/bin/sh\nexit 0\n");
    ::chmod((home + "/bin/xdg-open").c_str(), 0755);
    ::mkdir((home + "/runtime").c_str(), 0700);
    // XDG_RUNTIME_DIR must be accessible to its owner alone, hence mode 0700 above.
    std::map<std::string, std::string> env = {
        {"PATH", home + "/bin:/usr/bin:/bin"},  {"HOME", home},
        {"XDG_RUNTIME_DIR", home + "/runtime"}, {"XDG_DATA_HOME", home + "/share"},
        {"XDG_CONFIG_HOME", home + "/config"},  {"ORVANE_SHELL", "headless"}};
    _child.reset(new ChildProcess(program, args, nullptr, &_out, &_out, env));
    // While this process held a write end too, reading the pipe would never reach its end, even
    // after the child exits.
    _out.close(Poco::Pipe::CLOSE_WRITE);
    _output.start(_out, "Orvane is running: ");
    if (!_output.waitForMark(120)) {
        // A constructor that throws gets no destructor call, so the child has to be stopped here.
        const std::string output = _output.text();
        stop();
        throw std::runtime_error(program + " did not start Orvane:\n" + output);
    }
}

RunCommand::~RunCommand() { stop(); }

std::string RunCommand::output() const { return _output.text(); }

HttpReply RunCommand::curl(const std::string& target, const std::vector<std::string>& args) const
{
    // The body goes to a file, leaving only the status code on standard output; without a response
    // curl prints 000, which becomes status 0.
    std::vector<std::string> all = {"-s",         "-S",
                                    "--max-time", "60",
                                    "-o",         _jar.file("body"),
                                    "-w",         "%{http_code}",
                                    "-b",         _jar.file("cookies"),
                                    "-c",         _jar.file("cookies")};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back("http://127.0.0.1:" + std::to_string(_port) + target);
    const ToolResult result = runTool("curl", all);
    HttpReply reply;
    reply.status = std::atoi(result.out.c_str());
    reply.error = result.err;
    reply.body = readFile(_jar.file("body"));
    return reply;
}

// The data options make curl send a POST and encode only the value: {"password", "a&b"} goes out
// as password=a%26b. With no fields it sends a GET.
HttpReply RunCommand::post(const std::string& target,
                           const std::vector<std::pair<std::string, std::string>>& fields) const
{
    std::vector<std::string> args;
    for (const auto& field : fields) {
        args.push_back("--data-urlencode");
        args.push_back(field.first + "=" + field.second);
    }
    return curl(target, args);
}

void RunCommand::createAndLogIn(const std::string& name, const std::string& password)
{
    for (const auto& step :
         {std::make_pair(
              std::string("/core/createprofile"),
              std::vector<std::pair<std::string, std::string>>{{"profile", name},
                                                               {"password", password},
                                                               {"email", name + "@example.com"},
                                                               {"displayname", name}}),
          std::make_pair(std::string("/core/loginprofile"),
                         std::vector<std::pair<std::string, std::string>>{
                             {"profile", name}, {"password", password}})}) {
        // Success is judged by the result in the body, not the HTTP status; a failed creation
        // throws before the login is tried.
        const HttpReply reply = post(step.first, step.second);
        if (reply.body.find("<result>1</result>") == std::string::npos)
            throw std::runtime_error(step.first + " failed: " + std::to_string(reply.status) + " " +
                                     reply.body + reply.error);
    }
}

int RunCommand::stop()
{
    // Once the child has been waited for, its process id may be reused, so a second call must not
    // signal it again.
    if (_stopped) return _status;
    _stopped = true;
    ::kill(_child->id(), SIGTERM);
    _status = _child->wait();
    _output.join();
    return _status;
}

}  // namespace Test
}  // namespace Orvane
