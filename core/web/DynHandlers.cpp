// The plug-in page handlers of CoreHTTPHandlers: "/dyn/" (files and CGI scripts of the
// program's plug-ins), "/logindyn" (a script's key turned into login cookies) and "/appex/"
// (the reverse proxy to add-on applications).
#include "CgiEnvironment.h"
#include "CgiOutputParser.h"
#include "CoreHTTPHandlers.h"
#include "DynEnvironment.h"
#include "RequestBridge.h"
#include "WebEnvironment.h"

#include "files/FileSending.h"
#include "orvane/message/AuthKey.h"
#include "orvane/platform/PipedProcess.h"
#include "orvane/replies/HTTP.h"
#include "orvane/util/PathContainment.h"
#include "orvane/util/ValidTokenManager.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/StreamCopier.h>
#include <Poco/URI.h>

#include <sstream>

namespace Orvane {
namespace Core {

namespace {

typedef Poco::Net::HTTPServerRequest Request;
typedef Poco::Net::HTTPServerResponse Response;
using Platform::PipedProcess;

Poco::Logger& dynLogger() { return Poco::Logger::get("CoreHTTPHandlers"); }

/// The keys handed to scripts run for the owner; each is good for 600 s.
Util::ValidTokenManager& scriptKeys()
{
    static Util::ValidTokenManager keys(600);
    return keys;
}

/// An empty answer with `status`.
void sendStatus(Response& response, Poco::Net::HTTPResponse::HTTPStatus status)
{
    response.setStatusAndReason(status);
    response.setContentLength(0);
    response.send();
}

/// Reads the request's body into `body`. False (after answering 413) when it is longer than
/// DynEnvironment::maxRequestBody.
bool readBody(Request& request, Response& response, std::string& body)
{
    const std::size_t limit = DynEnvironment::current()->maxRequestBody();
    if (!request.hasContentLength() && !request.getChunkedTransferEncoding()) return true;
    if (request.hasContentLength() && request.getContentLength64() >= 0 &&
        static_cast<Poco::UInt64>(request.getContentLength64()) > limit) {
        sendTooLarge(response);
        return false;
    }
    std::istream& in = request.stream();
    char buffer[8192];
    while (in.good()) {
        in.read(buffer, sizeof buffer);
        if (in.gcount() <= 0) break;
        body.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (body.size() > limit) {
            sendTooLarge(response);
            return false;
        }
    }
    return true;
}

/// The CGI/1.1 variables of one script run.
std::vector<std::string> scriptEnvironment(const Request& request, const std::string& folder,
                                           const std::string& relative, int role,
                                           const std::string& user, const std::string& body)
{
    const DynEnvironment& dyn = *DynEnvironment::current();
    CgiRun run;
    run.folder = folder;
    run.relative = relative;
    run.serverName = request.serverAddress().host().toString();
    run.serverPort = std::to_string(request.serverAddress().port());
    if (isRelayedRequest(request)) {
        const std::string relayName = dyn.relayServerName();
        if (!relayName.empty()) {
            run.serverName = relayName;
            run.serverPort = "80";
        }
    }
    run.https = WebEnvironment::current()->isHTTPS();
    run.role = role;
    run.user = user;
    if (role == Data::AuthKey::AUTH_ROLE_OWNER) run.apiKey = scriptKeys().getToken();
    run.profileVariables = dyn.profileVariables();
    run.bodySize = body.size();
    if (request.getMethod() == Poco::Net::HTTPRequest::HTTP_POST)
        dynLogger().trace("Post Data " + std::to_string(body.size()) + request.getContentType());
    return cgiEnvironment(request, run);
}

/// Runs the script `relative` below the plug-ins folder and answers with what it writes.
void runScript(Request& request, Response& response, const std::string& folder,
               const std::string& relative, int role, const std::string& user)
{
    std::string body;
    if (!readBody(request, response, body)) return;
    const DynEnvironment& dyn = *DynEnvironment::current();

    PipedProcess::Options options;
    options.environment = scriptEnvironment(request, folder, relative, role, user, body);
    options.input = PipedProcess::Stream::Pipe;
    options.output = PipedProcess::Stream::Pipe;
    options.error = PipedProcess::Stream::Pipe;
    options.workingDirectory = folder;
    options.deadline = dyn.scriptDeadline();
    std::unique_ptr<PipedProcess> script;
    try {
        script.reset(new PipedProcess(dyn.phpProgram(), options));
    } catch (const Poco::Exception& e) {
        dynLogger().error("Orvane::Core::CoreHTTPHandlers::getDyn " + e.displayText());
        CoreHTTPHandlers::get500(request, response);
        return;
    }
    if (request.getMethod() == Poco::Net::HTTPRequest::HTTP_POST)
        script->write(body.data(), body.size());
    script->closeInput();

    CgiOutputParser parser;
    char block[8192];
    for (;;) {
        std::size_t count = 0;
        const PipedProcess::ReadStatus status =
            script->read(block, sizeof block, std::chrono::milliseconds(-1), count);
        if (status != PipedProcess::ReadStatus::Data) {
            if (status == PipedProcess::ReadStatus::Deadline)
                dynLogger().error("Orvane::Core::CoreHTTPHandlers::getDyn script killed after " +
                                  std::to_string(dyn.scriptDeadline().count()) +
                                  " ms: " + relative);
            break;
        }
        parser.feed(block, count);
    }
    if (parser.anyOutput()) {
        script->kill();
        dynLogger().trace(" === KILLED PHP Process ");
    } else {
        script->waitFor(std::chrono::milliseconds(-1));
    }
    if (!script->errorText().empty())
        dynLogger().trace("PHP standard error (" + std::to_string(script->errorBytes()) +
                          " bytes): " + script->errorText());

    response.setStatusAndReason(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(parser.status()),
                                parser.reason());
    for (const auto& header : parser.headers()) {
        if (header.first == "Location") dynLogger().trace("Redirect to : " + header.second);
        if (header.first == "Content-Length")
            dynLogger().trace("Expected Resp Length : " + header.second);
        response.set(header.first, header.second);
    }
    // A body cut short by the deadline leaves the header section unfinished: no body then.
    const std::string& out = parser.inBody() ? parser.body() : std::string();
    dynLogger().trace("Act. Resp Body Length : " + std::to_string(out.size()));
    response.sendBuffer(out.data(), out.size());
}

}  // namespace

void CoreHTTPHandlers::getDyn(Request& request, Response& response)
{
    const std::string path = Poco::URI(request.getURI()).getPath();
    const std::string::size_type at = path.find("/dyn/");
    const std::string requested = at == std::string::npos ? std::string() : path.substr(at + 5);
    if (requested.empty()) {
        sendNotFound(request, response);
        return;
    }
    // The file is named by its place inside "plugins", ".." and links resolved, so that the
    // plug-in whose role is checked is the one whose folder holds it.
    const std::string folder = DynEnvironment::current()->programFolder();
    const std::string plugins = Util::canonicalPath(folder + "/plugins");
    const std::string file = Util::canonicalPath(folder + "/plugins/" + requested);
    if (plugins.empty() || file.empty() || !Util::isPathInside(file, plugins) ||
        !Poco::File(file).exists()) {
        get404(request, response, "File Not Found");
        return;
    }
    std::string relative = file.size() > plugins.size() ? file.substr(plugins.size() + 1) : "";
    if (!relative.empty() && requested.back() == '/') relative += "/";
    const std::string::size_type slash = relative.find('/');
    if (slash == std::string::npos) {
        get404(request, response, "Bad Plugin Name");
        return;
    }
    const std::string key = "plugins/" + relative.substr(0, slash) + "/";
    std::string user;
    const int role = checkCookieAuth(request, user);
    std::shared_ptr<const DynEnvironment> dyn = DynEnvironment::current();
    if (!dyn->isPluginLoaded(key)) {
        get404(request, response, "Application Not Loaded");
        return;
    }
    const int required = Data::AuthKey::authRoleFromString(dyn->pluginAuthentication(key));
    if (role < required) {
        if (required == Data::AuthKey::AUTH_ROLE_OWNER)
            response.redirect("/ui/core/index.html");
        else
            get404(request, response, "Invalid Authentication to access resource");
        return;
    }
    if (Poco::File(file).isDirectory()) {
        response.redirect(relative.back() == '/' ? "index.php" : "/dyn/" + relative + "/index.php");
        return;
    }
    if (relative.find(".php") == std::string::npos) {
        sendProgramFileResponse(request, response, file, Util::HTTP::getHTTPContentType(relative));
        return;
    }
    runScript(request, response, folder, relative, role, user);
}

void CoreHTTPHandlers::getDynLogin(Request& request, Response& response)
{
    std::string key;
    try {
        const Poco::URI form("/form?" + Poco::URI(request.getURI()).getRawQuery());
        for (const auto& parameter : form.getQueryParameters())
            if (parameter.first == "key") {
                key = parameter.second;
                break;
            }
    } catch (const Poco::Exception&) {
        key.clear();
    }
    const bool accepted = scriptKeys().isTokenValid(key) && !isRelayedRequest(request) &&
                          request.clientAddress().host().toString() == "127.0.0.1";
    if (accepted)
        setAuthCookies(request, response, WebEnvironment::current()->ownerPeerID(), false);
    const std::string body = Util::HTTP::getXMLResult("dynlogin", accepted, std::string());
    response.setStatus(Poco::Net::HTTPResponse::HTTP_OK);
    response.setContentType("text/xml");
    response.sendBuffer(body.data(), body.size());
}

void CoreHTTPHandlers::getAppEx(Request& request, Response& response)
{
    const std::string path = Poco::URI(request.getURI()).getPath();
    const std::string::size_type at = path.find("/appex/");
    const std::string rest = at == std::string::npos ? std::string() : path.substr(at + 7);
    if (rest.empty()) {
        sendNotFound(request, response);
        return;
    }
    const std::string::size_type slash = rest.find('/');
    const std::string name = rest.substr(0, slash);
    const std::string forwarded = slash == std::string::npos ? "/" : rest.substr(slash);
    std::string host;
    int port = 0;
    if (!DynEnvironment::current()->appExRecord(name, host, port)) {
        sendNotFound(request, response);
        return;
    }
    std::string user;
    if (checkCookieAuth(request, user) != Data::AuthKey::AUTH_ROLE_OWNER) {
        get404(request, response, "Not Authorized");
        return;
    }
    std::string body;
    if (request.getMethod() == Poco::Net::HTTPRequest::HTTP_POST &&
        !readBody(request, response, body))
        return;

    const std::string query = Poco::URI(request.getURI()).getRawQuery();
    Poco::Net::HTTPRequest outgoing(request.getMethod(),
                                    forwarded + (query.empty() ? "" : "?" + query),
                                    Poco::Net::HTTPMessage::HTTP_1_1);
    Poco::Net::NameValueCollection cookies;
    readRequestCookies(request, cookies);
    if (!cookies.empty()) outgoing.setCookies(cookies);
    if (request.getMethod() == Poco::Net::HTTPRequest::HTTP_POST) {
        outgoing.setContentLength64(static_cast<Poco::Int64>(body.size()));
        if (!request.getContentType().empty()) outgoing.setContentType(request.getContentType());
    }
    Poco::Net::HTTPResponse answer;
    Poco::Net::HTTPClientSession session(host, static_cast<Poco::UInt16>(port & 0xFFFF));
    session.setTimeout(Poco::Timespan(60, 0));
    std::istream* in = nullptr;
    try {
        std::ostream& out = session.sendRequest(outgoing);
        out.write(body.data(), static_cast<std::streamsize>(body.size()));
        in = &session.receiveResponse(answer);
    } catch (const Poco::Exception& e) {
        dynLogger().error("Orvane::Core::CoreHTTPHandlers::getAppEx add-on " + name + ": " +
                          e.displayText());
        sendStatus(response, Poco::Net::HTTPResponse::HTTP_BAD_GATEWAY);
        return;
    }
    response.setStatusAndReason(answer.getStatus(), answer.getReason());
    for (const auto& header : answer)
        response.set(header.first, header.first == "Location"
                                       ? "/appex/" + name + "/" + header.second
                                       : header.second);
    std::ostream& out = response.send();
    Poco::StreamCopier::copyStream(*in, out, 8192);
}

}  // namespace Core
}  // namespace Orvane
