/*
 * Serves files from one folder by the name that follows the prefix in the request path, and logs
 * each request with its outcome. handle lets answer choose the reply and then passes its status to
 * log, so refusals are logged too. The constructor and reset share one preparation step, which
 * makes the folder and its first feed. Only the log is guarded by the mutex; feeds are read
 * without it.
 */
#include "news/NewsService.h"

#include <Poco/File.h>
#include <Poco/StreamCopier.h>

#include <fstream>

namespace Orvane {
namespace Services {

namespace {

ServiceReply newsReply(int status, const std::string& type, const std::string& body)
{
    ServiceReply r;
    r.status = status;
    r.contentType = type;
    r.body = body;
    return r;
}

// The feed a fresh data folder starts with, as the real news server always has one.
const char* const kFirstFeed =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<rss version=\"2.0\"><channel><title>Orvane News</title><link>http://127.0.0.1/</link>\n"
    "<description>News of the stand-in services</description>\n"
    "<item><title>Welcome to Orvane</title><description>Your home cloud is running."
    "</description></item>\n"
    "</channel></rss>\n";

}  // namespace

const char* const NewsService::PREFIX = "/app/news/";

NewsService::NewsService(const std::string& dataFolder) : _folder(dataFolder + "/news") { reset(); }

void NewsService::reset()
{
    Poco::File(_folder).createDirectories();
    const std::string feed = _folder + "/rss.xml";
    // A feed already in the folder is kept. The temporary stream closes at the end of the
    // statement, so the file is complete when reset returns.
    if (!Poco::File(feed).exists()) std::ofstream(feed.c_str(), std::ios::binary) << kFirstFeed;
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
    if (request.method != "GET") return newsReply(405, "text/plain", "method not allowed");
    // Relies on handles having matched the prefix; a path equal to the prefix leaves an empty
    // name, refused below.
    const std::string name = request.path.substr(std::string(PREFIX).size());
    // The name must stay one entry directly in the folder, and the request log lying beside the
    // feeds is not served as one.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name == "requests.log")
        return newsReply(404, "text/plain", "not found");
    std::ifstream in((_folder + "/" + name).c_str(), std::ios::binary);
    if (!in) return newsReply(404, "text/plain", "not found");
    std::string feed;
    Poco::StreamCopier::copyToString(in, feed);
    return newsReply(200, "application/rss+xml", feed);
}

void NewsService::log(const ServiceRequest& request, int status)
{
    std::lock_guard<std::mutex> lock(_logMutex);
    // Opened for each request, so a log removed by a reset is created again by the next one.
    std::ofstream out((_folder + "/requests.log").c_str(), std::ios::app);
    out << request.method << " " << request.target << " " << status << "\n";
}

}  // namespace Services
}  // namespace Orvane
