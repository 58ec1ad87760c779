/*
 * Reads a peer post's body into memory under a bound chosen by its message type, and turns the
 * reader's outcome into a verdict.
 */
#include "P2PPostBody.h"

#include "orvane/settings/Settings.h"
#include "orvane/settings/SettingsAccessor.h"

#include <Poco/Exception.h>
#include <algorithm>

namespace Orvane {
namespace Core {

namespace {

const Poco::UInt64 kHandshakeLimit = 64 * 1024;
const Poco::UInt64 kDefaultMessageLimit = 16ull * 1024 * 1024;

}  // namespace

Poco::UInt64 P2PPostBody::limit(const std::string& type, Poco::UInt64 requestLimit,
                                Poco::UInt64 messageLimit)
{
    // With a request limit of 64 MiB and a message limit of 16 MiB, a "message" may carry 16 MiB
    // and any other type 65536 bytes; a request limit of 1000 would cap both at 1000.
    return std::min(requestLimit, type == "message" ? messageLimit : kHandshakeLimit);
}

Poco::UInt64 P2PPostBody::limit(const std::string& type)
{
    // Zero, a negative value or an absent setting selects the default, so the setting cannot
    // switch the bound off.
    const int message = Orvane::Settings()->getInt("MaxPeerMessageBytes", 0);
    return limit(type, RequestBody::limit(),
                 message > 0 ? static_cast<Poco::UInt64>(message) : kDefaultMessageLimit);
}

P2PPostBody::Verdict P2PPostBody::read(Poco::Net::HTTPServerRequest& request,
                                       const std::string& type, Data::RawDataPtr& raw,
                                       const RequestBody::BlockTaken& room)
{
    try {
        switch (RequestBody::readToMemory(request, raw, limit(type), room)) {
        case RequestBody::Outcome::Whole:
            // `raw` may still be null here: a request without a body, or with a declared length of
            // zero, counts as whole.
            return Verdict::Taken;
        case RequestBody::Outcome::TooLarge:
            return Verdict::TooLarge;
        case RequestBody::Outcome::Stopped:
            return Verdict::NoRoom;
        case RequestBody::Outcome::Short:
            break;
        }
    } catch (const Poco::Exception&) {
        // A connection that breaks off leaves the body short.
        raw.reset();
    }
    return Verdict::Short;
}

}  // namespace Core
}  // namespace Orvane
