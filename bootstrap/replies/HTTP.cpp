/*
 * Fills reply messages from disk files, zip members or raw data, and builds and parses small XML
 * command results. A load reads the bytes first, then sets the body, then adds the status and a
 * content type, which for files and members comes from the extension. A missing file or member
 * becomes a 404 with a fixed text. The helpers report failure by return value, and the public
 * methods turn that into a reply.
 */
#include "orvane/replies/HTTP.h"

#include "orvane/message/Exceptions.h"
#include "orvane/message/XmlGuard.h"
#include "orvane/util/EncodeString.h"
#include "orvane/replies/MessageUtil.h"
#include "orvane/replies/VirtualFS.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <tinyxml.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace Orvane {
namespace Util {

const std::string HTTP::FILE_NOT_FOUND_BODY = "Error: Cannot find file...";

namespace {

const std::string kTextHtml = "text/html";

// Built at the first call, so it does not depend on the order in which globals are set up. Keys
// must be lower case and without the dot, because they are matched against the result of
// lowerExtension.
const std::map<std::string, std::string>& contentTypes()
{
    static const std::map<std::string, std::string> types = {
        {"png", "image/png"},
        {"html", "text/html"},
        {"htm", "text/html"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"xml", "text/xml"},
        {"gif", "image/gif"},
        {"tiff", "image/tiff"},
        {"css", "text/css"},
        {"ico", "image/x-icon"},
        {"txt", "text/plain"},
        {"pdf", "application/pdf"},
        {"js", "text/javascript"},
        {"doc", "application/msword"},
        {"ppt", "application/vnd.ms-powerpoint"},
        {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"xls", "application/vnd.ms-excel"},
        {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"mp3", "audio/mpeg"},
        {"mov", "video/quicktime"},
        {"mp4", "video/mp4"},
        {"wmv", "video/x-ms-wmv"},
        {"mpeg", "video/mpeg"},
        {"mpg", "video/mpeg"},
        {"avi", "video/x-msvideo"},
        {"cr2", "image/raw"},
        {"nef", "image/raw"},
        {"crw", "image/raw"},
        {"raf", "image/raw"},
        {"pef", "image/raw"},
        {"arw", "image/raw"},
        {"zip", "application/zip"},
        {"webm", "video/webm"},
        {"ogv", "video/ogg"},
        {"ogg", "application/ogg"},
    };
    return types;
}

// The lower-cased text after the last dot of the last path component; "" when none.
std::string lowerExtension(const std::string& path)
{
    const std::size_t slash = path.find_last_of("/\\");
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = path.rfind('.');
    // A dot in a folder name does not count. "/site.v2/Photo.JPG" gives "jpg", while in
    // "/site.v2/readme" the last dot lies before start and the result is empty.
    if (dot == std::string::npos || dot < start) return std::string();
    std::string extension = path.substr(dot + 1);
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return extension;
}

// The text of the first child element `name` of `parent`; false when missing or textless.
bool childText(const TiXmlElement& parent, const char* name, std::string& out)
{
    const TiXmlElement* element = parent.FirstChildElement(name);
    if (element == nullptr) return false;
    const char* text = element->GetText();
    // out is untouched on every false return, which parseXMLResult relies on to keep the caller's
    // values.
    if (text == nullptr) return false;
    out = text;
    return true;
}

// The whole content of the regular file at `path`; false when it is missing or unreadable.
bool readWholeFile(const std::string& path, std::string& content)
{
    try {
        const Poco::File file(path);
        // A directory is ruled out here, since opening one as a stream can succeed on some
        // platforms.
        if (!file.exists() || !file.isFile()) return false;
    } catch (const Poco::Exception&) {
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    char buffer[8192];
    // The last, short block makes read() fail but still has bytes to keep. For 10000 bytes the
    // first pass adds 8192, the second fails with gcount 1808 and adds those, and the third gets 0
    // and ends the loop.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
        content.append(buffer, static_cast<std::size_t>(in.gcount()));
    // The end of the file also sets the stream's fail bit, so only bad() tells a real read error.
    return !in.bad();
}

void setBody(const Data::MessagePtr& reply, const std::string& body)
{
    // The size goes along with the pointer, so a body containing zero bytes keeps its full length.
    reply->setRawData(reinterpret_cast<const unsigned char*>(body.data()), body.size());
}

void respond(const Data::MessagePtr& reply, Poco::Int32 status, const std::string& contentType)
{
    // addHTTPResponse takes a non-const reference, so it needs a local pointer; both pointers
    // refer to the same message.
    Data::MessagePtr target = reply;
    MessageUtil::addHTTPResponse(target, status, contentType);
}

void respondNotFound(const Data::MessagePtr& reply)
{
    setBody(reply, HTTP::FILE_NOT_FOUND_BODY);
    respond(reply, 404, kTextHtml);
}

// Empty is kept apart from NotFound because an empty member exists: it is answered with 200, not
// 404.
enum class MemberRead { NotFound, Empty, Read };

// Reads one member of a zip archive into `content`. A missing archive, one that cannot be
// opened, a missing member and one whose bytes do not match its recorded size (the reader's
// assertion) are NotFound (the archive reader's refusals are logged); failures while a member
// is being inflated reach the caller.
MemberRead readArchiveMember(const std::string& archivePath, const std::string& member,
                             std::string& content)
{
    if (!Poco::File(archivePath).exists()) return MemberRead::NotFound;
    const auto logFailure = [](const char* what) {
        Poco::Logger::root().error(std::string("Orvane::Util::HTTP::loadVfsFile") + "Exception " +
                                   what);
    };
    try {
        VirtualFS archive;
        // This inner handler covers setArchive alone. A Poco::Exception from readFile must not be
        // taken for a bad archive, so it passes on to the caller unless a handler below names its
        // type.
        try {
            archive.setArchive(archivePath);
        } catch (const Poco::Exception& e) {
            // A file that is not a readable zip archive is missing as far as callers go.
            logFailure(e.displayText().c_str());
            return MemberRead::NotFound;
        }
        std::stringstream buffer;
        Poco::UInt32 size = 0;
        archive.readFile(member, buffer, size);
        if (size == 0) return MemberRead::Empty;
        content = buffer.str();
        return MemberRead::Read;
    } catch (const Orvane::Exception& e) {
        logFailure(e.what());
        return MemberRead::NotFound;
    } catch (const Poco::AssertionViolationException& e) {
        logFailure(e.displayText().c_str());
        return MemberRead::NotFound;
    }
}

}  // namespace

void HTTP::loadFile(const Data::MessagePtr& reply, const std::string& path)
{
    std::string content;
    // A read error halfway also ends here, so a partly filled content is not sent.
    if (!readWholeFile(path, content)) {
        respondNotFound(reply);
        return;
    }
    setBody(reply, content);
    respond(reply, 200, getHTTPContentType(path));
}

void HTTP::loadVfsFile(const Data::MessagePtr& reply, const std::string& archivePath,
                       const std::string& member)
{
    std::string content;
    switch (readArchiveMember(archivePath, member, content)) {
    case MemberRead::NotFound:
        respondNotFound(reply);
        return;
    case MemberRead::Read:
        setBody(reply, content);
        break;
    // No body is set, yet the reply still gets status 200 and the member's content type.
    case MemberRead::Empty:
        break;
    }
    respond(reply, 200, getHTTPContentType(member));
}

void HTTP::loadVfsFile(Data::RawDataPtr& data, const std::string& archivePath,
                       const std::string& member)
{
    std::string content;
    // data is left as it was for a missing member and for an empty one alike, so a caller that
    // passes a null pointer cannot tell the two apart.
    if (readArchiveMember(archivePath, member, content) == MemberRead::Read) {
        data.reset(new Data::RawData(reinterpret_cast<const unsigned char*>(content.data()),
                                     content.size(), true));
    }
}

void HTTP::loadRawData(const Data::MessagePtr& reply, const Data::RawDataPtr& data,
                       const std::string& contentType)
{
    // Null data is not an error: the reply gets status 200 and no body is set.
    if (data) reply->setRawData(data->getRawData(), data->getTotalBytes());
    respond(reply, 200, contentType);
}

std::string HTTP::getHTTPContentType(const std::string& path)
{
    const auto& types = contentTypes();
    const auto found = types.find(lowerExtension(path));
    // An unknown or absent extension falls back to the generic binary type.
    return found == types.end() ? std::string("application/octet-stream") : found->second;
}

std::string HTTP::getXMLResult(const std::string& type, int result, const std::string& message)
{
    std::string xml = "<commands><command><type>";
    // EncodeString appends to xml, so the calls must stay in the order of the elements. type and
    // message go through it, while the number needs no escaping.
    EncodeString(type, xml);
    xml += "</type><result>";
    xml += std::to_string(result);
    xml += "</result><message>";
    EncodeString(message, xml);
    xml += "</message></command></commands>";
    return xml;
}

std::string HTTP::getXMLResult(const std::string& type, bool success, const std::string& message)
{
    // The conditional yields an int, which selects the overload above; passing the bool itself
    // would call this method again.
    return getXMLResult(type, success ? 1 : 0, message);
}

bool HTTP::parseXMLResult(const std::string& xml, std::string& type, bool& success,
                          std::string& message)
{
    // Runs before the parser, so text it refuses does not reach TinyXML.
    if (!isReadableXml(xml)) return false;
    TiXmlDocument document;
    document.Parse(xml.c_str(), nullptr, TIXML_ENCODING_UTF8);
    if (document.Error()) return false;
    const TiXmlElement* commands = document.FirstChildElement("commands");
    if (commands == nullptr) return false;
    const TiXmlElement* command = commands->FirstChildElement("command");
    if (command == nullptr) return false;

    // A missing type or message does not fail the parse; the caller's string keeps its old value.
    // From here on the method returns true.
    childText(*command, "type", type);
    childText(*command, "message", message);
    std::string result;
    // Only 1 means success: "0", "2" and "abc", which atoi turns into 0, all give false. Without a
    // result element success is not written, so the caller must set it beforehand.
    if (childText(*command, "result", result)) success = std::atoi(result.c_str()) == 1;
    return true;
}

}  // namespace Util
}  // namespace Orvane
