#include "platform/terminal/key_decoder.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/terminal/cp437.h"

namespace znr::platform {
namespace {

// The extended keys, with their scan codes as the keyboard BIOS gives them
// plain, with Shift, with Ctrl and with Alt. Shift leaves the cursor keys as
// they are, as on the PC.
enum Key : uint8_t {
  kF1, kF2, kF3, kF4, kF5, kF6, kF7, kF8, kF9, kF10, kF11, kF12,
  kHome, kUp, kPgUp, kLeft, kRight, kEnd, kDown, kPgDn, kIns, kDel,
  kKeyCount
};

struct ScanCodes {
  uint8_t plain, shift, ctrl, alt;
};

constexpr ScanCodes kScan[kKeyCount] = {
    {59, 84, 94, 104},  {60, 85, 95, 105},  {61, 86, 96, 106},  {62, 87, 97, 107},
    {63, 88, 98, 108},  {64, 89, 99, 109},  {65, 90, 100, 110}, {66, 91, 101, 111},
    {67, 92, 102, 112}, {68, 93, 103, 113}, {133, 135, 137, 139}, {134, 136, 138, 140},
    {71, 71, 119, 151},  // Home
    {72, 72, 141, 152},  // Up
    {73, 73, 132, 153},  // PgUp
    {75, 75, 115, 155},  // Left
    {77, 77, 116, 157},  // Right
    {79, 79, 117, 159},  // End
    {80, 80, 145, 160},  // Down
    {81, 81, 118, 161},  // PgDn
    {82, 82, 146, 162},  // Ins
    {83, 83, 147, 163},  // Del
};

// Modifier bits as xterm counts them in its modifier parameter (value - 1).
constexpr int kShift = 1, kAlt = 2, kCtrl = 4, kMeta = 8;

uint8_t ScanFor(Key key, int modifiers) {
  const ScanCodes& s = kScan[key];
  // The BIOS looks at Alt first, then Ctrl, then Shift.
  if (modifiers & (kAlt | kMeta)) return s.alt;
  if (modifiers & kCtrl) return s.ctrl;
  if (modifiers & kShift) return s.shift;
  return s.plain;
}

// CSI n ~ (and rxvt's CSI n $ / ^ / @): the number names the key.
struct TildeKey {
  int number;
  Key key;
  int modifiers;  // implied by the number
};
constexpr TildeKey kTildeKeys[] = {
    {1, kHome, 0},        // Linux console, PuTTY, screen and tmux; VT220 "Find"
    {2, kIns, 0},         // VT220 "Insert Here"; xterm, Linux console, rxvt
    {3, kDel, 0},         // VT220 "Remove"; xterm, Linux console, rxvt
    {4, kEnd, 0},         // Linux console, PuTTY, screen and tmux; VT220 "Select"
    {5, kPgUp, 0},        // VT220 "Prev Screen"; every terminal
    {6, kPgDn, 0},        // VT220 "Next Screen"; every terminal
    {7, kHome, 0},        // rxvt and urxvt
    {8, kEnd, 0},         // rxvt and urxvt
    {11, kF1, 0},         // rxvt, PuTTY, X11R6 xterm
    {12, kF2, 0},         // rxvt, PuTTY, X11R6 xterm
    {13, kF3, 0},         // rxvt, PuTTY, X11R6 xterm
    {14, kF4, 0},         // rxvt, PuTTY, X11R6 xterm
    {15, kF5, 0},         // xterm, rxvt, PuTTY
    {17, kF6, 0},         // VT220 F6; xterm, Linux console, rxvt
    {18, kF7, 0},         // VT220 F7
    {19, kF8, 0},         // VT220 F8
    {20, kF9, 0},         // VT220 F9
    {21, kF10, 0},        // VT220 F10
    {23, kF11, 0},        // VT220 F11; xterm, Linux console, rxvt
    {24, kF12, 0},        // VT220 F12
    {25, kF3, kShift},    // VT220 F13: Shift-F3 on rxvt and the Linux console
    {26, kF4, kShift},    // VT220 F14: Shift-F4 on rxvt and the Linux console
    {28, kF5, kShift},    // VT220 F15 ("Help"): Shift-F5 on rxvt and the Linux console
    {29, kF6, kShift},    // VT220 F16 ("Do"): Shift-F6 on rxvt and the Linux console
    {31, kF7, kShift},    // VT220 F17: Shift-F7 on rxvt and the Linux console
    {32, kF8, kShift},    // VT220 F18: Shift-F8 on rxvt and the Linux console
    {33, kF9, kShift},    // VT220 F19: Shift-F9 on rxvt and the Linux console
    {34, kF10, kShift},   // VT220 F20: Shift-F10 on rxvt and the Linux console
};

// CSI [params] letter.
struct LetterKey {
  char final;
  Key key;
  int modifiers;
};
constexpr LetterKey kCsiLetters[] = {
    {'A', kUp, 0},        // ANSI cursor up; xterm, Linux console, rxvt in normal cursor mode
    {'B', kDown, 0},      // ANSI cursor down
    {'C', kRight, 0},     // ANSI cursor forward
    {'D', kLeft, 0},      // ANSI cursor back
    {'H', kHome, 0},      // xterm and its descendants (gnome, konsole, kitty) in normal mode
    {'F', kEnd, 0},       // xterm and its descendants in normal mode
    {'P', kF1, 0},        // xterm F1 with modifiers (CSI 1;2 P)
    {'Q', kF2, 0},        // xterm F2 with modifiers
    {'R', kF3, 0},        // xterm F3 with modifiers
    {'S', kF4, 0},        // xterm F4 with modifiers
    {'a', kUp, kShift},   // rxvt Shift-Up
    {'b', kDown, kShift}, // rxvt Shift-Down
    {'c', kRight, kShift},// rxvt Shift-Right
    {'d', kLeft, kShift}, // rxvt Shift-Left
};

// ESC O [params] letter.
constexpr LetterKey kSs3Letters[] = {
    {'A', kUp, 0},        // VT100 application cursor mode; xterm, screen, tmux
    {'B', kDown, 0},      // VT100 application cursor mode
    {'C', kRight, 0},     // VT100 application cursor mode
    {'D', kLeft, 0},      // VT100 application cursor mode
    {'H', kHome, 0},      // xterm application mode
    {'F', kEnd, 0},       // xterm application mode
    {'P', kF1, 0},        // VT100 PF1; xterm, screen, tmux, gnome, konsole
    {'Q', kF2, 0},        // VT100 PF2
    {'R', kF3, 0},        // VT100 PF3
    {'S', kF4, 0},        // VT100 PF4
    {'a', kUp, kCtrl},    // rxvt Ctrl-Up
    {'b', kDown, kCtrl},  // rxvt Ctrl-Down
    {'c', kRight, kCtrl}, // rxvt Ctrl-Right
    {'d', kLeft, kCtrl},  // rxvt Ctrl-Left
};

// ESC O letter of the VT100 keypad in application mode: the character the
// key carries.
struct KeypadKey {
  char final;
  uint8_t code;
};
constexpr KeypadKey kSs3Keypad[] = {
    {'M', 13},            // VT100 keypad Enter
    {'j', '*'}, {'k', '+'}, {'l', ','}, {'m', '-'}, {'n', '.'}, {'o', '/'},  // xterm keypad operators
    {'p', '0'}, {'q', '1'}, {'r', '2'}, {'s', '3'}, {'t', '4'},              // VT100 keypad digits
    {'u', '5'}, {'v', '6'}, {'w', '7'}, {'x', '8'}, {'y', '9'},
    {'X', '='},           // xterm keypad "="
};

// Linux console: ESC [ [ A … E for F1 … F5.
constexpr Key kLinuxFunction[] = {kF1, kF2, kF3, kF4, kF5};

// Alt with a character key, as ESC followed by the character (the "meta
// sends escape" of xterm, and what rxvt and the Linux console send): the
// scan code the BIOS gives for Alt and that key.
uint8_t AltScan(uint8_t c) {
  static constexpr const char* kRows[] = {"qwertyuiop[]", "asdfghjkl;'`", "\\zxcvbnm,./"};
  static constexpr uint8_t kFirst[] = {16, 30, 43};
  if (c >= 'A' && c <= 'Z') c = uint8_t(c - 'A' + 'a');
  for (int r = 0; r < 3; ++r)
    for (int i = 0; kRows[r][i] != 0; ++i)
      if (kRows[r][i] == char(c)) return uint8_t(kFirst[r] + i);
  if (c >= '1' && c <= '9') return uint8_t(120 + (c - '1'));
  if (c == '0') return 129;
  if (c == '-') return 130;
  if (c == '=') return 131;
  return 0;
}

// A Unicode character typed as text, in code page 437 (0 when it has none).
uint8_t Cp437FromUnicode(char32_t cp) {
  for (int c = 128; c < 256; ++c)
    if (Cp437ToUnicode(uint8_t(c)) == cp) return uint8_t(c);
  return 0;
}

// Numbers of a parameter string "a;b;…"; false when it holds anything
// else (private markers, intermediates: terminal reports, not keys).
bool ParseNumbers(const std::string& params, std::vector<int>& out) {
  out.clear();
  int value = -1;
  for (char ch : params) {
    if (ch >= '0' && ch <= '9') {
      value = std::min((value < 0 ? 0 : value) * 10 + (ch - '0'), 9999);
    } else if (ch == ';') {
      out.push_back(value < 0 ? 1 : value);
      value = -1;
    } else {
      return false;
    }
  }
  if (value >= 0 || !params.empty()) out.push_back(value < 0 ? 1 : value);
  return true;
}

// xterm's modifier parameter (1 + bits) as bits.
int ModifierBits(int parameter) { return parameter > 1 ? parameter - 1 : 0; }

constexpr size_t kMaxParams = 16;
}  // namespace

void KeyDecoder::Feed(std::string_view bytes, milliseconds now) {
  for (unsigned char b : bytes) {
    // A byte that came after the deadline does not continue what waited
    // (bytes of one read always belong together, even with no delay).
    if (auto deadline = Deadline(); deadline && now > *deadline) Timeout();
    lastByte_ = now;
    Byte(b);
  }
}

void KeyDecoder::Advance(milliseconds now) {
  if (auto deadline = Deadline(); deadline && now >= *deadline) Timeout();
}

void KeyDecoder::Flush() {
  if (state_ != State::kGround) Timeout();
}

void KeyDecoder::Reset() {
  state_ = State::kGround;
  params_.clear();
  utf8Remaining_ = 0;
  altPrefix_ = false;
  keys_.clear();
}

std::optional<milliseconds> KeyDecoder::Deadline() const {
  switch (state_) {
    case State::kGround:
    case State::kUtf8:
      return std::nullopt;
    case State::kEscape:
      return lastByte_ + escDelay_;
    default:
      // The rest of a started sequence may come later than a lone Escape's
      // delay over a slow line; it is given longer.
      return lastByte_ + std::max(escDelay_ * 4, milliseconds(100));
  }
}

int KeyDecoder::PopKey() {
  int k = keys_.front();
  keys_.pop_front();
  return k;
}

void KeyDecoder::Timeout() {
  switch (state_) {
    case State::kEscape:
      if (altPrefix_) keys_.push_back(27);
      keys_.push_back(27);
      break;
    case State::kCsi:
      // ESC [ with nothing after it was Alt-[ (or Escape, '[' typed at once).
      if (params_.empty()) Extended(AltScan('['));
      break;
    case State::kSs3:
      if (params_.empty()) Extended(AltScan('O'));
      break;
    default:
      // Any other unfinished sequence is dropped: delivering it as an
      // Escape would end a prompt the user did not mean to leave.
      break;
  }
  state_ = State::kGround;
  params_.clear();
  altPrefix_ = false;
  utf8Remaining_ = 0;
}

void KeyDecoder::Byte(uint8_t b) {
  switch (state_) {
    case State::kGround:
      Plain(b);
      return;

    case State::kEscape:
      if (b == 0x1B) {
        // ESC ESC: Alt with an Escape sequence (rxvt's Alt-Up is ESC ESC [ A),
        // or two Escapes; a third ESC settles the first.
        if (altPrefix_) keys_.push_back(27);
        altPrefix_ = true;
        return;
      }
      if (b == '[') {
        state_ = State::kCsi;
        params_.clear();
        return;
      }
      if (b == 'O') {
        state_ = State::kSs3;
        params_.clear();
        return;
      }
      if (altPrefix_) keys_.push_back(27);
      altPrefix_ = false;
      state_ = State::kGround;
      if (uint8_t scan = AltScan(b)) {
        Extended(scan);
      } else if (b == 0x7F || b == 0x08) {
        Extended(14);  // Alt-Backspace
      } else {
        keys_.push_back(27);
        Plain(b);
      }
      return;

    case State::kCsi:
      if (b == '[' && params_.empty()) {
        state_ = State::kLinuxFunction;
        return;
      }
      if (b >= 0x30 && b <= 0x3F) {
        params_ += char(b);
        if (params_.size() > kMaxParams) state_ = State::kDiscard;
        return;
      }
      if (b == '$' && !params_.empty() &&
          params_.find_first_not_of("0123456789") == std::string::npos) {
        FinishCsi(b);  // rxvt: Shift with a CSI n ~ key
        return;
      }
      if (b >= 0x20 && b <= 0x2F) {
        params_ += char(b);
        if (params_.size() > kMaxParams) state_ = State::kDiscard;
        return;
      }
      if (b >= 0x40 && b <= 0x7E) {
        FinishCsi(b);
        return;
      }
      break;  // a stray byte inside the sequence

    case State::kSs3:
      if ((b >= '0' && b <= '9') || b == ';') {
        params_ += char(b);
        if (params_.size() > kMaxParams) state_ = State::kDiscard;
        return;
      }
      if (b >= 0x40 && b <= 0x7E) {
        FinishSs3(b);
        return;
      }
      break;

    case State::kLinuxFunction:
      if (b >= 'A' && b <= 'E') {
        Extended(ScanFor(kLinuxFunction[b - 'A'], altPrefix_ ? kAlt : 0));
        state_ = State::kGround;
        altPrefix_ = false;
        return;
      }
      if (b >= 0x40 && b <= 0x7E) {
        state_ = State::kGround;
        altPrefix_ = false;
        return;
      }
      break;

    case State::kDiscard:
      // Too long to be a key: skipped up to its final byte.
      if (b >= 0x40 && b <= 0x7E) {
        state_ = State::kGround;
        altPrefix_ = false;
        params_.clear();
        return;
      }
      if (b >= 0x20 && b <= 0x3F) return;
      break;

    case State::kUtf8:
      if ((b & 0xC0) == 0x80) {
        utf8Value_ = (utf8Value_ << 6) | (b & 0x3F);
        if (--utf8Remaining_ == 0) {
          state_ = State::kGround;
          char32_t cp = utf8Value_;
          // Overlong forms and surrogates are not characters.
          bool overlong = (utf8Length_ == 2 && cp < 0x80) || (utf8Length_ == 3 && cp < 0x800) ||
                          (utf8Length_ == 4 && cp < 0x10000);
          if (!overlong && !(cp >= 0xD800 && cp <= 0xDFFF)) CodePoint(cp);
        }
        return;
      }
      // A broken character: dropped, and the byte read afresh.
      state_ = State::kGround;
      utf8Remaining_ = 0;
      Plain(b);
      return;
  }
  // A byte that cannot continue the sequence: the sequence is dropped and
  // the byte read afresh (an ESC starts the next sequence).
  state_ = State::kGround;
  params_.clear();
  altPrefix_ = false;
  Plain(b);
}

void KeyDecoder::Plain(uint8_t b) {
  if (b == 0x1B) {
    state_ = State::kEscape;
    altPrefix_ = false;
    return;
  }
  if (b == 0x7F) {
    keys_.push_back(8);  // Backspace sends DEL on most terminals
    return;
  }
  if (b == 0) {
    Extended(3);  // Ctrl-@ gives NUL; the BIOS gives 0, 3 for it
    return;
  }
  if (b < 0x80) {
    keys_.push_back(b);
    return;
  }
  if (!utf8_) {
    CodePoint(b);  // Latin-1
    return;
  }
  if (b >= 0xC2 && b <= 0xDF) {
    utf8Length_ = 2;
    utf8Value_ = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    utf8Length_ = 3;
    utf8Value_ = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    utf8Length_ = 4;
    utf8Value_ = b & 0x07;
  } else {
    return;  // not the start of a UTF-8 character
  }
  utf8Remaining_ = utf8Length_ - 1;
  state_ = State::kUtf8;
}

void KeyDecoder::CodePoint(char32_t cp) {
  if (cp < 0x80) {
    keys_.push_back(uint8_t(cp));
    return;
  }
  if (uint8_t c = Cp437FromUnicode(cp)) keys_.push_back(c);
}

void KeyDecoder::FinishCsi(uint8_t final) {
  state_ = State::kGround;
  int extra = altPrefix_ ? kAlt : 0;
  altPrefix_ = false;
  std::vector<int> n;
  bool numeric = ParseNumbers(params_, n);
  params_.clear();
  if (!numeric) return;  // a terminal report or an unknown sequence
  if (final == '~' || final == '$' || final == '^' || final == '@') {
    if (n.empty()) return;
    int mods = extra | (n.size() >= 2 ? ModifierBits(n[1]) : 0);
    if (final == '$') mods |= kShift;          // rxvt
    if (final == '^') mods |= kCtrl;           // rxvt
    if (final == '@') mods |= kCtrl | kShift;  // rxvt
    for (const auto& t : kTildeKeys)
      if (t.number == n[0]) {
        Extended(ScanFor(t.key, mods | t.modifiers));
        return;
      }
    return;
  }
  if (final == 'Z') {
    Extended(15);  // Shift-Tab (back-tab): xterm, rxvt, Linux console
    return;
  }
  for (const auto& l : kCsiLetters)
    if (l.final == char(final)) {
      int mods = extra | l.modifiers | (n.size() >= 2 ? ModifierBits(n[1]) : 0);
      Extended(ScanFor(l.key, mods));
      return;
    }
}

void KeyDecoder::FinishSs3(uint8_t final) {
  state_ = State::kGround;
  int extra = altPrefix_ ? kAlt : 0;
  altPrefix_ = false;
  std::vector<int> n;
  ParseNumbers(params_, n);
  params_.clear();
  // Older xterm and konsole put the modifier alone: ESC O 5 P.
  int mods = extra | (n.empty() ? 0 : ModifierBits(n.back()));
  for (const auto& l : kSs3Letters)
    if (l.final == char(final)) {
      Extended(ScanFor(l.key, mods | l.modifiers));
      return;
    }
  for (const auto& k : kSs3Keypad)
    if (k.final == char(final)) {
      keys_.push_back(k.code);
      return;
    }
}

}  // namespace znr::platform
