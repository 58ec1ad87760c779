/*
 * Makes random tokens and text digests, both as hexadecimal text.
 */
#include "common/Secrets.h"

#include <Poco/DigestEngine.h>
#include <Poco/Exception.h>
#include <Poco/SHA1Engine.h>
#include <openssl/rand.h>

namespace Orvane {
namespace Services {

std::string randomToken()
{
    unsigned char bytes[16];
    // Only 1 means success; throwing keeps the unfilled buffer from becoming a token.
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        throw Poco::RuntimeException("no random bytes for a token");
    // Each of the 16 bytes becomes two digits.
    return Poco::DigestEngine::digestToHex(Poco::DigestEngine::Digest(bytes, bytes + sizeof bytes));
}

std::string sha1Hex(const std::string& text)
{
    Poco::SHA1Engine engine;
    engine.update(text);
    return Poco::DigestEngine::digestToHex(engine.digest());
}

}  // namespace Services
}  // namespace Orvane
