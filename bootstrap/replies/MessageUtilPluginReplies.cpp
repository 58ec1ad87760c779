/*
 * Builds the replies to two plugin requests, one for an icon and one for an update result. Both
 * start from a sync proxy message that carries the request's token and then receive their content
 * and response fields.
 */
#include "orvane/replies/MessageUtil.h"

#include "orvane/replies/HTTP.h"
#include "orvane/replies/WebProtocol.h"

namespace Orvane {
namespace Util {

namespace {

// A reply for the sync proxy carrying the request's token.
Data::MessagePtr syncReply(const Data::MessagePtr& request)
{
    Data::MessagePtr reply = MessageUtil::createNewMessage("SyncProxyService", "SYNC");
    MessageUtil::addSyncProxy(reply, MessageUtil::getSyncProxyToken(request));
    return reply;
}

}  // namespace

// The max-age value counts seconds, so a client may reuse the icon for about 33 minutes.
Data::MessagePtr MessageUtil::createPluginIconMessage(const Data::MessagePtr& request,
                                                      const std::string& path)
{
    Data::MessagePtr reply = syncReply(request);
    HTTP::loadFile(reply, path);
    (*reply)[WebProtocol::kResponseRow][WebProtocol::kCacheControl] = std::string("max-age=2000");
    return reply;
}

Data::MessagePtr MessageUtil::createPluginUpdateMessage(const Data::MessagePtr& request,
                                                        bool success)
{
    Data::MessagePtr reply = syncReply(request);
    const std::string body = HTTP::getXMLResult("pluginupdate", success, "");
    reply->setRawData(reinterpret_cast<const unsigned char*>(body.data()), body.size());
    // Status 200 is sent for a failed update too; the XML body tells the two outcomes apart.
    MessageUtil::addHTTPResponse(reply, 200, "text/xml; charset=utf-8");
    return reply;
}

}  // namespace Util
}  // namespace Orvane
