#include "orvane/util/Validation.h"

#include <Poco/RegularExpression.h>

#include <algorithm>

namespace Orvane {
namespace Util {

namespace {

bool isAsciiLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isAsciiDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isAsciiSpace(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

template <typename Test>
bool everyByte(const std::string& text, Test test)
{
    return std::all_of(text.begin(), text.end(),
                       [&](char c) { return test(static_cast<unsigned char>(c)); });
}

}  // namespace

bool checkAuthentication(const Data::MessagePtr& message, Data::AuthKey::AuthSource source,
                         Data::AuthKey::AuthRole role, Data::AuthKey::AuthLocation location,
                         const std::string& context)
{
    if (!message) return false;
    const Data::AuthKey& key = message->getAuthKey();
    if (key.authRole() < role) return false;
    if (key.authSource() < source) return false;
    if (key.authLocation() < location) return false;
    return context.empty() || key.authContext() == context;
}

bool isAlphaNumeric(const std::string& text)
{
    return everyByte(text, [](unsigned char c) { return isAsciiLetter(c) || isAsciiDigit(c); });
}

bool isAlpha(const std::string& text) { return everyByte(text, isAsciiLetter); }

bool isNumeric(const std::string& text) { return everyByte(text, isAsciiDigit); }

bool isAlphaSpace(const std::string& text)
{
    return everyByte(text, [](unsigned char c) { return isAsciiLetter(c) || isAsciiSpace(c); }) &&
           std::any_of(text.begin(), text.end(),
                       [](char c) { return isAsciiLetter(static_cast<unsigned char>(c)); });
}

bool isEmailID(const std::string& text)
{
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    // Compiled once: matching reads the compiled pattern only, so threads share it.
    static const Poco::RegularExpression expression("^[A-Z0-9._%+-]+@[A-Z0-9.-]+\\.[A-Z]{2,4}$");
    // match() asks for the whole text, so a trailing line feed is refused.
    return expression.match(upper);
}

bool isValidPassword(const std::string& text)
{
    if (text.size() < 8) return false;
    for (char c : text) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (isAsciiDigit(byte)) return true;
        if (byte >= 0x80) return false;
    }
    return false;
}

}  // namespace Util
}  // namespace Orvane
