#pragma once
// OrvaneClientPrivateKeyResponseHandler: the client key's passphrase for Poco's SSLManager.

#include <Poco/Net/PrivateKeyPassphraseHandler.h>

#include <string>

namespace Orvane {
namespace Misc {

/// Answers the SSLManager's passphrase requests with sslKeyPassphrase(). Registers itself
/// with the SSLManager while it lives (as a client-side handler).
class OrvaneClientPrivateKeyResponseHandler : public Poco::Net::PrivateKeyPassphraseHandler {
public:
    OrvaneClientPrivateKeyResponseHandler();
    ~OrvaneClientPrivateKeyResponseHandler() override;

    /// Sets `passphrase` to sslKeyPassphrase().
    void onPrivateKeyRequested(const void* sender, std::string& passphrase) override;
};

}  // namespace Misc
}  // namespace Orvane
