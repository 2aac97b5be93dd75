// The quarantine's own files: copies and manifest lines that reach the disk
// before an erase may start, a manifest that a full disk or a crash can
// never leave with a line glued to another, a reader that tells every line
// it cannot read and every copy no line names, and hostile labels and
// names that come back byte for byte.
#include "removal/quarantine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <string>

#include "platform/dos/names.h"
#include "platform/hostio/host_io.h"
#include "fat_image.h"
#include "quarantine_copy.h"
#include "test_env.h"

namespace znr::test {
namespace {

using std::string_literals::operator""s;

// The host path of an open descriptor.
std::string PathOf(int fd) {
  char buf[4096];
  ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, size_t(n)) : "";
}
bool EndsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// Host calls that fail for the files whose path ends in a given text.
struct FailingCalls {
  static inline std::string target;
  static inline bool halfFirst = false;  // a write takes half its bytes, then the disk is full
  static inline int syncs = 0;           // syncs of the target seen
  static ssize_t Write(int fd, const void* data, size_t size) {
    if (!EndsWith(PathOf(fd), target)) return ::write(fd, data, size);
    if (halfFirst && size > 1) {
      halfFirst = false;
      return ::write(fd, data, size / 2);
    }
    errno = ENOSPC;
    return -1;
  }
  static int Sync(int fd) {
    if (!EndsWith(PathOf(fd), target)) return ::fdatasync(fd);
    ++syncs;
    errno = EIO;
    return -1;
  }
};

class QuarantineTest : public ::testing::Test {
 protected:
  void TearDown() override { hostio::ResetFileCalls(); }

