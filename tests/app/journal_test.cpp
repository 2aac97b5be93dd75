// The journal: the line format, appending and syncing, a journal that cannot
// be written; and the exit status a run ends with.
#include "app/core/journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>

#include "app/core/console_layout.h"
#include "app/core/exit.h"
#include "app/core/run_report.h"
#include "app/core/run_settings.h"
#include "platform/hostio/host_io.h"
#include "test_env.h"

namespace znr::test {
namespace {

// With an empty field list the line is the time stamp alone, without a tab or a line feed. The
// offset is in seconds east of UTC and both shifts the clock and is printed: 09:05:03 UTC with
// 3600 becomes 10:05:03+01:00.
TEST(JournalLineTest, TimesInIso8601WithTheOffset) {
  struct Case {
    const char* name;
    std::time_t when;
    long offset;
    const char* stamp;
  } cases[] = {
      {"the epoch in UTC", 0, 0, "1970-01-01T00:00:00+00:00"},
      {"one second before it", -1, 0, "1969-12-31T23:59:59+00:00"},
      {"an hour east", 1766221503, 3600, "2025-12-20T10:05:03+01:00"},
      {"half hours west across midnight", 1766221503, -(9 * 3600 + 30 * 60), "2025-12-19T23:35:03-09:30"},
      {"a leap day's last second", 1709251199, 0, "2024-02-29T23:59:59+00:00"},
      {"the year 2100 (no leap day)", 4107542399, 0, "2100-02-28T23:59:59+00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(JournalLine(c.when, c.offset, {}), c.stamp) << c.name;
}

TEST(JournalLineTest, AgreesWithTheCalendarOfTheCLibrary) {
  // A fixed seed gives the same moments on each run, so a failure can be repeated.
  std::mt19937_64 random(20261220);
  // The range runs from 1906 to 2160, so it covers negative times and times beyond 32 bits.
  std::uniform_int_distribution<long long> moments(-2000000000LL, 6000000000LL);
  // 56 quarter hours of 900 seconds are 14 hours, on either side of UTC.
  std::uniform_int_distribution<long> offsets(-14 * 4, 14 * 4);  // quarter hours
  for (int i = 0; i < 2000; ++i) {
    std::time_t when = std::time_t(moments(random));
    long offset = offsets(random) * 900;
    // Adding the offset first and then reading the sum as UTC gives the local clock time without
    // using the time zone of the host.
    std::time_t local = when + offset;
    struct tm tm {};
    gmtime_r(&local, &tm);
    char want[32];
    std::strftime(want, sizeof want, "%Y-%m-%dT%H:%M:%S", &tm);
    // The sign is taken off before dividing, since the remainder of a negative number is negative
    // in C++. For -34200 this gives 34200 / 3600 = 9 and 570 % 60 = 30, printed as -09:30.
    long off = offset < 0 ? -offset : offset;
    char zone[8];
    std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', off / 3600, off / 60 % 60);
    ASSERT_EQ(JournalLine(when, offset, {}), std::string(want) + zone) << "moment " << when << " offset " << offset;
  }
}

// A control character becomes a backslash, an x and two hex digits, so a tab or line feed in a
// name cannot pass for a separator or a line end. The strings with a NUL need an explicit length,
// or they would end at it.
TEST(JournalLineTest, FieldsAreTabSeparatedAndNeverBreakTheLine) {
  struct Case {
    const char* name;
    std::string text;
    std::string field;
  } cases[] = {
      {"plain", "OLD  STUFF", "OLD  STUFF"},
      {"a tab inside", "A\tB", "A\\x09B"},
      {"a line feed and a carriage return", "A\r\nB", "A\\x0D\\x0AB"},
      {"NUL and DEL", std::string("X\0Y\x7F", 4), "X\\x00Y\\x7F"},
      {"a DOS path keeps its backslashes", "A:\\GONE.BAK", "A:\\GONE.BAK"},
      {"code page 437 as UTF-8", "\x81" "BER", "\xC3\xBC" "BER"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JournalField(c.text), c.field) << c.name;
    // The line must hold the field exactly as JournalField gives it, with real tabs only between
    // the fields.
    EXPECT_EQ(JournalLine(0, 0, {"delete", c.text, "OK"}), "1970-01-01T00:00:00+00:00\tdelete\t" + c.field + "\tOK")
        << c.name;
  }
}

// A code without words of its own, here 99, still gives its number.
TEST(DosErrorTextTest, WordsForTheCodesADeletionOrAMountCheckGives) {
  struct Case {
    uint16_t code;
    const char* text;
  } cases[] = {
      {2, "not found (DOS error 2)"},         {5, "access denied (DOS error 5)"},
      {11, "bad format (DOS error 11)"},      {19, "write-protected (DOS error 19)"},
      {21, "not ready: no diskette, or the device is busy (DOS error 21)"},
      {31, "general failure (DOS error 31)"}, {99, "DOS error 99"},
  };
  for (const auto& c : cases) EXPECT_EQ(DosErrorText(c.code), c.text) << c.code;
}

class JournalTest : public ZnrTest {
 protected:
  // A test may replace the file calls and then leave early through a failed ASSERT. Restoring them
  // here keeps the replaced calls from reaching the next test.
  void TearDown() override {
    hostio::ResetFileCalls();
    ZnrTest::TearDown();
  }
};

TEST_F(JournalTest, AppendsToWhatTheFileHeldAndSyncsEachLine) {
  c_.Write("run.log", "earlier line\n");
  Journal j;
  ASSERT_TRUE(OpenJournal(j, c_.File("run.log")));
  AppendJournalEvent(j, {"start", "*.BAK", "C:\\CAT\\DEMO.DTA", "A:", "fresh"});
  // Each line is complete in the file before the call returns.
  std::string after = c_.Read("run.log");
  // The 13 characters are the earlier line with its line feed: opening must append and not
  // truncate.
  EXPECT_EQ(after.substr(0, 13), "earlier line\n");
  EXPECT_EQ(after.back(), '\n');
  AppendJournalEvent(j, {"end", "completed"});
  CloseJournal(j);
  std::string text = c_.Read("run.log");
  std::vector<std::string> lines;
  for (size_t pos = 0; pos < text.size();) {
    size_t nl = text.find('\n', pos);
    lines.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  ASSERT_EQ(lines.size(), 3u);
  // The stamp is always 25 characters here, 19 for date and time and 6 for the offset, so position
  // 25 is the first tab. Cutting it off leaves text that does not depend on the clock.
  EXPECT_EQ(lines[1].substr(25), "\tstart\t*.BAK\tC:\\CAT\\DEMO.DTA\tA:\tfresh");
  EXPECT_EQ(lines[2].substr(25), "\tend\tcompleted");
  EXPECT_EQ(lines[1][4], '-');
  EXPECT_EQ(lines[1][10], 'T');
  EXPECT_TRUE(console().Notices().empty());
}

// A disk that takes half of each write and then is full.
ssize_t HalfThenFullWrite(int fd, const void* data, size_t size) {
  // Remembers between calls that half was taken. Of a 40-byte line the first call writes 20; the
  // call for the other 20 fails with ENOSPC and clears the flag, so the next line meets the same
  // sequence.
  static thread_local bool full = false;
  // Half of a single byte would be a write of 0 bytes, which is no error, so such a write counts
  // as a full disk too.
  if (full || size < 2) {
    full = false;
    errno = ENOSPC;
    return -1;
  }
  full = true;
  return ::write(fd, data, size / 2);
}

TEST_F(JournalTest, OneThatCannotBeWrittenIsReportedOnceAndDropped) {
  c_.MakeDir("adir");
  ASSERT_EQ(mkfifo(c_.File("fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(c_.File("readfifo").c_str(), 0600), 0);
  // A reader on the second FIFO: an open for writing would then succeed.
  int reader = ::open(c_.File("readfifo").c_str(), O_RDONLY | O_NONBLOCK);
  // With O_NONBLOCK an open for reading returns at once, although nobody writes to the FIFO yet.
  ASSERT_GE(reader, 0);
  struct Case {
    const char* name;
    std::string path;
    // Only the full disk lets the journal open, as its fault shows at the first write; the other
    // cases are refused by OpenJournal.
    bool opens;
    const char* says;
    bool fullDisk = false;
  } cases[] = {
      {"its directory does not exist", c_.File("no/such/dir/run.log"), false, "cannot be opened"},
      {"a device", "/dev/full", false, "cannot be written: not a regular file"},
      {"a FIFO that nobody reads", c_.File("fifo"), false, "cannot be written: not a regular file"},
      {"a FIFO with a reader", c_.File("readfifo"), false, "cannot be written: not a regular file"},
      {"a directory", c_.File("adir"), false, "cannot be opened"},
      {"the disk is full", c_.File("full.log"), true, "cannot be written: No space left on device", true},
  };
  for (const auto& c : cases) {
    // The notices of all cases pile up in one console, so each case counts from here.
    size_t before = console().Notices().size();
    if (c.fullDisk) hostio::Calls().write = HalfThenFullWrite;
    Journal j;
    bool opened = false;
    // An open that waits on a FIFO would hold the run before its first screen.
    EXPECT_TRUE(ReturnsWithin(2000, [&] { opened = OpenJournal(j, c.path); }, {c_.File("fifo")})) << c.name;
    EXPECT_EQ(opened, c.opens) << c.name;
    // Three appends for one notice: after a failed open all of them must be silent, and on the
    // full disk the first reports the fault and drops the journal, so the other two do nothing.
    AppendJournalEvent(j, {"start"});
    AppendJournalEvent(j, {"delete", "DISK1", "A.BAK", "OK"});
    AppendJournalEvent(j, {"end", "completed"});
    hostio::ResetFileCalls();
    EXPECT_FALSE(JournalOpen(j)) << c.name;
    ASSERT_EQ(console().Notices().size(), before + 1) << c.name;
    EXPECT_NE(console().Notices().back().find(c.path), std::string::npos) << c.name;
    EXPECT_NE(console().Notices().back().find(c.says), std::string::npos) << c.name << ": " << console().Notices().back();
    EXPECT_NE(console().Notices().back().find("the run goes on"), std::string::npos) << c.name;
    // Closing must also be harmless for a journal that never opened or was already dropped.
    CloseJournal(j);
  }
  ::close(reader);
  // The half line the full disk took was cut back.
  EXPECT_EQ(c_.Read("full.log"), "");
}

// A full disk in the middle of a line leaves the lines before it whole, and
// the next run's first line starts on a line of its own, also after a run
// killed mid-line.
TEST_F(JournalTest, AFailedAppendIsCutBackAndTheNextRunStartsAFreshLine) {
  struct Case {
    const char* name;
    std::string before;
  } cases[] = {
      {"after a full disk", ""},
      {"after a run killed mid-line", "2026-12-20T09:15:03+01:00\tdelete\tDISK1\tA.BA"},
  };
  for (const auto& c : cases) {
    // With an empty text this still makes the file, so both cases open an existing one.
    c_.Write("run.log", c.before);
    Journal j;
    ASSERT_TRUE(OpenJournal(j, c_.File("run.log"))) << c.name;
    AppendJournalEvent(j, {"start", "*.BAK"});
    std::string whole = c_.Read("run.log");
    // Only the first case fails in the middle of a line; in the second the damage is already in
    // the file before the journal opens.
    if (c.before.empty()) {
      hostio::Calls().write = HalfThenFullWrite;
      AppendJournalEvent(j, {"delete", "DISK1", "A.BAK", "OK"});
      hostio::ResetFileCalls();
      // The half line is cut off again, so the file equals what it held before the failed append.
      EXPECT_EQ(c_.Read("run.log"), whole) << c.name;
    }
    CloseJournal(j);
    // The failed append dropped the journal, so the next run is played by opening the same file
    // again.
    ASSERT_TRUE(OpenJournal(j, c_.File("run.log"))) << c.name;
    AppendJournalEvent(j, {"start", "*.TMP"});
    CloseJournal(j);
    std::string text = c_.Read("run.log");
    // This has to stop the test before the loop: without a final line feed, find returns npos,
    // npos + 1 wraps to 0 and the loop would start over for ever.
    ASSERT_EQ(text.back(), '\n') << c.name;
    std::vector<std::string> lines;
    for (size_t pos = 0; pos < text.size();) {
      size_t nl = text.find('\n', pos);
      lines.push_back(text.substr(pos, nl - pos));
      pos = nl + 1;
    }
    // In the first case the two start lines remain and the failed delete leaves no trace. In the
    // second the torn line stays as a third one, ended by a line feed but otherwise unchanged.
    ASSERT_EQ(lines.size(), c.before.empty() ? 2u : 3u) << c.name << ":\n" << text;
    if (!c.before.empty()) {
      EXPECT_EQ(lines[0], c.before) << c.name;
    }
    EXPECT_EQ(lines[lines.size() - 2].substr(25), "\tstart\t*.BAK") << c.name;
    EXPECT_EQ(lines.back().substr(25), "\tstart\t*.TMP") << c.name;
  }
}

// What each sync found in the file: the sync comes after the whole line.
std::vector<std::string> syncedTexts;
// The sync call gets only a descriptor, so the test passes the path to RecordingSync through this
// variable.
std::string syncedPath;
// Reads the file through a second open at the moment of the sync, keeps that text and then does
// the real sync. A sync that came before the write would record a text without the new line.
int RecordingSync(int fd) {
  std::ifstream in(syncedPath, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  syncedTexts.push_back(ss.str());
  return ::fdatasync(fd);
}

TEST_F(JournalTest, EachLineIsSyncedOnceItIsWhole) {
  syncedTexts.clear();
  syncedPath = c_.File("run.log");
  hostio::Calls().fdatasync = RecordingSync;
  Journal j;
  ASSERT_TRUE(OpenJournal(j, syncedPath));
  AppendJournalEvent(j, {"start", "*.BAK"});
  AppendJournalEvent(j, {"delete", "DISK1", "A.BAK", "OK"});
  // The run's journal is closed before it is overwritten, so one that was still open is not lost.
  CloseJournal(RunJournal());
  // LogEventFromSignal is given no journal and writes to the run's own, so that one becomes a copy
  // of j for the call. Its text is one string with the tabs already in it.
  RunJournal() = j;
  LogEventFromSignal("end\tinterrupted\tsignal 15");
  // The copy is emptied so that the closing is left to j alone.
  RunJournal() = Journal{};
  CloseJournal(j);
  hostio::ResetFileCalls();
  std::string text = c_.Read("run.log");
  ASSERT_EQ(syncedTexts.size(), 3u);
  // Each sync saw one more whole line than the one before it.
  size_t lines = 0;
  for (const std::string& t : syncedTexts) {
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t.back(), '\n');
    // The first sync must see one line, the second two and the third, from the signal path, three.
    EXPECT_EQ(size_t(std::count(t.begin(), t.end(), '\n')), ++lines);
  }
  // Nothing may be written after the last sync, not even by closing.
  EXPECT_EQ(syncedTexts.back(), text);
}

// An empty path counts as success, not as a failed open: the run simply has no journal, and
// appending to it does nothing and gives no notice.
TEST_F(JournalTest, NoPathNoJournal) {
  Journal j;
  EXPECT_TRUE(OpenJournal(j, ""));
  AppendJournalEvent(j, {"start"});
  EXPECT_FALSE(JournalOpen(j));
  EXPECT_TRUE(console().Notices().empty());
}

// The common exit: the status of each way a run ends, only when asked for;
// the journal's end line and the summary outside the screen.
TEST_F(JournalTest, ExitStatusOfEachEndOnlyWhenAskedFor) {
  // An empty message means completed when the clean-up flag is set and interrupted when it is
  // clear. Failed deletions or catalog runs turn only a completed run into 5; an error text stays
  // 1 and an interruption stays 2. "No files found !" has its own status, 3.
  struct Case {
    const char* name;
    const char* message;
    bool cleanUp;
    int status;
    uint32_t failedDeletions = 0;
    uint32_t catalogFailures = 0;
  } cases[] = {
      {"completed", "", true, 0},
      {"completed, a chosen file not deleted", "", true, 5, 1, 0},
      {"completed, a catalog run failed", "", true, 5, 0, 1},
      {"an error text", "Error on DTA-file", false, 1},
      {"an error text after a failed deletion", "Error on ZNR$$FIL.DSK file", false, 1, 1, 0},
      {"interrupted (Esc, input ended)", "", false, 2},
      {"interrupted after a failed deletion", "", false, 2, 2, 1},
      {"nothing chosen", "No files found !", true, 3},
      {"the help text", "?", false, 0},
  };
  // The whole table runs twice, because without the request each of these ends must give 0.
  for (bool wanted : {false, true}) {
    for (const auto& c : cases) {
      SetUpScreen();
      // Clears the counts of the row before, which would otherwise still be in the report.
      ResetRunReport();
      Report().exitStatusWanted = wanted;
      Report().failed = c.failedDeletions;
      Report().catalogFailures = c.catalogFailures;
      Settings().cleanUpWorkFiles = c.cleanUp;
      std::string message = c.message;
      ASSERT_TRUE(RunEnds([&] { ExitWithMessage(message); })) << c.name;
      EXPECT_EQ(exitCode(), wanted ? c.status : 0) << c.name << (wanted ? " (asked for)" : "");
    }
  }
}

TEST_F(JournalTest, TheEndIsJournalledAndSummedUp) {
  // The common exit gets no journal as an argument; it writes its end line to the run's own, so
  // that is the one opened here.
  ASSERT_TRUE(OpenJournal(RunJournal(), c_.File("run.log")));
  SetUpScreen();
  Report().started = true;
  Report().deleted = 5;
  Report().failed = 1;
  Report().diskettes = 4;
  Report().catalogFailures = 2;
  Report().interruption = "input ended";
  EXPECT_TRUE(RunEnds([] { ExitWithMessage(""); }));
  std::string log = c_.Read("run.log");
  // Stops the test before substr, which throws when the text is shorter than its start position.
  ASSERT_GT(log.size(), 26u);
  // The comparison runs to the end of the file, so it also shows that the exit wrote exactly one
  // line.
  EXPECT_EQ(log.substr(25),
            "\tend\tinterrupted\tinput ended\tdeleted 5\terrors 1\tdiskettes 4\tcatalog failures 2\n");
  ASSERT_FALSE(console().Notices().empty());
  // The summary uses the singular for a count of one, "1 error", where the journal keeps the fixed
  // form "errors 1".
  EXPECT_EQ(console().Notices().back(),
            "interrupted: 5 files deleted, 1 error, 4 diskettes, 2 catalog runs failed");
}

}  // namespace
}  // namespace znr::test
