// ss4bench: each step of a conversion timed in the same run as the baseline that bounds
// it, so that the ratios hold on a shared, noisy machine. bench/ratios prints them.
#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <zlib.h>

#include "bench/bench_support.h"
#include "export/png_writer.h"
#include "screen/decode.h"
#include "tools/screen_to_png.h"
#include "tools/sample_screens.h"

namespace fs = std::filesystem;

namespace {

using ss4bench::CountProcessors;
using ss4bench::RunQuietly;
using ss4bench::TimeProcess;
using ss4bench::workDir;

constexpr int BATCH_FILES = 200;

// Programs the process benchmarks run; set from the command line in main.
std::string ss4topngPath;
// ImageMagick's own program as Debian installs it, whatever else comes first on PATH.
std::string convertPath = "/usr/bin/convert";
std::string selfPath;

enum class Sample { Photo, Noise };

const std::vector<std::uint8_t>& ScreenOf(Sample sample)
{
    static const std::vector<std::uint8_t> photo = ss4::MakePhotoLike(1);
    static const std::vector<std::uint8_t> noise = ss4::MakeNoise(1);
    return sample == Sample::Photo ? photo : noise;
}

const char* NameOf(Sample sample) { return sample == Sample::Photo ? "photo" : "noise"; }

ss4::Picture Rendered(Sample sample, int zoom)
{
    ss4::Picture picture = ss4::CreatePicture(zoom);
    ss4::DecodeScreen(ScreenOf(sample), zoom, ss4::MACHINE_PALETTE, picture.pixels.data(), picture.Stride());
    return picture;
}

// The bytes deflate sees inside the PNG: each row behind its filter byte 0 (None).
std::vector<std::uint8_t> FilteredRows(const ss4::Picture& picture)
{
    std::vector<std::uint8_t> rows;
    rows.reserve((picture.Stride() + 1) * picture.height);
    for (int y = 0; y < picture.height; ++y) {
        rows.push_back(0);
        rows.insert(rows.end(), picture.Row(y), picture.Row(y) + picture.Stride());
    }
    return rows;
}

bool WriteBytes(const fs::path& path, const std::uint8_t* data, std::size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(out.flush());
}



void RemoveFilesIn(const fs::path& dir)
{
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(dir, ignored)) fs::remove(entry.path(), ignored);
}

// --- Rendering against the cost of merely writing the output ---

// Rows of a picture whose first byte lies `offset` bytes past a 64-byte boundary. The
// renderer's wide stores cost more when they straddle cache lines, and the allocator
// gives either, so the bench names the alignment rather than take what comes.
struct AlignedRows {
    std::vector<std::uint8_t> buffer;
    std::uint8_t* rows;
    std::size_t size;
    AlignedRows(int zoom, std::size_t offset)
        : buffer(ss4::CreatePicture(zoom).pixels.size() + 128), size(buffer.size() - 128)
    {
        const std::size_t misalign = reinterpret_cast<std::uintptr_t>(buffer.data()) % 64;
        rows = buffer.data() + (64 - misalign) % 64 + offset;
    }
};

void BM_Render(benchmark::State& state, Sample sample, int zoom, ss4::DecodePath path, std::size_t offset)
{
    const auto& screen = ScreenOf(sample);
    AlignedRows picture(zoom, offset);
    const std::size_t stride = std::size_t{ss4::SCREEN_WIDTH} * zoom * 3;
    if (!ss4::DecodePathAvailable(path)) {
        state.SkipWithError("this processor lacks the path");
        return;
    }
    for (auto _ : state) {
        ss4::DecodeScreenWith(path, screen, zoom, ss4::MACHINE_PALETTE, picture.rows, stride);
        benchmark::DoNotOptimize(picture.rows);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(picture.size));
}

void BM_Memset(benchmark::State& state, int zoom, std::size_t offset)
{
    AlignedRows picture(zoom, offset);
    int value = 0;
    for (auto _ : state) {
        std::memset(picture.rows, value++ & 0xff, picture.size);
        benchmark::DoNotOptimize(picture.rows);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(picture.size));
}

