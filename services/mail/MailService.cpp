/*
 * Picks a scripted reply by endpoint and by how often that endpoint has been asked since the start
 * or the last reset. handle counts the request, tries the numbered file and then the default one,
 * has parseScripted turn the text into a reply, and logs the outcome before returning it. One
 * mutex covers counting, reading and logging, so requests on several threads are logged in the
 * order they were numbered.
 */
#include "mail/MailService.h"

#include <Poco/File.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace Orvane {
namespace Services {

namespace {

const char* const kMailEndpoints[] = {"/mailhelo.php", "/getmail.php", "/mailok.php"};

bool readMailScript(const std::string& path, std::string& text)
{
    // Opening at the end makes tellg give the size; the read then starts over from 0.
    std::ifstream in(path.c_str(), std::ios::binary | std::ios::ate);
    if (!in) return false;
    const std::streamoff size = in.tellg();
    if (size < 0) return false;
    text.resize(static_cast<std::size_t>(size));
    in.seekg(0);
    in.read(&text[0], size);
    return in.gcount() == size;
}

std::string trimMailLine(std::string line)
{
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace

MailService::MailService(const std::string& dataFolder) : _folder(dataFolder + "/mail")
{
    Poco::File(_folder).createDirectories();
}

void MailService::reset()
{
    std::lock_guard<std::mutex> lock(_mutex);
    Poco::File(_folder).createDirectories();
    _counts.clear();
}

bool MailService::handles(const std::string& path) const
{
    for (const char* endpoint : kMailEndpoints)
        if (path == endpoint) return true;
    return false;
}

ServiceReply MailService::handle(const ServiceRequest& request)
{
    // Needs a path that handles accepts: "/getmail.php" has 12 characters, so 7 are taken from
    // index 1, giving "getmail".
    const std::string name = request.path.substr(1, request.path.size() - 5);  // "/x.php"
    std::lock_guard<std::mutex> lock(_mutex);
    const int count = ++_counts[name];
    ServiceReply reply;
    reply.status = 404;
    reply.contentType = "text/plain";
    std::string text;
    if ((readMailScript(_folder + "/" + name + "/" + std::to_string(count), text) ||
         readMailScript(_folder + "/" + name + "/default", text)) &&
        !parseScripted(text, reply)) {
        // Parsing may fail after it has set a status and some headers, so the reply is begun anew.
        reply = ServiceReply();
        reply.status = 500;
        reply.contentType = "text/plain";
        reply.body = "bad script";
    }
    std::ofstream log((_folder + "/requests.log").c_str(), std::ios::app);
    log << request.target << " " << reply.status << "\n";
    return reply;
}

bool MailService::parseScripted(const std::string& text, ServiceReply& reply)
{
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line)) return false;
    const int status = std::atoi(line.c_str());
    if (status < 100 || status > 599) return false;
    reply = ServiceReply();
    reply.status = status;
    reply.contentType = "message/rfc822";
    while (std::getline(in, line)) {
        line = trimMailLine(line);
        if (line.empty()) break;
        const std::string::size_type colon = line.find(':');
        if (colon == std::string::npos) return false;
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        reply.headers.emplace_back(line.substr(0, colon), value);
    }
    // tellg gives -1 when the headers ran to the end of the text, which means no body. For
    // "200\nA: b\n\nhi" it gives 10, where "hi" begins.
    const std::streamoff at = in.tellg();
    reply.body = at < 0 ? std::string() : text.substr(static_cast<std::size_t>(at));
    return true;
}

}  // namespace Services
}  // namespace Orvane
