/*
 * Builds the whole multistatus document as one string in memory and sends it only when it is
 * complete, so a failure while building can still be answered with a plain error status. The
 * request body yields a set of property names, and that set drives a writer that turns one
 * resource record at a time into a response element. An empty resource path lists the top level, a
 * folder lists itself and its children, and a file gives a single response. Entries that fail
 * inside a listing are dropped and the listing goes on.
 */
#include "WebDAVMethods.h"

#include "DrivePaths.h"
#include "WebDAVSupport.h"
#include "WebDAVXml.h"

#include "orvane/context/ProfileAccess.h"
#include "orvane/platform/FolderReader.h"
#include "orvane/replies/HTTP.h"
#include "orvane/util/EncodeString.h"
#include "orvane/util/PathUtil.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/XML/XMLException.h>
#include <vector>

namespace Orvane {
namespace Core {

namespace {

const std::string kClassName = "Orvane::Core::WebDAVPropfindRequest::processRequest";

/// What one response reports of a file or folder; `hasFile` false for an entry without
/// one (the top level, a disk root listed by name).
struct Resource {
    // When false, path, size and both times carry no facts: the writer then reports the current
    // time, a fixed display name and a collection.
    bool hasFile = false;
    bool isFolder = false;
    std::string path;
    std::string href;
    Poco::Timestamp created;
    Poco::Timestamp modified;
    // Stays 0 for a folder, whose length is reported as not found rather than as 0.
    Poco::File::FileSize size = 0;
};

/// The facts of the file at `path`; throws a Poco::Exception when it cannot be read.
Resource fileResource(const std::string& path, const std::string& href)
{
    // The type query throws when nothing exists at the path. For the requested resource that
    // exception becomes the 404 of processRequest; for a shared root it only drops that root.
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

// Touches no file, so it cannot fail on a disk that is absent or unreadable.
Resource nameResource(const std::string& href)
{
    Resource r;
    r.href = href;
    return r;
}

/// The multistatus document, written by hand in the namespace "DAV:" under the prefix "ns1",
/// declared once on the root.
class MultistatusWriter {
public:
    // Keeps a reference to the set, not a copy, so the set must outlive the writer. processRequest
    // declares it first for that reason.
    explicit MultistatusWriter(const std::set<std::string>& properties) : _properties(properties)
    {
        _out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ns1:multistatus xmlns:ns1=\"DAV:\">";
    }

    /// The whole document.
    const std::string& finish()
    {
        // Appends the closing tag on each call, so call it once, after the last write.
        _out += "</ns1:multistatus>";
        return _out;
    }

    /// Appends the response of one resource; when a text cannot be written, nothing of it.
    void write(const Resource& r)
    {
        // Remembers where this response starts. If the text is 300 bytes long and writing fails at
        // 450, it is cut back to 300, which keeps the document well formed for the callers that
        // swallow the exception and carry on.
        const std::size_t mark = _out.size();
        try {
            writeResponse(r);
        } catch (...) {
            _out.resize(mark);
            throw;
        }
    }

private:
    // Properties come out in the sorted order of the set, each in its own propstat. A requested
    // name that matches no branch is passed over without an entry.
    void writeResponse(const Resource& r)
    {
        _out += "<ns1:response>";
        element("href", encodeWebDAVHref(r.href));
        // Taken once, so all dates of an entry without a file agree within its response.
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
                // An empty file gives "0" with status 200; a folder or an entry without a file
                // gives an empty element with status 404.
                property(name, isFile ? std::to_string(r.size) : std::string(), isFile);
            } else if (name == "getcontenttype") {
                property(name,
                         r.hasFile ? Util::HTTP::getHTTPContentType(r.path)
                                   : std::string("application/octet-stream"),
                         true);
            } else if (name == "getetag") {
                // The entity tag is the modification time as a UTC date, so it changes with the
                // file's time and not with its content as such.
                property(name, webDAVHTTPDate(r.hasFile ? r.modified : now), true);
            } else if (name == "getlastmodified") {
                property(name, webDAVLocalHTTPDate(r.hasFile ? r.modified : now), true);
            } else if (name == "resourcetype") {
                property(name, std::string(), true,
                         !r.hasFile || r.isFolder ? "<ns1:collection/>" : "");
            } else if (name == "source") {
                property(name, std::string(), true);
            } else if (name == "lockdiscovery") {
                // Reported as not found whatever the resource. It is missing from the default set,
                // so it appears only when the client names it.
                property(name, std::string(), false);
            } else if (name == "supportedlock") {
                property(name, std::string(), true,
                         "<ns1:lockentry><ns1:lockscope><ns1:exclusive/></ns1:lockscope>"
                         "<ns1:locktype><ns1:write/></ns1:locktype></ns1:lockentry>"
                         "<ns1:lockentry><ns1:lockscope><ns1:shared/></ns1:lockscope>"
                         "<ns1:locktype><ns1:write/></ns1:locktype></ns1:lockentry>");
            }
        }
        _out += "</ns1:response>";
    }

