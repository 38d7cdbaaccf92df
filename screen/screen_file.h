// Reading a screen file from disk, with the checks in their fixed order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace ss4 {

enum class LoadError { None, WrongSize, MemoryError, UnableToRead };

struct LoadMessage {
    std::string_view title;
    std::string_view text;
};

// The title and text the user is shown for a failed load.
LoadMessage MessageFor(LoadError error);

struct LoadResult {
    LoadError error = LoadError::None;
    int systemError = 0;  // errno where the system gave a reason, else 0
    bool Ok() const { return error == LoadError::None; }
};

// The size of a regular file; -1 when the path names nothing (missing, empty, a
// dangling or looping link) and -2 for anything that is not a regular file (a folder,
// a FIFO, a device), so that the size check refuses those without opening them.
std::int64_t QueryFileSize(const std::filesystem::path& path);

// Whether the whole file is kept (the viewer) or only the bytes a picture needs
// (the tools, so that a huge file is never read whole).
enum class ReadExtent { WholeFile, PictureOnly };

// Buffers of 2^31 bytes or more are never attempted: the viewer's buffer length is a
// signed 32-bit number.
inline constexpr std::int64_t MAX_WHOLE_FILE_SIZE = (std::int64_t{1} << 31) - 1;

using ScreenData = std::optional<std::vector<std::uint8_t>>;

// Size query, size check, buffer re-size, open, read - in that order. Afterwards,
// on success screenSize is the file's size and screenData holds the file (or its
// first RENDER_INPUT_SIZE bytes); on failure screenSize is -1 and screenData is
// untouched ("wrong size"), absent ("Memory error") or re-sized ("unable to read").
LoadResult ReadScreenFile(const std::filesystem::path& path, ScreenData& screenData,
                          std::int64_t& screenSize, ReadExtent extent = ReadExtent::WholeFile);

}  // namespace ss4
