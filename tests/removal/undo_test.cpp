// Quarantine and undo on FAT12 and FAT16 images made by mkfs.fat and
// mtools, and on a directory drive: files erased by the deletion row with
// ZNR_QUARANTINE set come back through znrundo byte for byte, with their
// attributes, date and time, in a sound file system, and the catalog lists
// them again. A restore killed after any of its block writes leaves at
// worst lost clusters; a full diskette and a name that exists leave the
// diskette as it is.
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <random>

#include "app/core/console_layout.h"
#include "app/core/run_settings.h"
#include "app/run/run_sequence.h"
#include "catalog/catalog_record.h"
#include "console/screen.h"
#include "fat_image.h"
#include "hostile_texts.h"
#include "removal/delete_file.h"
#include "removal/safety_nets.h"
#include "selection/selection_record.h"
#include "platform/runtime/host_settings.h"
#include "test_env.h"

namespace znr::test {
namespace {

// Both programs are run as child processes from the build directory. The removal code, in
// contrast, is called inside the test process.
const std::string kZnrundo = ZNR_BINARY_DIR "/znrundo";
const std::string kOrbinax = ZNR_BINARY_DIR "/orbinax";

// The seed alone fixes the bytes, because std::mt19937 gives the same sequence on every platform.
// Each 32-bit number is cut down to one char, so values above 127 and zero bytes occur too.
std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = char(rng());
  return s;
}

// One file of the test diskette. The stamp and attributes are put on with outside tools before the
// program under test sees the file.
struct DiskFile {
  const char* name;
  size_t size;
  const char* stamp;  // for touch -d
  const char* attrib;  // for mattrib, or ""
};
// The seconds of every stamp are even because a FAT time counts in steps of two: 23:59:58 is
// stored with 29 and comes back as 58. An odd second could not survive the copy to the image.
// EMPTY.TXT owns no cluster, so it covers a restore that writes a directory entry and no data.
const std::vector<DiskFile> kFiles = {
    {"REPORT.DOC", 12000, "1992-03-05 14:05:20", "+r"},
    {"HIDDEN.SYS", 700, "1991-11-11 09:10:12", "+h +s"},
    {"EMPTY.TXT", 0, "1990-01-15 00:00:00", "-a"},
    {"BIG.BIN", 90000, "1999-12-31 23:59:58", ""},
    {"STAYS.TXT", 300, "1993-06-01 12:00:00", ""},  // never chosen
};

// One diskette format. The mkfs text is handed to FatImage as extra options, and kb also scales
// the size of a test file further down.
struct Format {
  const char* name;
  int kb;
  const char* mkfs;
};

// The calls go in a fixed order: MakeDiskette fills image_, original_ and drive_,
// EraseWithQuarantine deletes inside this process, and Undo then runs znrundo as a child. The two
// sides meet only through the image file and the quarantine directory, so both must be given the
// same paths.
class UndoTest : public ZnrTest, public ::testing::WithParamInterface<Format> {
 protected:
  void SetUp() override {
    ZnrTest::SetUp();
    SetUpScreen();
    c_.MakeDir("CATALOG");
    // The catalog program has to lie in the directory that ORBBASE names, since the tests start it
    // from there and expect znrundo to get the diskette catalogued again.
    RunCommand("cp " + ShellQuote(kOrbinax) + " " + ShellQuote(c_.File("CATALOG/ORBINAX.EXE")));
    quarantine_ = c_.File("QUARANTINE");
    env_["ORBBASE"] = "C:\\CATALOG";
    env_["ZNR_QUARANTINE"] = quarantine_;
  }
  void TearDown() override {
    // The settings are handed down process-wide, so empty ones replace them here; otherwise the
    // quarantine path of this test would still be set when the next test runs.
    HandDownHostSettings({});
    ZnrTest::TearDown();
  }

  // The diskette, catalogued by the stand-in catalog program.
  void MakeDiskette() {
    image_ = std::make_unique<FatImage>(images_.File("UNDO.IMG"), GetParam().kb, "UNDO1", GetParam().mkfs);
    for (const DiskFile& f : kFiles) {
      std::string host = images_.File(f.name);
      // The seed is the size, so files of different sizes also differ in content. The temporary
      // stream is closed at the end of this statement, before touch sets the time; a later flush
      // would change the time again.
      std::ofstream(host, std::ios::binary) << RandomBytes(f.size, unsigned(f.size));
      RunCommand("touch -d " + ShellQuote(f.stamp) + " " + ShellQuote(host));
      // The -m option keeps the host file's modification time; without it the entry would carry
      // the time of the copy and not the stamp from kFiles.
      CommandResult r = RunCommand("MTOOLS_SKIP_CHECK=1 mcopy -m -i " + ShellQuote(image_->path()) + " " +
                                   ShellQuote(host) + " ::" + f.name);
      ASSERT_EQ(r.status, 0) << r.output;
      if (*f.attrib) image_->Attrib(f.attrib, std::string("/") + f.name);
      // Taken after Attrib, so that the remembered entry holds the final attributes. It is read
      // back from the image and not from the host file, which makes it the exact state a restore
      // has to reach.
      original_[f.name] = {image_->Get(std::string("/") + f.name), RawEntry(f.name)};
    }
    // Must come before Env is called, which puts drive_ into the child's environment.
    drive_ = image_->path();
    CommandResult cat = RunCommand(Env() + " " + ShellQuote(c_.File("CATALOG/ORBINAX.EXE")) + " /CATALOG /A: /FDEMO");
    ASSERT_EQ(cat.status, 0) << cat.output;
    ASSERT_EQ(CataloguedNames().size(), kFiles.size());
  }

  // Erases the chosen files the way the removal pass does, with the
  // quarantine on.
  void EraseWithQuarantine(const std::vector<std::string>& names) {
    // The same steps as a real removal, in order: the drive is mapped, the settings are handed
    // down with the quarantine path from env_, the safety nets are prepared from them, and only
    // then are files deleted.
    Configure({{"ZNR_DRIVE_A", drive_}, {"ZNR_LABEL_A", "UNDO1"}});
    Settings().diskDrive = "A:\\";
    Settings().databaseShortName = "DEMO";
    HandDownHostSettings(rt::ReadHostSettings(env_).settings);
    PrepareSafetyNets();
    for (const auto& n : names) DeleteSelectedFile({n, "UNDO1"});
    // The screen shows one row for each file, starting at row 6, with the result in five columns
    // from column 24. Four names are therefore checked on rows 6 to 9.
    for (int row = 6; row < 6 + int(names.size()); ++row) EXPECT_EQ(Row(row, 24, 5), "OK   ") << Row(row);
  }

