/*
 * Prepares text for display through the platform's locale helpers.
 */
#include "tool_text.h"

#include <cstdio>

#include "platform/runtime/host_settings.h"
#include "platform/terminal/locale_text.h"

namespace znr::tools {

std::string ShownDosText(std::string_view dosText) {
  // Read once, at the first call; later changes to the environment have no effect.
  static const std::string locale = rt::ReadHostSettings(rt::ProcessEnvironment()).settings.locale;
  return platform::DosTextForHost(dosText, locale);
}

std::string ShownHostText(std::string_view hostText) { return platform::OneLineText(hostText); }

void Notice(std::string_view program, std::string_view text) {
  // Only the text is filtered; the program name goes out as given.
  const std::string line = std::string(program) + ": " + ShownHostText(text) + "\n";
  std::fputs(line.c_str(), stderr);
}

}  // namespace znr::tools
