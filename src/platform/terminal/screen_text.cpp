/*
 * Reads a frame's characters and ignores their attributes, giving either one row's raw bytes or
 * the whole screen converted through AppendGlyph.
 */
#include "platform/terminal/screen_text.h"

#include "platform/terminal/renderer.h"

namespace znr::platform {

std::string RowText(const VideoState& video, int row1, int col1, int width) {
  std::string out;
  // Columns past the right edge are left out: col1 75 with width 10 gives six characters.
  for (int c = col1; c < col1 + width && c <= kCols; ++c) out += char(video.At(row1 - 1, c - 1).ch);
  return out;
}

std::string RowText(const VideoState& video, int row1) { return RowText(video, row1, 1, kCols); }

std::string ScreenAsPlainText(const VideoState& video, bool unicode, std::string_view lineEnd) {
  std::string out;
  // Stays -1 on a blank screen, so not even one lineEnd is written.
  int lastRow = -1;
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kCols; ++c)
      if (video.At(r, c).ch != ' ' && video.At(r, c).ch != 0) lastRow = r;
  for (int r = 0; r <= lastRow; ++r) {
    int end = kCols;
    while (end > 0 && (video.At(r, end - 1).ch == ' ' || video.At(r, end - 1).ch == 0)) --end;
    for (int c = 0; c < end; ++c) AppendGlyph(out, video.At(r, c).ch, unicode);
    out += lineEnd;
  }
  return out;
}

}  // namespace znr::platform
