// The XMS driver stand-in: detection, the four functions the runner uses,
// the move structure's bytes, fault injection and handle accounting.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "platform/faults/memory_faults.h"
#include "platform/heap/heap.h"
#include "platform/xms/xms.h"

namespace znr {
namespace {

// Gives each test a fresh 256 KB conventional arena and a driver with 1024 KB. The helpers load
// registers and go through the driver's entry point, so the tests see what a calling program would
// see: AX is 1 for success, or 0 with the error code in BL.
class XmsDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    heap::Init(256 * 1024);
    xms::Install(1024);
    entry_ = xms::EntryPoint();
    ASSERT_NE(entry_, nullptr);
  }
  void TearDown() override {
    // Armed faults live outside the fixture, so one that a test left unused is cleared here before
    // it can hit the next test.
    faults::FailNth(xms::Call::kAny, 0);
    xms::Install(0);
  }

  // The function number goes into AH, the high half of AX. A move also needs the address of its
  // structure, which dsSi carries in place of the register pair.
  xms::Registers Call(uint8_t function, uint16_t dx = 0, const uint8_t* dsSi = nullptr) {
    xms::Registers r;
    r.ax = uint16_t(function << 8);
    r.dx = dx;
    r.dsSi = dsSi;
    entry_(r);
    return r;
  }
  // Returns the handle from DX. A failure is recorded with EXPECT because ASSERT can't be used in
  // a function that returns a value, so the test goes on after it.
  uint16_t Allocate(uint16_t kb) {
    xms::Registers r = Call(xms::kAllocate, kb);
    EXPECT_EQ(r.ax, 1) << "allocating " << kb << " KB, error " << std::hex << (r.bx & 0xFF);
    return r.dx;
  }
  // AX after a move; BL in error.
  uint16_t Move(const xms::MoveStructure& m, uint8_t& error) {
    uint8_t bytes[xms::kMoveStructureSize];
    xms::EncodeMoveStructure(m, bytes);
    xms::Registers r = Call(xms::kMove, 0, bytes);
    error = uint8_t(r.bx & 0xFF);
    return r.ax;
  }
  // Both numbers are in KB. They differ as soon as the free memory is in more than one piece.
  void QueryFree(uint16_t& largest, uint16_t& total) {
    xms::Registers r = Call(xms::kQueryFree);
    largest = r.ax;
    total = r.dx;
  }

  xms::Entry entry_ = nullptr;
};

TEST(XmsDetection, MultiplexAnswersOnlyWithADriver) {
  xms::Install(0);
  EXPECT_EQ(xms::InstallationCheck(), 0x00);
  EXPECT_EQ(xms::EntryPoint(), nullptr);
  xms::Install(64);
  EXPECT_EQ(xms::InstallationCheck(), 0x80);
  EXPECT_NE(xms::EntryPoint(), nullptr);
  xms::Install(0);
}

TEST(XmsDetection, InstalledSize) {
  struct Row {
    const char* name;
    uint32_t kb;
    uint16_t expectedKb;  // 0: no driver
  };
  const Row rows[] = {
      {"the default", xms::kDefaultKb, uint16_t(xms::kDefaultKb)},
      {"zero means no driver", 0, 0},
      {"a plain number", 2048, 2048},
      {"held to the 16-bit limit", 100000, 65535},
  };
  // The query reports sizes in 16-bit registers, which is why 100000 must be held at 65535. Merely
  // cutting off the high bits would give 100000 - 65536 = 34464.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    xms::Install(row.kb);
    if (row.expectedKb == 0) {
      EXPECT_EQ(xms::EntryPoint(), nullptr);
      continue;
    }
    ASSERT_NE(xms::EntryPoint(), nullptr);
    xms::Registers r;
    r.ax = uint16_t(xms::kQueryFree << 8);
    xms::EntryPoint()(r);
    EXPECT_EQ(r.ax, row.expectedKb);
    EXPECT_EQ(r.dx, row.expectedKb);
  }
  xms::Install(0);
}

// Every byte of the five fields has a value of its own, so a swapped byte or a misplaced field
// can't go unnoticed.
TEST(XmsMoveStructure, SixteenBytesLittleEndian) {
  xms::MoveStructure m;
  m.length = 0x01020304;
  m.sourceHandle = 0x0506;
  m.sourceOffset = 0x0708090A;
  m.destinationHandle = 0x0B0C;
  m.destinationOffset = 0x0D0E0F10;
  uint8_t bytes[xms::kMoveStructureSize];
  // Filling the buffer first makes a byte that the encoder skips show up as 0xEE.
  std::memset(bytes, 0xEE, sizeof bytes);
  xms::EncodeMoveStructure(m, bytes);
  const uint8_t expected[16] = {0x04, 0x03, 0x02, 0x01, 0x06, 0x05, 0x0A, 0x09,
                                0x08, 0x07, 0x0C, 0x0B, 0x10, 0x0F, 0x0E, 0x0D};
  EXPECT_EQ(0, std::memcmp(bytes, expected, 16));
  // Decodes the expected bytes and not the encoder's output, so matching mistakes in the two
  // functions can't cancel out.
  xms::MoveStructure back = xms::DecodeMoveStructure(expected);
  EXPECT_EQ(back.length, m.length);
  EXPECT_EQ(back.sourceHandle, m.sourceHandle);
  EXPECT_EQ(back.sourceOffset, m.sourceOffset);
  EXPECT_EQ(back.destinationHandle, m.destinationHandle);
  EXPECT_EQ(back.destinationOffset, m.destinationOffset);
}

