// The quarantine: a host directory (ZNR_QUARANTINE) that keeps a copy of
// every file before it is erased from a diskette, so that it can be put
// back (tools/znrundo.cpp).
//
//   DIR/<label>/NAME.EXT        the bytes of the first copy of NAME.EXT
//   DIR/<label>/NAME.EXT~2      a later copy of the same name (never over one)
//   DIR/<label>/manifest.tsv    one line per copy, tab-separated:
//       stored name, DOS name, size, date (YYYY-MM-DD), time (HH:MM:SS),
//       attributes (0x..), volume label, database short name, time of the copy
//
// <label> is the diskette's volume label without its trailing blanks;
// characters a host name cannot hold ("/", "%", controls, a leading ".")
// are written as "%" and two hex digits. The copies are upper case and the
// manifest's name lower case, so no DOS name can take its place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace znr {

inline constexpr const char* kManifestName = "manifest.tsv";

struct QuarantineEntry {
  std::string storedName;  // inside the label's directory
  std::string dosName;     // "NAME.EXT"
  uint32_t size = 0;
  uint16_t date = 0;  // DOS packed
  uint16_t time = 0;
  uint8_t attr = 0;
  std::string label;     // as the diskette has it, trailing blanks cut
  std::string database;  // the catalog database's short name
  std::string copiedAt;  // ISO 8601 local time
};

// The directory of a label's copies under the quarantine directory.
std::string QuarantineDirectory(const std::string& root, const std::string& label);

// Keeps bytes as a new copy (storedName and copiedAt are filled in). The
// copy, its manifest line and the directories that hold them have reached
// the disk when this returns true; on false nothing of the copy is left
// and why says what failed.
bool StoreInQuarantine(const std::string& root, QuarantineEntry& entry, const std::string& bytes,
                       std::string& why);

// The manifest of a label, in the order the copies were made; an empty
// list when the label has none. False with why when it cannot be read.
bool ReadManifest(const std::string& root, const std::string& label, std::vector<QuarantineEntry>& out,
                  std::string& why);
// The bytes of one copy; false with why when they cannot be read or their
// length is not the size the manifest gives.
bool ReadQuarantinedCopy(const std::string& root, const QuarantineEntry& entry, std::string& bytes,
                         std::string& why);

// The manifest line of an entry (without its line end), and back.
std::string ManifestLine(const QuarantineEntry& entry);
bool ParseManifestLine(const std::string& line, QuarantineEntry& out);

}  // namespace znr
