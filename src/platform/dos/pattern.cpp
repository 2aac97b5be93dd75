/*
 * Matches a name by splitting it and the pattern into base and extension, then comparing both as
 * blank-padded fields of 8 and 3 characters. The comparison is case-sensitive: "a" does not match
 * "A".
 */
#include "platform/dos/pattern.h"

#include <string>

#include "platform/dos/names.h"

namespace znr::dos {
namespace {

void SplitName(std::string_view name, std::string& base, std::string& ext) {
  if (name == "." || name == "..") {
    base = std::string(name);
    ext.clear();
    return;
  }
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) {
    base = std::string(name);
    ext.clear();
  } else {
    base = std::string(name.substr(0, dot));
    ext = std::string(name.substr(dot + 1));
  }
}

bool MatchField(const std::string& field, const std::string& pattern, size_t width) {
  for (size_t i = 0; i < width; ++i) {
    char p = i < pattern.size() ? pattern[i] : ' ';
    char c = i < field.size() ? field[i] : ' ';
    if (p == '*') return true;
    if (p == '?') continue;
    if (p != c) return false;
  }
  return field.size() <= width;
}

}  // namespace

// A trailing dot is not masked out, so "A." fails.
bool IsValidShortName(std::string_view name) {
  // Lower case is shown upper-cased; "." and ".." are a subdirectory's own.
  return (CheckShortName(name) & ~NameProblems(kNameLowerCase | kNameDotEntry)) == 0;
}

bool MatchesPattern(std::string_view name, std::string_view pattern) {
  std::string nb, ne, pb, pe;
  SplitName(name, nb, ne);
  SplitName(pattern, pb, pe);
  if (pattern.find('.') == std::string_view::npos) pe = "";
  // A pattern without an extension part matches only names without one.
  return MatchField(nb, pb, 8) && MatchField(ne, pe, 3);
}

}  // namespace znr::dos