  // With env -i the child sees nothing but the variables listed here, so settings or a locale of
  // the machine that runs the tests cannot change the outcome.
  std::string Env() const {
    std::string e = "env -i PATH=/usr/bin:/bin ZNR_DRIVE_C=" + ShellQuote(c_.path()) + " ZNR_DRIVE_A=" +
                    ShellQuote(drive_) + " ORBBASE='C:\\CATALOG' ZNR_QUARANTINE=" + ShellQuote(quarantine_);
    if (drive_ == a_.path()) e += " ZNR_LABEL_A=UNDO1";
    return e;
  }
  // extraEnv lands between the assignments of Env and the program name, so it must consist of
  // NAME=value words, already quoted for the shell.
  CommandResult Undo(const std::string& args, const std::string& extraEnv = "") {
    return RunCommand("cd " + ShellQuote(c_.path()) + " && " + Env() + " " + extraEnv + " " + ShellQuote(kZnrundo) +
                      " " + args);
  }

  // Attributes, time, date and size of a root entry, as stored.
  std::string RawEntry(const std::string& name) {
    // Builds the eleven-character form of a directory entry: the base padded to 8, then the
    // extension padded to 3. REPORT.DOC becomes "REPORT  DOC". The name must be an 8.3 name with a
    // dot.
    std::string raw = name.substr(0, name.find('.'));
    raw.resize(8, ' ');
    raw += name.substr(name.find('.') + 1);
    raw.resize(11, ' ');
    size_t at = image_->RootEntryOffset(raw);
    // An absent file gives an empty string, which can never equal the nine bytes remembered for a
    // file that was there.
    if (at == std::string::npos) return "";
    std::string b = image_->Bytes();
    // Byte 11 holds the attributes, bytes 22 to 25 the time and date, bytes 28 to 31 the size. The
    // first cluster at bytes 26 and 27 is left out on purpose, since a restored file may lie in
    // other clusters than before.
    return b.substr(at + 11, 1) + b.substr(at + 22, 4) + b.substr(at + 28, 4);
  }
  std::set<std::string> OnDiskette() {
    std::set<std::string> out;
    // List gives paths with a leading slash; it is cut off so that the names compare directly with
    // those in kFiles.
    for (const auto& p : image_->List()) out.insert(p.substr(1));
    return out;
  }
  std::set<std::string> CataloguedNames() {
    std::string bytes = c_.Read("CATALOG/DEMO.DTA");
    std::set<std::string> out;
    // Steps through records of fixed size and stops before an incomplete one at the end. A file
    // with no bytes gives an empty set.
    for (size_t at = 0; at + kCatalogRecordSize <= bytes.size(); at += kCatalogRecordSize) {
      CatalogRecord r = DecodeCatalogRecord(reinterpret_cast<const uint8_t*>(bytes.data() + at));
      // Both labels go through the same normalization, so padding or case in the stored label does
      // not matter. Records of other diskettes in the database are passed over.
      if (NormalizeVolumeLabel(r.volumeLabel) == NormalizeVolumeLabel("UNDO1")) out.insert(r.fileName);
    }
    return out;
  }
  // Needs MakeDiskette first, because original_ is the reference for both checks.
  void ExpectRestored(const std::string& name) {
    SCOPED_TRACE(name);
    // Compared inside EXPECT_TRUE so that a mismatch does not print up to 90000 random bytes, as
    // EXPECT_EQ would.
    EXPECT_TRUE(image_->Get("/" + name) == original_[name].first) << "contents differ";
    EXPECT_EQ(RawEntry(name), original_[name].second) << "attributes, date, time or size differ";
  }

  TempDir images_;
  TempDir a_;  // the directory drive of the host-directory case
  std::string quarantine_;
  // The value of ZNR_DRIVE_A for the child: one image path, or several separated by a comma for a
  // changer drive.
  std::string drive_;
  std::unique_ptr<FatImage> image_;
  std::map<std::string, std::pair<std::string, std::string>> original_;  // bytes, raw entry
  // The names in kFiles without STAYS.TXT. A new row in kFiles that is to be erased has to be
  // added here as well.
  const std::vector<std::string> chosen_ = {"REPORT.DOC", "HIDDEN.SYS", "EMPTY.TXT", "BIG.BIN"};
};

TEST_P(UndoTest, QuarantinedFilesComeBackAsTheyWereAndAreCataloguedAgain) {
  MakeDiskette();
  EraseWithQuarantine(chosen_);
  EXPECT_EQ(OnDiskette(), std::set<std::string>{"STAYS.TXT"});
  CommandResult listed = Undo("--list /DRIVE=A");
  ASSERT_EQ(listed.status, 0) << listed.output;
  // The attribute column reads R--A: mattrib added read-only, and the archive bit was there
  // already from the copy to the image.
  EXPECT_NE(listed.output.find("REPORT.DOC        12000  1992-03-05 14:05:20  R--A"), std::string::npos)
      << listed.output;
  EXPECT_EQ(OnDiskette(), std::set<std::string>{"STAYS.TXT"});  // --list changes nothing
  // Catalogued again after the erase, the database had lost them.
  ASSERT_EQ(RunCommand(Env() + " " + ShellQuote(c_.File("CATALOG/ORBINAX.EXE")) + " /CATALOG /A: /FDEMO").status, 0);
  EXPECT_EQ(CataloguedNames(), std::set<std::string>{"STAYS.TXT"});

  // Small letters in the option and the drive letter check that znrundo takes them in either case.
  CommandResult undo = Undo("/drive=a");
  ASSERT_EQ(undo.status, 0) << undo.output;
  for (const auto& n : chosen_) EXPECT_NE(undo.output.find("restored " + n), std::string::npos) << undo.output;
  EXPECT_NE(undo.output.find("catalogued A: into DEMO"), std::string::npos) << undo.output;
  for (const auto& n : chosen_) ExpectRestored(n);
  ExpectRestored("STAYS.TXT");
  // Checked apart from the contents, because files can read back correctly while the FAT copies
  // differ or clusters are lost.
  CommandResult fsck = image_->Fsck();
  EXPECT_EQ(fsck.status, 0) << fsck.output;
  std::set<std::string> all;
  for (const DiskFile& f : kFiles) all.insert(f.name);
  EXPECT_EQ(OnDiskette(), all);
  EXPECT_EQ(CataloguedNames(), all);
  // Run again: every name exists now; each is reported and nothing changes.
  const std::string after = image_->Bytes();
  CommandResult again = Undo("/DRIVE=A");
  // A run in which a file was not restored ends with 1. The copies are still in the quarantine at
  // this point, or the report would say that they are not there.
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.output.find("REPORT.DOC: not restored: a file of that name is on the diskette; left alone"),
            std::string::npos)
      << again.output;
  EXPECT_EQ(image_->Bytes(), after);
}

