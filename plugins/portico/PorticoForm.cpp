/*
 * Turns the URL-encoded text of a command into named fields and reads numbers from them. Query
 * text and message body take the same path: each factory fetches its text, and the constructor
 * lets Poco's form reader decode it. A source that is absent is read as empty text, so callers get
 * a form without fields instead of an error. The object keeps its own copy of the fields and does
 * not depend on the message afterwards.
 */
#include "PorticoForm.h"

#include "orvane/replies/WebProtocol.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPRequest.h>

#include <cctype>
#include <climits>

namespace Orvane {
namespace Portico {

namespace Web = Util::WebProtocol;

PorticoForm::PorticoForm(const std::string& text)
{
    try {
        // The text becomes the query of a made-up GET request, because HTMLForm reads a GET
        // request's fields from its URI. A body is therefore read as URL-encoded fields too.
        Poco::Net::HTTPRequest request("GET", "/form?" + text);
        Poco::Net::HTMLForm form(request);
        for (const auto& field : form) _fields.add(field.first, field.second);
    } catch (const Poco::Exception&) {
        // A query the URI or form reader refuses (a bad escape, too many fields) gives the
        // fields read so far: none.
    }
}

PorticoForm PorticoForm::fromQuery(const Data::MessagePtr& message)
{
    if (!message->getVariantTable().hasRow(Web::kRequestRow)) return PorticoForm(std::string());
    const Data::VariantField* query = (*message)[Web::kRequestRow].find(Web::kQuery);
    return PorticoForm(query ? query->getString() : std::string());
}

PorticoForm PorticoForm::fromBody(const Data::MessagePtr& message)
{
    const unsigned char* data = message->getRawData();
    if (!data) return PorticoForm(std::string());
    // The length comes from the message, so the raw data needs no terminating zero.
    return PorticoForm(std::string(reinterpret_cast<const char*>(data),
                                   static_cast<std::size_t>(message->getRawDataLen())));
}

std::string PorticoForm::get(const std::string& name, const std::string& otherwise) const
{
    return _fields.get(name, otherwise);
}

int PorticoForm::getInt(const std::string& name, int otherwise) const
{
    return has(name) ? toInt(get(name)) : otherwise;
}

int PorticoForm::toInt(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    // One sign is taken at most: in "+-5" the minus is not a digit, so the result is 0.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = value * 10 + (text[i] - '0');
        // The cap is 2147483648, one above INT_MAX, so that "-2147483648" still reads exactly.
        // "2147483650" is cut to the cap and then returned as 2147483647. Capping at each digit
        // also keeps long input from overflowing the 64-bit value.
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

}  // namespace Portico
}  // namespace Orvane
