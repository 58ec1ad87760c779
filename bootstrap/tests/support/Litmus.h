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

/// The litmus tests that Orvane's WebDAV methods fail by design.
inline std::vector<std::string> webDAVLitmusFailures()
{
    // Each with the behaviour of the methods that makes it fail.
    static const std::vector<std::pair<std::string, std::string>> failures = {
        {"basic/5.put_no_parent", "a PUT below a missing folder answers 403, not 409"},
        {"basic/8.delete_null", "DELETE of a missing resource answers 204"},
        {"basic/13.mkcol_no_parent", "MKCOL creates the missing parent folders"},
        {"basic/14.mkcol_with_body", "MKCOL does not read its body"},
        {"copymove/8.copy_shallow", "COPY does not read Depth: the folder is copied whole"},
        {"props/2.propfind_invalid", "a malformed PROPFIND body answers 404, not 400"},
        {"props/3.propfind_invalid2", "a malformed PROPFIND body answers 404, not 400"},
        {"props/6.propset", "PROPPATCH answers 404: no property is stored"},
        {"props/26.propmanyns", "PROPPATCH answers 404: no property is stored"},
        {"props/27.propget", "no dead properties are kept"},
        {"locks/8.refresh", "LOCK without a body (a refresh) answers 403"},
        {"locks/9.notowner_modify", "nothing is locked: another client may write"},
        {"locks/10.notowner_lock", "nothing is locked: another client may lock"},
        {"locks/11.owner_modify", "PROPPATCH answers 404"},
        {"locks/12.notowner_modify", "nothing is locked: another client may write"},
        {"locks/13.notowner_lock", "nothing is locked: another client may lock"},
        {"locks/14.copy", "the resource was deleted by the unlocked write before"},
        {"locks/18.cond_put_corrupt_token", "the If header is not evaluated"},
        {"locks/22.fail_cond_put_unlocked", "the If header is not evaluated"},
        {"locks/23.lock_shared", "the lock answered is always exclusive"},
        {"locks/33.owner_modify", "PROPPATCH answers 404"},
        {"locks/34.notowner_modify", "nothing is locked: another client may write"},
        {"locks/35.refresh", "LOCK without a body (a refresh) answers 403"},
        {"locks/36.indirect_refresh", "LOCK without a body (a refresh) answers 403"},
    };
    std::vector<std::string> names;
    for (const auto& failure : failures) names.push_back(failure.first);
    return names;
}

}  // namespace Test
}  // namespace Orvane
