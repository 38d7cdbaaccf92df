// Writing a whole file's bytes so that a failure never damages what was there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace ss4 {

enum class Overwrite { Replace, Refuse };

// Writes bytes to path. A regular file is written under a temporary name in the
// target's folder and renamed over the target only once it is complete, so a failure
// leaves an existing target as it was and no partial file under either name. A device
// or FIFO is written into instead; a link is followed to the file it names.
// With Overwrite::Refuse an existing target is never replaced (EEXIST).
// Returns false on any failure; systemError, if given, receives errno or 0.
bool WriteFileContents(std::span<const std::uint8_t> bytes, const std::filesystem::path& path,
                       Overwrite overwrite = Overwrite::Replace, int* systemError = nullptr);

}  // namespace ss4
