#include "removal/recatalog.h"

#include <array>
#include <string>

#include "app/core/run_settings.h"
#include "console/screen.h"
#include "console/strings.h"
#include "platform/dos/dos.h"
#include "platform/heap/heap.h"
#include "runner/dos_child.h"
#include "runner/swap_exec.h"

namespace znr {
namespace {
constexpr uint32_t kScreenBytes = 80 * 25 * 2;
constexpr size_t kMaxParameters = 127;
constexpr size_t kMaxCommandLine = 255;
const ScreenArea kWholeScreen{1, 1, 80, 25};

// Where the screen goes when the heap cannot give its buffer: kept outside
// the heap, so the screen still comes back as it was.
std::array<uint8_t, kScreenBytes> fallbackScreen;

// The options the catalog program needs for an unattended run, each added
// once: the search ignores case, the parameter string keeps its own.
void AddCatalogOptions(RunSettings& run) {
  std::string params = run.catalogParameters;
  for (const char* option : {"/CATALOG", "/NW", "/NP"}) {
    if (UpperCase(params).find(option) != std::string::npos) continue;
    params = (params + " " + option).substr(0, kMaxParameters);
  }
  run.catalogParameters = params;
}

std::string BuildCommandLine(const RunSettings& run) {
  std::string line = AddBackslash(dos::GetEnv("ORBBASE").value_or(""));
  line += "ORBINAX.EXE ";
  line += run.catalogParameters.str();
  line += " /" + run.diskDrive.str().substr(0, 2);
  line += " /F" + run.databaseShortName.str();
  return line.substr(0, kMaxCommandLine);
}
}  // namespace

void RunCatalogProgram() {
  RunSettings& run = Settings();
  uint8_t* buffer = static_cast<uint8_t*>(heap::GetMem(kScreenBytes));
  SaveScreenArea(kWholeScreen, buffer ? buffer : fallbackScreen.data());
  NormalCursor();
  SetForeground(7);
  if (!run.manualMode) AddCatalogOptions(run);
  std::string command = BuildCommandLine(run);
  // A DOS catalog program sees the diskette drive; it cannot be reached by
  // a user, so with /MANUAL it is not started.
  SetDosChildSettings({run.diskDrive.str().empty() ? '\0' : run.diskDrive.str()[0], !run.manualMode});
  // What the child gives back is not acted upon: the removal pass goes on.
  if (SwapExecProc exec = CatalogExec()) exec(command, false, nullptr, kSwapFileName);
  RefreshVideoState();
  while (KeyWaiting()) GetKey();
  SetForeground(7);
  HideCursor();
  RestoreScreenArea(kWholeScreen, buffer ? buffer : fallbackScreen.data());
  if (buffer) heap::FreeMem(buffer, kScreenBytes);
}

}  // namespace znr
