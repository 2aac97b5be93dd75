/*
 * Turns a command line into options and words by checking each argument against the program's rule
 * table. ParseToolOptions settles the name, then whether a value is allowed or needed, and files
 * the result under the long name even when a letter was typed. Callers must end with the returned
 * status unless it is kGoOn, since parsed may be only partly filled by then.
 */
#include "tool_options.h"

#include <cstdio>

#include "tool_text.h"

#ifndef ZNR_VERSION
#define ZNR_VERSION "1.20"
#endif

namespace znr::tools {

std::string ParsedOptions::Value(std::string_view name) const {
  auto it = given.find(name);
  // An absent option and one with an empty value look the same here; Has tells them apart.
  return it == given.end() ? std::string() : it->second;
}

std::vector<std::string> ParsedOptions::Values(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [option, value] : inOrder)
    if (option == name) values.push_back(value);
  return values;
}

std::string UnknownOptionText(std::string_view option) { return "unrecognized option '" + std::string(option) + "'"; }

int UsageError(const ToolText& tool, const std::string& text) {
  std::fprintf(stderr, "%s: %s\n%sTry '%s --help' for more information.\n", tool.name, ShownHostText(text).c_str(),
               tool.synopsis, tool.name);
  return kUsageStatus;
}

namespace {

const OptionRule* FindLong(const std::vector<OptionRule>& rules, std::string_view name) {
  // Names must match in full; shortened forms are not accepted.
  for (const OptionRule& s : rules)
    if (s.name == name) return &s;
  return nullptr;
}

const OptionRule* FindLetter(const std::vector<OptionRule>& rules, char letter) {
  for (const OptionRule& s : rules)
    if (s.letter && s.letter == letter) return &s;
  return nullptr;
}

}  // namespace

int ParseToolOptions(const ToolText& tool, const std::vector<OptionRule>& rules, int argc, char** argv,
                     ParsedOptions& parsed) {
  bool optionsEnd = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // A lone "-" is shorter than two characters and so counts as a word.
    if (optionsEnd || arg.size() < 2 || arg[0] != '-') {
      parsed.words.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnd = true;
      continue;
    }
    std::string name, value;
    bool hasValue = false;
    const OptionRule* rule = nullptr;
    if (arg[1] == '-') {
      name = arg.substr(2);
      // Splits at the first "=", so "--label=A=B" gives the value "A=B". "--label=" counts as
      // having a value, an empty one, and does not take the next word.
      if (size_t eq = name.find('='); eq != std::string::npos) {
        value = name.substr(eq + 1);
        name.resize(eq);
        hasValue = true;
      }
      rule = FindLong(rules, name);
      // Reached only when the table has no such name, so a program's own rule wins.
      if (!rule && (name == "help" || name == "version") && !hasValue) {
        if (name == "help") std::printf("%s%s", tool.synopsis, tool.help);
        else std::printf("%s (znr) %s\n", tool.name, ZNR_VERSION);
        return 0;
      }
    } else {
      // One letter, its value (if it takes one) joined or in the next word.
      rule = arg.size() >= 2 ? FindLetter(rules, arg[1]) : nullptr;
      if (!rule && arg == "-h") {
        std::printf("%s%s", tool.synopsis, tool.help);
        return 0;
      }
      if (rule && arg.size() > 2) {
        // Letters cannot be bundled: if x takes no value, "-xy" is reported as unknown.
        if (!rule->takesValue) rule = nullptr;
        else {
          value = arg.substr(2);
          hasValue = true;
        }
      }
      if (rule) name = std::string(rule->name);
    }
    if (!rule) return UsageError(tool, UnknownOptionText(arg));
    if (hasValue && !rule->takesValue) return UsageError(tool, "option '--" + name + "' doesn't allow an argument");
    if (rule->takesValue && !hasValue && !rule->valueOptional) {
      if (i + 1 >= argc) return UsageError(tool, "option '--" + name + "' requires an argument");
      // Takes the next word whatever it looks like, even "--" or another option.
      value = argv[++i];
    }
    // With "--label=A --label=B", given keeps B while inOrder keeps both.
    parsed.given[name] = value;
    parsed.inOrder.emplace_back(name, value);
  }
  return kGoOn;
}

}  // namespace znr::tools
