#include "platform/terminal/screen_text.h"

#include <vector>

#include "platform/terminal/cp437.h"

namespace znr::platform {

std::string RowText(const VideoState& video, int row1, int col1, int width) {
  std::string out;
  for (int c = col1; c < col1 + width && c <= kCols; ++c) out += char(video.At(row1 - 1, c - 1).ch);
  return out;
}

std::string RowText(const VideoState& video, int row1) { return RowText(video, row1, 1, kCols); }

uint8_t AttrAt(const VideoState& video, int row1, int col1) { return video.At(row1 - 1, col1 - 1).attr; }

std::string ScreenAsText(const VideoState& video) {
  std::vector<std::string> rows;
  for (int r = 1; r <= kRows; ++r) {
    std::string t = RowText(video, r);
    while (!t.empty() && (t.back() == ' ' || t.back() == 0)) t.pop_back();
    rows.push_back(Cp437ToUtf8(t));
  }
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  std::string out;
  for (auto& r : rows) out += r + "\n";
  return out;
}

}  // namespace znr::platform
