// ss4bench-thumbnail: what a file manager pays per thumbnail, one whole process per
// file: gdk-pixbuf-thumbnailer through the built loader (Thumbnail/pixbuf) beside our
// own ss4-thumbnailer (Thumbnail/ss4-thumbnailer), on the same screen, in the same run.
#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/bench_support.h"
#include "tools/sample_screens.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

using ss4bench::RunQuietly;
using ss4bench::workDir;

std::string ss4Thumbnailer;
std::vector<std::string> pixbufEnvironment;  // environ with the test caches in place

std::vector<std::string> Inherited()
{
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    return env;
}

// The caches gdk-pixbuf-thumbnailer needs to find the loader and to type the file by
// its name, made once in the working folder; an error text, or empty.
std::string PrepareGdkPixbuf()
{
    const fs::path mime = workDir / "data/mime";
    fs::create_directories(mime / "packages");
    fs::copy_file(SS4_MIME_XML, mime / "packages/ss4.xml");
    if (RunQuietly({"update-mime-database", mime.string()}, Inherited()) != 0) return "update-mime-database failed";
    std::vector<std::string> query = {SS4_QUERY_LOADERS};
    for (const auto& entry : fs::directory_iterator(SS4_SYSTEM_LOADERS)) {
        if (entry.path().extension() == ".so" && entry.path().filename() != "libpixbufloader-ss4.so") {
            query.push_back(entry.path().string());
        }
    }
    query.push_back(SS4_PIXBUF_MODULE);
    const fs::path cache = workDir / "loaders.cache";
    if (RunQuietly(query, Inherited(), cache.c_str()) != 0) return "gdk-pixbuf-query-loaders failed";

    const std::vector<std::pair<std::string, std::string>> overrides = {
        {"GDK_PIXBUF_MODULE_FILE", cache.string()},
        {"XDG_DATA_HOME", (workDir / "data").string()},
        {"XDG_DATA_DIRS", "/usr/share"},
        {"XDG_CACHE_HOME", (workDir / "cache").string()},
        {"GIO_USE_VFS", "local"},
    };
    for (const std::string& e : Inherited()) {
        bool replaced = false;
        for (const auto& [name, value] : overrides) replaced = replaced || e.rfind(name + "=", 0) == 0;
        if (!replaced) pixbufEnvironment.push_back(e);
    }
    for (const auto& [name, value] : overrides) pixbufEnvironment.push_back(name + "=" + value);
    return {};
}

fs::path ScreenFile()
{
    static const fs::path path = [] {
        const fs::path p = workDir / "photo.ss4";
        const auto screen = ss4::MakePhotoLike(1);
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(screen.data()),
                                                  static_cast<std::streamsize>(screen.size()));
        return p;
    }();
    return path;
}

void TimeThumbnails(benchmark::State& state, const std::vector<std::string>& argv, const std::vector<std::string>& env)
{
    const fs::path output = argv.back();
    std::error_code ignored;
    for (auto _ : state) {
        const int code = RunQuietly(argv, env);
        state.PauseTiming();
        if (code != 0 || !fs::exists(output)) {
            state.SkipWithError((argv[0] + " failed").c_str());
            break;
        }
        fs::remove(output, ignored);
        state.ResumeTiming();
    }
}

void BM_ThumbnailPixbuf(benchmark::State& state, int size)
{
    static const std::string problem = PrepareGdkPixbuf();
    if (!problem.empty()) {
        state.SkipWithError(problem.c_str());
        return;
    }
    TimeThumbnails(state, {"gdk-pixbuf-thumbnailer", "-s", std::to_string(size), ScreenFile().string(),
                           (workDir / "pixbuf.png").string()},
                   pixbufEnvironment);
}

void BM_ThumbnailSs4(benchmark::State& state, int size)
{
    TimeThumbnails(state, {ss4Thumbnailer, "-s", std::to_string(size), ScreenFile().string(),
                           (workDir / "ss4.png").string()},
                   Inherited());
}

}  // namespace

int main(int argc, char** argv)
{
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    ss4Thumbnailer = ((error ? fs::path(argv[0]) : self).parent_path() / "ss4-thumbnailer").string();

    std::vector<std::string> defaults = {"--benchmark_repetitions=9", "--benchmark_enable_random_interleaving=true",
                                         "--benchmark_min_time=0.2", "--benchmark_display_aggregates_only=true"};
    std::vector<char*> args = {argv[0]};
    for (std::string& d : defaults) args.push_back(d.data());
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;

    const char* tmp = std::getenv("TMPDIR");
    std::string base = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/ss4bench-thumbnail.XXXXXX";
    if (::mkdtemp(base.data()) == nullptr) {
        std::fprintf(stderr, "ss4bench-thumbnail: unable to make a working folder: %s\n", std::strerror(errno));
        return 1;
    }
    workDir = base;

    // 128 and 256 are the thumbnail sizes file managers ask for ("normal" and "large").
    for (int size : {128, 256}) {
        const std::string s = "/" + std::to_string(size);
        benchmark::RegisterBenchmark(("Thumbnail/pixbuf" + s).c_str(), BM_ThumbnailPixbuf, size)
            ->UseRealTime()->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Thumbnail/ss4-thumbnailer" + s).c_str(), BM_ThumbnailSs4, size)
            ->UseRealTime()->Unit(benchmark::kMillisecond);
    }
    benchmark::AddCustomContext("ss4-thumbnailer", ss4Thumbnailer);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fs::remove_all(workDir, error);
    return 0;
}
