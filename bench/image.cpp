// A thumbnail of a photo: a 4000 x 3000 JPEG of about 3 MB (made once with ffmpeg) to a
// JPEG fitted into 128 x 128, in the process and as a whole process beside the same job done
// by libvips's `vipsthumbnail` (aim: at most 1.0x its time), with the steps measured apart:
// opening the file, resampling into the box, encoding the thumbnail, and a full-size turn
// for the pictures that are not made smaller.
//
// The program is its own thumbnail maker for the whole-process figure: run as
//   bench_image --thumbnail <photo> <thumbnail.jpg> <box>
// it opens the photo, fits it into box x box and writes the thumbnail, as a caller would.
#include "orvane/image/Image.h"

#include <Poco/File.h>
#include <Poco/Process.h>
#include <Poco/TemporaryFile.h>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using Orvane::Data::Image;
using Orvane::Data::RawDataPtr;

namespace {

const int box = 128;

// Where the photo and the thumbnails go; removed at exit.
const std::string& folder()
{
    static Poco::TemporaryFile temporary;
    static const std::string path = [] {
        temporary.createDirectories();
        return temporary.path();
    }();
    return path;
}

// The photo: a test pattern with grain, JPEG quality scale 2, so that it weighs about 3 MB
// like a camera's picture.
const std::string& photo()
{
    static const std::string path = [] {
        const std::string file = folder() + "/photo.jpg";
        Poco::ProcessHandle ffmpeg =
            Poco::Process::launch("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                                             "testsrc2=size=4000x3000,noise=alls=12:allf=u",
                                             "-frames:v", "1", "-q:v", "2", file});
        if (ffmpeg.wait() != 0) throw std::runtime_error("ffmpeg could not make the photo");
        return file;
    }();
    return path;
}

// The full path of a program found on PATH; "" when there is none.
std::string onPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    std::string::size_type start = 0;
    while (start <= folders.size()) {
        std::string::size_type end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        const std::string candidate = folders.substr(start, end - start) + "/" + program;
        if (end > start && Poco::File(candidate).exists() && Poco::File(candidate).canExecute())
            return candidate;
        start = end + 1;
    }
    return std::string();
}

// This benchmark's own executable.
std::string thisProgram()
{
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}

// Runs a program to its end; its wall time in milliseconds, or -1 when it failed.
double runMillis(const std::string& program, const std::vector<std::string>& arguments)
{
    const auto start = std::chrono::steady_clock::now();
    Poco::ProcessHandle process = Poco::Process::launch(program, arguments);
    const int status = process.wait();
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    return status == 0 ? took.count() : -1;
}

void BM_Thumbnail(benchmark::State& state)
{
    const std::string& path = photo();
    state.counters["photo_bytes"] = static_cast<double>(Poco::File(path).getSize());
    for (auto _ : state) {
        Image image(path);
        image.resizeImage(box, box);
        RawDataPtr thumbnail;
        image.saveToRawData(Image::JPEG, thumbnail);
        benchmark::DoNotOptimize(thumbnail);
    }
}
BENCHMARK(BM_Thumbnail)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// The whole process of ours beside vipsthumbnail's on the same photo, run in turns so that
// both see the same load; the time shown is ours, the counters hold both and their ratio.
void BM_ThumbnailProcessBesideVips(benchmark::State& state)
{
    const std::string self = thisProgram();
    const std::string vips = onPath("vipsthumbnail");
    const std::string& path = photo();
    const std::string ours = folder() + "/ours.jpg";
    const std::string theirs = folder() + "/vips.jpg";
    const std::vector<std::string> vipsArguments = {path, "-s", std::to_string(box), "-o",
                                                    theirs + "[Q=90]"};
    double oursTotal = 0;
    double vipsTotal = 0;
    bool vipsFirst = false;
    for (auto _ : state) {
        double oursMillis = 0;
        double vipsMillis = 0;
        if (!vips.empty() && vipsFirst) vipsMillis = runMillis(vips, vipsArguments);
        oursMillis = runMillis(self, {"--thumbnail", path, ours, std::to_string(box)});
        if (!vips.empty() && !vipsFirst) vipsMillis = runMillis(vips, vipsArguments);
        vipsFirst = !vipsFirst;
        if (oursMillis < 0 || vipsMillis < 0) {
            state.SkipWithError("a thumbnail process failed");
            break;
        }
        state.SetIterationTime(oursMillis / 1000);
        oursTotal += oursMillis;
        vipsTotal += vipsMillis;
    }
    const double n = static_cast<double>(state.iterations());
    if (n == 0) return;
    state.counters["ours_ms"] = oursTotal / n;
    if (vips.empty()) {
        state.SetLabel("vipsthumbnail not installed: no peer");
        return;
    }
    state.counters["vips_ms"] = vipsTotal / n;
    state.counters["ratio"] = oursTotal / vipsTotal;
}
BENCHMARK(BM_ThumbnailProcessBesideVips)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(40);

void BM_Open(benchmark::State& state)
{
    const std::string& path = photo();
    for (auto _ : state) {
        std::unique_ptr<Image> image(new Image(path));  // reading the file and checking it
        benchmark::DoNotOptimize(image->getImageWidth());
        state.PauseTiming();  // freeing the picture is not opening it
        image.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Open)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_Resample(benchmark::State& state)
{
    const std::string& path = photo();
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<Image> image(new Image(path));
        state.ResumeTiming();
        image->resizeImage(box, box);
        benchmark::DoNotOptimize(image->getImageWidth());
    }
}
BENCHMARK(BM_Resample)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_EncodeThumbnail(benchmark::State& state)
{
    Image image(photo());
    image.resizeImage(box, box);
    for (auto _ : state) {
        RawDataPtr thumbnail;
        image.saveToRawData(Image::JPEG, thumbnail);
        benchmark::DoNotOptimize(thumbnail);
    }
}
BENCHMARK(BM_EncodeThumbnail)->Unit(benchmark::kMillisecond)->UseRealTime();

// A picture used at full size: opened and turned a quarter (every pixel decoded).
void BM_OpenAndTurn(benchmark::State& state)
{
    const std::string& path = photo();
    for (auto _ : state) {
        Image image(path);
        image.rotateImage(90);
        benchmark::DoNotOptimize(image.getImageWidth());
    }
}
BENCHMARK(BM_OpenAndTurn)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// The thumbnail maker of the whole-process figure.
int makeThumbnail(const std::string& source, const std::string& target, int size)
{
    try {
        Image image(source);
        image.resizeImage(size, size);
        return image.saveToFile(target) ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], "--thumbnail") == 0)
        return makeThumbnail(argv[2], argv[3], std::atoi(argv[4]));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
