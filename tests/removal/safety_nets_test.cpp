// The safety nets under the deletion row: the check against the catalog
// (ZNR_VERIFY), the count of copies kept on other diskettes
// (ZNR_MIN_COPIES) and the copy into the quarantine (ZNR_QUARANTINE) before
// a file is erased.
#include "removal/safety_nets.h"

#include <sys/stat.h>

#include <fstream>

#include "app/core/console_layout.h"
#include "app/core/exit.h"
#include "app/core/journal.h"
#include "app/core/run_settings.h"
#include "app/run/run_sequence.h"
#include "catalog/catalog_record.h"
#include "catalog_fixture.h"
#include "console/screen.h"
#include "fat_image.h"
#include "platform/faults/dos_faults.h"
#include "removal/delete_file.h"
#include "quarantine_copy.h"
#include "removal/quarantine.h"
#include "platform/runtime/host_settings.h"
#include "test_env.h"

namespace znr::test {
namespace {

// Packs a date as DOS does: years since 1980 from bit 9, the month from bit 5, the day below.
// 1992-03-05 gives 12 * 512 + 3 * 32 + 5 = 6245. The seven bits for the year reach from 1980 to
// 2107.
uint16_t DosDate(int y, int m, int d) { return uint16_t((y - 1980) << 9 | m << 5 | d); }
// Seconds are kept in steps of two, so an odd second is rounded down: 14:05:20 gives 14 * 2048 + 5
// * 32 + 10 = 28842.
uint16_t DosTime(int h, int m, int s) { return uint16_t(h << 11 | m << 5 | s / 2); }

// Drive A: is a diskette image here, so files can carry DOS attributes and times, and the file
// system can be checked after the deletions. A test puts its files on the image, calls StartPass()
// to write the catalog and the selection and to prepare the nets, then deletes through
// DeleteSelectedFile() and looks at the row, the notice and the image.
class SafetyNetsTest : public ZnrTest {
 protected:
  void SetUp() override {
    ZnrTest::SetUp();
    SetUpScreen();
    // The value after -i is the volume serial number; the quarantine test expects it in the last
    // field of the manifest line.
    image_ = std::make_unique<FatImage>(images_.File("D.IMG"), 720, "DISK1", "-i 0DEC1992");
  }
  // A file on the diskette with exactly this date and time.
  void PutFile(const std::string& name, const std::string& bytes, uint16_t date, uint16_t time,
               uint8_t attr = dos::kAttrArchive) {
    // Attaches the image here as well, because files are put on the diskette before StartPass() is
    // called.
    Configure({{"ZNR_DRIVE_A", image_->path()}});
    uint16_t h = 0;
    ASSERT_EQ(dos::Create("A:\\" + name, attr, h), dos::kOk) << name;
    uint32_t n = 0;
    ASSERT_EQ(dos::Write(h, bytes.data(), uint32_t(bytes.size()), n), dos::kOk);
    // Set through the open handle after the write, so that the stamp of the write does not replace
    // the wanted date.
    ASSERT_EQ(dos::SetFileDateTime(h, date, time), dos::kOk);
    ASSERT_EQ(dos::Close(h), dos::kOk);
  }
  // The run's settings as the removal pass has them, the nets prepared.
  void StartPass(const dos::Environment& nets, const std::vector<CatalogEntry>& catalog,
                 const std::vector<SelectionRecord>& chosen) {
    // env_ keeps its values between calls in one test, so a net switched on stays on until a later
    // call gives its variable another value.
    for (auto& [k, v] : nets) env_[k] = v;
    Configure({{"ZNR_DRIVE_A", image_->path()}});
    WriteCatalog(c_.File("CAT.DTA"), catalog);
    WriteSelectionFile(c_.File(kSelectionFileName), chosen);
    Settings().catalogPath = "C:\\CAT.DTA";
    Settings().databaseShortName = "CAT";
    Settings().diskDrive = "A:\\";
    HandDownHostSettings(rt::ReadHostSettings(env_).settings);
    // Comes last, as the nets rest on the catalog, the selection and the settings put in place
    // above. A test that takes the catalog away afterwards has to call this again.
    PrepareSafetyNets();
  }
  void TearDown() override {
    // The settings handed down live outside the fixture; a net left on would reach the next test.
    HandDownHostSettings({});
    ZnrTest::TearDown();
  }
  bool OnDiskette(const std::string& name) {
    auto list = image_->List();
    // The image lists its files as paths from the root, hence the slash.
    return std::find(list.begin(), list.end(), "/" + name) != list.end();
  }
  // The outcome field is five characters wide, so success reads as "OK" with three blanks.
  std::string RowOutcome(int row) { return Row(row, 24, 5); }
  std::string LastNotice() { return console().Notices().empty() ? "" : console().Notices().back(); }

