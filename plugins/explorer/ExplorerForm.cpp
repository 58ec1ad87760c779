/*
 * Borrows Poco's HTML form reader by wrapping the text in a throwaway request, and copies the
 * fields out before that request goes.
 */
#include "ExplorerForm.h"

#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPRequest.h>

namespace Orvane {
namespace Explorer {

Poco::Net::NameValueCollection readExplorerForm(const std::string& text)
{
    Poco::Net::HTTPRequest request("GET", "/form?" + text);
    Poco::Net::HTMLForm form(request);
    Poco::Net::NameValueCollection fields;
    for (const auto& field : form) fields.add(field.first, field.second);
    return fields;
}

}  // namespace Explorer
}  // namespace Orvane
