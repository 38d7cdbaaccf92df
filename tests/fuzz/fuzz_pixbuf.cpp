// The gdk-pixbuf loader on arbitrary bytes in arbitrary chunks: the first input byte
// picks the largest chunk (1 to 32768 bytes) and whether the size callback answers
// 0x0, the next two seed the chunk sizes, the rest is the file (and, when that is
// short, the file repeated into a screen). The loader must give the decoder's picture
// exactly when the file is long enough, "wrong size" otherwise, and nothing after a
// 0x0 answer; the whole-file entry point must agree.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "plugins/gdk-pixbuf/pixbuf_loader.h"
#include "screen/format.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using namespace ss4;

struct Calls {
    bool stopAtSize = false;
    int sizeCalls = 0;
    int prepared = 0;
    int updated = 0;
    GdkPixbuf* pixbuf = nullptr;
};

void OnSize(gint* width, gint* height, gpointer data)
{
    auto& calls = *static_cast<Calls*>(data);
    ++calls.sizeCalls;
    FUZZ_CHECK(*width == 256 && *height == 192);
    if (calls.stopAtSize) *width = *height = 0;
}

void OnPrepared(GdkPixbuf* pixbuf, GdkPixbufAnimation*, gpointer data)
{
    auto& calls = *static_cast<Calls*>(data);
    ++calls.prepared;
    calls.pixbuf = static_cast<GdkPixbuf*>(g_object_ref(pixbuf));
}

void OnUpdated(GdkPixbuf* pixbuf, int x, int y, int width, int height, gpointer data)
{
    auto& calls = *static_cast<Calls*>(data);
    ++calls.updated;
    FUZZ_CHECK(pixbuf == calls.pixbuf && x == 0 && y == 0 && width == 256 && height == 192);
}

FUZZ_NO_COVERAGE void CheckPicture(GdkPixbuf* pixbuf, std::span<const std::uint8_t> file)
{
    FUZZ_CHECK(pixbuf != nullptr);
    FUZZ_CHECK(gdk_pixbuf_get_width(pixbuf) == 256 && gdk_pixbuf_get_height(pixbuf) == 192);
    FUZZ_CHECK(!gdk_pixbuf_get_has_alpha(pixbuf) && gdk_pixbuf_get_n_channels(pixbuf) == 3);
    FUZZ_CHECK(gdk_pixbuf_get_rowstride(pixbuf) == 256 * 3);
    FUZZ_CHECK(fuzz::MatchesClosedRule(file, 1, gdk_pixbuf_read_pixels(pixbuf)));
}

void CheckLoad(std::span<const std::uint8_t> file, bool stopAtSize, unsigned maxChunk, std::uint32_t seed)
{
    GdkPixbufModule module{};
    fill_vtable(&module);
    Calls calls;
    calls.stopAtSize = stopAtSize;
    GError* error = nullptr;
    gpointer context = module.begin_load(OnSize, OnPrepared, OnUpdated, &calls, &error);
    FUZZ_CHECK(context != nullptr && error == nullptr);
    std::uint32_t state = seed | 1U;
    for (std::size_t at = 0; at < file.size();) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        const std::size_t chunk = std::min<std::size_t>(1 + state % maxChunk, file.size() - at);
        FUZZ_CHECK(module.load_increment(context, file.data() + at, static_cast<guint>(chunk), &error));
        at += chunk;
    }
    const bool ok = module.stop_load(context, &error);
    const bool longEnough = static_cast<std::int64_t>(file.size()) >= MIN_SCREEN_FILE_SIZE;
    FUZZ_CHECK(ok == longEnough);
    FUZZ_CHECK(calls.sizeCalls == (longEnough ? 1 : 0));
    if (!longEnough) {
        FUZZ_CHECK(error != nullptr && std::strcmp(error->message, "wrong size") == 0);
        g_error_free(error);
    } else {
        FUZZ_CHECK(error == nullptr);
    }
    if (longEnough && !stopAtSize) {
        FUZZ_CHECK(calls.prepared == 1 && calls.updated == 1);
        CheckPicture(calls.pixbuf, file);
    } else {
        FUZZ_CHECK(calls.prepared == 0 && calls.updated == 0);
    }
    if (calls.pixbuf != nullptr) g_object_unref(calls.pixbuf);

    // The whole-file entry point, on the same bytes as a file.
    std::vector<std::uint8_t> copy(file.begin(), file.end());
    FILE* in = copy.empty() ? std::fopen("/dev/null", "rb") : fmemopen(copy.data(), copy.size(), "rb");
    FUZZ_CHECK(in != nullptr);
    GdkPixbuf* whole = module.load(in, nullptr);
    std::fclose(in);
    FUZZ_CHECK((whole != nullptr) == longEnough);
    if (whole != nullptr) {
        CheckPicture(whole, file);
        g_object_unref(whole);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3) return 0;
    const bool stopAtSize = (data[0] & 1U) != 0;
    const unsigned maxChunk = 1U << ((data[0] >> 1) % 16);
    const std::uint32_t seed = data[1] | (data[2] << 8);
    const std::span<const std::uint8_t> file(data + 3, size - 3);
    CheckLoad(file, stopAtSize, maxChunk, seed);
    if (!file.empty() && static_cast<std::int64_t>(file.size()) < MIN_SCREEN_FILE_SIZE) {
        CheckLoad(fuzz::ScreenFrom(file), stopAtSize, maxChunk, seed);
    }
    return 0;
}
