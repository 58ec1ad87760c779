#include "P2PPostBody.h"

#include "RequestBody.h"

#include "orvane/settings/Settings.h"
#include "orvane/settings/SettingsAccessor.h"

#include <Poco/Exception.h>
#include <algorithm>
#include <istream>

namespace Orvane {
namespace Core {

namespace {

const Poco::UInt64 kHandshakeLimit = 64 * 1024;
const Poco::UInt64 kDefaultMessageLimit = 16ull * 1024 * 1024;
const std::size_t kStep = 8192;

}  // namespace

Poco::UInt64 P2PPostBody::limit(const std::string& type, Poco::UInt64 requestLimit,
                                Poco::UInt64 messageLimit)
{
    return std::min(requestLimit, type == "message" ? messageLimit : kHandshakeLimit);
}

Poco::UInt64 P2PPostBody::limit(const std::string& type)
{
    const int message = Orvane::Settings()->getInt("MaxPeerMessageBytes", 0);
    return limit(type, RequestBody::limit(),
                 message > 0 ? static_cast<Poco::UInt64>(message) : kDefaultMessageLimit);
}

P2PPostBody::Verdict P2PPostBody::read(Poco::Net::HTTPServerRequest& request,
                                       const std::string& type, Data::RawDataPtr& raw)
{
    raw.reset();
    const Poco::UInt64 max = limit(type);
    const bool declared = request.hasContentLength() && request.getContentLength64() >= 0;
    const Poco::UInt64 length = declared ? static_cast<Poco::UInt64>(request.getContentLength64())
                                         : 0;
    if (declared && length > max) return Verdict::TooLarge;
    // Neither a length nor chunks: no body (reading would wait for the client to close).
    if (!declared && !request.getChunkedTransferEncoding()) return Verdict::Taken;
    std::string body;
    try {
        std::istream& in = request.stream();
        char buffer[kStep];
        while (in.good()) {
            in.read(buffer, sizeof buffer);
            const std::streamsize n = in.gcount();
            if (n <= 0) break;
            if (body.size() + static_cast<Poco::UInt64>(n) > max) return Verdict::TooLarge;
            body.append(buffer, static_cast<std::size_t>(n));
        }
    } catch (const Poco::Exception&) {
        // A connection that breaks off leaves the body short.
        return Verdict::Short;
    }
    if (declared && body.size() != length) return Verdict::Short;
    if (!body.empty())
        raw.reset(new Data::RawData(reinterpret_cast<const unsigned char*>(body.data()),
                                    body.size(), true));
    return Verdict::Taken;
}

}  // namespace Core
}  // namespace Orvane
