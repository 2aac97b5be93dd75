// FAT12/FAT16 images as DOS drives: searches, labels, attributes, reading,
// erasing, free space and drive parameters, checked against the host's own
// FAT tools; the medium read afresh (the changer: drives/changer_test.cpp).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>

#include "app/core/exit.h"
#include "app/core/run_settings.h"
#include "console/screen.h"
#include "fat_image.h"
#include "image_drive_fixture.h"
#include "platform/dos/dos.h"
#include "platform/dos/names.h"
#include "platform/fat/fat_drive.h"
#include "platform/fat/fat_volume.h"
#include "test_env.h"

namespace znr::test {
namespace {

using V = std::vector<std::string>;

// The bytes depend on the seed alone, so a test can compare a file with the string it was made
// from. Different seeds give files with different contents, which makes a cluster read from the
// wrong file show up as a difference.
std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = char(rng());
  return s;
}

// The tests build an image with the host's tools, mount it as A: and compare what the DOS calls
// report with what the tools put in or find afterwards.
class FatDriveTest : public ImageDriveTest {
 protected:
  V Sorted(V v) {
    std::sort(v.begin(), v.end());
    return v;
  }
  // The whole file through the DOS handle calls, in uneven pieces.
  std::string ReadAll(const std::string& path, uint16_t* error = nullptr) {
    // A failed open returns an empty string and its code in error, so a caller that must tell this
    // from an empty file has to pass error.
    uint16_t h = 0;
    uint16_t e = dos::Open(path, 0, h);
    if (error) *error = e;
    if (e) return {};
    std::string out;
    std::vector<char> buf(1000);
    // The piece sizes run 1, 8, 57, 400, 807 and so on, so reads start and end at odd places
    // inside sectors and clusters. The remainder is at most 996, which keeps a piece between 1 and
    // 997: it fits the buffer of 1000, and it is never 0, so a read that gets nothing means the
    // end of the file.
    for (uint32_t piece = 1;; piece = piece * 7 % 997 + 1) {
      uint32_t got = 0;
      e = dos::Read(h, buf.data(), piece, got);
      if (e || got == 0) break;
      out.append(buf.data(), got);
    }
    // Replaces the code of the open: kOk when the loop ended at the end of the file, otherwise the
    // code of the read that failed. In that case the result holds only the bytes read before it.
    if (error) *error = e;
    dos::Close(h);
    return out;
  }
  // Drive number 1 is A: in this call, while the driveNumber that GetDriveParameters reports for
  // the same drive counts from 0.
  uint32_t FreeClusters() {
    dos::DiskFree f;
    EXPECT_EQ(dos::GetFreeSpace(1, f), dos::kOk);
    return f.availableClusters;
  }

};

TEST_F(FatDriveTest, DriveParametersOfTheFourDisketteFormats) {
  struct Case {
    int kb;
    uint8_t media;
    // Clusters are numbered from 2, so this is their count plus one. At 360 KB, 720 sectors less 1
    // boot sector, 2 FATs of 2 sectors and 7 root directory sectors leave 708, which is 354
    // clusters of two sectors, numbered 2 to 355.
    uint16_t highest;
    uint16_t fatSectors;
    uint8_t sectorsPerCluster;
  } cases[] = {
      {360, 0xFD, 355, 2, 2},
      {720, 0xF9, 714, 3, 2},
      {1200, 0xF9, 2372, 7, 1},
      {1440, 0xF0, 2848, 9, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kb) + " KB");
    FatImage img(ImagePath("F.IMG"), c.kb);
    UseA(img.path());
    dos::DriveParameters p;
    ASSERT_EQ(dos::GetDriveParameters(1, p), dos::kOk);
    EXPECT_EQ(p.driveNumber, 0);
    EXPECT_EQ(p.mediaDescriptor, c.media);
    EXPECT_EQ(p.highestCluster, c.highest);
    EXPECT_EQ(p.fatCount, 2);
    EXPECT_EQ(p.fatSectors, c.fatSectors);
    EXPECT_EQ(p.bytesPerSector, 512);
    EXPECT_EQ(p.sectorsPerCluster, c.sectorsPerCluster);
    dos::DiskFree f;
    ASSERT_EQ(dos::GetFreeSpace(1, f), dos::kOk);
    EXPECT_EQ(f.totalClusters, c.highest - 1u);
    EXPECT_EQ(f.availableClusters, c.highest - 1u);
    // One byte more than a cluster holds: at 360 KB, 1025 bytes need two clusters of 1024, and 354
    // free clusters become 352. The file goes in after the drive was mounted, so the count has to
    // come from the image as it is now.
    img.Put("/ONE.BIN", std::string(c.sectorsPerCluster * 512 + 1, 'x'));  // two clusters
    EXPECT_EQ(FreeClusters(), c.highest - 3u);
  }
}

