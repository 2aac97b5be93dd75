/*
 * Encodes records one by one into a string and writes that string out in one go, so tests on bytes
 * and tests on files get the same data. Layouts come from the record encoders and decoders, not
 * from here.
 */
#include "catalog_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "catalog/catalog_record.h"

namespace znr::test {

std::string CatalogBytes(const std::vector<CatalogEntry>& entries) {
  std::string out;
  for (size_t k = 0; k < entries.size(); ++k) {
    const CatalogEntry& e = entries[k];
    CatalogRecord r;
    // The filler depends on position and record number, so neighbouring bytes differ: byte 3 of
    // record 2 gets 0xA5 ^ 3 ^ 2 = 0xA4.
    for (size_t i = 0; i < r.raw.size(); ++i) r.raw[i] = uint8_t(0xA5 ^ i ^ k);
    r.fileName = e.name;
    r.volumeLabel = e.label;
    r.fileSize = e.size;
    // A set packedDate is stored even when it is 0. The entry's index serves as a running number
    // below 100000.
    r.packedDate = e.packedDate ? *e.packedDate : EncodeCatalogDate(e.year, e.month, e.day, int(k % 100000));
    uint8_t bytes[kCatalogRecordSize];
    EncodeCatalogRecord(r, bytes);
    out.append(reinterpret_cast<const char*>(bytes), kCatalogRecordSize);
  }
  return out;
}

namespace {
void WriteFile(const std::string& hostPath, const std::string& bytes) {
  std::ofstream f(hostPath, std::ios::binary | std::ios::trunc);
  f << bytes;
}
}  // namespace

void WriteCatalog(const std::string& hostPath, const std::vector<CatalogEntry>& entries) {
  WriteFile(hostPath, CatalogBytes(entries));
}

std::string SelectionBytes(const std::vector<SelectionRecord>& records) {
  std::string out;
  for (const auto& r : records) {
    uint8_t bytes[kSelectionRecordSize];
    EncodeSelectionRecord(r, bytes);
    out.append(reinterpret_cast<const char*>(bytes), kSelectionRecordSize);
  }
  return out;
}

void WriteSelectionFile(const std::string& hostPath, const std::vector<SelectionRecord>& records) {
  WriteFile(hostPath, SelectionBytes(records));
}

std::vector<SelectionRecord> ReadSelectionFile(const std::string& hostPath) {
  std::ifstream f(hostPath, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  const std::string bytes = ss.str();
  std::vector<SelectionRecord> out;
  // A file that cannot be opened reads as empty and gives no records.
  for (size_t at = 0; at + kSelectionRecordSize <= bytes.size(); at += kSelectionRecordSize)
    out.push_back(DecodeSelectionRecord(reinterpret_cast<const uint8_t*>(bytes.data() + at)));
  return out;
}

void WriteCatalogProgram(const std::string& hostPath, int exitCode) {
  ::unlink(hostPath.c_str());
  // The temporary stream closes at the end of this statement; Linux refuses to execute a file
  // still open for writing.
  std::ofstream(hostPath) << "#!/bin/sh\nexit " << exitCode << "\n";
  ::chmod(hostPath.c_str(), 0755);
}

}  // namespace znr::test
