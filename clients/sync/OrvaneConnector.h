#pragma once
// OrvaneConnector: the sync client's HTTP(S) client of a server's web API.

#include "OrvaneXmlHandler.h"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPCookie.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/PartSource.h>
#include <Poco/FileStream.h>
#include <Poco/Types.h>

#include <istream>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace Orvane {

/// One configuration record of the sync client, key to value text.
typedef std::map<std::string, std::string> SyncConfigRecord;
/// The client configuration as the runner hands it on; only the first record is read.
typedef std::vector<SyncConfigRecord> SyncConfigList;

/// The reserved characters of the sync client's percent-encoding.
extern const char* const kSyncReservedCharacters;
/// `text` percent-encoded (Poco::URI::encode) with kSyncReservedCharacters reserved.
std::string syncEncode(const std::string& text);
/// The SHA-1 digest of the text's bytes as 40 lower-case hexadecimal digits.
std::string sha1Hex(const std::string& text);

/// Positions `stream` at `offset` from its beginning with relative steps of at most
/// 2147483647 bytes; false when the stream fails on the way.
bool orvanecbfs_largeFileSeekg(std::istream& stream, Poco::Int64 offset);
bool orvanecbfs_largeFileSeekgOut(std::ostream& stream, Poco::Int64 offset);

/// A multipart part that reads a local file from a byte offset on.
class OffsetFilePartSource : public Poco::Net::PartSource {
public:
    /// Opens `path` and positions it at `offset`; throws Poco::OpenFileException (message:
    /// the path) when either fails.
    OffsetFilePartSource(const std::string& path, Poco::Int64 offset);
    ~OffsetFilePartSource() override;

    std::istream& stream() override;
    const std::string& filename() const override;

private:
    Poco::FileInputStream _stream;
    std::string _filename;
};

/// Logs a profile in through a server's command service ("/core/loginprofile", with the
/// secret-question step "/core/authenticateprofile"), keeps the login cookies, looks for a
/// direct local-network address ("/"), downloads and uploads files from a byte offset on,
/// and offers a few remote listings and explorer operations. Every value the connector puts
/// in a query or a form is percent-encoded with kSyncReservedCharacters. HTTPS sessions
/// accept the server's certificate unverified (sync servers have self-signed ones). One
/// thread uses a connector at a time; nothing it logs shows the password, the answer or the
/// cookies.
class OrvaneConnector {
public:
    /// Keeps a copy of `configuration`. With `registerStreamFactories`, registers Poco's HTTP
    /// and FTP URI stream factories once per process.
    OrvaneConnector(const SyncConfigList& configuration, bool registerStreamFactories);
    virtual ~OrvaneConnector();
    OrvaneConnector(const OrvaneConnector&) = delete;
    OrvaneConnector& operator=(const OrvaneConnector&) = delete;

    /// The LAN test, then the login; true when logged in. Without a configuration record,
    /// false and nothing sent.
    bool Authenticate();
    /// The login's second step: answers the profile's secret question.
    bool doRemoteLogin(const std::string& question);
    bool isAuthenticated() const { return _authenticated; }
    /// True when the last login reply refused the login or could not be read as one.
    bool isLoginRejected() const { return _loginRejected; }
    /// The detected local-network address, else the configuration's "url".
    std::string getBaseURL() const;
    /// Puts every login cookie on `request` in one cookie header; false, nothing added, when
    /// not logged in.
    bool addSessionCookies(Poco::Net::HTTPRequest& request) const;

    /// GET "/core/downloadfile" of the file at `remotePath` (the name for the server's
    /// Content-Disposition) into `localPath`, with "Range" when `first` or `last` is not -1.
    /// A reply of the range (206) is written from `first` on, keeping the bytes before; a
    /// whole-file reply (200) leaves the local file holding exactly the body.
    bool downloadFile(const std::string& remotePath, const std::string& remoteName,
                      const std::string& localPath, const std::string& application,
                      Poco::Int64 first, Poco::Int64 last);
    /// POSTs the local file (from `offset` on; -1: whole, sent as "Offset" "0") as the part
    /// "attachment" of a multipart form to "/upload", its name (the last component of
    /// `localPath`, as it stands) in the query's "filename". True only for status 200 with a body
    /// holding "Succeeded" or "OK". A file that cannot be opened or positioned at the offset
    /// raises Poco::OpenFileException.
    bool uploadFile(const std::string& remoteFolder, const std::string& localPath,
                    const std::string& application, Poco::Int64 offset);
    /// GET "/": a redirect (302) to an absolute address makes its part before
    /// "/ui/core/index.html" the base address from now on. Errors reach the caller.
    void detectLan();

    /// Listings of the server's command service; `records` is replaced.
    bool getServerStatus(XmlRecordList& records);
    bool getFileList(const std::string& folder, XmlRecordList& records);
    bool getPluginLaunchList(XmlRecordList& records);
    /// Explorer operations; true when the server answered result "1".
    bool deleteRemoteFile(const std::string& folder, const std::string& name);
    bool renameOrMoveRemoteFile(const std::string& source, const std::string& target);
    bool copyRemoteFile(const std::string& folder, const std::string& name,
                        const std::string& targetFolder);
    bool createRemoteFolder(const std::string& parent, const std::string& name);

    /// Sets the method and path of `request` (the session made when missing) and its cookies.
    void prepareGetRequest(const std::string& path, Poco::Net::HTTPRequest& request);
    void preparePostRequest(const std::string& path, Poco::Net::HTTPRequest& request);
    /// The session every request of this connector goes through (made when missing).
    Poco::Net::HTTPClientSession& session();

private:
    std::string configValue(const std::string& key) const;
    bool hasConfigValue(const std::string& key) const;
    std::string sha1Config(const std::string& sha1Key, const std::string& clearKey) const;
    void makeSession(const std::string& url, bool withProxy);
    void prepareRequest(const std::string& method, const std::string& path,
                        Poco::Net::HTTPRequest& request);
    bool sendLoginForm(const std::string& path, const std::string& body);
    bool processLoginResponse();
    /// Sends the POST and reads the reply's `element` records; false after a parse error.
    bool postForRecords(const char* operation, const std::string& path, const std::string& body,
                        const std::string& element, XmlRecordList& records);
    bool listing(const char* operation, const char* notLoggedIn, const std::string& path,
                 const std::string& body, const std::string& element, XmlRecordList& records);
    bool explorerOperation(const char* notLoggedIn, const std::string& path,
                           const std::string& body, const std::string& success,
                           const std::string& refusal);

    bool _authenticated;
    std::unique_ptr<Poco::Net::HTTPClientSession> _session;
    SyncConfigList _configuration;
    std::vector<Poco::Net::HTTPCookie> _cookies;
    bool _lanDetected;
    std::string _lanURL;
    bool _loginRejected;
};

typedef std::shared_ptr<OrvaneConnector> OrvaneConnectorPtr;

}  // namespace Orvane
