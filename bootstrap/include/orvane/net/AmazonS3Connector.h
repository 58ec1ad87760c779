#pragma once

#include <Poco/Net/HTTPClientSession.h>

#include <memory>
#include <string>

namespace Orvane {
namespace Util {

/// A small client of the S3 REST interface: buckets are created, listed, inspected and
/// deleted, objects uploaded, downloaded, inspected, deleted and listed. Every request is
/// signed with signature version 2 (HMAC-SHA1 over the canonical string, Base64).
///
/// Every operation returns a text and logs it at trace level on the logger
/// "AmazonS3Connector::" + the operation's name:
/// - "Error: Invalid Credentials" when the service answers 401;
/// - the response body for any other status (the service's error document, or empty);
/// - the response body for 200, except a download answered 200, which gives "" once the
///   whole body is in the local file (or "Error: Unable to save downloaded file.");
/// - "" without sending anything when the bucket name is one S3 refuses (fewer than 3 or
///   more than 63 characters, others than [a-z0-9.-], a dot-separated label that is empty or
///   begins or ends with "-", the form of an IP address, or a prefix or suffix S3 reserves),
///   when an object key is empty, or when the upload file cannot be read.
/// Network errors reach the caller as POCO exceptions, and so does a reply body held in
/// memory that is longer than the setting "MaxS3ReplyBytes" (default 16 MiB;
/// Poco::Net::MessageException). Keys and prefixes are percent-encoded ("/" kept) in the
/// request target and the signed resource; in keys the dots of "." and ".." segments are
/// encoded too ("%2E"), so that no proxy takes them for path steps. The secret and the
/// Authorization header are never logged.
class AmazonS3Connector {
public:
    using ProxyConfig = Poco::Net::HTTPClientSession::ProxyConfig;

    /// A connector to the service at `endpointHost` (bucket hosts are "<bucket>." +
    /// `endpointHost`) that signs with `accessKeyId` and `secretAccessKey`. Requests go
    /// through the HTTP proxy of `proxy` when its host is not empty.
    AmazonS3Connector(const std::string& endpointHost, const std::string& accessKeyId,
                      const std::string& secretAccessKey, const ProxyConfig& proxy = ProxyConfig());
    virtual ~AmazonS3Connector();

    AmazonS3Connector(const AmazonS3Connector&) = delete;
    AmazonS3Connector& operator=(const AmazonS3Connector&) = delete;

    /// GET "/" on the endpoint host: the list of the account's buckets.
    std::string listBuckets() const;
    /// PUT "/" on the bucket's host: creates the bucket.
    std::string createBucket(const std::string& bucket) const;
    /// GET "/" on the bucket's host.
    std::string getBucketInfo(const std::string& bucket) const;
    /// DELETE "/" on the bucket's host.
    std::string deleteBucket(const std::string& bucket) const;
    /// GET "/?delimiter=/" (plus "&prefix=" and the prefix when it is not empty): the
    /// bucket's keys directly below the prefix.
    std::string listObjects(const std::string& bucket, const std::string& prefix) const;
    /// PUT "/" + key with the content of `localFile` and its Content-MD5.
    std::string putObject(const std::string& bucket, const std::string& key,
                          const std::string& localFile) const;
    /// GET "/" + key; a 200 body replaces `localFile` only once it arrived whole (written
    /// to a temporary file beside it, then renamed). A body cut short throws a POCO
    /// exception and leaves `localFile` as it was.
    std::string getObject(const std::string& bucket, const std::string& key,
                          const std::string& localFile) const;
    /// HEAD "/" + key: "" when the object exists.
    std::string getObjectProperty(const std::string& bucket, const std::string& key) const;
    /// DELETE "/" + key.
    std::string deleteObject(const std::string& bucket, const std::string& key) const;

    /// Base64 (with padding, no line break) of HMAC-SHA1 of `stringToSign` under `secret`.
    static std::string signature(const std::string& secret, const std::string& stringToSign);

    /// Base64 of the MD5 digest of the file's content (24 characters); "" when the file
    /// cannot be read.
    static std::string getMD5(const std::string& path);

protected:
    /// Opens the connection of one request to `host`: plain HTTP on port 80, through the
    /// proxy when one was given. This is the one place that decides the transport.
    virtual std::unique_ptr<Poco::Net::HTTPClientSession> openSession(
        const std::string& host) const;

private:
    std::string makeHTTPRequest(const std::string& bucket, const std::string& resource,
                                const std::string& target, const std::string& method,
                                const std::string& uploadFile,
                                const std::string& downloadFile) const;

    const std::string _secretAccessKey;
    const std::string _accessKeyId;
    const std::string _endpointHost;
    const ProxyConfig _proxy;
};

}  // namespace Util
}  // namespace Orvane
