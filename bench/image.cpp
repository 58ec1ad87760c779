// A thumbnail of a photo: a 4000 x 3000 JPEG of about 3 MB (made once with ffmpeg) to a
// JPEG fitted into 128 x 128 (aim: under 400 ms in all), with its steps measured apart:
// decoding the file, resampling into the box, encoding the thumbnail.
#include "orvane/image/Image.h"

#include <Poco/File.h>
#include <Poco/Process.h>
#include <Poco/TemporaryFile.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>

using Orvane::Data::Image;
using Orvane::Data::RawDataPtr;

namespace {

// The photo: a test pattern with grain, JPEG quality scale 2, so that it weighs about 3 MB
// like a camera's picture; removed at exit.
const std::string& photo()
{
    static Poco::TemporaryFile folder;
    static const std::string path = [] {
        folder.createDirectories();
        const std::string file = folder.path() + "/photo.jpg";
        Poco::ProcessHandle ffmpeg = Poco::Process::launch(
            "ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=4000x3000,noise=alls=12:allf=u",
                       "-frames:v", "1", "-q:v", "2", file});
        if (ffmpeg.wait() != 0) throw std::runtime_error("ffmpeg could not make the photo");
        return file;
    }();
    return path;
}

void BM_Thumbnail(benchmark::State& state)
{
    const std::string& path = photo();
    state.counters["photo_bytes"] = static_cast<double>(Poco::File(path).getSize());
    for (auto _ : state) {
        Image image(path);
        image.resizeImage(128, 128);
        RawDataPtr thumbnail;
        image.saveToRawData(Image::JPEG, thumbnail);
        benchmark::DoNotOptimize(thumbnail);
    }
}
BENCHMARK(BM_Thumbnail)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_Decode(benchmark::State& state)
{
    const std::string& path = photo();
    for (auto _ : state) {
        std::unique_ptr<Image> image(new Image(path));  // reading the file and decoding it
        benchmark::DoNotOptimize(image->getImageWidth());
        state.PauseTiming();  // freeing the picture is not decoding
        image.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_Resample(benchmark::State& state)
{
    const std::string& path = photo();
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<Image> image(new Image(path));
        state.ResumeTiming();
        image->resizeImage(128, 128);
        benchmark::DoNotOptimize(image->getImageWidth());
    }
}
BENCHMARK(BM_Resample)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_EncodeThumbnail(benchmark::State& state)
{
    Image image(photo());
    image.resizeImage(128, 128);
    for (auto _ : state) {
        RawDataPtr thumbnail;
        image.saveToRawData(Image::JPEG, thumbnail);
        benchmark::DoNotOptimize(thumbnail);
    }
}
BENCHMARK(BM_EncodeThumbnail)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
