// The news feed of orvane-services over HTTPS, asked by curl.

#include "support/ServicesProcess.h"
#include "support/TestSupport.h"
#include "support/TlsTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Orvane::Test::readFile;
using Orvane::Test::runTool;
using Orvane::Test::ServicesProcess;
using Orvane::Test::writeFile;

namespace {

/// The status curl gets for `path` (sent as written), with the body in `body`.
int get(const ServicesProcess& services, const std::string& path, std::string& body)
{
    // --path-as-is stops curl from resolving ".." itself; otherwise "/app/news/../secret.txt"
    // would leave as "/app/secret.txt" and never test the service.
    const Orvane::Test::ToolResult r =
        runTool("curl", {"-sS", "--path-as-is", "--cacert", Orvane::Test::testPKI().caFile, "-w",
                         "\n%{http_code}", "https://" + services.hostAndPort() + path});
    EXPECT_EQ(0, r.exitCode) << r.err;
    // Splits at the newline -w wrote, the last one in the output, so a feed with several lines
    // stays whole.
    const std::string::size_type end = r.out.rfind('\n');
    body = r.out.substr(0, end);
    return std::atoi(r.out.c_str() + end + 1);
}

TEST(NewsService, ServesTheFeedFilesOfItsFolderAndLogsEachRequest)
{
    ServicesProcess services;
    const std::string folder = services.dataFolder() + "/news";
    writeFile(folder + "/rss.xml", "<rss>news &amp; more</rss>");
    // Lies one level above the feed folder; its text in an answer would show that a path had
    // escaped.
    writeFile(services.dataFolder() + "/secret.txt", "not news");
    struct Row {
        std::string path;
        int status;
        std::string body;
    };
    // The order matters, as the log check below expects the first two rows first. "%2e%2e" is ".."
    // in escaped form, and requests.log is in the folder but must not be served.
    const std::vector<Row> rows = {
        {"/app/news/rss.xml", 200, "<rss>news &amp; more</rss>"},
        {"/app/news/missing.xml", 404, ""},
        {"/app/news/../secret.txt", 404, ""},
        {"/app/news/%2e%2e/secret.txt", 404, ""},
        {"/app/news/requests.log", 404, ""},
        {"/app/news/", 404, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        std::string body;
        EXPECT_EQ(row.status, get(services, row.path, body));
        if (row.status == 200) {
            EXPECT_EQ(row.body, body);
        } else {
            // Error bodies may hold other text, so they are checked only for the secret file's
            // content.
            EXPECT_EQ(std::string::npos, body.find("not news"));
        }
    }
    const std::string log = readFile(folder + "/requests.log");
    // Position 0 means the log begins with these two entries; what follows them is not checked.
    EXPECT_EQ(0u, log.find("GET /app/news/rss.xml 200\nGET /app/news/missing.xml 404\n")) << log;
}

}  // namespace
