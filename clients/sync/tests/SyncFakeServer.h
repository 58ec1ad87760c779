#pragma once
// The sync server's web API as the sync client suites meet it: data/fake_sync_server.py on
// 127.0.0.1, plain HTTP and HTTPS with the test PKI's self-signed certificate.

#include "support/FakeServerSupport.h"
#include "support/TestSupport.h"
#include "support/TlsTestSupport.h"

#include <Poco/File.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace Orvane {
namespace SyncTest {

/// One planned reply: status, body (absent: the file at the query's "filepath"), headers.
struct PlannedReply {
    int status;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    bool wholeFile = false;
    /// The body holds bytes of any value (sent through the plan in hexadecimal).
    bool binary = false;
    /// The Content-Length sent: kBodyLength (the body's), kNoLength (none, the connection
    /// closes after the body) or that value.
    long long contentLength = kBodyLength;
    /// Nothing is answered: the fake waits for the client to close the connection, then logs
    /// a request of method "CLOSED" with the same path.
    bool hold = false;
    static const long long kBodyLength = -2;
    static const long long kNoLength = -1;
};

class FakeSyncServer {
public:
    FakeSyncServer()
        : _log(_dir.file("requests")),
          _plan(_dir.file("plan")),
          _fake(Test::supportData() + "/fake_sync_server.py",
                {"--log", _log.path(), "--plan", _plan, "--tls", Test::testPKI().selfSigned.cert,
                 Test::testPKI().selfSigned.key})
    {
        if (_fake.ports().size() != 2) throw std::runtime_error("fake sync server did not start");
    }
    FakeSyncServer(const FakeSyncServer&) = delete;
    FakeSyncServer& operator=(const FakeSyncServer&) = delete;

    int port() const { return _fake.ports().at(0); }
    int tlsPort() const { return _fake.ports().at(1); }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port()); }
    std::string tlsUrl() const { return "https://127.0.0.1:" + std::to_string(tlsPort()); }

    /// Replaces the plan: the next replies per path (without query); later requests get the
    /// fake's defaults.
    void plan(const std::map<std::string, std::vector<PlannedReply>>& replies)
    {
        Poco::JSON::Object plan;
        for (const auto& path : replies) {
            Poco::JSON::Array list;
            for (const PlannedReply& r : path.second) {
                Poco::JSON::Array entry, headers;
                entry.add(r.status);
                if (r.wholeFile)
                    entry.add(Poco::Dynamic::Var());
                else
                    entry.add(r.binary ? hex(r.body) : r.body);
                for (const auto& h : r.headers) {
                    Poco::JSON::Array pair;
                    pair.add(h.first);
                    pair.add(h.second);
                    headers.add(pair);
                }
                entry.add(headers);
                Poco::JSON::Object options;
                if (r.binary) options.set("hex", true);
                if (r.hold) options.set("hold", true);
                if (r.contentLength == PlannedReply::kNoLength)
                    options.set("length", Poco::Dynamic::Var());
                else if (r.contentLength != PlannedReply::kBodyLength)
                    options.set("length", r.contentLength);
                entry.add(options);
                list.add(entry);
            }
            plan.set(path.first, list);
        }
        std::ostringstream text;
        plan.stringify(text);
        Test::writeFile(_plan + ".new", text.str());
        Poco::File(_plan + ".new").renameTo(_plan);
    }

    /// The requests received since the last call.
    std::vector<Test::FakeRequest> newRequests() { return _log.newRequests(); }

private:
    static std::string hex(const std::string& bytes)
    {
        static const char kDigits[] = "0123456789abcdef";
        std::string text;
        for (unsigned char c : bytes) {
            text += kDigits[c >> 4];
            text += kDigits[c & 15];
        }
        return text;
    }

    Test::TempDir _dir;
    Test::FakeRequestLog _log;
    std::string _plan;
    Test::FakeServerProcess _fake;
};

/// The binary's fake sync server, started on first use. Tests set their plan first.
inline FakeSyncServer& sharedFakeSyncServer()
{
    static FakeSyncServer fake;
    return fake;
}

/// A command envelope with one record of that result and message.
inline std::string commandReply(const std::string& result, const std::string& message = "")
{
    return "<commands><command><type>login</type><result>" + result + "</result><message>" +
           message + "</message></command></commands>";
}

}  // namespace SyncTest
}  // namespace Orvane
