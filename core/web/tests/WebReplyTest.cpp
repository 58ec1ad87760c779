// The reader of the reply row "HTTPResponse": a row becomes typed values, whatever a service
// wrote into it.
#include "WebReply.h"

#include "orvane/message/Message.h"
#include "orvane/replies/MessageUtil.h"

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace Orvane {
namespace Test {
namespace {

using Core::CookieDirective;
using Core::ReplyField;
using Core::WebReply;
using Data::VariantField;
// One row's fields in writing order. VariantField takes its type from the literal, so 200, 200u,
// "200" and true are four different inputs, and changing a suffix or adding quotes in a case
// changes what it tests.
typedef std::vector<std::pair<std::string, VariantField>> Fields;

/// A reply whose row "HTTPResponse" holds `fields`.
Data::MessagePtr replyWith(const Fields& fields)
{
    Data::MessagePtr m = Util::MessageUtil::createNewMessage("SyncProxyService", "SYNC");
    m->getVariantTable().addRow("HTTPResponse");
    // The values go in raw, without the MessageUtil builders, so a case can hold types and
    // characters that a builder would not write.
    for (const auto& f : fields) (*m)["HTTPResponse"][f.first] = f.second;
    return m;
}

// Text with a line break inside, which would start a second header line if it were written out as
// it is. The expected reading "aX-Injected: 1" drops both \r and \n and joins the rest.
const char* const kInjected = "a\r\nX-Injected: 1";

// Each case writes one row, reads the whole reply and picks a single text field from it. Header
// and cookie texts lose their line breaks, paths keep theirs, and a number is WrongType instead of
// being turned into text.
TEST(WebReplyTest, TextFieldsAsRead)
{
    typedef ReplyField<std::string>::State State;
    // Returns the field by value, because the WebReply it reads from is a temporary that is gone
    // once the calling statement ends.
    typedef std::function<ReplyField<std::string>(const WebReply&)> Pick;
    const Pick realm = [](const WebReply& r) { return r.headers.realm; };
    const Pick location = [](const WebReply& r) { return r.headers.location; };
    const Pick type = [](const WebReply& r) { return r.headers.contentType; };
    const Pick disposition = [](const WebReply& r) { return r.file.contentDisposition; };
    const Pick cache = [](const WebReply& r) { return r.headers.cacheControl; };
    const Pick encoding = [](const WebReply& r) { return r.headers.contentEncoding; };
    const Pick user = [](const WebReply& r) { return r.cookies.user; };
    const Pick file = [](const WebReply& r) { return r.file.path; };
    const Pick folder = [](const WebReply& r) { return r.access.folder; };
    const Pick base = [](const WebReply& r) { return r.access.base; };
    const Pick song = [](const WebReply& r) { return r.access.songPath; };
    // "value" counts only for State::Present; in the other cases it is just a filler. Note the two
    // empty cases: the text "" is Present with an empty value, while a VariantField without a
    // value is Absent, the same as a field that was never written.
    const struct {
        const char* name;
        Fields row;
        Pick pick;
        State state;
        std::string value;
    } cases[] = {
        {"realm",
         {{"AUTHENTICATION_REALM", "Orvane Drive"}},
         realm,
         State::Present,
         "Orvane Drive"},
        // A realm goes between quotes in its header: neither a line break nor a quote stays.
        {"quoted realm", {{"AUTHENTICATION_REALM", "a\"b\r\nc"}}, realm, State::Present, "abc"},
        {"location", {{"LOCATION", kInjected}}, location, State::Present, "aX-Injected: 1"},
        {"content type", {{"Content-Type", kInjected}}, type, State::Present, "aX-Injected: 1"},
        {"disposition",
         {{"Content-Disposition", kInjected}},
         disposition,
         State::Present,
         "aX-Injected: 1"},
        {"cache", {{"Cache-Control", kInjected}}, cache, State::Present, "aX-Injected: 1"},
        {"encoding", {{"Content-Encoding", kInjected}}, encoding, State::Present, "aX-Injected: 1"},
        {"cookie user",
         {{"AUTH_COOKIE_TOKEN_USER", kInjected}},
         user,
         State::Present,
         "aX-Injected: 1"},
        // Paths are not header values: they are read as written.
        {"file path", {{"SEND_FILE", "/a\nb"}}, file, State::Present, "/a\nb"},
        {"folder", {{"DIRNAME", "/a\r\nb"}}, folder, State::Present, "/a\r\nb"},
        {"base", {{"BASE", "/app/x/a b/"}}, base, State::Present, "/app/x/a b/"},
        {"song", {{"SONGPATH", "/m/s.flac"}}, song, State::Present, "/m/s.flac"},
        {"empty text", {{"LOCATION", ""}}, location, State::Present, ""},
        {"missing", {{"Status", 200}}, location, State::Absent, ""},
        {"empty field", {{"LOCATION", VariantField()}}, location, State::Absent, ""},
        {"int realm", {{"AUTHENTICATION_REALM", 1}}, realm, State::WrongType, ""},
        {"int64 path", {{"SEND_FILE", 7LL}}, file, State::WrongType, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Data::MessagePtr m = replyWith(c.row);
        const ReplyField<std::string> read = c.pick(Core::readWebReply(*m));
        EXPECT_EQ(c.state, read.state());
        // get() throws for an absent or wrongly typed field, so the value is compared only when
        // there is one.
        if (c.state == State::Present) {
            EXPECT_EQ(c.value, read.get());
        }
    }
}

// Number fields must hold an int exactly; nothing is converted. The text "200", the unsigned 200u
// and the bool true are all WrongType, although each could be read as a number.
TEST(WebReplyTest, NumberFieldsAsRead)
{
    typedef ReplyField<int>::State State;
    typedef std::function<ReplyField<int>(const WebReply&)> Pick;
    const Pick status = [](const WebReply& r) { return r.headers.status; };
    const Pick allow = [](const WebReply& r) { return r.access.allow; };
    const Pick write = [](const WebReply& r) { return r.access.allowWrite; };
    const Pick sendPath = [](const WebReply& r) { return r.access.sendPath; };
    const Pick bitRate = [](const WebReply& r) { return r.access.bitRate; };
    // ALLOW and ALLOW_WRITE are also given as 2, which must come back as 2: the reader passes the
    // number on and does not reduce it to yes or no.
    const struct {
        const char* name;
        Fields row;
        Pick pick;
        State state;
        int value;
    } cases[] = {
        {"status", {{"Status", 404}}, status, State::Present, 404},
        {"text status", {{"Status", "200"}}, status, State::WrongType, 0},
        {"unsigned status", {{"Status", 200u}}, status, State::WrongType, 0},
        {"allow", {{"ALLOW", 1}}, allow, State::Present, 1},
        {"allow two", {{"ALLOW", 2}}, allow, State::Present, 2},
        {"bool allow", {{"ALLOW", true}}, allow, State::WrongType, 0},
        {"no allow", {{"DIRNAME", "/d"}}, allow, State::Absent, 0},
        {"write", {{"ALLOW_WRITE", 2}}, write, State::Present, 2},
        {"send path", {{"SENDPATH", 1}}, sendPath, State::Present, 1},
        {"bit rate", {{"BITRATE", 128}}, bitRate, State::Present, 128},
        {"text bit rate", {{"BITRATE", "128"}}, bitRate, State::WrongType, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Data::MessagePtr m = replyWith(c.row);
        const ReplyField<int> read = c.pick(Core::readWebReply(*m));
        EXPECT_EQ(c.state, read.state());
        if (c.state == State::Present) {
            EXPECT_EQ(c.value, read.get());
        }
    }
}

TEST(WebReplyTest, LengthIsUnsignedAndChunkingAnyType)
{
    // The suffix in 10u matters, since the length is read as unsigned. TransferEncoding is an int
    // here and still turns chunked on.
    Data::MessagePtr m = replyWith({{"Content-Length", 10u}, {"TransferEncoding", 1}});
    WebReply read = Core::readWebReply(*m);
    EXPECT_EQ(10u, read.headers.contentLength.get());
    EXPECT_TRUE(read.headers.chunked);

    // The new row has no TransferEncoding, so chunked must fall back to false in the reused
    // variable. A length written as the text "4" is WrongType, not 4.
    m = replyWith({{"Content-Length", "4"}});
    read = Core::readWebReply(*m);
    EXPECT_EQ(ReplyField<unsigned int>::State::WrongType, read.headers.contentLength.state());
    EXPECT_FALSE(read.headers.chunked);
}

// Reading a row with bad values succeeds; the error waits until somebody asks for the value. A bad
// field therefore does not disturb code that never uses it.
TEST(WebReplyTest, MissingAndWrongTypedValuesOnlyThrowWhenUsed)
{
    Data::MessagePtr m = replyWith({{"Status", "200"}, {"ALLOW", true}});
    // Declared outside the assertion, because a variable declared inside the macro's statement
    // would not be visible to the checks below.
    WebReply read;
    ASSERT_NO_THROW(read = Core::readWebReply(*m));
    // Absent: the fallback, or an error for a value the road requires.
    EXPECT_EQ("none", read.headers.location.getOr("none"));
    EXPECT_THROW(read.headers.location.get(), Poco::DataFormatException);
    // Of another type: an error either way, naming the field.
    EXPECT_THROW(read.headers.status.getOr(0), Poco::DataFormatException);
    // Written out instead of using EXPECT_THROW because the text of the error is checked too.
    // ADD_FAILURE reports the case where get() returns normally.
    try {
        read.access.allow.get();
        ADD_FAILURE() << "no error";
    } catch (const Poco::DataFormatException& e) {
        EXPECT_NE(std::string::npos, e.displayText().find("ALLOW"));
    }
}

// The message is made without replyWith, which would add the row. All fields then read as not
// given, and what() answers None instead of throwing.
TEST(WebReplyTest, MessageWithoutTheRowReadsAsEmptyAndStaysUnchanged)
{
    Data::MessagePtr m = Util::MessageUtil::createNewMessage("SyncProxyService", "SYNC");
    const WebReply read = Core::readWebReply(*m);
    EXPECT_FALSE(read.hasRow);
    EXPECT_FALSE(read.headers.status.given());
    EXPECT_FALSE(read.file.given());
    EXPECT_FALSE(read.headers.chunked);
    EXPECT_EQ(CookieDirective::Action::None, read.cookies.what());
    // Looking up a row must not create it: reading leaves the message as it was.
    EXPECT_FALSE(m->getVariantTable().hasRow("HTTPResponse"));
}

// The directive is matched by exact case, so "set" gives None, just like a row without
// AUTH_COOKIE.
TEST(WebReplyTest, CookieDirective)
{
    const struct {
        const char* name;
        Fields row;
        CookieDirective::Action action;
    } cases[] = {
        {"set", {{"AUTH_COOKIE", "SET"}}, CookieDirective::Action::Set},
        {"clear", {{"AUTH_COOKIE", "CLEAR"}}, CookieDirective::Action::Clear},
        {"lower case", {{"AUTH_COOKIE", "set"}}, CookieDirective::Action::None},
        {"none", {{"Status", 200}}, CookieDirective::Action::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Data::MessagePtr m = replyWith(c.row);
        EXPECT_EQ(c.action, Core::readWebReply(*m).cookies.what());
    }
    // Unknown text means None, but a value that is not text is an error, thrown by what().
    Data::MessagePtr m = replyWith({{"AUTH_COOKIE", 1}});
    EXPECT_THROW(Core::readWebReply(*m).cookies.what(), Poco::DataFormatException);
}

// Ties the builders in MessageUtil to the reader: both must agree on each field's name and type.
// If a builder wrote a flag as a bool, for instance, the reader would report WrongType and get()
// would throw here.
TEST(WebReplyTest, WhatTheBuildersWriteIsReadBack)
{
    Data::MessagePtr m = Util::MessageUtil::createNewMessage("SyncProxyService", "SYNC");
    // Three builders fill the same message, and each one's values must survive the calls after it.
    Util::MessageUtil::addSendFile(m, "/srv/a.zip", "application/zip", "inline", "UserManager");
    Util::MessageUtil::addSetLoginCookies(m, "tok", "visitor");
    // In order: folder, base, the write flag, destination and share name. Both allow and
    // allowWrite are read back as the int 1.
    Util::MessageUtil::addWebDAVAllowed(m, "/d/f", "/app/x/f", true, "/d/g", "share");
    WebReply read = Core::readWebReply(*m);
    EXPECT_EQ("/srv/a.zip", read.file.path.get());
    EXPECT_EQ("application/zip", read.file.contentType.get());
    EXPECT_EQ("inline", read.file.contentDisposition.get());
    EXPECT_EQ("UserManager", read.file.completionService.get());
    EXPECT_EQ(CookieDirective::Action::Set, read.cookies.what());
    EXPECT_EQ("tok", read.cookies.token.get());
    EXPECT_EQ("visitor", read.cookies.user.get());
    EXPECT_EQ(1, read.access.allow.get());
    EXPECT_EQ(1, read.access.allowWrite.get());
    EXPECT_EQ("/d/f", read.access.folder.get());
    EXPECT_EQ("/app/x/f", read.access.base.get());
    EXPECT_EQ("/d/g", read.access.destination.get());
    EXPECT_EQ("share", read.access.shareName.get());

    // A fresh message, so that nothing from the first half can satisfy these checks; folder, for
    // one, was "/d/f" there and must now be "/in".
    m = Util::MessageUtil::createNewMessage("SyncProxyService", "SYNC");
    // Only the target is passed, yet the status reads 302 afterwards, and the addChallenge call
    // that follows must leave it so.
    Util::MessageUtil::addRedirect(m, "/ui/");
    Util::MessageUtil::addChallenge(m, "Realm");
    Util::MessageUtil::addUploadAllowed(m, "/in", true);
    read = Core::readWebReply(*m);
    EXPECT_EQ(302, read.headers.status.get());
    EXPECT_EQ("/ui/", read.headers.location.get());
    EXPECT_EQ("Realm", read.headers.realm.get());
    EXPECT_EQ(1, read.access.sendPath.get());
    EXPECT_EQ("/in", read.access.folder.get());
}

}  // namespace
}  // namespace Test
}  // namespace Orvane