TEST_F(FatDriveTest, SearchesFollowTheAttributeMask) {
  FatImage img(ImagePath("S.IMG"), 1440, "DISK ONE");
  img.Put("/PLAIN.TXT", "plain");
  img.Put("/RDONLY.TXT", "read only");
  img.Put("/HIDDEN.TXT", "hidden");
  img.Put("/SYSTEM.TXT", "system");
  img.MakeDir("/SUB");
  img.MakeDir("/SUB/DEEP");
  img.Put("/SUB/IN.TXT", "inside");
  img.Put("/SUB/DEEP/LOW.DAT", "deep");
  img.Attrib("+r", "/RDONLY.TXT");
  img.Attrib("+h", "/HIDDEN.TXT");
  img.Attrib("+s", "/SYSTEM.TXT");
  UseA(img.path());
  // The mask adds to what a search finds: 02h adds hidden files, 04h system files, 10h
  // directories. Read-only files are found with any of these masks, even 00h. A mask of 08h alone
  // is different, as it finds the label and no files; in a subdirectory it finds nothing, since
  // the label lies in the root.
  struct Case {
    const char* pattern;
    uint8_t mask;
    V names;
  } cases[] = {
      {"A:\\*.*", 0x00, {"PLAIN.TXT", "RDONLY.TXT"}},
      {"A:\\*.*", 0x02, {"HIDDEN.TXT", "PLAIN.TXT", "RDONLY.TXT"}},
      {"A:\\*.*", 0x06, {"HIDDEN.TXT", "PLAIN.TXT", "RDONLY.TXT", "SYSTEM.TXT"}},
      {"A:\\*.*", 0x10, {"PLAIN.TXT", "RDONLY.TXT", "SUB"}},
      {"A:\\*.*", 0x08, {"DISK ONE"}},
      {"A:\\*.*", 0x3F, {"DISK ONE", "HIDDEN.TXT", "PLAIN.TXT", "RDONLY.TXT", "SUB", "SYSTEM.TXT"}},
      {"A:\\R*.TXT", 0x00, {"RDONLY.TXT"}},
      {"A:\\SUB\\*.*", 0x10, {".", "..", "DEEP", "IN.TXT"}},
      {"a:\\sub\\deep\\*.dat", 0x00, {"LOW.DAT"}},
      {"A:\\SUB\\*.*", 0x08, {}},
      {"A:\\*.EXE", 0x3F, {}},
  };
  // The searches give the order of the directory, so the names are sorted to match the table,
  // which lists them alphabetically.
  for (const Case& c : cases) EXPECT_EQ(Sorted(Find(c.pattern, c.mask)), c.names) << c.pattern << " mask " << int(c.mask);

  uint16_t e = 0;
  Find("A:\\NOSUCH\\*.*", 0, &e);
  EXPECT_EQ(e, dos::kPathNotFound);
  // A file used as a directory gives the same error as a directory that does not exist.
  Find("A:\\PLAIN.TXT\\*.*", 0, &e);
  EXPECT_EQ(e, dos::kPathNotFound);

  dos::FindData d;
  ASSERT_EQ(dos::FindFirst("A:\\RDONLY.TXT", 0, d), dos::kOk);
  EXPECT_EQ(d.size, 9u);
  EXPECT_EQ(d.attr, dos::kAttrReadOnly | dos::kAttrArchive);
  EXPECT_NE(d.date, 0);
}

