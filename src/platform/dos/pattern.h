// DOS matching of 8.3 names against search patterns with "?" and "*", as
// function 4Eh (find first) matches them.
#pragma once

#include <string_view>

namespace znr::dos {

// DOS matching of an 8.3 name against an 8.3 pattern with "?" and "*".
bool MatchesPattern(std::string_view name, std::string_view pattern);
// A name MS-DOS could show: 1–8 name characters, optional dot and 1–3
// extension characters, no forbidden character. "." and ".." count.
bool IsValidShortName(std::string_view name);

}  // namespace znr::dos
