// Linux implementation of Orvane::Platform::CrashHandler: sigaction handlers and a terminate
// handler writing with system calls only.

#include "orvane/platform/CrashHandler.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>

namespace Orvane {
namespace Platform {

const char* const CrashHandler::RECORD_FILE_NAME = "crashrecord.txt";

namespace {

// SIGABRT is included, so a failed assert or a direct abort() leaves a record too.
const int FATAL_SIGNALS[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS};

// Each of the seven header values is cut to 1023 characters, so together with their labels they
// fit the 8192-byte header.
const std::size_t TEXT_SIZE = 1024;
const std::size_t PATH_SIZE = 4096;

// What install and setRecordPath stored, read by the handlers. Fixed buffers: a crashing
// process must not allocate.
char g_header[8 * TEXT_SIZE];
// While this is empty, recordCrash writes no file but still calls the pre-report handler.
char g_recordPath[PATH_SIZE];
std::atomic<PreReportHandler> g_handler(nullptr);
// Set by the first crash and not cleared, so a second one, in another thread or in the pre-report
// handler, cannot truncate the first record.
std::atomic_flag g_crashed = ATOMIC_FLAG_INIT;

/// Copies `text` into `out` (cut to fit), always terminated.
void copyText(char* out, std::size_t size, const char* text)
{
    // One byte is kept for the terminator: "hello" into 4 bytes gives "hel". `size` must be at
    // least 1.
    std::size_t i = 0;
    for (; text[i] && i + 1 < size; ++i) out[i] = text[i];
    out[i] = '\0';
}

/// Appends `text` to the terminated text in `out` (cut to fit).
void appendText(char* out, std::size_t size, const char* text)
{
    // A full buffer is left unchanged, so a series of appends needs no checks in between.
    const std::size_t used = std::strlen(out);
    if (used + 1 < size) copyText(out + used, size - used, text);
}

// write may take only part of the data, so the loop continues where it stopped. An interrupted
// call is repeated; any other failure gives up without notice, as a crashing process could do
// nothing about it.
void writeAll(int fd, const char* data, std::size_t length)
{
    while (length > 0) {
        const ssize_t done = ::write(fd, data, length);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return;
        data += done;
        length -= static_cast<std::size_t>(done);
    }
}

void writeText(int fd, const char* text) { writeAll(fd, text, std::strlen(text)); }

/// The decimal digits of `value` in `out` (at least 24 bytes).
const char* decimal(long value, char* out)
{
    char digits[24];
    int n = 0;
    const bool negative = value < 0;
    // Negated as unsigned, because the positive value of the smallest long does not fit a long.
    unsigned long rest = negative ? 0UL - static_cast<unsigned long>(value)
                                  : static_cast<unsigned long>(value);
    // Digits come out lowest first and are turned round below: -42 yields '2', '4' and then "-42".
    // Testing at the end lets 0 give "0".
    do {
        digits[n++] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest && n < 22);
    int i = 0;
    if (negative) out[i++] = '-';
    while (n) out[i++] = digits[--n];
    out[i] = '\0';
    return out;
}

// Returns literals only, so it can be called from a signal handler. A signal not listed is still
// identified by the number onSignal appends.
const char* signalName(int signal)
{
    switch (signal) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGILL:
        return "SIGILL";
    case SIGFPE:
        return "SIGFPE";
    case SIGABRT:
        return "SIGABRT";
    case SIGSYS:
        return "SIGSYS";
    default:
        return "signal";
    }
}

// Empties an existing file. O_NOFOLLOW makes the call fail when the path's last part is a symbolic
// link, and a new file is open to its owner only.
int openForWriting(const char* path)
{
    int fd = -1;
    do {
        fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

/// Writes the record: header, reason, then the files the pre-report handler lists.
void recordCrash(const char* reason, const char* detail)
{
    if (g_crashed.test_and_set()) return;
    const int fd = g_recordPath[0] ? openForWriting(g_recordPath) : -1;
    if (fd >= 0) {
        writeText(fd, g_header);
        writeText(fd, "Reason: ");
        writeText(fd, reason);
        if (detail && detail[0]) {
            writeText(fd, ": ");
            writeText(fd, detail);
        }
        writeText(fd, "\nFiles:\n");
    }
    // Made even without a record file: with -1 the two methods that list files return at once,
    // while copyFile still works for the handler.
    CrashReport report(fd);
    if (PreReportHandler handler = g_handler.load()) handler(report);
    if (fd >= 0) ::close(fd);
}

// Puts together a reason such as "SIGSEGV (11)" in stack buffers, since allocating in a signal
// handler can deadlock when the crash hit the allocator.
void onSignal(int signal, siginfo_t*, void*)
{
    char number[24];
    char reason[64];
    copyText(reason, sizeof reason, signalName(signal));
    appendText(reason, sizeof reason, " (");
    appendText(reason, sizeof reason, decimal(signal, number));
    appendText(reason, sizeof reason, ")");
    recordCrash(reason, nullptr);
    // The handler was reset to the default on entry (SA_RESETHAND); the signal is blocked
    // until this handler returns and then ends the process. A fault would come again anyway.
    ::raise(signal);
}

void onTerminate()
{
    const char* detail = "";
    // std::terminate can also be called with no exception active; the detail then stays empty and
    // recordCrash leaves it out.
    if (std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            detail = e.what();
        } catch (...) {
            detail = "unknown exception";
        }
    }
    // Recorded before SIGABRT goes back to its default, so the abort below ends the process
    // without entering onSignal.
    recordCrash("std::terminate", detail);
    ::signal(SIGABRT, SIG_DFL);
    ::abort();
}

}  // namespace

void CrashReport::addLogFile(const char* path)
{
    if (_fd < 0 || !path) return;
    writeText(_fd, path);
    writeText(_fd, "\n");
}

// Lists the regular files directly in `folder` whose names start with `prefix`. It reads the
// folder with the raw system call because opendir allocates.
void CrashReport::addMatchingFiles(const char* folder, const char* prefix)
{
    if (_fd < 0 || !folder || !prefix) return;
    int dir = -1;
    do {
        dir = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (dir < 0 && errno == EINTR);
    if (dir < 0) return;
    const std::size_t prefixLength = std::strlen(prefix);
    // Aligned because the dirent64 records are read in place.
    alignas(8) char buffer[8192];
    for (;;) {
        // Gives the number of bytes filled in, 0 at the end of the folder and a negative value on
        // failure; the last two end the loop.
        const long got = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer);
        if (got <= 0) break;
        for (long at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
            // Moved on before the tests, so that each continue reaches the next record. Records
            // differ in length, hence d_reclen and not sizeof.
            at += entry->d_reclen;
            if (std::strncmp(entry->d_name, prefix, prefixLength) != 0) continue;
            struct stat info;
            // The entry itself is examined, so a symbolic link is skipped even when it leads to a
            // regular file.
            if (::fstatat(dir, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISREG(info.st_mode))
                continue;
            writeText(_fd, folder);
            writeText(_fd, "/");
            writeText(_fd, entry->d_name);
            writeText(_fd, "\n");
        }
    }
    ::close(dir);
}

// True only when the whole source was written and the target closed without error. An existing
// target is overwritten, and a failed copy can leave part of it behind.
bool CrashReport::copyFile(const char* from, const char* to)
{
    int in = -1;
    do {
        in = ::open(from, O_RDONLY | O_CLOEXEC);
    } while (in < 0 && errno == EINTR);
    if (in < 0) return false;
    const int out = openForWriting(to);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) ok = false;
        if (got <= 0) break;
        std::size_t left = static_cast<std::size_t>(got);
        const char* data = buffer;
        while (left > 0) {
            const ssize_t done = ::write(out, data, left);
            if (done < 0 && errno == EINTR) continue;
            if (done <= 0) {
                ok = false;
                break;
            }
            data += done;
            left -= static_cast<std::size_t>(done);
        }
        if (!ok) break;
    }
    ::close(in);
    // Some file systems report a failed write only when the file is closed.
    if (::close(out) != 0) ok = false;
    return ok;
}

// The header text is put together here, where allocating is still allowed, so a crash only has to
// write it out. Header and handler are stored before the signals are hooked, so that a crash right
// afterwards finds both.
void CrashHandler::install(const CrashReportSettings& settings, PreReportHandler handler)
{
    char number[24];
    char* h = g_header;
    const std::size_t size = sizeof g_header;
    h[0] = '\0';
    auto line = [&](const char* label, const std::string& value) {
        char cut[TEXT_SIZE];
        copyText(cut, sizeof cut, value.c_str());
        appendText(h, size, label);
        appendText(h, size, cut);
        appendText(h, size, "\n");
    };
    line("Application: ", settings.appName);
    line("Version: ", settings.appVersion);
    line("Message: ", settings.dialogMessage);
    line("Details: ", settings.dialogDetails);
    line("Flags: ", decimal(settings.flags, number));
    line("Support URL: ", settings.supportURL);
    line("Support server: ", settings.supportServer + ":" + decimal(settings.supportPort, number));
    g_handler.store(handler);

    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = onSignal;
    // SA_RESETHAND restores the default action on entry, which lets the raise in onSignal end the
    // process. SA_ONSTACK uses the thread's alternate stack if it has one, as the normal stack may
    // be exhausted.
    action.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : FATAL_SIGNALS) ::sigaction(signal, &action, nullptr);
    std::set_terminate(onTerminate);
}

// A path that does not fit with its terminator is refused, not cut, and the earlier one stays in
// force. An empty path turns the record file off.
bool CrashHandler::setRecordPath(const std::string& path)
{
    if (path.size() >= PATH_SIZE) return false;
    copyText(g_recordPath, sizeof g_recordPath, path.c_str());
    return true;
}

}  // namespace Platform
}  // namespace Orvane