// --- PNG writing against zlib's own deflate on the same rows ---

void BM_WritePng(benchmark::State& state, Sample sample, int zoom)
{
    const ss4::Picture picture = Rendered(sample, zoom);
    const fs::path target = workDir / (std::string("write-") + NameOf(sample) + ".png");
    std::error_code ignored;
    fs::remove(target, ignored);
    for (auto _ : state) {
        if (!ss4::WritePicturePng(picture, target).Ok()) {
            state.SkipWithError("WritePicturePng failed");
            break;
        }
        // A fresh target each time: replacing one costs an fsync, which is another case.
        state.PauseTiming();
        fs::remove(target, ignored);
        state.ResumeTiming();
    }
}

// Replacing an existing file: the writer then flushes the new file to disk before the
// rename, so that a crash cannot leave an empty file in place of the old one.
void BM_ReplacePng(benchmark::State& state, Sample sample, int zoom)
{
    const ss4::Picture picture = Rendered(sample, zoom);
    const fs::path target = workDir / (std::string("replace-") + NameOf(sample) + ".png");
    if (!ss4::WritePicturePng(picture, target).Ok()) {
        state.SkipWithError("WritePicturePng failed");
        return;
    }
    for (auto _ : state) {
        if (!ss4::WritePicturePng(picture, target).Ok()) {
            state.SkipWithError("WritePicturePng failed");
            break;
        }
    }
}

// Replacing a file that has a second hard link: the writer rewrites it in place
// (reserve, write, truncate, fsync) instead of renaming a new file over it.
void BM_ReplacePngInPlace(benchmark::State& state, Sample sample, int zoom)
{
    const ss4::Picture picture = Rendered(sample, zoom);
    const fs::path target = workDir / (std::string("in-place-") + NameOf(sample) + ".png");
    const fs::path link = workDir / (std::string("in-place-") + NameOf(sample) + "-link.png");
    std::error_code ignored;
    fs::remove(link, ignored);
    if (ss4::WritePicturePng(picture, target).Ok()) fs::create_hard_link(target, link, ignored);
    if (!fs::exists(link)) {
        state.SkipWithError("setting up the linked target failed");
        return;
    }
    for (auto _ : state) {
        if (!ss4::WritePicturePng(picture, target).Ok()) {
            state.SkipWithError("WritePicturePng failed");
            break;
        }
    }
}

void BM_EncodePng(benchmark::State& state, Sample sample, int zoom)
{
    const ss4::Picture picture = Rendered(sample, zoom);
    std::vector<std::uint8_t> png;
    for (auto _ : state) {
        if (!ss4::EncodePicturePng(picture, png)) {
            state.SkipWithError("EncodePicturePng failed");
            break;
        }
        benchmark::DoNotOptimize(png.data());
    }
    state.counters["png_bytes"] = static_cast<double>(png.size());
}

