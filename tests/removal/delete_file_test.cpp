// The deletion row: one selected file erased from the root of the diskette.
#include "removal/delete_file.h"

#include <functional>

#include "app/core/console_layout.h"
#include "app/core/journal.h"
#include "app/core/run_report.h"
#include "app/core/run_settings.h"
#include "console/screen.h"
#include "fat_image.h"
#include "test_env.h"

namespace znr::test {
namespace {

// Works on a 720 KB diskette image labelled DISK1. A test fills the image, connects it as drive A:
// with UseA, deletes by name, and then compares the screen row with what is really left on the
// image.
class DeleteFileTest : public ZnrTest {
 protected:
  void SetUp() override {
    ZnrTest::SetUp();
    SetUpScreen();
    image_ = std::make_unique<FatImage>(images_.File("D.IMG"), 720, "DISK1");
  }
  void UseA() {
    Configure({{"ZNR_DRIVE_A", image_->path()}});
    Settings().diskDrive = "A:\\";
  }
  // The label goes along with the name, as a selected file belongs to a particular diskette.
  void Delete(const std::string& name) { DeleteSelectedFile({name, "DISK1"}); }
  void ExpectRow(int row, const std::string& name, bool ok) {
    SCOPED_TRACE("row " + std::to_string(row) + " for '" + name + "'");
    // The name is padded to twelve columns, enough for eight characters, a dot and three more. A
    // longer name would make the subtraction wrap around, so callers must keep within twelve. The
    // row is 10 + 12 + 1 + 5 = 28 columns wide.
    EXPECT_EQ(Row(row, 1, 28), " Delete : " + name + std::string(12 - name.size(), ' ') + " " + (ok ? "OK   " : "ERROR"));
    for (int col = 2; col <= 10; ++col) EXPECT_EQ(Attr(row, col), 0x03) << col;
    for (int col = 11; col <= 22; ++col) EXPECT_EQ(Attr(row, col), 0x0B) << col;
    EXPECT_EQ(Attr(row, 23), 0x07);  // not written
    for (int col = 24; col <= 28; ++col) EXPECT_EQ(Attr(row, col), ok ? 0x0A : 0x0C) << col;
    // Columns 29 to 80 must stay blank, so nothing may spill past the status.
    EXPECT_EQ(Row(row, 29, 52), std::string(52, ' '));
  }

