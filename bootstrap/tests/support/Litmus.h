#pragma once
// Litmus: runs the WebDAV test suite "litmus" against a server and reads its verdicts.

#include "support/TestSupport.h"

#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace Orvane {
namespace Test {

/// What one litmus run reported.
struct LitmusRun {
    /// "suite/number.test" (for example "basic/4.put_get") to "pass", "FAIL" or "SKIPPED".
    std::map<std::string, std::string> results;
    /// Everything litmus printed.
    std::string output;
};

/// Runs every litmus suite against `url` (a collection litmus may fill), keeping on after a
/// failure, within two minutes, in a temporary working folder. `user` and `password` are passed
/// when not empty.
inline LitmusRun runLitmus(const std::string& url, const std::string& user = std::string(),
                           const std::string& password = std::string())
{
    // litmus writes its logs ("debug.log", "child.log") into the working folder.
    TempDir logs;
    std::vector<std::string> args = {"-C", logs.path(), "timeout", "120", "litmus", "-k", url};
    if (!user.empty()) {
        args.push_back(user);
        args.push_back(password);
    }
    const ToolResult tool = runTool("env", args);
    LitmusRun run;
    run.output = tool.out + tool.err;
    // On a terminal litmus rewrites a test's line with "\r" once the verdict is known.
    std::string text = run.output;
    for (char& c : text)
        if (c == '\r') c = '\n';
    // " 5. put_no_parent...... FAIL (reason)", or "WARNING: ..." in place of the verdict and
    // the verdict on a line of its own that begins with dots.
    const std::regex suiteLine("^-> running `([a-z]+)'");
    const std::regex testLine("^\\s*(\\d+)\\.\\s+(\\w+)\\.*\\s*(.*)$");
    const std::regex verdictLine("^\\s*\\.+\\s*(pass|FAIL|SKIPPED)");
    std::istringstream lines(text);
    std::string line, suite, current;
    std::smatch m;
    while (std::getline(lines, line)) {
        if (std::regex_search(line, m, suiteLine)) {
            suite = m[1];
        } else if (std::regex_match(line, m, testLine)) {
            current = suite + "/" + std::string(m[1]) + "." + std::string(m[2]);
            const std::string rest = m[3];
            for (const char* verdict : {"pass", "FAIL", "SKIPPED"})
                if (rest.compare(0, std::string(verdict).size(), verdict) == 0)
                    run.results[current] = verdict;
        } else if (!current.empty() && std::regex_search(line, m, verdictLine)) {
            run.results[current] = m[1];
        }
    }
    return run;
}

/// The problems of a run against the failures a server is known to show ("suite/N.test"):
/// every FAIL not listed, every listed test that did not FAIL, and a run that reported no
/// test at all. Empty when the run is as expected.
inline std::vector<std::string> litmusSurprises(const LitmusRun& run,
                                                const std::vector<std::string>& expectedFailures)
{
    std::vector<std::string> surprises;
    if (run.results.empty()) surprises.push_back("litmus reported no test");
    for (const auto& result : run.results) {
        bool listed = false;
        for (const std::string& name : expectedFailures) listed = listed || name == result.first;
        if (result.second == "FAIL" && !listed)
            surprises.push_back("unexpected failure: " + result.first);
    }
    for (const std::string& name : expectedFailures) {
        const auto found = run.results.find(name);
        if (found == run.results.end() || found->second != "FAIL")
            surprises.push_back(
                "expected to fail but " +
                (found == run.results.end() ? std::string("did not run") : found->second) + ": " +
                name);
    }
    return surprises;
}

}  // namespace Test
}  // namespace Orvane
