/*
 * Answers browser requests for interface files out of plug-in zip archives. serveUI and getZipFile
 * pass one process-wide archive set to the "From" functions, which work on whatever set they are
 * given. The URI is decoded and split into a plug-in and a file name, the set supplies the reader,
 * and up to three ways of reading the member are tried in turn. A member is read whole before its
 * headers are set, so a failed try leaves the response untouched for the next one or for the 404
 * page.
 */
#include "files/UIArchives.h"

#include "files/ErrorPages.h"
#include "UIArchiveSet.h"

#include "orvane/context/FolderUtil.h"
#include "orvane/message/Exceptions.h"
#include "orvane/replies/HTTP.h"
#include "orvane/replies/VirtualFS.h"
#include "orvane/runner/PluginManagerAccessor.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Timespan.h>
#include <Poco/Timestamp.h>
#include <Poco/URI.h>

#include <sstream>

namespace Orvane {
namespace Core {

namespace {

const char* const WHERE = "Orvane::Core::getZipFile";

Poco::Logger& uiArchivesLogger() { return Poco::Logger::get("CoreHTTPHandlers"); }

bool contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

// Interface pages run no inline script or style and load everything from this server.
const char* const CONTENT_SECURITY_POLICY =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data: blob:; "
    "media-src 'self' blob:; connect-src 'self'; object-src 'none'; base-uri 'none'; "
    "form-action 'self'; frame-ancestors 'self'";

/// The headers of every member sent: its type and the interface's content policy.
void setMemberHeaders(Poco::Net::HTTPServerResponse& response, const std::string& contentType)
{
    response.setContentType(contentType);
    response.set("Content-Security-Policy", CONTENT_SECURITY_POLICY);
}

void setExpires(Poco::Net::HTTPServerResponse& response)
{
    Poco::Timestamp expires;
    expires += Poco::Timespan(7, 0, 0, 0, 0);
    response.set("Expires",
                 Poco::DateTimeFormatter::format(expires, Poco::DateTimeFormat::HTTP_FORMAT));
}

/// The member's bytes; false when it cannot be read (missing, damaged, not gzip).
bool readMember(Util::VirtualFS& reader, const std::string& name, bool inflate, std::string& bytes,
                std::string& error)
{
    try {
        // The member goes to a local stream first, and `bytes` is assigned only after the whole
        // read succeeds; a failure halfway changes just `error`.
        std::stringstream out;
        Poco::UInt32 size = 0;
        if (inflate)
            reader.readFileGZ(name, out, size);
        else
            reader.readFile(name, out, size);
        bytes = out.str();
        return true;
    } catch (const Poco::Exception& e) {
        error = e.displayText();
    } catch (const std::exception& e) {
        error = e.what();
    }
    return false;
}

UIArchiveSet& processArchives()
{
    // Built once, on the first call, which the language makes thread-safe. The program folder is
    // fixed then, while the lambda asks the plug-in manager anew for each path.
    static UIArchiveSet archives(
        [](const std::string& name) { return Orvane::PluginManager()->getPluginPathForVFS(name); },
        Util::getExeDirectory());
    return archives;
}

}  // namespace

void getZipFileFrom(UIArchiveSet& archives, Poco::Net::HTTPServerRequest& request,
                    Poco::Net::HTTPServerResponse& response, const std::string& pluginName,
                    const std::string& fileName)
{
    if (pluginName.empty() || fileName.empty()) {
        ErrorPages::send404(response, "");
        return;
    }
    const std::string path = archives.archivePath(pluginName);
    // Holding this pointer until the end keeps the reader alive even when another thread's request
    // replaces the set's entry meanwhile.
    std::shared_ptr<Util::VirtualFS> reader;
    try {
        reader = archives.open(path);
    } catch (const Orvane::Exception& e) {
        uiArchivesLogger().trace(std::string(WHERE) + " Exception loading Archive : " + path + " " +
                                 e.what());
    } catch (const Poco::Exception& e) {
        uiArchivesLogger().trace(std::string(WHERE) + " Exception loading Archive : " + path + " " +
                                 e.displayText());
    }
    if (!reader) {
        ErrorPages::send404(response, "");
        return;
    }

    // Taken from the name without ".gz", so the stored member "app.js.gz" is still announced with
    // the type of "app.js".
    const std::string contentType = Util::HTTP::getHTTPContentType(fileName);
    const bool cacheable = contains(fileName, ".cache.");
    const bool acceptsGzip = request.has("Accept-Encoding") &&
                             contains(request.get("Accept-Encoding"), "gzip");
    std::string bytes;
    std::string error;

    if (acceptsGzip && readMember(*reader, fileName + ".gz", false, bytes, error)) {
        setMemberHeaders(response, contentType);
        response.set("Content-Encoding", "gzip");
        if (cacheable) setExpires(response);
        response.sendBuffer(bytes.data(), bytes.size());
        return;
    }
    // Reached when the client did not offer gzip or the raw read failed. The bytes are inflated
    // here, so "Content-Encoding" must stay unset, or the browser would try to inflate them again.
    if (readMember(*reader, fileName + ".gz", true, bytes, error)) {
        setMemberHeaders(response, contentType);
        if (cacheable) setExpires(response);
        response.sendBuffer(bytes.data(), bytes.size());
        return;
    }
    if (readMember(*reader, fileName, false, bytes, error)) {
        setMemberHeaders(response, contentType);
        // Images stored plain get the expiry by their extension, without ".cache." in the name.
        if (cacheable || contains(fileName, ".png") || contains(fileName, ".gif"))
            setExpires(response);
        response.sendBuffer(bytes.data(), bytes.size());
        return;
    }
    // `error` holds the text of the last try, the plain member, since each failure overwrites the
    // one before.
    uiArchivesLogger().error(std::string(WHERE) + " Exception reading " + fileName + " " + error);
    ErrorPages::send404(response, "");
}

void serveUIFrom(UIArchiveSet& archives, Poco::Net::HTTPServerRequest& request,
                 Poco::Net::HTTPServerResponse& response)
{
    std::string uri;
    try {
        // Decoding comes before splitting, so "%2F" separates names like "/" and "%3F" starts the
        // query like "?". A malformed escape makes decode throw.
        Poco::URI::decode(request.getURI(), uri);
    } catch (const Poco::Exception&) {
        ErrorPages::send404(response, "");
        return;
    }
    const std::string::size_type at = uri.find("/ui/");
    const std::string rest = at == std::string::npos ? std::string() : uri.substr(at + 4);
    if (rest.empty()) {
        ErrorPages::send404(response, "");
        return;
    }
    std::string pluginName;
    std::string fileName;
    // "/ui/Mail/js/app.js?v=1" has become "Mail/js/app.js?v=1" here: the plug-in is "Mail", and
    // the file is "js/app.js" once the query is cut. Without a slash both names stay empty and
    // getZipFileFrom answers 404.
    const std::string::size_type slash = rest.find('/');
    if (slash != std::string::npos) {
        pluginName = rest.substr(0, slash);
        fileName = rest.substr(slash + 1);
    }
    const std::string::size_type query = fileName.find('?');
    if (query != std::string::npos) fileName.erase(query);
    getZipFileFrom(archives, request, response, pluginName, fileName);
}

void getZipFile(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
                const std::string& pluginName, const std::string& fileName)
{
    getZipFileFrom(processArchives(), request, response, pluginName, fileName);
}

void serveUI(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response)
{
    serveUIFrom(processArchives(), request, response);
}

}  // namespace Core
}  // namespace Orvane
