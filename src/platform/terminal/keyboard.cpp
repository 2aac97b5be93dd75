#include "platform/terminal/keyboard.h"

#include <map>

#include "platform/terminal/console_device.h"

namespace znr::platform {
namespace {
std::map<uint8_t, std::function<void()>> hostKeys;
int pendingScan = -1;  // second code of an extended key not yet delivered
}  // namespace

void RegisterHostKey(uint8_t scan, std::function<void()> action) { hostKeys[scan] = std::move(action); }
void ClearHostKeys() {
  hostKeys.clear();
  pendingScan = -1;
}

bool KeyAvailable() { return pendingScan >= 0 || Console().KeyWaiting(); }

int NextKey() {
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
