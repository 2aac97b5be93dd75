// GNU-style options of the companion programs, read one way for all of
// them: "--name", "--name=VALUE" or "--name VALUE", "-x" for the options
// that have a letter, "--" ends the options. A word that does not begin
// with "-" (a mask, "/DRIVE=A", a file) is a word of the program's own and
// keeps its place among the others. --help and --version are every
// program's; a bad option ends the program with its usage on standard
// error and exit status 2.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace znr::tools {

// What a program says of itself.
struct ToolText {
  const char* name;      // "znrplan"
  const char* synopsis;  // the "Usage: ..." lines, each ending in a newline
  const char* help;      // the rest of the --help text
};

struct OptionRule {
  std::string_view name;  // without the leading "--"
  char letter = 0;        // the one-letter form, 0 for none
  bool takesValue = false;
  // With takesValue: the value may be left out ("--name"); it is then only
  // ever given as "--name=VALUE", never taken from the next word.
  bool valueOptional = false;
};

struct ParsedOptions {
  std::map<std::string, std::string, std::less<>> given;  // name -> last value ("" for a flag)
  std::vector<std::pair<std::string, std::string>> inOrder;  // every option given, repeats too
  std::vector<std::string> words;                         // everything else, in order

  bool Has(std::string_view name) const { return given.count(name) != 0; }
  std::string Value(std::string_view name) const;
  // Every value of an option that may be repeated, in the order given.
  std::vector<std::string> Values(std::string_view name) const;
};

// The exit status of a usage error.
constexpr int kUsageStatus = 2;
// Signals that ParseToolOptions found nothing that ends the program.
constexpr int kGoOn = -1;

// Reads argv[1..argc). Returns kGoOn with the options and words, or the
// status to end with: 0 after --help or --version (written to standard
// output), kUsageStatus after a bad option (reported by UsageError).
int ParseToolOptions(const ToolText& tool, const std::vector<OptionRule>& rules, int argc, char** argv,
                     ParsedOptions& parsed);

// "NAME: TEXT", the synopsis and where to read more, on standard error;
// returns kUsageStatus for the program to end with.
int UsageError(const ToolText& tool, const std::string& text);

// The one wording of an option that no companion knows.
std::string UnknownOptionText(std::string_view option);

}  // namespace znr::tools
