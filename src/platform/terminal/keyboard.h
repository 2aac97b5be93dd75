// Key input as the program reads it, with keys that the host layers keep
// for themselves (such as the diskette changer's key): those never reach
// the program.
#pragma once

#include <cstdint>
#include <functional>

namespace znr::platform {

// Waits for the next key code the program may see; kInputEnded at the end.
int NextKey();
bool KeyAvailable();
// An extended key (0 followed by scan) that the host layers handle.
void RegisterHostKey(uint8_t scan, std::function<void()> action);
void ClearHostKeys();

}  // namespace znr::platform
