/*
 * Checks how SSLSettings turns the certificate files and the EnableHTTPS switch of one folder into
 * a server context and two client contexts, one verifying and one not. Most tests fill a temporary
 * folder, construct SSLSettings on it and inspect the contexts or run real TLS exchanges through
 * them. The files come from the install script, which runs once for the suite and is tested here
 * too. What a folder holds at construction decides whether HTTPS is on, so the order of writing
 * files and constructing matters throughout.
 */
#include "orvane/message/VariantRow.h"
#include "orvane/settings/Config.h"
#include "orvane/settings/ConfigEx.h"
#include "orvane/settings/SettingsAccessor.h"
#include "orvane/net/SSLSettings.h"
#include "orvane/net/SSLSettingsAccessor.h"
#include "support/TestSupport.h"
#include "support/CapturedLog.h"
#include "support/TlsTestSupport.h"

#include <Poco/File.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/stat.h>

#include <memory>
#include <thread>
#include <vector>

using Orvane::Misc::SSLSettings;
using Orvane::Test::TempDir;
using Orvane::Test::readFile;
using Orvane::Test::runTool;
using Orvane::Test::writeFile;
using Orvane::Test::CapturedLog;

namespace {

// The process-wide SSL set-up of this binary trusts the test CA.
::testing::Environment* const trustTestCA =
    ::testing::AddGlobalTestEnvironment(new Orvane::Test::TrustTestCA);

// Takes the target folder and, optionally, a passphrase for the keys. Without one the keys open
// with "brisek", the default of the SSLKeyPassphrase setting.
const std::string MAKE_CERTS = Orvane::Test::buildPath("ORVANE_SOURCE_DIR") + "/scripts/make-certs";

/// A variant-row file with one bool "EnableHTTPS" and one text field.
std::string configPro(const std::string& enable)
{
    // The second entry lets a test see that rewriting the switch keeps fields that have nothing to
    // do with it.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<variantrow>\n"
           "\t<rowentry>\n\t\t<name>EnableHTTPS</name>\n\t\t<type>bool</type>\n"
           "\t\t<value>" +
           enable +
           "</value>\n\t</rowentry>\n"
           "\t<rowentry>\n\t\t<name>Other</name>\n\t\t<type>string</type>\n"
           "\t\t<value>kept</value>\n\t</rowentry>\n</variantrow>\n";
}

// Only the content is carried over, not the file mode, so mode checks have to look at the script's
// own output.
void copyFile(const std::string& from, const std::string& to) { writeFile(to, readFile(from)); }

/// Sets a setting for the life of the object (restored to `restore` afterwards).
class ScopedSetting {
public:
    // The old value is not read: the caller must pass the right one as `restore`, or the wrong
    // value stays behind for later tests.
    ScopedSetting(const std::string& key, const std::string& value, const std::string& restore)
        : _key(key), _restore(restore)
    {
        Orvane::Settings()->getConfigEx()->setValue(key, value);
    }
    ~ScopedSetting() { Orvane::Settings()->getConfigEx()->setValue(_key, _restore); }

private:
    std::string _key, _restore;
};

/// One machine's files as the install script makes them, made once for the suite.
class SSLSettingsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Tests copy out of this folder and do not write to it, because they all share it.
        installed = new TempDir;
        Orvane::Test::ToolResult r = runTool(MAKE_CERTS, {installed->path()});
        ASSERT_EQ(0, r.exitCode) << r.err;
    }
    static void TearDownTestSuite()
    {
        delete installed;
        installed = nullptr;
    }

    /// The test CA as "clientca.pem" of the test's folder: trusted whether the setting
    /// "ClientCAFile" has its default or names the test CA itself.
    SSLSettingsTest() { copyFile(Orvane::Test::testPKI().caFile, folder.file("clientca.pem")); }

    /// Copies the installed files named into the test's own folder.
    void install(const std::vector<std::string>& names)
    {
        for (const std::string& name : names) copyFile(installed->file(name), folder.file(name));
    }

    static TempDir* installed;
    TempDir folder;
};

TempDir* SSLSettingsTest::installed = nullptr;

