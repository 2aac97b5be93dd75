/*
 * Packs a selection entry into its 25-byte file form and unpacks it again, cutting by the same
 * field widths both ways, and gives volume labels their compared and shown forms.
 */
#include "selection/selection_record.h"

#include <algorithm>
#include <cstring>

#include "console/strings.h"
#include "platform/dos/names.h"

namespace znr {

SelectionRecord DecodeSelectionRecord(const uint8_t* bytes) {
  SelectionRecord r;
  r.fileName.assign(reinterpret_cast<const char*>(bytes + 1), std::min<size_t>(bytes[0], 12));
  // The second field starts at byte 13, so a label length byte of 200 is cut to 11 and the read
  // ends at byte 24, the last of the record.
  r.volumeLabel.assign(reinterpret_cast<const char*>(bytes + 14), std::min<size_t>(bytes[13], 11));
  return r;
}

void EncodeSelectionRecord(const SelectionRecord& record, uint8_t* bytes) {
  std::memset(bytes, 0, kSelectionRecordSize);
  size_t n = std::min<size_t>(record.fileName.size(), 12);
  bytes[0] = uint8_t(n);
  std::memcpy(bytes + 1, record.fileName.data(), n);
  size_t l = std::min<size_t>(record.volumeLabel.size(), 11);
  bytes[13] = uint8_t(l);
  std::memcpy(bytes + 14, record.volumeLabel.data(), l);
}

std::string NormalizeVolumeLabel(std::string_view label) { return dos::LabelComparedForm(label); }

std::string ShownLabel(std::string_view label) {
  std::string shown = NormalizeVolumeLabel(label);
  while (!shown.empty() && shown.back() == ' ') shown.pop_back();
  return shown;
}

}  // namespace znr
