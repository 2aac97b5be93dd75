// The per-diskette cost of a DOS catalog program: SwapExec around the test
// catalog program (tests/support/dos/catalog.asm with SEEN and REWRITE,
// assembled with nasm) run by the DOS runner on a full 1.44 MB diskette
// image of 100 files and a database of 2000 records, as the re-cataloguing
// call runs it after each diskette. It prints the median of the whole call
// and of its parts: the Node.js process with the emulator package loaded
// (measured alone), the emulator's start-up, the autoexec with the program
// (from the emulator's start to the program's end) and reading the drives
// back; the rest is the host side (the job, the image copy, the write-back).
// The first diskette of a run and the later ones are shown apart (the
// median of the later ones), as a ZNR run calls the program once per
// diskette. For scale, the same call for a DOS program that ends at once,
// and for one that prints 20 000 lines (tests/support/dos/endings.asm).
//
//   dos_child [diskettes]      (default 20)
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/heap/heap.h"
#include "platform/runtime/host_settings.h"
#include "platform/setup/host_layers.h"
#include "platform/terminal/console_device.h"
#include "platform/terminal/virtual_console.h"
#include "runner/dos_child.h"
#include "runner/swap_exec.h"

using namespace znr;

namespace {
using Clock = std::chrono::steady_clock;

int Shell(const std::string& command) { return std::system(command.c_str()); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(2, std::atoi(argv[1])) : 20;
  if (Shell("command -v nasm >/dev/null && command -v node >/dev/null") != 0 ||
      access(ZNR_SOURCE_DIR "/tools/dosrun/node_modules/emulators/package.json", R_OK) != 0) {
    std::printf("dos_child: needs nasm, node and the DOS runner's packages (scripts/deps.sh); nothing measured\n");
    return 0;
  }
  char tmpl[] = "/tmp/znr-bench-dos-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  std::string c = dir + "/c";
  mkdir(c.c_str(), 0755);
  mkdir((c + "/CAT").c_str(), 0755);
  mkdir((c + "/WORK").c_str(), 0755);
  if (Shell("nasm -f bin -DSEEN -DREWRITE -o " + c + "/CAT/ORBINAX.EXE " ZNR_SOURCE_DIR "/tests/support/dos/catalog.asm") != 0 ||
      Shell("nasm -f bin -DCOM -o " + c + "/CAT/NOTHING.COM " ZNR_SOURCE_DIR "/tests/support/dos/catalog.asm") != 0 ||
      Shell("nasm -f bin -DLINES=20000 -o " + c + "/CAT/LINES.COM " ZNR_SOURCE_DIR "/tests/support/dos/endings.asm") != 0)
    return 1;
  // A full diskette: 100 files of 14 000 bytes.
  std::string image = dir + "/disk.img";
  std::string files = dir + "/files";
  mkdir(files.c_str(), 0755);
  for (int i = 0; i < 100; ++i) WriteFile(files + "/F" + std::to_string(i) + ".DAT", std::string(14000, char('a' + i % 26)));
  if (Shell("mkfs.fat -C -n BENCHDISK " + image + " 1440 >/dev/null && MTOOLS_SKIP_CHECK=1 mcopy -i " + image + " " +
            files + "/* ::") != 0)
    return 1;
  // 2000 records of 101 bytes (their contents do not matter to the cost).
  WriteFile(c + "/CAT/DEMO.DTA", std::string(2000 * 101, '\0'));
  WriteFile(c + "/WORK/ZNR$$FIL.DSK", std::string(25 * 200, '\0'));

  dos::Environment env = {{"ZNR_DRIVE_C", c}, {"ZNR_DRIVE_A", image}, {"ORBBASE", "C:\\CAT"}};
  rt::HostSettings host = rt::ReadHostSettings(env).settings;
  // The later diskettes are timed on the kept PC.
  SetDosChildHostSettings({host.dosPath, host.dosRunner, host.dosTimeoutSeconds, true});
  setup::ConfigureDrives(host, env, c + "/WORK");
  platform::SetConsole(std::make_unique<platform::VirtualConsole>());
  heap::Init(heap::kDefaultKb * 1024);
  heap::GetMem(200 * 1024);
  InitRunner();
  SetDosChildSettings({'A', true, {}});

  std::vector<double> node, total, call, startup, program, readBack, nothing;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    Shell("cd " ZNR_SOURCE_DIR "/tools/dosrun && node -e 'require(\"emulators\")'");
    node.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());

    WriteFile(c + "/CAT/DEMO.DTA", std::string(2000 * 101, '\0'));
    t0 = Clock::now();
    int16_t result = SwapExec("C:\\CAT\\ORBINAX.EXE  /CATALOG /NW /NP /A: /FDEMO", false, nullptr, "ZNR$$SWP.DSK");
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    const DosChildOutcome& o = LastDosChildOutcome();
    if (result != 0 || o.kind != DosChildOutcome::Kind::kExited || o.filesWritten != 2) {
      std::printf("dos_child: the run failed (result %d, %u files written) %s\n", result, o.filesWritten, o.text.c_str());
      return 1;
    }
    call.push_back(ms);
    total.push_back(o.totalMs);
    startup.push_back(o.startupMs);
    program.push_back(o.programMs);
    readBack.push_back(o.readBackMs);
    // (The outcome is that of the last DOS child: read before the next one.)
    t0 = Clock::now();
    SwapExec("C:\\CAT\\NOTHING.COM", false, nullptr, "ZNR$$SWP.DSK");
    nothing.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  auto t0 = Clock::now();
  SwapExec("C:\\CAT\\LINES.COM", false, nullptr, "ZNR$$SWP.DSK");
  double lines = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  unsigned linesProgram = LastDosChildOutcome().programMs;

  // The first diskette alone, the later ones by their median.
  auto later = [](const std::vector<double>& v) { return Median(std::vector<double>(v.begin() + 1, v.end())); };
  std::printf("DOS catalog program per diskette (1.44 MB image, 100 files, 2000-record database), %d diskettes:\n",
              runs);
  std::printf("                                               first    later (median)\n");
  auto row = [&](const char* what, const std::vector<double>& v) {
    std::printf("  %-44s %6.0f ms %6.0f ms\n", what, v.front(), later(v));
  };
  std::vector<double> hostSide(call.size());
  for (size_t i = 0; i < call.size(); ++i) hostSide[i] = call[i] - total[i];
  row("whole call (SwapExec)", call);
  row("DOS runner process, as the host saw it", total);
  row("  of which Node.js with the emulator loaded", node);
  row("  emulator start-up, up to the program", startup);
  row("  the program", program);
  row("  reading the drives back", readBack);
  row("host side (job, image copy, write-back)", hostSide);
  row("for scale: a DOS program that ends at once", nothing);
  std::printf("  a DOS program printing 20 000 lines          %6.0f ms (its program phase %u ms)\n", lines, linesProgram);
  double whole = later(call);
  std::printf("  target: at most 5000 ms per diskette: %s\n", whole <= 5000 ? "met" : "NOT met");
  std::printf("  later diskettes at most 300 ms each: %s\n", whole <= 300 ? "met" : "NOT met");
  Shell("rm -rf " + dir);
  return 0;
}
