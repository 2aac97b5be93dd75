// Keys from terminal byte sequences: the variants of the common terminals,
// the lone Escape and its delay, sequences split across reads, and garbage.
#include "platform/terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace znr::platform {
namespace {
using std::chrono::milliseconds;
using Keys = std::vector<int>;

// Empties the queue of finished keys and leaves alone whatever the decoder still holds as a
// partial sequence. The decoder gives an extended key as two entries, 0 and then the scan code, so
// Up comes out as {0, 72}.
Keys Take(KeyDecoder& d) {
  Keys out;
  while (d.HasKey()) out.push_back(d.PopKey());
  return out;
}

// All bytes at once, then time for anything waiting to settle.
Keys DecodeWhole(std::string_view bytes) {
  KeyDecoder d;
  d.Feed(bytes, milliseconds(0));
  // Time is passed in as a number, so the tests never sleep. Ten seconds is far past both the
  // Escape delay and the longer allowance of a started sequence, so nothing is still waiting when
  // the keys are taken.
  d.Advance(milliseconds(10000));
  return Take(d);
}

// One byte per read, each well within the Escape delay of the one before.
Keys DecodeByteByByte(std::string_view bytes) {
  // The Advance after each byte gives the decoder the chance to time out too early, which it must
  // not do. The row with overlong parameters has 44 bytes, so its last one arrives at 215 ms: a
  // limit counted from the first byte would cut the sequence short and let the remaining digits
  // out as keys.
  KeyDecoder d;
  milliseconds t(0);
  for (char c : bytes) {
    d.Feed(std::string_view(&c, 1), t);
    t += milliseconds(5);
    d.Advance(t);
  }
  d.Advance(t + milliseconds(10000));
  return Take(d);
}

struct Case {
  const char* name;
  // A std::string and not a char pointer, because the Ctrl-@ row holds a NUL byte and needs its
  // length kept.
  std::string bytes;
  Keys keys;
};

// An empty key list means the bytes must be swallowed without a trace. In the xterm rows the
// modifier parameter is 1 plus Shift 1, Alt 2, Ctrl 4: 5 is Ctrl, and 7 is Ctrl with Alt, where
// Alt wins. F1 to F10 count up from 59 plain, 84 with Shift, 94 with Ctrl and 104 with Alt, so
// Ctrl-F5 is 94 + 4 = 98. Some literals are split, as in the Alt-Shift-A row, because a hex escape
// would otherwise take the following A as one more digit.
const Case kCases[] = {
    {"letter", "a", {'a'}},
    {"Enter sends CR", "\r", {13}},
    {"Backspace as DEL", "\x7f", {8}},
    {"Backspace as BS", "\x08", {8}},
    {"Ctrl-C is a key", "\x03", {3}},
    {"Tab", "\t", {9}},
    {"Ctrl-@ (NUL)", std::string("\0", 1), {0, 3}},
    // cursor keys
    {"xterm Up", "\x1b[A", {0, 72}},
    {"xterm Down", "\x1b[B", {0, 80}},
    {"xterm Right", "\x1b[C", {0, 77}},
    {"xterm Left", "\x1b[D", {0, 75}},
    {"SS3 Up", "\x1bOA", {0, 72}},
    {"SS3 Down", "\x1bOB", {0, 80}},
    {"SS3 Right", "\x1bOC", {0, 77}},
    {"SS3 Left", "\x1bOD", {0, 75}},
    // editing keys
    {"xterm Home", "\x1b[H", {0, 71}},
    {"xterm End", "\x1b[F", {0, 79}},
    {"SS3 Home", "\x1bOH", {0, 71}},
    {"SS3 End", "\x1bOF", {0, 79}},
    {"Linux Home 1~", "\x1b[1~", {0, 71}},
    {"Ins 2~", "\x1b[2~", {0, 82}},
    {"Del 3~", "\x1b[3~", {0, 83}},
    {"Linux End 4~", "\x1b[4~", {0, 79}},
    {"PgUp 5~", "\x1b[5~", {0, 73}},
    {"PgDn 6~", "\x1b[6~", {0, 81}},
    {"rxvt Home 7~", "\x1b[7~", {0, 71}},
    {"rxvt End 8~", "\x1b[8~", {0, 79}},
    // function keys
    {"SS3 F1", "\x1bOP", {0, 59}},
    {"SS3 F2", "\x1bOQ", {0, 60}},
    {"SS3 F3", "\x1bOR", {0, 61}},
    {"SS3 F4", "\x1bOS", {0, 62}},
    {"rxvt F1 11~", "\x1b[11~", {0, 59}},
    {"rxvt F4 14~", "\x1b[14~", {0, 62}},
    {"F5 15~", "\x1b[15~", {0, 63}},
    {"Linux F1", "\x1b[[A", {0, 59}},
    {"Linux F2", "\x1b[[B", {0, 60}},
    {"Linux F5", "\x1b[[E", {0, 63}},
    {"F6 17~", "\x1b[17~", {0, 64}},
    {"F10 21~", "\x1b[21~", {0, 68}},
    {"F11 23~", "\x1b[23~", {0, 133}},
    {"F12 24~", "\x1b[24~", {0, 134}},
    // with modifiers, xterm style
    {"xterm Shift-F1", "\x1b[1;2P", {0, 84}},
    {"xterm Ctrl-F5", "\x1b[15;5~", {0, 98}},
    {"xterm Alt-F10", "\x1b[21;3~", {0, 113}},
    {"xterm Shift-F12", "\x1b[24;2~", {0, 136}},
    {"xterm Ctrl-F11", "\x1b[23;5~", {0, 137}},
    {"xterm Ctrl-Up", "\x1b[1;5A", {0, 141}},
    {"xterm Ctrl-Right", "\x1b[1;5C", {0, 116}},
    {"xterm Alt-Left", "\x1b[1;3D", {0, 155}},
    {"xterm Shift-Up stays Up", "\x1b[1;2A", {0, 72}},
    {"xterm Ctrl-PgUp", "\x1b[5;5~", {0, 132}},
    {"xterm Ctrl-Home", "\x1b[1;5H", {0, 119}},
    {"xterm Ctrl-Alt-Del is Alt", "\x1b[3;7~", {0, 163}},
    {"old xterm SS3 Shift-F1", "\x1bO2P", {0, 84}},
    {"old xterm SS3 Ctrl-Up", "\x1bO5A", {0, 141}},
    // rxvt
    {"rxvt Shift-Up", "\x1b[a", {0, 72}},
    {"rxvt Ctrl-Up", "\x1bOa", {0, 141}},
    {"rxvt Ctrl-Left", "\x1bOd", {0, 115}},
    {"rxvt Ctrl-PgUp", "\x1b[5^", {0, 132}},
    {"rxvt Shift-Ins", "\x1b[2$", {0, 82}},
    {"rxvt Ctrl-F1", "\x1b[11^", {0, 94}},
    {"rxvt Shift-F3 25~", "\x1b[25~", {0, 86}},
    {"rxvt Shift-F10 34~", "\x1b[34~", {0, 93}},
    {"rxvt Shift-F11", "\x1b[23$", {0, 135}},
    {"rxvt Alt-Up", "\x1b\x1b[A", {0, 152}},
    {"Shift-Tab", "\x1b[Z", {0, 15}},
    // keypad in application mode
    {"keypad Enter", "\x1bOM", {13}},
    {"keypad 7", "\x1bOw", {'7'}},
    // Alt with a character key
    {"Alt-x", "\x1bx", {0, 45}},
    {"Alt-Shift-A", "\x1b" "A", {0, 30}},
    {"Alt-1", "\x1b" "1", {0, 120}},
    {"Alt-Backspace", "\x1b\x7f", {0, 14}},
    {"Escape then Enter", "\x1b\r", {27, 13}},
    // several at once
    {"key then text", "\x1b[Ax", {0, 72, 'x'}},
    {"two sequences", "\x1b[A\x1b[6~", {0, 72, 0, 81}},
    // text in UTF-8, as code page 437
    {"e acute", "\xc3\xa9", {130}},
    {"A umlaut", "\xc3\x84", {142}},
    {"sharp s", "\xc3\x9f", {225}},
    {"euro sign has no code", "\xe2\x82\xac", {}},
    {"stray continuation byte", "\x80" "a", {'a'}},
    {"broken character", "\xc3(", {'('}},
    {"overlong slash", "\xc0\xaf" "b", {'b'}},
    // what is not a key
    {"unknown tilde key", "\x1b[99~z", {'z'}},
    {"device attributes reply", "\x1b[?1;2c", {}},
    {"bracketed paste marker", "\x1b[200~", {}},
    {"control inside a sequence", "\x1b[1\r", {13}},
    {"Escape restarts a sequence", "\x1b[1\x1b[B", {0, 80}},
    {"overlong parameters", "\x1b[" + std::string(40, '1') + "~x", {'x'}},
    {"unknown Linux function", "\x1b[[Zq", {'q'}},
};

TEST(KeyDecoder, SequencesOfTheCommonTerminals) {
  for (const Case& c : kCases) {
    EXPECT_EQ(DecodeWhole(c.bytes), c.keys) << c.name;
    EXPECT_EQ(DecodeByteByByte(c.bytes), c.keys) << c.name << " (one byte per read)";
  }
}

// The cut runs from 0 to the full length, so the first or the second read may also be empty. The
// second read comes 20 ms after the first, inside the default delay of 25 ms, and the Advance
// between them must settle nothing, even when the cut falls right after an ESC or between the two
// bytes of the UTF-8 character.
TEST(KeyDecoder, SplitAtEveryPoint) {
  const std::string stream = "a\x1b[1;5A\x1bOP\x1b[[B\x1b[24~\xc3\xa9z";
  const Keys want = {'a', 0, 141, 0, 59, 0, 60, 0, 134, 130, 'z'};
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    KeyDecoder d;
    d.Feed(std::string_view(stream).substr(0, cut), milliseconds(100));
    d.Advance(milliseconds(110));
    d.Feed(std::string_view(stream).substr(cut), milliseconds(120));
    d.Advance(milliseconds(10000));
    EXPECT_EQ(Take(d), want) << "cut after " << cut << " bytes";
  }
}

