// libFuzzer target: the fields of a command's query read in one pass (the thumbnail's "name",
// "width" and "height"), against POCO's HTML form reading the same text.
//
// Reading never throws; what it reads is what the form reads, and a text it declines is one
// the form reads with more care; no value is longer than the text.

#include "usermanager/QueryFields.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPRequest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string query(reinterpret_cast<const char*>(data), size);
    Orvane::System::QueryField fields[] = {{"name"}, {"width"}, {"height"}};
    bool read = false;
    try {
        read = Orvane::System::readQueryFields(query, fields, 3);
    } catch (...) {
        std::abort();
    }
    if (!read) return 0;
    Poco::Net::HTMLForm form;
    try {
        form.load(Poco::Net::HTTPRequest(Poco::Net::HTTPRequest::HTTP_GET, "/form?" + query));
    } catch (const Poco::Exception&) {
        std::abort();  // a text the form refuses is never read
    }
    for (const auto& field : fields) {
        if (field.value.size() > query.size()) std::abort();
        if (field.found != form.has(field.name)) std::abort();
        if (field.found && field.value != form.get(field.name)) std::abort();
    }
    return 0;
}