TEST_P(UndoTest, NamedFilesOnlyAndANameThatExistsIsLeftAlone) {
  MakeDiskette();
  EraseWithQuarantine(chosen_);
  image_->Put("/REPORT.DOC", "a newer file of the same name");
  // One name in small letters whose place is taken, one that can be restored, and one that was
  // never erased. The two failures set the exit status to 1 but do not keep BIG.BIN from coming
  // back.
  CommandResult undo = Undo("report.doc BIG.BIN NOSUCH.TXT /DRIVE=A");
  EXPECT_EQ(undo.status, 1) << undo.output;
  EXPECT_NE(undo.output.find("REPORT.DOC: not restored: a file of that name is on the diskette"), std::string::npos);
  EXPECT_NE(undo.output.find("NOSUCH.TXT: not in the quarantine of UNDO1"), std::string::npos) << undo.output;
  EXPECT_EQ(image_->Get("/REPORT.DOC"), "a newer file of the same name");
  ExpectRestored("BIG.BIN");
  // HIDDEN.SYS and EMPTY.TXT are in the quarantine too, but were not named and so stay away.
  EXPECT_EQ(OnDiskette(), (std::set<std::string>{"REPORT.DOC", "BIG.BIN", "STAYS.TXT"}));
  EXPECT_EQ(image_->Fsck().status, 0) << image_->Fsck().output;
}

TEST_P(UndoTest, AFullDisketteIsLeftAsItWas) {
  MakeDiskette();
  EraseWithQuarantine({"BIG.BIN"});
  // Fill every free cluster, then make room for less than the file.
  Configure({{"ZNR_DRIVE_A", drive_}});
  dos::DiskFree free;
  // DOS numbers the drives from 1 in this call, so 1 is A:. The free space is measured after the
  // erase and includes the clusters BIG.BIN had.
  ASSERT_EQ(dos::GetFreeSpace(1, free), dos::kOk);
  // Leaves about 40000 bytes free for a file of 90000. There is room to begin the restore but not
  // to finish it, so a program that wrote first and noticed later would change the image.
  image_->Put("/FILLER.BIN", std::string(size_t(free.FreeBytes()) - 40000, 'f'));
  const std::string before = image_->Bytes();
  CommandResult undo = Undo("BIG.BIN /DRIVE=A");
  EXPECT_EQ(undo.status, 1);
  EXPECT_NE(undo.output.find("BIG.BIN: not restored: the diskette is full"), std::string::npos) << undo.output;
  EXPECT_EQ(image_->Bytes(), before);
}

TEST_P(UndoTest, TheDisketteInAChangerDrive) {
  MakeDiskette();
  EraseWithQuarantine({"REPORT.DOC"});
  FatImage other(images_.File("OTHER.IMG"), 360, "OTHER");
  // The order matters: ZNR_IMAGE_A counts from 1, so 2 picks the diskette with the label UNDO1 and
  // 1 picks OTHER.
  drive_ = other.path() + "," + image_->path();
  CommandResult undo = Undo("/DRIVE=A", "ZNR_IMAGE_A=2");
  ASSERT_EQ(undo.status, 0) << undo.output;
  ExpectRestored("REPORT.DOC");
  EXPECT_TRUE(other.List().empty());
  // With the other diskette in, its own (empty) quarantine is asked for.
  CommandResult wrong = Undo("REPORT.DOC /DRIVE=A", "ZNR_IMAGE_A=1");
  EXPECT_NE(wrong.output.find("REPORT.DOC: not in the quarantine of OTHER"), std::string::npos) << wrong.output;
}

// The restore killed right after each of its block writes in turn.
TEST_P(UndoTest, ARestoreKilledAfterAnyBlockWriteLeavesAtWorstLostClusters) {
  MakeDiskette();
  EraseWithQuarantine(chosen_);
  // Every round starts from this state, so that the leavings of one kill are not there for the
  // next.
  const std::string erased = image_->Bytes();
  int kills = 0;
  for (int point = 1;; ++point) {
    SCOPED_TRACE("killed after block write " + std::to_string(point));
    image_->SetBytes(erased);
    CommandResult r = Undo("/DRIVE=A", "ZNR_FAULT_BLOCK_STOP=" + std::to_string(point));
    // A shell reports a child ended by a signal as 128 plus its number; 9 is SIGKILL, which gives
    // 137. Any other status means the restore ran to its end.
    bool killed = r.status == 128 + 9;
    std::set<std::string> there = OnDiskette();
    // A file may be missing after a kill, but one whose entry is visible must be complete. This
    // holds only if the entry is written after the data and the FAT.
    for (const auto& n : chosen_)
      if (there.count(n)) ExpectRestored(n);
    ExpectRestored("STAYS.TXT");
    CommandResult fsck = image_->Fsck();
    std::string worse;
    EXPECT_TRUE(OnlyLostClusters(fsck.output, worse)) << worse << "\nfull output:\n" << fsck.output;
    EXPECT_EQ(BadLostLinks(image_->Bytes()), "");
    // The first run that is not killed had fewer writes than point. It must have succeeded fully,
    // and it ends the loop.
    if (!killed) {
      EXPECT_EQ(r.status, 0) << r.output;
      EXPECT_EQ(fsck.status, 0) << fsck.output;
      break;
    }
    ++kills;
    // Stops the loop if the restore is killed at every point, for example because it writes
    // without end.
    ASSERT_LT(point, 200) << "the restore never got through";
  }
  // Three of the chosen files own clusters, and each needs at least four writes: data, two FAT
  // copies and the entry. That makes 12. The bound also fails the test if the fault setting has no
  // effect, since kills would then stay 0.
  EXPECT_GE(kills, 4 * 3);  // data, FAT copies, entry for each file with clusters
  std::cout << "[ crash points ] restore, " << GetParam().name << ": " << kills << " kills\n";
}