  TempDir images_;
  std::unique_ptr<FatImage> image_;
};

TEST_F(SafetyNetsTest, VerifyErasesOnlyFilesThatMatchTheirOneCatalogRecord) {
  // Every file not marked late gets this day and time. The records written with year, month and
  // day carry a time of day of their own, and still have to match: the check compares size and
  // day.
  const uint16_t day = DosDate(1992, 3, 5), time = DosTime(14, 5, 20);
  const uint16_t late = DosDate(2024, 2, 29), lateTime = DosTime(8, 30, 0);
  const int lateSeconds = 8 * 3600 + 30 * 60;
  struct Case {
    const char* name;
    std::string file;   // on the diskette, 100 bytes with the day unless late
    bool lateDate;
    std::vector<CatalogEntry> records;
    bool erased;
    // For an erased file this is empty and unused, since no notice may appear then.
    const char* reason;  // part of the notice when kept
  };
  // A date after 2022 does not fit the catalog's 32-bit date, so two stored forms must both match
  // 2024-02-29: the one held at the latest day and the one that wrapped round. The third late case
  // records 2022-12-30, which is neither, so its file is kept.
  const std::vector<Case> cases = {
      {"size and date match", "MATCH.TXT", false, {{"MATCH.TXT", "DISK1", 100, 1992, 3, 5}}, true, ""},
      {"label in lower case, name padded with blanks", "PADDED.TXT", false,
       {{"PADDED  .TXT", std::string("disk1\0", 6), 100, 1992, 3, 5}}, true, ""},
      {"size differs", "BIGGER.TXT", false, {{"BIGGER.TXT", "DISK1", 101, 1992, 3, 5}}, false,
       "size 100 on the diskette, 101 in the catalog"},
      {"date differs", "OLDER.TXT", false, {{"OLDER.TXT", "DISK1", 100, 1992, 3, 4}}, false,
       "date 1992-03-05 on the diskette, 1992-03-04 in the catalog"},
      {"catalogued twice for the label", "TWICE.TXT", false,
       {{"TWICE.TXT", "DISK1", 100, 1992, 3, 5}, {"TWICE.TXT", "DISK1", 100, 1992, 3, 5}}, false,
       "catalogued 2 times for this label"},
      {"once here and once on another diskette", "ELSEWHR.TXT", false,
       {{"ELSEWHR.TXT", "DISK1", 100, 1992, 3, 5}, {"ELSEWHR.TXT", "DISK2", 7, 1990, 1, 1}}, true, ""},
      {"not in the catalog", "UNKNOWN.TXT", false, {{"OTHER.TXT", "DISK1", 100, 1992, 3, 5}}, false,
       "not in the catalog"},
      {"after 2022, held as the latest day, as the stand-in stores it", "LATE1.TXT", true,
       {CatalogEntry::Packed("LATE1.TXT", "DISK1", 100, StoredCatalogDate(2024, 2, 29, lateSeconds))}, true, ""},
      {"after 2022, wrapped over 32 bits", "LATE2.TXT", true,
       {CatalogEntry::Packed("LATE2.TXT", "DISK1", 100, EncodeCatalogDate(2024, 2, 29, lateSeconds))}, true, ""},
      {"after 2022, another day", "LATE3.TXT", true, {{"LATE3.TXT", "DISK1", 100, 2022, 12, 30}}, false,
       "date 2024-02-29 on the diskette, 2022-12-30 in the catalog"},
  };
  // All cases share one catalog and one selection, so each file must be matched with its own
  // records among those of the others.
  std::vector<CatalogEntry> catalog;
  std::vector<SelectionRecord> chosen;
  for (const Case& c : cases) {
    PutFile(c.file, std::string(100, 'x'), c.lateDate ? late : day, c.lateDate ? lateTime : time);
    catalog.insert(catalog.end(), c.records.begin(), c.records.end());
    chosen.push_back({c.file, "DISK1"});
  }
  StartPass({{"ZNR_VERIFY", "1"}}, catalog, chosen);
  ASSERT_TRUE(OpenJournal(RunJournal(), c_.File("RUN.LOG")));
  int row = 6;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken before the deletion, so that an erased file can be shown to have added no notice.
    size_t notices = console().Notices().size();
    DeleteSelectedFile({c.file, "DISK1"});
    // Each deletion takes the next row, from 6 on, whether it succeeds or not.
    EXPECT_EQ(RowOutcome(row++), c.erased ? "OK   " : "ERROR");
    EXPECT_EQ(OnDiskette(c.file), !c.erased);
    if (c.erased) {
      EXPECT_EQ(console().Notices().size(), notices);
    } else {
      EXPECT_EQ(LastNotice(), "A:\\" + c.file + " not deleted: " + c.reason);
    }
  }
  // Closed before it is read back below.
  CloseJournal(RunJournal());
  // The reasons go to the journal too.
  const std::string journal = c_.Read("RUN.LOG");
  // The search starts at the tab before "delete", which leaves the start of the line out of the
  // comparison. A kept file has its reason as one more field, while the line of an erased file
  // ends right after OK.
  EXPECT_NE(journal.find("\tdelete\tDISK1\tBIGGER.TXT\tERROR\tsize 100 on the diskette, 101 in the catalog\n"),
            std::string::npos)
      << journal;
  EXPECT_NE(journal.find("\tdelete\tDISK1\tMATCH.TXT\tOK\n"), std::string::npos) << journal;
  // The deletions must leave the file system of the image consistent.
  EXPECT_EQ(image_->Fsck().status, 0) << image_->Fsck().output;
}

// Each catalog holds one file chosen on DISK1 (100 bytes, 1992-03-05) and
// the records of that name elsewhere; the file goes only with enough copies
// kept on other diskettes.
TEST_F(SafetyNetsTest, MinCopiesErasesOnlyFilesKeptOnEnoughOtherDiskettes) {
  const uint16_t day = DosDate(1992, 3, 5);
  // Two codes for the same day, at 9:00 and at 20:00. They tell a true copy from a file that only
  // shares the day, because copies are compared by the whole code.
  const int32_t morning = EncodeCatalogDate(1992, 3, 5, 9 * 3600), evening = EncodeCatalogDate(1992, 3, 5, 20 * 3600);
  struct Case {
    const char* name;
    const char* minCopies;
    std::vector<CatalogEntry> elsewhere;  // beside the file's own record
    // These labels only go into the selection file. Their deletions are never run here, yet their
    // copies must already count as lost.
    std::vector<std::string> alsoChosen;  // labels whose copy this run deletes too
    const char* reason;  // the notice when kept; empty: erased
  };
  // A record counts as a copy when name, size and date code agree and its label is another
  // diskette that is not chosen itself. Names and labels are compared without regard to case and
  // padding, and a diskette counts once however often it lists the file. Two records of the name
  // on DISK1 keep the file even with a copy elsewhere, because it is then unclear which of them is
  // meant.
  const std::vector<Case> cases = {
      {"on one diskette only", "1", {}, {}, "only 0 other copies"},
      {"on two diskettes", "1", {{"F.TXT", "DISK2", 100, 1992, 3, 5}}, {}, ""},
      {"on two diskettes, two copies asked for", "2", {{"F.TXT", "DISK2", 100, 1992, 3, 5}}, {},
       "only 1 other copies"},
      {"on three diskettes, two copies asked for", "2",
       {{"F.TXT", "DISK2", 100, 1992, 3, 5}, {"F.TXT", "DISK3", 100, 1992, 3, 5}}, {}, ""},
      {"the copy differs only in size", "1", {{"F.TXT", "DISK2", 101, 1992, 3, 5}}, {}, "only 0 other copies"},
      {"the copy differs only in date", "1", {{"F.TXT", "DISK2", 100, 1992, 3, 6}}, {}, "only 0 other copies"},
      {"the copy differs only in the time of day", "1", {CatalogEntry::Packed("F.TXT", "DISK2", 100, evening)}, {},
       "only 0 other copies"},
      {"the other label differs only in case and padding: the same diskette", "1",
       {{"F.TXT", "disk1", 100, 1992, 3, 5}, {"F.TXT", "DISK1   ", 100, 1992, 3, 5}}, {}, "only 0 other copies"},
      {"one other diskette listing the file twice counts once", "2",
       {{"F.TXT", "DISK2", 100, 1992, 3, 5}, {"F.TXT", "DISK2", 100, 1992, 3, 5}}, {}, "only 1 other copies"},
      {"the name padded and in lower case on the other diskette", "1", {{"f   .txt", "DISK2", 100, 1992, 3, 5}}, {},
       ""},
      {"the other copy is deleted too", "1", {{"F.TXT", "DISK2", 100, 1992, 3, 5}}, {"DISK2"}, "only 0 other copies"},
      {"the other copy is deleted too, under its label in lower case", "1",
       {{"F.TXT", "DISK2", 100, 1992, 3, 5}}, {"disk2"}, "only 0 other copies"},
      {"one of two other copies is deleted too", "1",
       {{"F.TXT", "DISK2", 100, 1992, 3, 5}, {"F.TXT", "DISK3", 100, 1992, 3, 5}}, {"DISK3"}, ""},
      {"another file of the name on the other diskette", "1",
       {{"F.TXT", "DISK2", 100, 1992, 3, 5}, {"F.TXT", "DISK1", 7, 1990, 1, 1}}, {},
       "catalogued 2 times for this label"},
      {"guard off", "0", {}, {}, ""},
  };
  ASSERT_TRUE(OpenJournal(RunJournal(), c_.File("RUN.LOG")));
  int row = 6;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // At 9:00, to agree with the record coded as morning. The file is put anew for every case,
    // since the one before has always left the diskette by then.
    PutFile("F.TXT", std::string(100, 'x'), day, DosTime(9, 0, 0));
    std::vector<CatalogEntry> catalog = {CatalogEntry::Packed("F.TXT", "DISK1", 100, morning)};
    for (CatalogEntry e : c.elsewhere) {
      // Gives records of the day the same code as the file's own record, as they would otherwise
      // differ in the time of day and never count. The record coded as evening already has its
      // code and keeps it, and one of another day, such as 1992-03-06, is left alone.
      if (!e.packedDate && e.year == 1992 && e.month == 3 && e.day == 5) e.packedDate = morning;
      catalog.push_back(e);
    }
    std::vector<SelectionRecord> chosen = {{"F.TXT", "DISK1"}};
    for (const std::string& label : c.alsoChosen) chosen.push_back({"F.TXT", label});
    StartPass({{"ZNR_MIN_COPIES", c.minCopies}}, catalog, chosen);
    size_t notices = console().Notices().size();
    DeleteSelectedFile({"F.TXT", "DISK1"});
    const bool erased = *c.reason == 0;
    EXPECT_EQ(RowOutcome(row++), erased ? "OK   " : "ERROR");
    EXPECT_EQ(OnDiskette("F.TXT"), !erased);
    if (erased) {
      EXPECT_EQ(console().Notices().size(), notices);
    } else {
      EXPECT_EQ(LastNotice(), std::string("A:\\F.TXT not deleted: ") + c.reason);
      // Erases directly, without asking the nets, so that a file kept in this case does not stand
      // in the way of the next one.
      ASSERT_TRUE(EraseFile("A:\\F.TXT"));
    }
  }
  CloseJournal(RunJournal());
  const std::string journal = c_.Read("RUN.LOG");
  EXPECT_NE(journal.find("\tdelete\tDISK1\tF.TXT\tERROR\tonly 0 other copies\n"), std::string::npos) << journal;
  EXPECT_NE(journal.find("\tdelete\tDISK1\tF.TXT\tERROR\tonly 1 other copies\n"), std::string::npos) << journal;
  EXPECT_EQ(image_->Fsck().status, 0) << image_->Fsck().output;
}

