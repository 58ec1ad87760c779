/*
 * Exercises the HTTP helpers that fill a reply from a file on disk, a memory buffer or a member of
 * a zip archive. A loader writes into a fresh message, and readReply turns the result into status,
 * content type and body for comparison. The archive tests share a fixture that builds a real zip
 * in a temporary folder with external tools. Failure shows as a 404 with a fixed text or, in the
 * form that fills a raw-data pointer, as a pointer left alone.
 */
#include "orvane/replies/HTTP.h"

#include "support/TestSupport.h"
#include "support/CapturedLog.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using Orvane::Data::Message;
using Orvane::Data::MessagePtr;
using Orvane::Data::RawData;
using Orvane::Data::RawDataPtr;
using Orvane::Test::TempDir;
using Orvane::Util::HTTP;

namespace {

const std::string kNotFound = "Error: Cannot find file...";

struct Reply {
    int status;
    std::string contentType;
    std::string body;
    // Tells a reply with no raw data from one whose raw data is zero bytes long, since body is
    // empty in both cases.
    bool hasBody;
};

Reply readReply(const MessagePtr& reply)
{
    auto& row = reply->getVariantTable()["HTTPResponse"];
    Reply out;
    out.status = row["Status"].getInt();
    out.contentType = row["Content-Type"].getString();
    out.hasBody = reply->getRawData() != nullptr;
    if (out.hasBody)
        out.body.assign(reinterpret_cast<const char*>(reply->getRawData()),
                        static_cast<std::size_t>(reply->getRawDataLen()));
    return out;
}

MessagePtr newReply() { return MessagePtr(new Message("", "SyncProxyService", "SYNC")); }

// Every byte value, so that a text-mode or NUL-terminated copy shows.
std::string binaryBytes()
{
    // Gives 768 bytes, the values 0 to 255 three times over; i = 256 starts again at 0.
    std::string bytes;
    for (int i = 0; i < 3 * 256; ++i) bytes += static_cast<char>(i % 256);
    return bytes;
}

TEST(HTTPFileTest, LoadFileCarriesEveryByteAndTheExtensionsType)
{
    TempDir dir;
    Orvane::Test::writeFile(dir.file("icon.PNG"), binaryBytes());
    MessagePtr reply = newReply();
    HTTP::loadFile(reply, dir.file("icon.PNG"));
    const Reply r = readReply(reply);
    EXPECT_EQ(200, r.status);
    EXPECT_EQ("image/png", r.contentType);
    EXPECT_EQ(binaryBytes(), r.body);
}

TEST(HTTPFileTest, LoadFileOfAnEmptyFileAnswersAnEmptyBody)
{
    TempDir dir;
    Orvane::Test::writeFile(dir.file("empty.txt"), "");
    MessagePtr reply = newReply();
    HTTP::loadFile(reply, dir.file("empty.txt"));
    const Reply r = readReply(reply);
    EXPECT_EQ(200, r.status);
    EXPECT_EQ("text/plain", r.contentType);
    EXPECT_EQ("", r.body);
}

TEST(HTTPFileTest, LoadFileThatCannotBeReadAnswersNotFound)
{
    TempDir dir;
    ::mkdir(dir.file("folder.png").c_str(), 0755);
    // A path that does not exist, a folder named like an image, and an empty path. All must give
    // text/html, the type of the error text, not the type an extension suggests.
    for (const std::string& path :
         {dir.file("missing.png"), dir.file("folder.png"), std::string()}) {
        SCOPED_TRACE(path);
        MessagePtr reply = newReply();
        HTTP::loadFile(reply, path);
        const Reply r = readReply(reply);
        EXPECT_EQ(404, r.status);
        EXPECT_EQ("text/html", r.contentType);
        EXPECT_EQ(kNotFound, r.body);
        EXPECT_EQ(26u, r.body.size());
    }
}

TEST(HTTPFileTest, LoadRawDataCarriesTheWholeBuffer)
{
    const std::string bytes = binaryBytes();
    RawDataPtr data(
        new RawData(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), true));
    data->writeData(7);  // the cursor does not limit what is sent
    MessagePtr reply = newReply();
    HTTP::loadRawData(reply, data, "application/zip");
    const Reply r = readReply(reply);
    EXPECT_EQ(200, r.status);
    EXPECT_EQ("application/zip", r.contentType);
    // writeData replaced the first four bytes with 07 00 00 00, lowest byte first; the other 764
    // follow unchanged, so the reply is still 768 bytes long.
    EXPECT_EQ(std::string("\x07\0\0\0", 4) + bytes.substr(4), r.body);
}