  // Declared before the image so that it is destroyed after it: the directory outlives the object
  // that works on a file inside it.
  TempDir images_;
  std::unique_ptr<FatImage> image_;
};

// The second call finds nothing left to delete, and it must get a row of its own below the first
// instead of overwriting it.
TEST_F(DeleteFileTest, OkThenErrorForTheSameFile) {
  image_->Put("/FILE.TXT", "f");
  UseA();
  Delete("FILE.TXT");
  Delete("FILE.TXT");
  ExpectRow(6, "FILE.TXT", true);
  ExpectRow(7, "FILE.TXT", false);
  EXPECT_EQ(MessageRow(), 7);
  EXPECT_TRUE(image_->List().empty());
}

TEST_F(DeleteFileTest, ReadOnlyHiddenAndSystemFilesAreDeleted) {
  image_->Put("/RDONLY.TXT", "r");
  image_->Put("/HIDDEN.TXT", "h");
  image_->Put("/SYSTEM.SYS", "s");
  // At 1024 bytes a cluster this file takes nine clusters, so the deletion has a whole chain to
  // release and not just one entry.
  image_->Put("/ALL3.BIN", std::string(9000, 'a'));
  image_->Put("/KEEP.TXT", "k");
  image_->Attrib("+r", "/RDONLY.TXT");
  image_->Attrib("+h", "/HIDDEN.TXT");
  image_->Attrib("+s", "/SYSTEM.SYS");
  image_->Attrib("+r +h +s", "/ALL3.BIN");
  UseA();
  int row = 6;
  for (const char* name : {"RDONLY.TXT", "HIDDEN.TXT", "SYSTEM.SYS", "ALL3.BIN"}) {
    Delete(name);
    ExpectRow(row++, name, true);
  }
  Delete("MISSING.TXT");
  ExpectRow(row, "MISSING.TXT", false);
  EXPECT_EQ(image_->List(), std::vector<std::string>{"/KEEP.TXT"});
  // The listing shows only directory entries. The file system check also finds clusters that a
  // deletion left allocated without an owner.
  CommandResult fsck = image_->Fsck();
  EXPECT_EQ(fsck.status, 0) << fsck.output;
}

// Most of these names have a real file waiting where a careless lookup would end up: SUB/FILE.TXT,
// X.TXT on drive C: and FILE1.TXT for the question mark.
TEST_F(DeleteFileTest, NamesThatReachBeyondTheRootTouchNothing) {
  image_->MakeDir("/SUB");
  image_->Put("/SUB/FILE.TXT", "in sub");
  image_->Put("/FILE.TXT", "in root");
  image_->Put("/FILE1.TXT", "1");
  c_.Write("X.TXT", "on drive C:");
  UseA();
  // Comparing the whole image also reveals a write that leaves the listing unchanged.
  const std::string before = image_->Bytes();
  struct Case {
    const char* why;
    const char* name;
  } cases[] = {
      {"backslash", "SUB\\FILE.TXT"}, {"slash", "SUB/FILE.TXT"}, {"parent", "..\\FILE.TXT"},
      {"drive colon", "C:X.TXT"},      {"root of C:", "C:\\X.TXT"},   {"star", "*.*"},
      {"question mark", "FILE?.TXT"},  {"dot", "."},                  {"dot dot", ".."},
      {"empty", ""},
  };
  int row = 6;
  for (const Case& c : cases) {
    Delete(c.name);
    ExpectRow(row++, c.name, false);
  }
  EXPECT_EQ(image_->Bytes(), before) << "the diskette was written";
  EXPECT_TRUE(c_.Exists("X.TXT"));
  Delete("FILE.TXT");  // the plain name still works
  ExpectRow(row, "FILE.TXT", true);
  EXPECT_EQ(image_->List(), (std::vector<std::string>{"/FILE1.TXT", "/SUB/", "/SUB/FILE.TXT"}));
}

// The files here are what a mangled name would hit: cutting "X\0FILE.TXT" at the NUL leaves X, and
// dropping the control byte leaves XFILE.TXT.
TEST_F(DeleteFileTest, NamesWithControlBytesTouchNothingOnAnyDrive) {
  using namespace std::string_literals;
  image_->Put("/X", "x on the diskette");
  image_->Put("/XFILE.TXT", "xfile");
  TempDir dir;
  dir.Write("X", "x in the directory");
  // The literal is split because \x takes in every hex digit that follows, and the F of FILE is
  // one.
  dir.Write("X\x01" "FILE.TXT"s, "a host name with a control byte");
  dir.Write("XFILE.TXT", "xfile");
  const std::string names[] = {"X\0FILE.TXT"s, "X\x01" "FILE.TXT"s, "X\tFILE.TXT"s, "\x1F"s, "XFILE.TXT\r"s};
  struct Drive {
    const char* kind;
    std::string value;
    // Called before and after the deletions, so it must read the drive afresh each time and not
    // hold a copy.
    std::function<std::string()> contents;
  } drives[] = {
      {"diskette image", image_->path(), [&] { return image_->Bytes(); }},
      {"directory", dir.path(),
       [&] { return dir.Read("X") + "|" + dir.Read("X\x01" "FILE.TXT"s) + "|" + dir.Read("XFILE.TXT"); }},
  };
  for (const Drive& d : drives) {
    SCOPED_TRACE(d.kind);
    Configure({{"ZNR_DRIVE_A", d.value}, {"ZNR_LABEL_A", "DISK1"}});
    Settings().diskDrive = "A:\\";
    const std::string before = d.contents();
    for (const std::string& name : names) {
      Delete(name);
      EXPECT_EQ(Row(MessageRow(), 24, 5), "ERROR") << "name of " << name.size() << " bytes";
    }
    EXPECT_EQ(d.contents(), before) << "a file was deleted or changed";
  }
  EXPECT_EQ(dir.Read("X"), "x in the directory");
}

// A deletion that fails says why outside the screen and in the journal; the
// row itself shows only "ERROR".
TEST_F(DeleteFileTest, AFailedDeletionSaysWhy) {
  // DOS names ignore case, so both host files answer to FOO.TXT. Deleting either one would be a
  // guess, so both must survive.
  TempDir twins;
  twins.Write("foo.txt", "one");
  twins.Write("FOO.TXT", "the other");
  image_->Put("/LOOP.BIN", std::string(3000, 'l'));  // clusters 2 to 4 of a 720 KB diskette
  image_->Put("/KEEP.TXT", "k");
  std::string bytes = image_->Bytes();
  // The second FAT entry of LOOP.BIN (cluster 3, odd) points back to cluster 2.
  size_t fat = size_t(uint8_t(bytes[14]) | uint8_t(bytes[15]) << 8) * 512;
  // Twelve-bit entries share bytes: entry 3 begins at half past byte 4 and takes its upper half
  // and all of byte 5. Setting these to 2 and 0 gives 0x002, while the mask keeps the lower half,
  // which belongs to entry 2.
  bytes[fat + 4] = char((uint8_t(bytes[fat + 4]) & 0x0F) | 0x20);
  bytes[fat + 5] = 0x00;
  image_->SetBytes(bytes);
  ASSERT_TRUE(OpenJournal(RunJournal(), c_.File("run.log")));
  struct Case {
    const char* name;
    std::string drive;
    std::string file;
    std::string reason;
  } cases[] = {
      {"a file that is gone", image_->path(), "GONE.BAK", "not found (DOS error 2)"},
      {"a name beyond the root", image_->path(), "SUB\\KEEP.TXT", "not a plain file name"},
      {"a name that stands for two host files", twins.path(), "FOO.TXT", "ambiguous name (DOS error 5)"},
      {"a cluster chain that loops", image_->path(), "LOOP.BIN", "damaged entry (DOS error 31)"},
  };
  for (const auto& c : cases) {
    Configure({{"ZNR_DRIVE_A", c.drive}, {"ZNR_LABEL_A", "DISK1"}});
    Settings().diskDrive = "A:\\";
    // The count is taken before each deletion, because notices pile up over the cases and exactly
    // one more is expected.
    size_t notices = console().Notices().size();
    Delete(c.file);
    EXPECT_EQ(Row(MessageRow(), 24, 5), "ERROR") << c.name;
    ASSERT_EQ(console().Notices().size(), notices + 1) << c.name;
    EXPECT_EQ(console().Notices().back(), "A:\\" + c.file + " not deleted: " + c.reason) << c.name;
    std::string log = c_.Read("run.log");
    EXPECT_NE(log.find("\tdelete\tDISK1\t" + c.file + "\tERROR\t" + c.reason + "\n"), std::string::npos) << c.name << log;
  }
  EXPECT_EQ(twins.Read("foo.txt"), "one");
  EXPECT_EQ(twins.Read("FOO.TXT"), "the other");
  // The name refused before any lookup counts as a failure just like the other three.
  EXPECT_EQ(Report().failed, 4u);
  EXPECT_EQ(Report().deleted, 0u);
}

TEST(PlainFileName, OnlyANameInTheRoot) {
  for (const char* ok : {"FILE.TXT", "A", "README", "X.Y", "$$$.TMP", "LONGNAME.EXT"}) EXPECT_TRUE(IsPlainFileName(ok)) << ok;
  for (const char* bad : {"", ".", "..", "A\\B", "A/B", "C:", "A:B.TXT", "*", "?", "F*.TXT", "\\FILE.TXT", "A\x01",
                          "\x1F.TXT", "A\tB", "A\rB"})
    EXPECT_FALSE(IsPlainFileName(bad)) << bad;
  // The explicit length keeps the NUL inside the string. Built from the bare literal it would end
  // there and become "X", which is a plain name.
  EXPECT_FALSE(IsPlainFileName(std::string("X\0FILE.TXT", 10)));
}

}  // namespace
}  // namespace znr::test