/// GET "/" from the fake with the context; true when the exchange succeeded.
bool exchange(int port, Poco::Net::Context::Ptr context)
{
    // A refused certificate, a timeout and a broken connection all surface as Poco exceptions and
    // count as false, as does any status other than 200. Callers that need the reason look at the
    // log as well.
    try {
        Poco::Net::HTTPSClientSession session("127.0.0.1", static_cast<Poco::UInt16>(port),
                                              context);
        session.setTimeout(Poco::Timespan(10, 0));
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/",
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        session.sendRequest(request);
        Poco::Net::HTTPResponse response;
        session.receiveResponse(response);
        return response.getStatus() == Poco::Net::HTTPResponse::HTTP_OK;
    } catch (const Poco::Exception&) {
        return false;
    }
}

}  // namespace

TEST(SSLSettingsAccessorTest, EveryThreadGetsTheSameInstance)
{
    // The vector has its full size before the threads start and each thread writes only its own
    // slot, so no lock is needed. The slots are read after the joins.
    std::vector<Orvane::Misc::SSLSettings*> seen(4, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = Orvane::SSLSettings(); });
    for (std::thread& t : threads) t.join();
    ASSERT_NE(nullptr, seen[0]);
    for (auto* s : seen) EXPECT_EQ(seen[0], s);
}

TEST_F(SSLSettingsTest, WithoutFilesThereIsNoServerAndTheSwitchIsNeverCreated)
{
    SSLSettings ssl(folder.path());
    EXPECT_FALSE(ssl.isHTTPS());
    EXPECT_FALSE(ssl.getHTTPSSetting());
    // Switching on needs an existing config_pro.xml. Without it the call reports failure and must
    // not create the file.
    EXPECT_FALSE(ssl.setHTTPSSetting(true));
    EXPECT_FALSE(Poco::File(folder.file("config_pro.xml")).exists());
    EXPECT_TRUE(ssl.serverContext().isNull());

    ASSERT_FALSE(ssl.clientContext().isNull());
    EXPECT_FALSE(ssl.clientContext()->isForServerUse());
    // Both client contexts exist even without a client certificate or server files. They differ in
    // the verification mode.
    EXPECT_EQ(Poco::Net::Context::VERIFY_STRICT, ssl.clientContext()->verificationMode());
    ASSERT_FALSE(ssl.unverifiedClientContext().isNull());
    EXPECT_FALSE(ssl.unverifiedClientContext()->isForServerUse());
    EXPECT_EQ(Poco::Net::Context::VERIFY_NONE, ssl.unverifiedClientContext()->verificationMode());
}

TEST_F(SSLSettingsTest, ThePassphraseIsASettingWithItsDefault)
{
    EXPECT_EQ("brisek", SSLSettings(folder.path()).serverCertKey());
    Orvane::Misc::Config installation;
    installation.init("");
    EXPECT_EQ("brisek", installation.getValue("SSLKeyPassphrase").getString());
    EXPECT_EQ("clientca.pem", installation.getValue("ClientCAFile").getString());
}

TEST_F(SSLSettingsTest, TheServerContextNeedsTheSwitchAndBothFiles)
{
    struct Case {
        const char* config;  // EnableHTTPS value; null: no config_pro.xml
        std::vector<std::string> files;
        bool setting, https;
    };
    // The switch and the outcome are separate columns: with "1" but only one of the two files, the
    // setting still reads true while HTTPS stays off. Without config_pro.xml the setting reads as
    // off even when both certificates are there.
    const Case cases[] = {
        {"1", {"servercert.pem", "serverca.pem"}, true, true},
        {"1", {"servercert.pem"}, true, false},
        {"1", {"serverca.pem"}, true, false},
        {"0", {"servercert.pem", "serverca.pem"}, false, false},
        {nullptr, {"servercert.pem", "serverca.pem"}, false, false},
    };
    for (const Case& c : cases) {
        // A new folder for each case, so files from the case before cannot complete a set that
        // should be incomplete.
        TempDir dir;
        for (const std::string& name : c.files) copyFile(installed->file(name), dir.file(name));
        if (c.config) writeFile(dir.file("config_pro.xml"), configPro(c.config));
        SSLSettings ssl(dir.path());
        EXPECT_EQ(c.setting, ssl.getHTTPSSetting()) << (c.config ? c.config : "none");
        EXPECT_EQ(c.https, ssl.isHTTPS()) << (c.config ? c.config : "none");
        EXPECT_EQ(c.https, !ssl.serverContext().isNull());
        if (c.https) {
            EXPECT_TRUE(ssl.serverContext()->isForServerUse());
        }
    }
}

