#include "platform/terminal/renderer.h"

#include "platform/terminal/cp437.h"

namespace znr::platform {
namespace {
// DOS colour order (black, blue, green, cyan, red, magenta, brown, grey) to
// ANSI order (black, red, green, yellow, blue, magenta, cyan, white).
constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// ASCII stand-ins where the terminal cannot show Unicode.
constexpr char kAsciiLow[] = " @@****.*o***!!*><|!PS_|^v><L-^v";  // 0..31
constexpr char kAsciiHigh[] =                                     // 128..255
    "CueaaaaceeeiiiAAEaAooouuyOUcLYPf"   // 128..159: accented letters, currency
    "aiounNao?--%%!<>"                   // 160..175
    ".:#" "|" "++++++" "|" "+++++++++" "-" "++++++++" "=" "+++++++++++++" "#####"  // 176..223: shades, lines, blocks
    "aBGpSsutFTOd8fen=+><()/~o..vn2# ";  // 224..255: Greek, mathematics
static_assert(sizeof(kAsciiLow) - 1 == 32);
static_assert(sizeof(kAsciiHigh) - 1 == 128);

}  // namespace

std::string SgrFor(uint8_t attr, const TerminalCapabilities& caps) {
  int fg = attr & 0x0F;
  int bg = (attr >> 4) & 0x07;
  std::string s = "\x1b[0";
  if (attr & 0x80) s += ";5";
  if (caps.colours == 0) {
    // What a monochrome adapter makes of the attribute byte; a coloured
    // background (a warning box) shows as reverse video too, so it stands
    // out as it does in colour. Black on black stays invisible.
    if (bg != 0) s += ";7";
    else if ((fg & 7) == 1) s += ";4";
    else if (fg == 0) s += ";8";
    if (fg & 8) s += ";1";
    return s + 'm';
  }
  bool bright = fg >= 8;
  if (bright && caps.colours < 16) s += ";1";
  s += ';';
  s += std::to_string((bright && caps.colours >= 16 ? 90 : 30) + kAnsi[fg & 7]);
  s += ';';
  s += std::to_string(40 + kAnsi[bg]);
  s += 'm';
  return s;
}

void AppendGlyph(std::string& out, uint8_t ch, bool unicode) {
  if (unicode) {
    AppendUtf8(out, Cp437ToUnicode(ch));
  } else if (ch < 32) {
    out += kAsciiLow[ch];
  } else if (ch < 127) {
    out += char(ch);
  } else if (ch == 127) {
    out += '^';
  } else {
    out += kAsciiHigh[ch - 128];
  }
}

void AppendCursorTo(std::string& out, int row1, int col1) {
  out += "\x1b[";
  out += std::to_string(row1);
  out += ';';
  out += std::to_string(col1);
  out += 'H';
}

void ScreenRenderer::Invalidate() {
  last_.reset();
  ForgetCursor();
  cursorShown_ = -1;
}

void ScreenRenderer::ForgetCursor() {
  row_ = col_ = -1;
  attr_ = -1;
}

bool ScreenRenderer::Render(const VideoState& video, std::string& out) {
  bool full = !last_.has_value();
  if (full) {
    out += "\x1b[0m\x1b[H\x1b[2J";
    row_ = col_ = 0;
    attr_ = -1;
  }
  bool hidden = false;
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kCols; ++c) {
      const Cell& cell = video.At(r, c);
      if (!full && (*last_)[size_t(r) * kCols + size_t(c)] == cell) continue;
      if (!hidden && cursorShown_ != 0) {
        // No cursor wandering over the screen while it is drawn.
        out += "\x1b[?25l";
        cursorShown_ = 0;
      }
      hidden = true;
      if (r != row_ || c != col_) AppendCursorTo(out, r + 1, c + 1);
      if (cell.attr != attr_) {
        out += SgrFor(cell.attr, caps_);
        attr_ = cell.attr;
      }
      AppendGlyph(out, cell.ch, caps_.unicode);
      row_ = r;
      col_ = c + 1;
      // After the last column terminals differ (pending wrap or not): the
      // position is taken as unknown, so the next cell gets a cursor move.
      if (col_ == kCols) row_ = col_ = -1;
    }
  }
  last_ = video.cells;
  bool visible = !video.cursorHidden && video.cursorRow >= 0 && video.cursorRow < kRows &&
                 video.cursorCol >= 0 && video.cursorCol < kCols;
  if (visible) {
    if (video.cursorRow != row_ || video.cursorCol != col_) {
      AppendCursorTo(out, video.cursorRow + 1, video.cursorCol + 1);
      row_ = video.cursorRow;
      col_ = video.cursorCol;
    }
    if (cursorShown_ != 1) {
      out += "\x1b[?25h";
      cursorShown_ = 1;
    }
  } else if (cursorShown_ != 0) {
    out += "\x1b[?25l";
    cursorShown_ = 0;
  }
  return full;
}

}  // namespace znr::platform
