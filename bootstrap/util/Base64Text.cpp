/*
 * Decodes Base64 text held in memory by draining a decoding stream into a string.
 */
#include "orvane/util/Base64Text.h"

#include <Poco/Base64Decoder.h>
#include <Poco/Exception.h>

#include <iterator>
#include <sstream>

namespace Orvane {
namespace Util {

bool decodeBase64(const std::string& text, std::string& out)
{
    std::istringstream in(text);
    Poco::Base64Decoder decoder(in);
    std::string decoded;
    try {
        decoded.assign(std::istreambuf_iterator<char>(decoder), std::istreambuf_iterator<char>());
    } catch (const Poco::Exception&) {
        return false;  // a character outside the alphabet
    }
    // Swapped in only after the whole text has decoded, so a failure leaves the caller's string as
    // it was.
    out.swap(decoded);
    return true;
}

}  // namespace Util
}  // namespace Orvane
