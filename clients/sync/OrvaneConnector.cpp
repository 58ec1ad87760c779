/*
 * Talks to the server over one HTTP or HTTPS session: logs in, transfers files and runs remote
 * file operations. A login first probes for a LAN address, then posts digests and keeps the
 * reply's cookies, which later requests carry. Listings and remote file operations share one path
 * that posts a form and parses the XML reply into records, while transfers move raw bodies in
 * large blocks. Authenticate has to succeed first, as the transfers, listings and file operations
 * refuse to run without it. Replies share the session's connection, so a body is normally read to
 * its end before the next request.
 */
#include "OrvaneConnector.h"

#include "orvane/net/SSLSettings.h"
#include "orvane/net/SSLSettingsAccessor.h"

#include <Poco/DigestEngine.h>
#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Net/FTPStreamFactory.h>
#include <Poco/Net/FilePartSource.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/HTTPStreamFactory.h>
#include <Poco/Net/NameValueCollection.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/NumberFormatter.h>
#include <Poco/NumberParser.h>
#include <Poco/Path.h>
#include <Poco/SAX/SAXParser.h>
#include <Poco/SHA1Engine.h>
#include <Poco/URI.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace Orvane {

// Passed to Poco as the reserved set, so that form delimiters inside a value are percent-encoded:
// "a&b=c" becomes "a%26b%3Dc". The "+" is listed because a form decoder would read a bare one as a
// blank.
const char* const kSyncReservedCharacters = "#:?/\\$@!^&*()-;'><=+";

