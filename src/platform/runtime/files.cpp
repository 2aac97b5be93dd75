/*
 * Keeps a byte position for each open file and moves data between callers and DOS through two
 * in-memory buffers. Reads are served from a block fetched at the position, and a bufferFill of 0
 * marks that block as useless. After BufferWrites, records gather in pending, which must be one
 * unbroken run from pendingStart and goes to DOS before a read, a truncation, a write elsewhere or
 * the close. Since seeking changes only the position, the block transfers seek the DOS handle
 * themselves first.
 */
#include "platform/runtime/files.h"

#include <algorithm>
#include <cstring>

#include "platform/dos/dos.h"

namespace znr::rt {
namespace {
uint8_t fileMode = 2;
constexpr uint32_t kReadAhead = 65536;
constexpr uint32_t kWriteBehind = 65536;

uint16_t OpenCommon(File& f, bool create, uint8_t access, uint32_t recordSize, bool text) {
  if (f.isOpen) Close(f);
  uint16_t h = 0;
  uint16_t e = create ? dos::Create(f.name, 0, h) : dos::Open(f.name, access, h);
  if (e) return e;
  uint32_t end = 0;
  if (!create) {
    // Seeking to the end yields the length, which Eof and ReadLine rely on; the second seek goes
    // back to the start. If either fails, the handle is closed and f stays closed.
    if (uint16_t s = dos::Seek(h, 0, 2, end)) { dos::Close(h); return s; }
    uint32_t zero;
    if (uint16_t s = dos::Seek(h, 0, 0, zero)) { dos::Close(h); return s; }
  }
  f.handle = h;
  f.isOpen = true;
  f.isText = text;
  // Size 0 becomes 1, so a record always moves the position.
  f.recordSize = recordSize ? recordSize : 1;
  f.position = 0;
  f.size = end;
  f.bufferStart = 0;
  f.bufferFill = 0;
  f.writeBehind = false;
  f.pending.clear();
  return 0;
}

// Gives the kept records to DOS at their offset; they are gone from the
// buffer whatever the result.
uint16_t WritePending(File& f) {
  if (f.pending.empty()) return 0;
  const uint32_t want = uint32_t(f.pending.size());
  uint32_t pos, written = 0;
  uint16_t e = dos::Seek(f.handle, f.pendingStart, 0, pos);
  if (!e) e = dos::Write(f.handle, f.pending.data(), want, written);
  f.pending.clear();
  if (e) return e;
  return written == want ? 0 : kShortWrite;
}

// Makes the byte at the file position available in the buffer.
uint16_t Fill(File& f) {
  // The block is allocated at the first read, so a file that is only written never carries it.
  if (f.buffer.size() != kReadAhead) f.buffer.assign(kReadAhead, 0);
  uint32_t pos;
  if (uint16_t e = dos::Seek(f.handle, f.position, 0, pos)) return e;
  uint32_t got = 0;
  if (uint16_t e = dos::Read(f.handle, f.buffer.data(), kReadAhead, got)) return e;
  f.bufferStart = f.position;
  f.bufferFill = got;
  return 0;
}
}  // namespace

uint8_t FileMode() { return fileMode; }
void SetFileMode(uint8_t mode) { fileMode = mode; }

void Assign(File& f, std::string_view name) {
  if (f.isOpen) Close(f);
  f = File{};
  f.name = std::string(name);
}

uint16_t Reset(File& f, uint32_t recordSize) { return OpenCommon(f, false, fileMode, recordSize, false); }
uint16_t Rewrite(File& f, uint32_t recordSize) { return OpenCommon(f, true, 2, recordSize, false); }

uint16_t ReadRecord(File& f, void* record) {
  if (!f.isOpen) return kFileNotOpen;
  if (uint16_t e = WritePending(f)) return e;
  uint32_t need = f.recordSize;
  uint8_t* out = static_cast<uint8_t*>(record);
  while (need > 0) {
    if (f.position < f.bufferStart || f.position >= f.bufferStart + f.bufferFill) {
      if (uint16_t e = Fill(f)) return e;
      // Nothing at the position means the end of the file. A partial last record also ends here,
      // with its bytes already copied and the position moved past them.
      if (f.bufferFill == 0) return kReadPastEnd;
    }
    uint32_t at = f.position - f.bufferStart;
    // A record may straddle two blocks: 100 bytes at position 65500 take 36 from the first block,
    // then 64 from the one filled at 65536.
    uint32_t n = std::min(need, f.bufferFill - at);
    std::memcpy(out, f.buffer.data() + at, n);
    out += n;
    need -= n;
    f.position += n;
  }
  return 0;
}

void BufferWrites(File& f) {
  if (!f.isOpen) return;
  f.writeBehind = true;
  // The room for one extra record is needed because the size is checked only after a record is
  // appended.
  f.pending.reserve(kWriteBehind + f.recordSize);
}

uint16_t WriteRecord(File& f, const void* record) {
  if (!f.isOpen) return kFileNotOpen;
  if (f.writeBehind) {
    // With three 128-byte records kept from offset 0, a write at 384 extends the run, but one at
    // 1280 sends the run to DOS first.
    if (!f.pending.empty() && f.position != f.pendingStart + f.pending.size())
      if (uint16_t e = WritePending(f)) return e;
    if (f.pending.empty()) f.pendingStart = f.position;
    const uint8_t* bytes = static_cast<const uint8_t*>(record);
    f.pending.insert(f.pending.end(), bytes, bytes + f.recordSize);
    f.bufferFill = 0;  // the read-ahead no longer shows the file
    f.position += f.recordSize;
    f.size = std::max(f.size, f.position);
    return f.pending.size() >= kWriteBehind ? WritePending(f) : 0;
  }
  uint32_t pos;
  if (uint16_t e = dos::Seek(f.handle, f.position, 0, pos)) return e;
  uint32_t written = 0;
  if (uint16_t e = dos::Write(f.handle, record, f.recordSize, written)) return e;
  f.bufferFill = 0;  // the read-ahead no longer shows the file
  f.position += written;
  f.size = std::max(f.size, f.position);
  return written == f.recordSize ? 0 : kShortWrite;
}

uint16_t Seek(File& f, uint32_t record) {
  if (!f.isOpen) return kFileNotOpen;
  f.position = record * f.recordSize;
  return 0;
}

uint16_t Truncate(File& f) {
  if (!f.isOpen) return kFileNotOpen;
  // Records written after the cut could lengthen the file again.
  if (uint16_t e = WritePending(f)) return e;
  uint32_t pos, written = 0;
  if (uint16_t e = dos::Seek(f.handle, f.position, 0, pos)) return e;
  if (uint16_t e = dos::Write(f.handle, nullptr, 0, written)) return e;
  f.size = f.position;
  f.bufferFill = 0;
  return 0;
}

bool Eof(const File& f) { return !f.isOpen || f.position >= f.size; }

uint16_t Close(File& f) {
  if (!f.isOpen) return kFileNotOpen;
  // The handle must still be open for this. The file counts as closed whatever the result, and an
  // error here outranks one from the DOS close.
  uint16_t pending = WritePending(f);
  f.isOpen = false;
  f.bufferFill = 0;
  f.writeBehind = false;
  uint16_t closed = dos::Close(f.handle);
  return pending ? pending : closed;
}

uint16_t ResetText(File& f) { return OpenCommon(f, false, 0, 1, true); }
uint16_t RewriteText(File& f) { return OpenCommon(f, true, 2, 1, true); }

uint16_t ReadLine(File& f, std::string& line) {
  if (!f.isOpen) return kFileNotOpen;
  std::string out;
  // Tells a blank line, which is a valid result, from having no bytes left. A last line without a
  // line end is also returned.
  bool any = false;
  for (;;) {
    if (f.position >= f.size) break;
    uint8_t c;
    if (uint16_t e = ReadRecord(f, &c)) return e;
    any = true;
    if (c == '\n') break;
    // Moving to the end makes Eof true and the next ReadLine return kReadPastEnd, even if bytes
    // follow the mark.
    if (c == 0x1A) { f.position = f.size; break; }  // Ctrl-Z ends a DOS text file
    out += char(c);
  }
  if (!any) return kReadPastEnd;
  if (!out.empty() && out.back() == '\r') out.pop_back();
  line = out;
  return 0;
}

uint16_t WriteLine(File& f, std::string_view line) {
  if (!f.isOpen) return kFileNotOpen;
  if (uint16_t e = WritePending(f)) return e;
  std::string data(line);
  data += "\r\n";
  uint32_t written = 0;
  if (uint16_t e = dos::Write(f.handle, data.data(), uint32_t(data.size()), written)) return e;
  f.position += written;
  f.size = std::max(f.size, f.position);
  return written == data.size() ? 0 : kShortWrite;
}

}  // namespace znr::rt
