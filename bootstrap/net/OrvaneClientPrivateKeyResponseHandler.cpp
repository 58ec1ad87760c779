/*
 * Answers Poco's request for a private key passphrase on the client side with the one from the SSL
 * settings, so loading the key needs no console prompt.
 */
#include "orvane/net/OrvaneClientPrivateKeyResponseHandler.h"

#include "orvane/net/SSLSettings.h"

namespace Orvane {
namespace Misc {

OrvaneClientPrivateKeyResponseHandler::OrvaneClientPrivateKeyResponseHandler()
    : Poco::Net::PrivateKeyPassphraseHandler(false)
{
}

OrvaneClientPrivateKeyResponseHandler::~OrvaneClientPrivateKeyResponseHandler() = default;

void OrvaneClientPrivateKeyResponseHandler::onPrivateKeyRequested(const void*,
                                                                  std::string& passphrase)
{
    passphrase = sslKeyPassphrase();
}

}  // namespace Misc
}  // namespace Orvane
