// The owner's comments, tags, favourites and path filters through the running program, with curl;
// every answer read with xmllint.

#include "support/OrvaneServer.h"
#include "support/XmlLint.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace Orvane::Test;

namespace {

class RecordsEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        server.reset(new OrvaneServer());
        server->createAndLogIn("carol", "secret-pass1", "carol@example.com");
    }
    static void TearDownTestSuite() { server.reset(); }

    /// The body of a GET of "/core/" + operation with the fields url-encoded in its query;
    /// checked to be a well-formed XML answer with status 200.
    static std::string command(const std::string& operation,
                               const std::vector<std::pair<std::string, std::string>>& fields = {})
    {
        std::vector<std::string> args = {"-G"};
        for (const auto& field : fields) {
            args.push_back("--data-urlencode");
            args.push_back(field.first + "=" + field.second);
        }
        const HttpReply reply = server->curl("/core/" + operation, args);
        EXPECT_EQ(200, reply.status) << operation << " " << reply.error;
        EXPECT_TRUE(xmlWellFormed(reply.body)) << operation << ": " << reply.body;
        return reply.body;
    }
    static std::string result(const std::string& body)
    {
        return xmlText(body, "/commands/command/result");
    }
    static int count(const std::string& xml, const std::string& path)
    {
        return std::stoi(xmlText(xml, "count(" + path + ")"));
    }

    static std::unique_ptr<OrvaneServer> server;
};
std::unique_ptr<OrvaneServer> RecordsEndToEnd::server;

}  // namespace

TEST_F(RecordsEndToEnd, CommentsAndTags)
{
    const std::string item = "/srv/photos/a & b.jpg";
    EXPECT_EQ("1", result(command("addcomment", {{"name", item}, {"comment", "<nice>"}})));
    EXPECT_EQ("0", result(command("addcomment", {{"name", item}})));
    const std::string comments = command("getcomments", {{"name", item}});
    ASSERT_EQ(1, count(comments, "/comments/commentrec"));
    EXPECT_EQ("carol", xmlText(comments, "/comments/commentrec/commenter"));
    EXPECT_EQ("<nice>", xmlText(comments, "/comments/commentrec/comment"));

    for (int i = 0; i < 2; ++i)
        EXPECT_EQ("1", result(command("addtag", {{"name", item}, {"tag", "red"}})));
    const std::string tags = command("gettags", {{"name", item}});
    ASSERT_EQ(2, count(tags, "/tags/tagrec"));
    EXPECT_NE(xmlText(tags, "/tags/tagrec[1]/tagid"), xmlText(tags, "/tags/tagrec[2]/tagid"));
    EXPECT_EQ("0", result(command("removetag", {{"tagid", "abc"}})));
}

TEST_F(RecordsEndToEnd, FavouritesGoToDefaultOnce)
{
    TempDir files;
    writeFile(files.file("photo.jpg"), "x");
    const std::string photo = files.file("photo.jpg");
    EXPECT_EQ("1", result(command("setfavorite", {{"name", photo}})));
    const std::string again = command("setfavorite", {{"name", photo}});
    EXPECT_EQ("0", result(again));
    EXPECT_EQ("duplicate", xmlText(again, "/commands/command/message"));
    const std::string lists = command("getallfavoritelists");
    ASSERT_EQ(1, count(lists, "/favoritelists/favoritelist"));
    EXPECT_EQ("Default", xmlText(lists, "/favoritelists/favoritelist/name"));
    const std::string entries =
        command("getfavoritesinlist", {{"id", xmlText(lists, "/favoritelists/favoritelist/id")}});
    EXPECT_EQ("photo.jpg", xmlText(entries, "/entries/entry/name"));
}

TEST_F(RecordsEndToEnd, AStoredFilterHidesAFile)
{
    TempDir files;
    writeFile(files.file("keep.txt"), "x");
    writeFile(files.file("drop.tmp"), "x");
    const auto listed = [&files](const std::string& name) {
        const HttpReply reply = server->post("/core/getfilelist", {{"path", files.path()}});
        EXPECT_EQ(200, reply.status) << reply.error;
        EXPECT_TRUE(xmlWellFormed(reply.body)) << reply.body;
        return count(reply.body, "//entry[name='" + name + "']") == 1;
    };
    EXPECT_TRUE(listed("drop.tmp"));
    for (const char* refused : {"", "("}) {
        const std::string answer = command("addpathfilter", {{"filter", refused}});
        EXPECT_EQ("onaddpathfilter", xmlText(answer, "/commands/command/type"));
        EXPECT_EQ("0", result(answer)) << refused;
    }
    const std::string added = command("addpathfilter", {{"filter", ".tmp$"}});
    EXPECT_EQ("1", result(added));
    const std::string filters = command("getpathfilter");
    ASSERT_EQ(1, count(filters, "/filters/filter"));
    EXPECT_EQ(".tmp$", xmlText(filters, "/filters/filter/value"));
    EXPECT_FALSE(listed("drop.tmp"));
    EXPECT_TRUE(listed("keep.txt"));

    const std::string id = xmlText(added, "/commands/command/message");
    EXPECT_EQ("1", result(command("removepathfilter", {{"id", id}})));
    EXPECT_TRUE(listed("drop.tmp"));
    EXPECT_EQ("<filters></filters>", command("getpathfilter"));
}
