// The method objects against the WebDAV conformance suite litmus.
#include "WebDAVTestServer.h"

#include "support/Litmus.h"

#include <gtest/gtest.h>

namespace Orvane {
namespace Test {
namespace {

TEST(WebDAVLitmus, PassesAllButTheKnownFailures)
{
    ASSERT_TRUE(haveTool("litmus")) << "litmus is not installed (scripts/install-deps)";
    TempDir root;
    WebDAVTestServer server(root.path());
    const LitmusRun run = runLitmus(server.url("/"));
    // Only results that differ from the list of known failures count, so a known failure does not
    // fail the test.
    const std::vector<std::string> surprises = litmusSurprises(run, webDAVLitmusFailures());
    std::string report;
    for (const std::string& s : surprises) report += s + "\n";
    EXPECT_TRUE(surprises.empty()) << report << "\n" << run.output;
    // A suite that never ran reports no failures, so each one must show a result whose name starts
    // with its prefix.
    for (const char* suite : {"basic/", "copymove/", "props/", "locks/", "http/"}) {
        bool ran = false;
        for (const auto& result : run.results) ran = ran || result.first.rfind(suite, 0) == 0;
        EXPECT_TRUE(ran) << suite << " did not run\n" << run.output;
    }
    // The count check keeps at() from throwing when the result is absent; "" then fails the
    // comparison.
    EXPECT_EQ("pass", run.results.count("basic/3.put_get") ? run.results.at("basic/3.put_get") : "")
        << run.output;
}

}  // namespace
}  // namespace Test
}  // namespace Orvane
