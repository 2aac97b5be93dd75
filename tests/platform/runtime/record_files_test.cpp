// Record files whose writes are buffered: the file and every answer on the
// way are those of the same calls unbuffered, the records reach DOS in large
// blocks, and a block that cannot be written is reported by the call that
// writes it, the close included.
#include <functional>
#include <sstream>
#include <utility>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/faults/host_write_faults.h"
#include "platform/hostio/host_io.h"
#include "platform/runtime/files.h"
#include "test_env.h"
#include "watched_drive.h"

namespace znr::test {
namespace {

constexpr uint32_t kRecord = 25;
// More records than one block of the write-behind buffer holds.
constexpr uint32_t kMoreThanABlock = 3000;

// Record number n of a script's writes: its bytes tell which write it was.
std::string RecordBytes(uint32_t n) {
  std::string r(kRecord, char('a' + n % 26));
  std::snprintf(r.data(), kRecord, "%08u", n);
  return r;
}

// What a script saw on the way: each answer, each record read, each end test.
struct Trace {
  std::string answers;
  std::string file;
};

// Runs a script over a new record file: "wN" writes N records, "sN" moves to
// record N, "rN" reads N records, "t" truncates, "e" asks for the end.
Trace RunScript(const std::string& name, const std::string& script, bool buffered) {
  Trace t;
  rt::File f;
  rt::Assign(f, name);
  t.answers += "rewrite " + std::to_string(rt::Rewrite(f, kRecord)) + "\n";
  if (buffered) rt::BufferWrites(f);
  uint32_t written = 0;
  std::istringstream words(script);
  for (std::string w; words >> w;) {
    const uint32_t n = w.size() > 1 ? uint32_t(std::stoul(w.substr(1))) : 0;
    switch (w[0]) {
      case 'w':
        for (uint32_t i = 0; i < n; ++i) {
          const std::string r = RecordBytes(written++);
          if (uint16_t e = rt::WriteRecord(f, r.data())) t.answers += "write " + std::to_string(e) + "\n";
        }
        break;
      case 's':
        t.answers += "seek " + std::to_string(rt::Seek(f, n)) + "\n";
        break;
      case 'r':
        for (uint32_t i = 0; i < n; ++i) {
          std::string r(kRecord, '\0');
          const uint16_t e = rt::ReadRecord(f, r.data());
          t.answers += "read " + std::to_string(e) + " " + r.substr(0, 8) + "\n";
        }
        break;
      case 't':
        t.answers += "truncate " + std::to_string(rt::Truncate(f)) + "\n";
        break;
      case 'e':
        t.answers += std::string("end ") + (rt::Eof(f) ? "yes" : "no") + "\n";
        break;
    }
  }
  t.answers += "close " + std::to_string(rt::Close(f)) + "\n";
  return t;
}

class RecordFilesTest : public ZnrTest {
 public:  // the failure table arranges its cases through these
  void SetUp() override {
    ZnrTest::SetUp();
    drive_ = &MountWatched('C', c_.path());
  }
  // The DOS writes of a file from now on.
  void CountWrites(const std::string& name) {
    writes_ = 0;
    drive_->refuse = [this, name](const std::string& op, const std::string& file) -> uint16_t {
      if (op == "write" && file == name) ++writes_;
      return 0;
    };
  }
  WatchedDrive* drive_ = nullptr;
  uint32_t writes_ = 0;
};

TEST_F(RecordFilesTest, BufferedWritesLeaveTheFileAndAnswersOfUnbufferedOnes) {
  struct Case {
    const char* name;
    const char* script;
  } cases[] = {
      {"records one after another, past a block", "w3000 e"},
      {"exactly one block's worth and one more", "w2622 w1"},
      {"a record overwritten in the middle, then the end extended", "w3000 s1000 w1 s3000 w5 e"},
      {"records read back while written", "w10 s3 r2 w4 s0 r20"},
      {"a read past the end after writes", "w5 r1 s5 r1"},
      {"writes that leave a gap before them", "w2 s10 w3 s0 r13"},
      {"a cut after records written past it", "w3000 s1200 t e w2 s1195 r10"},
      {"the end asked after each step", "e w1 e s0 e r1 e"},
      {"nothing written", "e"},
  };
  for (const auto& c : cases) {
    const Trace plain = RunScript("PLAIN.DAT", c.script, false);
    const Trace buffered = RunScript("BUFFERED.DAT", c.script, true);
    EXPECT_EQ(buffered.answers, plain.answers) << c.name;
    EXPECT_EQ(c_.Read("BUFFERED.DAT"), c_.Read("PLAIN.DAT")) << c.name;
  }
}

// The point of the buffer: a bulk copy is a few large DOS writes, not one a
// record (a million records were two million host calls).
TEST_F(RecordFilesTest, RecordsOneAfterAnotherReachDosInLargeBlocks) {
  const uint32_t records = 10000;
  CountWrites("BULK.DAT");
  rt::File f;
  rt::Assign(f, "BULK.DAT");
  ASSERT_EQ(rt::Rewrite(f, kRecord), 0);
  rt::BufferWrites(f);
  for (uint32_t i = 0; i < records; ++i) ASSERT_EQ(rt::WriteRecord(f, RecordBytes(i).data()), 0) << i;
  ASSERT_EQ(rt::Close(f), 0);
  EXPECT_EQ(c_.Read("BULK.DAT").size(), size_t(records) * kRecord);
  // At least 32 KiB a write.
  EXPECT_LE(writes_, records * kRecord / 32768 + 1);
  EXPECT_GT(writes_, 0u);
}

// The records kept are written by the next call that needs them on the disk;
// when that write fails, that call reports it, and the close always gives the
// handle back.
TEST_F(RecordFilesTest, ABlockThatCannotBeWrittenIsReportedByTheCallThatWritesIt) {
  enum Call { kWrite, kRead, kTruncate, kClose };
  struct Case {
    const char* name;
    uint32_t records;  // written first
    std::function<void(RecordFilesTest&)> arrange;
    Call then;  // the call after the writes
    Call reports;
    uint16_t error;  // 0: whichever the host gives
  } cases[] = {
      {"the write that fills a block", kMoreThanABlock,
       [](RecordFilesTest& t) {
         t.drive_->refuse = [](const std::string& op, const std::string&) { return op == "write" ? dos::kWriteFault : 0; };
       },
       kClose, kWrite, dos::kWriteFault},
      {"the last records, written by the close", 20,
       [](RecordFilesTest& t) {
         t.drive_->refuse = [](const std::string& op, const std::string&) { return op == "write" ? dos::kWriteFault : 0; };
       },
       kClose, kClose, dos::kWriteFault},
      {"the block after a whole one, written by the close", kMoreThanABlock,
       [](RecordFilesTest& t) {
         t.drive_->refuse = [n = 0](const std::string& op, const std::string&) mutable {
           return op == "write" && ++n > 1 ? dos::kWriteFault : 0;
         };
       },
       kClose, kClose, dos::kWriteFault},
      {"a disk that fills halfway through the close's block", 20,
       [](RecordFilesTest&) { faults::SetHostWriteFaultPlan({1, "/FILE.DAT", true}); }, kClose, kClose,
       rt::kShortWrite},
      {"a full disk at the block that fills the buffer", kMoreThanABlock,
       [](RecordFilesTest&) { faults::SetHostWriteFaultPlan({1, "/FILE.DAT", false}); }, kClose, kWrite,
       rt::kShortWrite},
      {"the records kept when a read comes", 20,
       [](RecordFilesTest& t) {
         t.drive_->refuse = [](const std::string& op, const std::string&) { return op == "write" ? dos::kWriteFault : 0; };
       },
       kRead, kRead, dos::kWriteFault},
      {"the records kept when a cut comes", 20,
       [](RecordFilesTest& t) {
         t.drive_->refuse = [](const std::string& op, const std::string&) { return op == "write" ? dos::kWriteFault : 0; };
       },
       kTruncate, kTruncate, dos::kWriteFault},
      {"a close that fails once the records are written", 20, [](RecordFilesTest&) { FailCloseOf("FILE.DAT"); },
       kClose, kClose, 0},
  };
  const char* const kCallNames[] = {"write", "read", "truncate", "close"};
  for (const auto& c : cases) {
    drive_->refuse = nullptr;
    hostio::ResetFileCalls();
    const size_t handlesBefore = dos::OpenHandles();
    rt::File f;
    rt::Assign(f, "FILE.DAT");
    ASSERT_EQ(rt::Rewrite(f, kRecord), 0) << c.name;
    rt::BufferWrites(f);
    c.arrange(*this);
    std::vector<std::pair<Call, uint16_t>> failures;
    for (uint32_t i = 0; i < c.records; ++i)
      if (uint16_t e = rt::WriteRecord(f, RecordBytes(i).data())) {
        failures.push_back({kWrite, e});
        break;
      }
    if (c.then == kRead) {
      rt::Seek(f, 0);
      std::string r(kRecord, '\0');
      if (uint16_t e = rt::ReadRecord(f, r.data())) failures.push_back({kRead, e});
    } else if (c.then == kTruncate) {
      rt::Seek(f, 1);
      if (uint16_t e = rt::Truncate(f)) failures.push_back({kTruncate, e});
    }
    if (uint16_t e = rt::Close(f)) failures.push_back({kClose, e});
    drive_->refuse = nullptr;
    hostio::ResetFileCalls();
    ASSERT_FALSE(failures.empty()) << c.name << ": no call reported the failure";
    EXPECT_EQ(kCallNames[failures.front().first], std::string(kCallNames[c.reports])) << c.name;
    if (c.error) {
      EXPECT_EQ(failures.front().second, c.error) << c.name;
    }
    EXPECT_EQ(dos::OpenHandles(), handlesBefore) << c.name;
  }
}

}  // namespace
}  // namespace znr::test
