// Sorts a file of raw 25-byte selection records with the sort engine, by
// volume label, as the selection sort does; the driver behind the sortbench
// kit's ENGINE slot.
//
//   sort_file [--no-ems] [--limit=BYTES] IN.bin OUT.bin
//
// The heap comes from ZNR_HEAP_KB and expanded memory from ZNR_EMS_KB, as in
// the program; work files go to the current directory. The heap limit is the
// largest free block less 5000 bytes unless --limit gives one. Prints the
// plan and the phase times on standard error.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
constexpr uint32_t kRecord = 25;
constexpr size_t kBlock = 2600 * kRecord;
int inFd = -1, outFd = -1;
bool ioFailed = false;
using Clock = std::chrono::steady_clock;
Clock::time_point inputEnd;

void Input() {
  std::vector<uint8_t> block(kBlock);
  size_t have = 0;
  for (;;) {
    ssize_t n = read(inFd, block.data() + have, block.size() - have);
    if (n < 0) { ioFailed = true; break; }
    if (n == 0) break;
    have += size_t(n);
    size_t whole = have / kRecord * kRecord;
    for (size_t at = 0; at < whole; at += kRecord)
      if (!PutRecord(block.data() + at)) { ioFailed = true; return; }
    std::memmove(block.data(), block.data() + whole, have - whole);
    have -= whole;
  }
  inputEnd = Clock::now();
}

void Output() {
  std::vector<uint8_t> block(kBlock);
  size_t fill = 0;
  while (GetRecord(block.data() + fill)) {
    fill += kRecord;
    if (fill == block.size()) {
      if (write(outFd, block.data(), fill) != ssize_t(fill)) ioFailed = true;
      fill = 0;
    }
  }
  if (fill && write(outFd, block.data(), fill) != ssize_t(fill)) ioFailed = true;
}
}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> files;
  bool useEms = true;
  long long limit = -1;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--no-ems") useEms = false;
    else if (a.rfind("--limit=", 0) == 0) limit = std::atoll(a.c_str() + 8);
    else files.push_back(a);
  }
  if (files.size() != 2) {
    std::fprintf(stderr, "usage: sort_file [--no-ems] [--limit=BYTES] IN.bin OUT.bin\n");
    return 2;
  }
  const rt::HostSettings host = rt::ReadHostSettings(rt::ProcessEnvironment()).settings;
  heap::Init(host.heapKb * 1024);
  setup::ConfigureDrivesFromProcess();
  ems::Install(host.emsKb);
  inFd = open(files[0].c_str(), O_RDONLY);
  outFd = open(files[1].c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (inFd < 0 || outFd < 0) {
    std::perror("open");
    return 2;
  }
  off_t bytes = lseek(inFd, 0, SEEK_END);
  lseek(inFd, 0, SEEK_SET);
  int32_t count = int32_t(bytes / kRecord);
  SortUseEms = useEms;
  SortHeapLimit = limit >= 0 ? int32_t(limit) : int32_t(heap::MaxAvail()) - 5000;
  sorting::SortPlan plan;
  bool emsUsable = sorting::EmsUsable();
  sorting::MakeSortPlan(count, kRecord, emsUsable, heap::MaxAvail(), SortHeapLimit, plan);
  auto t0 = Clock::now();
  inputEnd = t0;
  uint8_t code = SortRecords(count, kRecord, "", Input, VolumeBefore, Output);
  auto t1 = Clock::now();
  close(outFd);
  auto ms = [](Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
  };
  std::fprintf(stderr,
               "plan heap=%u limit=%d ems=%s in_memory=%d C=%u out_buf=%u in_buf=%u | code=%u "
               "input+runs_ms=%.1f merge+output_ms=%.1f\n",
               heap::ArenaSize(), SortHeapLimit, emsUsable ? "yes" : "no", int(plan.inMemory), plan.capacity,
               plan.outputBufferSize, plan.inputBufferSize, unsigned(code), ms(t0, inputEnd), ms(inputEnd, t1));
  if (code != SortOk || ioFailed) return 1;
  return 0;
}
