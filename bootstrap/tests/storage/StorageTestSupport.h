#pragma once
// Helpers of the storage tests: the independent codec oracle and the sqlite3 tool.

#include "orvane/storage/wxSQLite3Exception.h"
#include "support/TestSupport.h"

#include <functional>

#include <string>
#include <vector>

namespace Orvane {
namespace Test {

/// The wrapper exception's message of a call, "" when it throws none.
inline std::string failure(const std::function<void()>& call)
{
    try {
        call();
    } catch (const wxSQLite3Exception& e) {
        return e.GetMessage();
    }
    return "";
}

/// Runs the Python oracle of the page codec (data/codec_oracle.py) with the arguments.
inline ToolResult codecOracle(const std::vector<std::string>& args)
{
    std::vector<std::string> all{buildPath("ORVANE_TEST_DATA") + "/codec_oracle.py"};
    all.insert(all.end(), args.begin(), args.end());
    return runTool("python3", all);
}

/// Output of the sqlite3 tool running `sql` on a plain database file.
inline std::string sqliteTool(const std::string& path, const std::string& sql)
{
    ToolResult r = runTool("sqlite3", {"-batch", path, sql});
    return r.out + r.err;
}

/// The bytes of a file that name a readable and plain database after the oracle decrypted
/// `path` under the key text; empty string when the oracle failed.
inline std::string decryptWithOracle(const std::string& path, const std::string& key,
                                     const std::string& plainPath)
{
    ToolResult r = codecOracle({"decrypt", path, plainPath, toHex(key)});
    return r.exitCode == 0 ? plainPath : std::string();
}

}  // namespace Test
}  // namespace Orvane

#include <dirent.h>
#include <unistd.h>

namespace Orvane {
namespace Test {

/// How many descriptors of this process have the file open.
inline int openHandles(const std::string& path)
{
    int count = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return -1;
    while (dirent* entry = ::readdir(dir)) {
        std::string link = std::string("/proc/self/fd/") + entry->d_name;
        char target[4096];
        ssize_t n = ::readlink(link.c_str(), target, sizeof(target) - 1);
        if (n > 0 && std::string(target, n) == path) ++count;
    }
    ::closedir(dir);
    return count;
}

}  // namespace Test
}  // namespace Orvane
