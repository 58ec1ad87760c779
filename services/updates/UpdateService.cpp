/*
 * Answers GET requests with files from one folder and with an XML list put together from the
 * manifests of the packages there. handle() lets answer() choose the reply and then logs its
 * status, so refused requests are logged too. The folder is read afresh for each request and
 * nothing is cached, so changed files show at once. Only the log is written while serving, and a
 * mutex guards it.
 */
#include "updates/UpdateService.h"

#include "common/Envelope.h"

#include <Poco/AutoPtr.h>
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Element.h>
#include <Poco/DOM/Node.h>
#include <Poco/DOM/NodeList.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/SAX/InputSource.h>
#include <Poco/StreamCopier.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

namespace Orvane {
namespace Services {

const char* const UpdateService::PLUGIN_LIST_PATH = "/pluginlist.xml";

namespace {

// A file that cannot be opened yields an empty string, not an error; metaElements() then fails in
// the parser and returns "".
std::string readWhole(const std::string& path)
{
    std::ifstream in(path.c_str(), std::ios::binary);
    std::string bytes;
    Poco::StreamCopier::copyToString(in, bytes);
    return bytes;
}

ServiceReply reply(int status, const std::string& contentType, const std::string& body)
{
    ServiceReply r;
    r.status = status;
    r.contentType = contentType;
    r.body = body;
    return r;
}

/// The Meta element's child elements of a manifest as "<Name>text</Name>..."; "" when the
/// manifest does not read.
std::string metaElements(const std::string& manifest)
{
    try {
        Poco::XML::DOMParser parser;
        parser.setFeature(Poco::XML::DOMParser::FEATURE_FILTER_WHITESPACE, true);
        // The caller owns the parsed document, so the AutoPtr releases it on every way out,
        // exceptions included.
        Poco::AutoPtr<Poco::XML::Document> document = parser.parseString(readWhole(manifest));
        Poco::XML::Element* root = document->documentElement();
        Poco::XML::Element* meta = root ? root->getChildElement("Meta") : nullptr;
        if (!meta) return std::string();
        std::string out;
        for (Poco::XML::Node* child = meta->firstChild(); child; child = child->nextSibling()) {
            if (child->nodeType() != Poco::XML::Node::ELEMENT_NODE) continue;
            // Parsing has already decoded the entities, so the text must be escaped again: "A
            // &amp; B" is read as "A & B" and would break the list if copied raw.
            out += "<" + child->nodeName() + ">" + escapeXml(child->innerText()) + "</" +
                   child->nodeName() + ">";
        }
        return out;
    } catch (const Poco::Exception&) {
        return std::string();
    }
}

}  // namespace

UpdateService::UpdateService(const std::string& updatesFolder, const std::string& dataFolder)
    : _folder(updatesFolder), _log(dataFolder + "/update-requests.log")
{
    Poco::File(_folder).createDirectories();
}

// There is no state in memory to clear; the served files and the log stay as they are.
void UpdateService::reset() { Poco::File(_folder).createDirectories(); }

bool UpdateService::handles(const std::string&) const { return true; }

ServiceReply UpdateService::handle(const ServiceRequest& request)
{
    ServiceReply r = answer(request);
    log(request, r.status);
    return r;
}

ServiceReply UpdateService::answer(const ServiceRequest& request) const
{
    if (request.method != "GET") return reply(405, "text/plain", "method not allowed");
    if (request.path == PLUGIN_LIST_PATH)
        return reply(200, "text/xml; charset=utf-8", pluginList());
    // The file below the folder, links resolved on both sides.
    std::error_code error;
    const std::filesystem::path root = std::filesystem::canonical(_folder, error);
    if (error) return reply(404, "text/plain", "not found");
    // relative_path() drops the leading slash; joined as an absolute path, the request would
    // replace the root. canonical() also fails for a path that does not exist, which ends in the
    // 404 below.
    const std::filesystem::path file = std::filesystem::canonical(
        root / std::filesystem::path(request.path).relative_path(), error);
    // The closing slash matters: with root "/data/updates", the file "/data/updates-old/a" would
    // pass a comparison without it.
    const std::string prefix = root.string() + "/";
    if (error || file.string().compare(0, prefix.size(), prefix) != 0 ||
        !std::filesystem::is_regular_file(file, error))
        return reply(404, "text/plain", "not found");
    return reply(200, "application/octet-stream", readWhole(file.string()));
}

std::string UpdateService::pluginList() const
{
    std::vector<std::string> packages;
    std::error_code error;
    // With no "plugins" folder the iterator reports an error, the loop is skipped and the list
    // comes out empty.
    for (std::filesystem::directory_iterator it(_folder + "/plugins", error), end;
         !error && it != end; it.increment(error))
        if (it->is_directory(error)) packages.push_back(it->path().string());
    // Directory iteration has no fixed order; sorting keeps the list the same between requests.
    std::sort(packages.begin(), packages.end());
    std::string list = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PluginList>";
    for (const std::string& package : packages) {
        const std::string meta = metaElements(package + "/manifest.xml");
        // A package whose manifest is missing, unreadable or without Meta children is left out,
        // and the others are still listed.
        if (!meta.empty()) list += "<Plugin>" + meta + "</Plugin>";
    }
    return list + "</PluginList>\n";
}

void UpdateService::log(const ServiceRequest& request, int status)
{
    // Keeps the lines of requests handled in parallel from mixing.
    std::lock_guard<std::mutex> lock(_logMutex);
    std::ofstream out(_log.c_str(), std::ios::app);
    out << request.method << " " << request.target << " " << status << "\n";
}

}  // namespace Services
}  // namespace Orvane