namespace {

const char* const kConnectorName = "Orvane::OrvaneConnector";
const char* const kUnexpectedRecords =
    "Unexpected XML response. More than the expected records received!";
// Set by the LAN probe, the login forms and downloads. The timeout belongs to the session, so
// later requests on the same session keep it.
const int kConnectorTimeoutSeconds = 8;
const std::streamsize kConnectorBlock = 8192;

Poco::Logger& connectorLog() { return Poco::Logger::root(); }

std::string connectorName(const char* operation)
{
    return std::string(kConnectorName) + "::" + operation;
}

// A missing field reads as an empty string, so a reply without a "result" falls into the callers'
// failure branches instead of needing a check of its own.
std::string fieldOf(const XmlRecord& record, const char* name)
{
    auto found = record->find(name);
    return found == record->end() ? std::string() : found->second;
}

/// Reads the whole stream in blocks of kConnectorBlock bytes.
std::string readBody(std::istream& in)
{
    std::string body;
    char block[kConnectorBlock];
    // The last read usually comes up short and fails the stream, yet its bytes are in the block;
    // the gcount test keeps them. A body of 10000 bytes arrives as 8192 and then 1808.
    while (in.read(block, kConnectorBlock) || in.gcount() > 0)
        body.append(block, static_cast<std::size_t>(in.gcount()));
    return body;
}

std::string statusLine(const Poco::Net::HTTPResponse& response)
{
    return Poco::NumberFormatter::format(static_cast<int>(response.getStatus())) + " " +
           response.getReason();
}

// Goes to the start and then forward in relative steps of at most the largest int, so no single
// seek carries a bigger offset. An offset of 5000000000 takes steps of 2147483647, 2147483647 and
// 705032706. The seek argument chooses between the read and the write position. Failures,
// exceptions included, come back as false.
template <class Stream, class Seek>
bool largeSeek(Stream& stream, Poco::Int64 offset, const char* name, Seek seek)
{
    try {
        // A stream still marked as failed from earlier use would refuse to seek.
        stream.clear();
        seek(stream, 0, std::ios::beg);
        if (stream.fail() || stream.bad()) return false;
        const Poco::Int64 kStep = std::numeric_limits<int>::max();
        while (offset != 0) {
            const Poco::Int64 step = std::min(offset, kStep);
            seek(stream, static_cast<std::streamoff>(step), std::ios::cur);
            offset -= step;
            if (stream.fail() || stream.bad()) return false;
        }
        return true;
    } catch (const Poco::Exception& e) {
        connectorLog().error(std::string(name) + "Exception " + e.displayText());
    } catch (const std::exception& e) {
        connectorLog().error(std::string(name) + "std::exception " + e.what());
    }
    return false;
}

/// Reads a reply body in large blocks: what the session holds first, then straight from its
/// socket (the session's streams read 4 KiB at a time).
class BodyReading {
public:
    virtual ~BodyReading() = default;
    virtual int readBody(char* buffer, std::streamsize length) = 0;
};

// Adds BodyReading to either Poco session class. The session's read is not public, so this
// subclass exposes it, and downloadFile finds it with a dynamic_cast from the plain session
// reference. The inherited constructors let makeSession build it just like the Poco class.
template <class Session>
class ConnectorSession : public Session, public BodyReading {
public:
    using Session::Session;
    int readBody(char* buffer, std::streamsize length) override
    {
        return this->read(buffer, length);
    }
};

/// Bytes of a downloaded file read and written in one step.
const std::size_t kDownloadBlock = 1 << 20;

/// The form field that carries an uploaded file.
const char* const kUploadPartName = "attachment";
/// File bytes sent in one chunk of an upload body.
const std::size_t kUploadChunk = 1 << 20;

/// A part with a name and a type but no bytes: the form around a file is written with it.
class EmptyPartSource : public Poco::Net::PartSource {
public:
    EmptyPartSource(const std::string& filename, const std::string& mediaType)
        : Poco::Net::PartSource(mediaType), _filename(filename)
    {
    }
    // The string stream holds nothing and ends at once, so the form writer puts no bytes between
    // the part's headers and the closing boundary.
    std::istream& stream() override { return _stream; }
    const std::string& filename() const override { return _filename; }

private:
    std::istringstream _stream;
    std::string _filename;
};

/// The last component of a local path, as it stands (a trailing blank kept).
std::string lastComponent(const std::string& path)
{
    const std::string::size_type slash = path.rfind('/');
    // Without a slash the whole path is the name; a path that ends in a slash gives an empty one.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

/// A file name the part's header can carry between its quotes: '"', CR and LF
/// percent-encoded, as browsers send them. The stored name travels in the query.
std::string headerFileName(const std::string& path)
{
    std::string name;
    for (const char c : lastComponent(path)) {
        if (c == '"')
            name += "%22";
        else if (c == '\r')
            name += "%0D";
        else if (c == '\n')
            name += "%0A";
        else
            name += c;
    }
    return name;
}

/// The bytes `form` writes before and after the content of its one file part.
bool uploadFraming(Poco::Net::HTMLForm& form, Poco::Net::PartSource& part, std::string& head,
                   std::string& tail)
{
    // Writes a twin of the form around an empty part and cuts the result where the file's bytes
    // belong. It uses the real form's boundary, which the request's headers already announce, so
    // prepareSubmit must have run on that form before.
    Poco::Net::HTMLForm frame(Poco::Net::HTMLForm::ENCODING_MULTIPART);
    auto* empty = new EmptyPartSource(part.filename(), part.mediaType());
    // The part's own headers are copied too, or the framing would differ from what the form itself
    // would write.
    for (const auto& field : part.headers()) empty->headers().add(field.first, field.second);
    // The form takes ownership of the part and deletes it.
    frame.addPart(kUploadPartName, empty);
    std::ostringstream text;
    frame.write(text, form.boundary());
    const std::string whole = text.str();
    // With the boundary "B" this is CR LF, "--B--", CR LF: nine bytes. If the written form does
    // not end in exactly these bytes, the function returns false and uploadFile lets the form
    // write itself.
    tail = "\r\n--" + form.boundary() + "--\r\n";
    if (whole.size() < tail.size() || whole.compare(whole.size() - tail.size(), tail.size(), tail))
        return false;
    head = whole.substr(0, whole.size() - tail.size());
    return true;
}

/// A chunked request body written straight to the session's socket in chunks of up to
/// kUploadChunk bytes (the session's own stream sends 4 KiB at a time). The closing empty
/// chunk is the session's: it goes when the request stream is finished.
class ChunkedBodyWriter {
public:
    // The buffer is left unfilled: a small file's body touches a few pages of it.
    explicit ChunkedBodyWriter(Poco::Net::StreamSocket& socket)
        : _socket(socket), _buffer(new char[kHeadRoom + kUploadChunk + 2])
    {
    }

    // The free space behind the bytes gathered so far. Callers read straight into it, at most
    // room() bytes, and then report the count with wrote(), which saves a copy.
    char* space() { return _buffer.get() + kHeadRoom + _used; }
    std::size_t room() const { return kUploadChunk - _used; }
    void wrote(std::size_t count)
    {
        _used += count;
        // Sending as soon as the buffer is full keeps room() above zero between calls. A read into
        // no room would return 0, which sendUploadBody would take for the end of the file.
        if (_used == kUploadChunk) flush();
    }
    void append(const char* data, std::size_t size)
    {
        while (size > 0) {
            const std::size_t step = std::min(size, room());
            std::memcpy(space(), data, step);
            wrote(step);
            data += step;
            size -= step;
        }
    }
    /// Sends what is buffered as one chunk.
    void flush()
    {
        // A chunk of size zero marks the end of a chunked body, so an empty buffer must send
        // nothing.
        if (_used == 0) return;
        char size[24];
        const int length = std::snprintf(size, sizeof size, "%zX\r\n", _used);
        // The size line is placed so that it ends exactly where the data begins; size line, data
        // and closing CR LF then leave in one run. For a full chunk the line is "100000" plus CR
        // LF, 8 bytes, and starts at byte 16 of the 24 bytes of head room.
        char* const start = _buffer.get() + kHeadRoom - length;
        std::memcpy(start, size, static_cast<std::size_t>(length));
        std::memcpy(_buffer.get() + kHeadRoom + _used, "\r\n", 2);
        sendAll(start, static_cast<std::size_t>(length) + _used + 2);
        _used = 0;
    }

private:
    // Room for the longest size line: 16 hexadecimal digits for a 64-bit size, plus CR LF.
    static const std::size_t kHeadRoom = 24;

    void sendAll(const char* data, std::size_t size)
    {
        while (size > 0) {
            // The socket may take fewer bytes than offered, so the loop goes on from where it
            // stopped. The length parameter is an int, hence the cap for one call.
            const int sent =
                _socket.sendBytes(data, static_cast<int>(std::min<std::size_t>(size, 1 << 30)));
            if (sent <= 0) throw Poco::IOException("the upload connection took no more bytes");
            data += sent;
            size -= static_cast<std::size_t>(sent);
        }
    }

    Poco::Net::StreamSocket& _socket;
    std::unique_ptr<char[]> _buffer;
    std::size_t _used = 0;
};

/// Sends the form's bytes around the file's content from `offset` on, as chunks on the socket.
void sendUploadBody(Poco::Net::StreamSocket& socket, const std::string& head,
                    const std::string& tail, const std::string& localPath, Poco::Int64 offset)
{
    const int file = ::open(localPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) throw Poco::OpenFileException(localPath);
    try {
        ChunkedBodyWriter writer(socket);
        writer.append(head.data(), head.size());
        off_t position = static_cast<off_t>(offset);
        for (;;) {
            // Reads at an explicit position directly into the chunk buffer. A call interrupted by
            // a signal is repeated, and a short read just moves the position on. The body is
            // chunked and announces no total length, so it runs to wherever the file ends at that
            // moment.
            const ssize_t got = ::pread(file, writer.space(), writer.room(), position);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) throw Poco::ReadFileException(localPath);
            if (got == 0) break;
            position += got;
            writer.wrote(static_cast<std::size_t>(got));
        }
        writer.append(tail.data(), tail.size());
        // The tail seldom fills a chunk exactly; without this the last bytes would stay in the
        // buffer.
        writer.flush();
    } catch (...) {
        ::close(file);
        throw;
    }
    ::close(file);
}

}  // namespace

