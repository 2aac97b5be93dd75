#include "runner/swap_exec.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/drives/changer.h"
#include "platform/heap/heap.h"
#include "platform/runtime/exit_chain.h"
#include "platform/terminal/console_device.h"
#include "runner/dos_child.h"
#include "runner/host_child.h"
#include "runner/swap_storage.h"

namespace znr {
namespace {
constexpr size_t kMaxCommand = 255;
constexpr size_t kMaxSwapFileName = 79;
constexpr size_t kMaxPart = 127;
constexpr size_t kMaxExecPath = 63;  // the EXEC call's program name
constexpr size_t kMaxExecTail = 126;  // the EXEC call's command tail

bool messagesOn = true;
SwapExecProc catalogExec = nullptr;

const std::string kSwappingOut = "Swapping out...";
const std::string kSwappedOut = "\r" + std::string(15, ' ') + "\r";
const std::string kSwappingIn = "\r\nSwapping in...";
const std::string kSwappedIn = "\r" + std::string(14, ' ') + "\r";

void Message(const std::string& text) {
  if (messagesOn) host::WriteStandardError(text);
}

std::vector<std::string> SplitAtBlanks(std::string_view tail) {
  std::vector<std::string> words;
  size_t pos = 0;
  while (pos < tail.size()) {
    size_t start = tail.find_first_not_of(" \t", pos);
    if (start == std::string_view::npos) break;
    size_t end = tail.find_first_of(" \t", start);
    if (end == std::string_view::npos) end = tail.size();
    words.emplace_back(tail.substr(start, end - start));
    pos = end;
  }
  return words;
}

// The EXEC call: loads the program that the DOS path names and runs it
// with the command tail. 0 when it ran, else the DOS error code.
uint16_t LoadAndExecute(std::string_view dosPath, std::string_view tail) {
  std::string path(dosPath.substr(0, kMaxExecPath));
  std::string_view args = tail.substr(0, kMaxExecTail);
  if (path.empty()) return dos::kFileNotFound;
  uint16_t handle = 0;
  if (uint16_t e = dos::Open(path, dos::kReadOnly, handle)) return e;
  char magic[4] = {};
  uint32_t got = 0;
  uint16_t readError = dos::Read(handle, magic, sizeof magic, got);
  dos::Close(handle);
  if (readError != dos::kOk) return readError;
  // A DOS executable runs in the emulated PC of the DOS runner, which is
  // then the host child in its place.
  if (IsDosExecutable(path, magic, got)) return RunDosChild(path, args);
  host::ChildProgram child;
  // A program on a drive without host files (a disk image) cannot be started.
  if (dos::HostPathOf(path, child.path) != dos::kOk) return dos::kBadFormat;
  child.args = SplitAtBlanks(args);
  // The child configures its drives from its environment: a changer letter
  // starts there with the image that is in the drive now.
  for (const auto& [name, value] : drives::WithChangerState(dos::EnvironmentTable()))
    child.environment.push_back(name + "=" + value);
  // The child starts in the current directory of the current drive.
  std::string cwd = std::string(1, dos::CurrentDrive()) + ":" + dos::CurrentDirectory(dos::CurrentDrive());
  if (dos::HostPathOf(cwd + "\\", child.workingDirectory) != dos::kOk) child.workingDirectory.clear();
  platform::Console().ReleaseForChild();
  uint16_t result = host::RunChild(child);
  platform::Console().ReclaimAfterChild();
  // The child had the terminal (and perhaps its title): the changer's status
  // is shown again, as the medium in the drive tells it now.
  if (drives::HasChanger()) platform::Console().HostStatus(drives::ChangerStatus());
  return result;
}

// The part of the runner that works while the image is away: from the
// swap-out to the swap-in it touches nothing in the heap.
int16_t ExecSwapped(const std::string& path, const std::string& tail, uint32_t swapSize) {
  int16_t result = 1;
  uint8_t* image = heap::Base();
  // The image's pages, rounded out to whole pages (the rest of the last page
  // lies above the heap top and holds nothing).
  size_t page = host::PageSize();
  size_t length = std::min<size_t>((size_t(swapSize) + page - 1) / page * page, heap::ArenaSize());
  host::IgnoreBreak();
  Message(kSwappingOut);
  if (SwapOut(image, swapSize)) {
    Message(kSwappedOut);
    if (host::ReleaseImagePages(image, length)) result = int16_t(LoadAndExecute(path, tail));
    // The memory block back to its size; without it the image has no place.
    if (!host::RestoreImagePages(image, length)) rt::Terminate(1);
    Message(kSwappingIn);
    SwapIn(image, swapSize);
    Message(kSwappedIn);
  }
  host::RestoreBreak();
  return result;
}
}  // namespace

int16_t SwapExec(std::string_view command, bool useShell, SwapStatusProc status, std::string_view swapFileName) {
  std::string cmd(command.substr(0, kMaxCommand));
  std::string swapName(swapFileName.substr(0, kMaxSwapFileName));
  host::SetChildReturnCode(0);
  ForgetDosChildOutcome();
  if (!AllocateSwapStorage(heap::Top(), swapName)) return -5;
  if (cmd.empty()) useShell = true;

  std::string path, params;
  if (!useShell) {
    size_t blank = cmd.find(' ');
    path = cmd.substr(0, blank);
    if (blank != std::string::npos) params = cmd.substr(blank);
  } else {
    path = dos::GetEnv("COMSPEC").value_or("");
    if (!cmd.empty()) params = "/C " + cmd;
  }
  path.resize(std::min(path.size(), kMaxPart));
  params.resize(std::min(params.size(), kMaxPart));

  if (status) status(0, 0);
  if (cmd.empty() && status) {
    // Kilobytes the interpreter gets, in the 16-bit arithmetic of the
    // paragraph counts.
    uint16_t paragraphs = uint16_t((heap::End() - heap::Base()) / 16);
    status(1, uint16_t(uint16_t(paragraphs - 1 - 240) / 64));
  }
  // The heap cannot grow while the child runs. (The child gets the signal
  // handling the program found at its start, as a DOS child gets the
  // interrupt vectors of the system's start: see host::RunChild.)
  uint8_t* heapEnd = heap::End();
  heap::SetEnd(heap::Top());
  int16_t result = ExecSwapped(path, params, uint32_t(SwapStorage().swapSize));
  heap::SetEnd(heapEnd);
  if (status) {
    if (!cmd.empty() || result != 0) status(2, 0);
    status(3, 0);
  }
  ReleaseSwapStorage();
  return result;
}

uint16_t RunProgram(std::string_view dosPath, std::string_view tail) { return LoadAndExecute(dosPath, tail); }

void SetSwapMessages(bool on) { messagesOn = on; }

SwapExecProc CatalogExec() { return catalogExec; }
void SetCatalogExec(SwapExecProc proc) { catalogExec = proc; }

void InitRunner() {
  swapSettings.UseXms = true;
  swapSettings.HiddenSwapFile = true;
  InitSwapStorage();
  DetectXmsDriver();
  SetSwapMessages(false);
  SetCatalogExec(&SwapExec);
}

}  // namespace znr