  QuarantineEntry Entry(const std::string& name, const std::string& label = "DISK1") {
    QuarantineEntry e;
    e.dosName = name;
    e.size = 0;
    e.date = uint16_t(12 << 9 | 3 << 5 | 5);
    e.time = uint16_t(14 << 11 | 5 << 5 | 10);
    e.attr = 0x20;
    e.label = label;
    e.database = "DEMO";
    return e;
  }
  bool Store(QuarantineEntry e, const std::string& bytes, std::string& why) {
    e.size = uint32_t(bytes.size());
    return StoreInQuarantine(q_.path(), e, bytes, why);
  }
  ManifestContents Read(const std::string& label = "DISK1") {
    ManifestContents contents;
    std::string why;
    EXPECT_TRUE(ReadManifest(q_.path(), label, contents, why)) << why;
    return contents;
  }
  TempDir q_;
};

TEST_F(QuarantineTest, HostileLabelsAndNamesRoundTrip) {
  const struct {
    const char* name;
    std::string label, dosName, database;
  } cases[] = {
      {"tab in the label", "A\tB", "X.TXT", "DEMO"},
      {"line feed in the label", "LINE\nFEED", "X.TXT", "DEMO"},
      {"backslash x in the label", "\\x41", "X.TXT", "DEMO"},
      {"leading blank", " DATA", "README.TXT", "DEMO"},
      {"control bytes at both ends", "\x01" "DATA\x01", "README.TXT", "DEMO"},
      {"code page 437 name", "DISK1", "\x8E" "RGER.TXT", "DEMO"},
      {"escape sequence in the database", "DISK1", "X.TXT", "\x1b[2JDB"},
      {"percent and slash", "A/B%C", "X.TXT", "DEMO"},
      {"blanks only", "           ", "X.TXT", "DEMO"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QuarantineEntry e = Entry(c.dosName, c.label);
    e.database = c.database;
    e.hasSerial = true;
    e.serial = 0x1A2B3C4D;
    e.size = 5;
    std::string why;
    ASSERT_TRUE(StoreInQuarantine(q_.path(), e, std::string("bytes"), why)) << why;
    ManifestContents back = Read(c.label);
    EXPECT_TRUE(back.problems.empty()) << back.problems.front();
    ASSERT_FALSE(back.entries.empty());
    const QuarantineEntry& r = back.entries.back();
    EXPECT_EQ(r.dosName, c.dosName);
    EXPECT_EQ(dos::LabelRaw(r.label), dos::LabelRaw(c.label));
    EXPECT_EQ(r.database, c.database);
    EXPECT_TRUE(r.hasSerial);
    EXPECT_EQ(r.serial, 0x1A2B3C4Du);
    EXPECT_EQ(ManifestLine(r), ManifestLine(e));
    std::string bytes;
    ASSERT_TRUE(ReadQuarantinedCopy(q_.path(), r, bytes, why)) << why;
    EXPECT_EQ(bytes, "bytes");
  }
}

TEST_F(QuarantineTest, LookAlikeLabelsNeverShareAFolder) {
  std::string why;
  ASSERT_TRUE(Store(Entry("README.TXT", "DATA"), "the bytes of DATA", why)) << why;
  ASSERT_TRUE(Store(Entry("ONLY.TXT", "DATA"), "only on DATA", why)) << why;
  ASSERT_TRUE(Store(Entry("README.TXT", " DATA"), "the bytes of  DATA", why)) << why;
  ManifestContents spaced = Read(" DATA");
  ASSERT_EQ(spaced.entries.size(), 1u);
  EXPECT_EQ(spaced.entries[0].dosName, "README.TXT");
  std::string bytes;
  ASSERT_TRUE(ReadQuarantinedCopy(q_.path(), spaced.entries[0], bytes, why));
  EXPECT_EQ(bytes, "the bytes of  DATA");
  EXPECT_EQ(Read("DATA").entries.size(), 2u);
  EXPECT_EQ(Read("data").entries.size(), 2u);  // one diskette to ZNR
  EXPECT_TRUE(Read("DATA\x01").entries.empty());
}

// The copy's bytes are synced before its line is written; a failed sync
// leaves neither the copy nor a line.
TEST_F(QuarantineTest, ACopyThatCannotBeSyncedIsNotKept) {
  FailingCalls::target = "/DISK1/KEEP.TXT";
  FailingCalls::syncs = 0;
  hostio::Calls().fdatasync = FailingCalls::Sync;
  std::string why;
  EXPECT_FALSE(Store(Entry("KEEP.TXT"), "keep me", why));
  EXPECT_EQ(FailingCalls::syncs, 1);
  EXPECT_NE(why.find("KEEP.TXT"), std::string::npos) << why;
  EXPECT_FALSE(q_.Exists("DISK1/KEEP.TXT"));
  ManifestContents contents = Read();
  EXPECT_TRUE(contents.entries.empty());
  EXPECT_TRUE(contents.unlisted.empty());
}

// A full disk at the manifest's write, at its sync, or after half a line:
// the manifest is what it was, the copy is gone, and the next line is whole.
TEST_F(QuarantineTest, AFailedManifestAppendIsCutBack) {
  const struct {
    const char* name;
    bool failSync, halfFirst;
  } cases[] = {{"no byte written", false, false}, {"half the line written", false, true}, {"the sync fails", true, false}};
  std::string why;
  ASSERT_TRUE(Store(Entry("FIRST.TXT"), "first", why)) << why;
  const std::string before = q_.Read("DISK1/manifest.tsv");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FailingCalls::target = "/DISK1/manifest.tsv";
    FailingCalls::halfFirst = c.halfFirst;
    if (c.failSync) hostio::Calls().fdatasync = FailingCalls::Sync;
    else hostio::Calls().write = FailingCalls::Write;
    EXPECT_FALSE(Store(Entry("LOST.TXT"), "lost", why));
    hostio::ResetFileCalls();
    EXPECT_NE(why.find("manifest.tsv"), std::string::npos) << why;
    EXPECT_EQ(q_.Read("DISK1/manifest.tsv"), before);
    EXPECT_FALSE(q_.Exists("DISK1/LOST.TXT"));
  }
  ASSERT_TRUE(Store(Entry("NEXT.TXT"), "next", why)) << why;
  ManifestContents contents = Read();
  EXPECT_TRUE(contents.problems.empty());
  ASSERT_EQ(contents.entries.size(), 2u);
  EXPECT_EQ(contents.entries[1].dosName, "NEXT.TXT");
}

// A line cut short by a crash is reported, and the next line stands on
// its own; a copy whose line never came is shown as such.
TEST_F(QuarantineTest, TheReaderTellsEveryLineItCannotUseAndEveryCopyNoLineNames) {
  std::string why;
  ASSERT_TRUE(Store(Entry("GOOD.TXT"), "good", why)) << why;
  std::string manifest = q_.Read("DISK1/manifest.tsv");
  const std::string good = manifest.substr(0, manifest.size() - 1);
  q_.Write("DISK1/manifest.tsv", manifest + good.substr(0, 20));  // a crash mid-append
  q_.Write("DISK1/ORPHAN.BIN", "a copy whose line never came");
  ASSERT_TRUE(Store(Entry("AFTER.TXT"), "after", why)) << why;
  ManifestContents contents = Read();
  ASSERT_EQ(contents.entries.size(), 2u);
  EXPECT_EQ(contents.entries[1].dosName, "AFTER.TXT");
  ASSERT_EQ(contents.problems.size(), 1u);
  EXPECT_EQ(contents.problems[0].rfind("line 2: ", 0), 0u) << contents.problems[0];
  EXPECT_EQ(contents.unlisted, std::vector<std::string>{"ORPHAN.BIN"});

  // Hand-edited lines: each one that cannot be read is named by its number.
  const std::string lines[] = {
      "X.TXT\tX.TXT\t1\t1992-13-01\t00:00:00\t0x20\tDISK1\tDEMO\tT\t-",  // month 13
      "X.TXT\tX.TXT\t1\t1992-01-01\t25:00:00\t0x20\tDISK1\tDEMO\tT\t-",  // hour 25
      "X.TXT\tX.TXT\t1\t1992-01-01\t00:00:00\t0x1FF\tDISK1\tDEMO\tT\t-",
      "X.TXT\tX.TXT\t-1\t1992-01-01\t00:00:00\t0x20\tDISK1\tDEMO\tT\t-",
      "X.TXT\tX.TXT\t1\t1992-01-01\t00:00:00\t0x20\tOTHER\tDEMO\tT\t-",
      "X.TXT\tX.TXT\t1\t1992-01-01\t00:00:00\t0x20\tDISK1\tDEMO\tT\tSERIAL",
      "../X\tX.TXT\t1\t1992-01-01\t00:00:00\t0x20\tDISK1\tDEMO\tT\t-",
      "X.TXT\tX\\xZZ\t1\t1992-01-01\t00:00:00\t0x20\tDISK1\tDEMO\tT\t-",
  };
  std::string edited;
  for (const std::string& l : lines) edited += l + "\n";
  q_.Write("DISK1/manifest.tsv", edited);
  contents = Read();
  EXPECT_TRUE(contents.entries.empty());
  ASSERT_EQ(contents.problems.size(), std::size(lines));
  for (size_t i = 0; i < std::size(lines); ++i)
    EXPECT_EQ(contents.problems[i].rfind("line " + std::to_string(i + 1) + ": ", 0), 0u) << contents.problems[i];
}

TEST_F(QuarantineTest, TheEarlierManifestFormIsStillRead) {
  q_.MakeDir("DISK1");
  q_.Write("DISK1/manifest.tsv",
           "OLD.TXT\tOLD.TXT\t3\t1992-03-05\t14:05:20\t0x21\tDISK1\tDEMO\t2026-12-01T10:00:00+00:00\n");
  q_.Write("DISK1/OLD.TXT", "old");
  ManifestContents contents = Read();
  ASSERT_EQ(contents.entries.size(), 1u) << (contents.problems.empty() ? "" : contents.problems[0]);
  EXPECT_EQ(contents.entries[0].attr, 0x21);
  EXPECT_FALSE(contents.entries[0].hasSerial);
  EXPECT_TRUE(contents.unlisted.empty());
}

// A FIFO where the manifest should be: refused at once, never waited on.
TEST_F(QuarantineTest, AManifestThatIsNoRegularFileIsRefusedWithoutWaiting) {
  q_.MakeDir("DISK1");
  ASSERT_EQ(mkfifo(q_.File("DISK1/manifest.tsv").c_str(), 0644), 0);
  auto store = std::async(std::launch::async, [&] {
    std::string why;
    bool ok = Store(Entry("KEEP.TXT"), "keep", why);
    return std::make_pair(ok, why);
  });
  ASSERT_EQ(store.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the store waits on the FIFO";
  auto [ok, why] = store.get();
  EXPECT_FALSE(ok);
  EXPECT_NE(why.find("not a regular file"), std::string::npos) << why;
  EXPECT_FALSE(q_.Exists("DISK1/KEEP.TXT"));
  auto read = std::async(std::launch::async, [&] {
    ManifestContents contents;
    std::string readWhy;
    return ReadManifest(q_.path(), "DISK1", contents, readWhy) ? std::string() : readWhy;
  });
  ASSERT_EQ(read.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the reader waits on the FIFO";
  EXPECT_NE(read.get().find("not a regular file"), std::string::npos);
}

// A file much larger than the buffer goes through in pieces, and a source
// that gives more or fewer bytes than the directory entry says is refused.
TEST_F(QuarantineTest, CopiesStreamThroughAFixedBuffer) {
  const uint32_t size = 5u << 20;
  size_t largest = 0, given = 0;
  auto source = [&](uint64_t total) {
    return [&, total](char* buffer, size_t capacity, size_t& got, std::string&) {
      largest = std::max(largest, capacity);
      got = size_t(std::min<uint64_t>(capacity, total - given));
      std::memset(buffer, 'z', got);
      given += got;
      return true;
    };
  };
  QuarantineEntry e = Entry("BIG.BIN");
  e.size = size;
  std::string why;
  ASSERT_TRUE(StoreInQuarantine(q_.path(), e, source(size), why)) << why;
  EXPECT_LE(largest, size_t(1) << 20);
  size_t pieces = 0, total = 0;
  ASSERT_TRUE(CopyFromQuarantine(
      q_.path(), e,
      [&](const char*, size_t n, std::string&) {
        ++pieces;
        total += n;
        return true;
      },
      why))
      << why;
  EXPECT_EQ(total, size);
  EXPECT_GT(pieces, 1u);
  for (uint64_t wrong : {uint64_t(size) - 1, uint64_t(size) + 1}) {
    given = 0;
    QuarantineEntry w = Entry("WRONG.BIN");
    w.size = size;
    EXPECT_FALSE(StoreInQuarantine(q_.path(), w, source(wrong), why)) << wrong;
    EXPECT_FALSE(q_.Exists("DISK1/WRONG.BIN"));
  }
  // A copy whose length is not the manifest's gives the sink nothing.
  q_.Write("DISK1/BIG.BIN", "shorter now");
  pieces = 0;
  EXPECT_FALSE(CopyFromQuarantine(
      q_.path(), e, [&](const char*, size_t, std::string&) { return ++pieces, true; }, why));
  EXPECT_EQ(pieces, 0u);
}

// Copies carry their DOS names as UTF-8, for the eye; the manifest has the
// bytes. No name leaves the label's folder.
TEST_F(QuarantineTest, CopiesHaveUtf8NamesInsideTheirFolder) {
  const struct {
    const char* name;
    std::string dosName, hostName;
  } cases[] = {
      {"code page 437", "\x8E" "RGER.TXT", "\xC3\x84RGER.TXT"},
      {"slash", "A/B", "A\\x2FB"},
      {"parent", "..", "\\x.."},
      {"the manifest's own name", "manifest.tsv", "\\xmanifest.tsv"},
      {"control byte", "A\x01", "A\\x01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    ASSERT_TRUE(Store(Entry(c.dosName), "bytes", why)) << why;
    EXPECT_TRUE(q_.Exists("DISK1/" + c.hostName));
    ManifestContents contents = Read();
    ASSERT_FALSE(contents.entries.empty());
    EXPECT_EQ(contents.entries.back().storedName, c.hostName);
    EXPECT_EQ(contents.entries.back().dosName, c.dosName);
    EXPECT_TRUE(contents.unlisted.empty());
  }
  EXPECT_EQ(RunCommand("ls -A " + ShellQuote(q_.path())).output, "DISK1\n");
}

TEST_F(QuarantineTest, PurgeRemovesOldCopiesWithTheirLinesAndKeepsWhatItCannotRead) {
  q_.MakeDir("DISK1");
  const std::string oldLine = "OLD.TXT\tOLD.TXT\t3\t1992-03-05\t14:05:20\t0x20\tDISK1\tDEMO\t2020-01-01T10:00:00+01:00\t-";
  const std::string newLine = "NEW.TXT\tNEW.TXT\t3\t1992-03-05\t14:05:20\t0x20\tDISK1\tDEMO\t2026-12-20T10:00:00-05:00\t-";
  const std::string badLine = "BAD.TXT\tBAD.TXT\t3\t1992-13-05\t14:05:20\t0x20\tDISK1\tDEMO\t2020-01-01T10:00:00+01:00\t-";
  q_.Write("DISK1/manifest.tsv", oldLine + "\n" + badLine + "\n" + newLine + "\n");
  for (const char* f : {"OLD.TXT", "NEW.TXT", "BAD.TXT"}) q_.Write(std::string("DISK1/") + f, "abc");
  long newMoment = 0;
  ASSERT_TRUE(CopyMoment("2026-12-20T10:00:00-05:00", newMoment));
  EXPECT_EQ(newMoment, 1797778800L);  // 15:00 UTC
  std::vector<QuarantineEntry> purged;
  std::string why;
  ASSERT_TRUE(PurgeQuarantine(q_.path(), "disk1", newMoment, purged, why)) << why;
  ASSERT_EQ(purged.size(), 1u);
  EXPECT_EQ(purged[0].dosName, "OLD.TXT");
  EXPECT_FALSE(q_.Exists("DISK1/OLD.TXT"));
  EXPECT_TRUE(q_.Exists("DISK1/NEW.TXT"));
  EXPECT_TRUE(q_.Exists("DISK1/BAD.TXT"));
  EXPECT_EQ(q_.Read("DISK1/manifest.tsv"), badLine + "\n" + newLine + "\n");
  EXPECT_EQ(QuarantineLabels(q_.path()), std::vector<std::string>{dos::LabelComparedForm("DISK1")});
}

}  // namespace
}  // namespace znr::test