std::string syncEncode(const std::string& text)
{
    std::string encoded;
    Poco::URI::encode(text, kSyncReservedCharacters, encoded);
    return encoded;
}

std::string sha1Hex(const std::string& text)
{
    // The digest goes out as lower-case hexadecimal, 40 characters for SHA-1.
    Poco::SHA1Engine engine;
    engine.update(text);
    return Poco::DigestEngine::digestToHex(engine.digest());
}

// Moves the read position to `offset` counted from the start, wherever the stream stood before;
// false when the stream cannot get there.
bool orvanecbfs_largeFileSeekg(std::istream& stream, Poco::Int64 offset)
{
    return largeSeek(stream, offset, "Orvane::orvanecbfs_largeFileSeekg",
                     [](std::istream& s, std::streamoff o, std::ios::seekdir d) { s.seekg(o, d); });
}

bool orvanecbfs_largeFileSeekgOut(std::ostream& stream, Poco::Int64 offset)
{
    return largeSeek(stream, offset, "Orvane::orvanecbfs_largeFileSeekgOut",
                     [](std::ostream& s, std::streamoff o, std::ios::seekdir d) { s.seekp(o, d); });
}

// Ready to read from `offset` once constructed. A file that cannot be opened or positioned throws
// OpenFileException, so no part with a wrong position ever reaches a form.
OffsetFilePartSource::OffsetFilePartSource(const std::string& path, Poco::Int64 offset)
    : _filename(headerFileName(path))
{
    try {
        _stream.open(path, std::ios::in | std::ios::binary);
    } catch (const Poco::Exception&) {
        throw Poco::OpenFileException(path);
    }
    if (!_stream.good() || !orvanecbfs_largeFileSeekg(_stream, offset))
        throw Poco::OpenFileException(path);
}

OffsetFilePartSource::~OffsetFilePartSource()
{
    try {
        _stream.close();
    } catch (...) {
        // Closing a read stream has nothing to report.
    }
}

std::istream& OffsetFilePartSource::stream() { return _stream; }

const std::string& OffsetFilePartSource::filename() const { return _filename; }

OrvaneConnector::OrvaneConnector(const SyncConfigList& configuration, bool registerStreamFactories)
    : _authenticated(false),
      _configuration(configuration),
      _lanDetected(false),
      _loginRejected(false)
{
    if (registerStreamFactories) {
        // Poco keeps one process-wide list of stream factories and throws when a scheme is
        // registered twice. The static flag lets several connectors ask for the registration, from
        // different threads too, while it runs once.
        static std::once_flag registered;
        std::call_once(registered, [] {
            Poco::Net::HTTPStreamFactory::registerFactory();
            Poco::Net::FTPStreamFactory::registerFactory();
        });
    }
}

OrvaneConnector::~OrvaneConnector() { connectorLog().trace(connectorName("~OrvaneConnector")); }

// Reads from the first entry of the configuration list; further entries are not consulted. An
// empty list and a missing key both give an empty string, so use hasConfigValue where the
// difference matters.
std::string OrvaneConnector::configValue(const std::string& key) const
{
    if (_configuration.empty()) return std::string();
    auto found = _configuration.front().find(key);
    return found == _configuration.front().end() ? std::string() : found->second;
}

