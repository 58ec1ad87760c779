#include "WebDAVPropfindRequest.h"

#include "DrivePaths.h"
#include "WebDAVSupport.h"
#include "WebDAVXml.h"

#include "orvane/context/ProfileAccess.h"
#include "orvane/replies/HTTP.h"
#include "orvane/util/PathUtil.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/XML/XMLWriter.h>
#include <sstream>
#include <vector>

namespace Orvane {
namespace Core {

namespace {

const std::string CLASS_NAME = "Orvane::Core::WebDAVPropfindRequest::processRequest";
const std::string DAV_NS = "DAV:";
const std::string OK_STATUS = "HTTP/1.1 200 OK";
const std::string NOT_FOUND_STATUS = "HTTP/1.1 404 Not Found";

/// What one response reports of a file or folder; `hasFile` false for an entry without
/// one (the top level, a disk root listed by name).
struct Resource {
    bool hasFile = false;
    bool isFolder = false;
    std::string path;
    std::string href;
    Poco::Timestamp created;
    Poco::Timestamp modified;
    Poco::File::FileSize size = 0;
};

/// The facts of the file at `path`; throws a Poco::Exception when it cannot be read.
Resource fileResource(const std::string& path, const std::string& href)
{
    Resource r;
    Poco::File file(path);
    r.hasFile = true;
    r.isFolder = file.isDirectory();
    r.path = path;
    r.href = href;
    r.created = file.created();
    r.modified = file.getLastModified();
    if (!r.isFolder) r.size = file.getSize();
    return r;
}

Resource nameResource(const std::string& href)
{
    Resource r;
    r.href = href;
    return r;
}

class MultistatusWriter {
public:
    MultistatusWriter(std::ostream& out, const std::set<std::string>& properties)
        : _writer(out, Poco::XML::XMLWriter::WRITE_XML_DECLARATION), _properties(properties)
    {
        _writer.setNewLine("\n");
        _writer.startDocument();
        _writer.startElement(DAV_NS, "multistatus", "");
    }

    void finish()
    {
        _writer.endElement(DAV_NS, "multistatus", "");
        _writer.endDocument();
    }

    void write(const Resource& r)
    {
        _writer.startElement(DAV_NS, "response", "");
        element("href", encodeWebDAVHref(r.href));
        const Poco::Timestamp now;
        for (const std::string& name : _properties) {
            if (name == "creationdate") {
                property(name, webDAVLocalISODate(r.hasFile ? r.created : now), true);
            } else if (name == "displayname") {
                std::string shown = "_drive";
                if (r.hasFile) {
                    std::string folder;
                    shown.clear();
                    Util::splitFolder(r.path, shown, folder);
                }
                property(name, shown, true);
            } else if (name == "getcontentlanguage") {
                property(name, "en", true);
            } else if (name == "getcontentlength") {
                const bool isFile = r.hasFile && !r.isFolder;
                property(name, isFile ? std::to_string(r.size) : std::string(), isFile);
            } else if (name == "getcontenttype") {
                property(name,
                         r.hasFile ? Util::HTTP::getHTTPContentType(r.path)
                                   : std::string("application/octet-stream"),
                         true);
            } else if (name == "getetag") {
                property(name, webDAVHTTPDate(r.hasFile ? r.modified : now), true);
            } else if (name == "getlastmodified") {
                property(name, webDAVLocalHTTPDate(r.hasFile ? r.modified : now), true);
            } else if (name == "resourcetype") {
                startProperty(name);
                if (!r.hasFile || r.isFolder) element("collection", std::string());
                endProperty(name, true);
            } else if (name == "source") {
                property(name, std::string(), true);
            } else if (name == "lockdiscovery") {
                property(name, std::string(), false);
            } else if (name == "supportedlock") {
                startProperty(name);
                for (const char* scope : {"exclusive", "shared"}) {
                    _writer.startElement(DAV_NS, "lockentry", "");
                    _writer.startElement(DAV_NS, "lockscope", "");
                    element(scope, std::string());
                    _writer.endElement(DAV_NS, "lockscope", "");
                    _writer.startElement(DAV_NS, "locktype", "");
                    element("write", std::string());
                    _writer.endElement(DAV_NS, "locktype", "");
                    _writer.endElement(DAV_NS, "lockentry", "");
                }
                endProperty(name, true);
            }
        }
        _writer.endElement(DAV_NS, "response", "");
    }

private:
    void element(const std::string& name, const std::string& text)
    {
        _writer.startElement(DAV_NS, name, "");
        if (!text.empty()) _writer.characters(text);
        _writer.endElement(DAV_NS, name, "");
    }

