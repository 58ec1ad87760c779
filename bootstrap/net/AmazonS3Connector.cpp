/*
 * Sends signed requests to an S3 service and returns the outcome as a string. The bucket and
 * object operations first check their names, then build the request target and the resource to
 * sign; makeHTTPRequest signs, sends and reads the reply, and logged() traces the result on its
 * way out. An empty string can mean a refused request, a failed upload or a completed download,
 * while service errors usually arrive as the reply's text. Each request opens its own session, and
 * the methods here change no member.
 */
#include "orvane/net/AmazonS3Connector.h"

#include "orvane/message/Clock.h"
#include "orvane/message/FileReplace.h"
#include "orvane/net/ReplyBody.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Path.h>
#include <Poco/StreamCopier.h>
#include <Poco/URI.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace Orvane {
namespace Util {

using Poco::Net::HTTPMessage;
using Poco::Net::HTTPRequest;
using Poco::Net::HTTPResponse;

namespace {

// This value goes into both the header and the signed string; the two must stay identical or the
// signature no longer matches the request.
const std::string kContentType = "application/x-www-form-urlencoded; charset=utf-8";
const Poco::UInt16 kPort = 80;
const Poco::Timespan kTimeout(60, 0);
const std::size_t kCopyBlock = 8192;
const std::size_t kDigestBlock = 16384;
const std::string kSaveFailed = "Error: Unable to save downloaded file.";
// Replies held in memory (listings, error documents): a listing of 1,000 keys of up to
// 1,024 bytes each, escaped, stays well below this.
const char* const kReplyLimitSetting = "MaxS3ReplyBytes";
const std::size_t kReplyLimit = 16 * 1024 * 1024;

std::string base64(const unsigned char* bytes, std::size_t size)
{
    // Four characters for each started group of three bytes, plus one for the NUL that
    // EVP_EncodeBlock writes. A 20-byte digest needs 4 * 7 + 1 = 29, and the resize below cuts it
    // to 28.
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    const int length =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]), bytes, static_cast<int>(size));
    out.resize(length < 0 ? 0 : static_cast<std::size_t>(length));
    return out;
}

// Opens a regular file for binary reading; a folder or a missing file leaves `in` failed.
void openRegularFile(const std::string& path, std::ifstream& in)
{
    std::error_code error;
    // The type is checked first because opening a folder can succeed on Linux and fail only at the
    // first read. The error_code overload reports a missing file without throwing.
    if (std::filesystem::is_regular_file(path, error)) in.open(path, std::ios::binary);
    // A stream that was never opened still tests as good, so the failure is set by hand for
    // callers that test only the stream.
    if (!in.is_open()) in.setstate(std::ios::failbit);
}

// Keys and prefixes in a target or a signed resource: everything but the unreserved
// characters and "/" is percent-encoded (upper-case hex).
std::string encodeKey(const std::string& key)
{
    std::string encoded;
    Poco::URI::encode(key, "#&+:;=?@", encoded);  // the others are encoded anyway
    return encoded;
}

// A key as a request path: encoded, and with the dots of "." and ".." segments encoded too,
// so that nothing between here and the service (a proxy that normalises paths) can take
// them for steps up or in place and address another object or bucket.
std::string keyTarget(const std::string& key)
{
    // The dots are replaced after encoding, since encoding "%2E" again would give "%252E". The key
    // "a/../b c" becomes "/a/%2E%2E/b%20c"; empty segments are kept, so "a//b" becomes "/a//b".
    const std::string encoded = encodeKey(key);
    std::string target = "/";
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type slash = encoded.find('/', start);
        // For the last segment `slash` is npos, and the huge count makes substr take the rest.
        const std::string segment = encoded.substr(start, slash - start);
        if (segment == "." || segment == "..")
            for (std::size_t i = 0; i < segment.size(); ++i) target += "%2E";
        else
            target += segment;
        if (slash == std::string::npos) break;
        target += '/';
        start = slash + 1;
    }
    return target;
}

bool isLowerAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool endsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Four dot-separated groups of digits: the form S3 keeps for IP addresses.
bool looksLikeIPAddress(const std::string& name)
{
    int groups = 1;
    for (char c : name) {
        if (c == '.')
            ++groups;
        else if (c < '0' || c > '9')
            return false;
    }
    return groups == 4;
}

