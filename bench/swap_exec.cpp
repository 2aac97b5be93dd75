// SwapExec around a child that ends at once (/bin/true), with heap images of
// 512 KB and 16 MB, through EMS, XMS and the swap file, against starting the
// same child without swapping. For scale it also times the bare work of a
// swap: two copies of the image at memory speed (out to a resident buffer
// and back), or one sequential write and read of the image in 32 KB blocks;
// each once with the image staying resident ("copy") and once with its pages
// given back to the host in between and faulted in again ("given back"),
// which is what the swap must do for the child to get the memory. Then a
// child reports the parent's resident memory while it runs (expanded memory
// is memory of the process itself: there the image moves, and the parent's
// resident memory stays as it was).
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

double Median(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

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
  setup::ConfigureDrives({{"ZNR_DRIVE_C", dir}}, dir);
  InitRunner();
  // The child is a copy of /bin/true in the work directory: a catalog
  // program's directory is small, and opening a program in a directory of
  // thousands of names would be timed as part of every swap.
  const std::string childPath = dir + "/TRUE";
  {
    std::ifstream in("/bin/true", std::ios::binary);
    std::ofstream out(childPath, std::ios::binary);
    out << in.rdbuf();
  }
  chmod(childPath.c_str(), 0755);
  const std::string child = "C:\\TRUE";
  host::ChildProgram plain;
  plain.path = childPath;

  double emsRatio = 0;
  std::printf("%-6s %-8s %10s %10s %10s | %-10s %8s %11s\n", "medium", "image", "SwapExec", "no swap", "swap cost",
              "bare work", "copy", "given back");
  for (uint32_t size : {512u * 1024, 16u * 1024 * 1024}) {
    FillHeap(size);
    uint8_t* image = heap::Base();
    size_t pages = (size + host::PageSize() - 1) / host::PageSize() * host::PageSize();
    std::vector<uint8_t> copy(size);
    auto memoryWork = [&](bool giveBack) {
      return MedianMs(1, [&] {
        std::memcpy(copy.data(), image, size);
        if (giveBack) host::ReleaseImagePages(image, pages), host::RestoreImagePages(image, pages);
        std::memcpy(image, copy.data(), size);
      });
    };
    std::string refFile = dir + "/REFERENC.DAT";
    auto fileWork = [&](bool giveBack) {
      return MedianMs(1, [&] {
        int fd = open(refFile.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        for (uint32_t at = 0; at < size; at += 32768) (void)!write(fd, image + at, std::min(32768u, size - at));
        if (giveBack) host::ReleaseImagePages(image, pages), host::RestoreImagePages(image, pages);
        lseek(fd, 0, SEEK_SET);
        for (uint32_t at = 0; at < size; at += 32768) (void)!read(fd, image + at, std::min(32768u, size - at));
        close(fd);
        unlink(refFile.c_str());
      });
    };
    // One round times each thing once, so that every figure of a size sees
    // the same load and the same state of the caches; each swapped start is
    // paired with a plain one.
    enum { kMemoryCopy, kMemoryGiven, kFileCopy, kFileGiven, kWorks };
    std::vector<double> work[kWorks], swapped[std::size(kMedia)], unswapped[std::size(kMedia)];
    for (int i = 0; i < runs; ++i) {
      work[kMemoryCopy].push_back(memoryWork(false));
      work[kMemoryGiven].push_back(memoryWork(true));
      work[kFileCopy].push_back(fileWork(false));
      work[kFileGiven].push_back(fileWork(true));
      for (size_t k = 0; k < std::size(kMedia); ++k) {
        UseMedium(kMedia[k]);
        int16_t result = 0;
        unswapped[k].push_back(MedianMs(1, [&] { host::RunChild(plain); }));
        swapped[k].push_back(MedianMs(1, [&] { result = SwapExec(child, false, nullptr, "ZNR$$SWP.DSK"); }));
        if (result != 0) {
          std::fprintf(stderr, "SwapExec through %s gave %d\n", kMedia[k].name, result);
          return 1;
        }
      }
    }
    for (size_t k = 0; k < std::size(kMedia); ++k) {
      const Medium& m = kMedia[k];
      double swapMs = Median(swapped[k]), plainMs = Median(unswapped[k]);
      bool file = std::strcmp(m.name, "file") == 0;
      double copyMs = Median(work[file ? kFileCopy : kMemoryCopy]), givenMs = Median(work[file ? kFileGiven : kMemoryGiven]);
      std::printf("%-6s %5u KB %10.3f %10.3f %10.3f | %-10s %8.3f %11.3f\n", m.name, size / 1024, swapMs, plainMs,
                  swapMs - plainMs, file ? "write+read" : "2 x memcpy", copyMs, givenMs);
      if (std::strcmp(m.name, "EMS") == 0) emsRatio = (swapMs - plainMs) / givenMs;
    }
  }
  std::printf("(milliseconds, median of %d runs)\n", runs);
  std::printf("EMS, 16384 KB: the swap costs %.2f times its floor (2 x memcpy into pages given back)\n", emsRatio);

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
  unlink(childPath.c_str());
  unlink((dir + "/RSS").c_str());
  rmdir(dir.c_str());
  return 0;
}