// An archive made by the zip tool: a deflated and a stored member, members in folders, an
// empty member.
class HTTPArchiveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Orvane::Test::haveTool("zip"));
        _page = "<html>" + std::string(4000, 'x') + "</html>";
        Orvane::Test::writeFile(_dir.file("index.html"), _page);
        ::mkdir(_dir.file("css").c_str(), 0755);
        Orvane::Test::writeFile(_dir.file("css/site.css"), "body{}");
        Orvane::Test::writeFile(_dir.file("logo.png"), binaryBytes());
        Orvane::Test::writeFile(_dir.file("empty.js"), "");
        _archive = _dir.file("ui.zip");
        // -9 compresses and -0 only stores; the second run adds logo.png to the archive the first
        // one made. Without -r the css folder gets no entry of its own, just the path
        // css/site.css.
        runZip({"-q", "-9", _archive, "index.html", "css/site.css", "empty.js"});
        runZip({"-q", "-0", _archive, "logo.png"});
        const auto listing = Orvane::Test::runTool("unzip", {"-v", _archive});
        ASSERT_NE(std::string::npos, listing.out.find("Defl")) << listing.out;
        ASSERT_NE(std::string::npos, listing.out.find("Stored")) << listing.out;
    }

    void runZip(std::vector<std::string> args)
    {
        // sh -c takes the word after the command as $0 and the rest as "$@", so the inserted zip
        // fills $0 and the caller's arguments arrive unsplit. The cd keeps member names relative
        // to the folder, and exec makes zip's exit code the shell's.
        const std::string command = "cd '" + _dir.path() + "' && exec zip \"$@\"";
        args.insert(args.begin(), {"-c", command, "zip"});
        ASSERT_EQ(0, Orvane::Test::runTool("sh", args).exitCode);
    }

    TempDir _dir;
    std::string _archive;
    std::string _page;
};

TEST_F(HTTPArchiveTest, ReplyCarriesStoredAndDeflatedMembers)
{
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"index.html", "text/html", _page},
        {"css/site.css", "text/css", "body{}"},
        {"logo.png", "image/png", binaryBytes()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::get<0>(c));
        MessagePtr reply = newReply();
        HTTP::loadVfsFile(reply, _archive, std::get<0>(c));
        const Reply r = readReply(reply);
        EXPECT_EQ(200, r.status);
        EXPECT_EQ(std::get<1>(c), r.contentType);
        EXPECT_EQ(std::get<2>(c), r.body);
    }
}

TEST_F(HTTPArchiveTest, EmptyMemberAnswersNoBodyWithItsType)
{
    // An empty member is found, so it gets 200 and its own type, but no raw data is set. Comparing
    // body with an empty string would not show that.
    MessagePtr reply = newReply();
    HTTP::loadVfsFile(reply, _archive, "empty.js");
    const Reply r = readReply(reply);
    EXPECT_EQ(200, r.status);
    EXPECT_EQ("text/javascript", r.contentType);
    EXPECT_FALSE(r.hasBody);
}

