// Changes a FAT drive must refuse before it writes anything: a damaged
// entry or chain, clusters shared with another file anywhere in the
// directory tree, a new file on a medium with any of those or with FAT
// copies that disagree, and a write-protected diskette (a read-only image, for
// root too, or a block device the kernel reports read-only). Each refusal
// leaves the image byte for byte as it was, and the rest of the diskette
// stays usable.
#include <sys/stat.h>

#include <functional>

#include "app/core/console_layout.h"
#include "app/core/exit.h"
#include "app/core/run_settings.h"
#include "console/screen.h"
#include "fat_image.h"
#include "platform/dos/dos.h"
#include "removal/delete_file.h"
#include "test_env.h"

namespace znr::test {
namespace {

uint32_t Le16(const std::string& b, size_t at) { return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8; }
void Put16(std::string& b, size_t at, uint32_t v) {
  b[at] = char(v);
  b[at + 1] = char(v >> 8);
}
void Put32(std::string& b, size_t at, uint32_t v) {
  Put16(b, at, v & 0xFFFF);
  Put16(b, at + 2, v >> 16);
}
size_t FatStart(const std::string& b) { return Le16(b, 14) * Le16(b, 11); }
uint32_t Fat12(const std::string& b, uint32_t cluster) {
  size_t at = FatStart(b) + cluster + cluster / 2;
  uint32_t v = Le16(b, at);
  return cluster & 1 ? v >> 4 : v & 0xFFF;
}
// copy: which FAT copy (0: the first, which DOS reads).
void SetFat12(std::string& b, uint32_t cluster, uint32_t value, uint32_t copy = 0) {
  size_t at = FatStart(b) + copy * Le16(b, 22) * Le16(b, 11) + cluster + cluster / 2;
  if (cluster & 1) {
    b[at] = char((uint8_t(b[at]) & 0x0F) | (value << 4));
    b[at + 1] = char(value >> 4);
  } else {
    b[at] = char(value);
    b[at + 1] = char((uint8_t(b[at + 1]) & 0xF0) | (value >> 8));
  }
}
// The directory entry of an 8.3 name in directory form, wherever it lies
// (the fixtures' file contents never hold such a name).
size_t EntryOf(const std::string& b, const std::string& raw) {
  size_t at = b.find(raw);
  EXPECT_NE(at, std::string::npos) << raw;
  return at;
}

// fsck.fat's complaints about an image, without its closing count of files
// and clusters (which an erase changes).
std::string Complaints(const FatImage& img) {
  std::string out = img.Fsck().output, kept;
  size_t pos = 0;
  while (pos < out.size()) {
    size_t end = out.find('\n', pos);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(pos, end - pos);
    if (line.find(" files, ") == std::string::npos && line.rfind("fsck.fat ", 0) != 0) kept += line + "\n";
    pos = end + 1;
  }
  return kept;
}

class FatRefusalTest : public ZnrTest {
 protected:
  void UseA(const std::string& value) {
    Configure({{"ZNR_DRIVE_A", value}});
    Settings().diskDrive = "A:\\";
  }
  // ZNR's deletion of a chosen file, with the row it shows.
  bool DeleteRow(const std::string& name) {
    DeleteSelectedFile({name, "DISK"});
    return Row(MessageRow(), 24, 5) == "OK   ";
  }

