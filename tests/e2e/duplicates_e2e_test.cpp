// The duplicates plan carried out: small collections of four FAT diskette
// images, catalogued with copies of files on several of them; znrplan
// --duplicates writes the selection of the copies to remove and znr, with
// the copies guard on, carries it out. Exactly the copies the plan marks
// removed are erased, every file keeps at least KEEP copies, the images stay
// sound; and a selection of every copy of a file is refused whole.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "catalog/catalog_record.h"
#include "catalog_fixture.h"
#include "fat_image.h"
#include "scenario.h"
#include "selection/selection_record.h"
#include "test_env.h"

namespace znr::test {
namespace {

// A file of a collection: where it is catalogued (labels as stored, the
// diskette is the one of that label) and what the catalog says of it.
struct Placed {
  std::string name;
  int32_t size;
  int day;  // of January 1992
  std::vector<std::string> labels;
};

// A label "DISKn", "diskn " or the like is image n.
int DiskOf(const std::string& label) { return NormalizeVolumeLabel(label)[4] - '0'; }

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The scenario's four images replaced by DISK1..DISK4 holding the files,
// and its catalog by theirs (in the order given).
void MakeCollection(const Scenario& s, const std::vector<Placed>& files) {
  std::vector<CatalogEntry> catalog;
  std::vector<std::vector<std::pair<std::string, std::string>>> onDisk(Scenario::kDisks + 1);
  for (const Placed& f : files)
    for (const std::string& label : f.labels) {
      catalog.push_back(CatalogEntry::Packed(f.name, label, f.size, EncodeCatalogDate(1992, 1, f.day)));
      auto& disk = onDisk[size_t(DiskOf(label))];
      bool there = false;
      for (const auto& [name, bytes] : disk) there = there || name == f.name;
      if (!there) disk.emplace_back(f.name, std::string(size_t(f.size), char('a' + disk.size())));
    }
  for (int d = 1; d <= Scenario::kDisks; ++d) {
    std::remove(s.Image(d).c_str());
    FatImage image(s.Image(d), 360, "DISK" + std::to_string(d));
    if (!onDisk[size_t(d)].empty()) image.PutMany("/", onDisk[size_t(d)]);
  }
  WriteCatalog(s.dir() + "/catalog/DEMO.DTA", catalog);
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string f; std::getline(in, f, '\t');) fields.push_back(f);
  return fields;
}

// The plan's file lines: name -> its diskettes, each marked + or -.
std::map<std::string, std::vector<std::string>> PlannedCopies(const std::string& plan) {
  std::map<std::string, std::vector<std::string>> out;
  std::istringstream in(plan);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> f = Fields(line);
    if (f.size() >= 5) out[f[0]].assign(f.begin() + 3, f.end());
  }
  return out;
}

// What each image holds now: disk -> names.
std::map<int, std::set<std::string>> Held(const Scenario& s) {
  std::map<int, std::set<std::string>> held;
  for (int d = 1; d <= Scenario::kDisks; ++d) {
    held[d];
    for (const auto& [name, size] : s.Files(d)) held[d].insert(name);
  }
  return held;
}