TEST_F(HTTPArchiveTest, MissingMemberOrArchiveAnswersNotFound)
{
    Orvane::Test::writeFile(_dir.file("notazip.zip"), "this is not a zip archive");
    Orvane::Test::CapturedLog log("");
    // In order: an absent member, a folder, a name in the wrong case, an absent archive, a file
    // that is no zip, and a folder in place of an archive.
    const std::pair<std::string, std::string> cases[] = {
        {_archive, "nothere.html"},
        {_archive, "css"},
        {_archive, "INDEX.HTML"},
        {_dir.file("missing.zip"), "index.html"},
        {_dir.file("notazip.zip"), "index.html"},
        {_dir.file("css"), "index.html"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first + " " + c.second);
        MessagePtr reply = newReply();
        HTTP::loadVfsFile(reply, c.first, c.second);
        const Reply r = readReply(reply);
        EXPECT_EQ(404, r.status);
        EXPECT_EQ("text/html", r.contentType);
        EXPECT_EQ(kNotFound, r.body);
    }
    const auto lines = log.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(Poco::Message::PRIO_ERROR, lines.front().priority);
    EXPECT_EQ(0u, lines.front().text.find("Orvane::Util::HTTP::loadVfsFileException "))
        << lines.front().text;
}

TEST_F(HTTPArchiveTest, MemberWhoseBytesDoNotMatchItsRecordedSizeIsNotFound)
{
    // Shrink the size that logo.png's local header records: the archive reader asserts.
    std::string zip = Orvane::Test::readFile(_archive);
    std::size_t at = 0;
    // Walks the local file headers. In the zip format the name length is at offset 26 and the name
    // at 30, so both are compared to pick out logo.png, 8 characters long. Stepping 4 moves past
    // the last signature, and the assertion ends the search when none is left.
    for (;; at += 4) {
        at = zip.find("PK\x03\x04", at);
        ASSERT_NE(std::string::npos, at);
        if (zip[at + 26] == 8 && zip[at + 27] == 0 && zip.compare(at + 30, 8, "logo.png") == 0)
            break;
    }
    // 768 - 3 = 765, or 0x2FD, goes to offset 22, the uncompressed size, lowest byte first: FD 02
    // 00 00.
    const Poco::UInt32 recorded = static_cast<Poco::UInt32>(binaryBytes().size() - 3);
    for (int i = 0; i < 4; ++i) zip[at + 22 + i] = static_cast<char>(recorded >> (8 * i));
    Orvane::Test::writeFile(_dir.file("bad.zip"), zip);

    Orvane::Test::CapturedLog log("");
    MessagePtr reply = newReply();
    HTTP::loadVfsFile(reply, _dir.file("bad.zip"), "logo.png");
    const Reply r = readReply(reply);
    EXPECT_EQ(404, r.status);
    EXPECT_EQ(kNotFound, r.body);
    RawDataPtr data(new RawData(Poco::UInt64(1)));
    const RawData* before = data.get();
    HTTP::loadVfsFile(data, _dir.file("bad.zip"), "logo.png");
    EXPECT_EQ(before, data.get());
    int logged = 0;
    // rfind from position 0 can match only at the start, and a match adds 1. Both forms of
    // loadVfsFile log under the same name, so one failure each gives 2.
    for (const auto& line : log.lines())
        logged += line.text.rfind("Orvane::Util::HTTP::loadVfsFileException Assertion", 0) == 0;
    EXPECT_EQ(2, logged);
}

TEST_F(HTTPArchiveTest, RawDataFormSetsACopyOrLeavesThePointer)
{
    RawDataPtr data;
    HTTP::loadVfsFile(data, _archive, "logo.png");
    ASSERT_TRUE(data);
    EXPECT_EQ(binaryBytes(), std::string(reinterpret_cast<const char*>(data->getRawData()),
                                         static_cast<std::size_t>(data->getTotalBytes())));

    const RawDataPtr before = data;
    // This form treats an empty member like a missing one: the pointer keeps the buffer of
    // logo.png. In a reply the two differ, 200 against 404.
    for (const auto& member : {"nothere.png", "empty.js"}) {
        HTTP::loadVfsFile(data, _archive, member);
        EXPECT_EQ(before, data) << member;
    }
    HTTP::loadVfsFile(data, _dir.file("missing.zip"), "logo.png");
    EXPECT_EQ(before, data);
}

}  // namespace