// A record of 1992-03-05 with one date code (the fixture gives each record
// another time of day unless told).
CatalogEntry OnTheDay(const std::string& name, const std::string& label, int32_t size = 100) {
  return CatalogEntry::Packed(name, label, size, EncodeCatalogDate(1992, 3, 5, 9 * 3600));
}

// Every copy of a file chosen: under ZNR_MIN_COPIES=1 none of them goes.
TEST_F(SafetyNetsTest, MinCopiesKeepsEveryCopyWhenAllAreChosen) {
  PutFile("ALL.TXT", std::string(100, 'x'), DosDate(1992, 3, 5), 0);
  const std::vector<std::string> labels = {"DISK1", "DISK2", "DISK3"};
  std::vector<CatalogEntry> catalog;
  std::vector<SelectionRecord> chosen;
  for (const std::string& label : labels) {
    catalog.push_back(OnTheDay("ALL.TXT", label));
    chosen.push_back({"ALL.TXT", label});
  }
  StartPass({{"ZNR_MIN_COPIES", "1"}}, catalog, chosen);
  int row = 6;
  // The decision rests on the whole selection and not on what is already erased. For DISK1 the
  // copies on DISK2 and DISK3 are both chosen, which leaves 0, and the same holds for the other
  // two. Counting only finished deletions would let the first copies go.
  for (const std::string& label : labels) {
    SCOPED_TRACE(label);
    // The one diskette image stands in for each of them in turn.
    DeleteSelectedFile({"ALL.TXT", label});
    EXPECT_EQ(RowOutcome(row++), "ERROR");
    EXPECT_EQ(LastNotice(), "A:\\ALL.TXT not deleted: only 0 other copies");
    EXPECT_TRUE(OnDiskette("ALL.TXT"));
  }
}

