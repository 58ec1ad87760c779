// Linux implementation of Orvane::Platform::PipedProcess: posix_spawn, pipes, poll and pidfd.

#include "orvane/platform/PipedProcess.h"

#include "platform/SpawnSetup.h"

#include <Poco/Exception.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace Orvane {
namespace Platform {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

/// Both ends of a new pipe, close-on-exec; throws when none can be made.
void makePipe(int ends[2])
{
    // The flag is set as the pipe is made, so a child started by another thread at that moment
    // cannot carry an end along and hold the pipe open.
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw Poco::SystemException("Cannot create pipe", std::strerror(errno), errno);
}

void closeQuietly(int fd)
{
    if (fd >= 0) ::close(fd);
}

/// A descriptor that turns readable when `pid` ends; -1 where the kernel has none.
int openPidFd(pid_t pid)
{
#ifdef SYS_pidfd_open
    // A kernel without this call makes it return -1 as well, and waitReady then looks for the end
    // of the child at short intervals.
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

/// Milliseconds for poll: the smaller of the two limits (negative: none).
int pollMs(milliseconds a, milliseconds b)
{
    // (-1, 250) gives 250 and (100, 250) gives 100. With both negative the result is -1, which
    // poll takes as waiting without limit.
    milliseconds wait = a.count() < 0 ? b : (b.count() < 0 ? a : std::min(a, b));
    if (wait.count() < 0) return -1;
    // The cap keeps the value within an int. Waking early does no harm, because waitReady works
    // out the remaining time again in each round.
    return static_cast<int>(std::min<long long>(wait.count(), 1 << 30));
}

}  // namespace

// Collects the redirections in a SpawnSetup, starts the child and keeps the parent's pipe ends.
// The destructor does not run when a constructor throws, so the catch block closes the pipe ends
// itself.
PipedProcess::PipedProcess(const std::string& program, const Options& options)
    : _errorLimit(options.errorLimit)
{
    int inPipe[2] = {-1, -1};
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    try {
        SpawnSetup setup(SpawnSetup::Group::OwnProcessGroup);
        if (!options.workingDirectory.empty()) setup.changeDirectory(options.workingDirectory);
        // A descriptor handed in takes precedence over `options.input`; the constructor does not
        // close it.
        if (options.inputDescriptor >= 0) {
            setup.dup(options.inputDescriptor, 0);
        } else if (options.input == Stream::Pipe) {
            makePipe(inPipe);
            setup.dup(inPipe[0], 0);
        } else if (options.input == Stream::Null) {
            setup.open(0, "/dev/null", O_RDONLY);
        }
        if (options.output == Stream::Pipe) {
            makePipe(outPipe);
            setup.dup(outPipe[1], 1);
        } else if (options.output == Stream::Null) {
            setup.open(1, "/dev/null", O_WRONLY);
        }
        if (options.error == Stream::Pipe) {
            makePipe(errPipe);
            setup.dup(errPipe[1], 2);
        } else if (options.error == Stream::Null) {
            setup.open(2, "/dev/null", O_WRONLY);
        }

        std::vector<std::string> environment;
        if (options.inheritEnvironment) {
            environment = SpawnSetup::processEnvironment();
        } else {
            // A child that does not inherit the environment still gets PATH when it is set,
            // followed by the entries of the options.
            if (const char* path = std::getenv("PATH"))
                environment.push_back(std::string("PATH=") + path);
            environment.insert(environment.end(), options.environment.begin(),
                               options.environment.end());
        }
        // Taken before the spawn, so the time needed to start the program counts towards the
        // deadline.
        const Clock::time_point start = Clock::now();
        const pid_t pid = setup.spawn(program, options.arguments, environment);
        // A negative result carries the negated errno value.
        if (pid < 0)
            throw Poco::SystemException("Cannot launch process",
                                        program + ": " + std::strerror(static_cast<int>(-pid)),
                                        static_cast<int>(-pid));
        _pid = pid;
        _running = true;
        _pidFd = openPidFd(pid);
        if (options.deadline.count() > 0) {
            _hasDeadline = true;
            _deadline = start + options.deadline;
        }
    } catch (...) {
        for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
            closeQuietly(fd);
        throw;
    }
    // The child's ends belong to the child alone.
    closeQuietly(inPipe[0]);
    // If the parent kept this write end, reading the output would not come to an end after the
    // child had exited.
    closeQuietly(outPipe[1]);
    closeQuietly(errPipe[1]);
    _in = inPipe[1];
    _out = outPipe[0];
    _err = errPipe[0];
    // A blocking write larger than the room in the pipe would hang here, with neither the deadline
    // watched nor standard error drained.
    if (_in >= 0) ::fcntl(_in, F_SETFL, ::fcntl(_in, F_GETFL) | O_NONBLOCK);
    if (_err >= 0) ::fcntl(_err, F_SETFL, ::fcntl(_err, F_GETFL) | O_NONBLOCK);
}

PipedProcess::~PipedProcess()
{
    // This comes first because reaping the child still reads what is left in `_err`.
    kill();
    closeFd(_in);
    closeFd(_out);
    closeFd(_err);
}

// Waits for `fd`, or for the end of the child when `fd` is negative. Each wait for a pipe or for
// the child goes through here, so the deadline is enforced and standard error is emptied whatever
// the caller waits for.
PipedProcess::Wake PipedProcess::waitReady(int fd, short events, milliseconds timeout)
{
    const Clock::time_point start = Clock::now();
    for (;;) {
        const Clock::time_point now = Clock::now();
        // Checked at the start of each round, so a steady flow of data cannot put the deadline
        // off. A child that has already ended is not affected.
        if (_hasDeadline && _running && now >= _deadline) {
            _deadlinePassed = true;
            kill();
            return Wake::Deadline;
        }
        if (fd < 0) {
            reap(false);
            if (!_running) return Wake::Ready;
        }
        // The elapsed time is subtracted in each round; otherwise each wake-up for standard error
        // would start the timeout anew.
        milliseconds left(-1);
        if (timeout.count() >= 0)
            left = std::max(milliseconds(0),
                            timeout - std::chrono::duration_cast<milliseconds>(now - start));
        milliseconds toDeadline(-1);
        if (_hasDeadline)  // rounded up, so that the wake-up is past the deadline
            toDeadline = std::chrono::duration_cast<milliseconds>(_deadline - now) +
                         milliseconds(1);
        int waitMs = pollMs(left, toDeadline);
        // Without a process descriptor the end of the child is looked for every 10 ms.
        const int target = fd >= 0 ? fd : _pidFd;
        // A wait of 250 ms or one without limit becomes 10 ms; a shorter one stays.
        if (target < 0) waitMs = waitMs < 0 ? 10 : std::min(waitMs, 10);

        pollfd entries[2];
        nfds_t count = 0;
        if (target >= 0) entries[count++] = pollfd{target, events, 0};
        // Standard error sits at index 1, or at 0 when there is no target descriptor.
        const nfds_t errIndex = count;
        // A child that has filled its standard error pipe blocks and may produce no more output,
        // so this pipe is watched during each wait.
        if (_err >= 0) entries[count++] = pollfd{_err, POLLIN, 0};
        const int ready = ::poll(entries, count, waitMs);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return Wake::Failed;
        }
        if (_err >= 0 && entries[errIndex].revents != 0) drainError();
        // A hang-up or an error also sets `revents`, so Ready means just that the next read or
        // write will tell.
        if (fd >= 0 && entries[0].revents != 0) return Wake::Ready;
        // This comes after the poll, so a timeout of 0 still looks once. For the end of the child
        // one last check follows, as it may have ended during the final interval.
        if (timeout.count() >= 0 && Clock::now() - start >= timeout) {
            if (fd < 0) reap(false);
            return fd < 0 && !_running ? Wake::Ready : Wake::Timeout;
        }
    }
}