bool OrvaneConnector::hasConfigValue(const std::string& key) const
{
    return !_configuration.empty() && _configuration.front().count(key) > 0;
}

// The presence of the digest key decides, not its content: a digest that is present is sent as it
// stands, even if empty. Otherwise the clear value is hashed here, and a missing one counts as
// empty text.
std::string OrvaneConnector::sha1Config(const std::string& sha1Key,
                                        const std::string& clearKey) const
{
    return hasConfigValue(sha1Key) ? configValue(sha1Key) : sha1Hex(configValue(clearKey));
}

// Gives the address detectLan found once there is one, else the configured one. session() builds
// new sessions from it.
std::string OrvaneConnector::getBaseURL() const
{
    return _lanDetected ? _lanURL : configValue("url");
}

// Adds nothing and returns false before a login. prepareRequest attaches the same cookies without
// this test, because the login requests go through it as well.
bool OrvaneConnector::addSessionCookies(Poco::Net::HTTPRequest& request) const
{
    if (!_authenticated) return false;
    Poco::Net::NameValueCollection cookies;
    for (const Poco::Net::HTTPCookie& cookie : _cookies)
        cookies.add(cookie.getName(), cookie.getValue());
    request.setCookies(cookies);
    return true;
}

// Replaces the current session, whose connection ends with it; references obtained from session()
// before this call are no longer valid.
void OrvaneConnector::makeSession(const std::string& url, bool withProxy)
{
    const Poco::URI uri(url);
    if (uri.getScheme() == "https") {
        _session.reset(new ConnectorSession<Poco::Net::HTTPSClientSession>(
            uri.getHost(), uri.getPort(), Orvane::SSLSettings()->unverifiedClientContext()));
    } else {
        _session.reset(
            new ConnectorSession<Poco::Net::HTTPClientSession>(uri.getHost(), uri.getPort()));
    }
    // Host and port must both be configured for the proxy to be used; one alone is ignored. A port
    // that is not a number makes parseUnsigned throw.
    if (withProxy && hasConfigValue("httpproxyhost") && hasConfigValue("httpproxyport")) {
        _session->setProxy(configValue("httpproxyhost"),
                           static_cast<Poco::UInt16>(
                               Poco::NumberParser::parseUnsigned(configValue("httpproxyport"))));
    }
}

// Makes the session on first use. An existing one is returned whatever the base URL has become, so
// code that changes the address must call makeSession itself, as detectLan does.
Poco::Net::HTTPClientSession& OrvaneConnector::session()
{
    if (!_session) makeSession(getBaseURL(), true);
    return *_session;
}

void OrvaneConnector::prepareRequest(const std::string& method, const std::string& path,
                                     Poco::Net::HTTPRequest& request)
{
    // Called for its effect: the session exists from here on.
    session();
    request.setMethod(method);
    request.setURI(path);
    Poco::Net::NameValueCollection cookies;
    for (const Poco::Net::HTTPCookie& cookie : _cookies)
        cookies.add(cookie.getName(), cookie.getValue());
    request.setCookies(cookies);
}

void OrvaneConnector::prepareGetRequest(const std::string& path, Poco::Net::HTTPRequest& request)
{
    prepareRequest(Poco::Net::HTTPRequest::HTTP_GET, path, request);
}

void OrvaneConnector::preparePostRequest(const std::string& path, Poco::Net::HTTPRequest& request)
{
    prepareRequest(Poco::Net::HTTPRequest::HTTP_POST, path, request);
}

// Probes for the LAN first, since that may switch the session to another host and the login has to
// go to the host later requests will use. Poco exceptions from the probe or the login are logged
// and give false.
bool OrvaneConnector::Authenticate()
{
    connectorLog().trace(connectorName("Authenticate"));
    if (_configuration.empty()) {
        connectorLog().error("No configuration data loaded. Authentication cannot be performed");
        return false;
    }
    try {
        detectLan();
        // Every value is encoded: a profile name or digest keeps its bytes, and an "&" or
        // "=" in a value cannot change the form.
        const std::string body = "profile=" + syncEncode(configValue("profile")) +
                                 "&safemode=0&autologin=0" +
                                 "&password=" + syncEncode(sha1Config("sha1password", "password"));
        return sendLoginForm("/core/loginprofile", body);
    } catch (const Poco::Exception& e) {
        connectorLog().error(e.displayText());
    }
    return false;
}

// Second step of a login, taken when the server answers the first with a question. It sends back
// the question with the digests of the configured answer and password; the reply is judged by
// processLoginResponse like the first one.
bool OrvaneConnector::doRemoteLogin(const std::string& question)
{
    _loginRejected = false;
    connectorLog().trace(connectorName("doRemoteLogin"));
    try {
        const std::string body = "secretqn=" + syncEncode(question) + "&secretans=" +
                                 syncEncode(sha1Config("sha1remoteans", "remoteans")) +
                                 "&password=" + syncEncode(sha1Config("sha1password", "password"));
        return sendLoginForm("/core/authenticateprofile", body);
    } catch (const Poco::Exception& e) {
        connectorLog().error(e.displayText());
    }
    return false;
}

