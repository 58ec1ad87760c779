/*
 * Checks the replies that MessageUtil builds for plugin icon and plugin update requests. A helper
 * makes a request carrying a proxy token, a reply builder turns it into a message, and the tests
 * read back the routing, the HTTPResponse fields and the raw body. The token links the two ends:
 * what goes in on the request must come out on the reply.
 */
#include "orvane/replies/HTTP.h"
#include "orvane/replies/MessageUtil.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using Orvane::Data::MessagePtr;
using Orvane::Util::MessageUtil;
using Orvane::Util::MessageUtil;

namespace {

MessagePtr requestWithToken(const std::string& token)
{
    MessagePtr request = MessageUtil::createNewMessage("PluginManager", "geticon");
    MessageUtil::addSyncProxy(request, token);
    return request;
}

std::string body(const MessagePtr& reply)
{
    // Pointer and length together rebuild the body, so NUL bytes inside binary data are kept and
    // no terminator is needed.
    return std::string(reinterpret_cast<const char*>(reply->getRawData()),
                       static_cast<std::size_t>(reply->getRawDataLen()));
}

TEST(PluginRepliesTest, IconReplyCarriesTheFileTokenAndCacheControl)
{
    Orvane::Test::TempDir dir;
    // The second group starts with NUL bytes, so a reply that handled the icon as a C string would
    // come back short.
    const std::string png = Orvane::Test::fromHex("89504E470D0A1A0A 0000000D49484452");
    Orvane::Test::writeFile(dir.file("icon.png"), png);
    const MessagePtr reply =
        MessageUtil::createPluginIconMessage(requestWithToken("tok-1"), dir.file("icon.png"));
    EXPECT_EQ("SyncProxyService", reply->getToService());
    EXPECT_EQ("SYNC", reply->getOperation());
    EXPECT_EQ("", reply->getFromService());
    EXPECT_FALSE(reply->getAuthKey().isValid());
    EXPECT_EQ("tok-1", MessageUtil::getSyncProxyToken(reply));
    auto& response = (*reply)["HTTPResponse"];
    EXPECT_EQ(200, response["Status"].getInt());
    EXPECT_EQ("image/png", response["Content-Type"].getString());
    EXPECT_EQ("max-age=2000", response["Cache-Control"].getString());
    EXPECT_EQ(png, body(reply));
}

TEST(PluginRepliesTest, MissingIconAnswersNotFound)
{
    const MessagePtr reply =
        MessageUtil::createPluginIconMessage(requestWithToken("tok-2"), "/no/such/icon.png");
    auto& response = (*reply)["HTTPResponse"];
    // A missing file still gives a complete reply with the caller's token, not an exception or a
    // null message.
    EXPECT_EQ(404, response["Status"].getInt());
    EXPECT_EQ("text/html", response["Content-Type"].getString());
    EXPECT_EQ("max-age=2000", response["Cache-Control"].getString());
    EXPECT_EQ("Error: Cannot find file...", body(reply));
    EXPECT_EQ("tok-2", MessageUtil::getSyncProxyToken(reply));
}

TEST(PluginRepliesTest, UpdateReplyIsTheEnvelope)
{
    // The two outcomes differ in the result digit alone, 1 or 0; the HTTP status stays 200 even
    // for a failed update.
    for (const bool success : {true, false}) {
        const MessagePtr reply =
            MessageUtil::createPluginUpdateMessage(requestWithToken("tok-3"), success);
        EXPECT_EQ("SyncProxyService", reply->getToService());
        EXPECT_EQ("SYNC", reply->getOperation());
        EXPECT_EQ("tok-3", MessageUtil::getSyncProxyToken(reply));
        EXPECT_EQ(std::string("<commands><command><type>pluginupdate</type><result>") +
                      (success ? "1" : "0") + "</result><message></message></command></commands>",
                  body(reply));
        auto& response = (*reply)["HTTPResponse"];
        EXPECT_EQ(200, response["Status"].getInt());
        EXPECT_EQ("text/xml; charset=utf-8", response["Content-Type"].getString());
    }
}

TEST(PluginRepliesTest, RequestWithoutTokenGivesAnEmptyToken)
{
    // No addSyncProxy call here: the builder must cope with a request that has no token.
    const MessagePtr request = MessageUtil::createNewMessage("PluginManager", "update");
    EXPECT_EQ(
        "", MessageUtil::getSyncProxyToken(MessageUtil::createPluginUpdateMessage(request, true)));
}

}  // namespace