// S3's rules for bucket names, which are also host names below the endpoint: 3 to 63
// characters of a-z, 0-9, "." and "-"; dot-separated labels that begin and end with a
// letter or digit (so no "..", no leading or trailing "." or "-"); not an IP address; none
// of the prefixes and suffixes S3 reserves.
bool followsBucketRules(const std::string& bucket)
{
    if (bucket.size() < 3 || bucket.size() > 63) return false;
    if (bucket.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.-") != std::string::npos)
        return false;
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type dot = bucket.find('.', start);
        const std::string::size_type end = dot == std::string::npos ? bucket.size() : dot;
        // The empty-label test must come first, as `end - 1` would otherwise point before the
        // label. "a..b" fails on its empty middle label, "my-.b" on the "-" that ends its first.
        if (end == start || !isLowerAlnum(bucket[start]) || !isLowerAlnum(bucket[end - 1]))
            return false;
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    if (looksLikeIPAddress(bucket)) return false;
    for (const char* prefix : {"xn--", "sthree-", "amzn-s3-demo-"})
        if (bucket.compare(0, std::strlen(prefix), prefix) == 0) return false;
    for (const char* suffix : {"-s3alias", "--ol-s3", ".mrap", "--x-s3", "--table-s3"})
        if (endsWith(bucket, suffix)) return false;
    return true;
}

// Must hold before the name is used, because makeHTTPRequest puts it unescaped into the host name
// and the callers put it into the signed resource.
bool isBucketName(const std::string& bucket)
{
    const bool valid = followsBucketRules(bucket);
    if (!valid)
        Poco::Logger::get("AmazonS3Connector::makeHTTPRequest")
            .trace("AmazonS3 : Invalid bucket name, nothing sent");
    return valid;
}

// An empty key would address the bucket itself (a DELETE would remove the bucket).
bool isObjectAddress(const std::string& bucket, const std::string& key)
{
    if (!isBucketName(bucket)) return false;
    if (key.empty())
        Poco::Logger::get("AmazonS3Connector::makeHTTPRequest")
            .trace("AmazonS3 : Empty object key, nothing sent");
    return !key.empty();
}

// Hands the result back unchanged, so that an operation can trace and return it in one expression.
std::string logged(const std::string& operation, const std::string& result)
{
    Poco::Logger::get("AmazonS3Connector::" + operation).trace(result);
    return result;
}

// Writes the body to a temporary file beside `path` and renames it over `path` once the
// whole body arrived; the temporary file never outlives a failure.
std::string saveBody(std::istream& body, const HTTPResponse& response, const std::string& path)
{
    bool saved = false;
    try {
        saved = replaceFile(path, [&body, &response](const std::string& temporary) {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            if (!out) return false;
            const std::streamsize received = Poco::StreamCopier::copyStream(body, out, kCopyBlock);
            // Closing flushes the last buffered bytes, so a write error at that point still shows
            // in the state returned below.
            out.close();
            // A stream turns an exception from its buffer into the bad state, so a broken
            // connection has to be looked for here. A short body is caught by its length: 600
            // bytes received of 1000 announced throws. Without an announced length only the bad
            // state can tell.
            if (body.bad() ||
                (response.hasContentLength() && received != response.getContentLength64()))
                throw Poco::Net::MessageException("Incomplete response body");
            return static_cast<bool>(out);
        });
    } catch (const Poco::Net::MessageException&) {
        throw;
    } catch (const Poco::Exception&) {
        return kSaveFailed;
    }
    return saved ? std::string() : kSaveFailed;
}

}  // namespace

AmazonS3Connector::AmazonS3Connector(const std::string& endpointHost,
                                     const std::string& accessKeyId,
                                     const std::string& secretAccessKey, const ProxyConfig& proxy)
    : _secretAccessKey(secretAccessKey),
      _accessKeyId(accessKeyId),
      _endpointHost(endpointHost),
      _proxy(proxy)
{
}

AmazonS3Connector::~AmazonS3Connector() = default;

std::string AmazonS3Connector::listBuckets() const
{
    // The empty bucket makes makeHTTPRequest address the endpoint host itself.
    return logged("listBuckets", makeHTTPRequest("", "/", "/", HTTPRequest::HTTP_GET, "", ""));
}

std::string AmazonS3Connector::createBucket(const std::string& bucket) const
{
    if (!isBucketName(bucket)) return logged("createBucket", "");
    // The bucket travels in the host name, so the target is just "/", while the signed resource
    // must still name it: "photos" signs "/photos/".
    return logged("createBucket",
                  makeHTTPRequest(bucket, "/" + bucket + "/", "/", HTTPRequest::HTTP_PUT, "", ""));
}

std::string AmazonS3Connector::getBucketInfo(const std::string& bucket) const
{
    if (!isBucketName(bucket)) return logged("getBucketInfo", "");
    return logged("getBucketInfo",
                  makeHTTPRequest(bucket, "/" + bucket + "/", "/", HTTPRequest::HTTP_GET, "", ""));
}

