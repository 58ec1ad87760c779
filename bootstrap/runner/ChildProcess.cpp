/*
 * Runs a program through Platform::PipedProcess with the parent's environment and standard
 * streams, and passes waiting and killing on to that object.
 */
#include "runner/ChildProcess.h"

#include <Poco/Exception.h>

#include <cstring>

namespace Orvane {
namespace Plugin {

namespace {

Platform::PipedProcess::Options inheritingAll(const std::vector<std::string>& args)
{
    Platform::PipedProcess::Options options;
    options.arguments = args;
    options.inheritEnvironment = true;
    options.input = Platform::PipedProcess::Stream::Inherit;
    options.output = Platform::PipedProcess::Stream::Inherit;
    options.error = Platform::PipedProcess::Stream::Inherit;
    return options;
}

}  // namespace

// The program starts in the initializer list, so only a function try block can catch its failure
// and put the program name in front of the reason.
ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args)
try : _process(program, inheritingAll(args)) {
} catch (const Poco::SystemException& e) {
    // The caller's log names the program and the reason only.
    throw Poco::SystemException(program + ": " + std::strerror(e.code()), e.code());
}

ChildProcess::~ChildProcess() { kill(); }

bool ChildProcess::waitFor(long timeoutMs)
{
    // A negative timeout counts as zero: -5 gives a wait of 0 ms.
    return _process.waitFor(std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs));
}

void ChildProcess::kill() { _process.kill(); }

}  // namespace Plugin
}  // namespace Orvane
