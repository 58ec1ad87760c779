#include "StringPartHandler.h"

#include <Poco/Exception.h>
#include <Poco/Net/MessageHeader.h>
#include <Poco/StreamCopier.h>

namespace Orvane {
namespace Core {

StringPartHandler::~StringPartHandler() = default;

void StringPartHandler::handlePart(const Poco::Net::MessageHeader& header, std::istream& stream)
{
    if (bodies.size() >= _maxParts) throw Poco::DataFormatException("Too many mail parts");
    dispositions.push_back(header.get("Content-Disposition", ""));
    types.push_back(header.get("Content-Type", ""));
    // A part is never larger than the mail it came in, which the caller has bounded.
    std::string body;
    Poco::StreamCopier::copyToString(stream, body);
    bodies.push_back(body);
}

}  // namespace Core
}  // namespace Orvane