bool OrvaneConnector::sendLoginForm(const std::string& path, const std::string& body)
{
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, path,
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    preparePostRequest(path, request);
    session().setTimeout(Poco::Timespan(kConnectorTimeoutSeconds, 0));
    connectorLog().trace(getBaseURL() + path);
    // Has to be set before sendRequest, which writes the headers.
    request.setContentLength(static_cast<std::streamsize>(body.size()));
    session().sendRequest(request) << body;
    return processLoginResponse();
}

// Judges a login reply by the one "command" record it should hold: result "1" is a login, "2" asks
// a question, and anything else is a refusal. A refusal sets _loginRejected, which lets it be told
// apart from a reply that could not be read.
bool OrvaneConnector::processLoginResponse()
{
    _loginRejected = false;
    Poco::Net::HTTPResponse response;
    std::istream& in = session().receiveResponse(response);
    connectorLog().trace(statusLine(response));
    // The whole body first: the session's connection is then ready for the next request,
    // whatever the parser makes of it.
    std::istringstream body(readBody(in));
    OrvaneXmlHandler handler("command");
    try {
        parseXMLRecords(handler, body);
    } catch (const Poco::Exception& e) {
        connectorLog().error(e.displayText());
        // A reply that does not parse is not a refusal, so _loginRejected stays false.
        return false;
    }
    const XmlRecordList records = handler.getRecords();
    if (records.size() != 1) {
        connectorLog().error(kUnexpectedRecords);
        handler.logRecords();
        _loginRejected = true;
        _authenticated = false;
        return _authenticated;
    }
    const std::string result = fieldOf(records.front(), "result");
    if (result == "1") {
        connectorLog().trace("Login successful!");
        _authenticated = true;
        // The cookies of this reply replace those of an earlier login; prepareRequest sends them
        // from now on.
        _cookies.clear();
        response.getCookies(_cookies);
    } else if (result == "2") {
        // The message field holds the question. The returned value is not needed: a completed
        // second step has already left its outcome in _authenticated, which is returned below.
        doRemoteLogin(fieldOf(records.front(), "message"));
    } else {
        connectorLog().error("Login failed. " + std::string(" result=") + result +
                             " message: " + fieldOf(records.front(), "message"));
        _loginRejected = true;
        _authenticated = false;
    }
    return _authenticated;
}

// Asks the configured server for "/" and takes a redirect (302 with a Location) as the server's
// address in the local network. Any other reply leaves the session and the base URL as they are.
// Poco exceptions pass to Authenticate, which logs them and gives up the login.
void OrvaneConnector::detectLan()
{
    const std::string name = connectorName("detectLan");
    connectorLog().trace(name);
    // An existing session is kept, so a repeated login probes the host already in use.
    if (!_session) makeSession(configValue("url"), false);
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/",
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    _session->setTimeout(Poco::Timespan(kConnectorTimeoutSeconds, 0));
    _session->sendRequest(request);
    Poco::Net::HTTPResponse response;
    std::istream& in = _session->receiveResponse(response);
    // The body is of no interest but is read to the end, so that the login can follow on the same
    // connection.
    readBody(in);
    if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_FOUND || !response.has("Location"))
        return;
    std::string location = response.get("Location");
    connectorLog().trace(name + " : Redirect Location " + location);
    const std::string::size_type page = location.find("/ui/core/index.html");
    // Cuts the start page off, leaving the base to which request paths are appended. Without the
    // page in it, the location is taken whole.
    if (page != std::string::npos) location.erase(page);
    connectorLog().trace(name + " : Redirect Location " + location);
    // A redirect that names only the page's path leaves nothing after the cut; it points to the
    // same server, so no LAN address is recorded.
    if (location.empty()) return;
    connectorLog().information(name + " : Detected Local Lan[" + location + "]");
    _lanDetected = true;
    _lanURL = location;
    // The old session still points to the configured host, and session() would go on returning it;
    // the new one takes the login and what follows to the LAN address.
    makeSession(_lanURL, false);
}

