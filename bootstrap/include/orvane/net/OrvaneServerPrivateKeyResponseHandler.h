#pragma once
// OrvaneServerPrivateKeyResponseHandler: the server key's passphrase for Poco's SSLManager.

#include <Poco/Net/PrivateKeyPassphraseHandler.h>

#include <string>

namespace Orvane {
namespace Misc {

/// Answers the SSLManager's passphrase requests with sslKeyPassphrase(). Registers itself
/// with the SSLManager while it lives (as a server-side handler).
class OrvaneServerPrivateKeyResponseHandler : public Poco::Net::PrivateKeyPassphraseHandler {
public:
    OrvaneServerPrivateKeyResponseHandler();
    ~OrvaneServerPrivateKeyResponseHandler() override;

    /// Sets `passphrase` to sslKeyPassphrase().
    void onPrivateKeyRequested(const void* sender, std::string& passphrase) override;
};

}  // namespace Misc
}  // namespace Orvane
