/*
 * Logs a certificate that failed verification and upholds the refusal, without asking the user.
 */
#include "orvane/net/OrvaneCertificateHandler.h"

#include <Poco/Logger.h>
#include <Poco/Net/VerificationErrorArgs.h>

namespace Orvane {
namespace Misc {

OrvaneCertificateHandler::OrvaneCertificateHandler(bool serverSide)
    : Poco::Net::InvalidCertificateHandler(serverSide)
{
}

OrvaneCertificateHandler::~OrvaneCertificateHandler() = default;

void OrvaneCertificateHandler::onInvalidCertificate(const void*,
                                                    Poco::Net::VerificationErrorArgs& error)
{
    Poco::Logger::get("SSLSettings")
        .warning("Certificate refused (" + error.errorMessage() +
                 "): " + error.certificate().subjectName());
    // False keeps the verification error in force, so the handshake fails; true would accept the
    // certificate despite the error just logged.
    error.setIgnoreError(false);
}

}  // namespace Misc
}  // namespace Orvane
