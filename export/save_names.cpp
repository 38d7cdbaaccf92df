#include "export/save_names.h"

namespace ss4 {
namespace {

constexpr char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view LastComponent(std::string_view path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool EndsWithIgnoringCase(std::string_view text, std::string_view ending)
{
    if (text.size() < ending.size()) return false;
    const std::string_view tail = text.substr(text.size() - ending.size());
    for (std::size_t i = 0; i < tail.size(); ++i) {
        if (AsciiLower(tail[i]) != AsciiLower(ending[i])) return false;
    }
    return true;
}

}  // namespace

bool HasExtension(std::string_view path, std::string_view extension)
{
    const std::string_view name = LastComponent(path);
    return name.size() > extension.size() && EndsWithIgnoringCase(name, extension);
}

std::string ProposedSaveName(std::string_view currentFile)
{
    constexpr std::string_view ext = ".ss4";
    if (HasExtension(currentFile, ext)) currentFile.remove_suffix(ext.size());
    return std::string(currentFile);
}

std::string CompletePngName(std::string_view chosen)
{
    std::string name(chosen);
    // A name that is just ".png" ends in it too: the user chose that hidden name.
    if (!EndsWithIgnoringCase(LastComponent(name), ".png")) name += ".png";
    return name;
}

std::string PngNameFor(std::string_view screenPath)
{
    return CompletePngName(ProposedSaveName(screenPath));
}

}  // namespace ss4
