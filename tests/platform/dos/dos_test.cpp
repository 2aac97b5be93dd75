// The DOS services over directory drives: paths, searches, attributes, handles.
#include <sys/stat.h>

#include <algorithm>
#include <random>
#include <set>

#include "platform/dos/dos.h"
#include "platform/faults/dos_faults.h"
#include "platform/setup/host_layers.h"
#include "platform/dirdrive/host_dir_drive.h"
#include "test_env.h"

namespace znr::test {
namespace {

class DosTest : public ZnrTest {
 protected:
  std::vector<std::string> Find(const std::string& pattern, uint8_t attr) { return FoundNames(pattern, attr); }
  using V = std::vector<std::string>;
};

TEST_F(DosTest, PathsNeverLeaveTheDriveRoot) {
  TempDir outside;
  outside.Write("SECRET.TXT", "s");
  c_.MakeDir("SUB");
  c_.Write("TOP.TXT", "t");
  struct Case {
    const char* path;
    // True when the path has to end at TOP.TXT in the drive root. A ".." at the root is dropped,
    // so "C:\..\..\TOP.TXT" is the same as "C:\TOP.TXT".
    bool found;
  } cases[] = {
      {"C:\\..\\..\\TOP.TXT", true},  {"..\\TOP.TXT", true},       {"SUB\\..\\..\\..\\TOP.TXT", true},
      {"C:/SUB/../TOP.TXT", true},    {"\\.\\.\\TOP.TXT", true},   {"C:..\\TOP.TXT", true},
      {"..\\..\\..\\..\\..\\..\\tmp\\SECRET.TXT", false},
  };
  for (const auto& c : cases) {
    uint8_t attr;
    EXPECT_EQ(dos::GetAttributes(c.path, attr) == dos::kOk, c.found) << c.path;
  }
  // Climbs first and then goes down the host path of the other directory, without its leading
  // slash. For /tmp/x this is "..\..\..\..\tmp\x\SECRET.TXT", which would find the file if the
  // climbs went on to the host's root.
  std::string rel = "..\\..\\..\\..\\" + outside.path().substr(1) + "\\SECRET.TXT";
  std::replace(rel.begin(), rel.end(), '/', '\\');
  uint8_t attr;
  EXPECT_NE(dos::GetAttributes(rel, attr), dos::kOk);
}

TEST_F(DosTest, RandomPathsStayInsideTheirDrive) {
  // The fixed seed gives the same 2000 paths in each run, so a failure can be repeated.
  std::mt19937 rng(7);
  const char* parts[] = {"..", ".", "SUB", "sub", "\\", "/", "C:", "X:", "*", "?", "A.B", "", "\xE9"};
  c_.MakeDir("SUB");
  for (int i = 0; i < 2000; ++i) {
    std::string p;
    // From 0 to 11 parts, so the empty path is tried too.
    int n = int(rng() % 12);
    for (int k = 0; k < n; ++k) {
      p += parts[rng() % (sizeof parts / sizeof *parts)];
      // About half the parts get no separator and run into the next one, which gives names such as
      // "SUB..".
      if (rng() % 2) p += '\\';
    }
    // One path in ten starts with up to 399 dots, far beyond an 8.3 name. A count of 0 gives a
    // leading backslash, and 1 or 2 give "." or "..".
    if (rng() % 10 == 0) p = std::string(rng() % 400, '.') + "\\" + p;
    dos::ResolvedPath r;
    // A refusal is a fine answer to a random path; the rules below hold for what is accepted.
    if (dos::ResolvePath(p, r) != dos::kOk) continue;
    for (const auto& comp : r.components) {
      EXPECT_NE(comp, "..") << p;
      EXPECT_NE(comp, ".") << p;
      EXPECT_FALSE(comp.empty()) << p;
    }
    std::string host;
    // Only paths on C: are compared, as c_ is the root of that drive.
    if (dos::HostPathOf(p, host) == dos::kOk && r.drive == 'C') {
      EXPECT_EQ(host.compare(0, c_.path().size(), c_.path()), 0) << p << " -> " << host;
    }
  }
}

TEST_F(DosTest, NamesResolveWithoutRegardToCaseAndNewFilesAreUpperCase) {
  c_.Write("mixed.Txt", "m");
  uint8_t attr;
  EXPECT_EQ(dos::GetAttributes("MIXED.TXT", attr), dos::kOk);
  EXPECT_EQ(dos::GetAttributes("c:\\mixed.txt", attr), dos::kOk);
  uint16_t h;
  ASSERT_EQ(dos::Create("new.dat", 0, h), dos::kOk);
  dos::Close(h);
  EXPECT_TRUE(c_.Exists("NEW.DAT"));
  // Creating over an existing name in other case truncates that file.
  ASSERT_EQ(dos::Create("MIXED.TXT", 0, h), dos::kOk);
  dos::Close(h);
  // The "m" is gone, so Create found the file under its host spelling and truncated it.
  EXPECT_EQ(c_.Read("mixed.Txt"), "");
  EXPECT_FALSE(c_.Exists("MIXED.TXT"));  // no second file beside it
}

TEST_F(DosTest, FindFirstWildcardsAndAttributeMasks) {
  c_.Write("A.DTA", "");
  c_.Write("B.DTA", "");
  c_.Write("LONGNAME.TXT", "");
  c_.Write("NOEXT", "");
  c_.Write("HID.DTA", "");
  c_.Write("SYS.DTA", "");
  c_.Write("RO.DTA", "");
  // This name and the next one do not fit 8.3, one being too long and the other having a second
  // dot, so no search below lists them.
  c_.Write("not-a-valid-dos-name.dta", "");
  c_.Write("two.dots.dta", "");
  c_.MakeDir("DIR.DTA");
  ASSERT_EQ(dos::SetAttributes("HID.DTA", dos::kAttrHidden), dos::kOk);
  ASSERT_EQ(dos::SetAttributes("SYS.DTA", dos::kAttrSystem), dos::kOk);
  ASSERT_EQ(dos::SetAttributes("RO.DTA", dos::kAttrReadOnly), dos::kOk);
  // Mask 0 still shows read-only files. Hidden files, system files and directories appear only
  // when the mask has their bit.
  EXPECT_EQ(Find("*.DTA", 0), (V{"A.DTA", "B.DTA", "RO.DTA"}));
  // 0x27 is read-only, hidden, system and archive; the directory bit 0x10 is missing, so DIR.DTA
  // stays out.
  EXPECT_EQ(Find("*.DTA", 0x27), (V{"A.DTA", "B.DTA", "HID.DTA", "RO.DTA", "SYS.DTA"}));
  // The directory bit adds directories to the normal files and does not replace them.
  EXPECT_EQ(Find("*.DTA", 0x10), (V{"A.DTA", "B.DTA", "DIR.DTA", "RO.DTA"}));
  EXPECT_EQ(Find("?.DTA", 0), (V{"A.DTA", "B.DTA"}));
  // Without a dot the pattern asks for an empty extension, which only NOEXT has.
  EXPECT_EQ(Find("*", 0), (V{"NOEXT"}));
  EXPECT_EQ(Find("LONG*.T?T", 0), (V{"LONGNAME.TXT"}));
  // A.DTA, B.DTA, LONGNAME.TXT, NOEXT and RO.DTA: here "*.*" matches the name without an extension
  // too.
  EXPECT_EQ(Find("C:\\*.*", 0).size(), 5u);
  dos::FindData d;
  // An existing directory without a match and a missing directory give different errors, and
  // callers can tell them apart.
  EXPECT_EQ(dos::FindFirst("*.XYZ", 0, d), dos::kNoMoreFiles);
  EXPECT_EQ(dos::FindFirst("NODIR\\*.*", 0, d), dos::kPathNotFound);
}

TEST_F(DosTest, SubdirectoriesShowDotEntriesTheRootDoesNot) {
  c_.MakeDir("SUB");
  c_.Write("SUB/F.TXT", "");
  EXPECT_EQ(Find("SUB\\*.*", 0x10), (V{".", "..", "F.TXT"}));
  EXPECT_EQ(Find("*.*", 0x10), (V{"SUB"}));
}

// The labels themselves come back as the round-trip test shows.
TEST_F(DosTest, VolumeLabelSearchWithoutALabel) {
  // A: gets a directory but no ZNR_LABEL_A, so the drive exists without a label. Q: is not
  // configured at all and gives a path error instead.
  Configure({{"ZNR_DRIVE_A", c_.path()}});
  dos::FindData d;
  EXPECT_EQ(dos::FindFirst("A:\\*.*", dos::kAttrVolume, d), dos::kNoMoreFiles);
  EXPECT_EQ(dos::FindFirst("Q:\\*.*", dos::kAttrVolume, d), dos::kPathNotFound);
}

TEST_F(DosTest, AttributesRoundTrip) {
  c_.Write("F.TXT", "x");
  // The order matters: 0x21 after 0x27 shows that setting clears the hidden and system bits again,
  // and 0x02 after 0x01 that a read-only file still accepts new attributes.
  for (uint8_t a : {0x00, 0x01, 0x02, 0x04, 0x20, 0x27, 0x21}) {
    ASSERT_EQ(dos::SetAttributes("F.TXT", a), dos::kOk);
    // 0xFF is none of the values set, so a call that returned kOk without filling in the result
    // would be noticed.
    uint8_t got = 0xFF;
    ASSERT_EQ(dos::GetAttributes("F.TXT", got), dos::kOk);
    EXPECT_EQ(got, a) << int(a);
  }
  c_.MakeDir("D");
  uint8_t got;
  ASSERT_EQ(dos::GetAttributes("D", got), dos::kOk);
  EXPECT_EQ(got & 0x10, 0x10);
  EXPECT_EQ(dos::SetAttributes("D", dos::kAttrDirectory), dos::kAccessDenied);
}

TEST_F(DosTest, DirectoriesAreNotFiles) {
  c_.MakeDir("D");
  uint16_t h;
  EXPECT_EQ(dos::Open("D", dos::kReadOnly, h), dos::kAccessDenied);
  EXPECT_EQ(dos::Erase("D"), dos::kAccessDenied);
  EXPECT_EQ(dos::Create("D", 0, h), dos::kAccessDenied);
}

TEST_F(DosTest, HandlesReadWriteSeekAndErrors) {
  uint16_t h;
  ASSERT_EQ(dos::Create("F.BIN", 0, h), dos::kOk);
  uint32_t n;
  ASSERT_EQ(dos::Write(h, "hello", 5, n), dos::kOk);
  EXPECT_EQ(n, 5u);
  uint32_t pos;
  // Offset 1 with origin 0 counts from the start of the file; the write had left the position at
  // 5.
  ASSERT_EQ(dos::Seek(h, 1, 0, pos), dos::kOk);
  char buf[8] = {};
  // Eight bytes are asked for and four are left. A read that meets the end of the file succeeds
  // and reports the shorter count.
  ASSERT_EQ(dos::Read(h, buf, 8, n), dos::kOk);
  EXPECT_EQ(std::string(buf, n), "ello");
  EXPECT_EQ(dos::Close(h), dos::kOk);
  // The handle is dead after the first Close: closing or reading it again is an error and does not
  // reach another file.
  EXPECT_EQ(dos::Close(h), dos::kInvalidHandle);
  EXPECT_EQ(dos::Read(h, buf, 1, n), dos::kInvalidHandle);
  EXPECT_EQ(dos::Open("MISSING", 0, h), dos::kFileNotFound);
  EXPECT_EQ(dos::Open("NODIR\\F", 0, h), dos::kPathNotFound);
  EXPECT_EQ(dos::Open("Q:\\F", 0, h), dos::kPathNotFound);
  EXPECT_EQ(dos::OpenHandles(), 0u);
}

TEST_F(DosTest, FaultPlanFailsTheNthOperation) {
  c_.Write("F.TXT", "abc");
  // The plan counts operations from the start of the count, so it is set to zero after the setup
  // to make the second call below number 2.
  faults::ResetDosOperationCount();
  // Operation 2 fails with the given error. The third call succeeds again, so the fault strikes
  // once.
  faults::SetDosFaultPlan({2, dos::kAccessDenied, false});
  uint8_t attr;
  EXPECT_EQ(dos::GetAttributes("F.TXT", attr), dos::kOk);
  EXPECT_EQ(dos::GetAttributes("F.TXT", attr), dos::kAccessDenied);
  EXPECT_EQ(dos::GetAttributes("F.TXT", attr), dos::kOk);
  // A short write stores half the bytes and reports them.
  uint16_t h;
  ASSERT_EQ(dos::Create("W.BIN", 0, h), dos::kOk);
  // The count has moved on by now, so the next operation is the count plus one. With true as the
  // last value the write itself returns kOk, and only n tells of the loss: 4 of 8 bytes.
  faults::SetDosFaultPlan({faults::DosOperationCount() + 1, dos::kDiskFull, true});
  uint32_t n = 0;
  EXPECT_EQ(dos::Write(h, "12345678", 8, n), dos::kOk);
  EXPECT_EQ(n, 4u);
  dos::Close(h);
  EXPECT_EQ(c_.Read("W.BIN"), "1234");
}

TEST_F(DosTest, DevicesAndFreeSpace) {
  dos::RegisterDevice({"EMMXXXX0", 0x80, 0xFF});
  uint16_t h, info;
  ASSERT_EQ(dos::Open("EMMXXXX0", dos::kReadWrite, h), dos::kOk);
  ASSERT_EQ(dos::IoctlGetDeviceInfo(h, info), dos::kOk);
  // Bit 0x80 of the device information tells a character device from a disk file.
  EXPECT_TRUE(info & 0x80);
  dos::Close(h);
  dos::UnregisterDevice("EMMXXXX0");
  // Once unregistered, the name is looked up like a file name and not found.
  EXPECT_EQ(dos::Open("EMMXXXX0", dos::kReadWrite, h), dos::kFileNotFound);
  dos::DiskFree f;
  // Drives are numbered from 1 here, so 3 is C:, and 17 is Q:, which is not configured.
  ASSERT_EQ(dos::GetFreeSpace(3, f), dos::kOk);
  EXPECT_GT(f.FreeBytes(), 0);
  // The figure stays below 2 GB, however much room the host has.
  EXPECT_LT(f.FreeBytes(), int64_t(1) << 31);
  EXPECT_EQ(dos::GetFreeSpace(17, f), dos::kInvalidDrive);
}

TEST_F(DosTest, ShortNameValidity) {
  struct Case {
    const char* name;
    bool valid;
  } cases[] = {{"A.DTA", true},       {"ABCDEFGH.IJK", true}, {"ABCDEFGHI.TXT", false}, {"A.TXTX", false},
               {"A.B.C", false},      {"", false},            {".", true},              {"..", true},
               {"HAS SPACE", false},  {"a+b", false},         {"lower.txt", true},      {"TRAILING.", false},
               {".HIDDEN", false}};
  // "." and ".." count as valid and so does lower case, while a trailing dot does not.
  // dos::CheckShortName sorts these cases differently, so the two cannot replace each other.
  for (const auto& c : cases) EXPECT_EQ(dos::IsValidShortName(c.name), c.valid) << c.name;
}

TEST_F(DosTest, CurrentDirectoryFollowsTheHostWorkingDirectory) {
  c_.MakeDir("WORK");
  c_.Write("WORK/HERE.TXT", "h");
  // D: is rooted in a subdirectory of C:, so the host's working directory lies inside both drives.
  dos::Environment env = {{"ZNR_DRIVE_C", c_.path()}, {"ZNR_DRIVE_D", c_.File("WORK")}};
  setup::ConfigureDrives(env, c_.File("WORK"));
  EXPECT_EQ(dos::CurrentDrive(), 'D');  // the closest root wins
  setup::ConfigureDrives({{"ZNR_DRIVE_C", c_.path()}}, c_.File("WORK"));
  EXPECT_EQ(dos::CurrentDrive(), 'C');
  // The current directory is what remains of the host path below the drive's root. The relative
  // name HERE.TXT is then looked up there.
  EXPECT_EQ(dos::CurrentDirectory('C'), "\\WORK");
  uint8_t attr;
  EXPECT_EQ(dos::GetAttributes("HERE.TXT", attr), dos::kOk);
}

}  // namespace
}  // namespace znr::test

