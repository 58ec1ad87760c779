#pragma once
// Pictures made and measured with ffmpeg and ffprobe for the image tests, and how the
// tests open them.

#include "message/MessageBytes.h"
#include "orvane/image/Exceptions.h"
#include "orvane/image/Image.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>

namespace Orvane {
namespace Test {

struct Probe;
inline std::pair<int, int> probeSize(const std::string& path);

/// Writes a width x height test pattern to `path`; ffmpeg picks the encoding from the
/// extension (.jpg, .png).
inline void makePicture(const std::string& path, int width, int height)
{
    const ToolResult result =
        runTool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                           "testsrc=size=" + std::to_string(width) + "x" + std::to_string(height),
                           "-frames:v", "1", path});
    ASSERT_EQ(0, result.exitCode) << result.err;
    ASSERT_EQ(std::make_pair(width, height), probeSize(path)) << "ffmpeg changed the size";
}

/// A minimal DNG at `dir/name` (any extension) whose IFD 0 carries the file `preview` as
/// its JPEG preview of the given size; made by data/make_dng.py.
inline std::string makeRaw(const TempDir& dir, const std::string& name, const std::string& preview,
                           int width, int height)
{
    const std::string path = dir.file(name);
    const ToolResult result =
        runTool("python3", {buildPath("ORVANE_TEST_DATA") + "/make_dng.py", preview,
                            std::to_string(width), std::to_string(height), path});
    EXPECT_EQ(0, result.exitCode) << result.err;
    return path;
}

/// What ffprobe reads of the first video stream of a picture file.
struct Probe {
    std::string codec;  ///< "mjpeg", "png"; "" when unreadable
    int width = -1;
    int height = -1;
};

/// Reads a picture file with ffprobe.
inline Probe probe(const std::string& path)
{
    const ToolResult result =
        runTool("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                            "stream=codec_name,width,height", "-of", "csv=p=0", path});
    Probe found;
    char codec[32] = {0};
    if (result.exitCode == 0 &&
        std::sscanf(result.out.c_str(), "%31[^,],%d,%d", codec, &found.width, &found.height) == 3)
        found.codec = codec;
    return found;
}

/// Width and height of a picture file as ffprobe reads them; (-1, -1) when unreadable.
inline std::pair<int, int> probeSize(const std::string& path)
{
    const Probe found = probe(path);
    return {found.width, found.height};
}

/// The decoded pixels of a picture as packed RGB bytes, by ffmpeg.
inline std::string decodeRgb(const std::string& path)
{
    const ToolResult result =
        runTool("ffmpeg", {"-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    EXPECT_EQ(0, result.exitCode) << result.err;
    return result.out;
}

/// The message of the ImageException that opening `path` raises ("" when it opens).
inline std::string openFailure(const std::string& path)
{
    try {
        Data::Image image(path);
    } catch (const Data::ImageException& e) {
        return e.message();
    }
    return std::string();
}

}  // namespace Test
}  // namespace Orvane