// Fetches a file, or the bytes from `first` to `last` of it, where -1 leaves a bound open. With
// `first` given and a partial reply, the bytes are written into the local file at that offset,
// which is how a broken download is resumed.
bool OrvaneConnector::downloadFile(const std::string& remotePath, const std::string& remoteName,
                                   const std::string& localPath, const std::string& application,
                                   Poco::Int64 first, Poco::Int64 last)
{
    const std::string name = connectorName("downloadFile");
    if (!_authenticated) {
        connectorLog().error(name + " : Not authenticated. Cannot get download file");
        return false;
    }
    try {
        connectorLog().trace(name + " : Downloading file [" + remoteName + "] in path [" +
                             remotePath + "] to [" + localPath + "]");
        std::string path = "/core/downloadfile?filepath=" + syncEncode(remotePath) +
                           "&filename=" + syncEncode(remoteName);
        if (!application.empty()) path += "&app=" + application;
        connectorLog().trace(name + " : " + path);
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, path,
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        prepareGetRequest(path, request);
        // Examples: 100 and -1 give "bytes=100-", everything from byte 100 on; 100 and 199 give
        // "bytes=100-199", which is 100 bytes, since both ends count. With `first` open,
        // "bytes=-500" asks by HTTP's rules for the final 500 bytes.
        if (first != -1 || last != -1) {
            request.set("Range",
                        "bytes=" + (first != -1 ? Poco::NumberFormatter::format(first) : "") + "-" +
                            (last != -1 ? Poco::NumberFormatter::format(last) : ""));
        }
        session().setTimeout(Poco::Timespan(kConnectorTimeoutSeconds, 0));
        session().sendRequest(request);
        Poco::Net::HTTPResponse response;
        std::istream& in = session().receiveResponse(response);
        const Poco::Net::HTTPResponse::HTTPStatus status = response.getStatus();
        if (status == Poco::Net::HTTPResponse::HTTP_UNAUTHORIZED) {
            connectorLog().error(name + " : Invalid Credentials");
            readBody(in);
            return false;
        }
        if (status != Poco::Net::HTTPResponse::HTTP_OK &&
            status != Poco::Net::HTTPResponse::HTTP_PARTIAL_CONTENT) {
            connectorLog().error(name + " : Bad HTTP Status");
            readBody(in);
            return false;
        }
        // A whole file (200) replaces the local one, even when a range was asked for: the
        // server ignored the range, so its body starts at byte 0.
        const bool append = first != -1 && status == Poco::Net::HTTPResponse::HTTP_PARTIAL_CONTENT;
        std::fstream out;
        if (append) {
            // Opening for reading and writing keeps the bytes already there but fails if the file
            // does not exist; the second attempt, for writing alone, creates it.
            out.open(localPath, std::ios::in | std::ios::out | std::ios::binary);
            if (!out.is_open()) {
                out.clear();
                out.open(localPath, std::ios::out | std::ios::binary);
            }
            // The result need not be looked at here: a failed seek leaves the stream failed, and
            // the test below catches that.
            if (out.is_open()) orvanecbfs_largeFileSeekgOut(out, first);
        } else {
            out.open(localPath, std::ios::out | std::ios::trunc | std::ios::binary);
        }
        if (!out.is_open() || out.fail() || out.bad()) {
            connectorLog().error(name + " : Unable to create file for writing:  " + localPath);
            return false;
        }
        // The session's own read returns raw bytes of the connection. It fits only a body with a
        // known length; a chunked one needs the response stream, which strips the chunk sizes.
        // Nothing may be read through `in` before this, as the stream's buffer would hold bytes
        // the direct read then misses.
        auto* bulk = dynamic_cast<BodyReading*>(&session());
        if (bulk && response.hasContentLength() && !response.getChunkedTransferEncoding()) {
            // The body's announced length in large blocks; a body cut short ends the copy
            // (the caller compares the file's size).
            // Left unfilled: a small file touches a few pages of it, not the whole block.
            const std::unique_ptr<char[]> block(new char[kDownloadBlock]);
            Poco::Int64 left = response.getContentLength64();
            // Asks for no more than is left of the body, so the read cannot wait for bytes beyond
            // it. A failed write ends the loop too and shows in the result below.
            while (left > 0 && out) {
                int got = 0;
                try {
                    got = bulk->readBody(
                        block.get(), static_cast<std::streamsize>(
                                         std::min<Poco::Int64>(left, Poco::Int64(kDownloadBlock))));
                } catch (const Poco::Exception& e) {
                    // As a stream read ends: what arrived stays for a resume.
                    connectorLog().debug(name + " : body cut short: " + e.displayText());
                }
                // Reached with 0 both when the connection closed and when the read threw, as `got`
                // then keeps its initial value.
                if (got <= 0) break;
                out.write(block.get(), got);
                left -= got;
            }
        } else {
            char block[kConnectorBlock];
            while (in.read(block, kConnectorBlock) || in.gcount() > 0)
                out.write(block, in.gcount());
        }
        // Closing writes out what is still buffered, so a full disk may show only now; the state
        // is therefore tested afterwards.
        out.close();
        return !out.fail();
    } catch (const Poco::Exception& e) {
        connectorLog().error(name + " : [" + e.displayText() + "] with message [" + e.message() +
                             "]");
    }
    return false;
}

