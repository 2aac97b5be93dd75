// Figures of the sort engine on 25-byte selection records, in-process:
//   - in memory (N up to 65520) against std::sort of a pointer table with
//     the same label test;
//   - spilled sorts with the heap of a normal run (600 KB) and with a heap
//     large enough for full runs of 65535 records, work files on disk and
//     with expanded memory.
// Work files go to a temporary directory. Prints one line per case.
//
//   sort_bench [N ...]      (default: 10000 65520 1000000)
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/setup/host_layers.h"
#include "platform/ems/ems.h"
#include "platform/heap/heap.h"
#include "selection/sort_engine.h"
#include "selection/sort_selection.h"
#include "selection/sort_work_files.h"

using namespace znr;

namespace {
// A record is a length byte with 12 bytes of text, then a length byte at 13 with 11 bytes of
// label, so the label ends at 14 + 11 = 25.
constexpr uint32_t kRecord = 25;
using Clock = std::chrono::steady_clock;

std::vector<uint8_t> input, output;
// Write position in output, in bytes. It has to be zero before a sort starts, and afterwards it
// must equal the input size, which shows a lost or an extra record.
size_t outFill = 0;

// Steps by whole records, so the input size must be a multiple of 25.
void Feed() {
  for (size_t at = 0; at < input.size(); at += kRecord) PutRecord(input.data() + at);
}
// GetRecord writes straight into output, which must already be as large as the input. The call
// that returns false gets a pointer just past the last record.
void Take() {
  while (GetRecord(output.data() + outFill)) outFill += kRecord;
}

// Labels from a pool of v, lengths 1..11, characters A-Z0-9; junk after the
// lengths, as the selection file may hold.
std::vector<uint8_t> Records(uint32_t n, uint32_t v, uint64_t seed) {
  // A 64-bit counter run through a mixing function, with wrapping arithmetic. The same seed gives
  // the same records, so the sorts compared work on equal data.
  auto next = [&] {
    seed += 0x9e3779b97f4a7c15ULL;
    uint64_t x = seed;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
  };
  static const char kAlpha[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::vector<std::string> pool;
  for (uint32_t i = 0; i < v; ++i) {
    // The remainder is 0 to 10, so a label has 1 to 11 characters and fits the bytes from 14 to
    // 24.
    std::string l(1 + next() % 11, ' ');
    for (auto& c : l) c = kAlpha[next() % 36];
    pool.push_back(l);
  }
  std::vector<uint8_t> out(size_t(n) * kRecord);
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t* r = &out[size_t(i) * kRecord];
    // The noise goes in first and the valid fields over it. With the label "AB3", byte 13 becomes
    // 3, bytes 14 to 16 hold the text and bytes 17 to 24 stay noise, which a label test must not
    // look at.
    for (uint32_t k = 0; k < kRecord; ++k) r[k] = uint8_t(next());
    const std::string& l = pool[next() % v];
    r[0] = uint8_t(1 + next() % 12);
    r[13] = uint8_t(l.size());
    std::memcpy(r + 14, l.data(), l.size());
  }
  return out;
}

// Fails only when a record belongs strictly before its predecessor, so equal labels pass in either
// order. Empty input and a single record count as sorted.
bool Sorted(const std::vector<uint8_t>& recs) {
  for (size_t at = kRecord; at < recs.size(); at += kRecord)
    if (VolumeBefore(&recs[at], &recs[at - kRecord])) return false;
  return true;
}

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Sorts 32-bit byte offsets instead of the records, then gathers the records into output. The
// gathering is inside the timed span, because the engine's time includes delivery too. For 1000000
// records the last offset is 24999975, well within 32 bits.
double StdSortSeconds() {
  auto t0 = Clock::now();
  const size_t n = input.size() / kRecord;
  std::vector<uint32_t> table(n);
  for (size_t i = 0; i < n; ++i) table[i] = uint32_t(i * kRecord);
  const uint8_t* base = input.data();
  std::sort(table.begin(), table.end(), [base](uint32_t a, uint32_t b) { return VolumeBefore(base + a, base + b); });
  for (size_t i = 0; i < n; ++i) std::memcpy(output.data() + i * kRecord, base + table[i], kRecord);
  return Seconds(t0, Clock::now());
}

struct Result {
  double seconds;
  uint8_t code;
  sorting::SortPlan plan;
};

// The heap is set up anew for each run, and before the limit is taken from its largest free block.
// The plan made here is only for the report and stays outside the timed span.
Result EngineSeconds(uint32_t heapKb, bool useEms) {
  heap::Init(heapKb * 1024);
  SortUseEms = useEms;
  SortHeapLimit = int32_t(heap::MaxAvail()) - 5000;
  Result r{};
  const int32_t n = int32_t(input.size() / kRecord);
  sorting::MakeSortPlan(n, kRecord, sorting::EmsUsable(), heap::MaxAvail(), SortHeapLimit, r.plan);
  outFill = 0;
  auto t0 = Clock::now();
  r.code = SortRecords(n, kRecord, "", Feed, VolumeBefore, Take);
  r.seconds = Seconds(t0, Clock::now());
  // An engine error, a wrong output length and a wrong order all become code 255, so the caller
  // has one value to test against SortOk.
  if (r.code != SortOk || outFill != input.size() || !Sorted(output)) r.code = 255;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<uint32_t> sizes = {10000, 65520, 1000000};
  if (argc > 1) {
    sizes.clear();
    for (int i = 1; i < argc; ++i) sizes.push_back(uint32_t(std::strtoul(argv[i], nullptr, 10)));
  }
  std::string dir = std::filesystem::temp_directory_path().string() + "/sort_bench." + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);
  setup::ConfigureDrivesFromProcess();
  ems::Install(4096);

