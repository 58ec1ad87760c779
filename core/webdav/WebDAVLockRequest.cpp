/*
 * Answers LOCK with an XML document that describes the lock and carries a newly made token. The
 * body is read and parsed first, and the owner found in it is written back by lockDocument. The
 * same token goes into the document and the "Lock-Token" header, so the two must not be made
 * separately. The resource itself is only asked whether it exists, which decides between 200 and
 * 201.
 */
#include "WebDAVMethods.h"

#include "WebDAVSupport.h"
#include "WebDAVXml.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/UUIDGenerator.h>
#include <Poco/XML/XMLWriter.h>
#include <sstream>

namespace Orvane {
namespace Core {

namespace {

const std::string LOCK_CLASS_NAME = "Orvane::Core::WebDAVLockRequest::processRequest";
const std::string DAV_NS = "DAV:";

/// The answer's document: an exclusive write lock of depth 0 for `owner`, without timeout.
std::string lockDocument(const WebDAVLockOwner& owner, const std::string& token)
{
    std::ostringstream out;
    Poco::XML::XMLWriter writer(out, Poco::XML::XMLWriter::PRETTY_PRINT);
    writer.setNewLine("\n");
    // The qualified name is left empty, so the XMLWriter chooses the prefix for the namespace
    // itself.
    auto start = [&](const std::string& name) { writer.startElement(DAV_NS, name, ""); };
    auto end = [&](const std::string& name) { writer.endElement(DAV_NS, name, ""); };
    auto leaf = [&](const std::string& name, const std::string& text) {
        start(name);
        // Without characters the element stays empty, as "write" and "exclusive" need.
        if (!text.empty()) writer.characters(text);
        end(name);
    };
    writer.startDocument();
    start("prop");
    start("lockdiscovery");
    start("activelock");
    start("locktype");
    leaf("write", "");
    end("locktype");
    start("lockscope");
    leaf("exclusive", "");
    end("lockscope");
    leaf("depth", "0");
    // An owner that came as an href gets its inner element back; other text stands directly in
    // "owner".
    if (owner.isHref) {
        start("owner");
        leaf("href", owner.text);
        end("owner");
    } else {
        leaf("owner", owner.text);
    }
    leaf("timeout", "Infinite");
    start("locktoken");
    leaf("href", token);
    end("locktoken");
    end("activelock");
    end("lockdiscovery");
    end("prop");
    writer.endDocument();
    return out.str();
}

}  // namespace

bool WebDAVLockRequest::processRequest(Poco::Net::HTTPServerRequest& request,
                                       Poco::Net::HTTPServerResponse& response,
                                       const std::string& resourcePath, const std::string&,
                                       const std::string&)
{
    typedef Poco::Net::HTTPResponse R;
    runWebDAVOrRefuse(LOCK_CLASS_NAME, resourcePath, response, [&] {
        std::string body;
        // On false the response belongs to readWebDAVXmlBody, so nothing more is sent here.
        if (!readWebDAVXmlBody(request, response, body)) return;
        if (resourcePath.empty()) throw Poco::InvalidArgumentException("no resource named");
        if (body.empty()) {
            sendWebDAVStatus(response, R::HTTP_FORBIDDEN);
            return;
        }
        const WebDAVLockOwner owner = parseLockBody(body);
        if (!owner.hasDocument) {
            sendWebDAVStatus(response, R::HTTP_FORBIDDEN);
            return;
        }
        const std::string token = "opaquelocktoken:" +
                                  Poco::UUIDGenerator::defaultGenerator().createOne().toString();
        // Built before the response is touched, so that a throw while writing the XML leaves
        // status and headers unset for the refusal.
        const std::string document = lockDocument(owner, token);
        response.setStatusAndReason(Poco::File(resourcePath).exists() ? R::HTTP_OK
                                                                      : R::HTTP_CREATED);
        response.setContentType("text/xml; charset=\"utf-8\"");
        response.add("Lock-Token", token);
        std::ostream& out = response.send();
        out << document;
    });
    return true;
}

}  // namespace Core
}  // namespace Orvane