// Sends a file as a multipart form, whole when `offset` is -1, else from that byte on, with the
// offset in a header of its own. A failure to make the part leaves as an exception; a Poco
// exception after that is logged and gives false.
bool OrvaneConnector::uploadFile(const std::string& remoteFolder, const std::string& localPath,
                                 const std::string& application, Poco::Int64 offset)
{
    const std::string name = connectorName("uploadFile");
    if (!_authenticated) {
        connectorLog().error(name + " : Not authenticated. Cannot upload file");
        return false;
    }
    // Made before the request so that a file that cannot be read reaches the caller.
    Poco::Net::PartSource* part =
        offset != -1
            ? static_cast<Poco::Net::PartSource*>(new OffsetFilePartSource(localPath, offset))
            : new Poco::Net::FilePartSource(localPath, headerFileName(localPath),
                                            "application/octet-stream");
    Poco::Net::HTMLForm form(Poco::Net::HTMLForm::ENCODING_MULTIPART);
    // The form owns the part from here on. The raw pointer stays usable for uploadFraming because
    // the form outlives that call.
    form.addPart(kUploadPartName, part);
    try {
        // The stored name goes in the query: a part's header cannot carry every name.
        const std::string path = "/upload?appname=" + application +
                                 "&path=" + syncEncode(remoteFolder) + "&expandzip=0" +
                                 "&filename=" + syncEncode(lastComponent(localPath));
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, path,
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        preparePostRequest(path, request);
        request.set("Offset", offset != -1 ? Poco::NumberFormatter::format(offset) : "0");
        // Chooses the boundary and sets the content type and transfer encoding in the request. It
        // must come before uploadFraming, which reads the boundary, and before sendRequest, which
        // sends the headers.
        form.prepareSubmit(request);
        std::string head, tail;
        // The chunk writer puts chunk sizes into the stream, which is right only if the headers
        // announce a chunked body. Otherwise, or when the framing cannot be cut, the form writes
        // itself.
        const bool framed = request.getChunkedTransferEncoding() &&
                            uploadFraming(form, *part, head, tail);
        // The headers go out here; the body must follow directly, either on the socket or through
        // the returned stream.
        std::ostream& out = session().sendRequest(request);
        // The same form bytes in large chunks: a file of any size takes few writes.
        if (framed)
            sendUploadBody(session().socket(), head, tail, localPath, offset != -1 ? offset : 0);
        else
            form.write(out);
        Poco::Net::HTTPResponse response;
        std::istream& in = session().receiveResponse(response);
        const Poco::Net::HTTPResponse::HTTPStatus status = response.getStatus();
        if (status == Poco::Net::HTTPResponse::HTTP_UNAUTHORIZED)
            connectorLog().error(name + " : Invalid Credentials");
        else if (status != Poco::Net::HTTPResponse::HTTP_OK)
            connectorLog().error(name + " : Bad HTTP Status");
        const std::string body = readBody(in);
        // Only a 200 counts: an error page may well hold "OK".
        if (status == Poco::Net::HTTPResponse::HTTP_OK &&
            (body.find("Succeeded") != std::string::npos || body.find("OK") != std::string::npos)) {
            connectorLog().debug(name + " : File " + localPath + " upload successfully ");
            return true;
        }
        // On failure the reason is looked for in an HTML comment of the page; 13 is the length of
        // its opening marker. In "<!-- MESSAGE:Disk full-->" the end is found at 22, so the 9
        // characters from 13 on, "Disk full", are logged. Without a complete comment the whole
        // body is logged.
        const std::string::size_type open = body.find("<!-- MESSAGE:");
        const std::string::size_type close =
            open == std::string::npos ? std::string::npos : body.find("-->", open + 13);
        if (close != std::string::npos)
            connectorLog().error(name + " : " + body.substr(open + 13, close - open - 13));
        else
            connectorLog().error(name + " : " + body);
    } catch (const Poco::Exception& e) {
        connectorLog().error(name + " : [" + e.displayText() + "] with message [" + e.message() +
                             "]");
    }
    return false;
}

// Posts a form and turns each `element` of the XML reply into a record. The HTTP status is only
// logged; the callers judge the reply by its records. `records` changes only on success. A parse
// failure gives false, while a network failure leaves as a Poco exception.
bool OrvaneConnector::postForRecords(const char* operation, const std::string& path,
                                     const std::string& body, const std::string& element,
                                     XmlRecordList& records)
{
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, path,
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    preparePostRequest(path, request);
    connectorLog().trace(getBaseURL() + path);
    if (!body.empty()) connectorLog().trace(body);
    // The length is sent for an empty body too: without it the body would end only with the
    // client's half of the connection, which a relay between may take for the whole.
    request.setContentLength(static_cast<std::streamsize>(body.size()));
    session().sendRequest(request) << body;
    Poco::Net::HTTPResponse response;
    std::istream& in = session().receiveResponse(response);
    connectorLog().trace(statusLine(response));
    std::istringstream reply(readBody(in));
    OrvaneXmlHandler handler(element);
    try {
        parseXMLRecords(handler, reply);
    } catch (const Poco::Exception& e) {
        // `operation` may be null, and building a string from a null pointer is undefined, so the
        // name is added only when there is one.
        connectorLog().error(operation ? connectorName(operation) + e.displayText()
                                       : e.displayText());
        return false;
    }
    records = handler.getRecords();
    return true;
}