void PipedProcess::drainError()
{
    // The descriptor does not block: this takes what the pipe holds now.
    char buffer[4096];
    while (_err >= 0) {
        const ssize_t got = ::read(_err, buffer, sizeof buffer);
        if (got > 0) {
            _errorBytes += static_cast<std::size_t>(got);
            // With a limit of 100, 90 bytes held and 30 read, 10 are kept while `_errorBytes`
            // grows by 30. Reading goes on beyond the limit so that the child does not block. The
            // inner min keeps the unsigned difference from wrapping.
            const std::size_t room = _errorLimit - std::min(_errorLimit, _errorText.size());
            _errorText.append(buffer, std::min(room, static_cast<std::size_t>(got)));
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else if (got < 0 && errno == EAGAIN) {
            return;
        } else {
            // End of file or a real error; the closed descriptor becomes -1, which ends the loop.
            closeFd(_err);
        }
    }
}

// `idle` limits the wait for the next data, not the whole transfer. One call returns at most one
// piece, and `count` is 0 for each result other than Data.
PipedProcess::ReadStatus PipedProcess::read(char* buffer, std::size_t size, milliseconds idle,
                                            std::size_t& count)
{
    count = 0;
    if (_out < 0) return ReadStatus::Failed;
    for (;;) {
        switch (waitReady(_out, POLLIN, idle)) {
        case Wake::Timeout:
            return ReadStatus::Idle;
        case Wake::Deadline:
            return ReadStatus::Deadline;
        case Wake::Failed:
            return ReadStatus::Failed;
        case Wake::Ready:
            break;
        }
        const ssize_t got = ::read(_out, buffer, size);
        if (got > 0) {
            count = static_cast<std::size_t>(got);
            return ReadStatus::Data;
        }
        // `size` must be above 0, because a read of no bytes would look like the end here.
        if (got == 0) return ReadStatus::End;
        if (errno != EINTR && errno != EAGAIN) return ReadStatus::Failed;
    }
}

bool PipedProcess::write(const char* buffer, std::size_t size)
{
    if (_in < 0) return false;
    // A reader that went away raises SIGPIPE on this thread: hold it back and take it.
    sigset_t pipeSignal, previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    bool ok = true;
    while (size > 0) {
        // There is no idle limit here: a child that does not read its input is waited for until
        // the deadline, if one is set.
        const Wake wake = waitReady(_in, POLLOUT, milliseconds(-1));
        if (wake != Wake::Ready) {
            ok = false;
            break;
        }
        const ssize_t put = ::write(_in, buffer, size);
        if (put > 0) {
            // The pipe may take just a part; the loop goes on with the rest.
            buffer += put;
            size -= static_cast<std::size_t>(put);
        } else if (put < 0 && errno != EINTR && errno != EAGAIN) {
            if (errno == EPIPE) {
                const timespec none = {0, 0};
                // The pending signal must be taken before the old mask returns, or it would be
                // delivered then and by default end this process. The zero timeout keeps the call
                // from waiting.
                sigtimedwait(&pipeSignal, nullptr, &none);
            }
            ok = false;
            break;
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return ok;
}

void PipedProcess::closeInput() { closeFd(_in); }

int PipedProcess::releaseOutput()
{
    // The caller now owns the descriptor and must close it. The destructor leaves it alone, and
    // later reads return Failed.
    const int fd = _out;
    _out = -1;
    return fd;
}

bool PipedProcess::waitFor(milliseconds timeout)
{
    if (!_running) return true;
    const Wake wake = waitReady(-1, POLLIN, timeout);
    if (wake == Wake::Ready) reap(true);
    // When the deadline passes, waitReady kills and reaps the child, so that case returns true
    // too.
    return !_running;
}

void PipedProcess::kill()
{
    // Once reaped, the pid may belong to another process, so no signal may be sent after that. The
    // negative pid below addresses the process group the child was started in, which includes
    // descendants that stayed in it.
    if (!_running) return;
    ::kill(-_pid, SIGKILL);
    ::kill(_pid, SIGKILL);
    reap(true);
}

void PipedProcess::reap(bool block)
{
    if (!_running) return;
    int status = 0;
    pid_t done;
    do {
        done = ::waitpid(_pid, &status, block ? 0 : WNOHANG);
    } while (done < 0 && errno == EINTR);
    // ECHILD means there is no such child left to collect, so its exit status is unknown and 0 is
    // stored.
    if (done == _pid || (done < 0 && errno == ECHILD)) {
        _status = done == _pid ? status : 0;
        _running = false;
        closeFd(_pidFd);
        // What the child wrote to standard error before it ended is kept too.
        drainError();
    }
}

void PipedProcess::closeFd(int& fd)
{
    // Setting the descriptor to -1 makes a second call harmless and keeps a reused number from
    // being closed by mistake.
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace Platform
}  // namespace Orvane
