// The expanded-memory driver stand-in: bank switching through the page
// frame, the driver's status codes, page map save/restore, the device, the
// size from the environment, and fault injection.
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/ems/ems.h"
#include "platform/faults/memory_faults.h"
#include "test_env.h"

namespace znr::test {
namespace {

// Drives a software expanded-memory driver through its calls and through the page frame it hands
// out. Each test starts with a newly installed 16-page driver and no refusal armed, because both
// live outside the fixture and would carry over from test to test. Mapping decides which logical
// page a frame address shows, so the tests write through one physical page and look through
// another, by hand-made steps and by random ones against a model. The rest covers status codes,
// page counts, sizes, the DOS device, refused calls and host memory.
class EmsDriverTest : public ZnrTest {
 protected:
  void SetUp() override {
    ZnrTest::SetUp();
    faults::FailNth(ems::Call::kAllocate, 0);
    faults::FailNth(ems::Call::kMap, 0);
    faults::FailNth(ems::Call::kRelease, 0);
    faults::FailNth(ems::Call::kAny, 0);
    ems::Install(256);  // 16 pages
    // Taken once per installation: a test that installs the driver again must fetch the frame anew
    // before it uses Page().
    ASSERT_EQ(ems::GetPageFrame(frame_), ems::kStatusOk);
  }
  void TearDown() override {
    ems::Install(0);
    ZnrTest::TearDown();
  }
  // A refusal is recorded but does not stop the test. The call also counts for FailNth and
  // CallCount like a direct one.
  uint16_t Allocate(uint16_t pages) {
    uint16_t h = 0;
    EXPECT_EQ(ems::AllocatePages(pages, h), ems::kStatusOk);
    return h;
  }
  // Points into the frame, not at a fixed logical page: the next MapPage changes what the same
  // pointer shows. Physical page 2, for example, starts 32768 bytes in. The number is not checked,
  // so it must stay within 0 to 3.
  uint8_t* Page(int physical) { return frame_ + physical * ems::kPageSize; }
  // Asks the driver itself, so this too is a call that an armed kAny refusal counts.
  uint16_t Unallocated() {
    uint16_t free = 0, total = 0;
    EXPECT_EQ(ems::GetPageCounts(free, total), ems::kStatusOk);
    return free;
  }

  uint8_t* frame_ = nullptr;
};

TEST_F(EmsDriverTest, FrameShowsTheMappedLogicalPage) {
  uint16_t a = Allocate(3), b = Allocate(1);
  for (uint16_t page = 0; page < 3; ++page) {
    ASSERT_EQ(ems::MapPage(0, page, a), ems::kStatusOk);
    std::memset(Page(0), 'a' + page, ems::kPageSize);
  }
  // Physical page 0 now shows the other handle, so the last page written, 'c', must survive being
  // mapped out just as the first two did.
  ASSERT_EQ(ems::MapPage(0, 0, b), ems::kStatusOk);
  std::memset(Page(0), 'z', ems::kPageSize);
  // Each page kept its own bytes, and shows them in any physical page.
  for (uint16_t page = 0; page < 3; ++page) {
    // Logical pages 0, 1 and 2 go to physical pages 3, 2 and 1, none of them the page they were
    // written through. Physical page 0 is left alone and must still show 'z'.
    ASSERT_EQ(ems::MapPage(uint8_t(3 - page), page, a), ems::kStatusOk);
    EXPECT_EQ(Page(3 - page)[0], 'a' + page) << "logical page " << page;
    EXPECT_EQ(Page(3 - page)[ems::kPageSize - 1], 'a' + page) << "logical page " << page;
  }
  EXPECT_EQ(Page(0)[100], 'z');
  // One logical page in two physical pages: a write through one shows in the other.
  ASSERT_EQ(ems::MapPage(1, 2, a), ems::kStatusOk);
  ASSERT_EQ(ems::MapPage(2, 2, a), ems::kStatusOk);
  Page(1)[5] = '!';
  EXPECT_EQ(Page(2)[5], '!');
  // A window over consecutive pages is one stretch of 64 KB.
  for (uint8_t k = 0; k < 3; ++k) ASSERT_EQ(ems::MapPage(k, k, a), ems::kStatusOk);
  // The four bytes straddle a page border: "XY" ends logical page 0 and "ZW" begins logical page
  // 1. Mapping page 1 once more, into physical page 3, shows that the second half landed there.
  std::memcpy(Page(0) + ems::kPageSize - 2, "XYZW", 4);
  ASSERT_EQ(ems::MapPage(3, 1, a), ems::kStatusOk);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Page(3)), 2), "ZW");
  EXPECT_EQ(ems::ReleasePages(a), ems::kStatusOk);
  EXPECT_EQ(ems::ReleasePages(b), ems::kStatusOk);
}