// Shared body of the calls that return lists: checks the login, posts, and hands the records over.
// On false the caller's list is untouched; an empty list with true means the reply held no such
// element.
bool OrvaneConnector::listing(const char* operation, const char* notLoggedIn,
                              const std::string& path, const std::string& body,
                              const std::string& element, XmlRecordList& records)
{
    if (!_authenticated) {
        connectorLog().error(notLoggedIn);
        return false;
    }
    XmlRecordList received;
    if (!postForRecords(operation, path, body, element, received)) return false;
    records = received;
    connectorLog().trace(Poco::NumberFormatter::format(records.size()) + " records received ");
    for (const XmlRecord& record : records) {
        for (const auto& field : *record) connectorLog().trace(field.first + " : " + field.second);
    }
    return true;
}

// Shared body of the calls that change something on the server. It succeeds only when the reply
// holds exactly one "command" record with result "1". The callers pass both log texts ready made,
// and the server's result and message are added to the refusal.
bool OrvaneConnector::explorerOperation(const char* notLoggedIn, const std::string& path,
                                        const std::string& body, const std::string& success,
                                        const std::string& refusal)
{
    if (!_authenticated) {
        connectorLog().error(notLoggedIn);
        return false;
    }
    XmlRecordList records;
    // Without an operation name, a parse error is logged by its text alone.
    if (!postForRecords(nullptr, path, body, "command", records)) return false;
    // No record is treated like several: the outcome is unknown, so what did arrive is traced and
    // the call fails.
    if (records.size() != 1) {
        connectorLog().error(kUnexpectedRecords);
        for (const XmlRecord& record : records) {
            for (const auto& field : *record)
                connectorLog().trace(field.first + " : " + field.second);
        }
        return false;
    }
    const std::string result = fieldOf(records.front(), "result");
    if (result == "1") {
        connectorLog().debug(success);
        return true;
    }
    connectorLog().error(refusal + " result=" + result +
                         " message: " + fieldOf(records.front(), "message"));
    return false;
}

// Needs no parameters, so the form body is empty; postForRecords still announces its length of 0.
bool OrvaneConnector::getServerStatus(XmlRecordList& records)
{
    return listing("getServerStatus", "Not authenticated. Cannot get server status",
                   "/core/getsystemstatus", "", "status", records);
}

// One record per "entry" element of the folder's listing. The folder path is encoded whole, its
// separators included.
bool OrvaneConnector::getFileList(const std::string& folder, XmlRecordList& records)
{
    return listing("getFileList", "Not authenticated. Cannot get File list", "/core/getfilelist",
                   "path=" + syncEncode(folder), "entry", records);
}

bool OrvaneConnector::getPluginLaunchList(XmlRecordList& records)
{
    return listing(nullptr, "Not authenticated. Cannot get plugin list",
                   "/core/getpluginlaunchlist", "", "plugin", records);
}

// Folder and name travel as separate fields, each encoded by itself, so a "&" or "=" in a name
// stays part of it.
bool OrvaneConnector::deleteRemoteFile(const std::string& folder, const std::string& name)
{
    return explorerOperation("Not authenticated. Cannot get delete", "/app/explorer/deletefile",
                             "path=" + syncEncode(folder) + "&name=" + syncEncode(name),
                             "Delete of file " + name + " in folder " + folder + " Successful!",
                             connectorName("deleteRemoteFile") + ": Delete failed. ");
}

// One request covers both cases: source and target are each sent as a single value, so a target in
// another folder is a move and one in the same folder a rename.
bool OrvaneConnector::renameOrMoveRemoteFile(const std::string& source, const std::string& target)
{
    return explorerOperation("Not authenticated. Cannot rename", "/app/explorer/renameormove",
                             "fromname=" + syncEncode(source) + "&toname=" + syncEncode(target),
                             "Rename or Move of File " + source + " to " + target + " Successful!",
                             connectorName("renameOrMoveRemoteFile") + ": Rename or Move failed. ");
}

// The copy is asked for by target folder alone; no new name is sent.
bool OrvaneConnector::copyRemoteFile(const std::string& folder, const std::string& name,
                                     const std::string& targetFolder)
{
    return explorerOperation("Not authenticated. Cannot copy file", "/app/explorer/copyfile",
                             "path=" + syncEncode(folder) + "&name=" + syncEncode(name) +
                                 "&copyto=" + syncEncode(targetFolder),
                             "Copy  File " + name + " in folder " + folder + " to " + targetFolder +
                                 " Successful!",
                             connectorName("copyRemoteFile") + ": Copy failed. ");
}

// The new folder's name is sent apart from its parent's path, as with deleteRemoteFile. True means
// the server confirmed the creation with result "1".
bool OrvaneConnector::createRemoteFolder(const std::string& parent, const std::string& name)
{
    return explorerOperation("Not authenticated. Cannot create Folder",
                             "/app/explorer/createfolder",
                             "path=" + syncEncode(parent) + "&name=" + syncEncode(name),
                             "Folder " + name + " in Path " + parent + " create Successful!",
                             connectorName("createRemoteFolder") + ": Folder create failed. ");
}

}  // namespace Orvane
