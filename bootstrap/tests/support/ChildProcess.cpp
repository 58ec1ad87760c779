/*
 * Starts a program with posix_spawn and collects how it ended. The constructor describes the
 * child's descriptors and signal state, builds its argument and environment arrays, spawns it and
 * then gives up the pipe ends the child uses. The destructor goes through wait(), which reaps the
 * child once and keeps the result for later calls.
 */
#include "support/ChildProcess.h"

#include <errno.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

extern char** environ;

namespace Orvane {
namespace Test {

namespace {

/// Frees the spawn attributes and file actions when it goes.
struct SpawnSetup {
    SpawnSetup()
    {
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup()
    {
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attributes);
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

/// The test's environment with `env` set over it, as "NAME=value" texts.
std::vector<std::string> environmentWith(const std::map<std::string, std::string>& env)
{
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string text(*entry);
        // An overridden name is dropped here so that it does not appear twice: with PATH set to
        // /x, the inherited PATH=/usr/bin is skipped and PATH=/x is added below.
        if (!env.count(text.substr(0, text.find('=')))) entries.push_back(text);
    }
    for (const auto& setting : env) entries.push_back(setting.first + "=" + setting.second);
    return entries;
}

// The pointers lead into `texts`, which must stay alive and unchanged until the spawn call
// returns. The closing null marks the end of the array.
std::vector<char*> pointersTo(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(&text[0]);
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           Poco::Pipe* in, Poco::Pipe* out, Poco::Pipe* err,
                           const std::map<std::string, std::string>& env)
{
    SpawnSetup setup;
    // File actions run in the order they are added, so the pipe ends are copied to 0, 1 and 2
    // before everything from 3 up is closed.
    if (in) ::posix_spawn_file_actions_adddup2(&setup.actions, in->readHandle(), 0);
    if (out) ::posix_spawn_file_actions_adddup2(&setup.actions, out->writeHandle(), 1);
    if (err) ::posix_spawn_file_actions_adddup2(&setup.actions, err->writeHandle(), 2);
    ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    // The child starts with the default signal handling, as after exec from a fresh shell.
    sigset_t all;
    ::sigemptyset(&all);
    ::posix_spawnattr_setsigmask(&setup.attributes, &all);
    // A signal ignored by the parent would stay ignored across exec. Both signal settings take
    // effect only through the flags set below.
    sigset_t defaults;
    ::sigfillset(&defaults);
    ::posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    ::posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> argTexts{program};
    argTexts.insert(argTexts.end(), args.begin(), args.end());
    std::vector<char*> argv = pointersTo(argTexts);
    std::vector<std::string> envTexts = environmentWith(env);
    std::vector<char*> envp = pointersTo(envTexts);
    const int failed = program.find('/') == std::string::npos
                           ? ::posix_spawnp(&_pid, program.c_str(), &setup.actions,
                                            &setup.attributes, argv.data(), envp.data())
                           : ::posix_spawn(&_pid, program.c_str(), &setup.actions,
                                           &setup.attributes, argv.data(), envp.data());
    // The spawn functions return the error number. Throwing here means the destructor does not
    // run, so there is no wait for a child that never started.
    if (failed != 0)
        throw std::runtime_error("cannot start " + program + ": " + ::strerror(failed));
    // The child's ends are the child's alone now.
    if (in) in->close(Poco::Pipe::CLOSE_READ);
    // A reader sees end of file only once every write end is closed, so a copy kept here would
    // leave it waiting after the child ended.
    if (out) out->close(Poco::Pipe::CLOSE_WRITE);
    if (err) err->close(Poco::Pipe::CLOSE_WRITE);
}

// This blocks until the child ends, so a child that reads its input to the end needs that pipe's
// write end closed first.
ChildProcess::~ChildProcess() { wait(); }

int ChildProcess::wait()
{
    if (_waited) return _status;
    int status = 0;
    pid_t ended;
    // A signal handler can interrupt the wait, which is then simply repeated.
    do {
        ended = ::waitpid(_pid, &status, 0);
    } while (ended < 0 && errno == EINTR);
    _waited = true;
    // Exit code 3 gives 3, and death by signal 9 gives 265, beyond the highest exit code of 255. A
    // failed waitpid gives -1.
    if (ended != _pid)
        _status = -1;
    else
        _status = WIFEXITED(status) ? WEXITSTATUS(status) : 256 + WTERMSIG(status);
    return _status;
}

}  // namespace Test
}  // namespace Orvane
