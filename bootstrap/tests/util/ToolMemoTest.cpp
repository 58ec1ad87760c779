// The test programs keep what ffmpeg and ffprobe answered (support/TestSupport.cpp) and answer
// a later run with the same arguments and file contents from it: an answer must follow the
// bytes of the files a run reads, never their names or an earlier content.

#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace Orvane {
namespace Test {
namespace {

void makePicture(const std::string& size, const std::string& path)
{
    const ToolResult made = runTool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                                               "testsrc=size=" + size, "-frames:v", "1", path});
    ASSERT_EQ(0, made.exitCode) << made.err;
}

std::string probe(const std::string& path)
{
    return runTool("ffprobe",
                   {"-v", "error", "-show_entries", "stream=width,height", "-of", "csv=p=0", path})
        .out;
}

TEST(ToolMemoTest, AnswersFollowTheBytesOfTheFilesRead)
{
    if (!haveTool("ffmpeg") || !haveTool("ffprobe")) GTEST_SKIP() << "no ffmpeg here";
    TempDir dir;
    makePicture("64x48", dir.file("a.jpg"));
    makePicture("64x48", dir.file("b.jpg"));
    // The same run twice writes the same picture, the second time from the memo.
    ASSERT_FALSE(readFile(dir.file("a.jpg")).empty());
    EXPECT_EQ(readFile(dir.file("a.jpg")), readFile(dir.file("b.jpg")));
    EXPECT_EQ("64,48\n", probe(dir.file("a.jpg")));
    EXPECT_EQ("64,48\n", probe(dir.file("b.jpg")));

    // Another picture under the name already asked about: the answer is the new picture's.
    makePicture("32x16", dir.file("a.jpg"));
    EXPECT_EQ("32,16\n", probe(dir.file("a.jpg")));
    EXPECT_EQ("64,48\n", probe(dir.file("b.jpg")));

    // A file that is not there is not answered for the next one of that name.
    EXPECT_NE(0, runTool("ffprobe", {"-v", "error", dir.file("c.jpg")}).exitCode);
    makePicture("16x16", dir.file("c.jpg"));
    EXPECT_EQ("16,16\n", probe(dir.file("c.jpg")));
}

}  // namespace
}  // namespace Test
}  // namespace Orvane
