// The host settings read from the environment: good values taken, bad ones
// named in one line each while the setting keeps its default.
#include "platform/runtime/host_settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace znr::rt {
namespace {

using Field = std::function<std::string(const HostSettings&)>;

// These small readers share the signature of Field, so a table row can name one of them. Turning
// numbers, flags and lists alike into text lets a single string comparison serve every row.
std::string Heap(const HostSettings& s) { return std::to_string(s.heapKb); }
std::string Ems(const HostSettings& s) { return std::to_string(s.emsKb); }
std::string Xms(const HostSettings& s) { return std::to_string(s.xmsKb); }
// count() drops the unit of the duration. The rows expect milliseconds, so 25 here means a delay
// of 25 ms, and a change of the duration's unit would show up as a different number.
std::string Escape(const HostSettings& s) { return std::to_string(s.escDelay.count()); }
// Flags become the same words that the problem texts use, as in "off is used", so the value and
// the message of a row can be read against each other.
std::string Mono(const HostSettings& s) { return s.monochrome ? "on" : "off"; }
std::string Verify(const HostSettings& s) { return s.verify ? "on" : "off"; }
std::string ExitStatus(const HostSettings& s) { return s.exitStatus ? "on" : "off"; }
// The default here is on, unlike monochrome, so a word that is not understood must leave it on.
// Falling back to a fixed "off" would fail the "maybe" row.
std::string KeepPc(const HostSettings& s) { return s.dosKeepPc ? "on" : "off"; }
std::string ChangerAuto(const HostSettings& s) { return s.changerAuto ? "on" : "off"; }
// Being set to anything but the empty text is what counts: "0" gives on here, while "0" turns the
// yes/no settings off.
std::string NoColour(const HostSettings& s) { return s.noColour ? "on" : "off"; }
std::string Locale(const HostSettings& s) { return s.locale; }
// An empty medium means there is no drive. For C: an unset variable gives "/", but a variable set
// to nothing gives "", so the two must stay distinct.
std::string MediumC(const HostSettings& s) { return s.Drive('C').medium; }
// The lower-case letter is asked for here and the upper-case one in LabelA. The row that sets
// ZNR_DRIVE_A therefore also checks that Drive finds the same drive by either case.
std::string MediumA(const HostSettings& s) { return s.Drive('a').medium; }
std::string LabelA(const HostSettings& s) { return s.Drive('A').label; }
// Images count from 1, which is also the default, so "0" is reported and reads back as 1.
std::string ImageB(const HostSettings& s) { return std::to_string(s.Drive('B').image); }
std::string DosTimeout(const HostSettings& s) { return std::to_string(s.dosTimeoutSeconds); }
// A bad word does not bring back the default of 0 here. It gives the maximum, 65535, because 0
// would switch the guard off, whereas the highest count keeps every file.
std::string MinCopies(const HostSettings& s) { return std::to_string(s.minCopies); }
// Joins the directories with a bar, a sign that appears in none of the expected paths, so the
// borders between entries stay visible. An empty path gives "".
std::string DosPath(const HostSettings& s) {
  std::string out;
  // The bar goes in only once something has been written. If the reader kept the empty entries of
  // "d:\tools;;C:\DOS;", the result would be "D:\TOOLS||C:\DOS|" and the row would fail.
  for (const std::string& d : s.dosPath) out += (out.empty() ? "" : "|") + d;
  return out;
}

// Numbers above the maximum are not all treated alike: 100000 for EMS is held to 32768, but
// 1048577 for the heap goes back to 560. Keep both kinds of row when changing the limits.
TEST(HostSettings, ValuesAndProblems) {
  struct Case {
    const char* name;
    // A variable that a row leaves out counts as unset, so a row needs to list no more than the
    // ones it is about.
    Environment env;
    // The one setting the row looks at. A side effect on another setting would not be noticed
    // here.
    Field field;
    // The value in force after any fallback or limit, not the text given: "65536" for XMS is
    // expected as "65535".
    std::string value;
    // An empty list is a check too: the row then fails if a good value is reported at all.
    std::vector<std::string> problems;  // texts, in order
  } cases[] = {
      {"heap unset", {}, Heap, "560", {}},
      {"heap empty is unset", {{"ZNR_HEAP_KB", ""}}, Heap, "560", {}},
      {"heap given", {{"ZNR_HEAP_KB", "100"}}, Heap, "100", {}},
      {"heap not a number", {{"ZNR_HEAP_KB", "abc"}}, Heap, "560",
       {"ZNR_HEAP_KB=abc: not a whole number of kilobytes; 560 is used"}},
      {"heap with a blank", {{"ZNR_HEAP_KB", " 64"}}, Heap, "560",
       {"ZNR_HEAP_KB= 64: not a whole number of kilobytes; 560 is used"}},
      {"heap too small", {{"ZNR_HEAP_KB", "3"}}, Heap, "560",
       {"ZNR_HEAP_KB=3: less than 4 kilobytes; 560 is used"}},
      {"heap at its maximum", {{"ZNR_HEAP_KB", "1048576"}}, Heap, "1048576", {}},
      {"heap too large", {{"ZNR_HEAP_KB", "1048577"}}, Heap, "560",
       {"ZNR_HEAP_KB=1048577: more than 1048576 kilobytes; 560 is used"}},
      {"EMS not a number", {{"ZNR_EMS_KB", "lots"}}, Ems, "1024",
       {"ZNR_EMS_KB=lots: not a whole number of kilobytes; 1024 is used"}},
      {"EMS zero: no driver", {{"ZNR_EMS_KB", "0"}}, Ems, "0", {}},
      {"EMS held to 32 MB", {{"ZNR_EMS_KB", "100000"}}, Ems, "32768",
       {"ZNR_EMS_KB=100000: more than 32768 kilobytes; 32768 is used"}},
      {"EMS beyond 64 bits", {{"ZNR_EMS_KB", "999999999999999999999999"}}, Ems, "32768",
       {"ZNR_EMS_KB=999999999999999999999999: more than 32768 kilobytes; 32768 is used"}},
      {"XMS negative", {{"ZNR_XMS_KB", "-5"}}, Xms, "4096",
       {"ZNR_XMS_KB=-5: not a whole number of kilobytes; 4096 is used"}},
      {"XMS at the 16-bit limit", {{"ZNR_XMS_KB", "65535"}}, Xms, "65535", {}},
      {"XMS held to the 16-bit limit", {{"ZNR_XMS_KB", "65536"}}, Xms, "65535",
       {"ZNR_XMS_KB=65536: more than 65535 kilobytes; 65535 is used"}},
      {"copies guard unset: off", {}, MinCopies, "0", {}},
      {"copies guard empty: off", {{"ZNR_MIN_COPIES", ""}}, MinCopies, "0", {}},
      {"copies guard given", {{"ZNR_MIN_COPIES", "2"}}, MinCopies, "2", {}},
      {"copies guard not a number stays on, keeping every file", {{"ZNR_MIN_COPIES", "two"}}, MinCopies, "65535",
       {"ZNR_MIN_COPIES=two: not a whole number; 65535 is used"}},
      {"copies guard held to its maximum", {{"ZNR_MIN_COPIES", "70000"}}, MinCopies, "65535",
       {"ZNR_MIN_COPIES=70000: more than 65535; 65535 is used"}},
      {"DOS time limit unset", {}, DosTimeout, "300", {}},
      {"DOS time limit given", {{"ZNR_DOS_TIMEOUT", "5"}}, DosTimeout, "5", {}},
      {"DOS time limit zero", {{"ZNR_DOS_TIMEOUT", "0"}}, DosTimeout, "300",
       {"ZNR_DOS_TIMEOUT=0: less than 1 seconds; 300 is used"}},
      {"DOS time limit a word", {{"ZNR_DOS_TIMEOUT", "long"}}, DosTimeout, "300",
       {"ZNR_DOS_TIMEOUT=long: not a whole number of seconds; 300 is used"}},
      {"DOS time limit held to a day", {{"ZNR_DOS_TIMEOUT", "100000"}}, DosTimeout, "86400",
       {"ZNR_DOS_TIMEOUT=100000: more than 86400 seconds; 86400 is used"}},
      {"DOS search path unset", {}, DosPath, "", {}},
      {"DOS search path: directories in upper case, empty entries skipped",
       {{"ZNR_DOS_PATH", "d:\\tools;;C:\\DOS;"}}, DosPath, "D:\\TOOLS|C:\\DOS", {}},
      {"DOS search path: a host path is left out", {{"ZNR_DOS_PATH", "/usr/bin;C:\\DOS"}}, DosPath, "C:\\DOS",
       {"ZNR_DOS_PATH=/usr/bin;C:\\DOS: /usr/bin is not a DOS directory (such as D:\\TOOLS); it is left out"}},
      {"ESCDELAY unset", {}, Escape, "25", {}},
      {"ESCDELAY zero", {{"ESCDELAY", "0"}}, Escape, "0", {}},
      {"ESCDELAY given", {{"ESCDELAY", "100"}}, Escape, "100", {}},
      {"ESCDELAY a word", {{"ESCDELAY", "fast"}}, Escape, "25",
       {"ESCDELAY=fast: not a whole number of milliseconds; 25 is used"}},
      {"ESCDELAY with a unit", {{"ESCDELAY", "12x"}}, Escape, "25",
       {"ESCDELAY=12x: not a whole number of milliseconds; 25 is used"}},
      {"ESCDELAY held to ten seconds", {{"ESCDELAY", "999999"}}, Escape, "10000",
       {"ESCDELAY=999999: more than 10000 milliseconds; 10000 is used"}},
      {"monochrome unset", {}, Mono, "off", {}},
      {"monochrome empty", {{"ZNR_MONOCHROME", ""}}, Mono, "off", {}},
      {"monochrome zero", {{"ZNR_MONOCHROME", "0"}}, Mono, "off", {}},
      {"monochrome yes", {{"ZNR_MONOCHROME", "yes"}}, Mono, "on", {}},
      {"monochrome no", {{"ZNR_MONOCHROME", "no"}}, Mono, "off", {}},
      {"monochrome a word it does not know", {{"ZNR_MONOCHROME", "maybe"}}, Mono, "off",
       {"ZNR_MONOCHROME=maybe: not one of 1/yes/true/on or 0/no/false/off; off is used"}},
      {"verify false", {{"ZNR_VERIFY", "false"}}, Verify, "off", {}},
      {"verify OFF in capitals", {{"ZNR_VERIFY", "OFF"}}, Verify, "off", {}},
      {"verify True", {{"ZNR_VERIFY", "True"}}, Verify, "on", {}},
      {"verify with a blank", {{"ZNR_VERIFY", "on "}}, Verify, "off",
       {"ZNR_VERIFY=on : not one of 1/yes/true/on or 0/no/false/off; off is used"}},
      {"kept DOS PC unset", {}, KeepPc, "on", {}},
      {"kept DOS PC yes", {{"ZNR_DOS_KEEP_PC", "yes"}}, KeepPc, "on", {}},
      {"kept DOS PC no", {{"ZNR_DOS_KEEP_PC", "no"}}, KeepPc, "off", {}},
      {"kept DOS PC a bad word keeps the default on", {{"ZNR_DOS_KEEP_PC", "maybe"}}, KeepPc, "on",
       {"ZNR_DOS_KEEP_PC=maybe: not one of 1/yes/true/on or 0/no/false/off; on is used"}},
      {"exit status no", {{"ZNR_EXIT_STATUS", "no"}}, ExitStatus, "off", {}},
      {"exit status on", {{"ZNR_EXIT_STATUS", "on"}}, ExitStatus, "on", {}},
      {"exit status 2", {{"ZNR_EXIT_STATUS", "2"}}, ExitStatus, "off",
       {"ZNR_EXIT_STATUS=2: not one of 1/yes/true/on or 0/no/false/off; off is used"}},
      {"changer inserts by default", {}, ChangerAuto, "on", {}},
      {"changer by hand", {{"ZNR_CHANGER_AUTO", "0"}}, ChangerAuto, "off", {}},
      {"changer a bad word keeps the default on", {{"ZNR_CHANGER_AUTO", "nein"}}, ChangerAuto, "on",
       {"ZNR_CHANGER_AUTO=nein: not one of 1/yes/true/on or 0/no/false/off; on is used"}},
      {"NO_COLOR unset", {}, NoColour, "off", {}},
      {"NO_COLOR empty", {{"NO_COLOR", ""}}, NoColour, "off", {}},
      {"NO_COLOR zero is set too", {{"NO_COLOR", "0"}}, NoColour, "on", {}},
      {"locale: LC_ALL first", {{"LC_ALL", "C"}, {"LC_CTYPE", "C.UTF-8"}, {"LANG", "x"}}, Locale, "C", {}},
      {"locale: an empty one does not count", {{"LC_ALL", ""}, {"LC_CTYPE", "C.UTF-8"}}, Locale, "C.UTF-8", {}},
      {"locale: LANG last", {{"LANG", "de_DE.UTF-8"}}, Locale, "de_DE.UTF-8", {}},
      {"C: is the host root", {}, MediumC, "/", {}},
      {"C: set empty is no drive", {{"ZNR_DRIVE_C", ""}}, MediumC, "", {}},
      {"A: is no drive by default", {}, MediumA, "", {}},
      {"A: a list of images", {{"ZNR_DRIVE_A", "a.img,b.img"}}, MediumA, "a.img,b.img", {}},
      {"label given", {{"ZNR_LABEL_A", "DISK 1"}}, LabelA, "DISK 1", {}},
      {"label cut to 11", {{"ZNR_LABEL_A", "ABCDEFGHIJKLM"}}, LabelA, "ABCDEFGHIJK",
       {"ZNR_LABEL_A=ABCDEFGHIJKLM: longer than 11 characters; \"ABCDEFGHIJK\" is used"}},
      {"image given", {{"ZNR_IMAGE_B", "2"}}, ImageB, "2", {}},
      {"image zero", {{"ZNR_IMAGE_B", "0"}}, ImageB, "1", {"ZNR_IMAGE_B=0: less than 1; 1 is used"}},
      {"control characters stay out of the line", {{"ZNR_HEAP_KB", "1\n2\x1b"}}, Heap, "560",
       {"ZNR_HEAP_KB=1?2?: not a whole number of kilobytes; 560 is used"}},
  };
  for (const auto& c : cases) {
    // Puts the row's name into each failure message below, since the checks share the same source
    // lines for all rows.
    SCOPED_TRACE(c.name);
    HostSettingsReading r = ReadHostSettings(c.env);
    // A failed expectation does not end the test, so one run shows all the rows that are wrong.
    EXPECT_EQ(c.field(r.settings), c.value);
    EXPECT_EQ(ProblemTexts(r.problems), c.problems);
    // With a start of 0, rfind can match at the front of the text alone, and gives npos otherwise.
    // The "=" makes the whole name count: a variable of "ZNR_HEAP" would not match
    // "ZNR_HEAP_KB=abc".
    for (const auto& p : r.problems) EXPECT_EQ(p.text.rfind(p.variable + "=", 0), 0u) << p.text;
  }
}

// Every bad value of one environment is reported, and the good ones beside
// them still count.
TEST(HostSettings, AllProblemsOfOneReading) {
  // Four bad values stand beside two good ones, so a reader that gave up at the first problem
  // would lose the later reports as well as the settings for monochrome and the terminal.
  HostSettingsReading r = ReadHostSettings({{"ZNR_HEAP_KB", "abc"},
                                            {"ZNR_EMS_KB", "lots"},
                                            {"ZNR_XMS_KB", "-5"},
                                            {"ESCDELAY", "fast"},
                                            {"ZNR_MONOCHROME", "1"},
                                            {"TERM", "xterm-256color"}});
  std::vector<std::string> variables;
  for (const auto& p : r.problems) variables.push_back(p.variable);
  // The order is part of the check: ESCDELAY comes last although it would sort first by name. The
  // extra parentheses keep the commas of the list from splitting the macro's arguments.
  EXPECT_EQ(variables, (std::vector<std::string>{"ZNR_HEAP_KB", "ZNR_EMS_KB", "ZNR_XMS_KB", "ESCDELAY"}));
  // The named defaults are used here and the plain figures in the table above, so changing a
  // default means changing the rows there, such as "560" for the heap.
  EXPECT_EQ(r.settings.heapKb, kDefaultHeapKb);
  EXPECT_EQ(r.settings.emsKb, kDefaultEmsKb);
  EXPECT_EQ(r.settings.xmsKb, kDefaultXmsKb);
  EXPECT_EQ(r.settings.escDelay, kDefaultEscDelay);
  // The default is off, so true shows that the good value was really taken.
  EXPECT_TRUE(r.settings.monochrome);
  EXPECT_EQ(r.settings.term, "xterm-256color");
}

}  // namespace
}  // namespace znr::rt
