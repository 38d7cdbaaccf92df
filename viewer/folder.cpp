#include "viewer/folder.h"

#include <QChar>
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "export/save_names.h"

namespace ss4view {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// One character of a name as a code point. Bytes that are not valid UTF-8 stand for
// themselves above the Unicode range, so every name still compares in a fixed way.
char32_t NextCodePoint(std::string_view text, std::size_t& at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || at + static_cast<std::size_t>(length) > text.size()) {
        ++at;
        return 0x110000 + lead;
    }
    char32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (int i = 1; i < length; ++i) {
        const unsigned char next = byte(at + static_cast<std::size_t>(i));
        if ((next >> 6) != 0x2) {
            ++at;
            return 0x110000 + lead;
        }
        code = (code << 6) | (next & 0x3F);
    }
    at += static_cast<std::size_t>(length);
    return code;
}

char32_t Folded(char32_t code) { return code < 0x110000 ? QChar::toCaseFolded(code) : code; }

// Compares the digit runs that start at ia and ib by value and moves past them; ties
// on value are left for the caller's final tie-break.
int CompareNumbers(std::string_view a, std::size_t& ia, std::string_view b, std::size_t& ib)
{
    const auto run = [](std::string_view text, std::size_t& at) {
        while (at < text.size() && text[at] == '0' && at + 1 < text.size() && IsDigit(text[at + 1])) ++at;
        const std::size_t start = at;
        while (at < text.size() && IsDigit(text[at])) ++at;
        return text.substr(start, at - start);
    };
    const std::string_view x = run(a, ia);
    const std::string_view y = run(b, ib);
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    return x.compare(y) < 0 ? -1 : x.compare(y) > 0 ? 1 : 0;
}

}  // namespace

bool NaturalLess(std::string_view a, std::string_view b)
{
    std::size_t ia = 0, ib = 0;
    while (ia < a.size() && ib < b.size()) {
        if (IsDigit(a[ia]) && IsDigit(b[ib])) {
            if (const int order = CompareNumbers(a, ia, b, ib); order != 0) return order < 0;
            continue;
        }
        const char32_t x = Folded(NextCodePoint(a, ia));
        const char32_t y = Folded(NextCodePoint(b, ib));
        if (x != y) return x < y;
    }
    if ((ia < a.size()) != (ib < b.size())) return ib < b.size();
    // Equal but for case or leading zeros: the bytes decide.
    return a < b;
}

bool IsListedScreenName(std::string_view name)
{
    return !name.empty() && name.front() != '.' && ss4::HasExtension(name, ".ss4");
}

std::vector<std::string> ListScreens(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    std::filesystem::directory_iterator it(folder.empty() ? std::filesystem::path(".") : std::filesystem::path(folder),
                                           error);
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        std::string name = it->path().filename().native();
        if (!IsListedScreenName(name)) continue;
        std::error_code typeError;
        // A link counts as what it points to; a dangling one stays, and loading it says so.
        if (it->is_directory(typeError)) continue;
        names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end(), [](const std::string& x, const std::string& y) { return NaturalLess(x, y); });
    return names;
}

std::optional<std::string> NeighbourScreen(const std::vector<std::string>& names, std::string_view position,
                                           LeafStep step)
{
    if (names.empty()) return std::nullopt;
    const auto less = [](std::string_view x, std::string_view y) { return NaturalLess(x, y); };
    switch (step) {
    case LeafStep::First: return names.front();
    case LeafStep::Last: return names.back();
    case LeafStep::Next: {
        const auto it = std::upper_bound(names.begin(), names.end(), position, less);
        if (it == names.end()) return std::nullopt;
        return *it;
    }
    case LeafStep::Previous: {
        const auto it = std::lower_bound(names.begin(), names.end(), position, less);
        if (it == names.begin()) return std::nullopt;
        return *std::prev(it);
    }
    }
    return std::nullopt;
}

}  // namespace ss4view