// Both nets on: the check against the catalog comes first, and an index
// that cannot be made keeps every file.
TEST_F(SafetyNetsTest, MinCopiesWithVerifyChecksTheFileFirst) {
  PutFile("BIGGER.TXT", std::string(100, 'x'), DosDate(1992, 3, 5), 0);
  PutFile("ALONE.TXT", std::string(100, 'x'), DosDate(1992, 3, 5), 0);
  // The file is stamped midnight and its records 9:00, yet it must be erased below: copies are
  // counted between catalog records, and the check of the file itself looks only at size and day.
  PutFile("TWICE.TXT", std::string(100, 'x'), DosDate(1992, 3, 5), 0);
  StartPass({{"ZNR_VERIFY", "1"}, {"ZNR_MIN_COPIES", "1"}},
            {OnTheDay("BIGGER.TXT", "DISK1", 101), OnTheDay("ALONE.TXT", "DISK1"), OnTheDay("TWICE.TXT", "DISK1"),
             OnTheDay("TWICE.TXT", "DISK2")},
            {{"BIGGER.TXT", "DISK1"}, {"ALONE.TXT", "DISK1"}, {"TWICE.TXT", "DISK1"}});
  // This file fails both nets, with 101 bytes in the catalog and no copy elsewhere. The notice
  // must give the size, which shows that the check against the catalog comes first.
  DeleteSelectedFile({"BIGGER.TXT", "DISK1"});
  EXPECT_EQ(LastNotice(), "A:\\BIGGER.TXT not deleted: size 100 on the diskette, 101 in the catalog");
  DeleteSelectedFile({"ALONE.TXT", "DISK1"});
  EXPECT_EQ(LastNotice(), "A:\\ALONE.TXT not deleted: only 0 other copies");
  DeleteSelectedFile({"TWICE.TXT", "DISK1"});
  // Third deletion of the test, hence row 8. Only this file matches its record and has a copy on
  // DISK2.
  EXPECT_EQ(RowOutcome(8), "OK   ");
  EXPECT_FALSE(OnDiskette("TWICE.TXT"));
  EXPECT_TRUE(OnDiskette("BIGGER.TXT"));
  EXPECT_TRUE(OnDiskette("ALONE.TXT"));

  PutFile("TWICE.TXT", std::string(100, 'x'), DosDate(1992, 3, 5), 0);
  // The check against the catalog has to be given a new value here, as env_ still holds the one
  // from the first half; the notice expected below comes from the count of copies alone.
  StartPass({{"ZNR_VERIFY", ""}, {"ZNR_MIN_COPIES", "1"}},
            {OnTheDay("TWICE.TXT", "DISK1"), OnTheDay("TWICE.TXT", "DISK2")}, {{"TWICE.TXT", "DISK1"}});
  // StartPass() has just written the catalog and prepared the nets from it, so the file is removed
  // only now and the nets are prepared a second time.
  unlink(c_.File("CAT.DTA").c_str());
  PrepareSafetyNets();  // the database is gone now
  DeleteSelectedFile({"TWICE.TXT", "DISK1"});
  // StartPass() does not clear the screen, so the rows go on from the first half.
  EXPECT_EQ(RowOutcome(9), "ERROR");
  EXPECT_EQ(LastNotice(), "A:\\TWICE.TXT not deleted: copies not counted: the catalog database cannot be read");
  EXPECT_TRUE(OnDiskette("TWICE.TXT"));
}

