#pragma once
// SSLSettings: the process's TLS contexts and the HTTPS switch.

#include <Poco/Net/Context.h>
#include <Poco/Net/InvalidCertificateHandler.h>
#include <Poco/Net/PrivateKeyPassphraseHandler.h>
#include <Poco/SharedPtr.h>

#include <string>

namespace Orvane {
namespace Misc {

/// The passphrase that protects the program's private keys: the setting
/// "SSLKeyPassphrase", "brisek" when it is not set. Never logged.
std::string sslKeyPassphrase();

/// Sets up TLS for the process through Poco's SSLManager and keeps the HTTPS switch of
/// "config_pro.xml". The files are "clientcert.pem" (client key and certificate),
/// "servercert.pem" (server key and certificate, key encrypted with sslKeyPassphrase()),
/// "serverca.pem" and "config_pro.xml", all in the program folder, plus the client's extra
/// CA file named by the setting "ClientCAFile" (default "clientca.pem"; relative names
/// are taken from the program folder).
///
/// The default client context verifies the server's certificate and host name against the
/// system's CA store plus the extra CA file when it exists; it is installed as the
/// SSLManager's default client context. A second client context that verifies nothing is
/// offered for peers that prove their identity in their own protocol; callers choose it
/// explicitly. The server context is made only when the switch is on and both server files
/// exist. The contexts are made once, at construction, and live as long as the object.
class SSLSettings {
public:
    /// Sets up the contexts from the files of the working folder (the program folder).
    SSLSettings();
    /// Sets up the contexts from the files of `folder`.
    explicit SSLSettings(const std::string& folder);
    ~SSLSettings();
    SSLSettings(const SSLSettings&) = delete;
    SSLSettings& operator=(const SSLSettings&) = delete;

    /// Whether the server context was set up at construction (HTTPS served in this run).
    bool isHTTPS() const;
    /// The switch as stored now: the bool field "EnableHTTPS" of "config_pro.xml"; false
    /// when the file, the field or its bool value cannot be read.
    bool getHTTPSSetting() const;
    /// Stores the switch in the field "EnableHTTPS" of an existing, readable
    /// "config_pro.xml" (its other fields kept; the file is replaced through a temporary
    /// file). Never creates the file; never throws. True when the switch was stored.
    bool setHTTPSSetting(bool enable);
    /// The private keys' passphrase (sslKeyPassphrase()).
    std::string serverCertKey() const;

    /// The verifying client context; never null.
    Poco::Net::Context::Ptr clientContext() const;
    /// The client context that accepts any server certificate; never null. Only for peers
    /// that authenticate each other in their own protocol.
    Poco::Net::Context::Ptr unverifiedClientContext() const;
    /// The server context; null when isHTTPS() is false.
    Poco::Net::Context::Ptr serverContext() const;

private:
    std::string programFile(const std::string& name) const;
    std::string configPath() const;
    Poco::Net::Context::Ptr makeClientContext(bool verify) const;
    Poco::Net::Context::Ptr loadClientContext(bool verify) const;
    void setUpServer();

    const std::string _folder;
    bool _https;
    Poco::SharedPtr<Poco::Net::PrivateKeyPassphraseHandler> _clientPassphrase;
    Poco::SharedPtr<Poco::Net::InvalidCertificateHandler> _clientCertificates;
    Poco::SharedPtr<Poco::Net::PrivateKeyPassphraseHandler> _serverPassphrase;
    Poco::SharedPtr<Poco::Net::InvalidCertificateHandler> _serverCertificates;
    Poco::Net::Context::Ptr _client;
    Poco::Net::Context::Ptr _unverifiedClient;
    Poco::Net::Context::Ptr _server;
};

}  // namespace Misc
}  // namespace Orvane