TEST_F(SSLSettingsTest, ASwitchOfAnotherTypeReadsAsOff)
{
    // The value is "1", as in a file that switches HTTPS on, so only the type "string" can make it
    // read as off.
    writeFile(folder.file("config_pro.xml"),
              "<variantrow><rowentry><name>EnableHTTPS</name><type>string</type>"
              "<value>1</value></rowentry></variantrow>");
    SSLSettings ssl(folder.path());
    EXPECT_FALSE(ssl.getHTTPSSetting());
}

TEST_F(SSLSettingsTest, SettingTheSwitchKeepsTheOtherFieldsAndWaitsForTheNextStart)
{
    install({"servercert.pem", "serverca.pem"});
    const std::string path = folder.file("config_pro.xml");
    writeFile(path, configPro("0"));
    SSLSettings ssl(folder.path());
    ASSERT_FALSE(ssl.isHTTPS());

    // The call changes the file and what getHTTPSSetting() returns, but isHTTPS() keeps the state
    // found at construction. After setting true the object therefore reports the switch as on and
    // HTTPS as off.
    EXPECT_TRUE(ssl.setHTTPSSetting(true));
    EXPECT_TRUE(ssl.getHTTPSSetting());
    EXPECT_FALSE(ssl.isHTTPS());
    // No temporary file may be left beside the rewritten one.
    EXPECT_FALSE(Poco::File(path + ".tmp").exists());
    Orvane::Data::VariantRow row;
    ASSERT_TRUE(row.read(path));
    EXPECT_EQ(2, row.getNumFields());
    EXPECT_EQ(Orvane::Data::VariantField::TYPE_BOOL, row["EnableHTTPS"].type());
    EXPECT_TRUE(row["EnableHTTPS"].getBool());
    EXPECT_EQ("kept", row["Other"].getString());
    EXPECT_EQ(0, runTool("xmllint", {"--noout", path}).exitCode);

    // A second object on the same folder plays the part of the next start and picks up the new
    // value.
    EXPECT_TRUE(SSLSettings(folder.path()).isHTTPS());
    EXPECT_TRUE(ssl.setHTTPSSetting(false));
    EXPECT_FALSE(ssl.getHTTPSSetting());
}