TEST_F(SafetyNetsTest, WithoutTheNetsNothingIsCheckedOrCopied) {
  PutFile("BIGGER.TXT", std::string(100, 'x'), DosDate(1992, 3, 5), 0);
  PutFile("OTHER.TXT", std::string(100, 'x'), DosDate(1992, 3, 5), 0);
  // The catalog says 101 bytes and knows no other copy, so either net would keep this file. It
  // goes, because neither is on.
  StartPass({}, {{"BIGGER.TXT", "DISK1", 101, 1992, 3, 5}}, {{"BIGGER.TXT", "DISK1"}});
  uint64_t before = faults::DosOperationCount();
  ASSERT_TRUE(EraseFile("A:\\OTHER.TXT"));
  // The cost of a bare erase, measured on a file of the same size and date. The deletion below
  // must need exactly as many DOS operations, so one extra look at the file by a net would show.
  // The count starts after StartPass(), whose own operations would spoil it.
  const uint64_t eraseAlone = faults::DosOperationCount() - before;
  before = faults::DosOperationCount();
  DeleteSelectedFile({"BIGGER.TXT", "DISK1"});
  EXPECT_EQ(RowOutcome(6), "OK   ");
  EXPECT_EQ(faults::DosOperationCount() - before, eraseAlone);  // no DOS operation of the nets
  EXPECT_FALSE(OnDiskette("BIGGER.TXT"));
}

