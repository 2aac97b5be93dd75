// The stand-in catalog program, run as a host program against a directory
// drive: it rewrites exactly the records of the diskette's label, atomically,
// and changes nothing when it refuses.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <utime.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <set>

#include "catalog/catalog_record.h"
#include "catalog_fixture.h"
#include "runner_support.h"
#include "test_env.h"

namespace znr::test {
namespace {

// Runs the catalog program as a separate process against temporary directories that play DOS
// drives, then checks the fixed-size records it leaves in the database. The fixture holds drive C
// with the database, drive A as the diskette, and the environment that maps both. A test seeds the
// database, puts files on the diskette and adjusts the environment before it starts a run, because
// these are the run's inputs. Results are read back from the file system: decoded records for
// field checks, raw slices for byte equality, and inode numbers to tell a replaced file from one
// left alone.
const std::string kOrbinax = ZNR_BINARY_DIR "/orbinax";

class OrbinaxTest : public ::testing::Test {
 protected:
  // ORBBASE is a DOS path and must name the same directory that MakeDir creates on drive C. Tests
  // change env_ after this and the next Run picks the change up, since the map is handed over at
  // each call.
  void SetUp() override {
    c_.MakeDir("CAT");
    env_ = {{"ZNR_DRIVE_C", c_.path()}, {"ZNR_DRIVE_A", a_.path()}, {"ZNR_LABEL_A", "DISK2"},
            {"ORBBASE", "C:\\CAT"}};
  }
  int Run(const std::vector<std::string>& args) { return RunHostProgram(kOrbinax, args, env_); }
  // The /F option carries the base name without extension, so /FDEMO ends up as DEMO.DTA under
  // ORBBASE, the file that Database reads.
  int Catalog() { return Run({"/CATALOG", "/NW", "/NP", "/A:", "/FDEMO"}); }
  std::string Database() { return c_.Read("CAT/DEMO.DTA"); }
  std::vector<CatalogRecord> Records() {
    std::string bytes = Database();
    std::vector<CatalogRecord> out;
    // The bound stops before an incomplete last record, so stray bytes at the end do not show up
    // here. Tests that care about the exact length compare the size of the raw bytes instead.
    for (size_t at = 0; at + kCatalogRecordSize <= bytes.size(); at += kCatalogRecordSize)
      out.push_back(DecodeCatalogRecord(reinterpret_cast<const uint8_t*>(bytes.data() + at)));
    return out;
  }
  // A file on the diskette with a local modification time.
  void DisketteFile(const std::string& name, const std::string& bytes, int y, int mo, int d, int h, int mi, int s) {
    // The file is written first because writing sets the modification time to now; utime then puts
    // the wanted time over it.
    a_.Write(name, bytes);
    struct tm tm {};
    // struct tm counts years from 1900 and months from 0, so June 1993 becomes 93 and 5.
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // A negative value makes mktime work out for itself whether daylight saving time applied on
    // that date. With 0, a summer time could come out an hour off.
    tm.tm_isdst = -1;
    struct utimbuf stamp {};
    stamp.actime = stamp.modtime = mktime(&tm);
    utime(a_.File(name).c_str(), &stamp);
  }
  // Returns the undecoded bytes, so a comparison also covers bytes that decoding into fields might
  // not show. An index just past the last record gives an empty string, and one further on makes
  // substr throw.
  std::string Record(const std::string& bytes, size_t index) {
    return bytes.substr(index * kCatalogRecordSize, kCatalogRecordSize);
  }
  bool LeftoversInCatalogDirectory() {
    // Looks for names starting with .ORBINAX, the working files a run could leave beside the
    // database. rfind with position 0 tests the prefix only.
    DIR* d = opendir(c_.File("CAT").c_str());
    bool found = false;
    while (dirent* e = readdir(d)) found |= std::string(e->d_name).rfind(".ORBINAX", 0) == 0;
    closedir(d);
    return found;
  }

