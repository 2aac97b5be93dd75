#include "platform/terminal/keyboard.h"

#include <map>

#include "platform/terminal/console_device.h"

namespace znr::platform {
namespace {
std::map<uint8_t, std::function<void()>> hostKeys;
int pendingCode = -1;  // a key read ahead by KeyAvailable, not yet delivered
int pendingScan = -1;  // second code of an extended key not yet delivered
}  // namespace

void RegisterHostKey(uint8_t scan, std::function<void()> action) { hostKeys[scan] = std::move(action); }
void ClearHostKeys() {
  hostKeys.clear();
  pendingCode = -1;
  pendingScan = -1;
}

bool KeyAvailable() {
  // Host keys typed ahead are handled here: they are no key the program
  // could read, and must not make a type-ahead flush wait for the next one.
  while (pendingCode < 0 && pendingScan < 0 && !hostKeys.empty() && Console().KeyWaiting()) {
    int c = Console().ReadKey();
    if (c != 0) {
      pendingCode = c;
      break;
    }
    int scan = Console().ReadKey();
    pendingCode = 0;
    if (scan == kInputEnded) break;
    auto it = hostKeys.find(uint8_t(scan));
    if (it == hostKeys.end()) {
      pendingScan = scan;
      break;
    }
    pendingCode = -1;
    it->second();
  }
  return pendingCode >= 0 || pendingScan >= 0 || Console().KeyWaiting();
}

int NextKey() {
  if (pendingCode >= 0) {
    int c = pendingCode;
    pendingCode = -1;
    return c;
  }
  if (pendingScan >= 0) {
    int c = pendingScan;
    pendingScan = -1;
    return c;
  }
  for (;;) {
    Console().Present(Video());
    int c = Console().ReadKey();
    if (c != 0 || hostKeys.empty()) return c;
    int scan = Console().ReadKey();
    if (scan == kInputEnded) return 0;
    auto it = hostKeys.find(uint8_t(scan));
    if (it == hostKeys.end()) {
      pendingScan = scan;
      return 0;
    }
    it->second();
  }
}

}  // namespace znr::platform
