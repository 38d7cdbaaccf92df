// A link-time seam around open(2) (the test programs link with --wrap=open), so that a
// test can change a file at the exact moment the loader opens it: after its size was
// queried and before it is read. The core itself is not changed for this.
#pragma once

#include <filesystem>
#include <functional>

namespace ss4::test {

// The next open of exactly this path first runs action (once).
void BeforeNextOpen(const std::filesystem::path& path, std::function<void()> action);

// Whether the armed action has run.
bool OpenActionRan();

}  // namespace ss4::test
