#pragma once
// The end-to-end harness's plain requests sent from the test process itself. A curl process
// costs tens of milliseconds of CPU, and the suites make thousands of requests; most of them
// are a GET, a form POST or a method with a few headers, which the harness sends here the way
// curl would: the same request bytes, the reply's header block as curl's "-D" writes it, and
// the same Netscape cookie file, read and written as curl's "-b" and "-c" do, so that a curl
// process run after it finds the jar as if curl had made the request. Whatever curl would
// treat in a way of its own (files, ranges, globbing, a changed host for the cookies, ...) is
// not taken: `PlainRequest::read` says no and the harness runs curl.

#include <ctime>
#include <string>
#include <vector>

namespace Orvane {
namespace Test {

/// What a request received: status, header block and body.
struct HttpReply {
    int status = 0;       ///< the HTTP status (0: no answer)
    std::string headers;  ///< the header lines of the last answer, as received
    std::string body;     ///< the body bytes
    std::string error;    ///< why it failed: curl's standard error, or the reason here

    /// The value of the first header `name` (any case), trimmed; "" when absent.
    std::string header(const std::string& name) const;
};

/// The last header block of what curl's "-D" wrote: after a "100 Continue" or a redirect
/// several blocks arrive.
std::string lastHeaderBlock(const std::string& blocks);

/// A request as curl sends it for the harness's arguments.
struct PlainRequest {
    std::string method;                    ///< "GET", "POST" or the "-X" method
    std::string target;                    ///< path and query
    int port = 0;                          ///< on 127.0.0.1
    std::string host;                      ///< "127.0.0.1:<port>", for a "Host" line
    std::vector<std::string> headerLines;  ///< the "-H" lines, as given
    std::string authorization;             ///< the "Authorization" line of "-u", or ""
    std::string from;                      ///< the address "--interface" sends from, or ""
    std::string jar;       ///< the caller's own cookie file ("-b" and "-c" the same file), or ""
    bool hasBody = false;  ///< data goes in the body ("-d" and the like, without "-G")
    std::string body;      ///< the data pieces joined with "&"

    /// Reads curl's arguments `args` and the request's `url` ("http://127.0.0.1:<port>/..."),
    /// false when the request is not one sent here (curl then runs). `cookies`: the request goes
    /// with the harness's cookie jar, which a "Host" or "Cookie" header would change the use of
    /// (and the caller's jar likewise).
    bool read(const std::vector<std::string>& args, const std::string& url, bool cookies);

    /// The request's bytes, with the "Cookie" header `cookie` ("" for none) where curl
    /// places it.
    std::string bytes(const std::string& userAgent, const std::string& cookie) const;
};

/// curl's Netscape cookie file, as curl reads, uses and writes it for requests to one host
/// over plain HTTP.
class CookieJar {
public:
    /// The cookies of the file's `text`, those expired at `now` left out.
    CookieJar(const std::string& text, std::time_t now);

    /// The "Cookie" header's value for a request to `host` at `target` ("" for none).
    std::string header(const std::string& host, const std::string& target) const;
    /// Takes in one "Set-Cookie" value of a reply from `host` to a request for `target`:
    /// a new cookie, a replacement, or a deletion when it expired.
    void take(const std::string& setCookie, const std::string& host, const std::string& target,
              std::time_t now);
    /// The file's text as curl writes it: the newest cookie first.
    std::string text() const;

private:
    struct Cookie {
        std::string domain;
        bool tailMatch = false;
        std::string path;       ///< as given
        std::string cleanPath;  ///< the path it matches by
        bool secure = false;
        bool httpOnly = false;
        long long expires = 0;  ///< 0: for the session
        std::string name;
        std::string value;
        long long created = 0;  ///< the order curl keeps (a replacement keeps the old one's)
    };
    static std::string cleanPath(const std::string& path);
    static bool pathMatches(const std::string& cleanPath, const std::string& target);

    std::vector<Cookie> _cookies;
    long long _lastCreated = 0;
};

/// Sends `request` to 127.0.0.1:`port` and reads the answer, with the cookie file `jar`
/// ("" for none) as curl's "-b" and "-c" would use it, all within `seconds`. False when no
/// connection could be made: nothing was sent, and curl can try (and tell why it failed).
bool sendPlainRequest(const PlainRequest& request, int port, const std::string& jar, int seconds,
                      HttpReply& reply);

/// The "User-Agent" curl sends ("curl/<version>"); "" when there is no curl.
const std::string& curlUserAgent();

}  // namespace Test
}  // namespace Orvane