  TempDir c_, a_;
  std::map<std::string, std::string> env_;
};

// Five old records, two of them for DISK2, and three new files give 5 - 2 + 3 = 6 records. The new
// block takes indexes 1 to 3, so old record 2 moves to 4 and old record 4 stays last at 5.
TEST_F(OrbinaxTest, RewritesExactlyTheRecordsOfThatLabel) {
  // The two DISK2 records are written differently on purpose: one in lower case, one with trailing
  // NUL bytes. The explicit length 7 keeps those NULs, which a plain literal would lose. Both must
  // count as the diskette's label and go.
  const std::string old = CatalogBytes({{"KEEP1.TXT", "DISK1"},
                                        {"GONE1.TXT", "disk2"},
                                        {"KEEP2.TXT", "DISK1"},
                                        {"GONE2.TXT", std::string("DISK2\0\0", 7)},
                                        {"KEEP3.TXT", "OTHER"}});
  c_.Write("CAT/DEMO.DTA", old);
  DisketteFile("NEW1.TXT", "abc", 1993, 6, 1, 10, 20, 30);
  DisketteFile("NEW2.DOC", std::string(5000, 'x'), 1991, 12, 31, 23, 59, 58);
  DisketteFile("HIDDEN.SYS", "h", 1992, 3, 5, 0, 0, 0);
  setxattr(a_.File("HIDDEN.SYS").c_str(), "user.DOSATTRIB", "0x06", 4, 0);
  // A directory must not become a record. The size check below leaves room for the three files
  // alone.
  a_.MakeDir("SUBDIR");

  ASSERT_EQ(Catalog(), 0);
  const std::string now = Database();
  ASSERT_EQ(now.size(), 6 * kCatalogRecordSize);
  // Other diskettes' records, byte for byte and in order; the new ones at the
  // place of the first old one.
  EXPECT_EQ(Record(now, 0), Record(old, 0));
  EXPECT_EQ(Record(now, 4), Record(old, 2));
  EXPECT_EQ(Record(now, 5), Record(old, 4));
  std::vector<CatalogRecord> records = Records();
  // The order of the new records among themselves is not fixed here, so they are looked up by
  // name. Three distinct keys also prove that no file was recorded twice.
  std::map<std::string, CatalogRecord> fresh;
  for (size_t i = 1; i <= 3; ++i) fresh[records[i].fileName] = records[i];
  ASSERT_EQ(fresh.size(), 3u);
  struct Expected {
    const char* name;
    int32_t size;
    int32_t date;
  };
  // The last argument is the time of day in seconds: 10:20:30 is 36000 + 1200 + 30 = 37230, and
  // 23:59:58 is 86398.
  for (const Expected& e : {Expected{"NEW1.TXT", 3, EncodeCatalogDate(1993, 6, 1, 10 * 3600 + 20 * 60 + 30)},
                            Expected{"NEW2.DOC", 5000, EncodeCatalogDate(1991, 12, 31, 23 * 3600 + 59 * 60 + 58)},
                            Expected{"HIDDEN.SYS", 1, EncodeCatalogDate(1992, 3, 5, 0)}}) {
    SCOPED_TRACE(e.name);
    ASSERT_TRUE(fresh.count(e.name));
    const CatalogRecord& r = fresh[e.name];
    EXPECT_EQ(r.volumeLabel, "DISK2");
    EXPECT_EQ(r.fileSize, e.size);
    EXPECT_EQ(r.packedDate, e.date);
    // Everything but the four fields ZNR reads is zero.
    CatalogRecord bare = r;
    // Clearing the raw bytes and encoding again yields a record that holds the decoded fields and
    // zeros elsewhere. If the program had left any other byte set, the comparison with the stored
    // bytes would fail.
    bare.raw.fill(0);
    uint8_t expected[kCatalogRecordSize];
    EncodeCatalogRecord(bare, expected);
    EXPECT_TRUE(std::equal(r.raw.begin(), r.raw.end(), expected));
  }
}

TEST_F(OrbinaxTest, LabelsAreMatchedAsZnrComparesThem) {
  env_["ZNR_LABEL_A"] = "OLD  STUFF";
  // Only the first record matches: a trailing NUL is ignored, but one extra character or one blank
  // fewer makes a different label. The two neighbours must therefore survive byte for byte.
  const std::string old = CatalogBytes({{"A.TXT", std::string("OLD  STUFF\0", 11)}, {"B.TXT", "OLD  STUFFX"},
                                        {"C.TXT", "OLD STUFF"}});
  c_.Write("CAT/DEMO.DTA", old);
  DisketteFile("NEW.TXT", "n", 1995, 1, 2, 3, 4, 6);
  ASSERT_EQ(Catalog(), 0);
  std::vector<CatalogRecord> records = Records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].fileName, "NEW.TXT");
  EXPECT_EQ(records[0].volumeLabel, "OLD  STUFF") << "rebuilt from the dotted directory name";
  EXPECT_EQ(Record(Database(), 1), Record(old, 1));
  EXPECT_EQ(Record(Database(), 2), Record(old, 2));
}

