/*
 * Turns a DOS attribute byte into the text kept on the host and back, leaving the output untouched
 * when parsing fails.
 */
#include "platform/dos/attrib_xattr.h"

#include <cstdio>
#include <cstdlib>

namespace znr::dos {

std::string AttribXattrText(uint8_t attr) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", attr);
  return buf;
}

bool ParseAttribXattr(const char* value, size_t size, uint8_t& attr) {
  std::string text(value, size);
  while (!text.empty() && (text.back() == '\0' || text.back() == '\n')) text.pop_back();
  if (text.empty()) return false;
  char* end = nullptr;
  // Base 0 also reads a leading 0 as octal: "010" gives 8.
  unsigned long n = std::strtoul(text.c_str(), &end, 0);
  if (*end != '\0' || n > 0xFF) return false;
  attr = uint8_t(n);
  return true;
}

}  // namespace znr::dos
