// The mask rules, example by example, including the ones that look odd.
#include "selection/mask_match.h"

#include <gtest/gtest.h>

namespace znr {
namespace {

// Runs MatchMask over a table of mask and name pairs and compares each answer with the expected
// one. The rows pin down three ways of matching: "*.*" accepts any name, a mask starting with "="
// looks for its text anywhere in the name, and other masks are compared character by character
// from the left. Several results differ from usual wildcard rules and are meant to stay that way.
struct MaskCase {
  const char* name;
  const char* mask;
  const char* file;
  bool want;
};

TEST(MatchMask, Rules) {
  // A star needs at least one character and stops before a dot or blank: "*" takes README but
  // leaves ".TXT" over, which is too much. One character may be left over, so "FOO" matches FOOX
  // but not FOOXY, and a blank ends the name, so "AB" matches "AB C". Mask and name are cut to 12
  // characters first, the "=" included: "=ABCDEFGHIJKL" loses its L and is found in XABCDEFGHIJK.
  // After "=", star and question mark are plain characters.
  const MaskCase cases[] = {
      {"*.* matches a name", "*.*", "LETTER.BAK", true},
      {"*.* matches the empty name", "*.*", "", true},
      {"*.* matches lower case", "*.*", "x.bak", true},
      {"*.BAK long base", "*.BAK", "LETTER.BAK", true},
      {"*.BAK short base", "*.BAK", "X.BAK", true},
      {"*.BAK other extension", "*.BAK", "LETTER.BAS", false},
      {"*.BAK lower case name", "*.BAK", "x.bak", false},
      {"* name without dot", "*", "README", true},
      {"* name with dot", "*", "README.TXT", false},
      {"* empty name", "*", "", false},
      {"* lower case", "*", "readme", true},
      {"A* two characters", "A*", "AB", true},
      {"A* three characters", "A*", "ABC", true},
      {"A* name used up", "A*", "A", false},
      {"*.B* wildcard extension", "*.B*", "A.BAK", true},
      {"FOO.* without extension", "FOO.*", "FOO", false},
      {"FOO.* with extension", "FOO.*", "FOO.TXT", true},
      {"plain text matches itself", "FOO", "FOO", true},
      {"plain text plus one character", "FOO", "FOOX", true},
      {"plain text plus two characters", "FOO", "FOOXY", false},
      {"plain text name too short", "FOO", "FO", false},
      {"one extension character left over", "FOO.BA", "FOO.BAK", true},
      {"? one character", "?", "A", true},
      {"? two characters", "?", "AB", true},
      {"? three characters", "?", "ABC", false},
      {"? lower case", "?", "a", true},
      {"?? one character", "??", "A", false},
      {"?? two characters", "??", "AB", true},
      {"?? three characters", "??", "ABC", true},
      {"?? four characters", "??", "ABCD", false},
      {"? takes a dot", "FOO?BAK", "FOO.BAK", true},
      {"=TMP inside", "=TMP", "MYTMP.DOC", true},
      {"=TMP whole", "=TMP", "TMP", true},
      {"=TMP at the end", "=TMP", "X.TMP", true},
      {"=TMP absent", "=TMP", "TEMP.DOC", false},
      {"=TMP case is compared", "=TMP", "x.tmp", false},
      {"=.BA across the dot", "=.BA", "A.BAK", true},
      {"= alone non-empty name", "=", "A", true},
      {"= alone empty name", "=", "", false},
      {"=* literal star present", "=*", "A*B", true},
      {"=* literal star absent", "=*", "AB.TXT", false},
      {"=? literal question mark", "=?", "AB", false},
      {"= text longer than name", "=ABCDEF", "ABC", false},
      {"empty mask empty name", "", "", true},
      {"empty mask one character", "", "A", true},
      {"empty mask two characters", "", "AB", false},
      {"mask cut to 12", "ABCDEFGH.TXTZZZ", "ABCDEFGH.TXT", true},
      {"name cut to 12", "ABCDEFGH.TXT", "ABCDEFGH.TXTQQQ", true},
      {"name cut to 12 keeps one extra", "ABCDEFGH.TX", "ABCDEFGH.TXTQQ", true},
      {"= mask cut to 12 (L dropped)", "=ABCDEFGHIJKL", "XABCDEFGHIJK", true},
      {"= name cut to 12", "=XYZ", "ABCDEFGHIJKLXYZ", false},
      {"star compared as a character first", "A*C", "A*C", true},
      {"star stops at the blank", "*", "AB C", true},
      {"star stops at the dot, rest mismatched", "*X", "AB.X", false},
      {"blank left over ends the match", "AB", "AB C", true},
      {"star never passes the last character", "*.", "ABC", false},
      {"mask longer than name", "ABCD", "ABC", false},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, so a changed rule
  // shows all the cases it affects.
  for (const auto& c : cases) EXPECT_EQ(MatchMask(c.mask, c.file), c.want) << c.name << ": '" << c.mask << "' vs '" << c.file << "'";
}

}  // namespace
}  // namespace znr