TEST_F(SSLSettingsTest, TheInstallScriptMakesEncryptedKeysOnlyWhenMissing)
{
    const std::string dir = installed->path();
    for (const char* name :
         {"servercert.pem", "serverca.pem", "clientcert.pem", "config_pro.xml"}) {
        // Checked in the folder the script wrote to, since copies made by install() do not keep
        // the mode. Only the owner may read or write these files.
        struct stat info;
        ASSERT_EQ(0, ::stat((dir + "/" + name).c_str(), &info)) << name;
        EXPECT_EQ(0600u, info.st_mode & 0777u) << name;
    }
    for (const char* name : {"servercert.pem", "clientcert.pem"}) {
        const std::string file = dir + "/" + name;
        EXPECT_NE(std::string::npos, readFile(file).find("ENCRYPTED PRIVATE KEY")) << name;
        EXPECT_EQ(
            0,
            runTool("openssl", {"pkey", "-in", file, "-passin", "pass:brisek", "-noout"}).exitCode)
            << name;
        // Failing with a wrong passphrase shows that the one accepted above is really needed to
        // open the key.
        EXPECT_NE(
            0,
            runTool("openssl", {"pkey", "-in", file, "-passin", "pass:wrong", "-noout"}).exitCode)
            << name;
        EXPECT_EQ(0, runTool("openssl", {"x509", "-in", file, "-noout"}).exitCode) << name;
    }
    // serverca.pem is the server's own certificate.
    EXPECT_EQ(runTool("openssl", {"x509", "-in", dir + "/servercert.pem"}).out,
              runTool("openssl", {"x509", "-in", dir + "/serverca.pem"}).out);
    // The certificate is its own issuer, so it verifies with itself as the only CA. That is why a
    // client can be given serverca.pem as its CA file.
    EXPECT_EQ(
        0, runTool("openssl", {"verify", "-CAfile", dir + "/serverca.pem", dir + "/serverca.pem"})
               .exitCode);
    // The switch file is off, and the set-up reads it.
    EXPECT_EQ(0, runTool("xmllint", {"--noout", dir + "/config_pro.xml"}).exitCode);
    install({"servercert.pem", "serverca.pem", "clientcert.pem", "config_pro.xml"});
    SSLSettings ssl(folder.path());
    EXPECT_FALSE(ssl.getHTTPSSetting());
    // The switch is turned on so that the file differs from the one the script makes. If the
    // second run wrote it again, the comparison of `config` below would fail.
    EXPECT_TRUE(ssl.setHTTPSSetting(true));

    // A second run changes nothing that is there and makes only what is missing.
    const std::string server = readFile(folder.file("servercert.pem"));
    const std::string config = readFile(folder.file("config_pro.xml"));
    Poco::File(folder.file("clientcert.pem")).remove();
    ASSERT_EQ(0, runTool(MAKE_CERTS, {folder.path()}).exitCode);
    EXPECT_EQ(server, readFile(folder.file("servercert.pem")));
    EXPECT_EQ(config, readFile(folder.file("config_pro.xml")));
    // The file removed above was made anew with a new key, so it cannot equal the first one.
    EXPECT_NE(readFile(installed->file("clientcert.pem")), readFile(folder.file("clientcert.pem")));
    EXPECT_EQ(0, runTool("openssl", {"pkey", "-in", folder.file("clientcert.pem"), "-passin",
                                     "pass:brisek", "-noout"})
                     .exitCode);
    // A target folder that does not exist is an error, not something the script creates.
    EXPECT_NE(0, runTool(MAKE_CERTS, {folder.file("missing")}).exitCode);
}

TEST_F(SSLSettingsTest, KeysNeedThePassphraseOrAreLeftOut)
{
    install({"clientcert.pem"});
    {
        // OpenSSL returns null here when a context holds no certificate, so non-null means that
        // clientcert.pem was loaded into both client contexts.
        SSLSettings ssl(folder.path());
        EXPECT_NE(nullptr, SSL_CTX_get0_certificate(ssl.clientContext()->sslContext()));
        EXPECT_NE(nullptr, SSL_CTX_get0_certificate(ssl.unverifiedClientContext()->sslContext()));
    }

    // Keys encrypted with another passphrase: no client certificate, no server, all logged.
    TempDir other;
    // The keys are encrypted with "another" while the setting still says "brisek", so the files
    // are complete but cannot be opened.
    ASSERT_EQ(0, runTool(MAKE_CERTS, {other.path(), "another"}).exitCode);
    writeFile(other.file("config_pro.xml"), configPro("1"));
    copyFile(folder.file("clientca.pem"), other.file("clientca.pem"));
    Orvane::Test::CapturedLog log("SSLSettings");
    SSLSettings ssl(other.path());
    EXPECT_EQ(nullptr, SSL_CTX_get0_certificate(ssl.clientContext()->sslContext()));
    // The switch itself reads as on. HTTPS is off only because the server's key could not be
    // loaded.
    EXPECT_TRUE(ssl.getHTTPSSetting());
    EXPECT_FALSE(ssl.isHTTPS());
    EXPECT_TRUE(ssl.serverContext().isNull());
    // Three is a lower bound, so further error lines are allowed. None of them may contain the
    // configured passphrase.
    ASSERT_LE(3u, log.lines().size());
    for (const auto& line : log.lines()) {
        EXPECT_EQ(Poco::Message::PRIO_ERROR, line.priority);
        EXPECT_EQ(std::string::npos, line.text.find("brisek")) << line.text;
    }
}