// The same restore on damaged media: every one is refused before its first
// block write (a fault plan that would kill the restore at its first write
// never fires), with the reason, and comes out byte for byte as it was.
TEST_P(UndoTest, ARestoreOntoADamagedMediumWritesNothing) {
  MakeDiskette();
  EraseWithQuarantine(chosen_);
  // The size grows with the format to get past one cluster: 360 gives 1080 bytes, which takes two
  // clusters of 1024 bytes. A chain with a second link is needed for the damage below.
  image_->Put("/TWO.BIN", std::string(size_t(GetParam().kb) * 3, 't'));  // more than one cluster
  const std::string withTwo = image_->Bytes();
  const FatLinks fat(withTwo);
  const size_t twoAt = fat.FirstClusterAt(withTwo, "TWO     BIN");
  ASSERT_NE(twoAt, std::string::npos);
  // The first cluster is stored low byte first: bytes 34 12 mean 0x1234. The casts to uint8_t keep
  // a byte above 0x7F from being sign-extended into the higher bits.
  const uint32_t two = uint32_t(uint8_t(withTwo[twoAt])) | uint32_t(uint8_t(withTwo[twoAt + 1])) << 8;
  const uint32_t twoNext = fat.Get(withTwo, 0, two);
  // Data clusters are numbered from 2 to highest. Anything else would be a free mark or an end
  // mark, and the chain would have no second cluster to damage.
  ASSERT_TRUE(twoNext >= 2 && twoNext <= fat.highest);
  uint32_t twoLast = twoNext;
  // Follows the chain until the next value is no data cluster, which is the end mark. If the file
  // has just two clusters, the loop body never runs and twoLast stays equal to twoNext.
  while (fat.Get(withTwo, 0, twoLast) >= 2 && fat.Get(withTwo, 0, twoLast) <= fat.highest)
    twoLast = fat.Get(withTwo, 0, twoLast);
  // Writes the same value into each FAT copy, so that the copies agree and the fault lies in the
  // chain itself. Damage to copy 0 alone is a case of its own, with a different reason in the
  // report.
  auto everyCopy = [&](std::string& d, uint32_t c, uint32_t v) {
    for (uint32_t copy = 0; copy < fat.fats; ++copy) fat.Set(d, copy, c, v);
  };
  // Each damage function changes its own copy of the image. The reason is the start of the text
  // expected after "cannot be created: ".
  struct Case {
    const char* name;
    std::function<void(std::string&)> damage;
    const char* reason;
  } cases[] = {
      {"a used cluster marked free in every copy", [&](std::string& d) { everyCopy(d, twoNext, 0); }, "damaged entry"},
      {"a used cluster marked free in the first copy only", [&](std::string& d) { fat.Set(d, 0, twoNext, 0); },
       "damaged FAT"},
      {"a chain that loops", [&](std::string& d) { everyCopy(d, twoNext, two); }, "damaged entry"},
      {"a chain that leaves the disk", [&](std::string& d) { everyCopy(d, twoNext, fat.highest + 1); },
       "damaged entry"},
      {"two files cross-linked",
       [&](std::string& d) {
         // STAYS.TXT, 300 bytes long, needs one cluster. Pointing it at the last cluster of
         // TWO.BIN gives it a chain of the right length with a proper end, so that the shared
         // cluster is the only thing wrong.
         size_t at = fat.FirstClusterAt(d, "STAYS   TXT");
         d[at] = char(twoLast), d[at + 1] = char(twoLast >> 8);
       },
       "cross-linked with another file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string damaged = withTwo;
    c.damage(damaged);
    image_->SetBytes(damaged);
    CommandResult r = Undo("/DRIVE=A", "ZNR_FAULT_BLOCK_STOP=1");
    // Status 1 and not 137: the program ended by itself, so the kill set for the first write did
    // not happen.
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find(std::string(": not restored: cannot be created: ") + c.reason), std::string::npos)
        << r.output;
    // The blank after the word matters: the refusal contains "restored:" and does not match, while
    // a success report, "restored " and a name, would.
    EXPECT_EQ(r.output.find("restored "), std::string::npos) << r.output;
    EXPECT_TRUE(image_->Bytes() == damaged) << "the image was written";
  }
}

// The suffix is made from the size because GoogleTest allows only letters, digits and underscores
// in these names, and Format::name contains blanks and a point.
INSTANTIATE_TEST_SUITE_P(Formats, UndoTest,
                         ::testing::Values(Format{"360 KB FAT12", 360, ""}, Format{"1.44 MB FAT12", 1440, ""},
                                           Format{"16 MB FAT16", 16384, "-F 16"}),
                         [](const auto& info) { return std::to_string(info.param.kb) + "KB"; });

// A directory drive: the files come back through the host file system,
// read-only as the owner's write bit, hidden, system and archive in
// user.DOSATTRIB, the date and time as the modification time.
class UndoOnADirectoryDrive : public ZnrTest {
 protected:
  void TearDown() override {
    HandDownHostSettings({});
    ZnrTest::TearDown();
  }
};