std::string AmazonS3Connector::deleteBucket(const std::string& bucket) const
{
    if (!isBucketName(bucket)) return logged("deleteBucket", "");
    return logged("deleteBucket", makeHTTPRequest(bucket, "/" + bucket + "/", "/",
                                                  HTTPRequest::HTTP_DELETE, "", ""));
}

std::string AmazonS3Connector::listObjects(const std::string& bucket,
                                           const std::string& prefix) const
{
    if (!isBucketName(bucket)) return logged("listObjects", "");
    std::string target = "/?delimiter=/";
    // The query is not part of the signed resource, as this signature scheme leaves out delimiter
    // and prefix. Encoding keeps an "&" in the prefix from starting another parameter: "a b/" is
    // sent as "prefix=a%20b/". Dots need no extra care here, since a query has no path steps.
    if (!prefix.empty()) target += "&prefix=" + encodeKey(prefix);
    return logged("listObjects", makeHTTPRequest(bucket, "/" + bucket + "/", target,
                                                 HTTPRequest::HTTP_GET, "", ""));
}

std::string AmazonS3Connector::putObject(const std::string& bucket, const std::string& key,
                                         const std::string& localFile) const
{
    if (!isObjectAddress(bucket, key)) return logged("putObject", "");
    // An empty name has to stop here: makeHTTPRequest takes it to mean that there is nothing to
    // upload and would send a PUT of length zero.
    if (localFile.empty()) {
        Poco::Logger::get("AmazonS3Connector::makeHTTPRequest")
            .trace("AmazonS3 : Error reading file to upload");
        return logged("putObject", "");
    }
    // The same encoded text serves as target and as the end of the signed resource, so the two
    // cannot differ. Key "a b" in "photos" requests "/a%20b" and signs "/photos/a%20b".
    const std::string target = keyTarget(key);
    return logged("putObject", makeHTTPRequest(bucket, "/" + bucket + target, target,
                                               HTTPRequest::HTTP_PUT, localFile, ""));
}

std::string AmazonS3Connector::getObject(const std::string& bucket, const std::string& key,
                                         const std::string& localFile) const
{
    if (!isObjectAddress(bucket, key)) return logged("getObject", "");
    const std::string target = keyTarget(key);
    // With an empty `localFile` the object comes back in the returned string, subject to the
    // in-memory reply limit.
    return logged("getObject", makeHTTPRequest(bucket, "/" + bucket + target, target,
                                               HTTPRequest::HTTP_GET, "", localFile));
}

std::string AmazonS3Connector::getObjectProperty(const std::string& bucket,
                                                 const std::string& key) const
{
    if (!isObjectAddress(bucket, key)) return logged("getObjectProperty", "");
    const std::string target = keyTarget(key);
    return logged("getObjectProperty", makeHTTPRequest(bucket, "/" + bucket + target, target,
                                                       HTTPRequest::HTTP_HEAD, "", ""));
}

std::string AmazonS3Connector::deleteObject(const std::string& bucket, const std::string& key) const
{
    if (!isObjectAddress(bucket, key)) return logged("deleteObject", "");
    const std::string target = keyTarget(key);
    return logged("deleteObject", makeHTTPRequest(bucket, "/" + bucket + target, target,
                                                  HTTPRequest::HTTP_DELETE, "", ""));
}

// HMAC-SHA1 of the string under the secret, in base64: 20 bytes become 28 characters. Empty when
// the HMAC cannot be computed.
std::string AmazonS3Connector::signature(const std::string& secret, const std::string& stringToSign)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()),
              reinterpret_cast<const unsigned char*>(stringToSign.data()), stringToSign.size(),
              digest, &length))
        return std::string();
    return base64(digest, length);
}

// Base64 of the file's MD5, 24 characters for 16 bytes, as the content-md5 header expects. The
// file is read in blocks, so its size does not affect memory use; a file that cannot be opened or
// digested gives an empty string.
std::string AmazonS3Connector::getMD5(const std::string& path)
{
    std::ifstream in;
    openRegularFile(path, in);
    if (!in) return std::string();

    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    bool ok = context && EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) == 1;
    std::vector<char> block(kDigestBlock);
    while (ok && in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        // The last short read ends the loop but still delivers bytes, so they are digested before
        // the stream is tested again.
        if (in.gcount() > 0)
            ok = EVP_DigestUpdate(context.get(), block.data(),
                                  static_cast<std::size_t>(in.gcount())) == 1;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Reaching the end of the file also makes the stream test false; only bad() tells a read error
    // from a normal end.
    ok = ok && !in.bad() && EVP_DigestFinal_ex(context.get(), digest, &length) == 1;
    if (!ok) {
        Poco::Logger::get("AmazonS3Connector::getMD5").trace("AmazonS3 : Cannot digest " + path);
        return std::string();
    }
    return base64(digest, length);
}