TEST_F(SafetyNetsTest, AVerifyIndexThatCannotBeMadeKeepsEveryFile) {
  PutFile("MATCH.TXT", std::string(100, 'x'), DosDate(1992, 3, 5), 0);
  // File and record agree, so the unreadable catalog is the only thing that can keep the file.
  StartPass({{"ZNR_VERIFY", "1"}}, {{"MATCH.TXT", "DISK1", 100, 1992, 3, 5}}, {{"MATCH.TXT", "DISK1"}});
  unlink(c_.File("CAT.DTA").c_str());
  PrepareSafetyNets();  // the database is gone now
  DeleteSelectedFile({"MATCH.TXT", "DISK1"});
  EXPECT_EQ(RowOutcome(6), "ERROR");
  EXPECT_EQ(LastNotice(), "A:\\MATCH.TXT not deleted: not verified: the catalog database cannot be read");
  EXPECT_TRUE(OnDiskette("MATCH.TXT"));
}

TEST_F(SafetyNetsTest, QuarantineKeepsEveryCopyWithItsManifestLine) {
  TempDir quarantine;
  const std::string first(3000, 'a'), second = "the second file of that name";
  // Read-only, hidden and archive make 0x01 + 0x02 + 0x20 = 0x23, the value expected in the
  // manifest. The read-only file must still be erased once its copy is made.
  PutFile("REPORT.DOC", first, DosDate(1992, 3, 5), DosTime(14, 5, 20),
          dos::kAttrReadOnly | dos::kAttrHidden | dos::kAttrArchive);
  // The catalog is empty: with only the quarantine on, a file needs no record to be deleted.
  StartPass({{"ZNR_QUARANTINE", quarantine.path()}}, {}, {{"REPORT.DOC", "DISK1"}});
  DeleteSelectedFile({"REPORT.DOC", "DISK1"});
  EXPECT_EQ(RowOutcome(6), "OK   ");
  EXPECT_FALSE(OnDiskette("REPORT.DOC"));
  // The same name again later: the first copy stays, the second goes beside it.
  PutFile("REPORT.DOC", second, DosDate(1993, 1, 2), DosTime(3, 4, 6), dos::kAttrSystem);
  DeleteSelectedFile({"REPORT.DOC", "DISK1"});
  EXPECT_EQ(RowOutcome(7), "OK   ");
  ManifestContents contents;
  std::string why;
  ASSERT_TRUE(ReadManifest(quarantine.path(), "DISK1", contents, why)) << why;
  const std::vector<QuarantineEntry>& entries = contents.entries;
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_TRUE(contents.problems.empty());
  EXPECT_TRUE(contents.unlisted.empty());
  EXPECT_EQ(quarantine.Read("DISK1/REPORT.DOC"), first);
  // The second copy gets ~2 behind its name in the quarantine, while the first keeps both its
  // plain name and its bytes.
  EXPECT_EQ(quarantine.Read("DISK1/REPORT.DOC~2"), second);
  std::string manifest = quarantine.Read("DISK1/manifest.tsv");
  // Only the first line, that of the first copy, is compared in full. The time of copying comes
  // from the clock, so it is taken from the entry read back.
  EXPECT_EQ(manifest.substr(0, manifest.find('\n')),
            "REPORT.DOC\tREPORT.DOC\t3000\t1992-03-05\t14:05:20\t0x23\tDISK1\tCAT\t" + entries[0].copiedAt +
                "\t0DEC1992");
  EXPECT_EQ(entries[1].storedName, "REPORT.DOC~2");
  EXPECT_EQ(entries[1].attr, dos::kAttrSystem);
  EXPECT_EQ(entries[1].date, DosDate(1993, 1, 2));
  EXPECT_EQ(entries[1].time, DosTime(3, 4, 6));
  std::string bytes;
  // Reads the copy through its manifest entry, which shows that the entry leads to the right one
  // of the two files.
  ASSERT_TRUE(ReadQuarantinedCopy(quarantine.path(), entries[1], bytes, why)) << why;
  EXPECT_EQ(bytes, second);
}