  TempDir images_;
};

TEST_F(FatRefusalTest, ADamagedEntryLosesNothingNotEvenItsAttributes) {
  FatImage img(images_.File("D.IMG"), 1440, "DAMAGED");
  img.Put("/VICTIM.BIN", std::string(5000, 'v'));  // clusters 2 to 11
  img.Put("/OTHER.TXT", "other");
  const std::string sound = img.Bytes();
  const size_t victim = EntryOf(sound, "VICTIM  BIN");
  ASSERT_EQ(Le16(sound, victim + 26), 2u);
  struct Case {
    const char* name;
    uint8_t attr;
    std::function<void(std::string&)> damage;
  } cases[] = {
      {"read-only hidden file whose chain loops", 0x23, [](std::string& b) { SetFat12(b, 11, 2); }},
      {"system file whose first cluster lies beyond the disk", 0x24,
       [victim](std::string& b) { Put16(b, victim + 26, 4000); }},
      {"entry with the label and directory bits (18h)", 0x18, nullptr},
      {"entry with the label bit", 0x28, nullptr},
      {"chain longer than the size needs", 0x20, [victim](std::string& b) { Put32(b, victim + 28, 100); }},
      {"size without a first cluster", 0x21, [victim](std::string& b) { Put16(b, victim + 26, 0); }},
      {"chain that ends before the size does", 0x22, [](std::string& b) { SetFat12(b, 6, 0xFFF); }},
  };
  SetUpScreen();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string damaged = sound;
    damaged[victim + 11] = char(c.attr);
    if (c.damage) c.damage(damaged);
    img.SetBytes(damaged);
    const std::string before = Complaints(img);
    UseA(img.path());
    EXPECT_NE(dos::SetAttributes("A:\\VICTIM.BIN", dos::kAttrArchive), dos::kOk);
    EXPECT_NE(dos::Erase("A:\\VICTIM.BIN"), dos::kOk);
    EXPECT_FALSE(DeleteRow("VICTIM.BIN")) << "the row shows ERROR";
    EXPECT_EQ(img.Bytes(), damaged) << "the image was written";
    // The rest of the diskette stays usable, and the erase adds no fault.
    EXPECT_TRUE(DeleteRow("OTHER.TXT"));
    EXPECT_EQ(Complaints(img), before);
  }
}

TEST_F(FatRefusalTest, ClustersSharedWithAnyOtherEntryOfTheTreeAreNeverFreed) {
  FatImage img(images_.File("X.IMG"), 1440, "XLINKED");
  img.Put("/A.DAT", std::string(1500, 'a'));  // three clusters
  img.Put("/B.DAT", "b");
  img.MakeDir("/SUB");
  img.Put("/SUB/B2.DAT", "b2");
  img.MakeDir("/SUB/DEEP");
  img.Put("/SUB/DEEP/B3.DAT", "b3");
  img.MakeDir("/SUB/DIR2");
  img.Put("/C.DAT", std::string(700, 'c'));
  const std::string sound = img.Bytes();
  const size_t a = EntryOf(sound, "A       DAT");
  const uint32_t a1 = Le16(sound, a + 26), a2 = Fat12(sound, a1), a3 = Fat12(sound, a2);
  ASSERT_GE(a2, 2u);
  ASSERT_GE(a3, 2u);
  struct Case {
    const char* name;
    const char* other;     // the 11 name bytes of the entry made to point into A.DAT
    const char* otherDos;  // its DOS path, when it is a file
    uint32_t into;
  } cases[] = {
      {"a file in the root at A's second cluster", "B       DAT", "A:\\B.DAT", a2},
      {"a file in a subdirectory at A's last cluster", "B2      DAT", "A:\\SUB\\B2.DAT", a3},
      {"a file two levels down at A's first cluster", "B3      DAT", "A:\\SUB\\DEEP\\B3.DAT", a1},
      {"a directory at A's last cluster", "DIR2       ", nullptr, a3},
  };
  SetUpScreen();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string damaged = sound;
    Put16(damaged, EntryOf(damaged, c.other) + 26, c.into);
    img.SetBytes(damaged);
    const std::string before = Complaints(img);
    EXPECT_NE(before, "") << "fsck.fat sees the cross-link";
    UseA(img.path());
    EXPECT_NE(dos::SetAttributes("A:\\A.DAT", dos::kAttrArchive | dos::kAttrHidden), dos::kOk);
    EXPECT_NE(dos::Erase("A:\\A.DAT"), dos::kOk);
    EXPECT_FALSE(DeleteRow("A.DAT"));
    if (c.otherDos) {
      EXPECT_FALSE(EraseFile(c.otherDos)) << "the other side of the cross-link";
    }
    EXPECT_EQ(img.Bytes(), damaged) << "the image was written";
    EXPECT_TRUE(DeleteRow("C.DAT"));
    EXPECT_EQ(Complaints(img), before);
  }
  // Sound, the same files are erased and leave a clean diskette.
  img.SetBytes(sound);
  UseA(img.path());
  EXPECT_TRUE(DeleteRow("A.DAT"));
  EXPECT_TRUE(EraseFile("A:\\SUB\\DEEP\\B3.DAT"));
  CommandResult fsck = img.Fsck();
  EXPECT_EQ(fsck.status, 0) << fsck.output;
}

