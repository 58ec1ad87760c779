/*
 * Builds the TLS contexts of the process and decides whether it can serve HTTPS. The constructor
 * makes the client handlers, then a verifying and a non-verifying client context, and hands the
 * verifying one to Poco's SSLManager. A server context follows only when the config file enables
 * HTTPS and both server PEM files exist. Changing the HTTPS setting only writes the config file;
 * the contexts and isHTTPS() stay as they are until an object is constructed again.
 */
#include "orvane/net/SSLSettings.h"

#include "orvane/message/VariantRow.h"
#include "orvane/settings/SettingsAccessor.h"
#include "orvane/net/OrvaneCertificateHandler.h"
#include "orvane/net/OrvaneClientPrivateKeyResponseHandler.h"
#include "orvane/net/OrvaneServerPrivateKeyResponseHandler.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Path.h>
#include <openssl/ssl.h>

namespace Orvane {
namespace Misc {

namespace {

// OpenSSL syntax: "!" removes suites for good, here the anonymous, low-strength, export and MD5
// ones, and @STRENGTH sorts the rest by key length.
const char* const CIPHER_LIST = "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH";
const int VERIFICATION_DEPTH = 9;

Poco::Logger& logger() { return Poco::Logger::get("SSLSettings"); }

/// The text setting `key`, or `fallback` when it is not set or not a text.
std::string textSetting(const std::string& key, const std::string& fallback)
{
    try {
        return Orvane::Settings()->getSetting(key).getString();
    } catch (const std::exception&) {
        return fallback;
    }
}

// An empty path, or one that cannot be examined, counts as missing, so the file is left out
// instead of stopping the setup.
bool fileExists(const std::string& path)
{
    try {
        return !path.empty() && Poco::File(path).exists();
    } catch (const Poco::Exception&) {
        return false;
    }
}

/// Context parameters shared by every context: depth, ciphers, and the key and
/// certificate file when it exists.
Poco::Net::Context::Params baseParams(const std::string& keyFile)
{
    Poco::Net::Context::Params params;
    // One PEM file holds both the key and the certificate, so both parameters name it. Without the
    // file the context has no certificate of its own to present.
    if (fileExists(keyFile)) {
        params.privateKeyFile = keyFile;
        params.certificateFile = keyFile;
    }
    params.verificationDepth = VERIFICATION_DEPTH;
    params.cipherList = CIPHER_LIST;
    return params;
}

}  // namespace

// Both private key handlers answer with this, so the client and server PEM files have to share one
// passphrase.
std::string sslKeyPassphrase() { return textSetting("SSLKeyPassphrase", "brisek"); }

SSLSettings::SSLSettings() : SSLSettings(std::string()) {}

SSLSettings::SSLSettings(const std::string& folder) : _folder(folder), _https(false)
{
    // The handlers register with the SSLManager as they are made, so they are in place
    // before the contexts load their passphrase-protected keys.
    _clientPassphrase = new OrvaneClientPrivateKeyResponseHandler();
    _clientCertificates = new OrvaneCertificateHandler(false);
    _client = makeClientContext(true);
    _unverifiedClient = makeClientContext(false);
    // Makes the verifying context the default for Poco sessions that are created without a
    // context.
    Poco::Net::SSLManager::instance().initializeClient(_clientPassphrase, _clientCertificates,
                                                       _client);

    bool enabled = getHTTPSSetting();
    // Both files are needed: when one is missing, HTTPS stays off whatever the setting says.
    if (!fileExists(programFile("serverca.pem")) || !fileExists(programFile("servercert.pem")))
        enabled = false;
    if (enabled) setUpServer();
}

SSLSettings::~SSLSettings() = default;

bool SSLSettings::isHTTPS() const { return _https; }

// Tells what the config file asks for, which can differ from isHTTPS(), the state reached at
// construction. An unreadable file or a missing field counts as off.
bool SSLSettings::getHTTPSSetting() const
{
    try {
        Data::VariantRow row;
        if (!row.read(configPath())) return false;
        const Data::VariantField* field = row.find("EnableHTTPS");
        return field && field->getBool();
    } catch (...) {
        return false;
    }
}

// Changes one field of the row read from the file and writes the row back. A file that cannot be
// read gives false; none is created in its place.
bool SSLSettings::setHTTPSSetting(bool enable)
{
    try {
        Data::VariantRow row;
        if (!row.read(configPath())) return false;
        row.setVariantField("EnableHTTPS", enable);
        return row.write(configPath());
    } catch (...) {
        return false;
    }
}

std::string SSLSettings::serverCertKey() const { return sslKeyPassphrase(); }

Poco::Net::Context::Ptr SSLSettings::clientContext() const { return _client; }

Poco::Net::Context::Ptr SSLSettings::unverifiedClientContext() const { return _unverifiedClient; }

// Null unless setUpServer succeeded, so check isHTTPS() before using it.
Poco::Net::Context::Ptr SSLSettings::serverContext() const { return _server; }

// With the folder "/srv/app", "serverca.pem" becomes "/srv/app/serverca.pem". An absolute name
// stays as it is, and so does every name when no folder was given.
std::string SSLSettings::programFile(const std::string& name) const
{
    if (_folder.empty() || Poco::Path(name).isAbsolute()) return name;
    return Poco::Path(Poco::Path::forDirectory(_folder), name).toString();
}

std::string SSLSettings::configPath() const { return programFile("config_pro.xml"); }

Poco::Net::Context::Ptr SSLSettings::makeClientContext(bool verify) const
{
    Poco::Net::Context::Ptr context = loadClientContext(verify);
    // Without verification no chain error is reported to the certificate handler either.
    if (!verify) SSL_CTX_set_verify(context->sslContext(), SSL_VERIFY_NONE, nullptr);
    return context;
}

Poco::Net::Context::Ptr SSLSettings::loadClientContext(bool verify) const
{
    Poco::Net::Context::Params params = baseParams(programFile("clientcert.pem"));
    if (verify) {
        const std::string caFile = programFile(textSetting("ClientCAFile", "clientca.pem"));
        // A missing CA file is no error: servers are then checked against the default CAs alone.
        if (fileExists(caFile)) params.caLocation = caFile;
        params.loadDefaultCAs = true;
        // Strict: the host name is checked for loopback names too.
        params.verificationMode = Poco::Net::Context::VERIFY_STRICT;
    } else {
        params.loadDefaultCAs = false;
        params.verificationMode = Poco::Net::Context::VERIFY_NONE;
    }
    try {
        return new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, params);
    } catch (const Poco::Exception& e) {
        // Without a key or CA file a second try would use the same parameters and fail again, so
        // the exception goes on to the constructor's caller.
        if (params.privateKeyFile.empty() && params.caLocation.empty()) throw;
        // Files that cannot be loaded are left out rather than losing TLS altogether; without
        // the extra CA file fewer servers are trusted, never more.
        logger().error("Client certificate or CA file not usable, left out: " + e.displayText());
        // All three are dropped together, since the code does not find out which one failed. The
        // verification mode and the default CAs stay, so a verifying context still verifies.
        params.privateKeyFile.clear();
        params.certificateFile.clear();
        params.caLocation.clear();
        return new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, params);
    }
}

// A server context that cannot be built is logged and leaves only the client side working. _https
// is set last, so isHTTPS() is true only with a loaded context.
void SSLSettings::setUpServer()
{
    _serverPassphrase = new OrvaneServerPrivateKeyResponseHandler();
    _serverCertificates = new OrvaneCertificateHandler(true);
    Poco::Net::Context::Params params = baseParams(programFile("servercert.pem"));
    params.caLocation = programFile("serverca.pem");
    params.loadDefaultCAs = false;
    // In Poco's server role this mode means that clients are not asked for a certificate.
    params.verificationMode = Poco::Net::Context::VERIFY_NONE;
    try {
        _server = new Poco::Net::Context(Poco::Net::Context::TLS_SERVER_USE, params);
    } catch (const Poco::Exception& e) {
        logger().error("HTTPS not available, server certificate not usable: " + e.displayText());
        return;
    }
    Poco::Net::SSLManager::instance().initializeServer(_serverPassphrase, _serverCertificates,
                                                       _server);
    _https = true;
}

}  // namespace Misc
}  // namespace Orvane
