#include "platform/runtime/host_settings.h"

#include <cctype>

extern char** environ;

#include "platform/dos/names.h"

namespace znr::rt {
namespace {

// What a value above the range means: a mistake (the default is used), or a
// wish for as much as there is (the maximum is used).
enum class AboveMaximum { kDefault, kHeld };

struct NumberRule {
  uint32_t fallback;
  uint32_t minimum;
  uint32_t maximum;
  AboveMaximum above;
  const char* unit;  // "kilobytes", or "" for a plain count
};

const std::string* Find(const Environment& env, const std::string& name) {
  auto it = env.find(name);
  return it == env.end() ? nullptr : &it->second;
}

// The value as it can stand in one line of text: control characters shown
// as '?', long values cut.
std::string Shown(std::string_view value) {
  constexpr size_t kLongest = 60;
  std::string out;
  for (size_t i = 0; i < value.size() && i < kLongest; ++i) {
    unsigned char c = static_cast<unsigned char>(value[i]);
    out += c < 32 || c == 127 ? '?' : char(c);
  }
  if (value.size() > kLongest) out += "...";
  return out;
}

void Problem(std::vector<SettingProblem>& problems, const std::string& name, std::string_view value,
             const std::string& what) {
  problems.push_back({name, name + "=" + Shown(value) + ": " + what});
}

std::string Units(uint32_t n, const char* unit) {
  return *unit ? std::to_string(n) + " " + unit : std::to_string(n);
}

// A decimal number without sign or blanks; unset or empty gives the fallback
// without a problem.
uint32_t ReadNumber(const Environment& env, const std::string& name, const NumberRule& rule,
                    std::vector<SettingProblem>& problems) {
  const std::string* v = Find(env, name);
  if (!v || v->empty()) return rule.fallback;
  uint64_t n = 0;
  for (char c : *v) {
    if (c < '0' || c > '9') {
      std::string what = *rule.unit ? std::string("not a whole number of ") + rule.unit : "not a whole number";
      Problem(problems, name, *v, what + "; " + std::to_string(rule.fallback) + " is used");
      return rule.fallback;
    }
    n = n * 10 + uint64_t(c - '0');
    if (n > uint64_t(UINT32_MAX) + 1) n = uint64_t(UINT32_MAX) + 1;  // far enough above any maximum
  }
  if (n < rule.minimum) {
    Problem(problems, name, *v,
            "less than " + Units(rule.minimum, rule.unit) + "; " + std::to_string(rule.fallback) + " is used");
    return rule.fallback;
  }
  if (n > rule.maximum) {
    uint32_t used = rule.above == AboveMaximum::kHeld ? rule.maximum : rule.fallback;
    Problem(problems, name, *v,
            "more than " + Units(rule.maximum, rule.unit) + "; " + std::to_string(used) + " is used");
    return used;
  }
  return uint32_t(n);
}

// A yes/no setting: 1/yes/true/on or 0/no/false/off, in any case; unset or
// empty gives the fallback without a problem, anything else the fallback
// with one.
bool ReadFlag(const Environment& env, const std::string& name, bool fallback, std::vector<SettingProblem>& problems) {
  const std::string* v = Find(env, name);
  if (!v || v->empty()) return fallback;
  std::string word;
  for (char c : *v) word += char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  for (const char* yes : {"1", "yes", "true", "on"})
    if (word == yes) return true;
  for (const char* no : {"0", "no", "false", "off"})
    if (word == no) return false;
  Problem(problems, name, *v,
          std::string("not one of 1/yes/true/on or 0/no/false/off; ") + (fallback ? "on" : "off") + " is used");
  return fallback;
}

std::string ReadText(const Environment& env, const std::string& name) {
  const std::string* v = Find(env, name);
  return v ? *v : std::string();
}

void ReadDrive(const Environment& env, char letter, DriveSettings& drive, std::vector<SettingProblem>& problems) {
  const std::string x(1, letter);
  const std::string* medium = Find(env, "ZNR_DRIVE_" + x);
  // C: is the host root unless the variable says otherwise (set and empty: no C:).
  drive.medium = medium ? *medium : letter == 'C' ? "/" : "";
  drive.builtIn = !medium && letter == 'C';
  std::string label = ReadText(env, "ZNR_LABEL_" + x);
  if (label.size() > kMaximumLabelLength) {
    std::string kept = label.substr(0, kMaximumLabelLength);
    Problem(problems, "ZNR_LABEL_" + x, label,
            "longer than " + std::to_string(kMaximumLabelLength) + " characters; \"" + Shown(kept) + "\" is used");
    label = kept;
  }
  drive.label = label;
  drive.image = ReadNumber(env, "ZNR_IMAGE_" + x, {1, 1, UINT32_MAX, AboveMaximum::kDefault, ""}, problems);
}

// A list of DOS directories separated by ";": each a full DOS path ("D:",
// "D:\TOOLS"); anything else is named in a problem and left out.
std::vector<std::string> ReadDosPath(const Environment& env, std::vector<SettingProblem>& problems) {
  std::vector<std::string> out;
  const std::string value = ReadText(env, "ZNR_DOS_PATH");
  size_t start = 0;
  while (start <= value.size()) {
    size_t end = value.find(';', start);
    if (end == std::string::npos) end = value.size();
    std::string entry = value.substr(start, end - start);
    start = end + 1;
    if (entry.empty()) continue;
    bool dosForm = entry.size() >= 2 && entry[1] == ':' && std::isalpha(static_cast<unsigned char>(entry[0])) &&
                   entry.find('/') == std::string::npos;
    if (dosForm) out.push_back(dos::AsciiUpper(entry));
    else Problem(problems, "ZNR_DOS_PATH", value, entry + " is not a DOS directory (such as D:\\TOOLS); it is left out");
  }
  return out;
}

HostSettings kept;

}  // namespace

const DriveSettings& HostSettings::Drive(char letter) const {
  return drives[size_t(dos::DriveIndex(letter))];
}

HostSettingsReading ReadHostSettings(const Environment& env) {
  HostSettingsReading r;
  HostSettings& s = r.settings;
  auto& problems = r.problems;
  s.heapKb = ReadNumber(env, "ZNR_HEAP_KB",
                        {kDefaultHeapKb, kMinimumHeapKb, kMaximumHeapKb, AboveMaximum::kDefault, "kilobytes"}, problems);
  s.emsKb = ReadNumber(env, "ZNR_EMS_KB", {kDefaultEmsKb, 0, kMaximumEmsKb, AboveMaximum::kHeld, "kilobytes"}, problems);
  s.xmsKb = ReadNumber(env, "ZNR_XMS_KB", {kDefaultXmsKb, 0, kMaximumXmsKb, AboveMaximum::kHeld, "kilobytes"}, problems);
  s.term = ReadText(env, "TERM");
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    s.locale = ReadText(env, name);
    if (!s.locale.empty()) break;
  }
  s.escDelay = std::chrono::milliseconds(ReadNumber(
      env, "ESCDELAY",
      {uint32_t(kDefaultEscDelay.count()), 0, uint32_t(kMaximumEscDelay.count()), AboveMaximum::kHeld, "milliseconds"},
      problems));
  s.monochrome = ReadFlag(env, "ZNR_MONOCHROME", false, problems);
  s.noColour = !ReadText(env, "NO_COLOR").empty();
  s.journalPath = ReadText(env, "ZNR_LOG");
  s.exitStatus = ReadFlag(env, "ZNR_EXIT_STATUS", false, problems);
  s.dosTimeoutSeconds = ReadNumber(
      env, "ZNR_DOS_TIMEOUT",
      {kDefaultDosTimeoutSeconds, 1, kMaximumDosTimeoutSeconds, AboveMaximum::kHeld, "seconds"}, problems);
  s.dosRunner = ReadText(env, "ZNR_DOSRUN");
  s.dosKeepPc = ReadFlag(env, "ZNR_DOS_KEEP_PC", true, problems);
  s.dosPath = ReadDosPath(env, problems);
  s.verify = ReadFlag(env, "ZNR_VERIFY", false, problems);
  // A guard asked for stays on: a value that is not a number, or more copies
  // than any collection holds, asks for the most, which keeps every file.
  const uint32_t copiesAskedFor = Find(env, "ZNR_MIN_COPIES") && !Find(env, "ZNR_MIN_COPIES")->empty()
                                      ? kMaximumMinCopies : 0;
  s.minCopies = ReadNumber(env, "ZNR_MIN_COPIES", {copiesAskedFor, 0, kMaximumMinCopies, AboveMaximum::kHeld, ""},
                           problems);
  s.changerAuto = ReadFlag(env, "ZNR_CHANGER_AUTO", true, problems);
  s.quarantine = ReadText(env, "ZNR_QUARANTINE");
  for (char letter = 'A'; letter <= 'Z'; ++letter) ReadDrive(env, letter, s.drives[size_t(letter - 'A')], problems);
  return r;
}

Environment ProcessEnvironment() {
  Environment env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv = *e;
    auto eq = kv.find('=');
    if (eq == std::string_view::npos) continue;
    // The first of two entries with one name is the one getenv() finds.
    env.emplace(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
  }
  return env;
}

std::vector<std::string> ProblemTexts(const std::vector<SettingProblem>& problems) {
  std::vector<std::string> texts;
  for (const auto& p : problems) texts.push_back(p.text);
  return texts;
}

const HostSettings& HostSettingsInUse() { return kept; }
void KeepHostSettings(const HostSettings& settings) { kept = settings; }

}  // namespace znr::rt