// zlib's deflate at the PNG's settings, in one call; the compressed size, or 0.
std::size_t DeflateRows(std::vector<std::uint8_t>& rows, std::vector<std::uint8_t>& out)
{
    z_stream stream{};
    if (deflateInit2(&stream, 9, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return 0;
    stream.next_in = rows.data();
    stream.avail_in = static_cast<uInt>(rows.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, Z_FINISH);
    const std::size_t produced = stream.total_out;
    deflateEnd(&stream);
    return status == Z_STREAM_END ? produced : 0;
}

void BM_Zlib(benchmark::State& state, Sample sample, int zoom)
{
    std::vector<std::uint8_t> rows = FilteredRows(Rendered(sample, zoom));
    std::vector<std::uint8_t> out(compressBound(static_cast<uLong>(rows.size())));
    std::size_t produced = 0;
    for (auto _ : state) {
        produced = DeflateRows(rows, out);
        if (produced == 0) {
            state.SkipWithError("deflate failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["zlib_bytes"] = static_cast<double>(produced);
}

// The least a whole process can cost for one picture: read its raw RGB, deflate the
// rows and end. ss4bench runs itself this way for Process/zlib.
int DeflateRawPicture(const fs::path& path)
{
    ss4::Picture picture = ss4::CreatePicture(2);
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) return 1;
    const std::size_t got = std::fread(picture.pixels.data(), 1, picture.pixels.size(), in);
    std::fclose(in);
    if (got != picture.pixels.size()) return 1;
    std::vector<std::uint8_t> rows = FilteredRows(picture);
    std::vector<std::uint8_t> out(compressBound(static_cast<uLong>(rows.size())));
    return DeflateRows(rows, out) > 0 ? 0 : 1;
}

// Read, render and write one file, as each converted file costs.
void BM_Convert(benchmark::State& state, Sample sample, int zoom)
{
    const auto& screen = ScreenOf(sample);
    const fs::path input = workDir / (std::string("convert-") + NameOf(sample) + ".ss4");
    const fs::path output = workDir / (std::string("convert-") + NameOf(sample) + ".png");
    if (!WriteBytes(input, screen.data(), screen.size())) {
        state.SkipWithError("unable to write the input file");
        return;
    }
    std::error_code ignored;
    fs::remove(output, ignored);
    for (auto _ : state) {
        if (!ss4::ConvertScreenFile(input, output, zoom).Ok()) {
            state.SkipWithError("ConvertScreenFile failed");
            break;
        }
        state.PauseTiming();
        fs::remove(output, ignored);
        state.ResumeTiming();
    }
}

// --- Whole processes: ss4topng against ImageMagick on the same picture ---


void BM_ProcessSs4topng(benchmark::State& state, Sample sample)
{
    const auto& screen = ScreenOf(sample);
    const fs::path input = workDir / (std::string("process-") + NameOf(sample) + ".ss4");
    const fs::path output = workDir / (std::string("process-") + NameOf(sample) + ".png");
    if (!WriteBytes(input, screen.data(), screen.size())) {
        state.SkipWithError("unable to write the input file");
        return;
    }
    const std::vector<std::string> argv = {ss4topngPath, "--zoom", "2", "-o", output.string(), input.string()};
    TimeProcess(state, argv, output, "ss4topng failed: " + ss4topngPath);
}

// The same picture as raw RGB, rendered by our own renderer, made a truecolour PNG
// with the same deflate settings and filter None.
void BM_ProcessConvert(benchmark::State& state, Sample sample)
{
    const ss4::Picture picture = Rendered(sample, 2);
    const fs::path input = workDir / (std::string("process-") + NameOf(sample) + ".rgb");
    const fs::path output = workDir / (std::string("process-") + NameOf(sample) + "-im.png");
    if (!WriteBytes(input, picture.pixels.data(), picture.pixels.size())) {
        state.SkipWithError("unable to write the input file");
        return;
    }
    const std::vector<std::string> argv = {convertPath,
                                           "-size",
                                           "512x384",
                                           "-depth",
                                           "8",
                                           "rgb:" + input.string(),
                                           "-strip",
                                           "-define",
                                           "png:compression-level=9",
                                           "-define",
                                           "png:compression-filter=0",
                                           "-define",
                                           "png:compression-strategy=0",
                                           "PNG24:" + output.string()};
    TimeProcess(state, argv, output, "ImageMagick's convert failed or is missing: " + convertPath);
}

void BM_ProcessZlib(benchmark::State& state, Sample sample)
{
    const ss4::Picture picture = Rendered(sample, 2);
    const fs::path input = workDir / (std::string("process-") + NameOf(sample) + "-zlib.rgb");
    if (!WriteBytes(input, picture.pixels.data(), picture.pixels.size())) {
        state.SkipWithError("unable to write the input file");
        return;
    }
    const std::vector<std::string> argv = {selfPath, "--deflate-raw=" + input.string()};
    for (auto _ : state) {
        if (RunQuietly(argv) != 0) {
            state.SkipWithError("ss4bench --deflate-raw failed");
            break;
        }
    }
}

// --- The batch converter, as a process, over 200 files ---

bool BatchConverterTakesJobs()
{
    static const bool takesJobs = RunQuietly({ss4topngPath, "-j", "1", "--help"}) == 0;
    return takesJobs;
}

void BM_Batch(benchmark::State& state, int jobs)
{
    if (!BatchConverterTakesJobs()) {
        state.SkipWithError(("skipped: " + ss4topngPath + " does not accept -j yet").c_str());
        return;
    }
    const fs::path inputs = workDir / "batch-in";
    const fs::path outputs = workDir / "batch-out";
    fs::create_directories(inputs);
    fs::create_directories(outputs);
    // The converter's own default zoom, as a user converting a folder gets it.
    std::vector<std::string> argv = {ss4topngPath, "-j", std::to_string(jobs), "-f", "-q", "-o", outputs.string()};
    for (int i = 0; i < BATCH_FILES; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "screen%03d.ss4", i);
        const fs::path file = inputs / name;
        if (!fs::exists(file)) {
            // Photo-like screens of different seeds, with noise among them as a real
            // folder has the odd hard picture.
            const auto screen = i % 10 == 9 ? ss4::MakeNoise(i) : ss4::MakePhotoLike(i);
            WriteBytes(file, screen.data(), screen.size());
        }
        argv.push_back(file.string());
    }
    RemoveFilesIn(outputs);
    for (auto _ : state) {
        const int code = RunQuietly(argv);
        state.PauseTiming();
        if (code != 0) {
            state.SkipWithError("ss4topng batch failed");
            break;
        }
        RemoveFilesIn(outputs);
        state.ResumeTiming();
    }
    state.counters["jobs"] = jobs;
    state.counters["files_per_second"] =
        benchmark::Counter(static_cast<double>(BATCH_FILES) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

void RegisterAll()
{
    auto add = [](const std::string& name, auto&& function, auto... args) {
        return benchmark::RegisterBenchmark(name.c_str(), function, args...)->UseRealTime()->Unit(
            benchmark::kMicrosecond);
    };
    for (int zoom : {1, 2}) {
        const std::string z = "zoom" + std::to_string(zoom);
        // The typical screen is photo-like; noise is the worst case, since it uses all
        // 256 byte values and so every entry of the renderer's per-render byte table.
        const ss4::DecodePath fastest = ss4::FastestDecodePath();
        add("Render/" + z, BM_Render, Sample::Photo, zoom, fastest, std::size_t{0});
        add("Render/worst/" + z, BM_Render, Sample::Noise, zoom, fastest, std::size_t{0});
        // Rows 16 bytes past a 32-byte boundary, as the allocator may also give.
        add("Render/" + z + "/offset16", BM_Render, Sample::Photo, zoom, fastest, std::size_t{16});
        // What processors without AVX2 run, and those without SSSE3 and the web edition.
        add("Render/ssse3/" + z, BM_Render, Sample::Photo, zoom, ss4::DecodePath::Ssse3, std::size_t{0});
        add("Render/portable/" + z, BM_Render, Sample::Photo, zoom, ss4::DecodePath::Portable, std::size_t{0});
        add("Baseline/memset/" + z, BM_Memset, zoom, std::size_t{0});
        add("Baseline/memset/" + z + "/offset16", BM_Memset, zoom, std::size_t{16});
    }
    for (int zoom : {1, 2}) {
        const std::string z = "zoom" + std::to_string(zoom);
        for (Sample sample : {Sample::Photo, Sample::Noise}) {
            const std::string s = NameOf(sample);
            add("WritePng/" + s + "/" + z, BM_WritePng, sample, zoom);
            add("EncodePng/" + s + "/" + z, BM_EncodePng, sample, zoom);
            add("Baseline/zlib/" + s + "/" + z, BM_Zlib, sample, zoom);
        }
    }
    add("WritePng/photo/zoom2/replace", BM_ReplacePng, Sample::Photo, 2);
    add("WritePng/photo/zoom2/replace-in-place", BM_ReplacePngInPlace, Sample::Photo, 2);
    add("Convert/photo/zoom2", BM_Convert, Sample::Photo, 2);
    add("Convert/noise/zoom2", BM_Convert, Sample::Noise, 2);
    for (Sample sample : {Sample::Photo, Sample::Noise}) {
        const std::string s = NameOf(sample);
        add("Process/ss4topng/" + s + "/zoom2", BM_ProcessSs4topng, sample);
        add("Process/convert/" + s + "/zoom2", BM_ProcessConvert, sample);
        add("Process/zlib/" + s + "/zoom2", BM_ProcessZlib, sample);
    }
    // A batch takes seconds, so one run is a sample and three keep ss4bench short.
    const int processors = CountProcessors();
    for (int jobs : {1, 2, 4}) add("Batch/jobs:" + std::to_string(jobs), BM_Batch, jobs)->Iterations(1)->Repetitions(3);
    add("Batch/jobs:all", BM_Batch, processors)->Iterations(1)->Repetitions(3);
}

// The screens and their rendered raw RGB, for timing the programs by hand.
int WriteSamples(const fs::path& dir)
{
    for (Sample sample : {Sample::Photo, Sample::Noise}) {
        const auto& screen = ScreenOf(sample);
        const ss4::Picture picture = Rendered(sample, 2);
        if (!WriteBytes(dir / (std::string(NameOf(sample)) + ".ss4"), screen.data(), screen.size()) ||
            !WriteBytes(dir / (std::string(NameOf(sample)) + ".rgb"), picture.pixels.data(), picture.pixels.size())) {
            std::fprintf(stderr, "ss4bench: unable to write into %s\n", dir.c_str());
            return 1;
        }
    }
    return 0;
}

std::string Beside(const char* ownPath, const std::string& name)
{
    std::error_code error;
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error) self = ownPath;
    return (self.parent_path() / name).string();
}

}  // namespace

int main(int argc, char** argv)
{
    ss4topngPath = Beside(argv[0], "ss4topng");
    selfPath = Beside(argv[0], "ss4bench");
    if (argc == 2 && std::string(argv[1]).rfind("--deflate-raw=", 0) == 0) {
        return DeflateRawPicture(std::string(argv[1]).substr(14));
    }

    // Defaults that keep the pairs side by side on a noisy machine and the whole run
    // short; any of them given on the command line wins, being read later.
    std::vector<std::string> defaults = {"--benchmark_repetitions=9", "--benchmark_enable_random_interleaving=true",
                                         "--benchmark_min_time=0.1", "--benchmark_display_aggregates_only=true"};
    std::vector<char*> args = {argv[0]};
    for (std::string& d : defaults) args.push_back(d.data());
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--ss4topng=", 0) == 0) {
            ss4topngPath = arg.substr(11);
        } else if (arg.rfind("--convert=", 0) == 0) {
            convertPath = arg.substr(10);
        } else if (arg.rfind("--write-samples=", 0) == 0) {
            return WriteSamples(arg.substr(16));
        } else {
            args.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) {
        std::fprintf(stderr, "ss4bench also takes --ss4topng=PATH, --convert=PATH and --write-samples=DIR\n");
        return 2;
    }

    char pattern[] = "/tmp/ss4bench.XXXXXX";
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp != nullptr && *tmp != '\0' ? std::string(tmp) + "/ss4bench.XXXXXX" : pattern;
    if (::mkdtemp(base.data()) == nullptr) {
        std::fprintf(stderr, "ss4bench: unable to make a working folder: %s\n", std::strerror(errno));
        return 1;
    }
    workDir = base;

    RegisterAll();
    benchmark::AddCustomContext("ss4topng", ss4topngPath);
    benchmark::AddCustomContext("convert", convertPath);
    benchmark::AddCustomContext("processors", std::to_string(CountProcessors()));
    benchmark::AddCustomContext("build_type", SS4_BUILD_TYPE);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::error_code ignored;
    fs::remove_all(workDir, ignored);
    return 0;
}
