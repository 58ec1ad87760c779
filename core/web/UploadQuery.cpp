/*
 * Wraps the raw query in a GET request that is never sent, so that Poco's form reader splits and
 * decodes its fields.
 */
#include "UploadQuery.h"

#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPRequest.h>

#include <cstdlib>

namespace Orvane {
namespace Core {

UploadQuery readQuery(const std::string& rawQuery)
{
    Poco::Net::HTTPRequest formRequest(Poco::Net::HTTPRequest::HTTP_GET, "/form?" + rawQuery);
    const Poco::Net::HTMLForm form(formRequest);
    UploadQuery query;
    query.appName = form.get("appname", "zuzevorizo");
    // An absent field keeps the default true; "0" gives false, as does "yes", which atoi reads as
    // 0.
    if (form.has("expandzip")) query.expand = std::atoi(form.get("expandzip").c_str()) == 1;
    query.fileName = form.get("filename", "");
    return query;
}

}  // namespace Core
}  // namespace Orvane
