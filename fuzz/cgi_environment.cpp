// libFuzzer target: the CGI variables of a plug-in script made from a request head.
//
// The first byte chooses the caller's role; the rest is a request head, or, when it is not
// one, a target as a request could carry it. Making the variables never throws; no variable
// holds NUL, CR or LF (a script would read its value cut short or as two lines); no name is
// given twice; and their total size is bounded by the head's.

#include "CgiEnvironment.h"
#include "support/FuzzWebEnvironment.h"

#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/NetException.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

void check(const Poco::Net::HTTPRequest& head, const Orvane::Core::CgiRun& run,
           std::size_t inputSize)
{
    std::vector<std::string> env;
    try {
        env = Orvane::Core::cgiEnvironment(head, run);
    } catch (...) {
        std::abort();
    }
    std::set<std::string> names;
    std::size_t total = 0;
    for (const std::string& entry : env) {
        if (entry.find_first_of(std::string("\0\r\n", 3)) != std::string::npos) std::abort();
        const std::string::size_type eq = entry.find('=');
        if (eq == std::string::npos || eq == 0) std::abort();
        if (!names.insert(entry.substr(0, eq)).second) std::abort();
        total += entry.size();
    }
    // The target is given twice (query and whole), every other text once; each character of
    // it becomes at most three.
    if (total > 1024 + 6 * inputSize) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    Orvane::Core::CgiRun run;
    run.folder = "/opt/orvane";
    run.relative = "myapp/index.php";
    run.serverName = "127.0.0.1";
    run.serverPort = "10001";
    const int roles[] = {0, 30, 100, 100};
    run.role = roles[data[0] & 3];
    run.user = "visitor";
    run.apiKey = "0f8fad5b-d9cb-469f-a165-70867728950e";
    run.profileVariables = {"ORVANE_PROFILE_NAME=owner", "ORVANE_APP_ROOTDIR=/a"};
    run.bodySize = size;
    run.https = (data[0] & 4) != 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

    Orvane::Fuzz::HeadOnlyRequest request;
    if (!request.readHead(text)) {
        const Poco::Net::HTTPRequest bare("GET", text);
        check(bare, run, size);
        return 0;
    }
    check(request, run, size);
    return 0;
}