// Three runs build on each other. With no files, DISK2's record disappears and nothing takes its
// place; DISK3 has no old record to mark a position, so its record goes to the end; the last run
// starts a database that does not exist yet.
TEST_F(OrbinaxTest, NewDisketteIsAppendedAndAnEmptyOneLosesItsRecords) {
  const std::string old = CatalogBytes({{"KEEP.TXT", "DISK1"}, {"GONE.TXT", "DISK2"}});
  c_.Write("CAT/DEMO.DTA", old);
  ASSERT_EQ(Catalog(), 0) << "a diskette with no files";
  EXPECT_EQ(Database(), Record(old, 0));

  DisketteFile("NEW.TXT", "n", 1995, 1, 2, 3, 4, 6);
  // Relabelling the same drive is enough to make it another diskette, since the label alone ties
  // records to it.
  env_["ZNR_LABEL_A"] = "DISK3";
  ASSERT_EQ(Catalog(), 0);
  std::vector<CatalogRecord> records = Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(Record(Database(), 0), Record(old, 0));
  EXPECT_EQ(records[1].fileName, "NEW.TXT");
  EXPECT_EQ(records[1].volumeLabel, "DISK3");

  ASSERT_EQ(Run({"/catalog", "/a:", "/fnewbase"}), 0) << "options in any case; the database is created";
  EXPECT_EQ(c_.Read("CAT/NEWBASE.DTA").size(), kCatalogRecordSize);
}

// Here drive A is a FAT image file instead of a directory, and the label variable is removed, so
// the label can come only from the image itself.
TEST_F(OrbinaxTest, ReadsADisketteImage) {
  TempDir images;
  std::string image = images.File("DISK.IMG");
  DisketteFile("REPORT.DOC", std::string(1234, 'r'), 1992, 3, 5, 8, 30, 0);
  // mkfs.fat -C creates the image at 720 KB, and mcopy -m carries over the modification time set
  // above. Without -m the copy would be stamped with the current time and the date check would
  // fail.
  ASSERT_EQ(std::system(("mkfs.fat -C " + image + " 720 -n 'OLD  STUFF' >/dev/null && MTOOLS_SKIP_CHECK=1 mcopy -m -i " +
                         image + " " + a_.File("REPORT.DOC") + " ::REPORT.DOC")
                            .c_str()),
            0);
  env_["ZNR_DRIVE_A"] = image;
  env_.erase("ZNR_LABEL_A");
  c_.Write("CAT/DEMO.DTA", CatalogBytes({{"OLD.DOC", "OLD  STUFF"}}));
  ASSERT_EQ(Catalog(), 0);
  std::vector<CatalogRecord> records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].fileName, "REPORT.DOC");
  EXPECT_EQ(records[0].volumeLabel, "OLD  STUFF");
  EXPECT_EQ(records[0].fileSize, 1234);
  EXPECT_EQ(records[0].packedDate, EncodeCatalogDate(1992, 3, 5, 8 * 3600 + 30 * 60));
}

