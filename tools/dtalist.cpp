// dtalist: lists the entries of catalog databases (*.DTA) as text, one line
// per entry: file name and volume label as stored, size in bytes, and the
// date as the system decodes it. Reads only; never writes a database.
//
//   dtalist FILE.DTA [FILE.DTA ...]
//
// Control characters in names and labels (NUL in labels, for instance) are
// shown as "."; other characters are code page 437, shown as UTF-8.
// Exit code 0, or 1 when a file cannot be read or ends in an incomplete record.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "catalog/catalog_record.h"
#include "platform/terminal/cp437.h"

namespace {

std::string Shown(const std::string& stored, size_t width) {
  std::string printable;
  for (unsigned char c : stored) printable += (c < 32 || c == 127) ? '.' : char(c);
  std::string out = znr::platform::Cp437ToUtf8(printable);
  if (stored.size() < width) out.append(width - stored.size(), ' ');
  return out;
}

bool List(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "dtalist: %s: cannot be opened\n", path);
    return false;
  }
  std::printf("%s\n", path);
  std::printf("  %-12s  %-11s  %11s  %s\n", "name", "label", "size", "date");
  uint8_t raw[znr::kCatalogRecordSize];
  unsigned long count = 0;
  for (;;) {
    in.read(reinterpret_cast<char*>(raw), sizeof raw);
    std::streamsize got = in.gcount();
    if (got == 0) break;
    if (got < std::streamsize(sizeof raw)) {
      std::fprintf(stderr, "dtalist: %s: incomplete last record (%ld bytes) after %lu entries\n", path, long(got),
                   count);
      return false;
    }
    const znr::CatalogRecord r = znr::DecodeCatalogRecord(raw);
    const znr::CatalogDate d = znr::DecodeCatalogDate(r.packedDate);
    std::printf("  %s  %s  %11d  %04d-%02d-%02d\n", Shown(r.fileName, 12).c_str(), Shown(r.volumeLabel, 11).c_str(),
                int(r.fileSize), int(d.year), int(d.month), int(d.day));
    ++count;
  }
  std::printf("  %lu entries\n", count);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("dtalist (znr) %s\n", ZNR_VERSION);
    return 0;
  }
  if (argc < 2 || std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0) {
    std::fprintf(argc < 2 ? stderr : stdout,
                 "usage: dtalist FILE.DTA [FILE.DTA ...]\n"
                 "Lists the entries of catalog databases: name, volume label, size, date.\n"
                 "  -h, --help     show this text\n"
                 "  --version      show the version\n");
    return argc < 2 ? 1 : 0;
  }
  bool ok = true;
  for (int i = 1; i < argc; ++i) ok = List(argv[i]) && ok;
  return ok ? 0 : 1;
}