TEST(DuplicatesEndToEnd, ThePlanIsCarriedOutUnderTheCopiesGuard) {
  const Placed kTwice{"TWICE.TXT", 700, 3, {"DISK1", "DISK2"}};
  struct Case {
    const char* name;
    std::vector<Placed> files;
    std::vector<std::string> options;
    std::string minCopies;
    std::map<std::string, std::string> removed;  // name -> the labels marked -, in ask order
  } cases[] = {
      {"a file on one, two and three diskettes",
       {{"ONCE.TXT", 100, 1, {"DISK1"}}, kTwice, {"THRICE.TXT", 300, 2, {"DISK3", "DISK1", "DISK2"}}},
       {"--duplicates"},
       "1",
       {{"TWICE.TXT", "DISK2"}, {"THRICE.TXT", "DISK2 DISK3"}}},
      {"copies differing only in size or only in date are other files",
       {kTwice, {"SIZE.TXT", 400, 1, {"DISK1"}}, {"SIZE.TXT", 401, 1, {"DISK2"}}, {"DATE.TXT", 500, 1, {"DISK3"}},
        {"DATE.TXT", 500, 2, {"DISK4"}}},
       {"--duplicates"},
       "1",
       {{"TWICE.TXT", "DISK2"}}},
      {"labels differing only in case or padding are one diskette",
       {kTwice, {"CASE.TXT", 600, 1, {"DISK3", "disk3", "DISK3 "}}},
       {"--duplicates"},
       "1",
       {{"TWICE.TXT", "DISK2"}}},
      {"KEEP=2",
       {kTwice, {"THRICE.TXT", 300, 2, {"DISK1", "DISK2", "DISK3"}},
        {"FOURFOLD.TXT", 200, 4, {"DISK4", "DISK3", "DISK2", "DISK1"}}},
       {"--duplicates=2"},
       "2",
       {{"THRICE.TXT", "DISK3"}, {"FOURFOLD.TXT", "DISK3 DISK4"}}},
      {"--keep masks: the copies on those diskettes are kept first",
       {kTwice, {"THRICE.TXT", 300, 2, {"DISK1", "DISK2", "DISK3"}},
        {"FOURFOLD.TXT", 200, 4, {"DISK1", "DISK2", "DISK3", "DISK4"}}},
       {"--duplicates=2", "--keep=disk4", "--keep=?ISK1"},
       "2",
       {{"THRICE.TXT", "DISK3"}, {"FOURFOLD.TXT", "DISK2 DISK3"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario s;
    MakeCollection(s, c.files);
    std::vector<std::string> planArgs = c.options;
    ProgramRun plan = s.Run(planArgs, "", {}, 60, RunOptions("znrplan"));
    ASSERT_EQ(plan.exitCode, 0) << plan.err;
    // The plan names the copies expected, and no others.
    std::map<std::string, std::vector<std::string>> planned = PlannedCopies(plan.out);
    std::map<std::string, std::string> removedByPlan;
    for (const auto& [name, copies] : planned)
      for (const std::string& copy : copies)
        if (copy[0] == '-') removedByPlan[name] += (removedByPlan[name].empty() ? "" : " ") + copy.substr(1);
    EXPECT_EQ(removedByPlan, c.removed) << plan.out;

    planArgs.push_back("--write-selection");
    ProgramRun written = s.Run(planArgs, "", {}, 60, RunOptions("znrplan"));
    ASSERT_EQ(written.exitCode, 0) << written.err;
    ASSERT_TRUE(s.Exists("work/ZNR$$FIL.DSK"));
    const std::map<int, std::set<std::string>> before = Held(s);
    ProgramRun run = s.Run({"*.*", "/DRIVE=A"}, RunKeys(""), {{"ZNR_MIN_COPIES", c.minCopies}});
    ASSERT_TRUE(Completed(s, run)) << run.out << run.err;
    EXPECT_EQ(run.out.find("ERROR"), std::string::npos) << run.out;

    // Exactly the copies marked removed are gone; each file keeps KEEP copies.
    std::map<int, std::set<std::string>> expected = before;
    for (const auto& [name, labels] : c.removed) {
      std::istringstream in(labels);
      for (std::string label; in >> label;) expected[DiskOf(label)].erase(name);
    }
    const std::map<int, std::set<std::string>> after = Held(s);
    EXPECT_EQ(after, expected);
    const size_t keep = size_t(std::stoi(c.minCopies));
    for (const auto& [name, copies] : planned) {
      size_t left = 0;
      for (const auto& [disk, names] : after) left += names.count(name);
      EXPECT_GE(left, keep) << name;
    }
    for (int d = 1; d <= Scenario::kDisks; ++d) {
      std::string report;
      EXPECT_TRUE(s.FsckClean(d, &report)) << "disk " << d << "\n" << report;
    }
  }
}

// A selection that holds every copy of a file: under ZNR_MIN_COPIES=1 no
// copy of it is erased (each counts only the others, which the run deletes
// too), while a file whose other copy stays is erased.
TEST(DuplicatesEndToEnd, EveryCopyChosenIsRefusedWhole) {
  Scenario s;
  MakeCollection(s, {{"BOTH.TXT", 100, 1, {"DISK1", "DISK2"}},
                     {"ALL3.TXT", 200, 1, {"DISK1", "DISK2", "disk3"}},
                     {"SPARE.TXT", 300, 1, {"DISK2", "DISK4"}}});
  WriteSelectionFile(s.dir() + "/work/ZNR$$FIL.DSK", {{"BOTH.TXT", "DISK1"},
                                                      {"ALL3.TXT", "DISK1"},
                                                      {"BOTH.TXT", "DISK2"},
                                                      {"ALL3.TXT", "DISK2"},
                                                      {"SPARE.TXT", "DISK2"},
                                                      {"ALL3.TXT", "disk3"}});
  const std::map<int, std::set<std::string>> before = Held(s);
  std::string log = s.dir() + "/journal.log";
  ProgramRun run = s.Run({"*.*", "/DRIVE=A"}, RunKeys(""), {{"ZNR_MIN_COPIES", "1"}, {"ZNR_LOG", log}});
  ASSERT_TRUE(Completed(s, run)) << run.out << run.err;
  std::map<int, std::set<std::string>> expected = before;
  expected[2].erase("SPARE.TXT");
  EXPECT_EQ(Held(s), expected);
  const std::string journal = ReadAll(log);
  for (const char* refused : {"BOTH.TXT", "ALL3.TXT"})
    EXPECT_NE(journal.find(std::string("\t") + refused + "\t"), std::string::npos) << journal;
  size_t refusals = 0;
  for (size_t at = journal.find("only 0 other copies"); at != std::string::npos;
       at = journal.find("only 0 other copies", at + 1))
    ++refusals;
  EXPECT_EQ(refusals, 5u) << journal;
  for (int d = 1; d <= Scenario::kDisks; ++d) EXPECT_TRUE(s.FsckClean(d)) << "disk " << d;
}

}  // namespace
}  // namespace znr::test