// Each row spoils one precondition and expects a nonzero exit status with the database untouched.
// A row without a prepare function spoils only the arguments.
TEST_F(OrbinaxTest, RefusesAndChangesNothing) {
  const std::string old = CatalogBytes({{"KEEP.TXT", "DISK1"}, {"GONE.TXT", "DISK2"}});
  DisketteFile("NEW.TXT", "n", 1995, 1, 2, 3, 4, 6);
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::function<void()> prepare;
  };
  const Row rows[] = {
      {"without /CATALOG", {"/NW", "/NP", "/A:", "/FDEMO"}, nullptr},
      {"an unknown drive", {"/CATALOG", "/B:", "/FDEMO"}, nullptr},
      {"no drive", {"/CATALOG", "/FDEMO"}, nullptr},
      {"no database", {"/CATALOG", "/A:"}, nullptr},
      {"a diskette without label", {"/CATALOG", "/A:", "/FDEMO"}, [this] { env_.erase("ZNR_LABEL_A"); }},
      {"a read-only database", {"/CATALOG", "/A:", "/FDEMO"},
       [this] { chmod(c_.File("CAT/DEMO.DTA").c_str(), 0444); }},
      {"a damaged database", {"/CATALOG", "/A:", "/FDEMO"}, [this, &old] { c_.Write("CAT/DEMO.DTA", old + "xyz"); }},
      {"ORBBASE not set", {"/CATALOG", "/A:", "/FDEMO"}, [this] { env_.erase("ORBBASE"); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Some rows erase variables, so the environment is saved here and put back at the end of the
    // round; otherwise later rows would be refused for the wrong reason.
    auto savedEnv = env_;
    c_.Write("CAT/DEMO.DTA", old);
    // Takes back the mode set by the read-only row, because the row after it has to write the file
    // again in its own prepare step.
    chmod(c_.File("CAT/DEMO.DTA").c_str(), 0644);
    if (row.prepare) row.prepare();
    // Read after prepare, so the damaged row is compared with its own bytes, the two records plus
    // "xyz", and not with the intact database.
    std::string before = Database();
    struct stat st {};
    stat(c_.File("CAT/DEMO.DTA").c_str(), &st);
    EXPECT_NE(Run(row.args), 0);
    struct stat after {};
    stat(c_.File("CAT/DEMO.DTA").c_str(), &after);
    EXPECT_EQ(Database(), before);
    // Equal contents do not rule out a rewrite with the same bytes; an unchanged inode number
    // rules out a new file renamed into place.
    EXPECT_EQ(after.st_ino, st.st_ino) << "the file was not replaced";
    EXPECT_FALSE(LeftoversInCatalogDirectory());
    env_ = savedEnv;
  }
}

// A file renamed into place starts with its own mode and attributes, so the run has to copy both
// from the old database. The unusual mode 0640 and the attribute set here make a missed copy
// visible.
TEST_F(OrbinaxTest, ReplacesTheDatabaseAsAWhole) {
  c_.Write("CAT/DEMO.DTA", CatalogBytes({{"GONE.TXT", "DISK2"}}));
  chmod(c_.File("CAT/DEMO.DTA").c_str(), 0640);
  setxattr(c_.File("CAT/DEMO.DTA").c_str(), "user.DOSATTRIB", "0x22", 4, 0);
  DisketteFile("NEW.TXT", "n", 1995, 1, 2, 3, 4, 6);
  struct stat before {}, after {};
  stat(c_.File("CAT/DEMO.DTA").c_str(), &before);
  ASSERT_EQ(Catalog(), 0);
  stat(c_.File("CAT/DEMO.DTA").c_str(), &after);
  EXPECT_NE(after.st_ino, before.st_ino) << "a new file renamed over the old one";
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  char attr[8] = {};
  // getxattr returns the length and adds no terminator. Offering one byte less than the zeroed
  // buffer keeps a NUL at the end for the string comparison.
  EXPECT_EQ(getxattr(c_.File("CAT/DEMO.DTA").c_str(), "user.DOSATTRIB", attr, sizeof attr - 1), 4);
  EXPECT_STREQ(attr, "0x22") << "the DOS attributes stay";
  EXPECT_FALSE(LeftoversInCatalogDirectory());
  EXPECT_EQ(Records().at(0).fileName, "NEW.TXT");
}

// Dates up to 31 December 2022 are stored as they are; 1 January 2023 and later become 31 December
// 2022. The first two rows stand on either side of that limit.
TEST_F(OrbinaxTest, LateDatesAreStoredAsTheLastDateTheCodeHoldsAndLabelsKeepLeadingBlanks) {
  env_["ZNR_LABEL_A"] = "  LEAD";
  struct Case {
    const char* name;
    int year, month, day;
    int storedYear, storedMonth, storedDay;
  } cases[] = {
      {"LAST.TXT", 2022, 12, 31, 2022, 12, 31},
      {"NEXT.TXT", 2023, 1, 1, 2022, 12, 31},
      {"TODAY.TXT", 2026, 12, 20, 2022, 12, 31},
      {"FAR.TXT", 2099, 6, 15, 2022, 12, 31},
      {"OLD.TXT", 1990, 1, 15, 1990, 1, 15},
  };
  for (const Case& c : cases) DisketteFile(c.name, "x", c.year, c.month, c.day, 12, 0, 0);
  ASSERT_EQ(Catalog(), 0);
  std::map<std::string, CatalogRecord> byName;
  for (const CatalogRecord& r : Records()) byName[r.fileName] = r;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(byName.count(c.name));
    const CatalogRecord& r = byName[c.name];
    EXPECT_EQ(r.volumeLabel, "  LEAD") << "stored as the diskette has it";
    CatalogDate d = DecodeCatalogDate(r.packedDate);
    EXPECT_EQ(d.year, c.storedYear);
    EXPECT_EQ(d.month, c.storedMonth);
    EXPECT_EQ(d.day, c.storedDay);
    // Seconds of the day stay below 86400 and so fit in the lowest five decimal digits of the
    // packed date. Noon gives 43200, also for a row whose day was pulled back.
    EXPECT_EQ(r.packedDate % 100000, 12 * 3600) << "the time of day kept";
  }
}