TEST(KeyDecoder, LoneEscapeAfterTheDelay) {
  KeyDecoder d;
  d.Feed("\x1b", milliseconds(1000));
  EXPECT_FALSE(d.HasKey());
  ASSERT_TRUE(d.Deadline().has_value());
  // The deadline is a point in time, not a duration: fed at 1000 with a delay of 25 ms it is 1025.
  // It is inclusive, so 1024 still gives no key and 1025 gives the Escape.
  EXPECT_EQ(*d.Deadline(), milliseconds(1025));
  d.Advance(milliseconds(1024));
  EXPECT_FALSE(d.HasKey());
  d.Advance(milliseconds(1025));
  EXPECT_EQ(Take(d), Keys{27});
  EXPECT_FALSE(d.Deadline().has_value());
}

TEST(KeyDecoder, EscapeDelayGiven) {
  KeyDecoder d(milliseconds(100));
  d.Feed("\x1b", milliseconds(0));
  d.Advance(milliseconds(99));
  EXPECT_FALSE(d.HasKey());
  d.Advance(milliseconds(100));
  EXPECT_EQ(Take(d), Keys{27});
}

TEST(KeyDecoder, TimingAroundTheEscape) {
  {
    SCOPED_TRACE("the rest of a sequence within the delay");
    KeyDecoder d;
    d.Feed("\x1b", milliseconds(0));
    d.Advance(milliseconds(20));
    d.Feed("[A", milliseconds(20));
    EXPECT_EQ(Take(d), (Keys{0, 72}));
  }
  {
    SCOPED_TRACE("a byte after the delay follows an Escape (no Advance between)");
    KeyDecoder d;
    d.Feed("\x1b", milliseconds(0));
    // Feed itself must settle what is overdue at its own time before it looks at the new byte.
    // Without that the x would join the ESC and come out as Alt-x, {0, 45}.
    d.Feed("x", milliseconds(30));
    EXPECT_EQ(Take(d), (Keys{27, 'x'}));
  }
  {
    SCOPED_TRACE("an unfinished sequence is dropped, never taken for Escape");
    KeyDecoder d;
    d.Feed("\x1b[1;5", milliseconds(0));
    d.Advance(milliseconds(50));
    EXPECT_FALSE(d.HasKey());  // a started sequence is given longer
    d.Advance(milliseconds(100));
    EXPECT_FALSE(d.HasKey());
    // No deadline shows that the partial sequence is gone and not merely still waiting. Had it
    // been kept, the A fed next would complete it as Ctrl-Up, {0, 141}.
    EXPECT_FALSE(d.Deadline().has_value());
    d.Feed("A", milliseconds(200));
    EXPECT_EQ(Take(d), Keys{'A'});
  }
  {
    SCOPED_TRACE("ESC [ alone is Alt-[");
    KeyDecoder d;
    // These two bytes are both the start of a cursor key sequence and Alt with a character key;
    // only the silence after them decides.
    d.Feed("\x1b[", milliseconds(0));
    d.Advance(milliseconds(1000));
    EXPECT_EQ(Take(d), (Keys{0, 26}));
  }
  {
    SCOPED_TRACE("two Escapes");
    KeyDecoder d;
    // A second ESC may also begin an Alt-cursor sequence of rxvt, so the pair has to wait for the
    // delay before it counts as two keys.
    d.Feed("\x1b\x1b", milliseconds(0));
    d.Advance(milliseconds(25));
    EXPECT_EQ(Take(d), (Keys{27, 27}));
  }
  {
    SCOPED_TRACE("input ends after an Escape");
    KeyDecoder d;
    d.Feed("\x1b", milliseconds(0));
    // Flush takes no time: it settles the waiting ESC at once, without the delay having passed.
    d.Flush();
    EXPECT_EQ(Take(d), Keys{27});
  }
  {
    SCOPED_TRACE("Reset forgets keys and a partial sequence");
    KeyDecoder d;
    d.Feed("ab\x1b[", milliseconds(0));
    // Without the Reset the keys a and b would still be queued, and the A would complete ESC [ as
    // Up.
    d.Reset();
    d.Feed("A", milliseconds(1));
    EXPECT_EQ(Take(d), Keys{'A'});
  }
}

