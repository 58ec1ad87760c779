#pragma once
// PorticoForm: the form fields of a command, read from its query text or its body.

#include "orvane/message/Message.h"

#include <Poco/Net/NameValueCollection.h>

#include <string>

namespace Orvane {
namespace Portico {

/// The URL-encoded fields of a text, read as the query of "GET /form?<text>": percent
/// escapes and plus signs decoded, names matched without regard to case, the first of a
/// repeated name counting. Text that is not a form gives fewer fields, never an error.
class PorticoForm {
public:
    explicit PorticoForm(const std::string& text);

    /// The fields of the request's query text (field "HTTPRequest" of row "HTTPRequest").
    static PorticoForm fromQuery(const Data::MessagePtr& message);
    /// The fields of the request's body (the message's raw data).
    static PorticoForm fromBody(const Data::MessagePtr& message);

    bool has(const std::string& name) const { return _fields.has(name); }
    /// The field's value; Poco::NotFoundException when the form lacks it.
    const std::string& get(const std::string& name) const { return _fields.get(name); }
    /// The field's value, or `otherwise` when the form lacks it.
    std::string get(const std::string& name, const std::string& otherwise) const;
    /// The field's value as toInt reads it; Poco::NotFoundException when it is absent.
    int getInt(const std::string& name) const { return toInt(get(name)); }
    /// The field's value as toInt reads it, or `otherwise` when absent.
    int getInt(const std::string& name, int otherwise) const;

    /// A decimal number as C's atoi reads it: leading white space, one sign, digits up to the
    /// first other character; 0 without digits; values beyond 32 bits are clamped.
    static int toInt(const std::string& text);

private:
    Poco::Net::NameValueCollection _fields;
};

}  // namespace Portico
}  // namespace Orvane
