// The overview of volumes read from the selection file, and the label
// normalisation of the selection file's readers.
#include "selection/volume_overview.h"

#include <cstring>
#include <filesystem>
#include <functional>

#include "app/core/console_layout.h"
#include "app/core/run_settings.h"
#include "catalog_fixture.h"
#include "platform/dos/dos.h"
#include "selection/selection_record.h"
#include "test_env.h"

namespace znr::test {
namespace {

// Selection() writes the input file and Show() runs the overview in a simulated run. The tests
// then read the screen back by row and column and compare it with what LabelRow() builds.
class OverviewTest : public ZnrTest {
 protected:
  void Selection(const std::vector<std::string>& labels) {
    std::vector<SelectionRecord> records;
    // The records differ in their label alone, so what is shown depends on the labels and their
    // order.
    for (const auto& l : labels) records.push_back({"F.BAK", l});
    WriteSelectionFile(c_.File("ZNR$$FIL.DSK"), records);
  }
  // Set-up with the message-area frame in place (errors at row 23), then
  // the overview; true when the run ended.
  bool Show(int rowsUsedBefore = 0) {
    return RunEnds([&] {
      SetUpScreen();
      Settings().exitRow = 23;
      // Uses up message rows one by one. Output starts at row 6, so 15 used rows put the caption
      // on row 21.
      for (int i = 0; i < rowsUsedBefore; ++i) NextOutputRow(1);
      ShowVolumes();
    });
  }
  // The 78 characters from column 2: caption or blank, labels at 20 + 12k.
  static std::string LabelRow(bool caption, const std::vector<std::string>& labels) {
    std::string row(78, ' ');
    if (caption) row.replace(0, 18, "Volumes to use  : ");
    // Offset 18 is screen column 20. The fifth label starts at 18 + 48 = 66, column 68, and its 11
    // characters still fit the 78; a sixth would not.
    for (size_t k = 0; k < labels.size(); ++k) row.replace(18 + 12 * k, labels[k].size(), labels[k]);
    return row;
  }
};

TEST_F(OverviewTest, LabelsFiveToARow) {
  // A label is compared with the one before it, so A, B, A gives three labels while sorted repeats
  // give one. The empty file has one expected row without labels, not zero rows, because the
  // caption still appears.
  struct Case {
    const char* name;
    std::vector<std::string> stored;
    std::vector<std::vector<std::string>> rows;  // shown labels per row
  } cases[] = {
      {"sorted runs", {"DISK1", "DISK1", "DISK2"}, {{"DISK1", "DISK2"}}},
      {"six labels", {"A1", "A2", "A3", "A4", "A5", "A6"}, {{"A1", "A2", "A3", "A4", "A5"}, {"A6"}}},
      {"empty file", {}, {{}}},
      {"unsorted: a label per run", {"A", "B", "A"}, {{"A", "B", "A"}}},
      {"NUL labels shown as blanks", {std::string(3, '\0'), "X"}, {{"           ", "X"}}},
      {"labels that differ in case are one diskette, shown as first stored", {"disk1", "DISK1", "Disk1"}, {{"disk1"}}},
      {"one diskette across case, blanks and NUL", {"alpha", std::string("ALPHA\0", 6), "Alpha "}, {{"alpha"}}},
      {"trailing blanks and NUL count the same",
       {"DISK1", "DISK1 ", std::string("DISK1\0", 6), "DISK1      "},
       {{"DISK1"}}},
      {"eleven labels", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"},
       {{"1", "2", "3", "4", "5"}, {"6", "7", "8", "9", "10"}, {"11"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Selection(c.stored);
    ASSERT_FALSE(Show());
    int row = 6;
    // Leaves row just below the last label row, where the separator belongs: eleven labels fill
    // rows 6 to 8 and the dashes are on 9.
    for (size_t r = 0; r < c.rows.size(); ++r, ++row) EXPECT_EQ(Row(row, 2, 78), LabelRow(r == 0, c.rows[r]));
    EXPECT_EQ(Row(row, 2, 78), std::string(78, '-'));
    EXPECT_EQ(Attr(row, 2), 0x07);
  }
}

TEST_F(OverviewTest, Attributes) {
  Selection({"A1", "A2", "A3", "A4", "A5", "A6"});
  ASSERT_FALSE(Show());
  for (int col = 2; col <= 19; ++col) EXPECT_EQ(Attr(6, col), 0x03) << col;
  // First and last columns of the first, second and fifth label. "A1" has two characters, so
  // column 30 shows that the padding to 11 is coloured too.
  for (int col : {20, 30, 32, 42, 68, 78}) EXPECT_EQ(Attr(6, col), 0x0B) << col;
  EXPECT_EQ(Attr(6, 31), 0x07);   // between two labels: untouched
  EXPECT_EQ(Attr(7, 2), 0x07);    // the blank that opens the second row
  EXPECT_EQ(Attr(7, 20), 0x0B);
}

TEST_F(OverviewTest, ScrollsWhenTheMessageAreaIsFull) {
  Selection({"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"});
  ASSERT_FALSE(Show(15));  // the caption goes to row 21
  // Two more label rows and the separator follow the caption on row 21, so the area scrolls three
  // times and the caption ends on row 18.
  EXPECT_EQ(Row(18, 2, 78), LabelRow(true, {"1", "2", "3", "4", "5"}));
  EXPECT_EQ(Row(19, 2, 78), LabelRow(false, {"6", "7", "8", "9", "10"}));
  EXPECT_EQ(Row(20, 2, 78), LabelRow(false, {"11"}));
  EXPECT_EQ(Row(21, 2, 78), std::string(78, '-'));
  EXPECT_EQ(MessageRow(), 21);
}

TEST_F(OverviewTest, Failures) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    // Labels already on the caption row when the error comes. They are shown as the records are
    // read, so DISK1 stays visible when the second record is cut.
    std::vector<std::string> shownBefore;
  } cases[] = {
      {"no selection file", [] {}, {}},
      {"incomplete last record", [this] {
         Selection({"DISK1", "DISK2"});
         std::string bytes = c_.Read("ZNR$$FIL.DSK");
         // One whole record of 25 bytes and 10 bytes of the next.
         c_.Write("ZNR$$FIL.DSK", bytes.substr(0, 25 + 10));
       },
       {"DISK1"}},
      {"read-only selection file (opened for reading and writing)", [this] {
         Selection({"DISK1"});
         // A failed ASSERT leaves just this lambda; the loop below would go on with the case.
         ASSERT_EQ(dos::SetAttributes("ZNR$$FIL.DSK", dos::kAttrReadOnly), dos::kOk);
       },
       {}},
      {"selection file is a directory", [this] { c_.MakeDir("ZNR$$FIL.DSK"); }, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case left, be it a file or a directory.
    std::filesystem::remove_all(c_.File("ZNR$$FIL.DSK"));
    c.prepare();
    const std::string before = c_.Exists("ZNR$$FIL.DSK") ? c_.Read("ZNR$$FIL.DSK") : "";
    ASSERT_TRUE(Show());
    EXPECT_EQ(Row(6, 2, 78), LabelRow(true, c.shownBefore));
    EXPECT_EQ(Trimmed(23), "Error on ZNR$$FIL.DSK");
    EXPECT_EQ(Attr(23, 1), 0x0C);
    EXPECT_EQ(Row(7, 2, 78), std::string(78, ' '));  // no separator
    if (c_.Exists("ZNR$$FIL.DSK") && !std::filesystem::is_directory(c_.File("ZNR$$FIL.DSK"))) {
      EXPECT_EQ(c_.Read("ZNR$$FIL.DSK"), before);  // not changed
    }
  }
}

TEST(NormalizeVolumeLabel, Steps) {
  // NUL counts as a blank, leading blanks stay, and the result is cut or padded to 11. The
  // explicit string lengths are needed because a plain literal would end at its first NUL.
  struct Case {
    const char* name;
    std::string label;
    std::string want;
  } cases[] = {
      {"empty", "", std::string(11, ' ')},
      {"NUL, blank, a", std::string("\0 a", 3), "  A        "},
      {"lower case", "disk1", "DISK1      "},
      {"eleven characters", "ABCDEFGHIJK", "ABCDEFGHIJK"},
      {"longer is cut", "ABCDEFGHIJKLM", "ABCDEFGHIJK"},
      {"code page 437 letters", "\x81\x84x", "\x9A\x8E" "X        "},
      {"all NUL", std::string(11, '\0'), std::string(11, ' ')},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeVolumeLabel(c.label), c.want) << c.name;
}

TEST(SelectionRecord, Layout) {
  uint8_t bytes[kSelectionRecordSize];
  // A filler other than zero, so that padding bytes the encoder failed to write would show up in
  // the comparison.
  std::memset(bytes, 0xEE, sizeof bytes);
  EncodeSelectionRecord({"LETTER.BAK", std::string("di\0k", 4)}, bytes);
  const uint8_t want[kSelectionRecordSize] = {10, 'L', 'E', 'T', 'T', 'E', 'R', '.', 'B', 'A', 'K', 0, 0,
                                              4,  'd', 'i', 0,   'k', 0,   0,   0,   0,   0,   0,   0};
  EXPECT_EQ(0, std::memcmp(bytes, want, sizeof want));
  bytes[0] = 200;  // longer than the field: the whole field
  bytes[13] = 30;
  // Lengths 200 and 30 are held to the fields, 12 and 11, so decoding stays inside the 25 bytes.
  SelectionRecord r = DecodeSelectionRecord(bytes);
  EXPECT_EQ(r.fileName.size(), 12u);
  EXPECT_EQ(r.volumeLabel.size(), 11u);
  // Encoding cuts 16 characters to the same field sizes, and the length bytes give the cut length.
  EncodeSelectionRecord({"ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOP"}, bytes);
  EXPECT_EQ(bytes[0], 12);
  EXPECT_EQ(bytes[13], 11);
}

}  // namespace
}  // namespace znr::test