TEST(KeyDecoder, LatinOneInputWithoutUtf8) {
  // With false as the second argument each byte is a character of its own. 0xC4 is then a whole
  // letter, where UTF-8 would take it as the first byte of a longer character.
  KeyDecoder d(kDefaultEscDelay, false);
  d.Feed("\xe9\xc4\xa4", milliseconds(0));  // é Ä ¤ (no code page 437 character)
  EXPECT_EQ(Take(d), (Keys{130, 142}));
}

// Random bytes in random pieces at random times: extended keys always come
// as 0 and a scan code, and the decoder recovers for the next real key.
TEST(KeyDecoder, GarbageNeverBreaksTheKeyStream) {
  // The fixed seed makes each run draw the same bytes, so the round number in a failure message is
  // enough to find the case again.
  std::mt19937 rng(20240611);
  // Three bytes in four are drawn from here, so that the noise often forms real or nearly real
  // sequences; the fourth may have any value.
  const std::string alphabet = "\x1b[O;0123456789~$^@ABCDHFPQRSZabcdMp\r\x7f\xc3\xa9\xe2\x80\xff?<";
  for (int round = 0; round < 3000; ++round) {
    KeyDecoder d(milliseconds(int(rng() % 60)));
    milliseconds t(0);
    Keys keys;
    int len = int(rng() % 40);
    std::string bytes;
    for (int i = 0; i < len; ++i)
      bytes += (rng() % 4 == 0) ? char(rng() % 256) : alphabet[rng() % alphabet.size()];
    size_t pos = 0;
    while (pos < bytes.size()) {
      size_t n = 1 + rng() % 6;
      d.Feed(std::string_view(bytes).substr(pos, n), t);
      pos += n;
      // Gaps of 0 to 39 ms against a delay of 0 to 59 ms fall on both sides of the deadline.
      // Advance is called only about half the time, so Feed has to cope with overdue bytes as
      // well.
      t += milliseconds(rng() % 40);
      if (rng() % 2) d.Advance(t);
      while (d.HasKey()) keys.push_back(d.PopKey());
    }
    d.Flush();
    while (d.HasKey()) keys.push_back(d.PopKey());
    // A 0 must have its scan code behind it, and the extra step of i passes over that code so that
    // it is not read as a key of its own. A NUL byte in the input keeps the rule too, since it
    // decodes to {0, 3}.
    for (size_t i = 0; i < keys.size(); ++i) {
      ASSERT_GE(keys[i], 0);
      ASSERT_LE(keys[i], 255);
      if (keys[i] == 0) {
        ASSERT_LT(i + 1, keys.size()) << "a lone 0 at the end, round " << round;
        ASSERT_NE(keys[i + 1], 0) << "round " << round;
        ++i;
      }
    }
    EXPECT_FALSE(d.Deadline().has_value());
    // Exactly one Down must come out: an ESC left over from the noise would turn it into Alt-Down
    // or add a key.
    d.Feed("\x1b[B", t + milliseconds(1000));
    EXPECT_EQ(Take(d), (Keys{0, 80})) << "round " << round;
  }
}

}  // namespace
}  // namespace znr::platform
