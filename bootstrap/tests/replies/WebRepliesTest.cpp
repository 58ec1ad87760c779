// The builders of the reply row "HTTPResponse": the exact field texts, types and values the
// web server reads.
#include "orvane/message/Message.h"
#include "orvane/replies/MessageUtil.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>

using namespace Orvane;
using Data::MessagePtr;
using Data::VariantField;
using Util::MessageUtil;

namespace {

/// Every field of the row as "type:value", so that a case states the whole row.
std::map<std::string, std::string> rowOf(MessagePtr& m)
{
    // Two maps are equal only when keys and values all match, so a field too many fails a case
    // just as a missing one does.
    std::map<std::string, std::string> out;
    Data::VariantRow& row = (*m)["HTTPResponse"];
    for (const std::string* name = row.getFirstIndex(); name; name = row.getNextIndex()) {
        const VariantField& field = row[*name];
        std::ostringstream text;
        // The type goes into the text, so a Status stored as the string 302 gives "text:302" and
        // does not match the expected "int:302".
        switch (field.type()) {
        case VariantField::TYPE_INT:
            text << "int:" << field.getInt();
            break;
        case VariantField::TYPE_STRING:
            text << "text:" << field.getString();
            break;
        default:
            // A field of another type yields just its type number without a value. No expected row
            // here has such a text, so it makes the comparison fail.
            text << "type " << field.type();
        }
        out[*name] = text.str();
    }
    return out;
}

// A table test: each case names one builder call and the complete row it must leave behind.
// Optional arguments are covered in pairs, once given and once left out, to show that the field is
// absent and not merely empty when its argument is omitted.
TEST(WebRepliesTest, BuildersWriteTheFieldsTheWebServerReads)
{
    const struct {
        const char* name;
        std::function<void(MessagePtr&)> build;
        std::map<std::string, std::string> row;
    } cases[] =
        {
            {"file",
             [](MessagePtr& m) {
        // The last argument becomes SEND_FILE_COMPLETE_SERVICE; the next case omits it and expects
        // no such field.
        MessageUtil::addSendFile(m, "/srv/a.zip", "application/zip", "inline; filename=a.zip",
                                 "UserManager");
             },
             {{"SEND_FILE", "text:/srv/a.zip"},
              {"Content-Type", "text:application/zip"},
              {"Content-Disposition", "text:inline; filename=a.zip"},
              {"SEND_FILE_COMPLETE_SERVICE", "text:UserManager"}}},
            // The two headers are always written, even empty; the completion only when named.
            {"plain file",
             [](MessagePtr& m) { MessageUtil::addSendFile(m, "/srv/a", "", ""); },
             {{"SEND_FILE", "text:/srv/a"},
              {"Content-Type", "text:"},
              {"Content-Disposition", "text:"}}},
            {"challenge",
             [](MessagePtr& m) { MessageUtil::addChallenge(m, "Orvane Drive"); },
             {{"AUTHENTICATION_REALM", "text:Orvane Drive"}}},
            {"redirect",
             [](MessagePtr& m) { MessageUtil::addRedirect(m, "/ui/"); },
             {{"Status", "int:302"}, {"LOCATION", "text:/ui/"}}},
            {"owner cookies",
             [](MessagePtr& m) { MessageUtil::addSetLoginCookies(m, "tok"); },
             {{"AUTH_COOKIE", "text:SET"}, {"AUTH_COOKIE_TOKEN", "text:tok"}}},
            {"user cookies",
             [](MessagePtr& m) { MessageUtil::addSetLoginCookies(m, "guest-tok", "visitor"); },
             {{"AUTH_COOKIE", "text:SET"},
              {"AUTH_COOKIE_TOKEN", "text:guest-tok"},
              {"AUTH_COOKIE_TOKEN_USER", "text:visitor"}}},
            {"clear cookies",
             [](MessagePtr& m) {
        // Clearing writes a single field. The token fields belong to the SET form, so neither may
        // appear beside CLEAR.
        MessageUtil::addClearLoginCookies(m);
             },
             {{"AUTH_COOKIE", "text:CLEAR"}}},
      {"refused", [](MessagePtr& m) { MessageUtil::addAccessRefused(m); }, {{"ALLOW", "int:0"}}},
      {"upload",
       [](MessagePtr& m) { MessageUtil::addUploadAllowed(m, "/home/u/in"); },
       {{"ALLOW", "int:1"}, {"DIRNAME", "text:/home/u/in"}}},
      {"upload with path",
       [](MessagePtr& m) { MessageUtil::addUploadAllowed(m, "/home/u/in", true); },
       {{"ALLOW", "int:1"}, {"DIRNAME", "text:/home/u/in"}, {"SENDPATH", "int:1"}}},
      {"webdav read",
       [](MessagePtr& m) { MessageUtil::addWebDAVAllowed(m, "/d/", "/app/x/d/", false); },
       {{"ALLOW", "int:1"},
        {"ALLOW_WRITE", "int:0"},
        {"DIRNAME", "text:/d/"},
        {"BASE", "text:/app/x/d/"}}},
      {"webdav write",
       [](MessagePtr& m) {
        // The write flag turns ALLOW_WRITE into 1, and the two trailing arguments become
        // DESTINATION and SHARENAME. The read case above leaves both out and expects four fields
        // instead of six.
        MessageUtil::addWebDAVAllowed(m, "/d/f", "/app/x/d/f", true, "/d/g", "share");
       },
       {{"ALLOW", "int:1"},
        {"ALLOW_WRITE", "int:1"},
        {"DIRNAME", "text:/d/f"},
        {"BASE", "text:/app/x/d/f"},
        {"DESTINATION", "text:/d/g"},
        {"SHARENAME", "text:share"}}},
        };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Builders add to whatever row the message already has, so each case needs a message of
        // its own; a shared one would carry the fields of earlier cases into the comparison.
        MessagePtr m = MessageUtil::createNewMessage("SyncProxyService", "SYNC");
        c.build(m);
        EXPECT_EQ(c.row, rowOf(m));
    }
}

// Two builders run on one message. If the second one replaced the row instead of adding to it,
// Status and Content-Type would be missing from the result.
TEST(WebRepliesTest, BuildersKeepTheFieldsOfAnExistingRow)
{
    MessagePtr m = MessageUtil::createNewMessage("SyncProxyService", "SYNC");
    MessageUtil::addHTTPResponse(m, 200, "text/xml; charset=utf-8");
    MessageUtil::addSetLoginCookies(m, "tok");
    const std::map<std::string, std::string> expected = {
        {"Status", "int:200"},
        {"Content-Type", "text:text/xml; charset=utf-8"},
        {"AUTH_COOKIE", "text:SET"},
        {"AUTH_COOKIE_TOKEN", "text:tok"}};
    EXPECT_EQ(expected, rowOf(m));
}

}  // namespace