TEST_F(UndoOnADirectoryDrive, RestoresThroughTheHostFileSystem) {
  SetUpScreen();
  TempDir a, catalog;
  const std::string quarantine = c_.File("Q");
  a.Write("NOTES.TXT", "notes of 1992");
  RunCommand("touch -d '1992-03-05 14:05:20' " + ShellQuote(a.File("NOTES.TXT")));
  env_["ZNR_QUARANTINE"] = quarantine;
  Configure({{"ZNR_DRIVE_A", a.path()}, {"ZNR_LABEL_A", "DIRDISK"}});
  // Replaces all attributes, so the archive bit is clear from here on. It is done after touch and
  // before the erase, and the copy has to remember exactly this state.
  ASSERT_EQ(dos::SetAttributes("A:\\NOTES.TXT", dos::kAttrReadOnly | dos::kAttrHidden), dos::kOk);
  Settings().diskDrive = "A:\\";
  HandDownHostSettings(rt::ReadHostSettings(env_).settings);
  PrepareSafetyNets();
  DeleteSelectedFile({"NOTES.TXT", "DIRDISK"});
  ASSERT_EQ(Row(6, 24, 5), "OK   ");
  ASSERT_FALSE(a.Exists("NOTES.TXT"));
  CommandResult undo = RunCommand("env -i PATH=/usr/bin:/bin ZNR_DRIVE_A=" + ShellQuote(a.path()) +
                                  " ZNR_LABEL_A=DIRDISK ZNR_QUARANTINE=" + ShellQuote(quarantine) + " " +
                                  ShellQuote(kZnrundo) + " /DRIVE=A");
  // Position 0 means that the report begins with these words, with no warning printed ahead of
  // them.
  EXPECT_EQ(undo.output.find("restored NOTES.TXT"), 0u) << undo.output;
  EXPECT_EQ(a.Read("NOTES.TXT"), "notes of 1992");
  struct stat st {};
  ASSERT_EQ(stat(a.File("NOTES.TXT").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & S_IWUSR, 0u);
  struct tm tm {};
  localtime_r(&st.st_mtime, &tm);
  // tm_year counts from 1900 and tm_mon from 0, so March 1992 is held as 92 and 2. The numbers are
  // joined without leading zeros, hence 14:5:20 for 14:05:20.
  EXPECT_EQ(std::to_string(tm.tm_year + 1900) + "-" + std::to_string(tm.tm_mon + 1) + "-" +
                std::to_string(tm.tm_mday) + " " + std::to_string(tm.tm_hour) + ":" + std::to_string(tm.tm_min) +
                ":" + std::to_string(tm.tm_sec),
            "1992-3-5 14:5:20");
  char attr[16] = {};
  // getxattr adds no terminating zero. Reading one byte less than the zeroed buffer holds keeps
  // the last byte as the end of the string.
  ASSERT_GT(getxattr(a.File("NOTES.TXT").c_str(), "user.DOSATTRIB", attr, sizeof attr - 1), 0);
  EXPECT_EQ(std::string(attr), "0x02");  // hidden; archive was not set on the original
}

// znrundo against a directory drive, with the quarantine filled by the
// deletion row or written by hand: which copy comes back, what is never
// written, and how a failed catalog run is told.
class UndoChecks : public ZnrTest {
 protected:
  void SetUp() override {
    ZnrTest::SetUp();
    SetUpScreen();
    quarantine_ = c_.File("Q");
    env_["ZNR_QUARANTINE"] = quarantine_;
  }
  void TearDown() override {
    HandDownHostSettings({});
    ZnrTest::TearDown();
  }
  // Puts the file on the diskette and erases it with the quarantine on.
  void EraseWithCopy(const std::string& name, const std::string& bytes, uint8_t attr = 0) {
    a_.Write(name, bytes);
    Configure({{"ZNR_DRIVE_A", a_.path()}, {"ZNR_LABEL_A", "DIRDISK"}});
    if (attr) {
      ASSERT_EQ(dos::SetAttributes("A:\\" + name, attr), dos::kOk);
    }
    Settings().diskDrive = "A:\\";
    // With no database name at the time of the erase, a later restore ends with 0 although this
    // fixture has no catalog program.
    Settings().databaseShortName = "";
    HandDownHostSettings(rt::ReadHostSettings(env_).settings);
    PrepareSafetyNets();
    DeleteSelectedFile({name, "DIRDISK"});
    ASSERT_FALSE(a_.Exists(name)) << name << " was not erased";
  }
  CommandResult Undo(const std::string& args, const std::string& extraEnv = "") {
    // A directory has no volume label of its own, so one is given in the environment; an image
    // brings its label with it.
    const std::string drive = image_.empty() ? ShellQuote(a_.path()) + " ZNR_LABEL_A=DIRDISK" : ShellQuote(image_);
    return RunCommand("cd " + ShellQuote(c_.path()) + " && env -i PATH=/usr/bin:/bin ZNR_DRIVE_C=" +
                      ShellQuote(c_.path()) + " ZNR_DRIVE_A=" + drive + " ZNR_QUARANTINE=" + ShellQuote(quarantine_) +
                      " " + extraEnv + " " + ShellQuote(kZnrundo) + " " + args + " 2>&1");
  }
  TempDir a_;
  std::string image_;  // drive A: is this FAT image; empty: the directory a_
  std::string quarantine_;
};

TEST_F(UndoChecks, TheNewestOfSeveralCopiesComesBack) {
  EraseWithCopy("NOTES.TXT", "the first notes");
  EraseWithCopy("NOTES.TXT", "the second notes");
  EraseWithCopy("NOTES.TXT", "the newest notes");
  // The earlier copies are not overwritten: the third one gets the suffix ~3. This makes sure
  // there really are several to choose from.
  ASSERT_TRUE(RunCommand("test -f " + ShellQuote(quarantine_ + "/DIRDISK/NOTES.TXT~3")).status == 0);
  CommandResult undo = Undo("/DRIVE=A");
  EXPECT_EQ(undo.status, 0) << undo.output;
  EXPECT_EQ(a_.Read("NOTES.TXT"), "the newest notes");
}

// A file of the name, whatever its attributes, stays as it is.
TEST_F(UndoChecks, AFileOfTheNameIsLeftAloneWhateverItsAttributes) {
  const struct {
    const char* name;
    uint8_t attr;
  } cases[] = {{"plain", 0},
               {"hidden", dos::kAttrHidden},
               {"system", dos::kAttrSystem},
               {"hidden, system, read-only", dos::kAttrHidden | dos::kAttrSystem | dos::kAttrReadOnly}};
  EraseWithCopy("NOTES.TXT", "the quarantined notes");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears away the file of the previous round together with its attributes, which would
    // otherwise mix with those of this case. In the first round there is no file yet, so the
    // message of chmod is thrown away.
    RunCommand("chmod u+w " + ShellQuote(a_.File("NOTES.TXT")) + " 2>/dev/null; rm -f " + ShellQuote(a_.File("NOTES.TXT")));
    a_.Write("NOTES.TXT", "the notes there now");
    Configure({{"ZNR_DRIVE_A", a_.path()}, {"ZNR_LABEL_A", "DIRDISK"}});
    if (c.attr) {
      ASSERT_EQ(dos::SetAttributes("A:\\NOTES.TXT", c.attr), dos::kOk);
    }
    CommandResult undo = Undo("NOTES.TXT /DRIVE=A");
    EXPECT_EQ(undo.status, 1) << undo.output;
    // The same answer in each round also shows that a refused restore leaves the copy in the
    // quarantine; without it the report would be a different one.
    EXPECT_NE(undo.output.find("NOTES.TXT: not restored: a file of that name is on the diskette; left alone"),
              std::string::npos)
        << undo.output;
    EXPECT_EQ(a_.Read("NOTES.TXT"), "the notes there now");
  }
}

