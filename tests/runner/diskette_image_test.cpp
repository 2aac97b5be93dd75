// The diskette image made from a directory drive: read back through ZNR's
// own FAT reader it shows the same tree as the directory (names,
// attributes, dates, times, sizes, contents, label), it passes fsck.fat, it
// takes the smallest format that holds the files, and it is refused when
// they fit on none.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <utime.h>

#include <ctime>
#include <memory>

#include "fat_image.h"
#include "platform/dirdrive/host_dir_drive.h"
#include "platform/fat/fat_drive.h"
#include "runner/diskette_image.h"
#include "test_env.h"

namespace znr::test {
namespace {

// Sets the file time from local calendar values. struct tm counts years from 1900 and months from
// 0, so June 1993 becomes 93 and 5.
void Stamp(const std::string& path, int y, int mo, int d, int h, int mi, int s) {
  struct tm tm {};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // Lets mktime find out whether summer time applied on that date; a fixed 0 could shift the hour.
  tm.tm_isdst = -1;
  struct utimbuf stamp {};
  stamp.actime = stamp.modtime = mktime(&tm);
  utime(path.c_str(), &stamp);
}

// The whole tree of a drive as text, one line per entry, with contents.
void Describe(dos::Drive& drive, const dos::Components& dir, std::string& out) {
  // Calls itself for each subdirectory. The function returns void because the ASSERT macros need
  // that, and a failed one leaves only the current call.
  std::vector<dos::DirEntry> entries;
  ASSERT_EQ(drive.ListDirectory(dir, entries), dos::kOk);
  std::vector<std::string> lines;
  for (const auto& e : entries) {
    // Leaves out what the two drives may rightly show differently: the dot entries, the label
    // entry and names that DOS cannot have.
    if (e.name == "." || e.name == ".." || (e.attr & dos::kAttrVolume) || !dos::IsValidShortName(e.name)) continue;
    dos::Components path = dir;
    path.push_back(e.name);
    std::string line = dos::AsciiUpper(e.name) + " attr=" + std::to_string(e.attr) + " date=" + std::to_string(e.date) +
                       " time=" + std::to_string(e.time);
    if (e.attr & dos::kAttrDirectory) {
      std::string below;
      Describe(drive, path, below);
      line += " {\n" + below + "}";
    } else {
      std::unique_ptr<dos::OpenFile> f;
      ASSERT_EQ(drive.Open(path, dos::kReadOnly, f), dos::kOk) << e.name;
      // Sized from the directory entry; the text is later cut to the bytes really read, so a short
      // read shows up as a difference.
      std::string bytes(e.size, '\0');
      uint32_t got = 0;
      ASSERT_EQ(f->Read(bytes.data(), e.size, got), dos::kOk);
      f->Close();
      line += " size=" + std::to_string(e.size) + " [" + bytes.substr(0, got) + "]";
    }
    lines.push_back(line);
  }
  // The two drives may list a directory in different orders, and the order is not part of the
  // comparison.
  std::sort(lines.begin(), lines.end());
  for (const auto& l : lines) out += l + "\n";
}

TEST(DisketteImageTest, ShowsTheDirectoryAsZnrSeesIt) {
  TempDir d;
  d.Write("REPORT.DOC", std::string(3000, 'r'));
  // The seconds in these stamps are even, since a FAT time counts in steps of two seconds.
  Stamp(d.File("REPORT.DOC"), 1993, 6, 1, 10, 20, 30);
  d.Write("HIDDEN.SYS", "h");
  // 0x06 is hidden (2) plus system (4), given as text in the attribute that Samba also uses.
  setxattr(d.File("HIDDEN.SYS").c_str(), "user.DOSATTRIB", "0x06", 4, 0);
  d.Write("EMPTY.TXT", "");
  d.Write("ro.txt", "read only");
  chmod(d.File("ro.txt").c_str(), 0444);
  d.Write("Not a DOS name.txt", "hidden from DOS");
  d.MakeDir("SUB");
  d.MakeDir("SUB/DEEPER");
  d.Write("SUB/DEEPER/LEAF.TXT", std::string(1500, 'l'));  // two clusters of 1 KB or more of 512 bytes
  Stamp(d.File("SUB/DEEPER/LEAF.TXT"), 1991, 12, 31, 23, 59, 58);
  // Sizes run from 0 to 1900 bytes in steps of 100. With them SUB has more entries than the 16
  // that fit in one 512-byte sector.
  for (int i = 0; i < 20; ++i) d.Write("SUB/F" + std::to_string(i) + ".DAT", std::string(size_t(i) * 100, char('a' + i)));
  // Must follow the writes into SUB, because creating a file there sets the directory's time anew.
  Stamp(d.File("SUB"), 1992, 3, 5, 8, 0, 0);
  dos::HostDirectoryDrive dir(d.path(), "MYLABEL");

  std::vector<uint8_t> image;
  std::string why;
  ASSERT_TRUE(BuildDisketteImage(dir, image, why)) << why;
  // 720 sectors of 512 bytes are the 360 KB format.
  EXPECT_EQ(image.size(), 720u * 512) << "the smallest format that holds the files";

  auto fat = fat::OpenMemoryFatDrive(std::make_shared<std::vector<uint8_t>>(image));
  std::string label;
  ASSERT_EQ(fat->VolumeLabel(label), dos::kOk);
  EXPECT_EQ(label, "MYLABEL    ") << "the label entry as DOS keeps it";
  std::string want, got;
  Describe(dir, {}, want);
  Describe(*fat, {}, got);
  // One comparison of the two texts covers names, attributes, dates, times, sizes and contents at
  // all depths.
  EXPECT_EQ(got, want);

  TempDir t;
  t.Write("d.img", std::string(image.begin(), image.end()));
  // With -n fsck.fat only checks and changes nothing; a status of 0 means that it found no errors.
  CommandResult fsck = RunCommand("fsck.fat -n " + ShellQuote(t.File("d.img")));
  EXPECT_EQ(fsck.status, 0) << fsck.output;
}

// Two limits decide the format: the bytes of the files and the entries of the fixed root
// directory. 113 files of 1 byte would fit on 360 KB by size, but its root holds 112, and so does
// that of 720 KB; the next step is 1.2 MB. With 241 files even the 240 entries of 2.88 MB are too
// few.
TEST(DisketteImageTest, FormatsBySizeAndRefusesWhatFitsOnNone) {
  struct Row {
    const char* name;
    size_t files;
    size_t bytesEach;
    // In KB of 1024 bytes, so 1440 stands for an image of 1474560 bytes.
    size_t imageKb;  // 0: refused
  } rows[] = {
      {"nothing: the smallest format", 0, 0, 360},
      {"a full 720 KB", 1, 700 * 1024, 720},
      {"over 720 KB: 1.2 MB", 1, 800 * 1024, 1200},
      {"over 1.2 MB: 1.44 MB", 1, 1300 * 1024, 1440},
      {"over 1.44 MB: 2.88 MB", 1, 2000 * 1024, 2880},
      {"over 2.88 MB", 1, 3000 * 1024, 0},
      {"more root entries than the largest root holds", 241, 1, 0},
      {"112 root entries on 360 KB", 112, 1, 360},
      {"113 root entries need a larger root", 113, 1, 1200},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir d;
    for (size_t i = 0; i < row.files; ++i) d.Write(std::string("F").append(std::to_string(i)).append(".DAT"), std::string(row.bytesEach, 'x'));
    dos::HostDirectoryDrive dir(d.path(), "");
    std::vector<uint8_t> image;
    std::string why;
    bool made = BuildDisketteImage(dir, image, why);
    // Also checks the refusals: a row with 0 must make the build return false.
    EXPECT_EQ(made, row.imageKb != 0) << why;
    if (made) {
      EXPECT_EQ(image.size(), row.imageKb * 1024);
    }
  }
}

}  // namespace
}  // namespace znr::test
