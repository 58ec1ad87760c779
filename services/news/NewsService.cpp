#include "news/NewsService.h"

#include <Poco/File.h>

#include <fstream>
#include <iterator>

namespace Orvane {
namespace Services {

namespace {

ServiceReply reply(int status, const std::string& type, const std::string& body)
{
    ServiceReply r;
    r.status = status;
    r.contentType = type;
    r.body = body;
    return r;
}

}  // namespace

const char* const NewsService::PREFIX = "/app/news/";

NewsService::NewsService(const std::string& dataFolder) : _folder(dataFolder + "/news")
{
    Poco::File(_folder).createDirectories();
}

bool NewsService::handles(const std::string& path) const
{
    return path.compare(0, std::string(PREFIX).size(), PREFIX) == 0;
}

ServiceReply NewsService::handle(const ServiceRequest& request)
{
    ServiceReply r = answer(request);
    log(request, r.status);
    return r;
}

ServiceReply NewsService::answer(const ServiceRequest& request) const
{
    if (request.method != "GET") return reply(405, "text/plain", "method not allowed");
    const std::string name = request.path.substr(std::string(PREFIX).size());
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name == "requests.log")
        return reply(404, "text/plain", "not found");
    std::ifstream in((_folder + "/" + name).c_str(), std::ios::binary);
    if (!in) return reply(404, "text/plain", "not found");
    return reply(200, "application/rss+xml",
                 std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

void NewsService::log(const ServiceRequest& request, int status)
{
    std::lock_guard<std::mutex> lock(_logMutex);
    std::ofstream out((_folder + "/requests.log").c_str(), std::ios::app);
    out << request.method << " " << request.target << " " << status << "\n";
}

}  // namespace Services
}  // namespace Orvane
