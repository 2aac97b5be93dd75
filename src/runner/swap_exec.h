// Runs a child program while the program's memory image waits in swap storage.
//
// The image is the run-time heap from its base (the swap marker) up to its
// top. While the child runs, those pages are given back to the host and made
// inaccessible, so the child really gets the memory and a stray touch of the
// image faults instead of reading stale bytes; afterwards the image is copied
// back and the caller goes on as if nothing had moved. Everything the runner
// touches while the image is away (its state, the command, the messages)
// lies outside the heap.
#pragma once

#include <cstdint>
#include <string_view>

namespace znr {

// Called by SwapExec at fixed points: stage 0 before the swap-out, stage 1
// (interactive command interpreter only) with the kilobytes it will get,
// stage 2 after the child when a command ran or the result is not 0, stage 3
// last.
using SwapStatusProc = void (*)(uint8_t stage, uint16_t value);

// command: a program path, optionally followed by a blank and its
// parameters; with useShell, a command for the command interpreter named by
// COMSPEC; empty for an interactive command interpreter. swapFileName empty
// forbids a swap file. Result: 0 the child ran; a DOS error code when it
// could not be started (2, 3, 5, 8, 10, 11); 1 the swap-out was abandoned
// and nothing ran; -5 no swap storage could be had and nothing ran.
int16_t SwapExec(std::string_view command, bool useShell, SwapStatusProc status, std::string_view swapFileName);

// Starts the program that the DOS path names with the command tail (as
// built, with its leading blank) the way SwapExec does once the memory is
// away: a DOS executable in the emulated PC, a host program as itself; but
// without a swap, for companions that keep no image. 0 when it ran, else
// the DOS error code.
uint16_t RunProgram(std::string_view dosPath, std::string_view tail);

// The messages on standard error around the swap; off after start-up.
void SetSwapMessages(bool on);

// The procedure through which the re-cataloguing call runs the catalog
// program: SwapExec after start-up; tests put their own in its place.
using SwapExecProc = int16_t (*)(std::string_view command, bool useShell, SwapStatusProc status,
                                 std::string_view swapFileName);
SwapExecProc CatalogExec();
void SetCatalogExec(SwapExecProc proc);

// Start-up settings of the runner and its swap storage: extended memory on,
// hidden swap file, messages off, the XMS driver looked for, the release of
// swap storage chained into the exit procedures, SwapExec bound for the
// re-cataloguing call.
void InitRunner();

}  // namespace znr
