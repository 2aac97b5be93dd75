// SwapExec around a child that ends at once (/bin/true), with heap images of
// 512 KB and 16 MB, through EMS, XMS and the swap file, against starting the
// same child without swapping. For scale it also times the bare work of a
// swap: two copies of the image at memory speed (out to a resident buffer
// and back), or one sequential write and read of the image in 32 KB blocks;
// each once with the image staying resident ("copy") and once with its pages
// given back to the host in between and faulted in again ("given back"),
// which is what the swap must do for the child to get the memory. Then a
// child reports the parent's resident memory while it runs.
//
//   swap_exec [runs]      (default 20; the swap file goes to a temporary directory)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/setup/host_layers.h"
#include "platform/ems/ems.h"
#include "platform/heap/heap.h"
#include "platform/xms/xms.h"
#include "runner/host_child.h"
#include "runner/swap_exec.h"
#include "runner/swap_storage.h"

using namespace znr;

namespace {
using Clock = std::chrono::steady_clock;

double MedianMs(int runs, const std::function<void()>& body) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    body();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

long RssKb(const std::string& statusText) {
  std::istringstream in(statusText);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct Medium {
  const char* name;
  uint32_t emsKb, xmsKb;
};
const Medium kMedia[] = {{"EMS", 32768, 0}, {"XMS", 0, 32768}, {"file", 0, 0}};

void UseMedium(const Medium& m) {
  ems::Install(m.emsKb);
  xms::Install(m.xmsKb);
  DetectXmsDriver();
}

// The heap arena with its top size bytes above its base, every page touched.
void FillHeap(uint32_t size) {
  heap::Init(size + 65536);
  uint8_t* p = static_cast<uint8_t*>(heap::GetMem(size));
  for (uint32_t i = 0; i < size; ++i) p[i] = uint8_t(i * 13 + (i >> 12));
}
}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  char dirTemplate[] = "/tmp/znr-swapbench.XXXXXX";
  std::string dir = mkdtemp(dirTemplate);
  setup::ConfigureDrives({{"ZNR_DRIVE_C", dir}, {"ZNR_DRIVE_B", "/"}}, dir);
  InitRunner();
  const std::string child = "B:\\bin\\true";
  host::ChildProgram plain;
  plain.path = "/bin/true";

  std::printf("%-6s %-8s %10s %10s %10s | %-10s %8s %11s\n", "medium", "image", "SwapExec", "no swap", "swap cost",
              "bare work", "copy", "given back");
  for (uint32_t size : {512u * 1024, 16u * 1024 * 1024}) {
    FillHeap(size);
    uint8_t* image = heap::Base();
    size_t pages = (size + host::PageSize() - 1) / host::PageSize() * host::PageSize();
    std::vector<uint8_t> copy(size);
    auto memoryWork = [&](bool giveBack) {
      return MedianMs(runs, [&] {
        std::memcpy(copy.data(), image, size);
        if (giveBack) host::ReleaseImagePages(image, pages), host::RestoreImagePages(image, pages);
        std::memcpy(image, copy.data(), size);
      });
    };
    std::string refFile = dir + "/REFERENC.DAT";
    auto fileWork = [&](bool giveBack) {
      return MedianMs(runs, [&] {
        int fd = open(refFile.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        for (uint32_t at = 0; at < size; at += 32768) (void)!write(fd, image + at, std::min(32768u, size - at));
        if (giveBack) host::ReleaseImagePages(image, pages), host::RestoreImagePages(image, pages);
        lseek(fd, 0, SEEK_SET);
        for (uint32_t at = 0; at < size; at += 32768) (void)!read(fd, image + at, std::min(32768u, size - at));
        close(fd);
        unlink(refFile.c_str());
      });
    };
    double memoryCopy = memoryWork(false), memoryGiven = memoryWork(true);
    double fileCopy = fileWork(false), fileGiven = fileWork(true);
    for (const Medium& m : kMedia) {
      UseMedium(m);
      // Each swapped start is paired with a plain one, so both see the same load.
      int16_t result = 0;
      std::vector<double> swapped, unswapped;
      for (int i = 0; i < runs; ++i) {
        unswapped.push_back(MedianMs(1, [&] { host::RunChild(plain); }));
        swapped.push_back(MedianMs(1, [&] { result = SwapExec(child, false, nullptr, "ZNR$$SWP.DSK"); }));
      }
      std::sort(swapped.begin(), swapped.end());
      std::sort(unswapped.begin(), unswapped.end());
      double swapMs = swapped[swapped.size() / 2], plainMs = unswapped[unswapped.size() / 2];
      if (result != 0) {
        std::fprintf(stderr, "SwapExec through %s gave %d\n", m.name, result);
        return 1;
      }
      bool file = std::strcmp(m.name, "file") == 0;
      std::printf("%-6s %5u KB %10.3f %10.3f %10.3f | %-10s %8.3f %11.3f\n", m.name, size / 1024, swapMs, plainMs,
                  swapMs - plainMs, file ? "write+read" : "2 x memcpy", file ? fileCopy : memoryCopy,
                  file ? fileGiven : memoryGiven);
    }
  }
  std::printf("(milliseconds, median of %d runs)\n", runs);

  // Resident memory of the parent while the child runs, 16 MB image.
  std::string script = dir + "/RSS.SH";
  {
    std::ofstream out(script);
    out << "#!/bin/sh\ngrep '^VmRSS' /proc/$PPID/status > " << dir << "/RSS\n";
  }
  chmod(script.c_str(), 0755);
  std::printf("\n%-6s %-8s %16s %16s %12s\n", "medium", "image", "RSS before KB", "RSS child KB", "drop KB");
  for (const Medium& m : kMedia) {
    UseMedium(m);
    const uint32_t size = 16u * 1024 * 1024;
    FillHeap(size);
    long before = RssKb(ReadFile("/proc/self/status"));
    SwapExec("C:\\RSS.SH", false, nullptr, "ZNR$$SWP.DSK");
    long during = RssKb(ReadFile(dir + "/RSS"));
    std::printf("%-6s %5u KB %16ld %16ld %12ld\n", m.name, size / 1024, before, during, before - during);
  }
  ems::Install(0);
  xms::Install(0);
  unlink(script.c_str());
  unlink((dir + "/RSS").c_str());
  rmdir(dir.c_str());
  return 0;
}