// The first run turns three records into four. The second finds the same diskette, so its result
// equals the file, which must keep its inode and its modification time to the nanosecond. This
// needs the two new files to come out in the same order both times.
TEST_F(OrbinaxTest, ADisketteWhoseRecordsComeOutUnchangedLeavesTheDatabaseAlone) {
  c_.Write("CAT/DEMO.DTA", CatalogBytes({{"KEEP.TXT", "DISK1"}, {"GONE.TXT", "DISK2"}, {"KEEP2.TXT", "DISK3"}}));
  DisketteFile("NEW.TXT", "n", 1995, 1, 2, 3, 4, 6);
  DisketteFile("NEW2.TXT", "nn", 1996, 1, 2, 3, 4, 6);
  ASSERT_EQ(Catalog(), 0);
  const std::string once = Database();
  struct stat first {}, second {};
  stat(c_.File("CAT/DEMO.DTA").c_str(), &first);
  ASSERT_EQ(Catalog(), 0);
  stat(c_.File("CAT/DEMO.DTA").c_str(), &second);
  EXPECT_EQ(Database(), once);
  EXPECT_EQ(second.st_ino, first.st_ino) << "not replaced";
  EXPECT_EQ(second.st_mtim.tv_nsec, first.st_mtim.tv_nsec);
  EXPECT_EQ(second.st_mtim.tv_sec, first.st_mtim.tv_sec);
  // A change on the diskette is a rewrite again.
  std::remove(a_.File("NEW2.TXT").c_str());
  ASSERT_EQ(Catalog(), 0);
  stat(c_.File("CAT/DEMO.DTA").c_str(), &second);
  // Compared with the inode from the first run, which the second run has just been shown to keep.
  EXPECT_NE(second.st_ino, first.st_ino);
  EXPECT_EQ(Records().size(), 3u);
}