    void startProperty(const std::string& name)
    {
        _writer.startElement(DAV_NS, "propstat", "");
        _writer.startElement(DAV_NS, "prop", "");
        _writer.startElement(DAV_NS, name, "");
    }

    void endProperty(const std::string& name, bool found)
    {
        _writer.endElement(DAV_NS, name, "");
        _writer.endElement(DAV_NS, "prop", "");
        element("status", found ? OK_STATUS : NOT_FOUND_STATUS);
        _writer.endElement(DAV_NS, "propstat", "");
    }

    void property(const std::string& name, const std::string& text, bool found)
    {
        startProperty(name);
        if (!text.empty()) _writer.characters(text);
        endProperty(name, found);
    }

    Poco::XML::XMLWriter _writer;
    const std::set<std::string>& _properties;
};

/// The top level: itself, then the shared roots that exist (when browsing is restricted to
/// them) or the disk root.
void writeTopLevel(MultistatusWriter& writer, const std::string& baseHref)
{
    writer.write(nameResource(baseHref));
    std::shared_ptr<const Util::ProfileAccess> profile = Util::ProfileAccess::current();
    if (profile->enableRoots()) {
        for (const std::string& root : profile->getRootPathList(1)) {
            if (root.empty() || root[0] != '/') continue;
            try {
                if (!Poco::File(root).exists()) continue;
                writer.write(fileResource(root, baseHref + driveHrefName(root)));
            } catch (const Poco::Exception&) {
            }
        }
    } else {
        std::vector<std::string> roots;
        Poco::Path::listRoots(roots);
        for (const std::string& root : roots)
            writer.write(nameResource(baseHref + driveHrefName(root)));
    }
}

/// The folder itself, then its visible folders and regular files, in the order the file
/// system lists them.
void writeFolder(MultistatusWriter& writer, const Resource& folder, const std::string& baseHref)
{
    writer.write(folder);
    for (Poco::DirectoryIterator it(folder.path), end; it != end; ++it) {
        const std::string& name = it.name();
        if (name.empty() || name[0] == '.') continue;
        try {
            Resource child = fileResource(it->path(), baseHref + name);
            if (child.isFolder)
                child.href += "/";
            else if (!it->isFile())
                continue;
            writer.write(child);
        } catch (...) {
        }
    }
}

const std::set<std::string> DEFAULT_PROPERTIES = {
    "creationdate", "displayname",     "getcontentlanguage", "getcontentlength", "getcontenttype",
    "getetag",      "getlastmodified", "resourcetype",       "source",           "supportedlock"};

}  // namespace

bool WebDAVPropfindRequest::processRequest(Poco::Net::HTTPServerRequest& request,
                                           Poco::Net::HTTPServerResponse& response,
                                           const std::string& resourcePath,
                                           const std::string& baseHref, const std::string&)
{
    typedef Poco::Net::HTTPResponse R;
    try {
        std::string body;
        if (!readWebDAVBody(request, body)) {
            sendWebDAVStatus(response, R::HTTP_REQUEST_ENTITY_TOO_LARGE);
            return true;
        }
        std::set<std::string> properties = parsePropfindBody(body);
        if (properties.empty()) properties = DEFAULT_PROPERTIES;

        std::ostringstream document;
        MultistatusWriter writer(document, properties);
        if (resourcePath.empty()) {
            writeTopLevel(writer, baseHref);
        } else {
            const Resource resource = fileResource(resourcePath, baseHref);
            if (resource.isFolder)
                writeFolder(writer, resource, baseHref);
            else
                writer.write(resource);
        }
        writer.finish();

        response.setStatusAndReason(R::HTTP_MULTI_STATUS, "Multi-Status");
        response.setContentType("text/xml; charset=\"utf-8\"");
        std::ostream& out = response.send();
        if (out.good()) out << document.str();
    } catch (const Poco::Exception& e) {
        webDAVTrace(CLASS_NAME + " " + e.displayText());
        if (!response.sent()) sendWebDAVStatus(response, R::HTTP_NOT_FOUND);
    } catch (...) {
        webDAVTrace("Unknown Exception " + CLASS_NAME);
        if (!response.sent()) sendWebDAVStatus(response, R::HTTP_INTERNAL_SERVER_ERROR);
    }
    return true;
}

}  // namespace Core
}  // namespace Orvane
