#pragma once
// What the plug-in's handler files share.

#include "orvane/message/Message.h"

#include <string>

namespace Orvane {
namespace Portico {

/// Makes the text the message's raw data (a copy).
inline void setBody(Data::MessagePtr& message, const std::string& text)
{
    message->setRawData(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

/// The status of the share error page for a share or path that is not there.
constexpr int kShareNotFound = 404;
/// The status of the share error page for a share whose validity period has passed.
constexpr int kShareExpired = 410;

/// The reply of "addshare", "updateshare" and "quickshare" when nothing was shared.
constexpr const char kNoShares[] = "<shares></shares>";

}  // namespace Portico
}  // namespace Orvane
