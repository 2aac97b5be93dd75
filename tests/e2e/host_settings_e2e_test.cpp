// Bad host settings on a whole run: each is named once on standard error,
// and the run still does the whole job with the defaults.
#include <gtest/gtest.h>

#include "scenario.h"

namespace znr::test {
namespace {

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

TEST(HostSettingsEndToEnd, BadValuesAreNamedAndTheRunGoesOnWithTheDefaults) {
  Scenario s;
  Choice chosen = BakTmpOldChoice(s);
  size_t offers = 0;
  for (const auto& [label, names] : chosen) offers += names.size();
  ProgramRun r = s.Run({"*.BAK", "*.TMP", "=OLD", "/DRIVE=A"}, RunKeys(std::string(offers, 'Y')),
                       {{"ZNR_HEAP_KB", "abc"}, {"ZNR_EMS_KB", "lots"}, {"ZNR_XMS_KB", "-5"}, {"ESCDELAY", "fast"}});
  ASSERT_TRUE(Completed(s, r)) << r.out << r.err;
  // Once each, from ZNR itself: the catalog program it starts reads only the
  // drive settings and does not repeat them.
  for (const char* line : {"znr: ZNR_HEAP_KB=abc: not a whole number of kilobytes; 560 is used\n",
                           "znr: ZNR_EMS_KB=lots: not a whole number of kilobytes; 1024 is used\n",
                           "znr: ZNR_XMS_KB=-5: not a whole number of kilobytes; 4096 is used\n",
                           "znr: ESCDELAY=fast: not a whole number of milliseconds; 25 is used\n"})
    EXPECT_EQ(Occurrences(r.err, line), 1u) << line << "in:\n" << r.err;
  Checks c;
  CheckFinalState(s, chosen, "bad settings", c, true);
  for (const auto& v : c.violations) ADD_FAILURE() << v;
}

// Yes/no settings take the usual words either way; "no" and "false" are off.
// A run that chose nothing shows which: 3 with the exit status on, 0 off.
TEST(HostSettingsEndToEnd, YesNoWordsSwitchTheExitStatus) {
  struct Case {
    const char* name;
    const char* value;
    int status;
    const char* problem;  // a line on standard error, or ""
  } cases[] = {
      {"no", "no", 0, ""},
      {"false", "false", 0, ""},
      {"OFF", "OFF", 0, ""},
      {"yes", "yes", 3, ""},
      {"On", "On", 3, ""},
      {"a word it does not know", "sometimes", 0,
       "znr: ZNR_EXIT_STATUS=sometimes: not one of 1/yes/true/on or 0/no/false/off; off is used\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario s;
    ProgramRun r = s.Run({"*.BAK", "/DRIVE=A"}, std::string(10, 'N'), {{"ZNR_EXIT_STATUS", c.value}});
    EXPECT_EQ(r.exitCode, c.status) << r.out << r.err;
    if (*c.problem) EXPECT_EQ(Occurrences(r.err, c.problem), 1u) << r.err;
    else EXPECT_EQ(r.err.find("ZNR_EXIT_STATUS"), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace znr::test
