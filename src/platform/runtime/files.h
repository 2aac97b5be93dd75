// Files as the run-time offers them: record files and text files over the
// DOS handles. Every operation returns its I/O result (0 when it worked, a
// DOS error code, or 100 for reading past the end / 101 for a short write).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace znr::rt {

constexpr uint16_t kReadPastEnd = 100;
constexpr uint16_t kShortWrite = 101;
constexpr uint16_t kFileNotOpen = 103;

// Access mode of Reset for record files: 0 read only, 2 read and write.
uint8_t FileMode();
void SetFileMode(uint8_t mode);

struct File {
  std::string name;
  uint16_t handle = 0;
  bool isOpen = false;
  bool isText = false;
  uint32_t recordSize = 128;
  uint32_t position = 0;  // byte offset of the next record
  uint32_t size = 0;      // file length in bytes
  // read-ahead buffer (records are read in large blocks, not one call each)
  std::vector<uint8_t> buffer;
  uint32_t bufferStart = 0;  // file offset of buffer[0]
  uint32_t bufferFill = 0;
  // write-behind buffer (BufferWrites): records written one after another,
  // not yet given to DOS, from file offset pendingStart on
  bool writeBehind = false;
  std::vector<uint8_t> pending;
  uint32_t pendingStart = 0;
};

void Assign(File& f, std::string_view name);
// Opens an existing file with the file mode (record files) or read only (text).
uint16_t Reset(File& f, uint32_t recordSize);
// Creates the file anew (an existing one is truncated), for reading and writing.
uint16_t Rewrite(File& f, uint32_t recordSize);
uint16_t ReadRecord(File& f, void* record);
uint16_t WriteRecord(File& f, const void* record);
// For bulk writes of an open file: from now on records written one after
// another are kept and given to DOS in large blocks; a read, a truncation, a
// write elsewhere and the close write them first. The failure of such a
// block is the result of the call that writes it (a WriteRecord, or Close),
// so Close's result must be checked.
void BufferWrites(File& f);
// Moves to a record number (record files).
uint16_t Seek(File& f, uint32_t record);
// Cuts the file at its position (a DOS write of no bytes).
uint16_t Truncate(File& f);
bool Eof(const File& f);
uint16_t Close(File& f);

uint16_t ResetText(File& f);
uint16_t RewriteText(File& f);
// Reads one line without its end (CR LF or LF); 100 at the end of the file.
uint16_t ReadLine(File& f, std::string& line);
uint16_t WriteLine(File& f, std::string_view line);  // appends CR LF

}  // namespace znr::rt
