#pragma once
// PipedProcess: a program the caller starts, talks to through pipes and always reaps.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace Orvane {
namespace Platform {

/// A child program started with an argument vector, never through a shell, in a process group
/// of its own, with no open file of this process but the standard handles chosen for it. Its
/// standard output and input may be pipes to the caller; its standard error may be drained
/// into a bounded buffer while the caller reads, writes or waits, so that the child never
/// blocks on it. Every blocking call honours the deadline counted from the start: once it has
/// passed, the child's group is killed. A child still running when the object goes is killed;
/// every child is reaped. One thread uses an object at a time.
class PipedProcess {
public:
    /// What one standard handle of the child is connected to.
    enum class Stream {
        Inherit,  ///< this process's own handle
        Null,     ///< "/dev/null"
        Pipe      ///< a pipe to the caller (standard error: drained into errorText())
    };

    /// How the child is started.
    struct Options {
        /// The arguments after the program name, each handed over as it is.
        std::vector<std::string> arguments;
        /// True: the child inherits this process's environment and `environment` is ignored.
        /// False: the child's environment is this process's "PATH" (when set) plus
        /// `environment`, nothing else.
        bool inheritEnvironment = false;
        /// "NAME=value" entries of the child's environment.
        std::vector<std::string> environment;
        Stream input = Stream::Null;
        Stream output = Stream::Pipe;
        Stream error = Stream::Null;
        /// When not negative, the child's standard input is a copy of this descriptor (for
        /// example another child's output, see releaseOutput) and `input` is ignored.
        int inputDescriptor = -1;
        /// When not empty, the folder the child starts in.
        std::string workingDirectory;
        /// The most bytes of standard error kept; the rest is read and dropped.
        std::size_t errorLimit = 64 * 1024;
        /// The child is killed once this long has passed since its start (zero: never).
        std::chrono::milliseconds deadline{0};
    };

    /// What a read gave.
    enum class ReadStatus {
        Data,      ///< bytes were read
        End,       ///< the child closed its output
        Idle,      ///< nothing came within the wait given
        Deadline,  ///< the deadline passed: the child was killed
        Failed     ///< the pipe failed, or there is no output pipe
    };

    /// Starts `program` (looked up on this process's PATH unless it holds a "/"). Throws
    /// Poco::SystemException ("Cannot launch process", with the program and the reason; its
    /// code is the errno value) when it cannot be started.
    PipedProcess(const std::string& program, const Options& options);
    ~PipedProcess();
    PipedProcess(const PipedProcess&) = delete;
    PipedProcess& operator=(const PipedProcess&) = delete;

    /// The child's process id.
    pid_t id() const { return _pid; }

    /// Reads up to `size` bytes of the child's output into `buffer`, waiting at most `idle`
    /// (negative: without limit) for the first of them and never past the deadline; `count`
    /// is the number read (0 unless Data).
    ReadStatus read(char* buffer, std::size_t size, std::chrono::milliseconds idle,
                    std::size_t& count);

    /// Writes all `size` bytes to the child's input pipe. False when the child stopped
    /// reading (closed its input or ended), the deadline passed (the child is then killed) or
    /// there is no input pipe.
    bool write(const char* buffer, std::size_t size);
    /// Closes the input pipe, so that the child reads the end of its input.
    void closeInput();

    /// Hands the read end of the output pipe to the caller, who must close it (for example
    /// after giving it to another child as inputDescriptor); -1 when there is none.
    int releaseOutput();

    /// Waits until the child ends, at most `timeout` (negative: without limit) and never past
    /// the deadline (the child is then killed, see deadlinePassed). True when it ended; it is
    /// then reaped.
    bool waitFor(std::chrono::milliseconds timeout);
    /// Kills the child's process group and reaps the child. Nothing when it has ended.
    void kill();

    /// True once the child has been reaped.
    bool ended() const { return !_running; }
    /// The wait status of the reaped child (waitpid's); 0 before it ended.
    int status() const { return _status; }
    /// True when the child was killed because its deadline passed.
    bool deadlinePassed() const { return _deadlinePassed; }
    /// The standard error kept so far (at most errorLimit bytes), when it is a pipe.
    const std::string& errorText() const { return _errorText; }
    /// The number of standard-error bytes read in all, kept or dropped.
    std::size_t errorBytes() const { return _errorBytes; }

private:
    enum class Wake { Ready, Timeout, Deadline, Failed };
    Wake waitReady(int fd, short events, std::chrono::milliseconds timeout);
    void drainError();
    void closeFd(int& fd);
    void reap(bool block);

    pid_t _pid = 0;
    bool _running = false;
    int _status = 0;
    bool _deadlinePassed = false;
    int _in = -1;
    int _out = -1;
    int _err = -1;
    int _pidFd = -1;
    std::size_t _errorLimit = 0;
    std::size_t _errorBytes = 0;
    std::string _errorText;
    bool _hasDeadline = false;
    std::chrono::steady_clock::time_point _deadline;
};

}  // namespace Platform
}  // namespace Orvane
