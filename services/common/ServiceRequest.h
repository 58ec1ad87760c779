#pragma once
// ServiceRequest, ServiceReply: one request to a stand-in service and its answer.

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Orvane {
namespace Services {

/// A request as the services see it: method, path without query, the fields of the query
/// and, for a form body, of the form (a form field replaces a query field of the same name),
/// and the caller's address.
struct ServiceRequest {
    std::string method;
    std::string target;  ///< the request target as it came (path and query, still encoded)
    std::string path;
    std::map<std::string, std::string> fields;
    std::string clientHost;
    std::string body;  ///< the request body as it came (at most ServiceRouter::MAX_BODY bytes)

    /// The field decoded once, as it came; "" when missing.
    std::string field(const std::string& name) const;
    /// The field decoded twice: for values the client percent-encodes before it puts them
    /// into a form, which encodes them once more; "" when missing.
    std::string encodedField(const std::string& name) const;
    /// True when the request carries a field of that name.
    bool has(const std::string& name) const { return fields.count(name) != 0; }
};

/// What a service answers: status, content type, further headers and body.
struct ServiceReply {
    int status = 200;
    std::string contentType = "text/xml; charset=utf-8";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  ///< sent in this order
};

}  // namespace Services
}  // namespace Orvane