// Renaming a new file over the path in CAT would destroy the link and leave DATA/REAL.DTA stale.
// The program has to follow the link first and replace the file at its end.
TEST_F(OrbinaxTest, ALinkedDatabaseStaysALinkAndTheFileItNamesIsRewritten) {
  c_.MakeDir("DATA");
  const std::string old = CatalogBytes({{"KEEP.TXT", "DISK1"}, {"GONE.TXT", "DISK2"}});
  c_.Write("DATA/REAL.DTA", old);
  chmod(c_.File("DATA/REAL.DTA").c_str(), 0640);
  setxattr(c_.File("DATA/REAL.DTA").c_str(), "user.DOSATTRIB", "0x22", 4, 0);
  // A relative link target is resolved from the directory that holds the link, here CAT, hence the
  // step up.
  ASSERT_EQ(symlink("../DATA/REAL.DTA", c_.File("CAT/DEMO.DTA").c_str()), 0);
  DisketteFile("NEW.TXT", "n", 1995, 1, 2, 3, 4, 6);
  ASSERT_EQ(Catalog(), 0);
  struct stat link {}, target {};
  // lstat looks at the link itself, while stat would follow it and report a regular file in either
  // case.
  ASSERT_EQ(lstat(c_.File("CAT/DEMO.DTA").c_str(), &link), 0);
  EXPECT_TRUE(S_ISLNK(link.st_mode)) << "the link was replaced by a plain file";
  ASSERT_EQ(stat(c_.File("DATA/REAL.DTA").c_str(), &target), 0);
  EXPECT_EQ(target.st_mode & 07777, 0640u);
  char attr[8] = {};
  EXPECT_EQ(getxattr(c_.File("DATA/REAL.DTA").c_str(), "user.DOSATTRIB", attr, sizeof attr - 1), 4);
  const std::string now = c_.Read("DATA/REAL.DTA");
  ASSERT_EQ(now.size(), 2 * kCatalogRecordSize);
  EXPECT_EQ(Record(now, 0), Record(old, 0));
  EXPECT_EQ(DecodeCatalogRecord(reinterpret_cast<const uint8_t*>(now.data()) + kCatalogRecordSize).fileName,
            "NEW.TXT");
  EXPECT_EQ(Database(), now) << "read through the link";
}

TEST_F(OrbinaxTest, ARunWaitsWhileAnotherHoldsTheDatabase) {
  const std::string old = CatalogBytes({{"KEEP.TXT", "DISK1"}, {"GONE.TXT", "DISK2"}});
  c_.Write("CAT/DEMO.DTA", old);
  DisketteFile("NEW.TXT", "n", 1995, 1, 2, 3, 4, 6);
  int held = open(c_.File("CAT/DEMO.DTA").c_str(), O_RDONLY);
  // flock belongs to the open file, not to the access mode, so a read-only descriptor can take the
  // exclusive lock. It shuts out the other process, which opens the database for itself.
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  auto run = std::async(std::launch::async, [this] { return Catalog(); });
  // A timeout is the expected outcome: the run must still be waiting after 400 ms, with the
  // database unchanged.
  EXPECT_EQ(run.wait_for(std::chrono::milliseconds(400)), std::future_status::timeout) << "it did not wait";
  EXPECT_EQ(Database(), old);
  // The lock has to go before run.get(), which would otherwise wait for a program that is waiting
  // for this test.
  flock(held, LOCK_UN);
  close(held);
  EXPECT_EQ(run.get(), 0);
  EXPECT_EQ(Records().at(1).fileName, "NEW.TXT");
}

