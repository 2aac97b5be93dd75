// Whether a catalogued file name answers a command-line mask.
#pragma once

#include <string_view>

namespace znr {

// Three kinds of mask: "*.*" (everything), "=text" (text occurs in the name)
// and a wildcard mask with "?" and "*" over the 8.3 name. Both strings are
// cut to 12 characters first; no case is folded. Pure, no state.
bool MatchMask(std::string_view mask, std::string_view name);

}  // namespace znr
