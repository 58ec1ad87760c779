/*
 * Implements the base exception, which carries a message, optional raw data and an optional nested
 * exception, and expands the macro for the derived types. A nested exception is owned as a private
 * clone, while raw data is shared between copies. The clone and rethrow here make a plain
 * Exception, so a derived type needs its own versions to keep its type.
 */
#include "orvane/message/Exceptions.h"

#include "orvane/message/RawData.h"

#include <typeinfo>

namespace Orvane {

Exception::Exception() {}

Exception::Exception(const std::string& msg) : _msg(msg) {}

Exception::Exception(const std::string& msg, const boost::shared_ptr<Data::RawData>& rawData)
    : _msg(msg), _rawData(rawData)
{
}

Exception::Exception(const std::string& msg, const std::string& arg,
                     const boost::shared_ptr<Data::RawData>& rawData)
    : _msg(msg), _rawData(rawData)
{
    // Message "Bad key" with argument "x" gives "Bad key: x"; an empty argument adds no separator.
    if (!arg.empty()) {
        _msg.append(": ");
        _msg.append(arg);
    }
}

Exception::Exception(const std::string& msg, const Exception& nested)
    : _msg(msg), _nested(nested.clone())
{
}

Exception::Exception(const Exception& other)
    : std::exception(other),
      _msg(other._msg),
      _nested(other._nested ? other._nested->clone() : nullptr),
      _rawData(other._rawData)
{
}

Exception::~Exception() noexcept {}

Exception& Exception::operator=(const Exception& other)
{
    if (&other != this) {
        // Cloning first means that a throwing clone leaves this object as it was. Replacing
        // _nested last matters when other is this exception's own nested one, which must live
        // until its text and data are copied.
        std::unique_ptr<Exception> nested(other._nested ? other._nested->clone() : nullptr);
        _msg = other._msg;
        _rawData = other._rawData;
        _nested = std::move(nested);
    }
    return *this;
}

const char* Exception::what() const noexcept { return _msg.c_str(); }

const char* Exception::name() const noexcept { return "Exception"; }

// typeid sees the dynamic type, and the text it gives depends on the compiler.
const char* Exception::className() const noexcept { return typeid(*this).name(); }

Exception* Exception::clone() const { return new Exception(*this); }

void Exception::rethrow() const { throw *this; }

std::string Exception::displayText() const
{
    std::string text(name());
    if (!_msg.empty()) {
        text.append(": ");
        text.append(_msg);
    }
    return text;
}

}  // namespace Orvane

namespace Orvane {

ORVANE_IMPLEMENT_EXCEPTION(StdBootException, ::Orvane::Exception, "Standard Boot Exception")

}  // namespace Orvane

namespace Orvane {
namespace Data {

ORVANE_IMPLEMENT_EXCEPTION(AuthKeyException, ::Orvane::Exception, "AuthKey Exception")
ORVANE_IMPLEMENT_EXCEPTION(BadVariantRequest, ::Orvane::Exception, "Bad Variant Request!")
ORVANE_IMPLEMENT_EXCEPTION(MessageSerializationFailed, ::Orvane::Exception,
                           "Boot Message Failed to Be Serialized!")

}  // namespace Data
}  // namespace Orvane

namespace Orvane {
namespace Util {

ORVANE_IMPLEMENT_EXCEPTION(ErrorLogSerializationFailed, ::Orvane::Exception,
                           "Error Log Failed to Be Serialized!")

}  // namespace Util
}  // namespace Orvane
