// Sorting the selection file by volume label: the label order, the engine's
// settings, every failure text with the file it leaves, and a run from the
// selection pass through the sort to the overview of volumes.
#include "selection/sort_selection.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <map>
#include <set>

#include "app/core/command_line.h"
#include "app/core/console_layout.h"
#include "app/core/run_settings.h"
#include "app/run/run_sequence.h"
#include "catalog/database_choice.h"
#include "catalog_fixture.h"
#include "platform/dos/dos.h"
#include "platform/ems/ems.h"
#include "platform/faults/host_write_faults.h"
#include "platform/faults/memory_faults.h"
#include "platform/heap/heap.h"
#include "platform/hostio/host_io.h"
#include "platform/runtime/host_settings.h"
#include "selection/selection_pass.h"
#include "selection/selection_record.h"
#include "selection/sort_engine.h"
#include "selection/volume_overview.h"
#include "test_env.h"
#include "watched_drive.h"

namespace znr::test {
namespace {

constexpr const char* kSortedName = "ZNR$$SRT.DSK";

// A selection record with raw label bytes: length byte, then the field.
std::string Record(const std::string& name, uint8_t labelLength, const std::string& field) {
  std::string r(25, '\0');
  r[0] = char(name.size());
  r.replace(1, name.size(), name);
  r[13] = char(labelLength);
  r.replace(14, std::min<size_t>(field.size(), 11), field.substr(0, 11));
  return r;
}
std::string Record(const std::string& name, const std::string& label) {
  return Record(name, uint8_t(label.size()), label);
}

bool Before(const std::string& a, const std::string& b) { return VolumeBefore(a.data(), b.data()); }

TEST(VolumeBeforeTest, Table) {
  struct Case {
    const char* name;
    std::string a, b;
    bool aFirst, bFirst;
  } cases[] = {
      {"equal labels: neither first", Record("A", "DISK1"), Record("B", "DISK1"), false, false},
      {"the last character decides", Record("Z", "DISK1"), Record("A", "DISK2"), true, false},
      {"a prefix sorts first", Record("A", "DISK"), Record("A", "DISK1"), true, false},
      {"a short label is filled with blanks", Record("A", "\x01"), Record("A", ""), true, false},
      {"case is folded", Record("A", "DISK"), Record("A", "disk"), false, false},
      {"lower case sorts among the capitals", Record("A", "alpha"), Record("A", "BETA"), true, false},
      {"accented letters fold by the country map", Record("A", "\x81"), Record("A", "\x9A"), false, false},
      {"trailing blanks do not count", Record("A", "DISK"), Record("A", "DISK   "), false, false},
      {"NUL is a blank", Record("A", std::string("D\0", 2)), Record("A", "D "), false, false},
      {"codes are unsigned", Record("A", "\x7F"), Record("A", "\x80"), true, false},
      {"the ninth of eleven decides", Record("A", "ABCDEFGHXJK"), Record("A", "ABCDEFGHYJK"), true, false},
      {"the eleventh decides", Record("A", "ABCDEFGHIJK"), Record("A", "ABCDEFGHIJL"), true, false},
      {"eight equal, longer second", Record("A", "ABCDEFGH"), Record("A", "ABCDEFGHI"), true, false},
      {"bytes past the length are not looked at", Record("A", 3, "ABCzzz"), Record("A", 3, "ABCaaa"), false, false},
      {"a length above 11 takes the field", Record("A", 200, "ABCDEFGHIJK"), Record("A", 11, "ABCDEFGHIJK"), false,
       false},
      {"the file name never takes part", Record("ZZZ", "DISK1"), Record("AAA", "DISK1"), false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Before(c.a, c.b), c.aFirst) << c.name;
    EXPECT_EQ(Before(c.b, c.a), c.bFirst) << c.name;
  }
}

// The sort order is the order of the normalised labels, which the removal
// pass relies on when it groups records by diskette and skips the
// completed ones of a restart.
TEST(VolumeBeforeTest, AgreesWithTheNormalisedLabelsForEveryLength) {
  std::mt19937 rng(7);
  const char pool[] = {'A', 'a', 'B', ' ', '\0', char(0x81), char(0x9A)};
  for (int i = 0; i < 20000; ++i) {
    std::string a(25, '\0'), b(25, '\0');
    for (auto* r : {&a, &b})
      for (auto& ch : *r) ch = rng() % 4 == 0 ? char(rng() % 256) : pool[rng() % sizeof pool];
    a[13] = char(rng() % 13);
    b[13] = char(rng() % 13);
    std::string ka = NormalizeVolumeLabel(DecodeSelectionRecord(reinterpret_cast<const uint8_t*>(a.data())).volumeLabel);
    std::string kb = NormalizeVolumeLabel(DecodeSelectionRecord(reinterpret_cast<const uint8_t*>(b.data())).volumeLabel);
    // std::string compares char_traits<char>, which is unsigned byte order.
    EXPECT_EQ(Before(a, b), ka < kb) << i;
  }
}

class SortSelectionTest : public ZnrTest {
 public:  // the failure table arranges its cases through these
  void SetUp() override {
    ZnrTest::SetUp();
    ems::Install(0);
    for (auto k : {ems::Call::kAllocate, ems::Call::kMap, ems::Call::kRelease}) faults::FailNth(k, 0);
    drive_ = &MountWatched('C', c_.path());
  }
  void TearDown() override {
    for (auto k : {ems::Call::kAllocate, ems::Call::kMap, ems::Call::kRelease}) faults::FailNth(k, 0);
    ems::Install(0);
    ZnrTest::TearDown();
  }
  // Records with labels from a pool, in random order.
  std::string Shuffled(uint32_t count, uint32_t labels, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string bytes;
    for (uint32_t i = 0; i < count; ++i)
      bytes += Record("F" + std::to_string(i) + ".BAK", "VOL" + std::to_string(rng() % labels));
    return bytes;
  }
  static std::vector<std::string> Records(const std::string& bytes) {
    std::vector<std::string> out;
    for (size_t at = 0; at + 25 <= bytes.size(); at += 25) out.push_back(bytes.substr(at, 25));
    return out;
  }
  static bool InLabelOrder(const std::vector<std::string>& records) {
    for (size_t i = 1; i < records.size(); ++i)
      if (Before(records[i], records[i - 1])) return false;
    return true;
  }
  static bool SameRecords(std::vector<std::string> a, std::vector<std::string> b) {
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    return a == b;
  }
  // Screen set-up resets the run settings: the count is set after it.
  bool Sort() {
    uint32_t count = Settings().selectedCount;
    return RunEnds([count] {
      SetUpScreen();
      Settings().exitRow = 23;
      Settings().selectedCount = count;
      SortSelection();
    });
  }
  // A heap small enough that a few thousand records need work files.
  void SmallHeap() { heap::Init(48 * 1024); }
  std::string File() const { return c_.Read(kSelectionFileName); }
  std::string Host() const { return c_.path(); }

