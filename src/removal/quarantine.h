// The quarantine: a host directory (ZNR_QUARANTINE) that keeps a copy of
// every file before it is erased from a diskette, so that it can be put
// back (tools/znrundo.cpp).
//
//   DIR/<label>/NAME.EXT        the bytes of the first copy of NAME.EXT (its
//                               name in UTF-8, control bytes and "/" as \xNN)
//   DIR/<label>/NAME.EXT~2      a later copy of the same name (never over one)
//   DIR/<label>/manifest.tsv    one line per copy, tab-separated:
//       stored name, DOS name, size, date (YYYY-MM-DD), time (HH:MM:SS),
//       attributes (0xNN), volume label, database short name, time of the
//       copy, volume serial (8 hex digits, "-" for a medium without one)
//
// <label> is the diskette's label in the form ZNR compares labels in, as a
// host name (dos::LabelFolderName): two diskettes that ZNR tells apart never
// share a folder. Every field of a manifest line is written by the field
// codec of ZNR's line files (platform/terminal/field_text.h), so a label or
// name with tabs, line feeds or code page 437 characters reads back byte for
// byte. A line of the earlier form (nine fields, no serial, not escaped) is
// still read.
//
// A line is appended whole and synced before the erase, or the file is not
// erased: a failed append is cut back to the last whole line, and a
// manifest that does not end in a line feed (a crash mid-append) gets one
// before the next line. The copies are upper case and the manifest's name
// lower case, so no DOS name can take its place.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace znr {

inline constexpr const char* kManifestName = "manifest.tsv";

struct QuarantineEntry {
  std::string storedName;  // inside the label's directory
  std::string dosName;     // "NAME.EXT", DOS bytes
  uint32_t size = 0;
  uint16_t date = 0;  // DOS packed
  uint16_t time = 0;
  uint8_t attr = 0;
  std::string label;     // as the diskette has it, trailing blanks cut
  std::string database;  // the catalog database's short name
  std::string copiedAt;  // ISO 8601 local time
  bool hasSerial = false;  // the medium's volume serial, where it has one
  uint32_t serial = 0;
};

// The directory of a label's copies under the quarantine directory.
std::string QuarantineDirectory(const std::string& root, const std::string& label);

// The bytes of the file being kept, piece by piece: up to capacity bytes
// into buffer, got 0 at the end; false with why when they cannot be read.
using CopySource = std::function<bool(char* buffer, size_t capacity, size_t& got, std::string& why)>;
// The bytes of a kept copy, piece by piece; false with why to stop.
using CopySink = std::function<bool(const char* data, size_t size, std::string& why)>;

// Keeps the source's bytes as a new copy (storedName and copiedAt are
// filled in), streamed through a fixed buffer. The copy, its manifest line
// and the directories that hold them have reached the disk when this
// returns true; on false nothing of the copy is left, the manifest is as
// it was, and why says what failed. A source that gives another number of
// bytes than entry.size fails.
bool StoreInQuarantine(const std::string& root, QuarantineEntry& entry, const CopySource& source,
                       std::string& why);

// What the quarantine holds for one label.
struct ManifestContents {
  std::vector<QuarantineEntry> entries;  // the readable lines, in the order of the copies
  std::vector<std::string> problems;     // "line N: why" for each line that cannot be read
  std::vector<std::string> unlisted;     // copy files that no readable line names
};
// The manifest of a label and the files beside it; empty when the label
// has none. False with why when the manifest cannot be read at all (not a
// regular file, a read error).
bool ReadManifest(const std::string& root, const std::string& label, ManifestContents& out, std::string& why);

// Streams one copy into the sink; false with why when it cannot be read,
// or its length is not the size the manifest gives (checked before the
// first byte reaches the sink, and again at the end).
bool CopyFromQuarantine(const std::string& root, const QuarantineEntry& entry, const CopySink& sink,
                        std::string& why);

// The labels (compared form) that have a folder in the quarantine.
std::vector<std::string> QuarantineLabels(const std::string& root);

// The moment of an entry's copiedAt ("2026-12-20T09:30:00+01:00") in
// seconds since the epoch; false for another form.
bool CopyMoment(const std::string& copiedAt, long& seconds);

// Removes the copies of a label made before `before` (seconds since the
// epoch) with their manifest lines; lines that cannot be read stay as they
// are. The manifest is replaced whole (written, synced, renamed) before a
// copy is removed, so a crash leaves at worst copies no line names.
// purged: the entries removed. False with why when the manifest cannot be
// rewritten; nothing is removed then.
bool PurgeQuarantine(const std::string& root, const std::string& label, long before,
                     std::vector<QuarantineEntry>& purged, std::string& why);

// The manifest line of an entry (without its line end), and back; why says
// which field is wrong.
std::string ManifestLine(const QuarantineEntry& entry);
bool ParseManifestLine(const std::string& line, QuarantineEntry& out, std::string& why);

}  // namespace znr
