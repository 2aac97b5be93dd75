// Signals from outside while ZNR owns the terminal.
//
// SIGTERM, SIGHUP, SIGINT and SIGQUIT give the terminal back (the emergency
// undo steps of the terminal console, when one is active), erase the swap
// file when one is held, leave every other file as it is, so an interrupted
// removal can be restarted, and end the process by the signal's default
// action. With no terminal console (pipes) they just erase the swap file and
// end the process. SIGTSTP gives the terminal back as well, then stops the
// process; SIGCONT (after SIGTSTP or SIGSTOP) and SIGWINCH are noted for the
// console, which takes the terminal again and redraws.
#pragma once

namespace znr::platform {

class UndoStack;

// Installs the handlers once; later calls do nothing.
void InstallTerminalSignalHandlers();
// Called first when an ending signal arrives (the run's journal records the
// end); it may use only calls that are safe in a signal handler. Null: none.
using EndingSignalHook = void (*)(int signal);
void SetEndingSignalHook(EndingSignalHook hook);
// The exit code with which an ending signal ends the process; -1 (the
// default) ends it by the signal's own default action.
void SetEndingSignalExitCode(int code);
// A host file that an ending signal erases before the process ends (the
// swap file, which no later run would use); null or empty for none. The
// path is copied; one longer than the host allows is not kept.
void SetEmergencyErase(const char* hostPath);
// The undo steps an ending signal unwinds and a stop replays; null for none.
void SetEmergencyUndo(UndoStack* undo);
UndoStack* EmergencyUndo();
// While a child program runs in the foreground it gets SIGINT and SIGQUIT
// from the keyboard as well; ZNR then leaves them to the child.
void SetChildRunning(bool running);
// A descriptor that becomes readable when the window size changed or the
// process was continued (for poll), -1 before the handlers are installed.
int SignalWakeFd();
// True once after each change of the window size; empties SignalWakeFd.
bool TakeResize();
// True once after the process was continued; empties SignalWakeFd.
bool TakeContinue();

}  // namespace znr::platform
