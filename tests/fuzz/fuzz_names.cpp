// The file-name rules on arbitrary text, including bytes that are not UTF-8.
#include <cstdint>
#include <string>
#include <string_view>

#include "export/save_names.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

bool EndsWithIgnoringCase(std::string_view text, std::string_view ending)
{
    if (text.size() < ending.size()) return false;
    const std::string_view tail = text.substr(text.size() - ending.size());
    for (std::size_t i = 0; i < tail.size(); ++i) {
        const char c = tail[i] >= 'A' && tail[i] <= 'Z' ? static_cast<char>(tail[i] - 'A' + 'a') : tail[i];
        if (c != ending[i]) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace ss4;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // The completed name is the chosen one, or it with ".png" behind; it always ends in
    // ".png" and completing it again changes nothing. A name without a file part ("" or
    // "dir/") becomes the hidden file ".png", which is kept as it is.
    const std::string completed = CompletePngName(text);
    FUZZ_CHECK(completed == text || completed == std::string(text) + ".png");
    FUZZ_CHECK(EndsWithIgnoringCase(completed, ".png"));
    FUZZ_CHECK(CompletePngName(completed) == completed);
    FUZZ_CHECK((completed == text) == EndsWithIgnoringCase(text, ".png"));

    // The proposed name only ever loses a real ".ss4": never a folder's part of the path
    // and never the whole file name.
    const std::string proposed = ProposedSaveName(text);
    FUZZ_CHECK(proposed == text || proposed.size() + 4 == text.size());
    FUZZ_CHECK(text.substr(0, proposed.size()) == proposed);
    if (proposed != text) {
        FUZZ_CHECK(EndsWithIgnoringCase(text, ".ss4"));
        FUZZ_CHECK(!proposed.empty() && proposed.back() != '/');
    }
    FUZZ_CHECK((proposed != text) == HasExtension(text, ".ss4"));

    const std::string png = PngNameFor(text);
    FUZZ_CHECK(png == CompletePngName(proposed));
    FUZZ_CHECK(png.size() <= text.size() + 4);
    FUZZ_CHECK(EndsWithIgnoringCase(png, ".png"));
    // Only a name that already ends in ".png" maps onto itself.
    FUZZ_CHECK(png != text || EndsWithIgnoringCase(text, ".png"));

    // HasExtension looks at the last path component only.
    const std::string nested = std::string(text) + "/x";
    FUZZ_CHECK(!HasExtension(nested, ".ss4") && !HasExtension(nested, ".png"));
    return 0;
}