TEST_F(FatRefusalTest, ANewFileIsNeverWrittenOnADamagedMedium) {
  FatImage img(images_.File("N.IMG"), 1440, "NEWFILE");
  img.Put("/A.DAT", std::string(1500, 'a'));  // clusters 2 to 4
  img.Put("/B.DAT", "b");                     // cluster 5
  img.MakeDir("/SUB");
  img.Put("/SUB/C.DAT", std::string(600, 'c'));
  const std::string sound = img.Bytes();
  const size_t a = EntryOf(sound, "A       DAT"), b = EntryOf(sound, "B       DAT"), c = EntryOf(sound, "C       DAT");
  const uint32_t a1 = Le16(sound, a + 26), a2 = Fat12(sound, a1), a3 = Fat12(sound, a2);
  const uint32_t c1 = Le16(sound, c + 26), c2 = Fat12(sound, c1);
  ASSERT_TRUE(a2 >= 2 && a3 >= 2 && c2 >= 2 && c2 < 0xFF8);
  struct Case {
    const char* name;
    std::function<void(std::string&)> damage;
    const char* reason;
  } cases[] = {
      {"a used cluster marked free in every copy",
       [&](std::string& d) { SetFat12(d, a2, 0, 0), SetFat12(d, a2, 0, 1); }, "damaged entry"},
      {"a used cluster marked free in the first copy only", [&](std::string& d) { SetFat12(d, a3, 0, 0); },
       "damaged FAT"},
      {"a free cluster marked used in the second copy only", [&](std::string& d) { SetFat12(d, 100, 0xFFF, 1); },
       "damaged FAT"},
      {"a chain that loops",
       [&](std::string& d) { SetFat12(d, a3, a1, 0), SetFat12(d, a3, a1, 1); }, "damaged entry"},
      {"a chain that leaves the disk",
       [&](std::string& d) { SetFat12(d, c2, 4000, 0), SetFat12(d, c2, 4000, 1); }, "damaged entry"},
      {"two files cross-linked", [&](std::string& d) { Put16(d, b + 26, a3); }, "cross-linked with another file"},
      {"a file in a subdirectory cross-linked with one in the root", [&](std::string& d) { Put16(d, c + 26, a2); },
       "cross-linked with another file"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::string damaged = sound;
    k.damage(damaged);
    img.SetBytes(damaged);
    UseA(img.path());
    uint16_t h = 0;
    EXPECT_EQ(dos::Create("A:\\NEW.TXT", dos::kAttrArchive, h), dos::kGeneralFailure);
    EXPECT_EQ(dos::ExtendedErrorText(), k.reason);
    // The reason comes with the drive's own answer.
    std::unique_ptr<dos::OpenFile> file;
    const dos::Status answer = dos::DriveFor('A')->Create({"NEW.TXT"}, dos::kAttrArchive, file);
    EXPECT_EQ(uint16_t(answer), dos::kGeneralFailure);
    EXPECT_STREQ(answer.Detail(), k.reason);
    EXPECT_EQ(img.Bytes(), damaged) << "the image was written";
    // Damaged while the new file was open: the close refuses it.
    img.SetBytes(sound);
    ASSERT_EQ(dos::Create("A:\\NEW.TXT", dos::kAttrArchive, h), dos::kOk);
    uint32_t n = 0;
    ASSERT_EQ(dos::Write(h, std::string(3000, 'n').data(), 3000, n), dos::kOk);
    img.SetBytes(damaged);
    EXPECT_EQ(dos::Close(h), dos::kGeneralFailure);
    EXPECT_EQ(dos::ExtendedErrorText(), k.reason);
    EXPECT_EQ(img.Bytes(), damaged) << "the image was written at the close";
  }
  // Sound, the same file goes on and the diskette stays clean.
  img.SetBytes(sound);
  UseA(img.path());
  uint16_t h = 0;
  ASSERT_EQ(dos::Create("A:\\NEW.TXT", dos::kAttrArchive, h), dos::kOk);
  EXPECT_EQ(dos::Close(h), dos::kOk);
  CommandResult fsck = img.Fsck();
  EXPECT_EQ(fsck.status, 0) << fsck.output;
}

TEST_F(FatRefusalTest, AWriteProtectedDisketteIsNeverWritten) {
  FatImage img(images_.File("P.IMG"), 720, "PROTECTED");
  img.Put("/FILE.TXT", "f");
  img.Put("/HIDDEN.TXT", "h");
  img.Attrib("+h", "/HIDDEN.TXT");
  const std::string bytes = img.Bytes();
  SetUpScreen();
  auto expectProtected = [&](const std::string& drive) {
    UseA(drive);
    uint16_t h = 0;
    EXPECT_EQ(dos::Open("A:\\FILE.TXT", dos::kReadOnly, h), dos::kOk) << "still read";
    dos::Close(h);
    EXPECT_EQ(dos::Erase("A:\\FILE.TXT"), dos::kWriteProtected);
    EXPECT_EQ(dos::SetAttributes("A:\\HIDDEN.TXT", dos::kAttrArchive), dos::kWriteProtected);
    EXPECT_FALSE(DeleteRow("FILE.TXT"));
    EXPECT_FALSE(DeleteRow("HIDDEN.TXT"));
    EXPECT_EQ(img.Bytes(), bytes) << "the image was written";
  };
  {
    SCOPED_TRACE("an image without its owner's write bit");
    ASSERT_EQ(chmod(img.path().c_str(), 0444), 0);
    expectProtected(img.path());
    ASSERT_EQ(chmod(img.path().c_str(), 0644), 0);
  }
  {
    SCOPED_TRACE("a block device the kernel reports read-only");
    LoopDevice loop(img.path(), true);
    if (loop.path().empty()) GTEST_SKIP() << "no loop devices: " << loop.why();
    expectProtected(loop.path());
  }
}

}  // namespace
}  // namespace znr::test
