// Sorts a file of raw 25-byte selection records by volume label, along the
// selection sort's own path: the records are read from the selection file
// and the sorted copy written through the run-time files, by the procedures
// the run hands to the sort engine. The driver behind the sortbench kit's
// ENGINE slot.
//
//   sort_file [--no-ems] [--limit=BYTES] IN.bin OUT.bin
//
// The heap comes from ZNR_HEAP_KB and expanded memory from ZNR_EMS_KB, as in
// the program. IN.bin becomes the selection file of a scratch directory
// beside OUT.bin (a second name for it, only read; a copy where no link can
// be made), which is C: and holds the work files; the sorted copy becomes
// OUT.bin. The heap limit is the largest free block
// less 5000 bytes unless --limit gives one. Prints the plan and the phase
// times on standard error.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "app/core/run_settings.h"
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
using Clock = std::chrono::steady_clock;
Clock::time_point inputEnd;

void Input() {
  FeedSelection();
  inputEnd = Clock::now();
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
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path out = fs::absolute(files[1]);
  const fs::path scratch = out.parent_path() / (out.filename().string() + ".sorting");
  fs::remove_all(scratch, ec);
  fs::create_directories(scratch, ec);
  const uintmax_t bytes = fs::file_size(files[0], ec);
  bool given = false;
  if (!ec) {
    fs::create_hard_link(files[0], scratch / kSelectionFileName, ec);
    given = !ec || fs::copy_file(files[0], scratch / kSelectionFileName, fs::copy_options::overwrite_existing, ec);
  }
  if (!given) {
    std::fprintf(stderr, "sort_file: %s cannot be given to the sort in %s\n", files[0].c_str(), scratch.c_str());
    return 2;
  }
  const rt::HostSettings host = rt::ReadHostSettings(rt::ProcessEnvironment()).settings;
  heap::Init(host.heapKb * 1024);
  setup::ConfigureDrives({{"ZNR_DRIVE_C", scratch.string()}}, scratch.string());
  ems::Install(host.emsKb);
  int32_t count = int32_t(bytes / kRecord);
  SortUseEms = useEms;
  SortHeapLimit = limit >= 0 ? int32_t(limit) : int32_t(heap::MaxAvail()) - 5000;
  sorting::SortPlan plan;
  bool emsUsable = sorting::EmsUsable();
  sorting::MakeSortPlan(count, kRecord, emsUsable, heap::MaxAvail(), SortHeapLimit, plan);
  auto t0 = Clock::now();
  inputEnd = t0;
  uint8_t code = SortRecords(count, kRecord, "", Input, VolumeBefore, StoreSortedSelection);
  auto t1 = Clock::now();
  auto ms = [](Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
  };
  std::fprintf(stderr,
               "plan heap=%u limit=%d ems=%s in_memory=%d C=%u out_buf=%u in_buf=%u | code=%u "
               "input+runs_ms=%.1f merge+output_ms=%.1f\n",
               heap::ArenaSize(), SortHeapLimit, emsUsable ? "yes" : "no", int(plan.inMemory), plan.capacity,
               plan.outputBufferSize, plan.inputBufferSize, unsigned(code), ms(t0, inputEnd), ms(inputEnd, t1));
  bool moved = false;
  if (code == SortOk) {
    fs::rename(scratch / kSortedSelectionFileName, out, ec);
    moved = !ec || fs::copy_file(scratch / kSortedSelectionFileName, out, fs::copy_options::overwrite_existing, ec);
  }
  fs::remove_all(scratch, ec);
  return code == SortOk && moved ? 0 : 1;
}
