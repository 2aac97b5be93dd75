// A FAT drive over a 1.44 MB image (needs mkfs.fat and mtools): nothing is
// cached between calls, so every call reads the medium again. Prints the
// time of a volume-label search, of a search over a full root directory
// (224 entries), of reading a 1 MB file, and of an erase (synced).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/dos/dos.h"
#include "platform/setup/host_layers.h"

using namespace znr;
using Clock = std::chrono::steady_clock;

namespace {

int Sh(const std::string& cmd) { return std::system(cmd.c_str()); }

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
  std::printf("volume-label search:            %8.1f us\n", label);
  std::printf("search over the root (%3d hits): %8.1f us\n", found, listing);
  std::printf("reading 1 MB in 32 KB pieces:   %8.1f us (%.0f MB/s)\n", reading, 1.0 / (reading / 1e6));
  std::printf("erase of a file, synced:        %8.1f us\n", erasing);
  Sh("rm -rf " + dir);
  return 0;
}
