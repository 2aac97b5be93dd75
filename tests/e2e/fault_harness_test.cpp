// Every fault at every step: the whole program runs on the demo collection
// once without faults to count its file operations, then once for every n
// with the n-th operation failing, and then again without faults until it
// completes. Nothing outside the user's choice may ever be deleted, the
// choice must end up done, the diskettes and the catalog must stay sound,
// and the work files must be gone at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <mutex>
#include <regex>
#include <thread>

#include "catalog/catalog_record.h"
#include "catalog_fixture.h"
#include "quarantine_copy.h"
#include "removal/quarantine.h"
#include "scenario.h"
#include "test_env.h"
#include "selection/selection_record.h"

namespace znr::test {
namespace {

const std::vector<std::string> kArgs = {"*.*", "/DRIVE=A"};
const std::string kAnswers = "YYNYNYNYYYNYYNYYYNYY";

// label -> names the answers choose, from the catalog's record order.
Choice ChosenFiles(const Scenario& s, const std::string& answers = kAnswers) {
  Choice chosen;
  std::ifstream in(s.dir() + "/catalog/DEMO.DTA", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (size_t i = 0; i * 101 + 101 <= bytes.size() && i < answers.size(); ++i) {
    const uint8_t* r = reinterpret_cast<const uint8_t*>(bytes.data() + i * 101);
    std::string name(reinterpret_cast<const char*>(r + 1), std::min<int>(r[0], 12));
    std::string label(reinterpret_cast<const char*>(r + 28), std::min<int>(r[27], 11));
    if (answers[i] == 'Y') chosen[NormalizeVolumeLabel(label)].insert(name);
  }
  return chosen;
}

void CheckRun(const Scenario& s, const ProgramRun& r, const std::string& what, Checks& o) {
  if (r.timedOut) o.Add(what + ": did not end within the time bound");
  if (r.signal) o.Add(what + ": ended by signal " + std::to_string(r.signal));
  if (r.exitCode != 0 && r.exitCode != 1 && !r.timedOut && !r.signal)
    o.Add(what + ": exit code " + std::to_string(r.exitCode));
  if (r.err.find("Sanitizer") != std::string::npos || r.err.find("runtime error") != std::string::npos)
    o.Add(what + ": sanitizer report: " + r.err.substr(0, 400));
  // A run may also end with no text while its clean-up of the work files
  // failed: such failures are not reported, and the next run resumes.
  // Exit code 1 with no text is the runner's end when the memory image cannot
  // be brought back after the catalog program (the work files stay).
  bool known = Completed(s, r) || (r.exitCode == 0 && r.out.find("Delete :") != std::string::npos) ||
               r.exitCode == 1;
  for (const auto& t : EndTexts()) known = known || r.out.find(t) != std::string::npos;
  if (!known) o.Add(what + ": ended without a known text:\n" + r.out);
}

std::string QuarantineOf(const Scenario& s) { return s.dir() + "/quarantine"; }
std::string JournalOf(const Scenario& s) { return s.dir() + "/journal.log"; }

// Every line of the journal is whole: one time stamp, at its start, then an
// event's name; the file ends with a line feed. A part of a line left by a
// full disk, or a line glued to one, breaks it.
void CheckJournal(const Scenario& s, const std::string& what, Checks& o) {
  static const std::regex kStamp("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d");
  static const std::regex kLine("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d\\t"
                                "(start|mount|delete|catalog|warning|end)(\\t[^\\t]*)*");
  std::ifstream in(JournalOf(s), std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!text.empty() && text.back() != '\n') o.Add(what + ": the journal ends in a part of a line");
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (!std::regex_match(line, kLine) || std::regex_search(line.substr(std::min<size_t>(25, line.size())), kStamp))
      o.Add(what + ": a journal line that is not whole: " + line);
}

// Every file that is gone from a diskette has its copy in the quarantine,
// as long as the file was.
void CheckQuarantined(const Scenario& s, const std::string& what, Checks& o) {
  for (int d = 1; d <= Scenario::kDisks; ++d) {
    ManifestContents contents;
    std::string why;
    if (!ReadManifest(QuarantineOf(s), s.Label(d), contents, why)) o.Add(what + ": " + why);
    for (const auto& problem : contents.problems) o.Add(what + ": manifest of disk " + std::to_string(d) + " " + problem);
    const std::vector<QuarantineEntry>& entries = contents.entries;
    DiskFiles now = s.Files(d);
    for (const auto& [file, size] : s.Original()[size_t(d - 1)]) {
      if (now.count(file)) continue;
      bool copied = false;
      for (const auto& e : entries) {
        std::string bytes;
        copied = copied || (e.dosName == file && ReadQuarantinedCopy(QuarantineOf(s), e, bytes, why) &&
                            bytes.size() == size);
      }
      if (!copied) o.Add(what + ": " + file + " erased from disk " + std::to_string(d) + " without its quarantine copy");
    }
  }
}

// Every file that is gone from a diskette is listed by znrundo --list with
// that diskette in the drive.
void CheckListedByZnrundo(const Scenario& s, const std::string& what, Checks& o) {
  for (int d = 1; d <= Scenario::kDisks; ++d) {
    DiskFiles now = s.Files(d);
    ProgramRun list = s.Run({"--list", "/DRIVE=A"}, "",
                            {{"ZNR_QUARANTINE", QuarantineOf(s)}, {"ZNR_IMAGE_A", std::to_string(d)}}, 60,
                            RunOptions("znrundo"));
    if (list.exitCode != 0) o.Add(what + ": znrundo --list on disk " + std::to_string(d) + ": exit " +
                                  std::to_string(list.exitCode) + "\n" + list.out + list.err);
    for (const auto& [file, size] : s.Original()[size_t(d - 1)]) {
      if (now.count(file)) continue;
      bool listed = false;
      std::istringstream lines(list.out);
      for (std::string line; std::getline(lines, line);) listed = listed || line.rfind(file + " ", 0) == 0;
      if (!listed) o.Add(what + ": " + file + " erased from disk " + std::to_string(d) + " but not listed by znrundo --list");
    }
  }
}

// Fault runs at a time: a run waits for its disk syncs and its child
// programs as well, so four a processor (the test program's own, not the
// machine's), from two to eight; eight on two cores.
unsigned FaultRunWorkers() { return std::clamp(4 * UsableProcessors(), 2u, 8u); }

// How the first runs of a plan go: the first with a fault plan, or with
// only some of the answers (input then ends during the selection, which
// stops the run as an interruption does); the second, when keys are given
// for it, with those keys only (so it stops at a later mount prompt).
struct RunPlan {
  Collection collection = Collection::kDemo;
  std::map<std::string, std::string> faultEnv;
  std::string answers = kAnswers;
  bool allAnswersGiven = true;
  std::string secondKeys;  // empty: the reruns all have every key
  bool quarantine = false;  // every run keeps its copies in the scenario's quarantine
  bool listCheck = false;   // and after each run znrundo --list names every erased file
  bool journal = false;     // every run appends to the scenario's journal
};

// One scenario with a fault plan for the first run; reruns to completion.
// mayRemain: the chosen file whose deletion the fault makes fail, if any
// (the diskette then counts as done, as the row "ERROR" tells the user).
Checks RunWithFault(const RunPlan& plan, const std::string& name, const std::set<std::string>& mayRemain = {}) {
  Checks o;
  Scenario s(plan.collection);
  auto chosen = ChosenFiles(s, plan.answers);
  std::string firstKeys = plan.allAnswersGiven ? RunKeys(plan.answers) : plan.answers;
  std::map<std::string, std::string> always;
  if (plan.quarantine) always["ZNR_QUARANTINE"] = QuarantineOf(s);
  if (plan.journal) always["ZNR_LOG"] = JournalOf(s);
  std::map<std::string, std::string> firstEnv = always;
  for (const auto& [k, v] : plan.faultEnv) firstEnv[k] = v;
  ProgramRun first = s.Run(kArgs, firstKeys, firstEnv);
  CheckRun(s, first, name, o);
  CheckNothingWronglyDeleted(s, chosen, name, o);
  if (plan.quarantine) CheckQuarantined(s, name, o);
  if (plan.listCheck) CheckListedByZnrundo(s, name, o);
  if (plan.journal) CheckJournal(s, name, o);
  bool done = Completed(s, first);
  for (int attempt = 1; !done && attempt <= 5; ++attempt) {
    std::string what = name + " rerun " + std::to_string(attempt);
    bool partial = attempt == 1 && !plan.secondKeys.empty();
    ProgramRun again = s.Run(kArgs, partial ? plan.secondKeys : RunKeys(kAnswers), always);
    CheckRun(s, again, what, o);
    CheckNothingWronglyDeleted(s, chosen, what, o);
    if (plan.quarantine) CheckQuarantined(s, what, o);
    if (plan.listCheck) CheckListedByZnrundo(s, what, o);
    if (plan.journal) CheckJournal(s, what, o);
    done = Completed(s, again);
  }
  if (!done) o.Add(name + ": never completed");
  CheckFinalState(s, chosen, name, o, plan.faultEnv.empty(), mayRemain);
  return o;
}

// The baseline run's DOS operations, one line each ("n kind path-or-handle"),
// and its counts of EMS calls, XMS calls and FAT block writes.
struct Baseline {
  std::vector<std::string> trace;
  uint64_t emsCalls = 0, xmsCalls = 0, blockWrites = 0;
  uint64_t journalLines = 0;  // with the journal on: one write each
};

Baseline RunBaseline(std::map<std::string, std::string> env = {}, Collection collection = Collection::kDemo,
                     bool quarantine = false, bool journal = false) {
  Scenario s(collection);
  if (quarantine) env["ZNR_QUARANTINE"] = QuarantineOf(s);
  if (journal) env["ZNR_LOG"] = JournalOf(s);
  std::string traceFile = s.dir() + "/trace", countFile = s.dir() + "/counts";
  env["ZNR_TRACE_DOS"] = traceFile;
  env["ZNR_OPCOUNT_FILE"] = countFile;
  ProgramRun r = s.Run(kArgs, RunKeys(kAnswers), env);
  EXPECT_TRUE(Completed(s, r)) << r.out << r.err;
  Baseline b;
  std::ifstream in(traceFile);
  for (std::string line; std::getline(in, line);) b.trace.push_back(line);
  std::ifstream counts(countFile);
  uint64_t dosOps = 0;
  counts >> dosOps >> b.emsCalls >> b.xmsCalls >> b.blockWrites;
  EXPECT_EQ(dosOps, b.trace.size());
  std::ifstream lines(JournalOf(s));
  for (std::string line; std::getline(lines, line);) ++b.journalLines;
  return b;
}

// For each operation, the diskette file whose erase it belongs to: the
// operations from the first that names "A:\NAME" (the quarantine's search
// and copy, or the open test of EraseFile) to its erase.
std::map<uint64_t, std::string> EraseOperations(const std::vector<std::string>& trace) {
  std::map<uint64_t, std::string> out;
  std::string current;
  uint64_t from = 0;
  for (size_t i = 0; i < trace.size(); ++i) {
    std::istringstream in(trace[i]);
    uint64_t n;
    std::string kind, what;
    in >> n >> kind >> what;
    bool namesAFile = (kind == "open" || kind == "find-first") && what.rfind("A:\\", 0) == 0 &&
                      what.find('*') == std::string::npos;
    if (namesAFile && what.substr(3) != current) {
      current = what.substr(3);
      from = n;
    } else if (kind == "erase" && !current.empty() && what == "A:\\" + current) {
      for (uint64_t k = from; k <= n; ++k) out[k] = current;
      current.clear();
    }
  }
  return out;
}

TEST(FaultHarness, BaselineRunCompletesWithExactlyTheChoiceDone) {
  for (Collection collection : {Collection::kDemo, Collection::kLowerCaseLabels}) {
    RunPlan plan;
    plan.collection = collection;
    Checks o = RunWithFault(plan, collection == Collection::kDemo ? "no fault" : "no fault, lower-case labels");
    for (const auto& v : o.violations) ADD_FAILURE() << v;
  }
}

// The whole harness: the baseline counts, then every DOS operation, EMS
// and XMS call and block write failing once, and the selections stopped,
// each in a run of its own.
void RunEveryFaultOnce(bool quarantine) {
  Baseline baseline = RunBaseline({}, Collection::kDemo, quarantine);
  uint64_t operations = baseline.trace.size();
  ASSERT_GT(operations, 50u);
  ASSERT_GT(baseline.emsCalls, 0u);
  ASSERT_GT(baseline.blockWrites, 0u);
  std::map<uint64_t, std::string> erases = EraseOperations(baseline.trace);
  struct Plan {
    std::string name;
    std::map<std::string, std::string> env;
    std::set<std::string> mayRemain;
    RunPlan run;
  };
  std::vector<Plan> plans;
  // Each operation index once with a general failure; writes also as a
  // short write (a full disk) on every third index. Once with expanded
  // memory for the catalog program's swap, once with neither expanded nor
  // extended memory, so the image goes to the swap file.
  auto addDosPlans = [&plans](const Baseline& b, const std::map<std::string, std::string>& base,
                              const std::string& prefix, Collection collection) {
    std::map<uint64_t, std::string> erases = EraseOperations(b.trace);
    for (uint64_t n = 1; n <= b.trace.size(); ++n) {
      std::set<std::string> mayRemain;
      if (erases.count(n)) mayRemain.insert(erases[n]);
      auto env = base;
      env["ZNR_FAULT_DOS"] = std::to_string(n) + ":31";
      plans.push_back({prefix + "DOS op " + std::to_string(n), env, mayRemain, {}});
      plans.back().run.collection = collection;
      if (n % 3 == 0) {
        env["ZNR_FAULT_DOS"] = std::to_string(n) + ":39:short";
        plans.push_back({prefix + "DOS op " + std::to_string(n) + " short", env, mayRemain, {}});
        plans.back().run.collection = collection;
      }
    }
  };
  addDosPlans(baseline, {}, "", Collection::kDemo);
  const std::map<std::string, std::string> noMemory = {{"ZNR_EMS_KB", "0"}, {"ZNR_XMS_KB", "0"}};
  Baseline fileSwap = RunBaseline(noMemory, Collection::kDemo, quarantine);
  addDosPlans(fileSwap, noMemory, "swap file, ", Collection::kDemo);
  // Diskettes whose labels are in lower and mixed case: the label order of
  // the sort, the overview, the removal pass and a restart must be one.
  Baseline lowerCase = RunBaseline({}, Collection::kLowerCaseLabels, quarantine);
  addDosPlans(lowerCase, {}, "lower-case labels, ", Collection::kLowerCaseLabels);
  // Runs that stop during the selection (input ends after some answers),
  // then a restart that stops at the mount prompt after the first diskette
  // it could complete, then restarts to completion: the pending selection,
  // in catalog order, must be carried out whole.
  for (Collection collection : {Collection::kDemo, Collection::kLowerCaseLabels})
    for (size_t k = 1; k < kAnswers.size(); ++k) {
      Plan p;
      p.name = std::string(collection == Collection::kDemo ? "" : "lower-case labels, ") + "selection stopped after " +
               std::to_string(k) + " answers";
      p.run.collection = collection;
      p.run.answers = kAnswers.substr(0, k);
      p.run.allAnswersGiven = false;
      // One Enter (the first image is in), or one more image tried as well.
      p.run.secondKeys = RunKeys("", int(k % 2));
      plans.push_back(p);
    }
  Baseline xmsSwap = RunBaseline({{"ZNR_EMS_KB", "0"}}, Collection::kDemo, quarantine);
  ASSERT_GT(xmsSwap.xmsCalls, 0u);
  for (uint64_t n = 1; n <= xmsSwap.xmsCalls; ++n)
    plans.push_back({"XMS call " + std::to_string(n), {{"ZNR_EMS_KB", "0"}, {"ZNR_FAULT_XMS", std::to_string(n)}}, {}, {}});
  // Every EMS and XMS call refused once, and every block write on the
  // diskettes failing once (a write fault may leave the erase of that file
  // undone, so the file being erased then may remain).
  for (uint64_t n = 1; n <= baseline.emsCalls; ++n)
    plans.push_back({"EMS call " + std::to_string(n), {{"ZNR_FAULT_EMS", std::to_string(n)}}, {}, {}});
  std::set<std::string> allChosen;
  for (auto& [op, file] : erases) allChosen.insert(file);
  for (uint64_t n = 1; n <= baseline.blockWrites; ++n)
    plans.push_back({"block write " + std::to_string(n), {{"ZNR_FAULT_BLOCK_WRITE", std::to_string(n)}}, allChosen, {}});
  // A full disk at every write to the journal: the run goes on without it,
  // and no later run's line is glued to a part of a line.
  Baseline journalled = RunBaseline({}, Collection::kDemo, quarantine, true);
  ASSERT_GT(journalled.journalLines, 10u);
  for (uint64_t n = 1; n <= journalled.journalLines; ++n) {
    plans.push_back(
        {"journal write " + std::to_string(n), {{"ZNR_FAULT_HOST_WRITE", std::to_string(n) + ":/journal.log:short"}}, {}, {}});
    plans.back().run.journal = true;
    plans.back().run.listCheck = quarantine;
  }
  std::atomic<size_t> next{0};
  std::mutex m;
  std::vector<std::string> violations;
  std::vector<std::string> failedPlans;  // the first violation of each plan
  unsigned workers = FaultRunWorkers();
  std::vector<std::thread> pool;
  for (unsigned w = 0; w < workers; ++w)
    pool.emplace_back([&] {
      for (size_t i = next++; i < plans.size(); i = next++) {
        RunPlan run = plans[i].run;
        for (auto& [k, v] : plans[i].env) run.faultEnv[k] = v;
        run.quarantine = quarantine;  // run.journal comes with the plan
        Checks o = RunWithFault(run, plans[i].name, plans[i].mayRemain);
        std::lock_guard<std::mutex> lock(m);
        violations.insert(violations.end(), o.violations.begin(), o.violations.end());
        if (!o.violations.empty())
          failedPlans.push_back(o.violations.front() + " (" + std::to_string(o.violations.size()) + " in all)");
      }
    });
  for (auto& t : pool) t.join();
  std::printf(
      "fault harness%s: %zu plans (%llu DOS operations with EMS, %zu with a swap file, %zu with lower-case labels, "
      "%zu selections stopped, %llu EMS calls, %llu XMS calls, %llu block writes, %llu journal writes), %zu invariant "
      "violations\n",
      quarantine ? " with quarantine" : "", plans.size(), static_cast<unsigned long long>(operations), fileSwap.trace.size(), lowerCase.trace.size(),
      2 * (kAnswers.size() - 1), static_cast<unsigned long long>(baseline.emsCalls),
      static_cast<unsigned long long>(xmsSwap.xmsCalls), static_cast<unsigned long long>(baseline.blockWrites),
      static_cast<unsigned long long>(journalled.journalLines), violations.size());
  std::sort(failedPlans.begin(), failedPlans.end());
  for (const auto& f : failedPlans) ADD_FAILURE() << f;
  EXPECT_TRUE(violations.empty());
}

// The host disk of the quarantine full at each manifest write in turn
// (nothing of the line stored, or half of it): the file of that line stays
// on its diskette, and every erased file is listed by znrundo --list.
TEST(FaultHarness, QuarantineWithTheHostDiskFullAtEveryManifestWrite) {
  size_t lines = 0;
  {
    Scenario s;
    for (const auto& [label, names] : ChosenFiles(s)) lines += names.size();
  }
  ASSERT_GT(lines, 3u);
  std::set<std::string> allChosen;
  {
    Scenario s;
    for (const auto& [label, names] : ChosenFiles(s)) allChosen.insert(names.begin(), names.end());
  }
  std::vector<std::string> failedPlans;
  for (size_t n = 1; n <= lines; ++n)
    for (const char* mode : {"", ":short"}) {
      RunPlan plan;
      plan.quarantine = true;
      plan.listCheck = true;
      plan.faultEnv["ZNR_FAULT_HOST_WRITE"] = std::to_string(n) + ":/manifest.tsv" + mode;
      std::string name = "manifest write " + std::to_string(n) + (*mode ? " half stored" : "") + " on a full disk";
      Checks o = RunWithFault(plan, name, allChosen);
      for (const auto& v : o.violations) failedPlans.push_back(v);
    }
  std::printf("full host disk at the manifest: %zu plans, %zu invariant violations\n", 2 * lines, failedPlans.size());
  for (const auto& f : failedPlans) ADD_FAILURE() << f;
}

// --- The copies guard (ZNR_MIN_COPIES=1) on the collection with copies,
// carrying out the selection of the duplicates plan and, besides it, a file
// with no copy and the other copy of a file the plan removes: the guard must
// keep those two whatever fails.
const std::map<std::string, std::string> kGuard = {{"ZNR_MIN_COPIES", "1"}};

// The selection: znrplan --duplicates --write-selection, with GAME.EXE on
// MISC and LETTERS.BAK on ARCHIVE_92 added, in ask order.
std::vector<SelectionRecord> CopiesSelection(const Scenario& s) {
  ProgramRun plan = s.Run({"--duplicates", "--write-selection"}, "", {}, 60, RunOptions("znrplan"));
  std::vector<SelectionRecord> records = ReadSelectionFile(s.dir() + "/work/ZNR$$FIL.DSK");
  std::remove((s.dir() + "/work/ZNR$$FIL.DSK").c_str());
  if (plan.exitCode != 0 || records.empty()) return {};
  records.push_back({"GAME.EXE", "MISC"});
  records.push_back({"LETTERS.BAK", "ARCHIVE_92"});
  std::stable_sort(records.begin(), records.end(), [](const SelectionRecord& a, const SelectionRecord& b) {
    return NormalizeVolumeLabel(a.volumeLabel) < NormalizeVolumeLabel(b.volumeLabel);
  });
  return records;
}
const std::set<std::string> kGuardKeeps = {"GAME.EXE", "LETTERS.BAK"};
// A pending selection is carried out whatever the masks; a run that a fault
// keeps from seeing it finds nothing to offer (and the selection is written
// again, as the plan would write it again).
const std::vector<std::string> kGuardedArgs = {"NONE.XYZ", "/DRIVE=A"};

// No erased file was the last catalogued copy outside the selection: every
// file gone from a diskette has, in the catalog the run started from, a
// record of the same name, size and date on another diskette whose copy the
// selection does not hold.
void CheckNoLastCopyErased(const Scenario& s, const std::string& startCatalog, const Choice& chosen,
                           const std::string& what, Checks& o) {
  struct Rec {
    std::string name, label;
    int32_t size, date;
  };
  std::vector<Rec> records;
  for (size_t off = 0; off + kCatalogRecordSize <= startCatalog.size(); off += kCatalogRecordSize) {
    CatalogRecord r = DecodeCatalogRecord(reinterpret_cast<const uint8_t*>(startCatalog.data() + off));
    records.push_back({r.fileName, NormalizeVolumeLabel(r.volumeLabel), r.fileSize, r.packedDate});
  }
  for (int d = 1; d <= Scenario::kDisks; ++d) {
    const std::string label = s.Label(d);
    DiskFiles now = s.Files(d);
    for (const auto& [file, size] : s.Original()[size_t(d - 1)]) {
      if (now.count(file)) continue;
      bool copyKept = false;
      for (const Rec& own : records) {
        if (own.label != label || own.name != file) continue;
        for (const Rec& other : records) {
          auto it = chosen.find(other.label);
          const bool otherChosen = it != chosen.end() && it->second.count(other.name);
          copyKept = copyKept || (other.label != label && other.name == file && other.size == own.size &&
                                  other.date == own.date && !otherChosen);
        }
      }
      if (!copyKept) o.Add(what + ": " + file + " erased from disk " + std::to_string(d) + ", its last catalogued copy outside the selection");
    }
  }
}

Checks RunGuardedWithFault(const std::map<std::string, std::string>& faultEnv, const std::string& name,
                           std::set<std::string> mayRemain) {
  Checks o;
  Scenario s(Collection::kCopies);
  const std::vector<SelectionRecord> selection = CopiesSelection(s);
  if (selection.empty()) {
    o.Add(name + ": znrplan wrote no selection");
    return o;
  }
  Choice chosen;
  for (const auto& r : selection) chosen[NormalizeVolumeLabel(r.volumeLabel)].insert(r.fileName);
  std::ifstream in(s.dir() + "/catalog/DEMO.DTA", std::ios::binary);
  const std::string startCatalog((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  mayRemain.insert(kGuardKeeps.begin(), kGuardKeeps.end());
  std::map<std::string, std::string> firstEnv = kGuard;
  for (const auto& [k, v] : faultEnv) firstEnv[k] = v;
  bool done = false;
  for (int attempt = 0; !done && attempt <= 5; ++attempt) {
    const std::string what = attempt ? name + " rerun " + std::to_string(attempt) : name;
    // A run that gave up its selection is given it again, as the plan
    // would write it again (the files it erased are then not found).
    if (!s.Exists("work/ZNR$$FIL.DSK")) WriteSelectionFile(s.dir() + "/work/ZNR$$FIL.DSK", selection);
    ProgramRun r = s.Run(kGuardedArgs, RunKeys(""), attempt ? kGuard : firstEnv);
    CheckRun(s, r, what, o);
    CheckNothingWronglyDeleted(s, chosen, what, o);
    CheckNoLastCopyErased(s, startCatalog, chosen, what, o);
    // A file the run reports kept ("ERROR": the guard could not count its
    // copies when the fault struck its index) may stay; the diskette counts
    // as done.
    std::istringstream err(r.err);
    for (std::string line; std::getline(err, line);)
      if (size_t at = line.find(" not deleted: "); line.rfind("znr: A:\\", 0) == 0 && at != std::string::npos)
        mayRemain.insert(line.substr(8, at - 8));
    done = Completed(s, r);
  }
  if (!done) o.Add(name + ": never completed");
  CheckFinalState(s, chosen, name, o, faultEnv.empty(), mayRemain);
  // The guard's two files stay, every copy of them.
  for (int d = 1; d <= Scenario::kDisks; ++d)
    for (const std::string& kept : kGuardKeeps)
      if (s.Original()[size_t(d - 1)].count(kept) && !s.Files(d).count(kept))
        o.Add(name + ": " + kept + " erased from disk " + std::to_string(d) + " although the guard keeps it");
  return o;
}

// Every DOS operation (and every third as a short write) and every block
// write failing once, with the copies guard on.
TEST(FaultHarness, EveryOperationFailingOnceWithTheCopiesGuard) {
  Baseline baseline;
  // The baseline's trace, of a run as the plans' first runs go.
  {
    Scenario s(Collection::kCopies);
    std::vector<SelectionRecord> selection = CopiesSelection(s);
    ASSERT_FALSE(selection.empty());
    WriteSelectionFile(s.dir() + "/work/ZNR$$FIL.DSK", selection);
    std::map<std::string, std::string> env = kGuard;
    std::string traceFile = s.dir() + "/trace", countFile = s.dir() + "/counts";
    env["ZNR_TRACE_DOS"] = traceFile;
    env["ZNR_OPCOUNT_FILE"] = countFile;
    ProgramRun r = s.Run(kGuardedArgs, RunKeys(""), env);
    ASSERT_TRUE(Completed(s, r)) << r.out << r.err;
    std::ifstream trace(traceFile);
    for (std::string line; std::getline(trace, line);) baseline.trace.push_back(line);
    std::ifstream counts(countFile);
    uint64_t dosOps = 0;
    counts >> dosOps >> baseline.emsCalls >> baseline.xmsCalls >> baseline.blockWrites;
    // The baseline itself: the plan done, the guard's two files kept.
    Checks o;
    Choice chosen;
    for (const auto& rec : selection) chosen[NormalizeVolumeLabel(rec.volumeLabel)].insert(rec.fileName);
    CheckFinalState(s, chosen, "baseline with the copies guard", o, true, kGuardKeeps);
    EXPECT_EQ(o.failedDeletions, 3) << "GAME.EXE and both copies of LETTERS.BAK";
    for (const auto& v : o.violations) ADD_FAILURE() << v;
  }
  ASSERT_GT(baseline.trace.size(), 50u);
  ASSERT_GT(baseline.blockWrites, 0u);
  std::map<uint64_t, std::string> erases = EraseOperations(baseline.trace);
  struct Plan {
    std::string name;
    std::map<std::string, std::string> env;
    std::set<std::string> mayRemain;
  };
  std::vector<Plan> plans = {{"no fault", {}, {}}};
  for (uint64_t n = 1; n <= baseline.trace.size(); ++n) {
    std::set<std::string> mayRemain;
    if (erases.count(n)) mayRemain.insert(erases[n]);
    plans.push_back({"guarded, DOS op " + std::to_string(n), {{"ZNR_FAULT_DOS", std::to_string(n) + ":31"}}, mayRemain});
    if (n % 3 == 0)
      plans.push_back({"guarded, DOS op " + std::to_string(n) + " short",
                       {{"ZNR_FAULT_DOS", std::to_string(n) + ":39:short"}}, mayRemain});
  }
  std::set<std::string> allChosen;
  for (auto& [op, file] : erases) allChosen.insert(file);
  for (uint64_t n = 1; n <= baseline.blockWrites; ++n)
    plans.push_back({"guarded, block write " + std::to_string(n), {{"ZNR_FAULT_BLOCK_WRITE", std::to_string(n)}}, allChosen});
  std::atomic<size_t> next{0};
  std::mutex m;
  std::vector<std::string> failedPlans;
  size_t violations = 0;
  unsigned workers = FaultRunWorkers();
  std::vector<std::thread> pool;
  for (unsigned w = 0; w < workers; ++w)
    pool.emplace_back([&] {
      for (size_t i = next++; i < plans.size(); i = next++) {
        Checks o = RunGuardedWithFault(plans[i].env, plans[i].name, plans[i].mayRemain);
        std::lock_guard<std::mutex> lock(m);
        violations += o.violations.size();
        if (!o.violations.empty())
          failedPlans.push_back(o.violations.front() + " (" + std::to_string(o.violations.size()) + " in all)");
      }
    });
  for (auto& t : pool) t.join();
  std::printf("fault harness with ZNR_MIN_COPIES=1: %zu plans (%zu DOS operations, %llu block writes), %zu invariant "
              "violations\n",
              plans.size(), baseline.trace.size(), static_cast<unsigned long long>(baseline.blockWrites), violations);
  std::sort(failedPlans.begin(), failedPlans.end());
  for (const auto& f : failedPlans) ADD_FAILURE() << f;
}

TEST(FaultHarness, EveryOperationFailingOnce) { RunEveryFaultOnce(false); }

// Once more with the quarantine on: its copies take DOS operations of their
// own before each erase, and every file erased has its copy.
TEST(FaultHarness, EveryOperationFailingOnceWithQuarantine) { RunEveryFaultOnce(true); }

}  // namespace
}  // namespace znr::test
