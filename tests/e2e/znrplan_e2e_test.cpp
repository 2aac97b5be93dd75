// The planning companion on the demo collection, together with znr: the
// plan of a fresh run is the order the run asks in, a pending run left by
// Esc at the second diskette shows what is left, and a selection written by
// the companion is carried out by znr as a restart.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "scenario.h"
#include "selection/selection_record.h"
#include "test_env.h"

namespace znr::test {
namespace {

const std::vector<std::string> kMasks = {"*.BAK", "*.TMP", "=OLD"};
const std::string kAllYes(10, 'Y');

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

ProgramRun Plan(const Scenario& s, std::vector<std::string> args) {
  return s.Run(args, "", {}, 60, {"znrplan", 0, 0});
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The labels of the plan's diskette lines, in their order.
std::vector<std::string> PlanLabels(const std::string& plan) {
  std::vector<std::string> labels;
  for (const auto& line : Lines(plan))
    if (line.rfind("TOTAL\t", 0) != 0) labels.push_back(line.substr(0, line.find('\t')));
  return labels;
}

// The labels of the mount checks a journal records as accepted, in order.
std::vector<std::string> AcceptedMounts(const std::string& journal) {
  std::vector<std::string> labels;
  for (const auto& line : Lines(journal)) {
    if (line.find("\tmount\t") == std::string::npos || line.size() < 9 || line.substr(line.size() - 9) != "\taccepted")
      continue;
    size_t from = line.find("\tmount\t") + 7;
    labels.push_back(line.substr(from, line.find('\t', from) - from));
  }
  return labels;
}

TEST(ZnrPlanEndToEnd, ThePlanIsTheOrderTheRunAsksIn) {
  Scenario s;
  ProgramRun plan = Plan(s, kMasks);
  ASSERT_EQ(plan.exitCode, 0) << plan.err;
  // The demo catalog's sizes of the chosen files, diskette by diskette.
  EXPECT_EQ(plan.out,
            "ARCHIVE_92\t3\t25412\nMISC\t2\t40100\nOLD  STUFF\t2\t7500\nPROJECTS\t3\t15000\nTOTAL\t10\t88012\t4\n");

  std::string log = s.dir() + "/journal.log";
  std::vector<std::string> args = kMasks;
  args.push_back("/DRIVE=A");
  ProgramRun run = s.Run(args, RunKeys(kAllYes), {{"ZNR_LOG", log}});
  ASSERT_TRUE(Completed(s, run)) << run.out << run.err;
  EXPECT_EQ(AcceptedMounts(ReadAll(log)), PlanLabels(plan.out));
}

TEST(ZnrPlanEndToEnd, APendingRunAfterEscAtTheSecondDiskette) {
  Scenario s;
  std::vector<std::string> args = kMasks;
  args.push_back("/DRIVE=A");
  // The first diskette asked for (ARCHIVE_92) is the second image; the
  // second one (MISC) the fourth: Esc at its prompt.
  ProgramRun first = s.Run(args, kAllYes + std::string("\0\x86\r", 3) + "\x1b");
  ASSERT_EQ(first.exitCode, 0) << first.out << first.err;
  ASSERT_TRUE(s.Exists("work/ZNR$$VOL.DSK"));

  ProgramRun plan = Plan(s, {});
  EXPECT_EQ(plan.exitCode, 0) << plan.err;
  EXPECT_EQ(plan.out, "MISC\t2\t40100\nOLD  STUFF\t2\t7500\nPROJECTS\t3\t15000\nTOTAL\t7\t62600\t3\n");
  ProgramRun json = Plan(s, {"--json"});
  EXPECT_NE(json.out.find("\"pending\": \"restart after ARCHIVE_92\""), std::string::npos) << json.out;

  // The restart does exactly what the plan said.
  std::string log = s.dir() + "/journal.log";
  ProgramRun rest = s.Run(args, RunKeys(""), {{"ZNR_LOG", log}});
  ASSERT_TRUE(Completed(s, rest)) << rest.out << rest.err;
  EXPECT_EQ(AcceptedMounts(ReadAll(log)), PlanLabels(plan.out));
  Checks c;
  CheckFinalState(s, BakTmpOldChoice(s), "after the restart", c, false);
  EXPECT_TRUE(c.violations.empty()) << c.violations.front();
}

TEST(ZnrPlanEndToEnd, AWrittenSelectionIsCarriedOutAsARestart) {
  Scenario s;
  ProgramRun plan = Plan(s, {"--write-selection", "*.BAK", "*.TMP", "=OLD"});
  ASSERT_EQ(plan.exitCode, 0) << plan.err;
  ASSERT_TRUE(s.Exists("work/ZNR$$FIL.DSK"));

  // No offers to answer: the run restarts at the first volume, any mask given.
  std::string log = s.dir() + "/journal.log";
  ProgramRun run = s.Run({"*.*", "/DRIVE=A"}, RunKeys(""), {{"ZNR_LOG", log}});
  ASSERT_TRUE(Completed(s, run)) << run.out << run.err;
  const std::string journal = ReadAll(log);
  EXPECT_NE(journal.find("\tstart\t*.*\tC:\\CATALOG\\DEMO.DTA\tA:\trestart at first volume\n"), std::string::npos)
      << journal;
  EXPECT_EQ(run.out.find("[Y/N/Q]"), std::string::npos) << run.out;
  EXPECT_EQ(AcceptedMounts(journal), PlanLabels(plan.out));
  Checks c;
  CheckFinalState(s, BakTmpOldChoice(s), "the written selection", c, false);
  EXPECT_TRUE(c.violations.empty()) << c.violations.front();
}

}  // namespace
}  // namespace znr::test
