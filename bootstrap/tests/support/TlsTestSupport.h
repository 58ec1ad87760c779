#pragma once
// TLS for the tests: a test certificate authority made with openssl, an HTTPS fake of the
// directory and registration services, and the process's SSL set-up trusting the test CA.

#include "orvane/settings/ConfigEx.h"
#include "orvane/settings/SettingsAccessor.h"
#include "orvane/net/SSLSettingsAccessor.h"
#include "support/TestSupport.h"
#include "support/FakeServerSupport.h"

#include <Poco/File.h>
#include <Poco/JSON/Array.h>
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace Orvane {
namespace Test {

/// A server certificate and its unencrypted key, each in a PEM file.
struct TestCert {
    std::string cert, key;
};

/// Certificates made once per test binary (EC P-256, quick to make): the test CA, and
/// server certificates for 127.0.0.1 signed by it ("good"), for another name signed by it
/// ("wrongName", 127.0.0.2), signed by an unrelated CA ("otherCA") and self-signed.
class TestPKI {
public:
    TestPKI()
    {
        caFile = makeCA("ca", "Orvane Test CA");
        const std::string other = makeCA("other", "Unrelated CA");
        good = makeLeaf("good", "127.0.0.1", "IP:127.0.0.1,DNS:localhost", caFile);
        wrongName = makeLeaf("wrong", "127.0.0.2", "IP:127.0.0.2", caFile);
        otherCA = makeLeaf("otherleaf", "127.0.0.1", "IP:127.0.0.1,DNS:localhost", other);
        selfSigned = makeLeaf("self", "127.0.0.1", "IP:127.0.0.1,DNS:localhost", "");
    }

    std::string caFile;
    TestCert good, wrongName, otherCA, selfSigned;

private:
    void run(const std::vector<std::string>& args)
    {
        ToolResult r = runTool("openssl", args);
        if (r.exitCode != 0) throw std::runtime_error("openssl failed: " + r.err);
    }

    std::vector<std::string> newKeyArgs(const std::string& name, const std::string& cn)
    {
        return {"req",
                "-x509",
                "-newkey",
                "ec",
                "-pkeyopt",
                "ec_paramgen_curve:P-256",
                "-nodes",
                "-days",
                "2",
                "-keyout",
                _dir.file(name + ".key"),
                "-out",
                _dir.file(name + ".pem"),
                "-subj",
                "/CN=" + cn};
    }

    std::string makeCA(const std::string& name, const std::string& cn)
    {
        std::vector<std::string> args = newKeyArgs(name, cn);
        args.insert(args.end(), {"-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                                 "keyUsage=critical,keyCertSign,cRLSign"});
        run(args);
        _caKeys[_dir.file(name + ".pem")] = _dir.file(name + ".key");
        return _dir.file(name + ".pem");
    }

    /// Signed by the CA of `ca`, or self-signed when `ca` is empty.
    TestCert makeLeaf(const std::string& name, const std::string& cn, const std::string& san,
                      const std::string& ca)
    {
        std::vector<std::string> args = newKeyArgs(name, cn);
        args.insert(args.end(),
                    {"-addext", "subjectAltName=" + san, "-addext", "basicConstraints=CA:FALSE"});
        if (!ca.empty()) args.insert(args.end(), {"-CA", ca, "-CAkey", _caKeys[ca]});
        run(args);
        return {_dir.file(name + ".pem"), _dir.file(name + ".key")};
    }

    TempDir _dir;
    std::map<std::string, std::string> _caKeys;
};

/// The binary's test PKI (made on first use).
inline const TestPKI& testPKI()
{
    static TestPKI pki;
    return pki;
}

/// Points the setting "ClientCAFile" at the test CA (again: re-initialising the settings
/// layer drops it). SSL set-ups made afterwards trust the test CA.
inline void nameTestCAFile()
{
    Orvane::Settings()->getConfigEx()->setValue("ClientCAFile", testPKI().caFile);
}

/// Makes the process-wide SSL set-up trust the test CA by naming it before the set-up is
/// first made. Register it with AddGlobalTestEnvironment in one file of each binary that
/// needs it, so it runs before any test makes the set-up.
class TrustTestCA : public ::testing::Environment {
public:
    void SetUp() override
    {
        nameTestCAFile();
        Orvane::SSLSettings();
    }
};

/// The HTTPS fake of data/fake_directory.py on 127.0.0.1: one port per certificate, one
/// request log and one reply plan for all of them.
class FakeDirectoryServer {
public:
    /// Serves each certificate on the port of `ports` in the same place (any free port for
    /// those without one).
    explicit FakeDirectoryServer(const std::vector<TestCert>& certs,
                                 const std::vector<int>& ports = {})
        : _log(_dir.file("requests")),
          _plan(_dir.file("plan")),
          _fake(supportData() + "/fake_directory.py", tlsArgs(_log.path(), _plan, certs, ports))
    {
        if (_fake.ports().size() != certs.size()) throw std::runtime_error("fake did not start");
    }
    FakeDirectoryServer(const FakeDirectoryServer&) = delete;
    FakeDirectoryServer& operator=(const FakeDirectoryServer&) = delete;

    /// The port that serves the certificate of that index.
    int port(std::size_t index) const { return _fake.ports().at(index); }
    /// "127.0.0.1:" and the port of that index.
    std::string hostAndPort(std::size_t index) const
    {
        return "127.0.0.1:" + std::to_string(port(index));
    }

    /// The next replies, in order (status, body); later requests get the default. An empty
    /// list drops what is left of an earlier plan.
    void plan(const std::vector<std::pair<int, std::string>>& replies)
    {
        Poco::JSON::Array list;
        for (const auto& r : replies) {
            Poco::JSON::Array entry;
            entry.add(r.first);
            entry.add(r.second);
            list.add(entry);
        }
        std::ostringstream text;
        list.stringify(text);
        writeFile(_plan + ".new", text.str());
        Poco::File(_plan + ".new").renameTo(_plan);
    }

    /// The requests received since the last call.
    std::vector<FakeRequest> newRequests() { return _log.newRequests(); }

private:
    static Poco::Process::Args tlsArgs(const std::string& log, const std::string& plan,
                                       const std::vector<TestCert>& certs,
                                       const std::vector<int>& ports)
    {
        Poco::Process::Args args = {"--log", log, "--plan", plan};
        for (const TestCert& cert : certs) args.insert(args.end(), {"--tls", cert.cert, cert.key});
        for (int port : ports) args.insert(args.end(), {"--port", std::to_string(port)});
        return args;
    }

    TempDir _dir;
    FakeRequestLog _log;
    std::string _plan;
    FakeServerProcess _fake;
};

/// The indexes of the shared fake's ports.
enum FakePort { GOOD_CERT, SELF_SIGNED_CERT, OTHER_CA_CERT, WRONG_NAME_CERT };

/// The binary's fake directory server (started on first use, stopped at exit), serving
/// the test PKI's certificates in FakePort order. Tests reset its log and plan first.
inline FakeDirectoryServer& sharedFakeDirectory()
{
    const TestPKI& pki = testPKI();
    static FakeDirectoryServer fake({pki.good, pki.selfSigned, pki.otherCA, pki.wrongName});
    return fake;
}

}  // namespace Test
}  // namespace Orvane
