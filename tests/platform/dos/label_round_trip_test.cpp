// A volume label's way from the medium to the mount check, on both drive
// backends: the raw 11 bytes come back from the label search in the split
// 8.3 form, and joined again they compare equal to the catalogued label,
// whatever its case. Then the codec and the 8.3 validator on their own.
#include <string>
#include <vector>

#include "fat_image.h"
#include "platform/dos/dos.h"
#include "platform/dos/names.h"
#include "removal/mount_check.h"
#include "selection/selection_record.h"
#include "test_env.h"

namespace znr::test {
namespace {

class LabelRoundTripTest : public ZnrTest {
 protected:
  // The label search of drive A: (name, or the DOS error as text).
  std::string SearchA() {
    dos::FindData d;
    if (uint16_t e = dos::FindFirst("A:\\*.*", dos::kAttrVolume, d)) return "error " + std::to_string(e);
    EXPECT_EQ(d.attr, dos::kAttrVolume);
    EXPECT_EQ(dos::FindNext(d), dos::kNoMoreFiles);
    return d.name;
  }
  TempDir images_;
};

TEST_F(LabelRoundTripTest, EveryLabelComesBackAsCataloguedOnBothBackends) {
  struct Case {
    const char* onMedium;    // the label entry's text
    const char* searchName;  // what the label search returns
    const char* catalogued;  // the label as a catalog may hold it
  } cases[] = {
      {"A", "A", "A"},
      {"DISK1", "DISK1", "disk1"},
      {"MY DISK", "MY DISK", "MY DISK"},
      {"ABCDEFGH", "ABCDEFGH", "ABCDEFGH"},
      {"ABCDEFGHI", "ABCDEFGH.I", "ABCDEFGHI"},
      {"ABCDEFGHIJK", "ABCDEFGH.IJK", "ABCDEFGHIJK"},
      {"AB      CDE", "AB.CDE", "ab      cde"},
      {"ABCDEFGH  X", "ABCDEFGH.  X", "ABCDEFGH  X"},
      {"MY DISK 2", "MY DISK.2", "my disk 2"},
      {"X Y Z W V U", "X Y Z W.V U", "X Y Z W V U"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("label '") + c.onMedium + "'");
    EXPECT_EQ(dos::LabelSearchName(c.onMedium), c.searchName);
    const std::string compared = NormalizeVolumeLabel(c.catalogued);

    Configure({{"ZNR_DRIVE_A", c_.path()}, {"ZNR_LABEL_A", c.onMedium}});
    EXPECT_EQ(SearchA(), c.searchName) << "directory drive";
    EXPECT_EQ(LabelFromSearchName(SearchA()), compared) << "directory drive";

    FatImage image(images_.File("L.IMG"), 720, c.onMedium);
    Configure({{"ZNR_DRIVE_A", image.path()}});
    EXPECT_EQ(SearchA(), c.searchName) << "FAT image";
    EXPECT_EQ(LabelFromSearchName(SearchA()), compared) << "FAT image";
    EXPECT_EQ(image.Fsck().status, 0) << image.Fsck().output;
  }
}

TEST(LabelCodec, SearchNamesFromElsewhereJoinToElevenBytes) {
  struct Case {
    const char* searchName;
    const char* raw;
  } cases[] = {
      {"ABCDEFGH.IJK", "ABCDEFGHIJK"}, {"AB.CDE", "AB      CDE"}, {"HELLO", "HELLO      "},
      {"ab.c", "ab      c  "},           {"", "           "},      {"A.B.C", "A       B.C"},
      {"TOOLONGNAME.TOOLONG", "TOOLONGNTOO"},
  };
  for (const Case& c : cases) EXPECT_EQ(dos::LabelFromSearchName(c.searchName), c.raw) << c.searchName;
  // The compared form: NULs are blanks, the country case map upper-cases.
  EXPECT_EQ(dos::LabelComparedForm(std::string("\0a\x81", 3)), " A\x9A        ");
}

TEST(ShortNameCheck, GivesEachProblemOfAName) {
  struct Case {
    const char* name;
    dos::NameProblems problems;
    const char* directoryForm;  // null: no directory form
  } cases[] = {
      {"README.TXT", 0, "README  TXT"},
      {"read.me", dos::kNameLowerCase, "READ    ME "},
      {"NAME.", dos::kNameTrailingDot, "NAME       "},
      {".", dos::kNameDotEntry, nullptr},
      {"..", dos::kNameDotEntry, nullptr},
      {"", dos::kNameEmpty, nullptr},
      {".HIDDEN", dos::kNameEmpty | dos::kNameTooLong, nullptr},
      {"ABCDEFGHI", dos::kNameTooLong, nullptr},
      {"A.TXTX", dos::kNameTooLong, nullptr},
      {"A.B.C", dos::kNameSecondDot, nullptr},
      {"A B", dos::kNameForbidden, nullptr},
      {"A*.?", dos::kNameForbidden, nullptr},
      {"TAB\t", dos::kNameControl, nullptr},
      {"x\x7f.y", dos::kNameControl | dos::kNameLowerCase, nullptr},
      {"\x81" "BER", 0, "\x81" "BER       "},  // code page 437 letters are name characters
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dos::CheckShortName(c.name), c.problems);
    std::string form;
    EXPECT_EQ(dos::ToDirectoryForm(c.name, form), c.directoryForm != nullptr);
    if (c.directoryForm) {
      EXPECT_EQ(form, c.directoryForm);
    }
  }
}

TEST(DriveLetters, EitherCaseAndPrefixes) {
  EXPECT_EQ(dos::DriveIndex('a'), 0);
  EXPECT_EQ(dos::DriveIndex('Z'), 25);
  for (char c : {'@', '[', '`', '{', '1', ':'}) EXPECT_EQ(dos::DriveIndex(c), -1) << c;
  int index = 99;
  EXPECT_TRUE(dos::HasDrivePrefix("c:\\STEMP", index));
  EXPECT_EQ(index, 2);
  EXPECT_TRUE(dos::HasDrivePrefix("1:X", index));
  EXPECT_EQ(index, -1);
  index = 99;
  EXPECT_FALSE(dos::HasDrivePrefix("\\DIR\\A:B", index));
  EXPECT_FALSE(dos::HasDrivePrefix("::", index));
  EXPECT_EQ(index, 99);
}

}  // namespace
}  // namespace znr::test
