// The input side of imgtoss4 timed stage by stage (reading, resampling), the whole
// process beside ImageMagick's pipeline on the same photo, and its batches by -j.
#include <benchmark/benchmark.h>

#include <QImage>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "encode/resample.h"
#include "screen/format.h"
#include "tools/picture_reader.h"
#include "tools/failure_line.h"

namespace fs = std::filesystem;

namespace {

using ss4bench::RunQuietly;
using ss4bench::TimeProcess;
using ss4bench::workDir;

constexpr int BATCH_PICTURES = 45;
const char* const CONVERT = "/usr/bin/convert";

// Photos of 1-2 megapixels that Debian packages ship, in order of preference; the
// first found is used, unless SS4BENCH_PHOTO names another.
const char* const PHOTOS[] = {
    "/usr/share/backgrounds/mate/nature/Dune.jpg",         // mate-backgrounds, 1680x1050
    "/usr/share/backgrounds/mate/nature/FreshFlower.jpg",  // mate-backgrounds, 1600x1203
};

std::string Beside(const std::string& name)
{
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    return (error ? fs::path(name) : self.parent_path() / name).string();
}

// The packaged photo the benchmarks use, or empty when there is none.
std::string ChosenPhoto()
{
    const char* chosen = std::getenv("SS4BENCH_PHOTO");
    if (chosen != nullptr && *chosen != '\0') return chosen;
    std::error_code error;
    for (const char* candidate : PHOTOS) {
        if (fs::is_regular_file(candidate, error)) return candidate;
    }
    return {};
}

// The photo as a JPEG in the working folder: a packaged one, or else a fractal of
// ImageMagick's that decodes with the cost of a detailed photo. Empty on failure.
const fs::path& PhotoJpeg()
{
    static const fs::path photo = [] {
        const fs::path target = workDir / "photo.jpg";
        const std::string chosen = ChosenPhoto();
        std::error_code error;
        if (!chosen.empty()) {
            fs::copy_file(chosen, target, fs::copy_options::overwrite_existing, error);
        } else if (RunQuietly({CONVERT, "-seed", "1", "-size", "1600x1200", "plasma:fractal", "-quality", "90",
                               target.string()}) != 0) {
            return fs::path();
        }
        return fs::is_regular_file(target, error) ? target : fs::path();
    }();
    return photo;
}

const fs::path& PhotoPng()
{
    static const fs::path png = [] {
        const fs::path target = workDir / "photo.png";
        if (PhotoJpeg().empty()) return fs::path();
        QImage image(QString::fromStdString(PhotoJpeg().string()));
        return !image.isNull() && image.save(QString::fromStdString(target.string())) ? target : fs::path();
    }();
    return png;
}

const ss4::LinearImage& PhotoLinear()
{
    static const ss4::LinearImage image = ss4::ReadPicture(PhotoJpeg(), {0, 0, 0}).image;
    return image;
}

void BM_Read(benchmark::State& state, bool png)
{
    const fs::path& path = png ? PhotoPng() : PhotoJpeg();
    if (path.empty()) {
        state.SkipWithError("no photo (ImageMagick missing?)");
        return;
    }
    int width = 0, height = 0;
    for (auto _ : state) {
        const ss4::PictureRead read = ss4::ReadPicture(path, {0, 0, 0});
        if (!read.Ok()) {
            state.SkipWithError(ss4::FailureText(read.failure).c_str());
            break;
        }
        width = read.image.width;
        height = read.image.height;
        benchmark::DoNotOptimize(read.image.pixels.data());
    }
    state.counters["megapixels"] = width * static_cast<double>(height) / 1e6;
}

// Reading and fitting as imgtoss4 does, row by row, never holding the whole photo in
// linear light.
void BM_ReadForScreen(benchmark::State& state)
{
    if (PhotoJpeg().empty()) {
        state.SkipWithError("no photo (ImageMagick missing?)");
        return;
    }
    for (auto _ : state) {
        const ss4::PictureRead read = ss4::ReadPictureForScreen(PhotoJpeg(), {});
        if (!read.Ok()) {
            state.SkipWithError(ss4::FailureText(read.failure).c_str());
            break;
        }
        benchmark::DoNotOptimize(read.image.pixels.data());
    }
}

enum class Resample { Photo, PhotoFill, Zoom2, Enlarge };

void BM_Resample(benchmark::State& state, Resample what)
{
    ss4::LinearImage source;
    ss4::GeometryOptions options;
    if (what == Resample::Photo || what == Resample::PhotoFill) {
        source = PhotoLinear();
        if (what == Resample::PhotoFill) options.fit = ss4::Fit::Cover;
    } else {
        // A zoomed screen (the whole-factor case) or a small picture made larger.
        const int width = what == Resample::Zoom2 ? 2 * ss4::SCREEN_WIDTH : 70;
        const int height = what == Resample::Zoom2 ? 2 * ss4::SCREEN_HEIGHT : 46;
        source = ss4::CreateLinearImage(width, height);
        for (std::size_t i = 0; i < source.pixels.size(); ++i) source.pixels[i] = static_cast<float>(i % 251) / 250.0F;
    }
    if (source.Empty()) {
        state.SkipWithError("no photo");
        return;
    }
    for (auto _ : state) {
        const ss4::LinearImage out = ss4::FitToScreen(source, options);
        benchmark::DoNotOptimize(out.pixels.data());
    }
    state.counters["megapixels"] = source.width * static_cast<double>(source.height) / 1e6;
}

void BM_ProcessImgtoss4(benchmark::State& state)
{
    if (PhotoJpeg().empty()) {
        state.SkipWithError("no photo");
        return;
    }
    const fs::path output = workDir / "process-photo.ss4";
    TimeProcess(state, {Beside("imgtoss4"), "-q", "-o", output.string(), PhotoJpeg().string()}, output,
                "imgtoss4 failed");
}

// The machine colour nearest to each of ImageMagick's 16, no two the same, as the
// palette picture -remap takes.
bool WriteSnappedPalette(const fs::path& colours, const fs::path& palette)
{
    std::ifstream in(colours, std::ios::binary);
    std::vector<unsigned char> rgb((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::set<int> taken;
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
        int best = -1;
        long bestDistance = std::numeric_limits<long>::max();
        for (int m = 0; m < ss4::PALETTE_ENTRIES; ++m) {
            if (taken.count(m) != 0) continue;
            const ss4::Colour c = ss4::MACHINE_PALETTE[m];
            const long dr = rgb[i] - ss4::RedOf(c), dg = rgb[i + 1] - ss4::GreenOf(c), db = rgb[i + 2] - ss4::BlueOf(c);
            const long distance = dr * dr + dg * dg + db * db;
            if (distance < bestDistance) {
                bestDistance = distance;
                best = m;
            }
        }
        taken.insert(best);
    }
    if (taken.empty()) return false;
    std::ofstream out(palette, std::ios::binary | std::ios::trunc);
    out << "P6\n" << taken.size() << " 1\n255\n";
    for (int m : taken) {
        const ss4::Colour c = ss4::MACHINE_PALETTE[m];
        out.put(static_cast<char>(ss4::RedOf(c))).put(static_cast<char>(ss4::GreenOf(c))).put(static_cast<char>(ss4::BlueOf(c)));
    }
    return static_cast<bool>(out.flush());
}

// The by-hand way: ImageMagick resizes and picks 16 colours, they are snapped to the
// machine's, and ImageMagick dithers the picture onto them.
void BM_ProcessImageMagick(benchmark::State& state)
{
    if (PhotoJpeg().empty()) {
        state.SkipWithError("no photo");
        return;
    }
    const fs::path resized = workDir / "im-resized.ppm";
    const fs::path colours = workDir / "im-colours.rgb";
    const fs::path palette = workDir / "im-palette.ppm";
    const fs::path output = workDir / "im-out.rgb";
    const std::vector<std::string> choose = {CONVERT, PhotoJpeg().string(), "-resize", "256x192!", "+write",
                                             resized.string(), "-dither", "FloydSteinberg", "-colors", "16",
                                             "-unique-colors", "-depth", "8", "rgb:" + colours.string()};
    const std::vector<std::string> remap = {CONVERT, resized.string(), "-dither", "FloydSteinberg", "-remap",
                                            palette.string(), "-depth", "8", "rgb:" + output.string()};
    for (auto _ : state) {
        if (RunQuietly(choose) != 0 || !WriteSnappedPalette(colours, palette) || RunQuietly(remap) != 0) {
            state.SkipWithError("ImageMagick's convert failed or is missing");
            break;
        }
    }
}

void BM_BatchImgtoss4(benchmark::State& state, int jobs)
{
    if (PhotoJpeg().empty()) {
        state.SkipWithError("no photo");
        return;
    }
    const fs::path inputs = workDir / "imgtoss4-in";
    const fs::path outputs = workDir / "imgtoss4-out";
    fs::create_directories(inputs);
    fs::create_directories(outputs);
    std::vector<std::string> argv = {Beside("imgtoss4"), "-j", std::to_string(jobs), "-f", "-q", "-o", outputs.string()};
    for (int i = 0; i < BATCH_PICTURES; ++i) {
        const fs::path file = inputs / ("photo" + std::to_string(i) + ".jpg");
        std::error_code ignored;
        if (!fs::exists(file)) fs::copy_file(PhotoJpeg(), file, ignored);
        argv.push_back(file.string());
    }
    for (auto _ : state) {
        if (RunQuietly(argv) != 0) {
            state.SkipWithError("imgtoss4 batch failed");
            break;
        }
    }
    state.counters["jobs"] = jobs;
    state.counters["pictures_per_second"] = benchmark::Counter(
        static_cast<double>(BATCH_PICTURES) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

const bool registered = [] {
    const std::string photo = ChosenPhoto();
    benchmark::AddCustomContext("photo", photo.empty() ? "ImageMagick plasma:fractal, 1600x1200" : photo);
    auto add = [](const std::string& name, auto&& function, auto... args) {
        return benchmark::RegisterBenchmark(name.c_str(), function, args...)->UseRealTime()->Unit(
            benchmark::kMillisecond);
    };
    add("Encode/read/jpeg", BM_Read, false);
    add("Encode/read/png", BM_Read, true);
    add("Encode/read+fit/jpeg", BM_ReadForScreen);
    add("Encode/resample/photo", BM_Resample, Resample::Photo);
    add("Encode/resample/photo/fill", BM_Resample, Resample::PhotoFill);
    add("Encode/resample/zoom2", BM_Resample, Resample::Zoom2);
    add("Encode/resample/enlarge", BM_Resample, Resample::Enlarge);
    add("Process/imgtoss4/photo", BM_ProcessImgtoss4);
    add("Process/imagemagick/photo", BM_ProcessImageMagick);
    const int processors = ss4bench::CountProcessors();
    for (int jobs : {1, 2, 4}) {
        add("Batch/imgtoss4/jobs:" + std::to_string(jobs), BM_BatchImgtoss4, jobs)->Iterations(1)->Repetitions(3);
    }
    add("Batch/imgtoss4/jobs:all", BM_BatchImgtoss4, processors)->Iterations(1)->Repetitions(3);
    return true;
}();

}  // namespace