namespace znr::test {
namespace {

TEST_F(DosTest, RenameReplacesTheTargetInOneStep) {
  c_.Write("NEW.TMP", "new");
  c_.Write("OLD.DAT", "old");
  // The target is given in lower case and still replaces OLD.DAT, with no second file beside it.
  EXPECT_EQ(dos::Rename("NEW.TMP", "old.dat"), dos::kOk);
  EXPECT_EQ(c_.Read("OLD.DAT"), "new");
  EXPECT_FALSE(c_.Exists("NEW.TMP"));
  EXPECT_EQ(dos::Rename("MISSING", "X"), dos::kFileNotFound);
  c_.Write("RO.DAT", "ro");
  ASSERT_EQ(dos::SetAttributes("RO.DAT", dos::kAttrReadOnly), dos::kOk);
  // A read-only target refuses to be replaced, and its content has to be intact after the failed
  // call.
  EXPECT_EQ(dos::Rename("OLD.DAT", "RO.DAT"), dos::kAccessDenied);
  EXPECT_EQ(c_.Read("RO.DAT"), "ro");
  // D: gets the same host directory as C:. The rename is refused all the same, so the drive
  // letters decide and not where the files lie on the host.
  Configure({{"ZNR_DRIVE_D", c_.path()}});
  EXPECT_EQ(dos::Rename("C:\\OLD.DAT", "D:\\X.DAT"), dos::kNotSameDevice);
}

}  // namespace
}  // namespace znr::test
