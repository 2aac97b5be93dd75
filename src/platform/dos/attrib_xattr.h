// The DOS attributes that a host file system has no bit for (hidden,
// system, archive), kept in one extended attribute of the host file as a
// text such as "0x22": "0x" and two upper-case hex digits. Read back, any
// number the C library reads with base 0 is taken ("34", "0x22", "0x2a").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace znr::dos {

// The name of the extended attribute.
inline constexpr const char kAttribXattrName[] = "user.DOSATTRIB";

// The text of the attribute byte (all eight bits; callers mask first).
std::string AttribXattrText(uint8_t attr);
// The attribute byte of a value as read (size bytes, no NUL needed); false
// for a value that is no number from 0 to 255.
bool ParseAttribXattr(const char* value, size_t size, uint8_t& attr);

}  // namespace znr::dos
