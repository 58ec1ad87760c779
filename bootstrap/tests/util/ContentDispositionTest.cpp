#include "orvane/util/ContentDisposition.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

using Orvane::Test::runTool;
using Orvane::Util::contentDisposition;

namespace {

struct DispositionCase {
    std::string type;
    std::string name;
    std::string header;  // the whole value
    std::string parsed;  // the file name an RFC 2231 decoder reads from filename*
};

const DispositionCase kCases[] = {
    {"attachment", "report.pdf", "attachment; filename=\"report.pdf\"; filename*=UTF-8''report.pdf",
     "report.pdf"},
    // Header injection: CR, LF, quotes and backslashes go; what is left is encoded.
    {"attachment", "a\"b\r\nSet-Cookie: x=1\\.txt",
     "attachment; filename=\"abSet-Cookie: x=1.txt\"; filename*=UTF-8''abSet-Cookie%3A%20x%3D1.txt",
     "abSet-Cookie: x=1.txt"},
    // Non-ASCII names: one "_" per character in the fallback, UTF-8 bytes in filename*.
    {"inline",
     "Gr\xC3\xBC\xC3\x9F"
     "e \xE2\x82\xAC.txt",
     "inline; filename=\"Gr__e _.txt\"; filename*=UTF-8''Gr%C3%BC%C3%9Fe%20%E2%82%AC.txt",
     "Gr\xC3\xBC\xC3\x9F"
     "e \xE2\x82\xAC.txt"},
    {"attachment\r\n", "50% (final);v2's.zip",
     "attachment; filename=\"50% (final);v2's.zip\"; "
     "filename*=UTF-8''50%25%20%28final%29%3Bv2%27s.zip",
     "50% (final);v2's.zip"},
    {"attachment", "", "attachment; filename=\"\"; filename*=UTF-8''", ""},
};

/// The file names that Python's RFC 2231 decoder reads from the values' `filename*`, one
/// value and one name per line (the values must be ASCII).
std::vector<std::string> parsedByPython(const std::vector<std::string>& values)
{
    std::string input;
    for (const std::string& value : values) input += value + "\n";
    const auto r = runTool(
        "python3",
        {"-c",
         "import sys, email.utils, urllib.parse\n"
         "for v in sys.stdin.buffer.read().decode('ascii').splitlines():\n"
         "    charset, language, text = email.utils.decode_rfc2231(v.split('filename*=', 1)[1])\n"
         "    name = urllib.parse.unquote(text, encoding=charset, errors='strict')\n"
         "    sys.stdout.buffer.write(name.encode('utf-8') + b'\\n')\n"},
        input);
    EXPECT_EQ(0, r.exitCode) << r.err;
    std::vector<std::string> names;
    std::string::size_type start = 0;
    for (std::string::size_type end; (end = r.out.find('\n', start)) != std::string::npos;
         start = end + 1)
        names.push_back(r.out.substr(start, end - start));
    return names;
}

}  // namespace

TEST(ContentDispositionTest, BuildsTheRfc6266FormAndAnRfc2231DecoderReadsTheCleanedName)
{
    std::vector<std::string> values, expected;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string value = contentDisposition(c.type, c.name);
        EXPECT_EQ(c.header, value);
        EXPECT_EQ(std::string::npos, value.find_first_of("\r\n"));
        values.push_back(value);
        expected.push_back(c.parsed);
    }
    EXPECT_EQ(expected, parsedByPython(values));
}
