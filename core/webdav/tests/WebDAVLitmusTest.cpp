// The method objects against the WebDAV conformance suite litmus.
#include "WebDAVTestServer.h"

#include "support/Litmus.h"

#include <gtest/gtest.h>

namespace Orvane {
namespace Test {
namespace {

/// The litmus tests that the methods fail on purpose, each with the behaviour that makes it
/// fail.
const std::vector<std::pair<std::string, std::string>> EXPECTED_FAILURES = {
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

TEST(WebDAVLitmus, PassesAllButTheKnownFailures)
{
    ASSERT_TRUE(haveTool("litmus")) << "litmus is not installed (scripts/install-deps)";
    TempDir root;
    WebDAVTestServer server(root.path());
    const LitmusRun run = runLitmus(server.url("/"));
    std::vector<std::string> expected;
    for (const auto& failure : EXPECTED_FAILURES) expected.push_back(failure.first);
    const std::vector<std::string> surprises = litmusSurprises(run, expected);
    std::string report;
    for (const std::string& s : surprises) report += s + "\n";
    EXPECT_TRUE(surprises.empty()) << report << "\n" << run.output;
    for (const char* suite : {"basic/", "copymove/", "props/", "locks/", "http/"}) {
        bool ran = false;
        for (const auto& result : run.results) ran = ran || result.first.rfind(suite, 0) == 0;
        EXPECT_TRUE(ran) << suite << " did not run\n" << run.output;
    }
    EXPECT_EQ("pass", run.results.count("basic/3.put_get") ? run.results.at("basic/3.put_get") : "")
        << run.output;
}

}  // namespace
}  // namespace Test
}  // namespace Orvane