// A manifest edited by hand: every line that would write anything but a
// plain file of the root directory, with a possible date, is refused and
// told; the good line is restored.
TEST_F(UndoChecks, HandEditedLinesAreRefusedOneByOne) {
  const std::string dir = quarantine_ + "/DIRDISK";
  RunCommand("mkdir -p " + ShellQuote(dir));
  // Each row is correct but for one field. In 0x28 the bit 0x08 marks a volume label beside the
  // archive bit 0x20; 0xFF has that bit and the directory bit 0x10 as well.
  const struct {
    const char* name;
    std::string dosName, date, time, attr;
    const char* told;  // part of the report
  } cases[] = {
      {"backslash path", "SUB\\X.TXT", "1992-01-01", "00:00:00", "0x20", "not a plain 8.3 file name"},
      {"slash path", "SUB/X.TXT", "1992-01-01", "00:00:00", "0x20", "not a plain 8.3 file name"},
      {"star", "*.TXT", "1992-01-01", "00:00:00", "0x20", "not a plain 8.3 file name"},
      {"question mark", "A?.TXT", "1992-01-01", "00:00:00", "0x20", "not a plain 8.3 file name"},
      {"too long", "VERYLONGNAME.TEXT", "1992-01-01", "00:00:00", "0x20", "not a plain 8.3 file name"},
      {"a blank", " ", "1992-01-01", "00:00:00", "0x20", "not a plain 8.3 file name"},
      {"parent", "..\\X.TXT", "1992-01-01", "00:00:00", "0x20", "not a plain 8.3 file name"},
      {"device", "CON", "1992-01-01", "00:00:00", "0x20", "the name of a DOS device"},
      {"device with an extension", "NUL.TXT", "1992-01-01", "00:00:00", "0x20", "the name of a DOS device"},
      {"month 13", "MONTH.TXT", "1992-13-01", "00:00:00", "0x20", "is not a date"},
      {"hour 25", "HOUR.TXT", "1992-01-01", "25:00:00", "0x20", "is not a time"},
      {"label bit", "LABEL.TXT", "1992-01-01", "00:00:00", "0x28", "attributes of a volume label or a directory"},
      {"every bit", "ALL.TXT", "1992-01-01", "00:00:00", "0xFF", "attributes of a volume label or a directory"},
  };
  std::string manifest;
  int n = 0;
  for (const auto& c : cases) {
    // Each line gets a copy file that exists and has the stated size of 1 byte, so the refusal can
    // come only from the field under test and not from a missing copy.
    const std::string stored = "COPY" + std::to_string(++n);
    RunCommand("printf x > " + ShellQuote(dir + "/" + stored));
    // Ten fields separated by tabs, in this order: copy file, DOS name, size, date, time,
    // attributes, label, a field left empty here, the time of copying, and the volume serial, with
    // "-" for none.
    manifest += stored + "\t" + c.dosName + "\t1\t" + c.date + "\t" + c.time + "\t" + c.attr +
                "\tDIRDISK\t\t2026-12-20T09:00:00+00:00\t-\n";
  }
  RunCommand("printf good > " + ShellQuote(dir + "/GOOD.TXT"));
  // 0xE1 is made of the reserved bits 0x80 and 0x40, archive 0x20 and read-only 0x01. Without the
  // reserved bits 0x21 is left; the attribute read back below shows 0x20, since read-only is kept
  // as the missing write bit.
  manifest += "GOOD.TXT\tGOOD.TXT\t4\t1992-01-01\t00:00:00\t0xE1\tDIRDISK\t\t2026-12-20T09:00:00+00:00\t-\n";
  std::ofstream(dir + "/manifest.tsv") << manifest;
  CommandResult undo = Undo("/DRIVE=A");
  EXPECT_EQ(undo.status, 1) << undo.output;
  for (const auto& c : cases) EXPECT_NE(undo.output.find(c.told), std::string::npos) << c.name << "\n" << undo.output;
  EXPECT_NE(undo.output.find("restored GOOD.TXT"), std::string::npos) << undo.output;
  // Only the good file is there, with the reserved bits dropped.
  CommandResult there = RunCommand("cd " + ShellQuote(a_.path()) + " && find . | sort");
  EXPECT_EQ(there.output, ".\n./GOOD.TXT\n");
  char attr[16] = {};
  ASSERT_GT(getxattr(a_.File("GOOD.TXT").c_str(), "user.DOSATTRIB", attr, sizeof attr - 1), 0);
  EXPECT_STREQ(attr, "0x20");
  EXPECT_EQ(a_.Read("GOOD.TXT"), "good");
}

