/*
 * Turns a byte stream into a grid of cells, one byte at a time, so a sequence or a UTF-8 character
 * may be split between calls of Feed. Feed's state machine sends printable characters to Put and
 * finished control sequences to Csi, which passes colours and attributes on to Sgr. Sgr changes
 * only the pen; Put stamps the pen into the cell it writes. Unknown input is added to the error
 * list and parsing goes on, so a test should look at errors() as well as at the cells.
 */
#include "terminal_model.h"

#include <cstdlib>

#include "platform/terminal/virtual_console.h"

namespace znr::test {
namespace {
constexpr int kDos[8] = {0, 4, 2, 6, 1, 5, 3, 7};  // ANSI colour to DOS colour

// The added ";" closes the last field. An empty field becomes -1, so "1;;5" gives 1, -1, 5 and an
// empty string gives a single -1.
std::vector<int> Numbers(const std::string& params) {
  std::vector<int> out;
  std::string cur;
  for (char c : params + ";") {
    if (c == ';') {
      out.push_back(cur.empty() ? -1 : std::atoi(cur.c_str()));
      cur.clear();
    } else {
      cur += c;
    }
  }
  return out;
}

}  // namespace

TerminalModel::TerminalModel(int rows, int cols) : rows_(rows), cols_(cols), grid_(size_t(rows) * size_t(cols)) {}

uint8_t TerminalModel::Cp437At(int row0, int col0) const {
  char32_t ch = At(row0, col0).ch;
  if (ch == U' ') return 32;
  for (int c = 1; c < 256; ++c)
    if (platform::Cp437ToUnicode(uint8_t(c)) == ch) return uint8_t(c);
  return 0;
}

uint8_t TerminalModel::AttrAt(int row0, int col0, bool boldIsBright) const {
  const ModelCell& c = At(row0, col0);
  if (c.fg < 0 || c.bg < 0) return 0xFF;
  // Example: bold ANSI red (1) on blue (4) with boldIsBright gives 4 | 8 = 12 for the foreground
  // and 1 << 4 for the background, together 0x1C; blink makes it 0x9C. A bright background keeps
  // only its base colour, since bit 7 is taken by blink.
  int fg = kDos[c.fg & 7] | ((c.fg >= 8 || (boldIsBright && c.bold)) ? 8 : 0);
  int bg = kDos[c.bg & 7];
  return uint8_t(fg | (bg << 4) | (c.blink ? 0x80 : 0));
}

std::string TerminalModel::RowText(int row0) const {
  std::string out;
  for (int c = 0; c < cols_; ++c) platform::AppendUtf8(out, At(row0, c).ch);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

void TerminalModel::Feed(std::string_view bytes) {
  for (unsigned char b : bytes) {
    // Tested ahead of the state switch so that it works in the middle of any sequence or
    // character. The text in seq_ may stay, because the next sequence that collects text clears it
    // first.
    if (b == 0x18) {  // CAN: whatever sequence was under way is cancelled
      state_ = State::kGround;
      utf8Left_ = 0;
      continue;
    }
    switch (state_) {
      case State::kGround:
        // Each continuation byte adds six bits: E2 94 80 starts with 2, becomes 0x94, then 0x2500,
        // and only then is put on the grid.
        if (utf8Left_ > 0) {
          if ((b & 0xC0) == 0x80) {
            utf8_ = (utf8_ << 6) | (b & 0x3F);
            if (--utf8Left_ == 0) Put(utf8_);
            continue;
          }
          // The unfinished character is dropped, but the byte that broke it is still handled below
          // as a fresh one.
          errors_.push_back("broken UTF-8");
          utf8Left_ = 0;
        }
        if (b == 0x1B) {
          state_ = State::kEscape;
        } else if (b == '\r') {
          col_ = 0;
          pendingWrap_ = false;
        } else if (b == '\n') {
          LineFeed();
        } else if (b == '\a') {
          ++bells;
        } else if (b < 0x20 || b == 0x7F) {
          errors_.push_back("control byte " + std::to_string(b));
        } else if (b < 0x80) {
          Put(b);
        } else if (b >= 0xC0 && b < 0xE0) {
          utf8_ = b & 0x1F;
          utf8Left_ = 1;
        } else if (b >= 0xE0 && b < 0xF0) {
          utf8_ = b & 0x0F;
          utf8Left_ = 2;
        } else {
          errors_.push_back("bad UTF-8 lead");
        }
        break;
      case State::kEscape:
        if (b == '[') {
          state_ = State::kCsi;
          seq_.clear();
        } else if (b == ']') {
          state_ = State::kOsc;
          seq_.clear();
        } else if (b == '(') {
          state_ = State::kCharset;
        } else if (b == '\\') {
          state_ = State::kGround;  // a string terminator on its own
        } else {
          errors_.push_back(std::string("ESC ") + char(b));
          state_ = State::kGround;
        }
        break;
      case State::kCharset:
        state_ = State::kGround;
        break;
      case State::kCsi:
        if (b >= 0x40 && b <= 0x7E) {
          state_ = State::kGround;
          Csi(char(b), seq_);
        } else {
          seq_ += char(b);
        }
        break;
      case State::kOsc:
        if (b == '\a') {
          state_ = State::kGround;
        } else if (b == 0x1B) {
          state_ = State::kOscEscape;
          continue;
        } else {
          seq_ += char(b);
          continue;
        }
        // After BEL the state is already kGround, so the check for the backslash is skipped and
        // both endings share the title code. After ESC the loop has moved on, and the next byte
        // enters at kOscEscape.
        [[fallthrough]];
      case State::kOscEscape:
        if (state_ == State::kOscEscape && b != '\\') errors_.push_back("OSC not ended by ST");
        state_ = State::kGround;
        if (seq_.rfind("2;", 0) == 0 || seq_.rfind("0;", 0) == 0)
          title_ = seq_.substr(2);
        else
          errors_.push_back("OSC " + seq_);
        break;
    }
  }
}

void TerminalModel::Put(char32_t ch) {
  // The wrap is put off until another character arrives: writing column 80 of 80 leaves the cursor
  // there, and a carriage return or a cursor move at that point cancels the wrap. A full last row
  // therefore does not scroll by itself.
  if (pendingWrap_) {
    ++wraps;
    col_ = 0;
    LineFeed();
  }
  ModelCell& c = grid_[size_t(row_) * size_t(cols_) + size_t(col_)];
  c = pen_;
  c.ch = ch;
  ++cellsWritten;
  if (col_ + 1 >= cols_) {
    pendingWrap_ = true;
  } else {
    ++col_;
  }
}

void TerminalModel::LineFeed() {
  pendingWrap_ = false;
  if (row_ + 1 < rows_) {
    ++row_;
    return;
  }
  // On the bottom row the cursor stays and the text moves: the top row is cut off and resize adds
  // a row of default cells, not cells in the pen's colours.
  grid_.erase(grid_.begin(), grid_.begin() + cols_);
  grid_.resize(size_t(rows_) * size_t(cols_));
}

void TerminalModel::Csi(char final, const std::string& params) {
  if (final == 'm') {
    Sgr(params);
    return;
  }
  if (!params.empty() && params[0] == '?') {
    if (params == "?25" && (final == 'h' || final == 'l'))
      cursorVisible_ = final == 'h';
    else
      errors_.push_back("private mode " + params + final);
    return;
  }
  std::vector<int> n = Numbers(params);
  // Absent, empty and zero parameters all take the default, so a bare "H" goes to the top left
  // corner. Positions count from 1 and are cut to the grid: "30;90" on 25 x 80 ends at row 24,
  // column 79, counted from 0.
  auto arg = [&](size_t i, int def) { return i < n.size() && n[i] > 0 ? n[i] : def; };
  switch (final) {
    case 'H':
      row_ = std::min(arg(0, 1), rows_) - 1;
      col_ = std::min(arg(1, 1), cols_) - 1;
      pendingWrap_ = false;
      ++cursorMoves;
      break;
    case 'J':
      if (params != "2") errors_.push_back("ED " + params);
      // Erased cells take the pen's colours but none of its other attributes, and the cursor stays
      // where it is.
      for (auto& c : grid_) c = ModelCell{U' ', pen_.fg, pen_.bg, false, false};
      ++clears;
      break;
    case 'K':
      for (int c = col_; c < cols_; ++c)
        grid_[size_t(row_) * size_t(cols_) + size_t(c)] = ModelCell{U' ', pen_.fg, pen_.bg, false, false};
      break;
    case 't':
      break;  // title stack
    default:
      errors_.push_back("CSI " + params + final);
  }
}

void TerminalModel::Sgr(const std::string& params) {
  ++sgrCount;
  for (int v : Numbers(params)) {
    if ((v >= 30 && v <= 49 && v != 39 && v != 49) || (v >= 90 && v <= 107)) ++colourSgrCount;
    // An empty parameter arrives as -1 and resets the pen just as 0 does.
    if (v <= 0) {
      pen_ = ModelCell{};
    } else if (v == 1) {
      pen_.bold = true;
    } else if (v == 4) {
      pen_.underline = true;
    } else if (v == 5) {
      pen_.blink = true;
    } else if (v == 7) {
      pen_.reverse = true;
    } else if (v == 8) {
      pen_.concealed = true;
    } else if (v == 22) {
      pen_.bold = false;
    } else if (v == 25) {
      pen_.blink = false;
    } else if (v == 24) {
      pen_.underline = false;
    } else if (v == 27) {
      pen_.reverse = false;
    } else if (v == 28) {
      pen_.concealed = false;
    } else if (v >= 30 && v <= 37) {
      pen_.fg = v - 30;
    } else if (v == 39) {
      pen_.fg = -1;
    } else if (v >= 40 && v <= 47) {
      pen_.bg = v - 40;
    } else if (v == 49) {
      pen_.bg = -1;
    } else if (v >= 90 && v <= 97) {
      pen_.fg = v - 90 + 8;
      ++brightSgrCount;
    } else if (v >= 100 && v <= 107) {
      pen_.bg = v - 100 + 8;
      ++brightSgrCount;
    } else {
      errors_.push_back("SGR " + std::to_string(v));
    }
  }
}

}  // namespace znr::test