TEST_F(XmsDriverTest, QueryFollowsAllocationsAndMergesFreedBlocks) {
  uint16_t largest = 0, total = 0;
  QueryFree(largest, total);
  EXPECT_EQ(largest, 1024);
  EXPECT_EQ(total, 1024);
  uint16_t a = Allocate(100), b = Allocate(100), c = Allocate(100);
  EXPECT_EQ(xms::OpenHandles(), 3);
  QueryFree(largest, total);
  EXPECT_EQ(largest, 724);
  EXPECT_EQ(total, 724);
  // With b still held between them, the freed blocks can't join each other. The one from c joins
  // the 724 KB above it to make 824, while the one from a stays a separate 100, giving 924 in
  // total.
  EXPECT_EQ(Call(xms::kFree, a).ax, 1);
  EXPECT_EQ(Call(xms::kFree, c).ax, 1);
  QueryFree(largest, total);
  EXPECT_EQ(largest, 824) << "c merges with the free space above it";
  EXPECT_EQ(total, 924);
  EXPECT_EQ(Call(xms::kFree, b).ax, 1);
  QueryFree(largest, total);
  EXPECT_EQ(largest, 1024) << "b joins both neighbours";
  EXPECT_EQ(xms::OpenHandles(), 0);
}

TEST_F(XmsDriverTest, RefusalsGiveTheDriversErrorCodes) {
  xms::Registers r = Call(xms::kAllocate, 2000);
  EXPECT_EQ(r.ax, 0);
  EXPECT_EQ(r.bx & 0xFF, xms::kErrorAllAllocated);
  uint16_t whole = Allocate(1024);
  r = Call(xms::kQueryFree);
  EXPECT_EQ(r.ax, 0) << "nothing free: the query fails";
  EXPECT_EQ(r.dx, 0);
  EXPECT_EQ(r.bx & 0xFF, xms::kErrorAllAllocated);
  EXPECT_EQ(Call(xms::kFree, whole).ax, 1);
  r = Call(xms::kFree, whole);
  EXPECT_EQ(r.ax, 0) << "freed twice";
  EXPECT_EQ(r.bx & 0xFF, xms::kErrorInvalidHandle);
  r = Call(0x77);
  EXPECT_EQ(r.ax, 0);
  EXPECT_EQ(r.bx & 0xFF, xms::kErrorNotImplemented);
  // Empty blocks take a handle each until the table is full.
  for (int i = 0; i < xms::kMaximumHandles; ++i) Allocate(0);
  // All 1024 KB are still free, since the empty blocks took only handles. The refusal can
  // therefore come only from the full table, and it must carry a different code from the one for
  // exhausted memory.
  r = Call(xms::kAllocate, 1);
  EXPECT_EQ(r.ax, 0);
  EXPECT_EQ(r.bx & 0xFF, xms::kErrorNoHandles);
}

TEST_F(XmsDriverTest, MovesBetweenConventionalAndExtendedMemory) {
  uint16_t h = Allocate(4);
  uint8_t* conv = heap::Base();
  // Seven is odd, so the pattern runs through all 256 byte values before it repeats, and data
  // shifted by a few bytes doesn't match.
  for (int i = 0; i < 4096; ++i) conv[i] = uint8_t(i * 7 + 1);
  uint8_t error = 0;
  // Handle 0 means conventional memory, with the offset counted from the start of the arena. The
  // fields are length, source handle, source offset, destination handle and destination offset.
  xms::MoveStructure out{4096, 0, 0, h, 0};
  ASSERT_EQ(Move(out, error), 1) << std::hex << int(error);
  // Clears both the source and the later target, so the pattern can come back only from the
  // extended block.
  std::memset(conv, 0, 8192);
  // Back to another place in conventional memory, then extended to extended.
  xms::MoveStructure in{4096, h, 0, 0, 4096};
  ASSERT_EQ(Move(in, error), 1) << std::hex << int(error);
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(conv[4096 + i], uint8_t(i * 7 + 1)) << "byte " << i;
  // Source bytes 0 to 2047 and target bytes 1024 to 3071 share 1024 bytes. A plain ascending copy
  // would overwrite the second half of the source before reading it.
  xms::MoveStructure within{2048, h, 0, h, 1024};
  ASSERT_EQ(Move(within, error), 1);
  xms::MoveStructure check{2048, h, 1024, 0, 0};
  ASSERT_EQ(Move(check, error), 1);
  for (int i = 0; i < 2048; ++i) ASSERT_EQ(conv[i], uint8_t(i * 7 + 1)) << "overlapping move, byte " << i;
}

