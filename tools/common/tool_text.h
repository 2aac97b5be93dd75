// What the companion programs show the user, in the locale's character set
// and one line per message, as znr's own notices are: a name can neither
// split a line nor send a control sequence to the terminal.
#pragma once

#include <string>
#include <string_view>

namespace znr::tools {

// DOS text (file names, volume labels, DOS paths and command lines) in the
// locale the environment names (LC_ALL, LC_CTYPE, LANG): code page 437 in
// that character set, control characters as \xNN.
std::string ShownDosText(std::string_view dosText);
// Host text (host paths, host file names, messages) for one line: control
// characters as \xNN, the rest as it is.
std::string ShownHostText(std::string_view hostText);
// "PROGRAM: TEXT" and a line end on standard error, TEXT as ShownHostText.
void Notice(std::string_view program, std::string_view text);

}  // namespace znr::tools
