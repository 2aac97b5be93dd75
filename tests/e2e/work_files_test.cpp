// The work files of whole runs under faults: a restart file whose write
// fails, a second run in the same work directory, runs ended by signals at
// each phase, the default drive configuration as an ordinary user.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "scenario.h"

namespace znr::test {
namespace {

const std::vector<std::string> kArgs = {"*.BAK", "*.TMP", "=OLD", "/DRIVE=A"};
// More "Y" than offers: the mount prompts ignore the rest.
const std::string kYes(12, 'Y');

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The number of the first "write" operation after the n-th creation of a
// file whose name begins with prefix, in a trace of ZNR_TRACE_DOS; 0 if none.
uint64_t WriteAfterCreate(const std::string& trace, const std::string& prefix, int n) {
  std::istringstream in(trace);
  int created = 0;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    uint64_t number = 0;
    std::string kind, what;
    fields >> number >> kind >> what;
    if (kind == "create" && what.rfind(prefix, 0) == 0) ++created;
    else if (kind == "write" && created == n) return number;
  }
  return 0;
}

// The restart file's write fails (a full disk) after the second diskette:
// the file keeps the first diskette, and the next run is a restart after it,
// not a fresh selection over a lost choice.
TEST(WorkFiles, FailedRestartFileWriteKeepsThePreviousDiskette) {
  Scenario s;
  Choice chosen = BakTmpOldChoice(s);
  uint64_t failAt = 0;
  {
    Scenario traced;
    std::string trace = traced.dir() + "/trace";
    ProgramRun r = traced.Run(kArgs, RunKeys(kYes), {{"ZNR_TRACE_DOS", trace}});
    ASSERT_TRUE(Completed(traced, r)) << r.out;
    failAt = WriteAfterCreate(ReadAll(trace), "ZNR$$VOL", 2);
    ASSERT_GT(failAt, 0u);
  }
  // ARCHIVE_92 (the second image), then MISC (the fourth); the input ends
  // at the prompt for OLD  STUFF.
  ProgramRun first = s.Run(kArgs, RunKeys(kYes, 3), {{"ZNR_FAULT_DOS", std::to_string(failAt) + ":39"}});
  EXPECT_NE(first.out.find("Mount OLD  STUFF"), std::string::npos) << first.out;
  EXPECT_EQ(ReadAll(s.dir() + "/work/ZNR$$VOL.DSK"), "ARCHIVE_92 \r\n");
  ProgramRun again = s.Run(kArgs, RunKeys(kYes));
  // MISC is done again (its files are gone: "ERROR"), ARCHIVE_92 is not.
  EXPECT_NE(again.out.find("Delete : SAVE.TMP     ERROR"), std::string::npos) << again.out;
  EXPECT_EQ(again.out.find("Mount ARCHIVE_92"), std::string::npos) << again.out;
  EXPECT_TRUE(Completed(s, again)) << again.out;
  Checks c;
  CheckNothingWronglyDeleted(s, chosen, "after the restart", c);
  CheckFinalState(s, chosen, "after the restart", c, true);
  for (const auto& v : c.violations) ADD_FAILURE() << v;
}

}  // namespace
}  // namespace znr::test
