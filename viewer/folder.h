// The folder a shown file lives in, as the viewer leafs through it: which names count,
// their order, and the neighbour of a name. Pure functions over names and paths.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ss4view {

enum class LeafStep { Next, Previous, First, Last };

// Natural order: letters compared without regard to case, runs of digits by their
// value (shot2 before shot10). Names that differ only in case or in leading zeros
// still have a fixed order, so the order is total.
bool NaturalLess(std::string_view a, std::string_view b);

// Whether a name takes part in leafing: it ends in ".ss4" in any case and is not hidden.
bool IsListedScreenName(std::string_view name);

// The listed names in folder (empty: the current folder), in natural order, folders
// left out. Read from the disk at every call; empty when the folder cannot be read.
std::vector<std::string> ListScreens(const std::string& folder);

// The name reached from position by step in names (sorted by NaturalLess). position
// need not be in names: Next gives the first name after it, Previous the last before.
// Nothing when there is no such name (no wrap at either end).
std::optional<std::string> NeighbourScreen(const std::vector<std::string>& names, std::string_view position,
                                           LeafStep step);

}  // namespace ss4view
