#pragma once
// OrvaneCertificateHandler: what happens when a peer's certificate fails verification.

#include <Poco/Net/InvalidCertificateHandler.h>

namespace Orvane {
namespace Misc {

/// Logs every certificate verification error on "SSLSettings" (warning) and leaves it in
/// force, so the handshake is refused. Registers itself with the SSLManager while it lives.
class OrvaneCertificateHandler : public Poco::Net::InvalidCertificateHandler {
public:
    /// `serverSide`: true for the server context's handler.
    explicit OrvaneCertificateHandler(bool serverSide);
    ~OrvaneCertificateHandler() override;

    /// Logs the error; the certificate stays refused.
    void onInvalidCertificate(const void* sender, Poco::Net::VerificationErrorArgs& error) override;
};

}  // namespace Misc
}  // namespace Orvane