TEST_F(UndoChecks, ListShowsCopiesNoLineNamesAndEveryUnreadableLine) {
  EraseWithCopy("KEPT.TXT", "kept");
  const std::string dir = quarantine_ + "/DIRDISK";
  RunCommand("printf orphan > " + ShellQuote(dir + "/ORPHAN.TXT") + " && printf 'half a li' >> " +
             ShellQuote(dir + "/manifest.tsv"));
  CommandResult list = Undo("--list /DRIVE=A");
  // The unreadable line sets the status to 1, yet the good entry and the orphan are still listed.
  EXPECT_EQ(list.status, 1) << list.output;
  EXPECT_NE(list.output.find("KEPT.TXT"), std::string::npos) << list.output;
  EXPECT_NE(list.output.find("ORPHAN.TXT"), std::string::npos) << list.output;
  EXPECT_NE(list.output.find("no manifest line names this copy"), std::string::npos) << list.output;
  EXPECT_NE(list.output.find("manifest.tsv line 2: "), std::string::npos) << list.output;
}

// The catalog program fails or is killed: the restore stays, the run says
// the diskette was not catalogued and ends with 1.
TEST_F(UndoChecks, AFailedCatalogRunIsToldAndFailsTheRun) {
  const struct {
    const char* name;
    // In the second script $$ is the process number of the script's own shell, so the catalog
    // program ends itself with SIGKILL.
    const char* script;
    const char* told;
  } cases[] = {{"exit 3", "exit 3", "failed (exit 3)"}, {"killed", "kill -9 $$", "was ended by signal 9"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both directories go, so that each round has just one copy of DATA.TXT and its own script in
    // place of the catalog program.
    RunCommand("rm -rf " + ShellQuote(quarantine_) + " " + ShellQuote(c_.File("CATALOG")));
    c_.MakeDir("CATALOG");
    c_.Write("CATALOG/ORBINAX.EXE", std::string("#!/bin/sh\n") + c.script + "\n");
    RunCommand("chmod +x " + ShellQuote(c_.File("CATALOG/ORBINAX.EXE")));
    a_.Write("DATA.TXT", "data");
    Configure({{"ZNR_DRIVE_A", a_.path()}, {"ZNR_LABEL_A", "DIRDISK"}});
    Settings().diskDrive = "A:\\";
    // The database name is given at the erase. The undo command below does not name one, so it has
    // to come from what was stored with the copy.
    Settings().databaseShortName = "DEMO";
    HandDownHostSettings(rt::ReadHostSettings(env_).settings);
    PrepareSafetyNets();
    DeleteSelectedFile({"DATA.TXT", "DIRDISK"});
    ASSERT_FALSE(a_.Exists("DATA.TXT"));
    CommandResult undo = Undo("/DRIVE=A", "ORBBASE='C:\\CATALOG'");
    EXPECT_EQ(undo.status, 1) << undo.output;
    EXPECT_NE(undo.output.find("restored DATA.TXT"), std::string::npos) << undo.output;
    EXPECT_NE(undo.output.find("the diskette was not catalogued"), std::string::npos) << undo.output;
    EXPECT_NE(undo.output.find(c.told), std::string::npos) << undo.output;
    EXPECT_EQ(undo.output.find("catalogued A:"), std::string::npos) << undo.output;
  }
}

// A name typed in UTF-8 finds the copy of a code page 437 name, whose
// copy file carries the name in UTF-8 too.
TEST_F(UndoChecks, ANameTypedInTheLocaleFindsItsCopy) {
  const std::string dosName = "\x8E" "RGER.TXT";  // ÄRGER.TXT
  EraseWithCopy(dosName, "trouble");
  // Byte 8E of code page 437 is Ä, which is C3 84 in UTF-8. The DOS name keeps the single byte,
  // while the copy on the host has the two.
  EXPECT_TRUE(RunCommand("test -f " + ShellQuote(quarantine_ + "/DIRDISK/\xC3\x84RGER.TXT")).status == 0);
  CommandResult list = Undo("--list /DRIVE=A", "LANG=C.UTF-8");
  EXPECT_EQ(list.output.rfind("\xC3\x84RGER.TXT ", 0), 0u) << list.output;
  // The copy file's name is a host name, shown as it is.
  EXPECT_NE(list.output.find(" as \xC3\x84RGER.TXT\n"), std::string::npos) << list.output;
  // C3 A4 is the small ä. The name must be converted to code page 437 and put in capitals to
  // match. LANG is passed because env -i leaves the child without a locale.
  CommandResult undo = Undo("'\xC3\xA4rger.txt' /DRIVE=A", "LANG=C.UTF-8");
  EXPECT_EQ(undo.status, 0) << undo.output;
  EXPECT_EQ(a_.Read(dosName), "trouble");
}

// Names of a hand-edited manifest that would split a line, move the
// terminal's cursor or need another character set: every line that tells
// of one is whole and safe, in the locale's form as znr's notices show it.
TEST_F(UndoChecks, HostileNamesAreShownOneLineEachInTheLocale) {
  const std::string dir = quarantine_ + "/DIRDISK";
  RunCommand("mkdir -p " + ShellQuote(dir));
  std::string manifest;
  size_t copies = 0;
  for (const HostileText& h : HostileTexts()) {
    if (h.text.empty()) continue;
    const std::string stored = "COPY" + std::to_string(++copies);
    RunCommand("printf x > " + ShellQuote(dir + "/" + stored));
    // The name goes in as h.field, which is also the form the listing is expected to show under
    // UTF-8. Everything else in the line is valid, so only the name is on trial.
    manifest += stored + "\t" + h.field + "\t1\t1992-01-01\t00:00:00\t0x20\tDIRDISK\t\t2026-12-20T09:00:00+00:00\t-\n";
  }
  std::ofstream(dir + "/manifest.tsv") << manifest;
  auto lines = [](const std::string& text) { return size_t(std::count(text.begin(), text.end(), '\n')); };
  for (const char* locale : {"C.UTF-8", "C"}) {
    SCOPED_TRACE(locale);
    CommandResult list = Undo("--list /DRIVE=A", std::string("LC_ALL=") + locale);
    EXPECT_EQ(list.status, 0) << list.output;
    EXPECT_EQ(UnsafeByteIn(list.output), -1) << list.output;
    // As many lines as copies: no name broke its line in two, and no copy was left out.
    EXPECT_EQ(lines(list.output), copies) << list.output;
    for (const HostileText& h : HostileTexts()) {
      if (h.text.empty()) continue;
      // In the C locale a different form is expected, because characters outside ASCII cannot be
      // shown there.
      const std::string shown = std::string(locale) == "C" ? h.cLocale : h.field;
      EXPECT_NE(list.output.find(shown + " "), std::string::npos) << h.name << "\n" << list.output;
    }
  }
  // Each copy is refused or restored, and told on a line of its own.
  CommandResult undo = Undo("/DRIVE=A", "LC_ALL=C");
  EXPECT_EQ(undo.status, 1) << undo.output;
  EXPECT_EQ(UnsafeByteIn(undo.output), -1) << undo.output;
  EXPECT_EQ(lines(undo.output), copies) << undo.output;
  // The name holds a line feed between A and B. It is reported as the four characters \x0A, which
  // keeps the message on one line.
  EXPECT_NE(undo.output.find("znrundo: A\\x0AB: refused: not a plain 8.3 file name\n"), std::string::npos)
      << undo.output;
  EXPECT_NE(undo.output.find("znrundo: \\x1B[2J: refused: "), std::string::npos) << undo.output;
  EXPECT_NE(undo.output.find("restored \\x8ERGER.TXT ("), std::string::npos) << undo.output;
  // Only the display was escaped: the file on the drive has the real byte 8E in its name.
  EXPECT_EQ(a_.Read("\x8ERGER.TXT"), "x");
}

TEST_F(UndoChecks, PurgeListsAndRemovesOnlyOldCopies) {
  EraseWithCopy("FRESH.TXT", "fresh");
  const std::string dir = quarantine_ + "/DIRDISK";
  // Appended after the line of FRESH.TXT, with a copying time in 2020, far more than 30 days back.
  // The 1992 date is that of the file itself.
  std::ofstream(dir + "/manifest.tsv", std::ios::app)
      << "STALE.TXT\tSTALE.TXT\t5\t1992-01-01\t00:00:00\t0x20\tDIRDISK\t\t2020-01-01T00:00:00+00:00\t-\n";
  std::ofstream(dir + "/STALE.TXT") << "stale";
  // Without an age --purge is a usage error with status 2. It must remove nothing, since STALE.TXT
  // still has to be there for the next run.
  CommandResult bad = Undo("--purge");
  EXPECT_EQ(bad.status, 2) << bad.output;
  CommandResult purge = Undo("--purge --older-than 30");
  EXPECT_EQ(purge.status, 0) << purge.output;
  // The whole output is compared, so a line about FRESH.TXT would fail the test as well.
  EXPECT_EQ(purge.output, "purged DIRDISK STALE.TXT (5 bytes, copied 2020-01-01T00:00:00+00:00)\n");
  EXPECT_FALSE(RunCommand("test -e " + ShellQuote(dir + "/STALE.TXT")).status == 0);
  CommandResult list = Undo("--list /DRIVE=A");
  EXPECT_EQ(list.status, 0) << list.output;
  EXPECT_NE(list.output.find("FRESH.TXT"), std::string::npos) << list.output;
  EXPECT_EQ(list.output.find("STALE.TXT"), std::string::npos) << list.output;
  // A label given by name, in any case: nothing of it is old now.
  EXPECT_EQ(Undo("--purge dirdisk --older-than=1").output, "");
}

// The copies remember the medium's volume serial: another diskette with
// the same label is refused, and --force says what it overrides.
TEST_F(UndoChecks, ACopyGoesBackOnlyOntoTheDisketteWithItsSerial) {
  TempDir images;
  // The -i option of mkfs.fat sets the volume serial. Both diskettes carry the same label, so
  // their copies share one quarantine directory and only the serial tells them apart.
  FatImage first(images.File("FIRST.IMG"), 360, "SERIAL1", "-i 1234ABCD");
  first.Put("/DATA.TXT", "the data of the first diskette");
  Configure({{"ZNR_DRIVE_A", first.path()}});
  Settings().diskDrive = "A:\\";
  Settings().databaseShortName = "";
  HandDownHostSettings(rt::ReadHostSettings(env_).settings);
  PrepareSafetyNets();
  DeleteSelectedFile({"DATA.TXT", "SERIAL1"});
  ASSERT_TRUE(first.List().empty());
  std::ifstream in(quarantine_ + "/SERIAL1/manifest.tsv");
  std::string line;
  std::getline(in, line);
  // The serial is the last field, so it is whatever follows the last tab of the first line.
  EXPECT_EQ(line.substr(line.rfind('\t') + 1), "1234ABCD") << line;

  FatImage other(images.File("OTHER.IMG"), 360, "SERIAL1", "-i 99990000");
  // From here on Undo uses this image as drive A: instead of the directory a_.
  image_ = other.path();
  const std::string before = other.Bytes();
  CommandResult refused = Undo("/DRIVE=A");
  EXPECT_EQ(refused.status, 1) << refused.output;
  EXPECT_NE(refused.output.find("DATA.TXT: not restored: the copy is of the diskette with volume serial 1234-ABCD; "
                                "the diskette in A: has volume serial 9999-0000"),
            std::string::npos)
      << refused.output;
  EXPECT_EQ(other.Bytes(), before);
  CommandResult forced = Undo("--force /DRIVE=A");
  EXPECT_EQ(forced.status, 0) << forced.output;
  EXPECT_NE(forced.output.find("--force: restored onto a diskette with volume serial 9999-0000, not volume serial "
                               "1234-ABCD"),
            std::string::npos)
      << forced.output;
  EXPECT_EQ(other.Get("/DATA.TXT"), "the data of the first diskette");

  image_ = first.path();
  // The forced restore did not use up the copy: it can still go back onto its own diskette, this
  // time without --force.
  CommandResult own = Undo("/DRIVE=A");
  EXPECT_EQ(own.status, 0) << own.output;
  EXPECT_EQ(first.Get("/DATA.TXT"), "the data of the first diskette");
}

}  // namespace
}  // namespace znr::test
