/*
 * Answers Poco's request for a private key passphrase on the server side, from the same source as
 * the client side, so that HTTPS can start unattended.
 */
#include "orvane/net/OrvaneServerPrivateKeyResponseHandler.h"

#include "orvane/net/SSLSettings.h"

namespace Orvane {
namespace Misc {

OrvaneServerPrivateKeyResponseHandler::OrvaneServerPrivateKeyResponseHandler()
    : Poco::Net::PrivateKeyPassphraseHandler(true)
{
}

OrvaneServerPrivateKeyResponseHandler::~OrvaneServerPrivateKeyResponseHandler() = default;

void OrvaneServerPrivateKeyResponseHandler::onPrivateKeyRequested(const void*,
                                                                  std::string& passphrase)
{
    passphrase = sslKeyPassphrase();
}

}  // namespace Misc
}  // namespace Orvane