// The labels themselves come back as the round-trip test shows.
TEST_F(FatDriveTest, OnlyTheRootsLabelEntryCountsAsItStands) {
  // Another tool wrote the label in lower case: it comes back as it stands.
  FatImage lower(ImagePath("LOWER.IMG"), 720, "LOWER DISK");
  // Only the 11 bytes of the name in the root entry are changed, and the replacement has the same
  // length, so nothing else in the image moves.
  std::string bytes = lower.Bytes();
  size_t at = lower.RootEntryOffset("LOWER DISK ");
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at, 11, "lower disk ");
  lower.SetBytes(bytes);
  UseA(lower.path());
  // A label is stored like a file name, in 8 and 3 characters: "lower di" and "sk " come back
  // joined by a dot, without the trailing blank. "DISK ONE" fills just the first eight, so it gets
  // no dot.
  EXPECT_EQ(Find("A:\\*.*", dos::kAttrVolume), V{"lower di.sk"});

  // Only the root's label entry counts, not the boot sector's copy.
  FatImage none(ImagePath("NONE.IMG"), 720);
  UseA(none.path());
  uint16_t e = 0;
  EXPECT_EQ(Find("A:\\*.*", dos::kAttrVolume, &e), V{});
  EXPECT_EQ(e, dos::kNoMoreFiles);
}