TEST_F(SafetyNetsTest, AFileThatCannotBeCopiedIsNotErased) {
  TempDir place;
  // A plain file stands where the directory is wanted, so no copy can be made. The copy comes
  // before the erase, and its failure has to leave the diskette untouched.
  place.Write("NOTADIR", "a file where the quarantine directory should be");
  PutFile("KEEP.TXT", "keep me", DosDate(1992, 3, 5), 0);
  StartPass({{"ZNR_QUARANTINE", place.File("NOTADIR")}}, {}, {{"KEEP.TXT", "DISK1"}});
  DeleteSelectedFile({"KEEP.TXT", "DISK1"});
  EXPECT_EQ(RowOutcome(6), "ERROR");
  EXPECT_TRUE(OnDiskette("KEEP.TXT"));
  EXPECT_EQ(LastNotice(), "A:\\KEEP.TXT not deleted: no quarantine copy: " + place.File("NOTADIR") +
                              ": not a directory");
}

// Every DOS operation of a quarantined erase failing once in turn: a file
// that is gone from the diskette always has its whole copy.
TEST_F(SafetyNetsTest, EveryFailingOperationLeavesTheFileOrItsCopy) {
  TempDir quarantine;
  const std::string bytes(70000, 'q');
  PutFile("VICTIM.BIN", bytes, DosDate(1992, 3, 5), 0);
  StartPass({{"ZNR_QUARANTINE", quarantine.path()}}, {}, {{"VICTIM.BIN", "DISK1"}});
  const uint64_t start = faults::DosOperationCount();
  DeleteSelectedFile({"VICTIM.BIN", "DISK1"});
  // A first run without failures tells how many operations there are to go through.
  const uint64_t operations = faults::DosOperationCount() - start;
  // Guards the loop: with only a few operations the copy would not have taken part, and the turns
  // below would prove little.
  ASSERT_GT(operations, 6u);
  for (uint64_t k = 1; k <= operations; ++k) {
    SCOPED_TRACE("operation " + std::to_string(k) + " fails");
    // Every turn starts with an empty quarantine, so exactly one entry can be expected later. The
    // star stands outside the quotes so that the shell expands it.
    RunCommand("rm -rf " + ShellQuote(quarantine.path()) + "/*");
    // A turn that ended in an error may have left the file on the diskette, and then it is used
    // again.
    if (!OnDiskette("VICTIM.BIN")) PutFile("VICTIM.BIN", bytes, DosDate(1992, 3, 5), 0);
    StartPass({{"ZNR_QUARANTINE", quarantine.path()}}, {}, {{"VICTIM.BIN", "DISK1"}});
    // The plan names the operation by its number in the running count. It is set after PutFile()
    // and StartPass(), which use up operations themselves, so that the k-th one from here belongs
    // to the deletion.
    faults::SetDosFaultPlan({faults::DosOperationCount() + k, dos::kGeneralFailure, false});
    DeleteSelectedFile({"VICTIM.BIN", "DISK1"});
    // Cleared before the checks, so that a failure not yet used up cannot hit them.
    faults::SetDosFaultPlan({});
    ManifestContents contents;
    std::string why, copy;
    ASSERT_TRUE(ReadManifest(quarantine.path(), "DISK1", contents, why)) << why;
    EXPECT_TRUE(contents.problems.empty());
    const std::vector<QuarantineEntry>& entries = contents.entries;
    // Nothing is asked about the quarantine while the file is still on the diskette; the rule is
    // only that a missing file has one complete copy.
    if (!OnDiskette("VICTIM.BIN")) {
      ASSERT_EQ(entries.size(), 1u);
      ASSERT_TRUE(ReadQuarantinedCopy(quarantine.path(), entries[0], copy, why)) << why;
      // Compared as a plain condition, which keeps 70000 bytes out of the message when it fails.
      EXPECT_TRUE(copy == bytes);
    }
  }
}

