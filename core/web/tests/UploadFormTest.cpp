// The upload form reader against the HTTP library's own form reader, on the same bodies.
#include "SteppedBuffer.h"
#include "UploadForm.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/MessageHeader.h>
#include <Poco/Net/MultipartReader.h>
#include <Poco/Net/NetException.h>
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace Orvane {
namespace Test {
namespace {

// Shared by the request's content type, the delimiters of the bodies and the near-delimiters in
// the content. All three must agree for the tests to mean anything.
const std::string kBoundary = "MIME_boundary_01234";

/// Each file part: its "Content-Disposition" and every byte read from it.
class Recorder : public Poco::Net::PartHandler {
public:
    struct Part {
        std::string disposition;
        std::string data;
        bool cut = false;  ///< the reader said the part ended without its delimiter
    };
    std::vector<Part> parts;
    /// Reads no more than this much of each part (the reader drains the rest).
    std::size_t readLimit = std::string::npos;

    // Both readers call this for a file part, so their results can be compared part by part. It
    // copies everything out, because the stream belongs to the reader.
    void handlePart(const Poco::Net::MessageHeader& header, std::istream& stream) override
    {
        Part part;
        part.disposition = header.get("Content-Disposition", "");
        // 3000 does not divide the reader's 64 KiB blocks, so some reads span the edge between two
        // of them.
        char block[3000];
        // The last, short read marks the stream as failed but still delivers bytes, which gcount()
        // reports; without that check the tail of each part would be lost. The limit is looked at
        // between blocks only, so a readLimit of 1 still takes one block of up to 3000 bytes.
        while (part.data.size() < readLimit &&
               (stream.read(block, sizeof block) || stream.gcount() > 0))
            part.data.append(block, static_cast<std::size_t>(stream.gcount()));
        // Asked only after the loop, because whether the delimiter came shows at the end of the
        // part.
        part.cut = Core::isPartCutShort(stream);
        parts.push_back(part);
    }
};

// The line break after `data` belongs to the delimiter that follows and not to the content. A body
// is complete only once closing() or another part comes after it.
std::string filePart(const std::string& name, const std::string& data, const char* eol = "\r\n")
{
    return std::string("--") + kBoundary + eol +
           "Content-Disposition: form-data; name=\"attachment\"; filename=\"" + name + "\"" + eol +
           "Content-Type: application/octet-stream" + eol + eol + data + eol;
}

// Has no filename, which is what makes the part a form field and not a file.
std::string fieldPart(const std::string& name, const std::string& value)
{
    return "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" +
           value + "\r\n";
}

std::string closing(const char* eol = "\r\n") { return "--" + kBoundary + "--" + eol; }

// Carries the headers alone; the body is passed to the readers as a separate stream.
Poco::Net::HTTPRequest uploadRequest()
{
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, "/upload?appname=sync");
    request.setContentType("multipart/form-data; boundary=" + kBoundary);
    return request;
}

// Reads the body with the reader under test. With `trickle` the input comes in steps of 1 to 7
// bytes drawn from `seed`, so a delimiter is split at changing places, while the same seed always
// repeats the same steps.
std::vector<Recorder::Part> readOurs(const std::string& body, bool trickle = false,
                                     unsigned seed = 1)
{
    Recorder recorder;
    // A few bytes at a time, as a slow connection hands them out.
    Core::SteppedBuffer slow(body, [random = std::mt19937(seed)]() mutable {
        return static_cast<std::size_t>(1 + random() % 7);
    });
    std::istringstream fast(body);
    // The cast gives both branches a common type: the two buffers share only their base class,
    // which the conditional operator does not find by itself.
    std::istream in(trickle ? static_cast<std::streambuf*>(&slow) : fast.rdbuf());
    Core::readUploadForm(uploadRequest(), in, recorder, Core::UploadFormLimits());
    return recorder.parts;
}

// The reference: the same request and body go through the library's form reader, and its parts are
// what readOurs must match.
std::vector<Recorder::Part> readLibrary(const std::string& body)
{
    Recorder recorder;
    std::istringstream in(body);
    Poco::Net::HTMLForm form;
    form.load(uploadRequest(), in, recorder);
    return recorder.parts;
}

void expectSameParts(const std::vector<Recorder::Part>& ours,
                     const std::vector<Recorder::Part>& library)
{
    // Stops here when the counts differ, since the loop indexes both lists by the length of the
    // first.
    ASSERT_EQ(ours.size(), library.size());
    for (std::size_t i = 0; i < ours.size(); ++i) {
        EXPECT_EQ(ours[i].disposition, library[i].disposition) << "part " << i;
        // Compares with == inside EXPECT_TRUE, so a failure prints the two sizes instead of
        // hundreds of kilobytes of content.
        EXPECT_TRUE(ours[i].data == library[i].data) << "part " << i << ": " << ours[i].data.size()
                                                     << " bytes beside " << library[i].data.size();
    }
}

/// Content full of near-delimiters: line breaks, "--", the boundary cut short or followed
/// by something else than a line break or "--".
std::string nearMisses(std::mt19937& random, std::size_t size)
{
    // None of these is a real delimiter: each breaks off early or goes on with something that no
    // delimiter has at that place, even the one with "\r" after the boundary, where "z" follows
    // instead of a line feed.
    const std::vector<std::string> pieces = {"a",
                                             "\r",
                                             "\n",
                                             "-",
                                             "\r\n--",
                                             "\n--" + kBoundary.substr(0, 5),
                                             "\r\n--" + kBoundary.substr(0, kBoundary.size() - 1),
                                             "\r\n--" + kBoundary + "x",
                                             "\n--" + kBoundary + "-x",
                                             "\r\n--" + kBoundary + "\rz",
                                             std::string(300, 'q')};
    // Whole pieces are added until the size is reached, so the text may run over by up to 299
    // bytes, the longest piece being 300. The same generator state gives the same text.
    std::string text;
    while (text.size() < size) text += pieces[random() % pieces.size()];
    return text;
}

TEST(UploadFormTest, PartsReadAsTheLibraryReadsThem)
{
    std::mt19937 random(7);
    // Spans more than three blocks of 64 KiB. The "a" added where it is used keeps the content
    // from ending in a near-delimiter, where the two readers differ.
    const std::string big = nearMisses(random, 200 * 1024);
    struct Case {
        const char* what;
        std::string body;
    } cases[] = {
        {"one file", filePart("a.bin", "hello") + closing()},
        {"an empty file", filePart("empty", "") + closing()},
        {"preamble lines first", "preamble\r\n\r\n--other\r\n" + filePart("p", "x") + closing()},
        {"a field and two files", fieldPart("note", "text") + filePart("one", "1\r\n2") +
                                      filePart("two", big + "a") + closing()},
        {"bare line feeds", filePart("lf", "a\nb\n", "\n") + closing("\n")},
        {"a delimiter after a lone line feed",
         filePart("mixed", "data\n") + "\n--" + kBoundary + "--\r\n"},
        {"near-delimiters in the content", filePart("near", big + "a") + closing()},
        {"an epilogue after the last part", filePart("e", "x") + closing() + "epilogue\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto library = readLibrary(c.body);
        const auto ours = readOurs(c.body);
        expectSameParts(ours, library);
        // The same body again in tiny steps: how the bytes arrive must not change the parts.
        expectSameParts(readOurs(c.body, true, 3), library);
        for (const Recorder::Part& part : ours) EXPECT_FALSE(part.cut);
    }
}

TEST(UploadFormTest, RandomContentAcrossBlockEdgesMatchesTheLibrary)
{
    std::mt19937 random(11);
    // The remainder adds no, one or two whole blocks. With remainder 2, for example, the size is
    // at least 65336 + 131072 = 196408 bytes, so the content ends near the third block edge.
    for (int round = 0; round < 20; ++round) {
        // Sizes around the reader's 64 KiB blocks, so that near-delimiters fall on the edges.
        const std::size_t size = 64 * 1024 - 200 + random() % 400 + (round % 3) * 64 * 1024;
        // Each part's content ends clean (see the test below for content that does not).
        const std::string body = filePart("r", nearMisses(random, size) + "a") +
                                 filePart("s", nearMisses(random, random() % 5000) + "a") +
                                 closing();
        SCOPED_TRACE(round);
        const auto library = readLibrary(body);
        expectSameParts(readOurs(body), library);
        // Each round has its own seed, so the steps break the input at other places every time.
        expectSameParts(readOurs(body, true, static_cast<unsigned>(round)), library);
    }
}

TEST(UploadFormTest, ABodyCutShortHandsOverWhatCameAndIsRefused)
{
    const std::string data(100000, 'd');
    // The first body stops inside the content: of its 70150 bytes the part's headers take 132,
    // which leaves 70018 of data. The second has all the data and its line break but no closing
    // delimiter.
    for (const std::string& body :
         {filePart("cut", data).substr(0, 150 + 70000), filePart("open", data)}) {
        Recorder recorder;
        std::istringstream in(body);
        // The handler runs before the exception comes, so a caller may already hold data of an
        // upload that is then refused. The `cut` mark is how the handler can tell.
        EXPECT_THROW(Core::readUploadForm(uploadRequest(), in, recorder, Core::UploadFormLimits()),
                     Poco::Net::MultipartException);
        ASSERT_EQ(recorder.parts.size(), 1u);
        EXPECT_TRUE(recorder.parts[0].cut);
        EXPECT_GT(recorder.parts[0].data.size(), 69000u);
        // Without a delimiter, the line break after the content is content too.
        const std::string sent = data + "\r\n";
        // Compares only as much as arrived: the reader may hand over less than was sent, but
        // nothing changed or out of order.
        EXPECT_EQ(recorder.parts[0].data, sent.substr(0, recorder.parts[0].data.size()));
    }
}

TEST(UploadFormTest, ContentEndingInALineBreakAndDashesKeepsEveryByte)
{
    // The library's reader takes the delimiter's "\r" into such a part; ours does not.
    for (const std::string& content : {std::string("line\r\n--"), std::string("x\n--"),
                                       std::string("\r\n--") + kBoundary.substr(0, 4)}) {
        // For "line\r\n--" the body reads "line\r\n--\r\n--" and then the boundary. The first line
        // break and dashes look like a delimiter until the next "\r" disproves it, and the real
        // one starts at that very "\r". All 8 bytes before it are content.
        const auto parts = readOurs(filePart("dash", content) + closing());
        ASSERT_EQ(parts.size(), 1u);
        EXPECT_EQ(parts[0].data, content);
    }
}

TEST(UploadFormTest, APartTheHandlerLeavesIsSkippedToTheNext)
{
    Recorder recorder;
    // The handler takes one block of 3000 bytes and returns, leaving 297000 bytes of the first
    // part for the reader to skip before it can find the second.
    recorder.readLimit = 1;
    std::istringstream in(filePart("first", std::string(300000, 'f')) + filePart("second", "2") +
                          closing());
    Core::readUploadForm(uploadRequest(), in, recorder, Core::UploadFormLimits());
    ASSERT_EQ(recorder.parts.size(), 2u);
    EXPECT_EQ(recorder.parts[1].data, "2");
}

// Each case breaks one rule in a form that is otherwise well made, and the reader must throw
// rather than return a partial form.
TEST(UploadFormTest, FormsBeyondTheLimitsAreRefused)
{
    std::string manyFields;
    for (int i = 0; i < 101; ++i) manyFields += fieldPart("f" + std::to_string(i), "v");
    std::string manyQuery = "/upload?";
    for (int i = 0; i < 101; ++i) manyQuery += "q" + std::to_string(i) + "=1&";
    // An empty contentType keeps the one from uploadRequest(), with its boundary; the last case
    // replaces it by one that names no boundary.
    struct Case {
        const char* what;
        std::string body;
        std::string uri;
        std::string contentType;
    } cases[] = {
        {"no boundary line", "no boundary here\r\n", "/upload", ""},
        {"a preamble line too long", std::string(2000, 'p') + "\r\n" + closing(), "/upload", ""},
        {"too many parts", manyFields + closing(), "/upload", ""},
        {"a field too long", fieldPart("long", std::string(64 * 1024 + 1, 'v')) + closing(),
         "/upload", ""},
        {"too many query fields", filePart("q", "x") + closing(), manyQuery, ""},
        {"no boundary parameter", filePart("b", "x") + closing(), "/upload", "multipart/form-data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Poco::Net::HTTPRequest request = uploadRequest();
        request.setURI(c.uri);
        if (!c.contentType.empty()) request.setContentType(c.contentType);
        Recorder recorder;
        std::istringstream in(c.body);
        // The base class is expected because the refusals have different causes; a subclass such
        // as MultipartException counts as well.
        EXPECT_THROW(Core::readUploadForm(request, in, recorder, Core::UploadFormLimits()),
                     Poco::Exception);
    }
}

}  // namespace
}  // namespace Test
}  // namespace Orvane
