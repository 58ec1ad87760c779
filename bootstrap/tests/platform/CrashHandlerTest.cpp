/*
 * Crashes child processes on purpose and checks what the crash handler leaves behind: a copy of
 * the log, a crash record and the signal that ended the child. The fixture lays out the files and
 * sets the global paths, then crashInChild() forks, so the child inherits them for preReport().
 * The parent reads the results only after waiting for the child to end.
 */
#include "orvane/platform/CrashHandler.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

using Orvane::Platform::CrashHandler;
using Orvane::Platform::CrashReport;
using Orvane::Platform::CrashReportSettings;
using Orvane::Test::TempDir;
using Orvane::Test::readFile;
using Orvane::Test::writeFile;

namespace {

// What the pre-report handler of the child works with, set before the fork.
std::string g_log, g_copy, g_errors;

void preReport(CrashReport& report)
{
    CrashReport::copyFile(g_log.c_str(), g_copy.c_str());
    // The copy is listed in the record, not the live log, so it has to be made first.
    report.addLogFile(g_copy.c_str());
    report.addMatchingFiles(g_errors.c_str(), "Elog.");
}

CrashReportSettings settings()
{
    CrashReportSettings s;
    s.appName = "Orvane";
    s.appVersion = "1.2.3.4";
    s.dialogMessage = "Orvane has encountered an unrecoverable error and needs to close!";
    s.dialogDetails = "Details text";
    s.flags = 1;
    s.supportServer = "crash.invalid";
    s.supportPort = 9999;
    return s;
}

/// Runs `crash` in a child with the handler installed; the child's wait status.
template <class Crash>
int crashInChild(const std::string& record, Crash crash)
{
    // The handler is installed only in the child, so the test program keeps its own signal
    // handling and survives the crash.
    const pid_t pid = fork();
    if (pid == 0) {
        CrashHandler::install(settings(), preReport);
        CrashHandler::setRecordPath(record);
        crash();
        // Reached only if `crash` returns. The normal exit then fails the WIFSIGNALED checks, and
        // _exit keeps the child from running the test program's own exit handlers.
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

class CrashHandlerTest : public ::testing::Test {
protected:
    CrashHandlerTest()
    {
        g_log = _dir.file("orvane.log");
        g_copy = _dir.file("crashreport.log");
        g_errors = _dir.file("errorlogs");
        writeFile(g_log, "line one\nline two\n");
        mkdir(g_errors.c_str(), 0700);
        // Only this entry belongs in the record: other.txt lacks the prefix, and Elog.folder has
        // it but is a directory.
        writeFile(g_errors + "/Elog.1A2B", "x");
        writeFile(g_errors + "/other.txt", "x");
        mkdir((g_errors + "/Elog.folder").c_str(), 0700);
    }

    TempDir _dir;
};

}  // namespace

TEST_F(CrashHandlerTest, AFaultLeavesTheLogCopyAndARecordThenEndsByTheSignal)
{
    const std::string record = _dir.file("crashrecord.txt");
    const int status = crashInChild(record, [] { raise(SIGSEGV); });
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(SIGSEGV, WTERMSIG(status));

    EXPECT_EQ("line one\nline two\n", readFile(g_copy));
    struct stat info;
    ASSERT_EQ(0, stat(g_copy.c_str(), &info));
    // The copy must be readable by its owner only, whatever the mode of the log.
    EXPECT_EQ(0600u, info.st_mode & 0777);
    EXPECT_EQ("Application: Orvane\n"
              "Version: 1.2.3.4\n"
              "Message: Orvane has encountered an unrecoverable error and needs to close!\n"
              "Details: Details text\n"
              "Flags: 1\n"
              "Support URL: \n"
              "Support server: crash.invalid:9999\n"
              "Reason: SIGSEGV (11)\n"
              "Files:\n" +
                  g_copy + "\n" + g_errors + "/Elog.1A2B\n",
              readFile(record));
}

TEST_F(CrashHandlerTest, TerminateRecordsTheExceptionAndAbortsOnce)
{
    const std::string record = _dir.file("crashrecord.txt");
    const int status = crashInChild(record, [] {
        try {
            throw std::runtime_error("escaped");
        } catch (...) {
            // Called inside the catch block, where the exception is still the current one, so its
            // text can get into the record.
            std::terminate();
        }
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(SIGABRT, WTERMSIG(status));
    const std::string text = readFile(record);
    EXPECT_NE(std::string::npos, text.find("Reason: std::terminate: escaped\n")) << text;
    // The abort that follows is not recorded a second time.
    EXPECT_EQ(std::string::npos, text.find("SIGABRT")) << text;
}

TEST_F(CrashHandlerTest, WithoutARecordPathOnlyThePreReportHandlerActs)
{
    // An empty record path means that no record is wanted. The log copy must still be made, and
    // the child must still end by the original signal.
    const int status = crashInChild("", [] { raise(SIGBUS); });
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(SIGBUS, WTERMSIG(status));
    EXPECT_EQ("line one\nline two\n", readFile(g_copy));
}
