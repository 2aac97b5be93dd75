// Swap storage: the choice of medium, its sizes, the copies out and back,
// the release (also at program end), the drive kinds and the swap file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

#include "platform/dos/dos.h"
#include "platform/faults/dos_faults.h"
#include "platform/faults/memory_faults.h"
#include "platform/runtime/exit_chain.h"
#include "runner_fixture.h"

namespace znr::test {
namespace {

// Checks the life of swap storage from end to end: AllocateSwapStorage picks EMS, XMS or a swap
// file and sizes it from the heap base up to the end address it is given, SwapOut and SwapIn copy
// the image, and ReleaseSwapStorage or the end of the program gives the storage back. The tests
// share the state behind SwapStorage() and swapSettings with the code they check. Only one storage
// can be held at a time, so a table row that takes one has to let go of it before the next row
// starts. InUse reduces the state flags to one Medium for the comparisons.
enum class Medium { kNone, kEms, kXms, kFile };

// Names instead of enum values let a failed EXPECT_STREQ print "XMS" against "file" rather than
// two numbers.
const char* MediumName(Medium m) {
  switch (m) {
    case Medium::kEms: return "EMS";
    case Medium::kXms: return "XMS";
    case Medium::kFile: return "file";
    default: return "none";
  }
}

// The flags are read in a fixed order and the first one set wins, so two flags set at once would
// show up as the earlier medium only.
Medium InUse() {
  const SwapStorageState& s = SwapStorage();
  if (s.EmsInUse) return Medium::kEms;
  if (s.XmsInUse) return Medium::kXms;
  if (s.FileInUse) return Medium::kFile;
  return Medium::kNone;
}

using SwapStorageTest = RunnerTest;

TEST_F(SwapStorageTest, MediaAreChosenInTheirOrderAndReleased) {
  struct Row {
    const char* name;
    uint32_t emsKb, xmsKb;
    uint32_t image;
    const char* fileName;
    Medium expected;
    bool emsBeforeXms = true;
    bool useEms = true;
  };
  // The sizes sit close to the limits. 48 KB of EMS is three 16 KB pages where a 64 KB image needs
  // four, and 63 KB of XMS is one short. In the last row XMS may go first, but 32 KB is too
  // little, so the choice falls back to EMS.
  const Row rows[] = {
      {"EMS first", 1024, 1024, 64 * 1024, kSwapName, Medium::kEms},
      {"XMS when EMS has too few pages", 48, 1024, 64 * 1024, kSwapName, Medium::kXms},
      {"XMS without EMS", 0, 1024, 64 * 1024, kSwapName, Medium::kXms},
      {"file without EMS or XMS", 0, 0, 64 * 1024, kSwapName, Medium::kFile},
      {"file when XMS is too small", 0, 63, 64 * 1024, kSwapName, Medium::kFile},
      {"nothing without a file name", 0, 0, 64 * 1024, "", Medium::kNone},
      {"EMS switched off", 1024, 0, 64 * 1024, kSwapName, Medium::kFile, true, false},
      {"XMS first when it has room and may go first", 1024, 1024, 64 * 1024, kSwapName, Medium::kXms, false},
      {"EMS when XMS may go first but lacks room", 1024, 32, 64 * 1024, kSwapName, Medium::kEms, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Drivers(row.emsKb, row.xmsKb);
    swapSettings.EmsBeforeXms = row.emsBeforeXms;
    swapSettings.UseEms = row.useEms;
    // A fresh heap makes heap::Top() lie exactly row.image bytes above the base after FillHeap.
    // Without it the images of earlier rows would add up and swapSize would no longer match.
    heap::Init(heap::kDefaultKb * 1024);
    FillHeap(row.image);
    bool got = AllocateSwapStorage(heap::Top(), row.fileName);
    EXPECT_EQ(got, row.expected != Medium::kNone);
    EXPECT_STREQ(MediumName(InUse()), MediumName(row.expected));
    if (got) {
      EXPECT_EQ(SwapStorage().swapSize, int32_t(row.image));
    }
    // The second call must fail in every row: where a medium was found because it is still held,
    // and in the row without a file name because there is still nothing to choose.
    EXPECT_FALSE(AllocateSwapStorage(heap::Top(), row.fileName)) << "storage is still held";
    ReleaseSwapStorage();
    EXPECT_TRUE(NothingHeld());
  }
}

TEST_F(SwapStorageTest, ImageSizesRoundUpToPagesAndKilobytes) {
  struct Row {
    const char* name;
    uint32_t image;
    uint16_t emsPages;
  };
  // 16384 bytes fill one EMS page exactly. One byte more needs a second page, so the page count
  // has to be rounded up, not cut off.
  for (const Row& row : {Row{"exactly one page", 16384, 1}, Row{"one byte more", 16385, 2}}) {
    SCOPED_TRACE(row.name);
    Drivers(1024, 0);
    // Only the distance from the heap base matters for the size, so no heap block is taken for
    // this image.
    ASSERT_TRUE(AllocateSwapStorage(heap::Base() + row.image, kSwapName));
    uint16_t unallocated = 0, total = 0;
    ems::GetPageCounts(unallocated, total);
    // The driver reports free and total pages; their difference is what the allocation took.
    EXPECT_EQ(total - unallocated, row.emsPages);
    ReleaseSwapStorage();
  }

  // 1025 bytes take 2 KB of XMS and move as 1026: the byte past the image
  // goes out and comes back with it.
  Drivers(0, 1024);
  heap::GetMem(2048);
  uint8_t* image = heap::Base();
  Pattern(image, 1026, 9);
  ASSERT_TRUE(AllocateSwapStorage(image + 1025, kSwapName));
  // The XMS driver is asked directly for its free memory, returned in DX in kilobytes. 1025 bytes
  // round up to 2 KB, which leaves 1022 of 1024.
  xms::Registers q;
  q.ax = uint16_t(xms::kQueryFree << 8);
  xms::EntryPoint()(q);
  EXPECT_EQ(q.dx, 1024 - 2);
  // XMS moves take even lengths only, so the odd 1025 has to become 1026 in both directions.
  ASSERT_TRUE(SwapOut(image, 1025));
  // Byte 1025, the one past the image, is cleared too. It can get its pattern back only if both
  // moves carried it.
  std::memset(image, 0, 1026);
  SwapIn(image, 1025);
  EXPECT_TRUE(HasPattern(image, 1026, 9));
  ReleaseSwapStorage();
  EXPECT_TRUE(NothingHeld());
}

TEST_F(SwapStorageTest, TheImageComesBackFromEveryMedium) {
  struct Row {
    const char* name;
    uint32_t emsKb, xmsKb;
    Medium expected;
  };
  // Sizes off the block sizes, so the last EMS page and file block are partial.
  const uint32_t size = 5 * 32768 + 16384 + 1000;
  // The size comes to 181224 bytes: eleven full EMS pages (180224 bytes) and 1000 bytes in a
  // twelfth. A copy that handled whole pages only would lose that tail.
  for (const Row& row : {Row{"EMS", 1024, 0, Medium::kEms}, Row{"XMS", 0, 1024, Medium::kXms},
                         Row{"file", 0, 0, Medium::kFile}}) {
    SCOPED_TRACE(row.name);
    Drivers(row.emsKb, row.xmsKb);
    heap::Init(heap::kDefaultKb * 1024);
    uint8_t* image = FillHeap(size, 3);
    ASSERT_TRUE(AllocateSwapStorage(heap::Top(), kSwapName));
    ASSERT_STREQ(MediumName(InUse()), MediumName(row.expected));
    ASSERT_TRUE(SwapOut(image, size));
    // The file must be exactly as long as the image, with no rounding as in EMS or XMS, and carry
    // both the hidden and the system attribute.
    if (row.expected == Medium::kFile) {
      uint8_t attr = 0;
      ASSERT_EQ(dos::GetAttributes(kSwapName, attr), dos::kOk);
      EXPECT_EQ(attr & (dos::kAttrHidden | dos::kAttrSystem), dos::kAttrHidden | dos::kAttrSystem);
      EXPECT_EQ(c_.Read(kSwapName).size(), size);
    }
    // A different pattern overwrites the image first; otherwise a SwapIn that copied nothing would
    // pass the check below.
    Pattern(image, size, 77);
    SwapIn(image, size);
    EXPECT_TRUE(HasPattern(image, size, 3));
    ReleaseSwapStorage();
    EXPECT_TRUE(NothingHeld());
  }
}

TEST_F(SwapStorageTest, AbandonedSwapOutLeavesTheImageAndHoldsTheStorage) {
  struct Row {
    const char* name;
    uint32_t emsKb, xmsKb;
    void (*fault)();
  };
  // The EMS fault strikes at the third map call, while 100000 bytes span seven pages, so the copy
  // is already under way. The DOS plans count operations from the moment they are set: the seek is
  // the first one, and a write falls on the third.
  const Row rows[] = {
      {"EMS page cannot be mapped", 1024, 0, [] { faults::FailNth(ems::Call::kMap, 3); }},
      {"XMS move refused", 0, 1024, [] { faults::FailNth(xms::Call::kMove, 1); }},
      {"swap file write short", 0, 0,
       [] { faults::SetDosFaultPlan({faults::DosOperationCount() + 3, dos::kGeneralFailure, true}); }},
      {"swap file seek fails", 0, 0, [] { faults::SetDosFaultPlan({faults::DosOperationCount() + 1, dos::kSeekError}); }},
  };
  const uint32_t size = 100000;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Drivers(row.emsKb, row.xmsKb);
    heap::Init(heap::kDefaultKb * 1024);
    uint8_t* image = FillHeap(size, 5);
    ASSERT_TRUE(AllocateSwapStorage(heap::Top(), kSwapName));
    // The fault is set after the allocation, so the counting starts with the swap-out and the
    // allocation itself goes through.
    row.fault();
    EXPECT_FALSE(SwapOut(image, size));
    // An empty plan takes the DOS fault away before the release has to deal with the swap file.
    faults::SetDosFaultPlan({});
    EXPECT_TRUE(HasPattern(image, size, 5));
    EXPECT_NE(InUse(), Medium::kNone) << "held until the release";
    if (row.emsKb) {
      // EMS keeps one saved page map per handle and refuses a second save. A save that succeeds
      // here shows that the abandoned SwapOut restored the map it had saved.
      EXPECT_EQ(ems::SavePageMap(SwapStorage().memoryHandle), ems::kStatusOk) << "page map put back";
      // This undoes the save made by the check itself. EMS does not free the pages of a handle
      // that still has a saved map, so the release below would fail.
      ems::RestorePageMap(SwapStorage().memoryHandle);
    }
    ReleaseSwapStorage();
    EXPECT_TRUE(NothingHeld());
  }
}

// Without a preceding AllocateSwapStorage no medium is in use, and SwapOut has to report failure
// instead of copying.
TEST_F(SwapStorageTest, NoMediumNoSwapOut) {
  FillHeap(4096);
  EXPECT_FALSE(SwapOut(heap::Base(), 4096));
}

TEST_F(SwapStorageTest, FreeSpaceEqualToTheImageIsNotEnough) {
  const uint32_t size = 64 * 1024;
  // The comparison is strict: with 65536 bytes free a 65536-byte image is refused, with 66048 it
  // is accepted.
  for (int64_t extra : {int64_t(0), int64_t(512)}) {
    SCOPED_TRACE(extra ? "one sector more" : "exactly the image");
    dos::MountDrive('C', std::make_unique<ShapedDrive>(c_.path(), dos::DriveParameters{}, size + extra));
    dos::SetCurrentDrive('C');
    EXPECT_EQ(AllocateSwapStorage(heap::Base() + size, kSwapName), extra > 0);
    // The release also runs after the refused allocation, so it must do no harm when nothing is
    // held.
    ReleaseSwapStorage();
    EXPECT_TRUE(NothingHeld());
  }
}

TEST_F(SwapStorageTest, NoSwapFileOnADisketteDrive) {
  TempDir fixed;
  Configure({{"ZNR_DRIVE_D", fixed.path()}});
  // The diskette drive lies over the same host directory as before, so c_ can still tell whether a
  // swap file was created there.
  dos::MountDrive('C', std::make_unique<ShapedDrive>(c_.path(), Diskette144()));
  dos::SetCurrentDrive('C');
  FillHeap(8192);
  EXPECT_FALSE(AllocateSwapStorage(heap::Top(), kSwapName)) << "current drive is a diskette";
  EXPECT_FALSE(AllocateSwapStorage(heap::Top(), "c:ZNR$$SWP.DSK")) << "named diskette drive";
  // -5 is the result when no swap storage can be had.
  EXPECT_EQ(SwapExec("C:\\ANY.EXE", false, nullptr, kSwapName), -5);
  EXPECT_FALSE(c_.Exists(kSwapName));

  // A drive letter in the file name decides over the current drive, which is still the diskette.
  EXPECT_TRUE(AllocateSwapStorage(heap::Top(), "D:ZNR$$SWP.DSK")) << "a fixed disk named in the file name";
  EXPECT_TRUE(fixed.Exists(kSwapName));
  ReleaseSwapStorage();
  EXPECT_FALSE(fixed.Exists(kSwapName));

  swapSettings.SwapFileOnFloppy = true;
  EXPECT_TRUE(AllocateSwapStorage(heap::Top(), kSwapName)) << "allowed on diskettes";
  ReleaseSwapStorage();
  EXPECT_TRUE(NothingHeld());
}

TEST_F(SwapStorageTest, DisketteImagesAreDisketteDrives) {
  struct Row {
    const char* kilobytes;
    uint8_t kind;
  };
  TempDir images;
  for (const Row& row : {Row{"360", 0}, Row{"720", 1}, Row{"1200", 2}, Row{"1440", 3}}) {
    SCOPED_TRACE(std::string(row.kilobytes) + " KB");
    std::string image = images.File(std::string("D") + row.kilobytes + ".IMG");
    // mkfs.fat must be installed on the host. With -C it creates the image file itself, with the
    // size given in kilobytes.
    ASSERT_EQ(std::system(("mkfs.fat -C " + image + " " + row.kilobytes + " -n SWAPTEST >/dev/null").c_str()), 0);
    Configure({{"ZNR_DRIVE_A", image}});
    char standsFor = 0;
    EXPECT_EQ(DriveKind('A', standsFor), row.kind);
    EXPECT_TRUE(IsFloppyDrive('A'));
  }
  // The 1.44 MB diskette as the current drive: no swap file, and with
  // neither EMS nor XMS nothing can be run.
  ASSERT_EQ(dos::SetCurrentDrive('A'), dos::kOk);
  FillHeap(8192);
  EXPECT_FALSE(AllocateSwapStorage(heap::Top(), kSwapName));
  EXPECT_EQ(SwapExec("C:\\ANY.EXE", false, nullptr, kSwapName), -5);
  EXPECT_TRUE(NothingHeld());
}

TEST_F(SwapStorageTest, DriveKindsFromTheParameterBlock) {
  struct Row {
    const char* name;
    dos::DriveParameters params;
    uint8_t kind;
  };
  // The media byte alone does not settle the kind: 0xF9 stands for 720 KB with 714 or 1423
  // clusters but for 1.2 MB with 2372, and 0xFD with 400 clusters is only "other diskette". Kinds
  // 0 to 4 count as diskettes for IsFloppyDrive; the higher ones do not, even where the media are
  // old diskettes.
  const Row rows[] = {
      {"360 KB", DisketteParameters(0xFD, 355, 2), 0},
      {"720 KB", DisketteParameters(0xF9, 714, 3), 1},
      {"720 KB, 1423 clusters", DisketteParameters(0xF9, 1423, 3), 1},
      {"1.2 MB", DisketteParameters(0xF9, 2372, 7), 2},
      {"1.44 MB", Diskette144(), 3},
      {"other diskette", DisketteParameters(0xFD, 400, 2), 4},
      {"one FAT", DisketteParameters(0xF0, 2848, 9, 1), 7},
      {"fixed disk", DisketteParameters(0xF8, 65535, 256), 6},
      {"old single-sided media", DisketteParameters(0xFE, 313, 1), 5},
      {"F0 that is no 1.44 MB diskette", DisketteParameters(0xF0, 5000, 9), 9},
  };
  for (const Row& row : rows) {
    dos::MountDrive('B', std::make_unique<ShapedDrive>(c_.path(), row.params));
    char standsFor = 0;
    // The drive is mounted as 'B' but asked for as 'b': the lookup ignores case, while standsFor
    // returns the letter as it was passed.
    EXPECT_EQ(DriveKind('b', standsFor), row.kind) << row.name;
    EXPECT_EQ(standsFor, 'b') << row.name;
    EXPECT_EQ(IsFloppyDrive('B'), row.kind <= 4) << row.name;
  }
  char standsFor = 0;
  EXPECT_EQ(DriveKind('C', standsFor), 6) << "a directory drive is a fixed disk";
  EXPECT_EQ(DriveKind('Q', standsFor), 10) << "an unmapped letter";
  EXPECT_EQ(DriveKind('1', standsFor), 10) << "not a letter";
  EXPECT_FALSE(IsFloppyDrive('Q'));
}

TEST_F(SwapStorageTest, LeftoverSwapFilesAreReplaced) {
  struct Row {
    const char* name;
    uint8_t attr;
  };
  for (const Row& row : {Row{"read-only", dos::kAttrReadOnly},
                         Row{"hidden system read-only", dos::kAttrReadOnly | dos::kAttrHidden | dos::kAttrSystem}}) {
    SCOPED_TRACE(row.name);
    // The leftover is much longer than the new image, so old contents would show in the size.
    // Allocation alone must leave an empty file, before any SwapOut, even though the old one is
    // read-only.
    c_.Write(kSwapName, std::string(200000, 'x'));
    ASSERT_EQ(dos::SetAttributes(kSwapName, row.attr), dos::kOk);
    FillHeap(4096);
    ASSERT_TRUE(AllocateSwapStorage(heap::Top(), kSwapName));
    EXPECT_EQ(c_.Read(kSwapName).size(), 0u) << "created anew";
    ReleaseSwapStorage();
    EXPECT_TRUE(NothingHeld());
    // The heap is reset after the last row as well, because another FillHeap follows the loop.
    heap::Init(heap::kDefaultKb * 1024);
  }
  swapSettings.HiddenSwapFile = false;
  FillHeap(4096);
  ASSERT_TRUE(AllocateSwapStorage(heap::Top(), kSwapName));
  uint8_t attr = 0;
  ASSERT_EQ(dos::GetAttributes(kSwapName, attr), dos::kOk);
  EXPECT_EQ(attr & (dos::kAttrHidden | dos::kAttrSystem), 0);
  ReleaseSwapStorage();
}

TEST_F(SwapStorageTest, AFailedCreateHoldsNothing) {
  FillHeap(4096);
  faults::SetDosFaultPlan({faults::DosOperationCount() + 3, dos::kAccessDenied});  // free space, attributes, create
  EXPECT_FALSE(AllocateSwapStorage(heap::Top(), kSwapName));
  faults::SetDosFaultPlan({});
  EXPECT_TRUE(NothingHeld());
}

TEST_F(SwapStorageTest, EmsNeedsAWorkingDevice) {
  EXPECT_FALSE(EmsPresent()) << "no driver";
  Drivers(1024, 0);
  EXPECT_TRUE(EmsPresent());
  // The count is taken with the driver in place, so a device handle that a failed probe left open
  // shows up as a difference.
  size_t handles = dos::OpenHandles();
  struct Row {
    const char* name;
    dos::Device device;
  };
  // The first row lacks the device bit 0x80 in its information word although its status is ready;
  // the second has the bit, but its output status is 0. EmsPresent has to check both.
  const Row rows[] = {
      {"a file, not a device", {"EMMXXXX0", 0x0002, 0xFF}},
      {"device not ready", {"EMMXXXX0", 0x0080, 0x00}},
  };
  for (const Row& row : rows) {
    dos::RegisterDevice(row.device);
    EXPECT_FALSE(EmsPresent()) << row.name;
    EXPECT_EQ(dos::OpenHandles(), handles) << row.name << ": device handle closed";
  }
  // The driver with its 1024 KB stays; only the device name goes. Detection must fail on that
  // alone, and the allocation then moves on to the file.
  dos::UnregisterDevice("EMMXXXX0");
  EXPECT_FALSE(EmsPresent()) << "driver without its device";
  FillHeap(4096);
  ASSERT_TRUE(AllocateSwapStorage(heap::Top(), kSwapName));
  EXPECT_STREQ(MediumName(InUse()), "file") << "EMS passed over";
  ReleaseSwapStorage();
}

TEST_F(SwapStorageTest, ReleasedAtProgramEndThenTheEarlierExitProcedure) {
  // Static, because the exit procedure is a lambda without captures and could not reach an
  // ordinary local variable.
  static bool earlierRan;
  struct Row {
    const char* name;
    uint32_t emsKb, xmsKb;
  };
  for (const Row& row : {Row{"EMS", 1024, 0}, Row{"XMS", 0, 1024}, Row{"file", 0, 0}}) {
    SCOPED_TRACE(row.name);
    earlierRan = false;
    // The earlier procedure has to be set before InitSwapStorage, which must keep it in the chain
    // and not replace it.
    rt::SetExitProc([] { earlierRan = true; });
    InitSwapStorage();
    Drivers(row.emsKb, row.xmsKb);
    FillHeap(50000);
    ASSERT_TRUE(AllocateSwapStorage(heap::Top(), kSwapName));
    EXPECT_TRUE(RunEnds([] { rt::Halt(0); }));
    EXPECT_TRUE(NothingHeld());
    EXPECT_TRUE(earlierRan);
    heap::Init(heap::kDefaultKb * 1024);
  }
}

TEST_F(SwapStorageTest, ABlockTheDriverKeepsIsFreedAtProgramEnd) {
  Drivers(0, 1024);
  FillHeap(50000);
  // Only the first free is refused. It hits the release inside SwapExec, and the one at program
  // end goes through.
  faults::FailNth(xms::Call::kFree, 1);
  EXPECT_EQ(SwapExec("C:\\MISSING.EXE", false, nullptr, kSwapName), dos::kFileNotFound);
  EXPECT_TRUE(SwapStorage().XmsInUse) << "the refused free keeps the block";
  EXPECT_EQ(xms::OpenHandles(), 1);
  // This time -5 comes back instead of kFileNotFound: the storage is asked for before the program
  // file is looked up.
  EXPECT_EQ(SwapExec("C:\\MISSING.EXE", false, nullptr, kSwapName), -5) << "storage still held";
  EXPECT_TRUE(RunEnds([] { rt::Halt(0); }));
  EXPECT_TRUE(NothingHeld());
}

// A swap-in that fails ends the process with exit code 1 and runs no exit
// procedure (its code would be gone with the image).
using SwapInDeathTest = RunnerTest;

// Global, since an exit procedure takes no arguments. A file serves as the marker because the
// procedure would run in the child process, whose variables the test cannot see.
std::string exitProcMarker;
void MarkExitProcedure() {
  if (FILE* f = std::fopen(exitProcMarker.c_str(), "w")) std::fclose(f);
}

TEST_F(SwapInDeathTest, EndsTheProcessWithCode1) {
  struct Row {
    const char* name;
    uint32_t emsKb, xmsKb;
    std::function<void()> fault;
  };
  const std::string swapFile = c_.File(kSwapName);
  // Each fault hits the way back in, as it is set after a successful SwapOut. The last row leaves
  // 1000 of 70000 bytes in the file: the read then comes up short without a DOS error, and that
  // has to end the process too.
  const Row rows[] = {
      {"EMS page cannot be mapped", 1024, 0, [] { faults::FailNth(ems::Call::kMap, 1); }},
      {"XMS move refused", 0, 1024, [] { faults::FailNth(xms::Call::kMove, 1); }},
      {"swap file read fails", 0, 0, [] { faults::SetDosFaultPlan({faults::DosOperationCount() + 2, dos::kReadFault}); }},
      {"swap file cut short", 0, 0, [&] { truncate(swapFile.c_str(), 1000); }},
  };
  exitProcMarker = c_.File("exit-procedure-ran");
  for (const Row& row : rows) {
    auto swapOutThenFail = [&] {
      // Halt must really end the process here, not throw as it does for the other tests.
      rt::SetThrowOnHalt(false);
      rt::SetExitProc(MarkExitProcedure);
      InitSwapStorage();
      Drivers(row.emsKb, row.xmsKb);
      uint8_t* image = FillHeap(70000);
      // 99 means the preparation failed and 98 below that SwapIn returned. Both differ from the
      // expected 1, and _Exit leaves at once without running exit handlers.
      if (!AllocateSwapStorage(heap::Top(), kSwapName) || !SwapOut(image, 70000)) std::_Exit(99);
      row.fault();
      SwapIn(image, 70000);
      std::_Exit(98);
    };
    // EXPECT_EXIT runs the lambda in a child process, so its drivers, faults and held storage
    // never reach this one or the next row.
    EXPECT_EXIT(swapOutThenFail(), ::testing::ExitedWithCode(1), "") << row.name;
    EXPECT_FALSE(c_.Exists("exit-procedure-ran")) << row.name << ": an exit procedure ran";
  }
}

}  // namespace
}  // namespace znr::test
