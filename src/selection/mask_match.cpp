#include "selection/mask_match.h"

namespace znr {

bool MatchMask(std::string_view mask, std::string_view name) {
  const std::string_view m = mask.substr(0, 12);
  const std::string_view n = name.substr(0, 12);
  if (m == "*.*") return true;

  if (!m.empty() && m[0] == '=') {
    // Substring search; "?" and "*" are plain characters here. An empty
    // text is found at the start of any name but an empty one, so "=" alone
    // selects every non-empty name.
    if (n.empty()) return false;
    return n.find(m.substr(1)) != std::string_view::npos;
  }

  // Wildcard comparison. i and j are 0-based here; the rules were made for
  // 1-based positions, and the comments give them in those terms.
  const size_t ml = m.size(), nl = n.size();
  size_t i = 0, j = 0;
  for (;;) {
    if (i >= ml) {
      // Mask used up. Intended: the test is "position >= length", not ">",
      // so one character of the name may be left over at its end ("FOO"
      // matches "FOOX", "?" matches two-character names). Do not tighten it:
      // users' masks have always worked this way.
      if (j + 1 >= nl) return true;
      return n[j] == ' ';
    }
    if (j >= nl) return false;  // name used up before the mask
    // A "*" in the mask is compared as a character first, like any other.
    if (m[i] == n[j] || m[i] == '?') {  // "?" takes any one character, "." too
      ++i;
      ++j;
    } else if (m[i] == '*') {
      // Intended: "*" stops in front of the first "." or blank and never
      // moves past the last character of the name; the character it stops
      // at is left for the rest of the mask.
      while (n[j] != ' ' && n[j] != '.' && j + 1 < nl) ++j;
      ++i;
    } else {
      return false;
    }
  }
}

}  // namespace znr
