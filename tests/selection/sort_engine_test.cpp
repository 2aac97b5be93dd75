// The sort engine: memory plan, work space estimate, work-file names, the
// allocator for large blocks, and whole sorts through the three procedures
// with their work files, failures and the release of what they held.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/ems/ems.h"
#include "platform/faults/memory_faults.h"
#include "platform/heap/heap.h"
#include "platform/runtime/exit_chain.h"
#include "selection/sort_engine.h"
#include "selection/sort_work_files.h"
#include "sort_harness.h"
#include "test_env.h"
#include "watched_drive.h"

namespace znr::test {
namespace {

using sorting::SortPlan;

TEST(SortPlanTest, Table) {
  // The smaller of largest and limit counts, which is why the two cases with 600000 and 10000000
  // swapped expect the same plan. 784 bytes go to fixed parts, and EMS raises that to 784 + 1024 =
  // 1808; with just that much there is no plan. Buffers hold whole records: 42700 is 1708 records
  // of 25 bytes and 13100 is 524. An in-memory plan has no buffers.
  struct Case {
    const char* name;
    int32_t count;
    uint32_t size;
    bool ems;
    uint32_t largest;
    int32_t limit;
    bool ok;
    bool inMemory;
    uint32_t capacity, outputBuffer, inputBuffer;
  } cases[] = {
      {"a few records stay in memory", 100, 25, false, 573440, 655210, true, true, 100, 0, 0},
      {"65520 records of 1 byte in memory", 65520, 1, false, 1000000, 2000000, true, true, 65520, 0, 0},
      {"65521 records always spill", 65521, 1, false, 1000000, 2000000, true, false, 65535, 65521, 13104},
      {"need equal to usable spills", 100, 8, false, 2039, 655210, true, false, 97, 88, 88},
      {"need one below usable stays", 100, 8, false, 2040, 655210, true, true, 100, 0, 0},
      {"the limit rules over a larger block", 100000, 25, true, 10000000, 600000, true, false, 15428, 42700, 13100},
      {"the block rules over a larger limit", 100000, 25, true, 600000, 10000000, true, false, 15428, 42700, 13100},
      {"output buffer below a record: unbuffered", 1000, 300, false, 4000, 655210, true, false, 8, 0, 0},
      {"count 0 is an empty in-memory sort", 0, 25, false, 573440, 655210, true, true, 0, 0, 0},
      {"no memory left after the fixed parts", 10, 8, false, 784, 655210, false, false, 0, 0, 0},
      {"EMS takes 1024 more", 10, 8, true, 1808, 655210, false, false, 0, 0, 0},
      {"a negative limit", 10, 8, false, 573440, -1, false, false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SortPlan plan;
    bool ok = sorting::MakeSortPlan(c.count, c.size, c.ems, c.largest, c.limit, plan);
    EXPECT_EQ(ok, c.ok) << c.name;
    // After a refusal the plan's fields are not looked at; the return value is the whole answer.
    if (!ok || !c.ok) continue;
    EXPECT_EQ(plan.inMemory, c.inMemory) << c.name;
    EXPECT_EQ(plan.capacity, c.capacity) << c.name;
    EXPECT_EQ(plan.outputBufferSize, c.outputBuffer) << c.name;
    EXPECT_EQ(plan.inputBufferSize, c.inputBuffer) << c.name;
  }
}

class SortEstimateTest : public ZnrTest {};

TEST_F(SortEstimateTest, Table) {
  // need is the peak of bytes on disk, with a run of 10 records taking 250. Up to five runs merge
  // straight into the output. With six, the first five are merged into a file while all six still
  // exist: 6 + 5 = 11 runs' worth. With twelve, a merge adds 5 to 12 for 17, and its inputs are
  // erased before the next one starts. A short last run is counted in full.
  struct Case {
    const char* name;
    int32_t count;
    uint32_t size, capacity;
    bool ems;
    // Pages are 16384 bytes and a file takes whole ones. Six one-page runs leave 2 of 8 pages, too
    // few for the five-page merge output, so that goes to disk.
    uint32_t pages;
    // Minus 1 means the table is too small for the runs. Minus 2 is a mark of this test for "some
    // positive number". Each merge of five takes four files away, so 13105 runs need 13100 / 4 =
    // 3275 merges, 16380 files in total; one run more is refused.
    int64_t need;
  } cases[] = {
      {"one run: the records once", 10, 25, 10, false, 0, 250},
      {"five runs: no merge before the last", 50, 25, 10, false, 0, 1250},
      {"six runs: all records and one merge output", 60, 25, 10, false, 0, 11 * 250},
      {"a short last run counts as a run", 55, 25, 10, false, 0, 11 * 250},
      {"twelve runs: the second merge is the peak", 120, 25, 10, false, 0, 17 * 250},
      {"EMS holds the first three runs", 60, 25, 10, true, 3, 8 * 250},
      {"EMS holds everything", 60, 25, 10, true, 100, 0},
      {"EMS share stops at the first file that does not fit", 6 * 16384, 1, 16384, true, 8, 5 * 16384},
      {"13105 runs fit the table", 13105, 1, 1, false, 0, -2},
      {"13106 runs do not", 13106, 1, 1, false, 0, -1},
      {"more runs than table entries", 20000, 1, 1, false, 0, -1},
  };
  for (const auto& c : cases) {
    // Taken before the call, because the estimate borrows its table from the same heap.
    uint32_t free = heap::MemAvail();
    int64_t need = sorting::WorkSpaceEstimate(c.count, c.size, c.capacity, c.ems, c.pages);
    if (c.need == -2) {
      EXPECT_GT(need, 0) << c.name;
    } else {
      EXPECT_EQ(need, c.need) << c.name;
    }
    EXPECT_EQ(heap::MemAvail(), free) << c.name << ": the scratch table went back";
  }
}

TEST_F(SortEstimateTest, ScratchTableShrinksWithTheHeap) {
  // Makes the heap anew with 20000 bytes, so that the heap and not the table's own maximum sets
  // the bound. With one record per run, 1000 runs fit and 10001 do not.
  heap::Init(20000);  // room for 10000 entries
  EXPECT_GT(sorting::WorkSpaceEstimate(1000, 1, 1, false, 0), 0);
  EXPECT_EQ(sorting::WorkSpaceEstimate(10001, 1, 1, false, 0), -1);
}

TEST(SortNamesTest, WorkDirectoryAndFileNames) {
  // Names are held to 79 characters. 75 characters and the backslash make 76, which leaves room
  // for "STE" alone: the run number is lost. A directory of 79 characters gets neither backslash
  // nor file name. An empty directory stays empty, so the file name is relative.
  struct Case {
    const char* name;
    std::string directory;
    std::string prepared;
    uint16_t run;
    std::string file;
  } cases[] = {
      {"empty: the current directory", "", "", 1, "STEMP1"},
      {"drive only gets its backslash", "C:", "C:\\", 12, "C:\\STEMP12"},
      {"root stays", "C:\\", "C:\\", 65535, "C:\\STEMP65535"},
      {"a directory gets a backslash", "D:\\WORK", "D:\\WORK\\", 7, "D:\\WORK\\STEMP7"},
      {"79 characters: no room for the backslash", std::string(79, 'X'), std::string(79, 'X'), 3,
       std::string(79, 'X')},
      {"names are cut to 79", std::string(75, 'X'), std::string(75, 'X') + "\\", 100,
       std::string(75, 'X') + "\\STE"},
  };
  for (const auto& c : cases) {
    std::string prepared = sorting::PrepareWorkDirectory(c.directory);
    EXPECT_EQ(prepared, c.prepared) << c.name;
    // Works on the prepared directory from the line above, as the backslash is added there and not
    // here.
    EXPECT_EQ(sorting::WorkFileName(prepared, c.run), c.file) << c.name;
  }
}

class SortLargeBlockTest : public ZnrTest {};

TEST_F(SortLargeBlockTest, FirstFitFromTheUpperEndElseTheTop) {
  // Blocks a, c and e stay in use and keep the holes left by b and d apart from each other and
  // from the top. The sizes are multiples of 8, so rounding does not change them.
  auto* a = static_cast<uint8_t*>(heap::GetMem(64));
  auto* b = static_cast<uint8_t*>(heap::GetMem(256));
  auto* c = static_cast<uint8_t*>(heap::GetMem(64));
  auto* d = static_cast<uint8_t*>(heap::GetMem(128));
  auto* e = static_cast<uint8_t*>(heap::GetMem(64));
  heap::FreeMem(b, 256);
  heap::FreeMem(d, 128);
  uint8_t* top = heap::Top();
  // The first free block that is large enough serves, from its upper end.
  EXPECT_EQ(sorting::GetLargeBlock(100), b + 256 - 104);
  // What is left of it (152 bytes) fits 150 exactly after rounding.
  EXPECT_EQ(sorting::GetLargeBlock(150), b);
  // The first hole is used up by now, 104 + 152 = 256, so the request takes the second one whole.
  EXPECT_EQ(sorting::GetLargeBlock(128), d);
  // Nothing free is large enough: from the top, also above 64 KB.
  EXPECT_EQ(sorting::GetLargeBlock(200000), top);
  // 200000 is a multiple of 8 already, so the top moves by exactly that much.
  EXPECT_EQ(heap::Top(), top + 200000);
  // More than the heap has left gives a null pointer.
  EXPECT_EQ(sorting::GetLargeBlock(10000000), nullptr);
  // Given back, the blocks merge with their free neighbours.
  sorting::FreeLargeBlock(b + 256 - 104, 100);
  // Blocks are given back with the size asked for, 100 and 150, not the rounded one. Had the
  // rounding differed between getting and freeing, the hole would not be 256 bytes again.
  sorting::FreeLargeBlock(b, 150);
  EXPECT_EQ(heap::FreeBlocks().front().size, 256u);
  sorting::FreeLargeBlock(top, 200000);
  // A free block that ends at the top is not kept as a hole; the top goes back down.
  EXPECT_EQ(heap::Top(), top);
  // Block d came from GetLargeBlock and goes back through FreeMem, so both kinds of call work on
  // one heap.
  for (auto [p, n] : {std::pair{a, 64}, {c, 64}, {d, 128}, {e, 64}}) heap::FreeMem(p, n);
  EXPECT_EQ(heap::MemAvail(), heap::ArenaSize());
}

// --- whole sorts ----------------------------------------------------------------

class SortEngineTest : public ZnrTest {
 protected:
  void SetUp() override {
    ZnrTest::SetUp();
    // The harness and the sort settings below are shared by the tests, so they are put back to
    // known values first.
    ResetHarness();
    ClearEmsFaults();
    // No EMS unless a test installs some; work files then go to the watched drive.
    ems::Install(0);
    SortUseEms = true;
    SortHeapLimit = 655210;
    drive_ = &MountWatched('C', c_.path());
    // Last, so that what the set-up itself holds is part of the baseline and not taken for a leak.
    held_ = Held();
  }
  void TearDown() override {
    // Faults and EMS must not reach the next test, even when this one stopped at a failed ASSERT.
    ClearEmsFaults();
    ems::Install(0);
    ZnrTest::TearDown();
  }
  static void ClearEmsFaults() {
    for (auto k : {ems::Call::kAllocate, ems::Call::kMap, ems::Call::kRelease, ems::Call::kAny}) faults::FailNth(k, 0);
  }
  SortHarness& H() { return Harness(); }
  // Run capacity for count records under the current settings.
  uint32_t Capacity(int32_t count) {
    SortPlan plan;
    EXPECT_TRUE(sorting::MakeSortPlan(count, H().recordSize, sorting::EmsUsable(), heap::MaxAvail(), SortHeapLimit,
                                      plan));
    // The capacity is used as a run length, which makes sense only for a sort that spills.
    EXPECT_FALSE(plan.inMemory);
    return plan.capacity;
  }
  // A small heap limit, so that runs are short; gives the run capacity.
  // (EMS takes 1024 bytes more of the plan.)
  uint32_t ShortRuns(uint16_t recordSize = 8, int32_t limit = 1500) {
    // Sets the harness's record size as well as the limit, so call it after ResetHarness() and
    // after ems::Install(). The extra 1024 bytes make up for what EMS takes from the plan.
    H().recordSize = recordSize;
    SortHeapLimit = limit + (ems::Present() ? 1024 : 0);
    return Capacity(1000000);
  }
  void ExpectAllGivenBack(const std::string& what) {
    HeldResources now = Held();
    EXPECT_EQ(now.heapFree, held_.heapFree) << what << ": heap";
    // Compared with 0 and not with the baseline, as tests install EMS after the baseline was
    // taken.
    EXPECT_EQ(now.emsHandles, 0) << what << ": EMS handles";
    EXPECT_EQ(now.dosHandles, held_.dosHandles) << what << ": DOS handles";
  }
  std::vector<std::string> WorkFilesOnDisk(const std::string& sub = "") {
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(c_.path() + "/" + sub)) {
      std::string n = e.path().filename().string();
      if (n.rfind("STEMP", 0) == 0) names.push_back(n);
    }
    // The directory gives no fixed order. The sort is by text, so STEMP10 would come before
    // STEMP2.
    std::sort(names.begin(), names.end());
    return names;
  }
  // Log entries read "create STEMP1", so op selects by prefix and the empty default takes every
  // operation on a work file.
  std::vector<std::string> StempLog(const std::string& op = "") {
    std::vector<std::string> out;
    for (const auto& e : drive_->log)
      if (e.find(" STEMP") != std::string::npos && e.compare(0, op.size(), op) == 0) out.push_back(e);
    return out;
  }

  WatchedDrive* drive_ = nullptr;
  HeldResources held_{};
};

TEST_F(SortEngineTest, CountZeroRefusesEveryRecord) {
  H().input = RandomRecords(3, 8, 1, 4, 1);
  EXPECT_EQ(H().Sort(0), SortOk);
  // The input procedure still runs and is told for each record that it was refused; the output
  // procedure is not called.
  EXPECT_EQ(H().inputCalls, 1);
  EXPECT_EQ(H().accepted, std::vector<bool>(3, false));
  EXPECT_EQ(H().outputCalls, 0);
  ExpectAllGivenBack("count 0");
}

TEST_F(SortEngineTest, NoRecordNoOutput) {
  EXPECT_EQ(H().Sort(100), SortOk);
  EXPECT_EQ(H().inputCalls, 1);
  EXPECT_EQ(H().outputCalls, 0);
  ExpectAllGivenBack("no record");
}

TEST_F(SortEngineTest, OneRecordComesBackUnchanged) {
  H().recordSize = 13;
  // The explicit length keeps the NUL and the two control bytes: records are binary, not text.
  H().input = {std::string("one record\0\1\2", 13)};
  EXPECT_EQ(H().Sort(1), SortOk);
  EXPECT_EQ(H().output, H().input);
  ExpectAllGivenBack("one record");
}

TEST_F(SortEngineTest, SurplusRecordsRefusedTakenOnesDelivered) {
  for (bool spill : {false, true}) {
    ResetHarness();
    // The spilling round takes three runs of records; the other has five and fits in memory.
    uint32_t c = spill ? ShortRuns() : 0;
    int32_t count = spill ? int32_t(3 * c) : 5;
    H().input = RandomRecords(uint32_t(count) + 4, 8, 1, 4, 2);
    EXPECT_EQ(H().Sort(count), SortOk) << spill;
    // The first count records are accepted and the four surplus ones refused, in that order.
    std::vector<bool> want(uint32_t(count), true);
    want.resize(want.size() + 4, false);
    EXPECT_EQ(H().accepted, want) << spill;
    EXPECT_EQ(H().output.size(), size_t(count)) << spill;
    EXPECT_TRUE(H().OutputIsSortedInput()) << spill;
    ExpectAllGivenBack(spill ? "surplus, spilled" : "surplus, in memory");
  }
}

TEST_F(SortEngineTest, ReleasedEqualToCapacityStaysInMemory) {
  uint32_t c = ShortRuns();
  H().input = RandomRecords(c, 8, 1, 4, 3);
  // Announces four times what is released. The plan expects to spill, but with one full run and
  // nothing after it no file is needed.
  EXPECT_EQ(H().Sort(int32_t(4 * c)), SortOk);
  EXPECT_TRUE(StempLog().empty());
  EXPECT_TRUE(H().OutputIsSortedInput());
  EXPECT_EQ(H().output.size(), c);
  ExpectAllGivenBack("released = C");
}

TEST_F(SortEngineTest, OneRecordMoreThanCapacityMakesTwoRunsMergedStraightOut) {
  uint32_t c = ShortRuns();
  H().input = RandomRecords(c + 1, 8, 1, 4, 4);
  std::vector<std::string> atInputEnd, atOutputStart;
  // The second run, a single record, is still in memory when the input procedure ends. It is
  // written before the output procedure starts, which is why the two snapshots differ. Two files
  // are few enough to merge without a file between.
  H().onInputDone = [&] { atInputEnd = StempLog("create"); };
  H().onOutputStart = [&] { atOutputStart = WorkFilesOnDisk(); };
  EXPECT_EQ(H().Sort(int32_t(c + 1)), SortOk);
  EXPECT_EQ(atInputEnd, std::vector<std::string>{"create STEMP1"});
  EXPECT_EQ(atOutputStart, (std::vector<std::string>{"STEMP1", "STEMP2"}));
  EXPECT_TRUE(WorkFilesOnDisk().empty());
  EXPECT_TRUE(H().OutputIsSortedInput());
  ExpectAllGivenBack("released = C + 1");
}

TEST_F(SortEngineTest, TwelveRunSchedule) {
  uint32_t c = ShortRuns();
  // Eleven full runs and about half of a twelfth.
  H().input = RandomRecords(12 * c - c / 2, 8, 1, 6, 5);
  EXPECT_EQ(H().Sort(int32_t(H().input.size())), SortOk);
  std::vector<std::string> want;
  for (int r = 1; r <= 12; ++r) want.push_back("create STEMP" + std::to_string(r));
  // What a merge leaves in the log: its inputs are opened, then the output is created, and the
  // inputs go after the merge. An out of 0 stands for the final merge, which delivers to the
  // output procedure and creates no file.
  auto group = [&](std::vector<int> inputs, int out) {
    for (int r : inputs) want.push_back("open STEMP" + std::to_string(r));
    if (out) want.push_back("create STEMP" + std::to_string(out));
    for (int r : inputs) want.push_back("erase STEMP" + std::to_string(r));
  };
  // The oldest files go first, five at a time, and an output joins the end of the queue. 12 files
  // become 8, then 4, and up to five are merged straight out.
  group({1, 2, 3, 4, 5}, 13);
  group({6, 7, 8, 9, 10}, 14);
  group({11, 12, 13, 14}, 0);
  EXPECT_EQ(StempLog(), want);
  EXPECT_TRUE(WorkFilesOnDisk().empty());
  EXPECT_TRUE(H().OutputIsSortedInput());
  ExpectAllGivenBack("twelve runs");
}

TEST_F(SortEngineTest, TooLittleHeapIsCodeOneBeforeAnyProcedure) {
  // The fixed parts take 784 bytes without EMS. A limit of 794 leaves 10, which is not enough for
  // an 8-byte record and what the engine keeps for it.
  struct Case {
    const char* name;
    int32_t limit;
  } cases[] = {
      {"nothing left after the fixed parts", 784},
      {"a run cannot hold one record", 794},
  };
  for (const auto& c : cases) {
    ResetHarness();
    H().input = RandomRecords(10, 8, 1, 4, 6);
    SortHeapLimit = c.limit;
    EXPECT_EQ(H().Sort(1000), SortNoMemory) << c.name;
    EXPECT_EQ(H().inputCalls, 0) << c.name;
    EXPECT_EQ(H().outputCalls, 0) << c.name;
    ExpectAllGivenBack(c.name);
  }
}

TEST_F(SortEngineTest, FullWorkDriveIsCodeThreeBeforeAnyProcedure) {
  uint32_t c = ShortRuns();
  int32_t count = int32_t(7 * c);
  // Seven runs and one merge of five, so 12 runs' worth of bytes. The check is exact: a drive with
  // just that much free passes, and one byte less stops the sort before the input procedure.
  int64_t need = sorting::WorkSpaceEstimate(count, 8, c, false, 0);
  ASSERT_GT(need, 0);
  struct Case {
    const char* name;
    int64_t free;
    uint8_t code;
  } cases[] = {
      {"one byte short", need - 1, SortNoDiskSpace},
      {"exactly enough", need, SortOk},
  };
  for (const auto& k : cases) {
    ResetHarness();
    // ResetHarness() came before, so the record size has to be set again.
    ShortRuns();
    H().input = RandomRecords(uint32_t(count), 8, 1, 4, 8);
    drive_->freeBytes = k.free;
    EXPECT_EQ(H().Sort(count), k.code) << k.name;
    EXPECT_EQ(H().inputCalls, k.code == SortOk ? 1 : 0) << k.name;
    EXPECT_EQ(H().outputCalls, k.code == SortOk ? 1 : 0) << k.name;
    ExpectAllGivenBack(k.name);
  }
}

TEST_F(SortEngineTest, MissingWorkDriveMattersOnlyWhenSpilling) {
  // Fifty records fit in memory, so the drive, which is not there, is not looked at.
  H().input = RandomRecords(50, 8, 1, 4, 9);
  EXPECT_EQ(H().Sort(50, "Q:\\"), SortOk);
  EXPECT_TRUE(H().OutputIsSortedInput());
  ResetHarness();
  ShortRuns();
  H().input = RandomRecords(500, 8, 1, 4, 9);
  EXPECT_EQ(H().Sort(500, "Q:\\"), SortNoDiskSpace);
  EXPECT_EQ(H().inputCalls, 0);
  ExpectAllGivenBack("missing drive");
}

TEST_F(SortEngineTest, WorkDirectoryEmptyAndDriveOnly) {
  c_.MakeDir("WORK");
  // Puts the current directory below the root, so that the two cases lead to different places.
  // "C:" means the root here, since a backslash is added to it.
  ASSERT_EQ(dos::ChangeDirectory("\\WORK"), dos::kOk);
  struct Case {
    const char* name;
    const char* directory;
    const char* where;  // host subdirectory the files are in
  } cases[] = {
      {"empty: the current directory", "", "WORK"},
      {"drive only: its root", "C:", ""},
  };
  for (const auto& c : cases) {
    ResetHarness();
    ShortRuns();
    H().input = RandomRecords(300, 8, 1, 4, 10);
    std::vector<std::string> seen;
    // Looks while the output procedure starts, because the files are gone after a successful sort.
    H().onOutputStart = [&] { seen = WorkFilesOnDisk(c.where); };
    EXPECT_EQ(H().Sort(300, c.directory), SortOk) << c.name;
    EXPECT_FALSE(seen.empty()) << c.name;
    EXPECT_EQ(seen.front(), "STEMP1") << c.name;
    EXPECT_TRUE(WorkFilesOnDisk(c.where).empty()) << c.name;
    EXPECT_TRUE(H().OutputIsSortedInput()) << c.name;
  }
}

TEST_F(SortEngineTest, DiskFailuresGiveCodeTwo) {
  struct Case {
    const char* name;
    const char* operation;
    const char* file;
    int after;  // that many operations on the file succeed first
    bool outputCalled;
    // Seven runs make STEMP1 to STEMP7; the first five merge into STEMP8, and 6, 7 and 8 feed the
    // final merge. A refused open clears the inputs of that merge, while a failed read or write
    // leaves the files where they are. The merging starts after the output procedure was called,
    // so outputCalled is true for its failures.
    std::vector<std::string> left;  // work files left on disk
  } cases[] = {
      {"a run cannot be created", "create", "STEMP2", 0, false, {"STEMP1"}},
      {"a run cannot be written", "write", "STEMP2", 0, false, {"STEMP1", "STEMP2"}},
      {"a run cannot be opened for the merge", "open", "STEMP3", 0, true, {"STEMP6", "STEMP7"}},
      {"a merge input cannot be read", "read", "STEMP2", 1, true,
       {"STEMP1", "STEMP2", "STEMP3", "STEMP4", "STEMP5", "STEMP6", "STEMP7", "STEMP8"}},
      {"a merge output cannot be written", "write", "STEMP8", 1, true,
       {"STEMP1", "STEMP2", "STEMP3", "STEMP4", "STEMP5", "STEMP6", "STEMP7", "STEMP8"}},
      {"the final merge fails on the way", "read", "STEMP6", 1, true, {"STEMP6", "STEMP7", "STEMP8"}},
  };
  for (const auto& c : cases) {
    ResetHarness();
    // The failures leave files behind on purpose; without this they would be counted for the next
    // case.
    for (const auto& f : WorkFilesOnDisk()) std::filesystem::remove(c_.path() + "/" + f);
    uint32_t cap = ShortRuns(8, 3000);
    H().input = RandomRecords(7 * cap, 8, 1, 8, 11);
    int seen = 0;
    drive_->refuse = [&](const std::string& op, const std::string& name) -> uint16_t {
      if (op != c.operation || name != c.file) return 0;
      // Lets the first c.after operations through and refuses the rest. With 1, the first read
      // succeeds and the second fails, in the middle of the merge.
      return seen++ >= c.after ? dos::kWriteFault : 0;
    };
    uint8_t code = H().Sort(int32_t(H().input.size()));
    // The function refers to variables of this round and must not outlive it.
    drive_->refuse = nullptr;
    EXPECT_EQ(code, SortFileError) << c.name;
    EXPECT_EQ(H().outputCalls, c.outputCalled ? 1 : 0) << c.name;
    EXPECT_LT(H().output.size(), H().input.size()) << c.name;
    for (size_t i = 1; i < H().output.size(); ++i)
      EXPECT_LE(H().output[i - 1][0], H().output[i][0]) << c.name << ": what came out is in order";
    EXPECT_EQ(WorkFilesOnDisk(), c.left) << c.name;
    if (!c.outputCalled) {
      // Records after the failure are refused.
      EXPECT_FALSE(H().accepted.back()) << c.name;
    }
    ExpectAllGivenBack(c.name);
  }
}

TEST_F(SortEngineTest, DriverRefusalsGiveCodeFour) {
  struct Case {
    const char* name;
    // The nth call of this kind is refused. The release case is the one where the records have all
    // arrived and the code still reports the driver. It has to stay last: the handle it leaves is
    // checked after the loop, and another round would install EMS anew.
    ems::Call call;
    uint32_t nth;
    bool allDelivered;
  } cases[] = {
      {"allocation refused although pages are free", ems::Call::kAllocate, 1, false},
      {"a later allocation refused", ems::Call::kAllocate, 3, false},
      {"a mapping refused while a run is written", ems::Call::kMap, 1, false},
      {"a mapping refused in the merge", ems::Call::kMap, 60, false},
      {"a release refused at the end", ems::Call::kRelease, 2, true},
  };
  InitSortEngine();
  for (const auto& c : cases) {
    ResetHarness();
    ClearEmsFaults();
    ems::Install(1024);
    uint32_t cap = ShortRuns(8, 2000);
    H().input = RandomRecords(4 * cap, 8, 1, 8, 12);
    // Set after the plan was made, right before the sort, so that the count starts with the sort's
    // own calls.
    faults::FailNth(c.call, c.nth);
    EXPECT_EQ(H().Sort(int32_t(H().input.size())), SortEmsError) << c.name;
    EXPECT_EQ(H().output.size() == H().input.size(), c.allDelivered) << c.name;
    if (c.allDelivered) {
      EXPECT_TRUE(H().OutputIsSortedInput()) << c.name;
    }
    HeldResources now = Held();
    EXPECT_EQ(now.heapFree, held_.heapFree) << c.name;
    EXPECT_EQ(now.dosHandles, held_.dosHandles) << c.name;
    // The refused release leaves its one handle open. The others are still released, so a refusal
    // does not stop the clean-up.
    EXPECT_EQ(now.emsHandles, c.call == ems::Call::kRelease ? 1 : 0) << c.name;
  }
  // The handle the driver would not take back goes at the process end.
  EXPECT_TRUE(RunEnds([] { rt::Halt(0); }));
  // InitSortEngine() hooked the process end, and the handler there tries the release again.
  EXPECT_EQ(ems::OpenHandles(), 0);
}

TEST_F(SortEngineTest, ExitHandlerGivesBackEmsOfASortThatNeverReturned) {
  static bool previousRan = false;
  previousRan = false;
  // Set before InitSortEngine(), so that the engine's handler finds it as the previous one and has
  // to call it. The flag is static because a lambda without captures cannot reach a local
  // variable.
  rt::SetExitProc([] { previousRan = true; });
  InitSortEngine();
  ems::Install(1024);
  uint32_t cap = ShortRuns();
  H().input = RandomRecords(6 * cap, 8, 1, 4, 13);
  uint16_t handlesInUse = 0;
  H().onRecordOut = [&](size_t) {
    // Proves that the sort did hold EMS when it was broken off; otherwise 0 handles afterwards
    // would mean nothing.
    handlesInUse = ems::OpenHandles();
    rt::Halt(0);  // as ExitWithMessage from the output procedure would
  };
  EXPECT_TRUE(RunEnds([&] { H().Sort(int32_t(H().input.size())); }));
  EXPECT_GT(handlesInUse, 0);
  EXPECT_EQ(ems::OpenHandles(), 0);
  EXPECT_TRUE(previousRan);
}

TEST_F(SortEngineTest, MoreThan128WorkFilesSpillToDiskFromThe129th) {
  // 8192 KB are 512 pages, so the number of files and not the memory sets the bound.
  ems::Install(8192);
  uint32_t cap = ShortRuns();
  H().input = RandomRecords(140 * cap, 8, 2, 10, 14);
  std::vector<std::string> creates;
  H().onInputDone = [&] { creates = StempLog("create"); };
  EXPECT_EQ(H().Sort(int32_t(H().input.size())), SortOk);
  ASSERT_FALSE(creates.empty());
  EXPECT_EQ(creates.front(), "create STEMP129");
  // Runs 129 to 140 are 12 files. Each merge takes away four, so going from 140 to at most five
  // needs 34 merges, and their outputs have numbers above 140.
  EXPECT_EQ(StempLog("create").size(), 12u + 34u) << "runs 129..140 and every merge output on disk";
  EXPECT_TRUE(H().OutputIsSortedInput());
  EXPECT_TRUE(WorkFilesOnDisk().empty());
  ExpectAllGivenBack("more than 128 work files");
}

TEST_F(SortEngineTest, ShortEmsSendsAWorkFileToDisk) {
  ems::Install(48);  // three pages
  int32_t limit = 19000;
  while (ShortRuns(100, limit) * 100u <= 16384) limit += 500;
  // The loop raised the limit until a run is longer than one page, and the next check keeps it
  // within two. Run 1 takes two of the three pages; the others need two, find one, and go to disk.
  uint32_t cap = ShortRuns(100, limit);
  ASSERT_LE(cap * 100u, 32768u);
  H().input = RandomRecords(3 * cap, 100, 1, 6, 15);
  EXPECT_EQ(H().Sort(int32_t(H().input.size())), SortOk);
  EXPECT_EQ(StempLog("create"), (std::vector<std::string>{"create STEMP2", "create STEMP3"}));
  EXPECT_TRUE(H().OutputIsSortedInput());
  ExpectAllGivenBack("short EMS");
}

TEST_F(SortEngineTest, EmsTransfersAcrossPageBoundaries) {
  struct Case {
    const char* name;
    uint16_t size;
    // The limit decides the buffer sizes and with them how the transfers fall on the pages. With
    // 60000-byte records the second one starts 60000 - 3 * 16384 = 10848 bytes into its page.
    int32_t limit;  // heap limit, which makes the buffers
    uint32_t records;
    uint32_t heapKb;
  } cases[] = {
      {"1-byte records unbuffered", 1, 1900, 300, 560},
      {"records ending on a page's last byte", 16383, 134560, 20, 560},
      {"records of exactly one page", 16384, 134560, 20, 560},
      {"records one byte over a page", 16385, 134560, 20, 560},
      {"records longer than the window left after their offset", 60000, 321792, 10, 560},
      {"full-size buffers over the window", 25, 3000000, 140000, 4096},
  };
  for (const auto& c : cases) {
    // The last case needs a heap larger than its limit of 3000000. A new heap changes what is
    // free, so the baseline is taken again right after it.
    heap::Init(c.heapKb * 1024);
    held_ = Held();
    ResetHarness();
    ems::Install(8192);
    H().recordSize = c.size;
    // A one-byte record has no room for a two-byte key.
    H().keyLength = std::min<uint16_t>(2, c.size);
    SortHeapLimit = c.limit;
    H().input = RandomRecords(c.records, c.size, H().keyLength, 26, 16);
    EXPECT_EQ(H().Sort(int32_t(c.records)), SortOk) << c.name;
    // No file on disk means that the data went through EMS, which is what this test is about.
    EXPECT_TRUE(StempLog("create").empty()) << c.name << ": all work files in EMS";
    EXPECT_TRUE(H().OutputIsSortedInput()) << c.name;
    ExpectAllGivenBack(c.name);
  }
}

TEST_F(SortEngineTest, EqualRecordsFromDifferentRunsAllArrive) {
  uint32_t cap = ShortRuns();
  // Nine runs with the same key: ties come up in the merge into a file and again in the final one,
  // and no record may be lost or doubled there.
  H().input = RandomRecords(9 * cap, 8, 1, 1, 17);  // one key for all
  EXPECT_EQ(H().Sort(int32_t(H().input.size())), SortOk);
  EXPECT_TRUE(H().OutputIsSortedInput());
}

TEST_F(SortEngineTest, OutputProcedureStoppingEarlyLeavesTheFinalInputs) {
  uint32_t cap = ShortRuns();
  H().input = RandomRecords(3 * cap, 8, 1, 4, 18);
  H().stopOutputAfter = 10;
  EXPECT_EQ(H().Sort(int32_t(H().input.size())), SortOk);
  // Three runs go straight to the final merge. Its inputs are not erased when the output procedure
  // returns before the end, yet the sort reports success and gives back memory and handles.
  EXPECT_EQ(WorkFilesOnDisk(), (std::vector<std::string>{"STEMP1", "STEMP2", "STEMP3"}));
  ExpectAllGivenBack("output stopped early");
}

}  // namespace
}  // namespace znr::test