  std::printf("%9s %8s %-28s %9s %9s %7s %6s\n", "N", "V", "case", "seconds", "std::sort", "ratio", "C");
  for (uint32_t n : sizes) {
    // Few distinct labels, then many: 10000 records are drawn from pools of 50 and of 1000 labels.
    for (uint32_t v : {50u, std::max(50u, n / 10)}) {
      input = Records(n, v, n * 31 + v);
      // Both sorts write through raw pointers, so output needs its full size before the first one
      // runs.
      output.assign(input.size(), 0);
      double best = 1e9;
      for (int rep = 0; rep < 3; ++rep) best = std::min(best, StdSortSeconds());
      struct Config {
        const char* name;
        uint32_t heapKb;
        bool ems;
      };
      std::vector<Config> configs;
      if (n <= 65520) configs.push_back({"in memory (heap 2600 KB)", 2600, false});
      configs.push_back({"heap 600 KB, disk", 600, false});
      configs.push_back({"heap 600 KB, EMS 4 MB", 600, true});
      if (n > 65520) configs.push_back({"heap 2400 KB (C=65535), disk", 2400, false});
      for (const Config& c : configs) {
        // The start value is larger than a real run, so the first repetition replaces it. Plan and
        // time are then kept from the same run.
        Result best_r{1e9, 0, {}};
        for (int rep = 0; rep < 3; ++rep) {
          Result r = EngineSeconds(c.heapKb, c.ems);
          if (r.code != SortOk) {
            std::printf("%9u %8u %-28s FAILED (code %u)\n", n, v, c.name, unsigned(r.code));
            return 1;
          }
          if (r.seconds < best_r.seconds) best_r = r;
        }
        std::printf("%9u %8u %-28s %9.4f %9.4f %7.2f %6u%s\n", n, v, c.name, best_r.seconds, best,
                    best_r.seconds / best, best_r.plan.capacity, best_r.plan.inMemory ? " (in memory)" : "");
      }
    }
  }
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("peak resident set of this program (data sets included): %ld KB\n", ru.ru_maxrss);
  // Leaves the work directory before it is removed.
  std::filesystem::current_path("/");
  std::filesystem::remove_all(dir);
  return 0;
}
