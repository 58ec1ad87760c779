/*
 * Picks one domain at random from an XML list, trying up to three sources in order: a recent
 * cached copy, a fresh download that replaces that copy, and the list in the shipped folder. An
 * empty string from getDomainFromXML means the source gave nothing and moves getProfileDomain on
 * to the next. Failures while downloading are logged and reported as false.
 */
#include "orvane/runner/DomainListLoader.h"

#include "orvane/context/ProfileAccess.h"
#include "orvane/message/Clock.h"
#include "orvane/message/FileReplace.h"
#include "orvane/net/ReplyBody.h"
#include "orvane/net/SSLSettingsAccessor.h"
#include "runner/DomainListReader.h"
#include "orvane/message/XmlGuard.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/NetException.h>
#include <Poco/URI.h>

#include <fstream>
#include <memory>
#include <random>
#include <vector>

namespace Orvane {
namespace Misc {

const char* const DomainListLoader::FILE_NAME = "domainlist.xml";

namespace {

/// A list this many hours old or older is downloaded again.
const Poco::Timestamp::TimeDiff REFRESH_HOURS = 240;
// 1,048,576 bytes, passed as the default for MaxDomainListBytes both when a file is read and when
// a reply is downloaded.
const std::size_t DEFAULT_LIST_LIMIT = 1024 * 1024;

Poco::Logger& domainListLogger() { return Poco::Logger::get("DomainListLoader"); }

/// True when `file` exists and was modified less than REFRESH_HOURS whole hours ago.
bool isRecent(const std::string& file)
{
    try {
        Poco::File list(file);
        if (!list.exists()) return false;
        const Poco::Timestamp::TimeDiff age = Util::Clock::now() - list.getLastModified();
        // The division drops the fraction: an age of 239 h 59 min gives 239 and is recent, while
        // exactly 240 h is not. A modification time in the future gives a negative age, which also
        // counts as recent.
        return age / Poco::Timespan::HOURS < REFRESH_HOURS;
    } catch (const Poco::Exception&) {
        // A file whose state cannot be read counts as old, which leads to a download.
        return false;
    }
}

std::unique_ptr<Poco::Net::HTTPClientSession> openSession(const Poco::URI& uri)
{
    if (uri.getScheme() == "https")
        return std::unique_ptr<Poco::Net::HTTPClientSession>(new Poco::Net::HTTPSClientSession(
            uri.getHost(), uri.getPort(), Orvane::SSLSettings()->clientContext()));
    // Thrown inside the try block of downloadDomainListFromURL, so another scheme ends as a
    // logged, failed download.
    if (uri.getScheme() != "http")
        throw Poco::Net::UnsupportedRedirectException("scheme " + uri.getScheme());
    return std::unique_ptr<Poco::Net::HTTPClientSession>(
        new Poco::Net::HTTPClientSession(uri.getHost(), uri.getPort()));
}

}  // namespace

DomainListLoader::DomainListLoader(const std::string& shippedFolder, const std::string& cacheFolder,
                                   const std::string& listURL)
    : _shippedFolder(shippedFolder), _cacheFolder(cacheFolder), _listURL(listURL)
{
}

DomainListLoader::~DomainListLoader() = default;

std::string DomainListLoader::getProfileDomain()
{
    const std::string cached = _cacheFolder + "/" + FILE_NAME;
    const std::string shipped = _shippedFolder.empty() ? std::string(FILE_NAME)
                                                       : _shippedFolder + "/" + FILE_NAME;

    // A recent copy that yields no domain falls through to the download instead of ending the
    // search.
    if (isRecent(cached)) {
        domainListLogger().trace("DomainListLoader:: DomainList loaded recently, skipping!");
        const std::string domain = getDomainFromXML(cached);
        if (!domain.empty()) return domain;
    }
    // An empty URL turns downloading off. After a failed download the old cached copy is not
    // consulted; the shipped list answers.
    if (!_listURL.empty() && downloadDomainListFromURL(cached)) {
        const std::string domain = getDomainFromXML(cached);
        if (!domain.empty()) return domain;
    }
    return getDomainFromXML(shipped);
}

std::string DomainListLoader::getDomainFromXML(const std::string& file)
{
    std::vector<std::string> domains;
    try {
        std::ifstream in(file, std::ios::binary);
        if (!in) return std::string();
        const std::size_t limit = Util::replyLimit("MaxDomainListBytes", DEFAULT_LIST_LIMIT);
        std::string text;
        char block[8192];
        // The last read usually fails for being short, yet gcount() still holds its bytes: a
        // 10,000-byte file arrives as 8192 and then 1808. The loop stops once the text exceeds the
        // limit, so an oversized file is not read whole.
        while (text.size() <= limit && (in.read(block, sizeof block) || in.gcount() > 0))
            text.append(block, static_cast<std::size_t>(in.gcount()));
        if (text.size() > limit || !DomainListReader::read(text, domains)) return std::string();
    } catch (const std::exception&) {
        return std::string();
    }
    // Must come before the pick, since a remainder by zero is undefined.
    if (domains.empty()) return std::string();
    std::mt19937 generator(std::random_device{}());
    // The remainder keeps the index in range: with 3 domains, a generated 7 picks index 1.
    return domains[generator() % domains.size()];
}

bool DomainListLoader::downloadDomainListFromURL(const std::string& file)
{
    try {
        const Poco::URI uri(_listURL);
        std::unique_ptr<Poco::Net::HTTPClientSession> session = openSession(uri);
        // Ten seconds and no microseconds.
        session->setTimeout(Poco::Timespan(10, 0));
        std::shared_ptr<const Util::ProfileAccess> profile = Util::ProfileAccess::current();
        if (profile->getHTTPProxyEnabled())
            session->setProxy(profile->getHTTPProxyHost(),
                              static_cast<Poco::UInt16>(profile->getHTTPProxyPort()));

        const std::string path = uri.getPathAndQuery();
        // A request line needs a path, so a URL with only a host asks for "/".
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, path.empty() ? "/" : path,
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        session->sendRequest(request);
        Poco::Net::HTTPResponse response;
        std::istream& in = session->receiveResponse(response);
        // Poco's session does not follow redirects, so a 301 or 302 fails here too.
        if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK) {
            domainListLogger().error(
                "DomainListLoader: downloadDomainListFromURL Bad HTTP Get Status");
            return false;
        }
        const std::string body = Util::readReplyBody(
            in, response, Util::replyLimit("MaxDomainListBytes", DEFAULT_LIST_LIMIT));
        // A connection that closes early can look like a normal end of the body. If 1000 bytes
        // were announced and 900 came, this throws; without a Content-Length there is nothing to
        // compare.
        if (response.hasContentLength() &&
            static_cast<Poco::Int64>(body.size()) < response.getContentLength64())
            throw Poco::Net::MessageException("domain list cut short after " +
                                              std::to_string(body.size()) + " bytes");
        if (!Util::isWellFormedUtf8(body))
            throw Poco::DataFormatException("domain list is not well-formed UTF-8");
        // Reached only after the status, length and encoding checks, so a reply that fails one of
        // them leaves the cached list untouched.
        if (!Util::replaceFileWith(file, body)) {
            domainListLogger().error("downloadDomainListFromURL: Unable to open domain list.");
            return false;
        }
        domainListLogger().trace("DomainListLoader: Downloaded Latest DomainList Successfully!");
        return true;
    } catch (const Poco::Exception& e) {
        domainListLogger().error("Failed to get domain list from URL " + e.message());
    } catch (const std::exception& e) {
        domainListLogger().error(std::string("Failed to get domain list from URL ") + e.what());
    }
    return false;
}

}  // namespace Misc
}  // namespace Orvane
