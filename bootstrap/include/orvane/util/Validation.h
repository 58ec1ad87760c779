#pragma once
// Access-level test of a request and character-class tests of form fields.

#include "orvane/message/AuthKey.h"
#include "orvane/message/Message.h"

#include <string>

namespace Orvane {
namespace Util {

/// True when the message's key reaches the minimum role, source and location (numeric
/// comparisons) and, when `context` is not empty, carries exactly that context (byte for
/// byte). A null message is refused.
bool checkAuthentication(const Data::MessagePtr& message, Data::AuthKey::AuthSource source,
                         Data::AuthKey::AuthRole role, Data::AuthKey::AuthLocation location,
                         const std::string& context = std::string());

/// True when every byte is an ASCII letter or digit (true for "").
bool isAlphaNumeric(const std::string& text);
/// True when every byte is an ASCII letter (true for "").
bool isAlpha(const std::string& text);
/// True when every byte is an ASCII digit (true for "").
bool isNumeric(const std::string& text);
/// True when every byte is an ASCII letter or white space and at least one is a letter.
bool isAlphaSpace(const std::string& text);
/// True for an e-mail address: upper-cased, the whole text matches
/// "^[A-Z0-9._%+-]+@[A-Z0-9.-]+\.[A-Z]{2,4}$" (no trailing line feed).
bool isEmailID(const std::string& text);
/// True for at least 8 bytes holding a digit before any byte of 0x80 or above.
bool isValidPassword(const std::string& text);

}  // namespace Util
}  // namespace Orvane