std::unique_ptr<Poco::Net::HTTPClientSession> AmazonS3Connector::openSession(
    const std::string& host) const
{
    // TLS for the service belongs to the process's SSL set-up; until it is there the
    // connector speaks plain HTTP on port 80.
    auto session = std::make_unique<Poco::Net::HTTPClientSession>(host, kPort, _proxy);
    // The 60 seconds apply to connecting and to each send or receive, not to the whole transfer.
    session->setTimeout(kTimeout);
    return session;
}

std::string AmazonS3Connector::makeHTTPRequest(const std::string& bucket,
                                               const std::string& resource,
                                               const std::string& target, const std::string& method,
                                               const std::string& uploadFile,
                                               const std::string& downloadFile) const
{
    Poco::Logger& logger = Poco::Logger::get("AmazonS3Connector::makeHTTPRequest");
    // Formatted once and used for both the header and the signed string; two readings of the clock
    // could fall in different seconds and break the signature.
    const std::string date =
        Poco::DateTimeFormatter::format(Clock::now(), Poco::DateTimeFormat::HTTP_FORMAT);
    const std::string contentMD5 = uploadFile.empty() ? std::string() : getMD5(uploadFile);

    auto session = openSession(bucket.empty() ? _endpointHost : bucket + "." + _endpointHost);
    HTTPRequest request(method, target, HTTPMessage::HTTP_1_1);
    // The order of the fields is fixed by the signature scheme. Without an upload the MD5 line
    // stays empty but keeps its newline, so a GET starts with "GET" and two newlines, and no
    // content-md5 header is sent.
    const std::string stringToSign = method + "\n" + contentMD5 + "\n" + kContentType + "\n" +
                                     date + "\n" + resource;
    request.set("content-type", kContentType);
    if (!contentMD5.empty()) request.set("content-md5", contentMD5);
    request.set("Date", date);
    request.set("Authorization",
                "AWS " + _accessKeyId + ":" + signature(_secretAccessKey, stringToSign));

    if (!uploadFile.empty()) {
        std::ifstream in;
        openRegularFile(uploadFile, in);
        if (!in) {
            logger.trace("AmazonS3 : Error reading file to upload");
            return std::string();
        }
        // Errors while sending an upload are traced and become an empty string. Those from sending
        // without a body, or from receiving the reply, are not caught here and reach the caller.
        try {
            const Poco::UInt64 size = std::filesystem::file_size(uploadFile);
            request.setContentLength64(static_cast<std::streamsize>(size));
            request.setChunkedTransferEncoding(false);
            std::ostream& out = session->sendRequest(request);
            // A file that shrank meanwhile cannot complete the announced body.
            if (static_cast<Poco::UInt64>(Poco::StreamCopier::copyStream64(in, out, kCopyBlock)) !=
                size) {
                logger.trace("AmazonS3 : Error reading file to upload");
                return std::string();
            }
        } catch (const Poco::Exception& e) {
            logger.trace(e.displayText());
            return std::string();
        } catch (const std::filesystem::filesystem_error& e) {
            logger.trace(e.what());
            return std::string();
        }
    } else {
        // Announces that no body follows; createBucket sends such a PUT.
        if (method == HTTPRequest::HTTP_PUT) request.setContentLength(0);
        session->sendRequest(request);
    }

    HTTPResponse response;
    // The body stream belongs to the session, which ends with this method, so it has to be read
    // completely before returning.
    std::istream& body = session->receiveResponse(response);
    if (response.getStatus() == HTTPResponse::HTTP_UNAUTHORIZED)
        return "Error: Invalid Credentials";
    if (method == HTTPRequest::HTTP_HEAD) return std::string();  // a HEAD reply has no body
    // Only a 200 reply may go to the local file; an error document is returned as text and leaves
    // an existing file untouched. A successful delete, which S3 answers with 204, takes this
    // branch too.
    if (response.getStatus() != HTTPResponse::HTTP_OK || downloadFile.empty())
        return readReplyBody(body, response, replyLimit(kReplyLimitSetting, kReplyLimit));
    return saveBody(body, response, downloadFile);
}

}  // namespace Util
}  // namespace Orvane