TEST(QuarantineNames, LabelDirectoriesAndManifestLines) {
  struct Case {
    std::string label, directory;
  };
  // Blanks at the end are cut and those inside stay. A slash, a control character or a byte such
  // as E9 becomes % and two hex digits, and so does % itself, which keeps "A/B" and "A%2FB" apart.
  // The label ".." must not lead to the parent directory, and one of blanks only must not give an
  // empty name.
  for (const Case& c : {Case{"DISK1      ", "/q/DISK1"}, Case{"OLD  STUFF ", "/q/OLD  STUFF"},
                        Case{"A/B%C", "/q/A%2FB%25C"}, Case{"..", "/q/%2E."}, Case{std::string("X\x01\xE9", 3), "/q/X%01%E9"},
                        Case{"           ", "/q/%20"}})
    EXPECT_EQ(QuarantineDirectory("/q", c.label), c.directory) << c.label;
  QuarantineEntry e;
  e.storedName = "A.TXT~3";
  e.dosName = "A.TXT";
  // Above 2147483647, so a size passed through a signed 32-bit number would come back wrong.
  e.size = 4000000000u;
  // The last day a DOS date can hold; the time below is the last one of a day, as seconds go in
  // steps of two.
  e.date = DosDate(2107, 12, 31);
  e.time = DosTime(23, 59, 58);
  e.attr = 0x27;
  e.label = "OLD  STUFF";
  e.database = "DEMO";
  e.copiedAt = "2026-12-20T09:30:00+00:00";
  QuarantineEntry back;
  std::string why;
  ASSERT_TRUE(ParseManifestLine(ManifestLine(e), back, why)) << why;
  // Comparing the two lines covers every field that a line holds at once.
  EXPECT_EQ(ManifestLine(back), ManifestLine(e));
  // Refused in turn: an empty line, one with too few fields, a stored name that leads out of the
  // directory, and a size that is not a number.
  for (const char* bad : {"", "A.TXT\tA.TXT\t12", "../X\tX\t1\t1992-01-01\t00:00:00\t0x20\tL\tD\tT",
                          "X\tX\tlots\t1992-01-01\t00:00:00\t0x20\tL\tD\tT"})
    EXPECT_FALSE(ParseManifestLine(bad, back, why)) << bad;
}

}  // namespace
}  // namespace znr::test