// Random mappings, writes through the frame, saved and restored maps and
// re-allocated handles, against a model of what each logical page holds:
// every physical page always shows its logical page as last written, through
// whichever physical page the write went.
TEST_F(EmsDriverTest, TheFrameAgreesWithAModelOfThePages) {
  using Bytes = std::vector<uint8_t>;
  struct ModelHandle {
    uint16_t handle = 0;
    std::vector<Bytes> pages;
  };
  // The fixed seed makes every run take the same steps, so a step number in a failure can be
  // reached again.
  std::mt19937 rng(1313);
  auto below = [&](uint32_t n) { return uint32_t(rng() % n); };
  ModelHandle handles[2];
  // Model and driver must start alike, which holds only because new pages read as zero.
  auto allocate = [&](ModelHandle& m, uint16_t pages) {
    m.handle = Allocate(pages);
    m.pages.assign(pages, Bytes(ems::kPageSize, 0));  // handed out cleared
  };
  allocate(handles[0], 5);
  allocate(handles[1], 3);
  // What each physical page shows: a handle's page, or nothing known.
  struct Shown {
    // An index into handles[], not the driver's handle number; -1 means the contents are not known
    // and are not compared.
    int handle = -1;
    uint16_t page = 0;
  };
  Shown shown[ems::kPhysicalPages];
  bool saved = false;
  Shown savedShown[ems::kPhysicalPages];
  // The saved map belongs to the handle it was saved under, so the restore has to name that same
  // one.
  int savedBy = 0;
  for (int step = 0; step < 3000; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    // Out of 100 draws, about 40 map a page, 40 write, 5 unmap, 7 save or restore, and 8 replace a
    // handle.
    uint32_t what = below(100);
    uint8_t p = uint8_t(below(ems::kPhysicalPages));
    if (what < 40) {
      int h = int(below(2));
      uint16_t page = uint16_t(below(uint32_t(handles[h].pages.size())));
      ASSERT_EQ(ems::MapPage(p, page, handles[h].handle), ems::kStatusOk);
      shown[p] = {h, page};
    } else if (what < 80) {
      if (shown[p].handle < 0) continue;
      size_t at = below(ems::kPageSize), n = 1 + below(64);
      // Keeps the write inside one page, since the neighbouring physical page may show something
      // else. At offset 16380 a length of 64 becomes 4.
      n = std::min(n, size_t(ems::kPageSize) - at);
      uint8_t value = uint8_t(rng());
      std::memset(Page(p) + at, value, n);
      // The write is booked on the logical page, not the physical one, so the check below also
      // catches a second physical page showing the same logical page with old bytes.
      Bytes& model = handles[shown[p].handle].pages[shown[p].page];
      std::fill(model.begin() + long(at), model.begin() + long(at + n), value);
    } else if (what < 85) {
      ASSERT_EQ(ems::MapPage(p, 0xFFFF, handles[0].handle), ems::kStatusOk);
      shown[p] = {};
    } else if (what < 92) {
      if (!saved) {
        savedBy = int(below(2));
        ASSERT_EQ(ems::SavePageMap(handles[savedBy].handle), ems::kStatusOk);
        std::copy(std::begin(shown), std::end(shown), savedShown);
      } else {
        ASSERT_EQ(ems::RestorePageMap(handles[savedBy].handle), ems::kStatusOk);
        for (uint8_t k = 0; k < ems::kPhysicalPages; ++k) shown[k] = savedShown[k];
      }
      saved = !saved;
    } else if (!saved) {
      // A handle goes and another comes: what showed it is no longer known.
      int h = int(below(2));
      // Reached only with no map saved: a handle that holds one cannot be released, and a saved
      // map could name pages that are gone.
      ASSERT_EQ(ems::ReleasePages(handles[h].handle), ems::kStatusOk);
      for (auto& s : shown)
        if (s.handle == h) s = {};
      // With at most 5 pages for each of the two handles, 10 of the 16 are in use at most, so this
      // allocation never runs short.
      allocate(handles[h], uint16_t(1 + below(5)));
    }
    for (uint8_t k = 0; k < ems::kPhysicalPages; ++k) {
      if (shown[k].handle < 0) continue;
      const Bytes& model = handles[shown[k].handle].pages[shown[k].page];
      ASSERT_EQ(std::memcmp(Page(k), model.data(), ems::kPageSize), 0)
          << "physical page " << int(k) << " shows page " << shown[k].page << " of handle " << shown[k].handle;
    }
  }
  // The loop can end between a save and its restore, and the driver refuses to release a handle
  // with a saved map.
  if (saved) {
    ASSERT_EQ(ems::RestorePageMap(handles[savedBy].handle), ems::kStatusOk);
  }
  for (auto& m : handles) EXPECT_EQ(ems::ReleasePages(m.handle), ems::kStatusOk);
}

