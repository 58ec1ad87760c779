#pragma once
// PluginReplies: the web replies that the plug-in commands hand back to a waiting request.

#include "orvane/message/Message.h"

#include <string>

namespace Orvane {
namespace Util {

/// Replies addressed to "SyncProxyService" with operation "SYNC" that carry the request's
/// sync-proxy token (row "SyncProxyService", field "Token"; empty when the request has
/// none), so that the sync proxy wakes the web request waiting for them. Neither returns
/// null; no state, any thread.
class PluginReplies {
public:
    PluginReplies() = delete;

    /// The reply carrying the file at `path` as HTTP::loadFile fills it (a file that cannot
    /// be read answers 404 "text/html" "Error: Cannot find file..."), with "HTTPResponse"
    /// field "Cache-Control" "max-age=2000". No from-service and no AuthKey are set.
    static Data::MessagePtr createPluginIconMessage(const Data::MessagePtr& request,
                                                    const std::string& path);

    /// The reply to a plug-in update command: the result envelope of type "pluginupdate",
    /// result 1 or 0 and an empty message as body, status 200, "text/xml; charset=utf-8".
    static Data::MessagePtr createPluginUpdateMessage(const Data::MessagePtr& request,
                                                      bool success);
};

}  // namespace Util
}  // namespace Orvane
