// A FAT drive over a 1.44 MB image (needs mkfs.fat and mtools). Prints the
// time of a volume-label search, of a search over a full root directory
// (224 entries), of reading a 1 MB file, and of an erase (synced); then, on
// a 16 MB FAT16 image of 500 files, of deleting every one of them the way
// ZNR deletes a chosen file (open, attributes, erase).
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "app/core/exit.h"
#include "platform/dos/dos.h"
#include "platform/setup/host_layers.h"

using namespace znr;
using Clock = std::chrono::steady_clock;

namespace {

int Sh(const std::string& cmd) { return std::system(cmd.c_str()); }

// Processor time of this process so far, in microseconds, in the program
// itself and in the kernel (its syncs among them), without the waits for
// the medium.
struct CpuTime {
  double user = 0, system = 0;
};
CpuTime CpuMicros() {
  struct rusage u {};
  getrusage(RUSAGE_SELF, &u);
  return {double(u.ru_utime.tv_sec) * 1e6 + double(u.ru_utime.tv_usec),
          double(u.ru_stime.tv_sec) * 1e6 + double(u.ru_stime.tv_usec)};
}

template <typename F>
double MicrosEach(int times, F&& body) {
  auto start = Clock::now();
  for (int i = 0; i < times; ++i) body();
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / times;
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/znrfatbench.XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl, img = dir + "/B.IMG";
  std::string files;
  for (int i = 0; i < 222; ++i) {  // with BIG.BIN and the label: all 224 root entries
    char name[16];
    std::snprintf(name, sizeof name, "F%03d.TXT", i);
    std::ofstream(dir + "/" + name) << std::string(size_t(i) * 7, 'x');
    files += " " + dir + "/" + name;
  }
  Sh("head -c 1048576 /dev/urandom > " + dir + "/BIG.BIN");
  if (Sh("mkfs.fat -C -n BENCH " + img + " 1440 >/dev/null && MTOOLS_SKIP_CHECK=1 mcopy -i " + img + files + " " +
         dir + "/BIG.BIN ::/") != 0) {
    std::fprintf(stderr, "mkfs.fat or mcopy failed\n");
    return 1;
  }
  setup::ConfigureDrives({{"ZNR_DRIVE_C", dir}, {"ZNR_DRIVE_A", img}}, dir);

  dos::FindData d;
  double label = MicrosEach(2000, [&] { dos::FindFirst("A:\\*.*", dos::kAttrVolume, d); });
  int found = 0;
  double listing = MicrosEach(200, [&] {
    found = 0;
    for (uint16_t e = dos::FindFirst("A:\\*.*", 0x37, d); e == dos::kOk; e = dos::FindNext(d)) ++found;
  });
  std::vector<char> buf(32768);
  double reading = MicrosEach(50, [&] {
    uint16_t h = 0;
    dos::Open("A:\\BIG.BIN", 0, h);
    uint32_t got = 0;
    while (dos::Read(h, buf.data(), uint32_t(buf.size()), got) == dos::kOk && got > 0) {
    }
    dos::Close(h);
  });
  int erased = 0;
  double erasing = MicrosEach(100, [&] {
    char name[20];
    std::snprintf(name, sizeof name, "A:\\F%03d.TXT", erased++);
    dos::Erase(name);
  });
  // 500 chosen files on a 16 MB FAT16 diskette, in the root and two
  // subdirectories, deleted one after the other.
  const std::string big = dir + "/F16.IMG";
  std::string many;
  for (int i = 0; i < 500; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "C%03d.DAT", i);
    std::ofstream(dir + "/" + name) << std::string(size_t(i % 23) * 1000 + 10, 'c');
    many += " " + dir + "/" + name;
  }
  if (Sh("mkfs.fat -C -F 16 -r 512 -n CHOSEN " + big + " 16384 >/dev/null && MTOOLS_SKIP_CHECK=1 mcopy -i " + big +
         many + " ::/ && MTOOLS_SKIP_CHECK=1 mmd -i " + big + " ::/SUB1 ::/SUB2 && MTOOLS_SKIP_CHECK=1 mcopy -i " +
         big + " " + dir + "/F00*.TXT ::/SUB1 && MTOOLS_SKIP_CHECK=1 mcopy -i " + big + " " + dir +
         "/F01*.TXT ::/SUB2") != 0) {
    std::fprintf(stderr, "mkfs.fat or mcopy failed\n");
    return 1;
  }
  setup::ConfigureDrives({{"ZNR_DRIVE_C", dir}, {"ZNR_DRIVE_B", big}}, dir);
  int deleted = 0, chosen = 0;
  const CpuTime cpuBefore = CpuMicros();
  double deleting = MicrosEach(500, [&] {
    char name[20];
    std::snprintf(name, sizeof name, "B:\\C%03d.DAT", chosen++);
    if (EraseFileReason(name) == dos::kOk) ++deleted;
  });
  const CpuTime cpuAfter = CpuMicros();
  const double userEach = (cpuAfter.user - cpuBefore.user) / 500, systemEach = (cpuAfter.system - cpuBefore.system) / 500;
  std::printf("volume-label search:            %8.1f us\n", label);
  std::printf("search over the root (%3d hits): %8.1f us\n", found, listing);
  std::printf("reading 1 MB in 32 KB pieces:   %8.1f us (%.0f MB/s)\n", reading, 1.0 / (reading / 1e6));
  std::printf("erase of a file, synced:        %8.1f us\n", erasing);
  std::printf("16 MB FAT16, %3d chosen files deleted: %8.1f us each (%.1f us of processor time: %.1f in the program,"
              " %.1f in the kernel), %.2f s in all\n",
              deleted, deleting, userEach + systemEach, userEach, systemEach, deleting * 500 / 1e6);
  Sh("rm -rf " + dir);
  return 0;
}