TEST_F(XmsDriverTest, MovesOutsideTheirBlocksAreRefused) {
  uint16_t h = Allocate(2);
  struct Row {
    const char* name;
    xms::MoveStructure move;
    uint8_t error;
  };
  // The block holds 2048 bytes. An offset inside it isn't enough: 1026 + 1024 = 2050 and 2047 + 2
  // = 2049 both end outside. The odd length of 1025 would fit, so only its oddness can be the
  // reason for refusal.
  const Row rows[] = {
      {"odd length", {1025, 0, 0, h, 0}, xms::kErrorInvalidLength},
      {"past the end of the block", {2050, 0, 0, h, 0}, xms::kErrorInvalidDestinationOffset},
      {"offset inside, end outside", {1024, 0, 0, h, 1026}, xms::kErrorInvalidDestinationOffset},
      {"past the end of conventional memory", {1024, 0, heap::ArenaSize() - 512, h, 0}, xms::kErrorInvalidSourceOffset},
      {"unknown source handle", {2, 9, 0, 0, 0}, xms::kErrorInvalidSourceHandle},
      {"unknown destination handle", {2, 0, 0, 9, 0}, xms::kErrorInvalidDestinationHandle},
      {"source beyond the block", {2, h, 2047, 0, 0}, xms::kErrorInvalidSourceOffset},
  };
  for (const Row& row : rows) {
    uint8_t error = 0;
    EXPECT_EQ(Move(row.move, error), 0) << row.name;
    EXPECT_EQ(error, row.error) << row.name;
  }
  uint8_t error = 0;
  EXPECT_EQ(Move({2048, 0, 0, h, 0}, error), 1) << "the whole block fits";
}

TEST_F(XmsDriverTest, FaultInjectionRefusesTheNthCallAndChangesNothing) {
  // Counting starts when the fault is armed: the first allocation passes and the second is refused
  // with the given code.
  faults::FailNth(xms::Call::kAllocate, 2, 0xA0);
  uint16_t first = Allocate(10);
  xms::Registers r = Call(xms::kAllocate, 10);
  EXPECT_EQ(r.ax, 0);
  EXPECT_EQ(r.bx & 0xFF, 0xA0);
  EXPECT_EQ(xms::OpenHandles(), 1);
  uint16_t largest = 0, total = 0;
  QueryFree(largest, total);
  EXPECT_EQ(total, 1014) << "the refused allocation took nothing";
  Allocate(10);  // the refusal is used up

  // Without a code of its own, the refusal reports the general error.
  faults::FailNth(xms::Call::kFree, 1);
  r = Call(xms::kFree, first);
  EXPECT_EQ(r.ax, 0);
  EXPECT_EQ(r.bx & 0xFF, xms::kErrorGeneral);
  EXPECT_EQ(xms::OpenHandles(), 2) << "the refused free kept the block";
  EXPECT_EQ(Call(xms::kFree, first).ax, 1);

  // The counter runs on through the whole test and arming a fault doesn't restart it, so only the
  // difference is checked. The refused call counts too.
  uint32_t before = faults::CallCount(xms::Call::kAny);
  faults::FailNth(xms::Call::kAny, 1);
  EXPECT_EQ(Call(xms::kQueryFree).ax, 0) << "kAny counts every function";
  EXPECT_EQ(faults::CallCount(xms::Call::kAny), before + 1);
}

TEST_F(XmsDriverTest, ExtendedMemoryIsHeldByTheDriver) {
  uint16_t h = Allocate(512);
  uint8_t* conv = heap::Base();
  std::memset(conv, 0x5A, 256 * 1024);
  uint8_t error = 0;
  ASSERT_EQ(Move({256 * 1024, 0, 0, h, 0}, error), 1);
  EXPECT_GE(xms::ResidentBytes(), 256u * 1024);
  EXPECT_EQ(Call(xms::kFree, h).ax, 1);
  // A new block over the same memory reads what the old one left, as on
  // the real hardware; the driver installed anew has nothing in RAM.
  h = Allocate(512);
  // Wipes the pattern from conventional memory, so a 0x5A found there afterwards must have come
  // from the extended block.
  std::memset(conv, 0, 256 * 1024);
  ASSERT_EQ(Move({2, h, 1000, 0, 0}, error), 1);
  EXPECT_EQ(conv[0], 0x5A);
  xms::Install(1024);
  EXPECT_EQ(xms::ResidentBytes(), 0u);
}

}  // namespace
}  // namespace znr
