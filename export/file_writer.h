// Writing a whole file's bytes so that a failure never damages what was there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "screen/failure.h"

namespace ss4 {

enum class Overwrite { Replace, Refuse };

// Writes bytes to path. A regular file is written into an unnamed file in the target's
// folder (a hidden temporary where the file system has none), which is named only once
// it is complete (and synced, when it replaces one): linked to the name when that is
// new, renamed over the target otherwise. A failure or a kill leaves an existing target
// as it was and no partial file under any name.
// An existing file that the user may not write is an error and is left alone (EACCES,
// EROFS); so is one without its owner's write bit, for root too. One that the rename
// would not keep as it is (other hard links, an owner or group other than a new file
// would get, an ACL) is rewritten in place instead, after its old bytes were copied to a
// synced backup beside it (".NAME.<hex>.bak", removed once the new bytes are on disk);
// when no backup can be written (a full disk, a folder that takes no new file) the save
// fails before the file is touched. A device or FIFO is written into; a link is
// followed to the file it names; permissions are kept.
// With Overwrite::Refuse an existing target is never replaced (OutputExists).
// Any other failure is UnableToWrite with the system's reason, or with words of ours
// that include it.
Failure WriteFileContents(std::span<const std::uint8_t> bytes, const std::filesystem::path& path,
                          Overwrite overwrite = Overwrite::Replace);

}  // namespace ss4