TEST_F(SSLSettingsTest, TheServerContextAnswersOpensslSClient)
{
    install({"servercert.pem", "serverca.pem"});
    writeFile(folder.file("config_pro.xml"), configPro("1"));
    SSLSettings ssl(folder.path());
    ASSERT_TRUE(ssl.isHTTPS());

    // Port 0 lets the system choose a free port, which is read back for the client's command line
    // below.
    Poco::Net::SecureServerSocket server(Poco::Net::SocketAddress("127.0.0.1", 0), 4,
                                         ssl.serverContext());
    std::thread serve([&server] {
        try {
            // The wait is limited to 20 seconds, so the join below returns even when the client
            // never connects. Exceptions are swallowed because one leaving the thread would
            // terminate the whole test program.
            if (!server.poll(Poco::Timespan(20, 0), Poco::Net::Socket::SELECT_READ)) return;
            Poco::Net::StreamSocket peer = server.acceptConnection();
            peer.setReceiveTimeout(Poco::Timespan(20, 0));
            const std::string hello = "hello from orvane\n";
            peer.sendBytes(hello.data(), static_cast<int>(hello.size()));
            peer.shutdown();
        } catch (const Poco::Exception&) {
        }
    });
    // With -verify_return_error a failed verification ends the client instead of only being
    // printed, and -verify_ip also demands that the certificate names 127.0.0.1. -ign_eof keeps
    // the client reading after its own input ends, so the greeting is not lost.
    Orvane::Test::ToolResult r = runTool(
        "openssl", {"s_client", "-connect", "127.0.0.1:" + std::to_string(server.address().port()),
                    "-CAfile", folder.file("serverca.pem"), "-verify_ip", "127.0.0.1",
                    "-verify_return_error", "-ign_eof"});
    serve.join();
    EXPECT_EQ(0, r.exitCode) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("Verify return code: 0 (ok)")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("hello from orvane")) << r.out;
}

TEST_F(SSLSettingsTest, TheDefaultClientTrustsTheCAFileAndChecksTheName)
{
    using namespace Orvane::Test;
    struct Case {
        const char* name;
        FakePort port;
        bool verified;
    };
    const Case cases[] = {{"good", GOOD_CERT, true},
                          {"self-signed", SELF_SIGNED_CERT, false},
                          {"other CA", OTHER_CA_CERT, false},
                          {"wrong name", WRONG_NAME_CERT, false}};
    FakeDirectoryServer& fake = sharedFakeDirectory();
    fake.plan({});
    fake.newRequests();
    // The unverified context takes anything.
    SSLSettings ssl(folder.path());
    for (const Case& c : cases) {
        // Captured anew for each case, so the counts below start at zero.
        CapturedLog refusals("SSLSettings");
        EXPECT_EQ(c.verified, exchange(fake.port(c.port), ssl.clientContext())) << c.name;
        // A refused server must not see the request at all, so the log is checked as well as the
        // result.
        EXPECT_EQ(c.verified ? 1u : 0u, fake.newRequests().size()) << c.name;
        // Refused chains are logged; the unverified context reports nothing.
        const std::size_t warned = refusals.lines().size();
        // The certificate with the wrong name has a valid chain and is refused only for its name,
        // which adds no line here. That leaves one line each for the self-signed one and the one
        // from another CA.
        EXPECT_EQ(c.port == SELF_SIGNED_CERT || c.port == OTHER_CA_CERT ? 1u : 0u, warned)
            << c.name;
        EXPECT_TRUE(exchange(fake.port(c.port), ssl.unverifiedClientContext())) << c.name;
        EXPECT_EQ(warned, refusals.lines().size()) << c.name;
        // Drops the request of the unverified exchange, which would otherwise be counted in the
        // next case.
        fake.newRequests();
    }

    // The default CA file is "clientca.pem" beside the program, used only when present.
    ScopedSetting caFile("ClientCAFile", "clientca.pem", testPKI().caFile);
    EXPECT_TRUE(exchange(fake.port(GOOD_CERT), SSLSettings(folder.path()).clientContext()));
    // Each step constructs a new SSLSettings, because the CA file is taken in when the contexts
    // are set up.
    Poco::File(folder.file("clientca.pem")).remove();
    EXPECT_FALSE(exchange(fake.port(GOOD_CERT), SSLSettings(folder.path()).clientContext()));
    // A CA file that cannot be read is left out (logged): still a client, trusting less.
    writeFile(folder.file("clientca.pem"), "not a certificate\n");
    CapturedLog log("SSLSettings");
    EXPECT_FALSE(exchange(fake.port(GOOD_CERT), SSLSettings(folder.path()).clientContext()));
    EXPECT_FALSE(log.lines().empty());
}
