#pragma once
// Helpers shared by the test suites.

#include <string>
#include <vector>

namespace Orvane {
namespace Test {

/// A path of the build the test program belongs to, by name: "ORVANE_SOURCE_DIR" (the
/// checkout), "ORVANE_TEST_DATA" (the program's test data folder), "ORVANE_RESOURCES_ZIP",
/// "ORVANE_SERVICES_PROGRAM", ... and those its CMake file adds (orvane_build_path in
/// cmake/Orvane.cmake). Read once from "<program>.paths" beside the running program, so that
/// no path of the checkout is compiled into the tests. Throws std::runtime_error for a name
/// the file does not hold.
const std::string& buildPath(const std::string& name);

/// The folder of the fake servers and scripts that several suites run.
std::string supportData();

/// The running test program's own file.
std::string testProgram();

/// A fresh folder below the system's temporary folder, removed with everything in it
/// when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    /// The folder's absolute path, without a trailing "/".
    const std::string& path() const { return _path; }
    /// path() + "/" + name.
    std::string file(const std::string& name) const;

private:
    std::string _path;
};

/// What a finished tool printed and returned.
struct ToolResult {
    int exitCode = -1;
    std::string out;  ///< standard output
    std::string err;  ///< standard error
};

/// Runs a program (looked up on PATH) with an argument vector, feeding `input` on its
/// standard input; waits for it to end.
ToolResult runTool(const std::string& program, const std::vector<std::string>& args,
                   const std::string& input = std::string());

/// True when a program of that name is on PATH.
bool haveTool(const std::string& program);

/// The whole content of a file ("" when it cannot be read).
std::string readFile(const std::string& path);

/// Writes (replaces) a file with the given bytes.
void writeFile(const std::string& path, const std::string& bytes);

/// Writes (replaces) a file that takes a while to copy although little of it is on disk:
/// `runs` runs of 4 KiB of data, each followed by a hole of 60 KiB. A copy takes only the
/// data, run by run, so its time grows with `runs` (16384 runs: 1 GiB long, 64 MiB on disk).
void writeSlowCopySource(const std::string& path, long long runs);

/// Bytes from a hexadecimal text; blanks and line breaks are skipped.
std::string fromHex(const std::string& hex);

/// Upper-case hexadecimal text of bytes, no separators.
std::string toHex(const std::string& bytes);

/// The request header "Authorization: Basic " with `credentials` ("user:password") in
/// Base64, as a curl "-H" argument.
std::string basicAuthorization(const std::string& credentials);

}  // namespace Test
}  // namespace Orvane