// The calls run while the table is being filled, from top to bottom, and each row builds on the
// state the rows before it left. Moving a row changes what later ones get: "release with a saved
// map", for one, needs the save above it. The loop afterwards only compares.
TEST_F(EmsDriverTest, StatusCodes) {
  // Leaves 14 of 16 pages free, which tells the two shortages apart: 17 is more than the driver
  // has, 15 only more than is free.
  uint16_t h = Allocate(2);
  uint16_t other = 0;
  struct Case {
    const char* name;
    uint8_t got;
    uint8_t want;
  } cases[] = {
      {"allocate zero pages", ems::AllocatePages(0, other), ems::kStatusZeroPages},
      {"allocate more than the driver has", ems::AllocatePages(17, other), ems::kStatusNotEnoughPagesTotal},
      {"allocate more than are free", ems::AllocatePages(15, other), ems::kStatusNotEnoughPages},
      {"map with an unknown handle", ems::MapPage(0, 0, 77), ems::kStatusInvalidHandle},
      {"map with handle 0", ems::MapPage(0, 0, 0), ems::kStatusInvalidHandle},
      {"map into physical page 4", ems::MapPage(4, 0, h), ems::kStatusPhysicalPageRange},
      {"map a page the handle does not have", ems::MapPage(0, 2, h), ems::kStatusLogicalPageRange},
      {"unmap a physical page", ems::MapPage(1, 0xFFFF, h), ems::kStatusOk},
      {"release an unknown handle", ems::ReleasePages(77), ems::kStatusInvalidHandle},
      {"restore without a saved map", ems::RestorePageMap(h), ems::kStatusNoSavedMap},
      {"save the map", ems::SavePageMap(h), ems::kStatusOk},
      {"save it twice", ems::SavePageMap(h), ems::kStatusMapSaved},
      {"release with a saved map", ems::ReleasePages(h), ems::kStatusMapContext},
      {"restore the map", ems::RestorePageMap(h), ems::kStatusOk},
      {"release", ems::ReleasePages(h), ems::kStatusOk},
      {"release again", ems::ReleasePages(h), ems::kStatusInvalidHandle},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
  EXPECT_EQ(ems::OpenHandles(), 0);
}

TEST_F(EmsDriverTest, PageCountsFollowAllocationAndRelease) {
  uint16_t free = 0, total = 0;
  ASSERT_EQ(ems::GetPageCounts(free, total), ems::kStatusOk);
  EXPECT_EQ(free, 16);
  EXPECT_EQ(total, 16);
  uint16_t a = Allocate(5), b = Allocate(11);
  EXPECT_EQ(Unallocated(), 0);
  EXPECT_EQ(ems::OpenHandles(), 2);
  EXPECT_EQ(ems::ReleasePages(a), ems::kStatusOk);
  EXPECT_EQ(Unallocated(), 5);
  uint16_t c = Allocate(5);  // the pages given back serve again
  EXPECT_EQ(ems::ReleasePages(b), ems::kStatusOk);
  EXPECT_EQ(ems::ReleasePages(c), ems::kStatusOk);
  EXPECT_EQ(Unallocated(), 16);
  EXPECT_EQ(ems::OpenHandles(), 0);
}

TEST_F(EmsDriverTest, HandlesRunOut) {
  ems::Install(4096);  // 256 pages, more than there are handles
  std::vector<uint16_t> handles;
  uint16_t h = 0;
  while (ems::AllocatePages(1, h) == ems::kStatusOk) handles.push_back(h);
  // One less than the maximum, as handle 0 is not given out to programs.
  EXPECT_EQ(handles.size(), ems::kMaximumHandles - 1u);
  EXPECT_EQ(ems::AllocatePages(1, h), ems::kStatusNoHandles);
  for (uint16_t x : handles) EXPECT_EQ(ems::ReleasePages(x), ems::kStatusOk);
  EXPECT_EQ(ems::OpenHandles(), 0);
}

TEST_F(EmsDriverTest, SaveAndRestoreThePageMap) {
  uint16_t a = Allocate(4), b = Allocate(4);
  for (uint8_t k = 0; k < 4; ++k) {
    ASSERT_EQ(ems::MapPage(k, k, a), ems::kStatusOk);
    Page(k)[0] = char('A' + k);
  }
  // Saved under b while the frame shows a's pages: the handle only names the saved map, which
  // covers the whole frame whoever owns the pages.
  ASSERT_EQ(ems::SavePageMap(b), ems::kStatusOk);
  for (uint8_t k = 0; k < 4; ++k) {
    ASSERT_EQ(ems::MapPage(k, k, b), ems::kStatusOk);
    Page(k)[0] = char('a' + k);
  }
  ASSERT_EQ(ems::RestorePageMap(b), ems::kStatusOk);
  // Bytes 'A' to 'D' prove both that the mapping is back and that the writes to b's pages did not
  // touch a's.
  for (uint8_t k = 0; k < 4; ++k) EXPECT_EQ(Page(k)[0], 'A' + k) << "physical page " << int(k);
  EXPECT_EQ(ems::ReleasePages(a), ems::kStatusOk);
  EXPECT_EQ(ems::ReleasePages(b), ems::kStatusOk);
}

TEST_F(EmsDriverTest, DeviceIsThereWhileTheDriverIs) {
  uint16_t handle = 0;
  ASSERT_EQ(dos::Open("EMMXXXX0", dos::kReadWrite, handle), dos::kOk);
  uint16_t info = 0;
  uint8_t status = 0;
  EXPECT_EQ(dos::IoctlGetDeviceInfo(handle, info), dos::kOk);
  // Bit 7 is set for a character device and clear for a disk file, which is how a program tells
  // the driver from a file of the same name.
  EXPECT_NE(info & 0x80, 0);
  EXPECT_EQ(dos::IoctlOutputStatus(handle, status), dos::kOk);
  EXPECT_NE(status, 0);
  EXPECT_EQ(dos::Close(handle), dos::kOk);
  // From another directory and drive as well, as DOS devices are.
  ASSERT_EQ(dos::Open("C:\\SUB\\EMMXXXX0", dos::kReadOnly, handle), dos::kOk);
  dos::Close(handle);

  ems::Install(0);
  EXPECT_FALSE(ems::Present());
  EXPECT_NE(dos::Open("EMMXXXX0", dos::kReadOnly, handle), dos::kOk);
  uint8_t* frame = nullptr;
  uint16_t free = 0, total = 0, h = 0;
  EXPECT_EQ(ems::GetPageFrame(frame), ems::kStatusSoftwareFailure);
  EXPECT_EQ(ems::GetPageCounts(free, total), ems::kStatusSoftwareFailure);
  EXPECT_EQ(ems::AllocatePages(1, h), ems::kStatusSoftwareFailure);
}

TEST_F(EmsDriverTest, InstalledSize) {
  struct Case {
    const char* name;
    uint32_t kb;
    bool present;
    uint16_t pages;
  } cases[] = {
      {"the default", ems::kDefaultKb, true, uint16_t(ems::kDefaultKb / 16)},
      {"zero: no driver", 0, false, 0},
      {"rounded down to pages", 100, true, 6},
      {"less than a page", 15, false, 0},
      {"held to 32 MB", 100000, true, 2048},
  };
  for (const auto& c : cases) {
    ems::Install(c.kb);
    EXPECT_EQ(ems::Present(), c.present) << c.name;
    uint16_t free = 0, total = 0;
    // Without a driver there are no counts to ask for, so the pages column matters only in rows
    // where it is present. 100 KB gives 6 whole pages of 16 KB, and 100000 KB is cut to 32768 KB,
    // or 2048 pages.
    if (c.present) {
      EXPECT_EQ(ems::GetPageCounts(free, total), ems::kStatusOk) << c.name;
      EXPECT_EQ(total, c.pages) << c.name;
    }
  }
}

TEST_F(EmsDriverTest, FailNthRefusesOneCallOfItsKind) {
  uint16_t a = Allocate(1);
  // Counting starts here, so the allocation of a above is not part of the 2. CallCount runs on
  // from earlier calls and includes refused ones.
  faults::FailNth(ems::Call::kAllocate, 2, ems::kStatusNotEnoughPages);
  uint32_t before = faults::CallCount(ems::Call::kAllocate);
  uint16_t b = Allocate(1);
  uint16_t h = 0;
  EXPECT_EQ(ems::AllocatePages(1, h), ems::kStatusNotEnoughPages);  // the second from now
  EXPECT_EQ(faults::CallCount(ems::Call::kAllocate), before + 2);
  EXPECT_EQ(Unallocated(), 14);  // the refused call took nothing
  uint16_t c = Allocate(1);       // the refusal was for one call only

  faults::FailNth(ems::Call::kMap, 1);
  EXPECT_EQ(ems::MapPage(0, 0, a), ems::kStatusSoftwareFailure);
  EXPECT_EQ(ems::MapPage(0, 0, a), ems::kStatusOk);

  faults::FailNth(ems::Call::kRelease, 1, ems::kStatusInvalidHandle);
  EXPECT_EQ(ems::ReleasePages(a), ems::kStatusInvalidHandle);
  // A refused release must leave the handle open, so a, b and c all still count.
  EXPECT_EQ(ems::OpenHandles(), 3);

  // Calls of different kinds share this count: the page count query is the first and passes, the
  // mapping is the second and is refused.
  faults::FailNth(ems::Call::kAny, 2);
  EXPECT_EQ(Unallocated(), 13);
  EXPECT_EQ(ems::MapPage(0, 0, b), ems::kStatusSoftwareFailure);

  faults::FailNth(ems::Call::kRelease, 5);
  faults::FailNth(ems::Call::kRelease, 0);  // cleared
  for (uint16_t x : {a, b, c}) EXPECT_EQ(ems::ReleasePages(x), ems::kStatusOk);
  EXPECT_EQ(ems::OpenHandles(), 0);
}

TEST_F(EmsDriverTest, ReleasedPagesLeaveHostMemory) {
  uint16_t a = Allocate(16);
  for (uint16_t page = 0; page < 16; ++page) {
    ASSERT_EQ(ems::MapPage(0, page, a), ems::kStatusOk);
    // Writing every byte makes the host back the pages with real memory, 262144 bytes in all;
    // mapping alone need not do so.
    std::memset(Page(0), 1, ems::kPageSize);
  }
  EXPECT_GE(ems::ResidentBytes(), 16u * ems::kPageSize);
  EXPECT_EQ(ems::ReleasePages(a), ems::kStatusOk);
  EXPECT_EQ(ems::ResidentBytes(), 0u);
  // A page handed out again reads as cleared memory, not as the old bytes.
  uint16_t b = Allocate(1);
  ASSERT_EQ(ems::MapPage(0, 0, b), ems::kStatusOk);
  EXPECT_EQ(Page(0)[0], 0);
  EXPECT_EQ(ems::ReleasePages(b), ems::kStatusOk);
}

}  // namespace
}  // namespace znr::test