// An update is lost when both runs read the same old database and the later one replaces the
// earlier one's result. Both threads only read env_, which is filled in before they start.
TEST_F(OrbinaxTest, RunsAtTheSameTimeLoseNoUpdate) {
  // Two drives with a diskette each, catalogued at the same moment, round
  // after round, into a database large enough that the runs overlap.
  TempDir b;
  env_["ZNR_DRIVE_B"] = b.path();
  env_["ZNR_LABEL_B"] = "DISK3";
  std::vector<CatalogEntry> filler;
  // The labels run from OTHER0 to OTHER96, so no filler record belongs to either diskette and all
  // 20000 must survive each round.
  for (int i = 0; i < 20000; ++i) filler.emplace_back("F" + std::to_string(i) + ".DAT", "OTHER" + std::to_string(i % 97));
  c_.Write("CAT/DEMO.DTA", CatalogBytes(filler));
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string name = "R" + std::to_string(round) + ".TXT";
    DisketteFile(name, "a", 1995, 1, 2, 3, 4, 6);
    b.Write(name, "b");
    auto onA = std::async(std::launch::async, [this] { return Catalog(); });
    auto onB = std::async(std::launch::async, [this] { return Run({"/CATALOG", "/NW", "/NP", "/B:", "/FDEMO"}); });
    ASSERT_EQ(onA.get(), 0);
    ASSERT_EQ(onB.get(), 0);
    std::map<std::string, std::set<std::string>> byLabel;
    size_t count = 0;
    for (const CatalogRecord& r : Records()) {
      ++count;
      if (r.volumeLabel == "DISK2" || r.volumeLabel == "DISK3") byLabel[r.volumeLabel].insert(r.fileName);
    }
    // Checked in every round because a run records its whole diskette again: a name lost now would
    // come back with the next round and hide the loss.
    EXPECT_EQ(byLabel["DISK2"].count(name), 1u) << "drive A's update was lost";
    EXPECT_EQ(byLabel["DISK3"].count(name), 1u) << "drive B's update was lost";
    // Each diskette gains one file a round and keeps the earlier ones, so the total is 20002 after
    // the first round and 20012 after the sixth.
    EXPECT_EQ(count, filler.size() + 2 * (round + 1));
  }
}

#if !defined(__SANITIZE_ADDRESS__)
// Left out under the address sanitizer, which reserves far more address space than the limit
// allows.
TEST_F(OrbinaxTest, ALargeDatabaseNeedsLittleMemory) {
  // 40 MB of records under a 48 MB address-space limit: a catalog program
  // that holds the database in memory cannot run at all.
  std::vector<CatalogEntry> many;
  for (int i = 0; i < 400000; ++i) many.emplace_back("F.DAT", i == 7 ? "DISK2" : "OTHER");
  c_.Write("CAT/DEMO.DTA", CatalogBytes(many));
  const std::string before = Database();
  DisketteFile("NEW.TXT", "n", 1995, 1, 2, 3, 4, 6);
  // sh -c takes the argument after the script as $0 and the rest as "$@", so exec starts the
  // catalog program with its own options. The limit is given in KB, 49152 being 48 MB, and stays
  // in force across exec.
  std::vector<std::string> args = {"-c", "ulimit -v 49152 && exec \"$0\" \"$@\"", kOrbinax, "/CATALOG", "/A:", "/FDEMO"};
  ASSERT_EQ(RunHostProgram("/bin/sh", args, env_), 0);
  const std::string now = Database();
  ASSERT_EQ(now.size(), before.size());
  // One DISK2 record at index 7 is replaced by one new record, so the size stays the same, the
  // seven records before it match and everything from index 8 on matches too.
  EXPECT_EQ(now.compare(0, 7 * kCatalogRecordSize, before, 0, 7 * kCatalogRecordSize), 0);
  EXPECT_EQ(DecodeCatalogRecord(reinterpret_cast<const uint8_t*>(now.data()) + 7 * kCatalogRecordSize).fileName,
            "NEW.TXT");
  EXPECT_EQ(now.compare(8 * kCatalogRecordSize, std::string::npos, before, 8 * kCatalogRecordSize), 0);
}
#endif

}  // namespace
}  // namespace znr::test