    /// <ns1:name>text</ns1:name>, or <ns1:name/> when the text is empty.
    void element(const std::string& name, const std::string& text, const char* markup = "")
    {
        _out += "<ns1:";
        _out += name;
        // Both must be empty for the short form: resourcetype of a folder has no text but still
        // needs its collection markup.
        if (text.empty() && !*markup) {
            _out += "/>";
            return;
        }
        _out += '>';
        // A control character other than tab, line feed and carriage return has no XML 1.0
        // form: the response that holds it cannot be written.
        if (!Util::EncodeString(text, _out, Util::XmlEscapeMode::CharacterData))
            throw Poco::XML::XMLException("Invalid character token.");
        // Goes out unescaped, as the element name does, so pass only fixed, well-formed XML here.
        // Text from file names belongs in the escaped argument.
        _out += markup;
        _out += "</ns1:";
        _out += name;
        _out += '>';
    }

    // The status applies to this one property; the answer as a whole stays 207 even when a
    // property is marked 404.
    void property(const std::string& name, const std::string& text, bool found,
                  const char* markup = "")
    {
        _out += "<ns1:propstat><ns1:prop>";
        element(name, text, markup);
        _out += found ? "</ns1:prop><ns1:status>HTTP/1.1 200 OK</ns1:status></ns1:propstat>"
                      : "</ns1:prop><ns1:status>HTTP/1.1 404 Not Found</ns1:status>"
                        "</ns1:propstat>";
    }

    std::string _out;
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
            // Only absolute paths are listed; empty or relative entries of the profile are
            // skipped.
            if (root.empty() || root[0] != '/') continue;
            // Caught per root, so one unreadable root does not cost the client the others.
            try {
                if (!Poco::File(root).exists()) continue;
                writer.write(fileResource(root, baseHref + driveHrefName(root)));
            } catch (const Poco::Exception&) {
            }
        }
    } else {
        std::vector<std::string> roots;
        Poco::Path::listRoots(roots);
        // Listed by name only, without asking the file system for times or type.
        for (const std::string& root : roots)
            writer.write(nameResource(baseHref + driveHrefName(root)));
    }
}

/// The folder itself, then its visible folders and regular files, in the order the file
/// system lists them. An entry that cannot be read or written is left out.
void writeFolder(MultistatusWriter& writer, const Resource& folder, const std::string& baseHref)
{
    writer.write(folder);
    // Both "/srv/a" and "/srv/a/" give the prefix "/srv/a/". The path must not be empty, since
    // back() needs a character; processRequest sends the empty path to writeTopLevel instead.
    const std::string prefix = folder.path.back() == '/' ? folder.path : folder.path + "/";
    Platform::FolderReader::read(folder.path, [&](const Platform::FolderEntry& entry) {
        if (entry.name.empty() || entry.hidden || !entry.examined) return true;
        if (entry.kind == Platform::FolderEntry::KIND_OTHER) return true;
        // An entry may vanish between being listed and being queried for its creation time.
        // Together with the rollback in write, catching here leaves out that entry alone.
        try {
            Resource child;
            child.hasFile = true;
            child.isFolder = entry.kind == Platform::FolderEntry::KIND_DIRECTORY;
            child.path = prefix + entry.name;
            // With the base "/dav/docs/", a folder "img" becomes "/dav/docs/img/" and a file
            // "a.txt" becomes "/dav/docs/a.txt". This relies on the base ending in "/".
            child.href = baseHref + entry.name + (child.isFolder ? "/" : "");
            child.modified = entry.modified;
            // Kind, size and modification time come from the listing entry; the creation time is
            // the one fact that needs a separate query.
            child.created = Poco::File(child.path).created();
            if (!child.isFolder) child.size = static_cast<Poco::File::FileSize>(entry.size);
            writer.write(child);
        } catch (...) {
        }
        return true;
    });
}

// Used when the body names no property.
const std::set<std::string> kDefaultProperties = {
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
        // On false the 413 or 400 has already been sent, so nothing more may be written.
        if (!readWebDAVXmlBody(request, response, body)) return true;
        std::set<std::string> properties = parsePropfindBody(body);
        if (properties.empty()) properties = kDefaultProperties;

        MultistatusWriter writer(properties);
        if (resourcePath.empty()) {
            writeTopLevel(writer, baseHref);
        } else {
            const Resource resource = fileResource(resourcePath, baseHref);
            if (resource.isFolder)
                writeFolder(writer, resource, baseHref);
            else
                writer.write(resource);
        }
        const std::string& document = writer.finish();

        // Set only now, after every step that can fail on the file system or the XML.
        response.setStatusAndReason(R::HTTP_MULTI_STATUS, "Multi-Status");
        response.setContentType("text/xml; charset=\"utf-8\"");
        std::ostream& out = response.send();
        if (out.good()) out.write(document.data(), static_cast<std::streamsize>(document.size()));
    } catch (const Poco::Exception& e) {
        webDAVTrace(kClassName + " " + e.displayText());
        // Any Poco exception ends as 404, be it a missing path or an unwritable name. Once the
        // header is out, the failure is only logged.
        if (!response.sent()) sendWebDAVStatus(response, R::HTTP_NOT_FOUND);
    } catch (...) {
        webDAVTrace("Unknown Exception " + kClassName);
        if (!response.sent()) sendWebDAVStatus(response, R::HTTP_INTERNAL_SERVER_ERROR);
    }
    return true;
}

}  // namespace Core
}  // namespace Orvane
