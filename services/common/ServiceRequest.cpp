/*
 * Looks up request fields, with a second decoding for values that were encoded twice.
 */
#include "common/ServiceRequest.h"

#include <Poco/Exception.h>
#include <Poco/URI.h>

namespace Orvane {
namespace Services {

std::string ServiceRequest::field(const std::string& name) const
{
    auto it = fields.find(name);
    return it == fields.end() ? std::string() : it->second;
}

std::string ServiceRequest::encodedField(const std::string& name) const
{
    std::string decoded;
    try {
        // A value sent as "a%2520b" is already "a%20b" in the fields, and this pass makes it "a
        // b".
        Poco::URI::decode(field(name), decoded);
    } catch (const Poco::Exception&) {
        return std::string();  // a broken escape: treated as no value
    }
    return decoded;
}

}  // namespace Services
}  // namespace Orvane
