/*
 * Hashes twice: inner digests the datagram's bytes, sign digests that text with the token
 * appended, and matches recomputes the signature to compare it. Both sides must use the same bytes
 * and token to get equal texts.
 */
#include "LookupSignature.h"

#include <Poco/DigestEngine.h>
#include <Poco/MD5Engine.h>

namespace Orvane {
namespace Core {

std::string LookupSignature::inner(const unsigned char* bytes, std::size_t count)
{
    Poco::MD5Engine md5;
    md5.update(bytes, count);
    return Poco::DigestEngine::digestToHex(md5.digest());
}

std::string LookupSignature::sign(const std::string& inner, const std::string& authToken)
{
    Poco::MD5Engine md5;
    md5.update(inner + authToken);
    return Poco::DigestEngine::digestToHex(md5.digest());
}

bool LookupSignature::matches(const std::string& inner, const std::string& signature,
                              const std::string& authToken)
{
    const std::string expected = sign(inner, authToken);
    if (signature.size() != expected.size()) return false;
    unsigned char differ = 0;
    // XOR gives 0 only for equal characters and OR keeps each set bit, so the loop runs to the end
    // whichever digit differs.
    for (std::size_t i = 0; i < expected.size(); ++i)
        differ |= static_cast<unsigned char>(signature[i] ^ expected[i]);
    return differ == 0;
}

}  // namespace Core
}  // namespace Orvane