  WatchedDrive* drive_ = nullptr;
};

TEST_F(SortSelectionTest, SortsTheFileInPlaceByLabel) {
  std::string before = Shuffled(500, 30, 1);
  c_.Write(kSelectionFileName, before);
  Settings().selectedCount = 500;
  uint32_t largest = heap::MaxAvail();
  SortUseEms = false;
  ASSERT_FALSE(Sort()) << "a sort that fails ends the run";
  EXPECT_EQ(SortHeapLimit, int32_t(largest) - 5000);
  EXPECT_TRUE(SortUseEms);
  std::vector<std::string> after = Records(File());
  EXPECT_TRUE(InLabelOrder(after));
  EXPECT_TRUE(SameRecords(after, Records(before)));
  // All in memory: drive C: saw no work file.
  for (const auto& e : drive_->log) EXPECT_EQ(e.find("STEMP"), std::string::npos) << e;
}

TEST_F(SortSelectionTest, CountIsOnlyAnUpperBound) {
  struct Case {
    const char* name;
    uint32_t records, selectedCount;
  } cases[] = {
      {"exactly the count", 40, 40},
      {"fewer than the count", 40, 100},
      {"one record", 1, 1},
  };
  for (const auto& c : cases) {
    std::string before = Shuffled(c.records, 5, c.records);
    c_.Write(kSelectionFileName, before);
    Settings().selectedCount = c.selectedCount;
    ASSERT_FALSE(Sort()) << c.name;
    std::vector<std::string> after = Records(File());
    EXPECT_TRUE(InLabelOrder(after)) << c.name;
    EXPECT_TRUE(SameRecords(after, Records(before))) << c.name;
  }
}

TEST_F(SortSelectionTest, EmptyFileIsNotRewritten) {
  c_.Write(kSelectionFileName, "");
  Settings().selectedCount = 3;
  ASSERT_FALSE(Sort());
  EXPECT_EQ(File(), "");
  EXPECT_TRUE(drive_->Entries("create").empty());
}

TEST_F(SortSelectionTest, FailuresEndTheRunWithTheirText) {
  const std::string spill = Shuffled(3000, 40, 9);
  struct Case {
    const char* name;
    std::string file;  // "" with exists false: no file
    bool exists;
    uint32_t selectedCount;
    std::function<void(SortSelectionTest&)> arrange;
    const char* message;
    enum { kUnchanged, kMissing } after;
    bool handleLeft = false;  // an EMS handle the driver would not take back
  } cases[] = {
      {"no selection file", "", false, 3, nullptr, "Open error on ZNR$$FIL.DSK file", Case::kMissing},
      {"more records than selected", Shuffled(5, 3, 2), true, 4, nullptr,
       "Error on ZNR$$FIL.DSK-element in sort-routine", Case::kUnchanged},
      {"more records than selected, after a spill", spill, true, 2999, [](SortSelectionTest& t) { t.SmallHeap(); },
       "Error on ZNR$$FIL.DSK-element in sort-routine", Case::kUnchanged},
      {"the file cannot be created anew", Shuffled(20, 3, 3), true, 20,
       [](SortSelectionTest& t) {
         t.drive_->refuse = [](const std::string& op, const std::string& name) -> uint16_t {
           return op == "create" && name == kSortedName ? dos::kAccessDenied : 0;
         };
       },
       "Error on ZNR$$FIL.DSK file", Case::kUnchanged},
      // The sorted records replace the selection file only when all are
      // written, so a failure on the way keeps the whole choice, unsorted.
      // The sorted records go to the disk in blocks: the one that fills the
      // buffer, and the rest when the copy is closed.
      {"a block of sorted records cannot be written", spill, true, 3000,
       [](SortSelectionTest& t) {
         t.drive_->refuse = [](const std::string& op, const std::string& name) -> uint16_t {
           return op == "write" && name == kSortedName ? dos::kWriteFault : 0;
         };
       },
       "Error on ZNR$$FIL.DSK file", Case::kUnchanged},
      {"the last sorted records cannot be written", Shuffled(20, 3, 4), true, 20,
       [](SortSelectionTest& t) {
         t.drive_->refuse = [](const std::string& op, const std::string& name) -> uint16_t {
           return op == "write" && name == kSortedName ? dos::kWriteFault : 0;
         };
       },
       "Error on ZNR$$FIL.DSK file", Case::kUnchanged},
      {"the disk fills halfway through the last block", spill, true, 3000,
       [](SortSelectionTest&) { faults::SetHostWriteFaultPlan({2, std::string("/") + kSortedName, true}); },
       "Error on ZNR$$FIL.DSK file", Case::kUnchanged},
      // The close is the last word on the sorted copy: one that fails (what
      // it held may not all be on the disk) keeps the selection file too.
      {"the sorted copy's close fails", Shuffled(20, 3, 6), true, 20,
       [](SortSelectionTest&) { FailCloseOf(kSortedName); }, "Error on ZNR$$FIL.DSK file", Case::kUnchanged},
      {"too little heap for the sort", Shuffled(20, 3, 5), true, 20, [](SortSelectionTest&) { heap::Init(5600); },
       "Sort error on ZNR$$FIL.DSK", Case::kUnchanged},
      {"drive C: too full for the work files", spill, true, 3000,
       [](SortSelectionTest& t) {
         t.SmallHeap();
         t.drive_->freeBytes = 1000;
       },
       "Sort error on ZNR$$FIL.DSK", Case::kUnchanged},
      {"no drive C: for the work files", spill, true, 3000,
       [](SortSelectionTest& t) {
         t.SmallHeap();
         t.drive_ = &MountWatched('D', t.Host());
         ASSERT_EQ(dos::SetCurrentDrive('D'), dos::kOk);
         dos::MountDrive('C', nullptr);
       },
       "Sort error on ZNR$$FIL.DSK", Case::kUnchanged},
      {"EMS refuses pages for a run", spill, true, 3000,
       [](SortSelectionTest& t) {
         t.SmallHeap();
         ems::Install(1024);
         faults::FailNth(ems::Call::kAllocate, 1);
       },
       "Error on ZNR$$FIL.DSK-element in sort-routine", Case::kUnchanged},
      {"EMS refuses to take pages back", spill, true, 3000,
       [](SortSelectionTest& t) {
         t.SmallHeap();
         ems::Install(1024);
         faults::FailNth(ems::Call::kRelease, 1);
       },
       "Sort error on ZNR$$FIL.DSK", Case::kUnchanged, true},
      {"a work file fails while the output is written", spill, true, 3000,
       [](SortSelectionTest& t) {
         t.SmallHeap();
         t.drive_->refuse = [n = 0](const std::string& op, const std::string& name) mutable -> uint16_t {
           return op == "read" && name == "STEMP2" && ++n > 1 ? dos::kReadFault : 0;
         };
       },
       "Sort error on ZNR$$FIL.DSK", Case::kUnchanged},
  };
  for (const auto& c : cases) {
    heap::Init(heap::kDefaultKb * 1024);
    ems::Install(0);
    drive_ = &MountWatched('C', c_.path());
    dos::MountDrive('D', nullptr);
    ASSERT_EQ(dos::SetCurrentDrive('C'), dos::kOk);
    std::remove(c_.File(kSelectionFileName).c_str());
    if (c.exists) c_.Write(kSelectionFileName, c.file);
    Settings() = RunSettings{};
    Settings().selectedCount = c.selectedCount;
    if (c.arrange) c.arrange(*this);
    ASSERT_TRUE(Sort()) << c.name;
    drive_->refuse = nullptr;
    hostio::ResetFileCalls();
    EXPECT_EQ(Trimmed(23), c.message) << c.name;
    EXPECT_EQ(exitCode(), 0) << c.name;
    switch (c.after) {
      case Case::kMissing:
        EXPECT_FALSE(c_.Exists(kSelectionFileName)) << c.name;
        break;
      case Case::kUnchanged:
        EXPECT_EQ(File(), c.file) << c.name;
        break;
    }
    EXPECT_FALSE(c_.Exists(kSortedName)) << c.name;
    // A handle the driver would not take back goes at the process end.
    EXPECT_EQ(ems::OpenHandles(), c.handleLeft ? 1 : 0) << c.name;
  }
}

// At a restart the pending selection is sorted only when it is out of
// order; a failing sort ends the run with its text and keeps the file whole.
TEST_F(SortSelectionTest, PendingSelectionIsSortedOnlyWhenOutOfOrder) {
  const std::string sorted = Record("A", "alpha") + Record("B", "BETA") + Record("C", "beta");
  const std::string unsorted = Record("B", "BETA") + Record("A", "alpha") + Record("C", "beta");
  struct Case {
    const char* name;
    std::string file;
    std::function<void()> arrange;
    const char* message;  // nullptr: the run goes on
    bool rewritten;
  } cases[] = {
      {"in order: left alone", sorted, nullptr, nullptr, false},
      {"in raw order, not in label order: sorted", Record("B", "BETA") + Record("A", "alpha"), nullptr, nullptr, true},
      {"out of order: sorted", unsorted, nullptr, nullptr, true},
      {"a part record: left to the overview", unsorted + "xyz", nullptr, nullptr, false},
      {"the sort fails: its text, the file whole", unsorted, [] { heap::Init(5600); }, "Sort error on ZNR$$FIL.DSK",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    heap::Init(heap::kDefaultKb * 1024);
    drive_ = &MountWatched('C', c_.path());
    c_.Write(kSelectionFileName, c.file);
    if (c.arrange) c.arrange();
    bool ended = RunEnds([] {
      SetUpScreen();
      Settings().exitRow = 23;
      SortPendingSelection();
    });
    EXPECT_EQ(ended, c.message != nullptr);
    if (c.message) {
      EXPECT_EQ(Trimmed(23), c.message);
    }
    EXPECT_EQ(drive_->Entries("create " + std::string(kSortedName)).size(), c.rewritten ? 1u : 0u);
    if (c.rewritten) {
      EXPECT_TRUE(InLabelOrder(Records(File())));
      EXPECT_TRUE(SameRecords(Records(File()), Records(c.file)));
    } else {
      EXPECT_EQ(File(), c.file);
    }
    EXPECT_FALSE(c_.Exists(kSortedName));
  }
  // No selection file: nothing to sort, the overview reports it.
  std::remove(c_.File(kSelectionFileName).c_str());
  EXPECT_FALSE(RunEnds([] { SortPendingSelection(); }));
}

// The sort's work place: C:\\ where the user configured C:, else the run's
// own work directory; the work files of earlier sorts that did not finish
// are erased there, and nothing else.
TEST_F(SortSelectionTest, StaleSortFilesAreErasedInTheSortsWorkPlace) {
  struct Case {
    const char* name;
    bool builtInC;
    std::string place;  // host directory below C:'s root ("" the root)
  } cases[] = {
      {"configured C:: its root", false, ""},
      {"built-in C:: the current directory", true, "WORK"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c_.MakeDir("WORK");
    ASSERT_EQ(dos::ChangeDirectory("C:\\WORK"), dos::kOk);
    rt::HostSettings host;
    host.drives[2].builtIn = c.builtInC;
    HandDownHostSettings(host);
    EXPECT_EQ(SortWorkDirectory(), c.builtInC ? "" : "C:\\");
    std::string at = c.place.empty() ? "" : c.place + "/";
    for (const char* f : {"STEMP1", "STEMP12", "STEMP", "STEMPA", "STEMP1.BAK"}) c_.Write(at + f, "x");
    c_.Write("WORK/ZNR$$SRT.DSK", "x");
    EraseStaleSortFiles();
    EXPECT_FALSE(c_.Exists(at + "STEMP1"));
    EXPECT_FALSE(c_.Exists(at + "STEMP12"));
    for (const char* f : {"STEMP", "STEMPA", "STEMP1.BAK"}) EXPECT_TRUE(c_.Exists(at + f)) << f;
    EXPECT_FALSE(c_.Exists("WORK/ZNR$$SRT.DSK"));
    for (const char* f : {"STEMP", "STEMPA", "STEMP1.BAK"}) std::remove(c_.File(at + f).c_str());
    HandDownHostSettings(rt::HostSettings{});
  }
}

// From the selection pass through the sort to the overview, with a
// selection several runs long on a small heap, work files in EMS and on disk.
class SortSelectionRunTest : public ZnrTest {};

TEST_F(SortSelectionRunTest, OverviewListsEveryLabelOnceInOrder) {
  c_.MakeDir("CATALOG");
  env_["ORBBASE"] = "C:\\CATALOG\\";
  Configure();
  std::mt19937 rng(3);
  std::vector<std::string> labels;
  for (int i = 0; i < 17; ++i) labels.push_back((i % 3 ? "DISK" : "disk") + std::to_string(100 - 5 * i));
  std::vector<CatalogEntry> entries;
  const int kFiles = 2600;
  for (int i = 0; i < kFiles; ++i) entries.push_back({std::string("F").append(std::to_string(i)).append(".BAK"), labels[rng() % labels.size()]});
  WriteCatalog(c_.File("CATALOG/BOOKS.DTA"), entries);
  WatchedDrive& c = MountWatched('C', c_.path());
  heap::Init(48 * 1024);
  ems::Install(64);
  console().Script(std::string(kFiles, 'Y'));
  SetCommandLine("/BASE=BOOKS /DRIVE=A *.BAK");
  ASSERT_FALSE(RunEnds([] {
    SetUpScreen();
    ReadCommandLine();
    ChooseDatabaseAndDrive();
    SelectFiles();
    SortSelection();
    ShowVolumes();
  })) << "a sort that fails ends the run";
  ASSERT_EQ(Settings().selectedCount, uint32_t(kFiles));
  EXPECT_EQ(ems::OpenHandles(), 0);
  // Three runs: two in the four pages of EMS, the third on drive C:.
  EXPECT_EQ(c.Entries("create STEMP"), std::vector<std::string>{"create STEMP3"});

  std::vector<SelectionRecord> sorted = ReadSelectionFile(c_.File(kSelectionFileName));
  ASSERT_EQ(sorted.size(), size_t(kFiles));
  for (size_t i = 1; i < sorted.size(); ++i)
    EXPECT_LE(NormalizeVolumeLabel(sorted[i - 1].volumeLabel), NormalizeVolumeLabel(sorted[i].volumeLabel)) << i;

  // The overview: the caption row and the rows after it up to the separator.
  int caption = 0;
  for (int row = 1; row <= 25; ++row)
    if (Row(row, 2, 18) == "Volumes to use  : ") caption = row;
  ASSERT_GT(caption, 0);
  std::vector<std::string> shown;
  for (int row = caption; row <= 25 && Row(row, 2, 78) != std::string(78, '-'); ++row)
    for (int k = 0; k < 5; ++k) {
      std::string label = Row(row, 20 + 12 * k, 11);
      while (!label.empty() && label.back() == ' ') label.pop_back();
      if (!label.empty()) shown.push_back(label);
    }
  // Each diskette once, in the order of its normalised label, in the case
  // in which it is stored.
  std::map<std::string, std::string> byNormalised;
  for (const auto& l : labels) byNormalised[NormalizeVolumeLabel(l)] = l;
  std::vector<std::string> expected;
  for (const auto& [normal, stored] : byNormalised) expected.push_back(stored);
  EXPECT_EQ(shown, expected);
  // The work files are gone again.
  for (int run = 1; run <= 10; ++run) EXPECT_FALSE(c_.Exists("STEMP" + std::to_string(run))) << run;
}

}  // namespace
}  // namespace znr::test