TEST_F(FatDriveTest, TheVolumeSerialComesFromTheBootSectorOfTheMediumNowIn) {
  FatImage first(ImagePath("FIRST.IMG"), 1440, "FIRST", "-i 1234ABCD");
  FatImage second(ImagePath("SECOND.IMG"), 720, "SECOND", "-i 0BADF00D");
  // A medium formatted before DOS 4: no extended parameter block.
  FatImage old(ImagePath("OLD.IMG"), 360, "", "-i 55AA55AA");
  std::string bytes = old.Bytes();
  // Byte 38 is the signature that says a serial number and label follow. The serial given to mkfs
  // still stands behind it, but without the signature it must not be reported.
  bytes[38] = 0;
  old.SetBytes(bytes);
  struct Case {
    const char* name;
    std::string value;
    std::optional<uint32_t> serial;
  } cases[] = {
      {"image", first.path(), 0x1234ABCDu},
      {"changer list, first image in", first.path() + "," + second.path(), 0x1234ABCDu},
      {"no extended parameter block", old.path(), std::nullopt},
      {"directory drive", images_.path(), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseA(c.value);
    // Stops the test here if nothing was mounted, because the next line uses the pointer.
    ASSERT_NE(dos::DriveFor('A'), nullptr);
    EXPECT_EQ(dos::DriveFor('A')->VolumeSerial(), c.serial);
  }
  // The image at the path is read afresh: another diskette, another serial.
  UseA(first.path());
  // The drive is not mounted again: only the file behind its path is replaced, and the next call
  // must already see the new serial.
  ASSERT_EQ(rename(second.path().c_str(), first.path().c_str()), 0);
  EXPECT_EQ(dos::DriveFor('A')->VolumeSerial(), 0x0BADF00Du);
}

TEST_F(FatDriveTest, ReadsFilesAcrossLongAndFragmentedChains) {
  struct Case {
    const char* name;
    int kb;
    const char* mkfs;
  } cases[] = {
      {"360 KB FAT12, 1 KB clusters", 360, ""},
      {"1.44 MB FAT12, 512-byte clusters", 1440, ""},
      {"16 MB FAT16", 16384, "-F 16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FatImage img(ImagePath("R.IMG"), c.kb, "", c.mkfs);
    // None of these sizes is a multiple of the cluster size, so reading has to stop at the file
    // size and not at the end of the last cluster. At 360 KB, 3000 bytes take three clusters and
    // leave 72 bytes of the third unused.
    const std::string a = RandomBytes(3000, 1), b = RandomBytes(5000, 2), d = RandomBytes(7000, 3);
    const std::string big = RandomBytes(size_t(c.kb) * 1024 / 2, 4);
    img.Put("/A.BIN", a);
    img.Put("/B.BIN", b);
    img.Put("/D.BIN", d);
    img.Delete("/B.BIN");
    img.Put("/BIG.BIN", big);  // fills the gap of B.BIN first, then goes on after D.BIN
    img.Put("/EMPTY.TXT", "");
    UseA(img.path());
    EXPECT_EQ(ReadAll("A:\\A.BIN"), a);
    EXPECT_EQ(ReadAll("A:\\D.BIN"), d);
    EXPECT_EQ(ReadAll("a:\\big.bin"), big);
    EXPECT_EQ(ReadAll("A:\\EMPTY.TXT"), "");

    uint16_t h = 0;
    ASSERT_EQ(dos::Open("A:\\BIG.BIN", 0, h), dos::kOk);
    uint32_t pos = 0, got = 0;
    // Origin 2 counts from the end of the file. The read that follows asks for 32 bytes and gets
    // the 10 that are left; the one after it succeeds with 0 bytes, which is how DOS reports the
    // end of a file.
    ASSERT_EQ(dos::Seek(h, -10, 2, pos), dos::kOk);
    EXPECT_EQ(pos, big.size() - 10);
    char tail[32];
    ASSERT_EQ(dos::Read(h, tail, sizeof tail, got), dos::kOk);
    EXPECT_EQ(std::string(tail, got), big.substr(big.size() - 10));
    ASSERT_EQ(dos::Read(h, tail, sizeof tail, got), dos::kOk);
    EXPECT_EQ(got, 0u);
    // Origin 0 counts from the start, so -1 would lie before the file and is refused.
    EXPECT_EQ(dos::Seek(h, -1, 0, pos), dos::kSeekError);
    EXPECT_EQ(dos::Close(h), dos::kOk);
  }
}

TEST_F(FatDriveTest, EraseFreesTheFileInEveryFatCopyAndKeepsTheImageSound) {
  for (int kb : {360, 720, 1200, 1440}) {
    SCOPED_TRACE(std::to_string(kb) + " KB");
    FatImage img(ImagePath("E.IMG"), kb, "ERASE ME");
    img.MakeDir("/SUB");
    img.Put("/KEEP.TXT", "stays");
    img.Put("/PLAIN.TXT", "plain");
    img.Put("/RDONLY.TXT", "r");
    img.Put("/HIDDEN.TXT", "h");
    img.Put("/SYSTEM.TXT", "s");
    img.Put("/ALL.TXT", "rhs");
    img.Put("/SUB/IN.TXT", "in the subdirectory");
    // Written and deleted again to leave a gap among the files, which BIG.BIN can then fill before
    // it runs on.
    img.Put("/SMALL.BIN", RandomBytes(4000, 5));
    img.Delete("/SMALL.BIN");
    img.Put("/BIG.BIN", RandomBytes(size_t(kb) * 1024 / 3, 6));  // long and fragmented
    img.Attrib("+r", "/RDONLY.TXT");
    img.Attrib("+h", "/HIDDEN.TXT");
    img.Attrib("+s", "/SYSTEM.TXT");
    img.Attrib("+r +h +s", "/ALL.TXT");
    UseA(img.path());
    const uint32_t freeBefore = FreeClusters();

    // The refusals come first, while all files are still there. EraseFile gets past the read-only
    // attribute by changing the attributes before it erases, but it does not remove a directory.
    EXPECT_EQ(dos::Erase("A:\\RDONLY.TXT"), dos::kAccessDenied);  // the DOS erase alone refuses
    EXPECT_EQ(dos::Erase("A:\\SUB"), dos::kAccessDenied);
    EXPECT_FALSE(EraseFile("A:\\SUB"));
    EXPECT_FALSE(EraseFile("A:\\NOSUCH.TXT"));
    for (const char* name : {"A:\\PLAIN.TXT", "A:\\RDONLY.TXT", "A:\\HIDDEN.TXT", "A:\\SYSTEM.TXT", "A:\\ALL.TXT",
                             "A:\\SUB\\IN.TXT", "A:\\BIG.BIN"})
      EXPECT_TRUE(EraseFile(name)) << name;
    EXPECT_FALSE(EraseFile("A:\\PLAIN.TXT"));  // twice: gone already

    EXPECT_EQ(img.List(), (V{"/KEEP.TXT", "/SUB/"}));
    CommandResult fsck = img.Fsck();
    EXPECT_EQ(fsck.status, 0) << fsck.output;
    // The six small files free one cluster each, so a gain above 10 needs the chain of BIG.BIN
    // freed too. At 360 KB that file alone is 120 clusters of 1 KB.
    EXPECT_GT(FreeClusters(), freeBefore + 10);
    EXPECT_EQ(img.Get("/KEEP.TXT"), "stays");
  }
}

// A full diskette: the last file's chain runs into the highest cluster,
// which a chain check off by one would take for a link beyond the disk.
TEST_F(FatDriveTest, AFullDisketteWhoseLastFileEndsInTheHighestCluster) {
  struct Case {
    const char* name;
    int kb;
    const char* mkfs;
  } cases[] = {
      {"360 KB FAT12", 360, ""},
      {"1.44 MB FAT12", 1440, ""},
      {"16 MB FAT16", 16384, "-F 16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FatImage img(ImagePath("FULL.IMG"), c.kb, "FULL", c.mkfs);
    img.Put("/FIRST.TXT", "first");
    UseA(img.path());
    dos::DiskFree free;
    ASSERT_EQ(dos::GetFreeSpace(1, free), dos::kOk);
    // Leaving out 100 bytes, less than any cluster here, still takes every free cluster. At 360
    // KB, FIRST.TXT leaves 353 clusters or 361472 bytes, and 361372 bytes need all 353.
    const std::string fill = RandomBytes(size_t(free.FreeBytes()) - 100, 7);  // ends inside the last cluster
    img.Put("/FILL.BIN", fill);
    ASSERT_EQ(FreeClusters(), 0u);

    // The highest cluster is the end of a chain, and some cluster links to it.
    const std::string bytes = img.Bytes();
    // The FAT is read straight from the image to prove that the diskette has the layout this test
    // is about. Had the host's tool placed the file otherwise, the checks below would pass without
    // testing the highest cluster.
    const auto* raw = reinterpret_cast<const uint8_t*>(bytes.data());
    fat::Geometry geo;
    ASSERT_EQ(fat::ParseBootSector(raw, bytes.size(), bytes.size(), geo), dos::kOk);
    const std::vector<uint8_t> table(raw + geo.FatOffset(0), raw + geo.FatOffset(0) + geo.fatSectors * geo.bytesPerSector);
    const uint32_t highest = geo.HighestCluster();
    EXPECT_TRUE(fat::IsEndOfChain(geo.type, fat::FatEntry(table, geo.type, highest)));
    bool linked = false;
    // The loop stops short of the highest cluster, whose own entry was just checked to be an end
    // mark.
    for (uint32_t cl = 2; cl < highest; ++cl) linked = linked || fat::FatEntry(table, geo.type, cl) == highest;
    ASSERT_TRUE(linked) << "FILL.BIN should reach the highest cluster through a link";

    EXPECT_EQ(ReadAll("A:\\FILL.BIN"), fill);
    EXPECT_TRUE(EraseFile("A:\\FILL.BIN"));
    EXPECT_EQ(img.List(), V{"/FIRST.TXT"});
    CommandResult fsck = img.Fsck();
    EXPECT_EQ(fsck.status, 0) << fsck.output;
    // Every cluster of the chain is free again, the highest included: the count is the one taken
    // before FILL.BIN was written.
    EXPECT_EQ(FreeClusters(), free.availableClusters);
  }
}

TEST_F(FatDriveTest, AFullRootDirectoryAndGapsLeftByErasedEntries) {
  // No label is asked for, as its entry would take one of the 112 places the files need.
  FatImage img(ImagePath("FULL.IMG"), 360);  // 112 root entries
  std::vector<std::pair<std::string, std::string>> files;
  V names;
  for (int i = 0; i < 112; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%03d.TXT", i);
    // The sizes go 0, 700, 1400 in turn, so the directory mixes empty files, which own no cluster,
    // with files of one and two clusters of 1 KB.
    files.push_back({name, std::string(size_t(i % 3) * 700, char('a' + i % 26))});
    names.push_back(name);
  }
  img.PutMany("/", files);
  UseA(img.path());
  // A full directory has no unused entry to mark its end, so the search has to stop where the root
  // directory area does.
  ASSERT_EQ(Find("A:\\*.*", 0), names);  // in the order of the directory
  // The gaps are a single entry, two in a row and the very last place in the directory.
  for (int i : {10, 50, 51, 111}) ASSERT_TRUE(EraseFile("A:\\" + names[size_t(i)])) << names[size_t(i)];
  V left;
  for (int i = 0; i < 112; ++i)
    if (i != 10 && i != 50 && i != 51 && i != 111) left.push_back(names[size_t(i)]);
  EXPECT_EQ(Find("A:\\*.*", 0), left);  // entries after a gap are still found
  EXPECT_EQ(ReadAll("A:\\F052.TXT"), files[52].second);
  EXPECT_EQ(ReadAll("A:\\F110.TXT"), files[110].second);
  EXPECT_TRUE(EraseFile("A:\\F052.TXT"));
  CommandResult fsck = img.Fsck();
  EXPECT_EQ(fsck.status, 0) << fsck.output;
  // 112 files less the four erased in the loop and F052.TXT.
  EXPECT_EQ(img.List().size(), 107u);
}

TEST_F(FatDriveTest, LongNameEntriesOfAnotherSystemGoWithTheFile) {
  FatImage img(ImagePath("LFN.IMG"), 1440);
  img.Put("/A rather long name.text", "long");
  img.Put("/SHORT.TXT", "short");
  UseA(img.path());
  V found = Find("A:\\*.*", 0);
  // Long names are kept in extra directory entries whose attributes include the label bit. They
  // must not turn up as files, so just the two short names are found.
  ASSERT_EQ(found.size(), 2u);
  // The host's tool chose the short name, so the test takes whichever of the two is not SHORT.TXT
  // instead of assuming its form.
  std::string shortName = found[0] == "SHORT.TXT" ? found[1] : found[0];
  EXPECT_TRUE(EraseFile("A:\\" + shortName)) << shortName;
  EXPECT_EQ(img.List(), V{"/SHORT.TXT"});
  CommandResult fsck = img.Fsck();
  EXPECT_EQ(fsck.status, 0) << fsck.output;
}

TEST_F(FatDriveTest, AttributesGetAndSet) {
  FatImage img(ImagePath("ATTR.IMG"), 720);
  img.Put("/FILE.TXT", "f");
  img.MakeDir("/SUB");
  img.Attrib("+r +h", "/FILE.TXT");
  UseA(img.path());
  uint8_t attr = 0;
  ASSERT_EQ(dos::GetAttributes("A:\\FILE.TXT", attr), dos::kOk);
  EXPECT_EQ(attr, dos::kAttrReadOnly | dos::kAttrHidden | dos::kAttrArchive);
  // Setting replaces the whole set instead of adding to it: read-only, hidden and archive are gone
  // afterwards.
  ASSERT_EQ(dos::SetAttributes("A:\\FILE.TXT", dos::kAttrSystem), dos::kOk);
  ASSERT_EQ(dos::GetAttributes("A:\\FILE.TXT", attr), dos::kOk);
  EXPECT_EQ(attr, dos::kAttrSystem);
  // The directory bit is not passed here, yet it must stay: losing it would turn the directory
  // into a file. Passing it, or the label bit, for a file is refused below.
  ASSERT_EQ(dos::SetAttributes("A:\\SUB", dos::kAttrHidden), dos::kOk);
  ASSERT_EQ(dos::GetAttributes("A:\\SUB", attr), dos::kOk);
  EXPECT_EQ(attr, dos::kAttrHidden | dos::kAttrDirectory);
  EXPECT_EQ(dos::SetAttributes("A:\\FILE.TXT", dos::kAttrVolume), dos::kAccessDenied);
  EXPECT_EQ(dos::SetAttributes("A:\\FILE.TXT", dos::kAttrDirectory), dos::kAccessDenied);
  EXPECT_EQ(dos::GetAttributes("A:\\NONE.TXT", attr), dos::kFileNotFound);
  EXPECT_EQ(dos::GetAttributes("A:\\NODIR\\NONE.TXT", attr), dos::kPathNotFound);
  // The root has no directory entry of its own that could hold attributes.
  EXPECT_EQ(dos::GetAttributes("A:\\", attr), dos::kPathNotFound);
  CommandResult fsck = img.Fsck();
  EXPECT_EQ(fsck.status, 0) << fsck.output;
}

TEST_F(FatDriveTest, ExistingFilesAreNeverWritten) {
  FatImage img(ImagePath("W.IMG"), 720);
  img.Put("/FILE.TXT", "contents");
  img.Put("/RO.TXT", "read only");
  img.Attrib("+r", "/RO.TXT");
  UseA(img.path());
  const std::string before = img.Bytes();
  uint16_t h = 0;
  // Create is refused for a name that exists, in either case of letters, instead of emptying the
  // file as DOS would.
  EXPECT_EQ(dos::Create("A:\\FILE.TXT", 0, h), dos::kAccessDenied);
  EXPECT_EQ(dos::Create("A:\\file.txt", 0, h), dos::kAccessDenied);
  EXPECT_EQ(dos::Open("A:\\RO.TXT", 2, h), dos::kAccessDenied);
  // The low bits of the mode ask for reading (0), writing (1) or both (2); 5 is none of these.
  EXPECT_EQ(dos::Open("A:\\FILE.TXT", 5, h), dos::kInvalidAccess);
  EXPECT_EQ(dos::Open("A:\\", 0, h), dos::kAccessDenied);
  // Opened for reading and writing (as record files are), it still reads.
  ASSERT_EQ(dos::Open("A:\\FILE.TXT", 2, h), dos::kOk);
  uint32_t n = 0;
  // The refused write must not move the file position, since the read that follows expects the
  // contents from the first byte.
  EXPECT_EQ(dos::Write(h, "xy", 2, n), dos::kAccessDenied);
  char buf[16];
  ASSERT_EQ(dos::Read(h, buf, sizeof buf, n), dos::kOk);
  EXPECT_EQ(std::string(buf, n), "contents");
  dos::Close(h);
  // Compares the whole image, so a changed date or attribute in a directory entry would show as
  // well as changed contents.
  EXPECT_EQ(img.Bytes(), before);
}

TEST_F(FatDriveTest, TheMediumIsReadAfreshAndOldHandlesFail) {
  FatImage one(ImagePath("ONE.IMG"), 720, "ONE");
  one.Put("/FILE.TXT", std::string(5000, '1'));
  FatImage two(ImagePath("TWO.IMG"), 720, "TWO");
  two.Put("/OTHER.TXT", "2");
  const std::string drive = ImagePath("DRIVE.IMG");
  // A hard link gives the first image a second name. The rename below then replaces only that
  // name, and the image stays at its own path.
  ASSERT_EQ(link(one.path().c_str(), drive.c_str()), 0);
  UseA(drive);
  EXPECT_EQ(Find("A:\\*.*", dos::kAttrVolume), V{"ONE"});
  uint16_t h = 0;
  ASSERT_EQ(dos::Open("A:\\FILE.TXT", 0, h), dos::kOk);
  char buf[100];
  uint32_t got = 0;
  // Reads 100 of the 5000 bytes, so the handle is in the middle of the file when the diskette
  // changes.
  ASSERT_EQ(dos::Read(h, buf, sizeof buf, got), dos::kOk);

  // The other diskette goes in: the path now names another image.
  ASSERT_EQ(rename(two.path().c_str(), drive.c_str()), 0);
  EXPECT_EQ(Find("A:\\*.*", dos::kAttrVolume), V{"TWO"});
  EXPECT_EQ(Find("A:\\*.*", 0), V{"OTHER.TXT"});
  // The handle still stands for a chain on the first diskette; reading on would return clusters of
  // the other one. Closing it works all the same, so the caller can give it back.
  EXPECT_EQ(dos::Read(h, buf, sizeof buf, got), fat::kInvalidDiskChange);
  EXPECT_EQ(dos::Close(h), dos::kOk);

  // The drive is empty.
  ASSERT_EQ(unlink(drive.c_str()), 0);
  uint16_t e = 0;
  EXPECT_EQ(Find("A:\\*.*", dos::kAttrVolume, &e), V{});
  // With no image at the path the drive is not ready, which differs from the kNoMoreFiles of a
  // diskette that has no label.
  EXPECT_EQ(e, dos::kNotReady);
  EXPECT_FALSE(EraseFile("A:\\FILE.TXT"));
}

}  // namespace
}  // namespace znr::test
