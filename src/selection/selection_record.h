// One entry of the selection file: 25 bytes.
//
//   0  1  fileName length     1 12 fileName characters
//  13  1  volumeLabel length 14 11 volumeLabel characters
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace znr {

constexpr uint32_t kSelectionRecordSize = 25;

struct SelectionRecord {
  std::string fileName;     // at most 12 characters, no blanks
  std::string volumeLabel;  // at most 11 characters, as the catalog has it
};

// Characters beyond a length are not defined and not looked at; a length
// byte larger than its field yields the whole field.
SelectionRecord DecodeSelectionRecord(const uint8_t* bytes);
// Bytes beyond each string's length are written as zeros.
void EncodeSelectionRecord(const SelectionRecord& record, uint8_t* bytes);

// NUL to blank, padded with blanks to 11, upper case, cut to 11.
std::string NormalizeVolumeLabel(std::string_view label);
// A label as the mount prompt shows it (normalised) with its trailing blanks
// cut: the form the journal and the notices outside the screen use.
std::string ShownLabel(std::string_view label);

}  // namespace znr
