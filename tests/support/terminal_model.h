// A small model of a terminal for the tests: it interprets the escape
// sequences the terminal console sends (cursor moves, erase, SGR, cursor
// visibility, titles, CAN) into a grid of cells, so tests check what a terminal
// would show rather than the bytes. Anything it does not know is recorded
// as an error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace znr::test {

struct ModelCell {
  char32_t ch = U' ';
  int fg = -1;  // ANSI colour 0-7, 8-15 for 90-97; -1 default
  int bg = -1;
  bool bold = false;
  bool blink = false;
  bool underline = false;
  bool reverse = false;
  bool concealed = false;
};

class TerminalModel {
 public:
  TerminalModel(int rows = 25, int cols = 80);
  void Feed(std::string_view bytes);

  const ModelCell& At(int row0, int col0) const { return grid_[size_t(row0) * size_t(cols_) + size_t(col0)]; }
  // The code-page-437 character a cell shows (0 when none shows it; a blank
  // is 32), and its text attribute; with boldIsBright, bold makes the
  // foreground bright (the 8-colour form). 0xFF when a colour is default.
  uint8_t Cp437At(int row0, int col0) const;
  uint8_t AttrAt(int row0, int col0, bool boldIsBright) const;
  // A row as UTF-8 with trailing blanks removed.
  std::string RowText(int row0) const;

  int rows() const { return rows_; }
  int cols() const { return cols_; }
  int row() const { return row_; }
  int col() const { return col_; }
  bool cursorVisible() const { return cursorVisible_; }
  const ModelCell& pen() const { return pen_; }  // the attributes in force
  const std::string& title() const { return title_; }
  const std::vector<std::string>& errors() const { return errors_; }

  // Counters since the last ResetCounters.
  int cellsWritten = 0;
  int sgrCount = 0;
  int brightSgrCount = 0;  // SGR 90-97 or 100-107
  int colourSgrCount = 0;  // any SGR that selects a colour (not the default one)
  int cursorMoves = 0;
  int clears = 0;
  int bells = 0;
  int wraps = 0;  // text written past the last column
  void ResetCounters() { cellsWritten = sgrCount = brightSgrCount = colourSgrCount = cursorMoves = clears = bells = wraps = 0; }

 private:
  void Csi(char final, const std::string& params);
  void Sgr(const std::string& params);
  void Put(char32_t ch);
  void LineFeed();

  int rows_, cols_;
  std::vector<ModelCell> grid_;
  int row_ = 0, col_ = 0;
  bool pendingWrap_ = false;
  ModelCell pen_;
  bool cursorVisible_ = true;
  std::string title_;
  std::vector<std::string> errors_;
  // parser
  enum class State { kGround, kEscape, kCsi, kOsc, kOscEscape, kCharset } state_ = State::kGround;
  std::string seq_;
  char32_t utf8_ = 0;
  int utf8Left_ = 0;
};

}  // namespace znr::test
