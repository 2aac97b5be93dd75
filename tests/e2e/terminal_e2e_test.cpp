// ZNR on a real terminal (tmux): the screen as a terminal shows it, colours
// in 16 and 8 colours, the ASCII form, the prompt after the run, a terminal
// too small, keys from the terminal, and an ending signal at a prompt.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include <fcntl.h>

#include <fstream>

#include "catalog_fixture.h"
#include "scenario.h"
#include "terminal_model.h"
#include "test_env.h"
#include "tmux_session.h"

namespace znr::test {
namespace {
using std::chrono::milliseconds;
using std::chrono::seconds;

// ZNR_BINARY_DIR has to be a string literal defined by the build, because it is joined to "/znr"
// by literal concatenation; without the macro this does not compile.
const std::string kZnr = ZNR_BINARY_DIR "/znr";


// The program, then a prompt where the shell would put it; the program's
// exit status is the command's.
std::string ZnrCommand(const std::string& args) {
  // The status is saved in s before printf replaces $?, and the subshell's exit hands it back as
  // the status of the whole line. The arguments go in unquoted, so a caller quotes masks such as
  // '*.TXT' itself or the shell expands them.
  return ShellQuote(kZnr) + " " + args + "; s=$?; printf '$ '; (exit $s)";
}

class TerminalEndToEnd : public ::testing::Test {
 protected:
  // A skip in SetUp keeps the test body from running, so the tests below can take tmux and an
  // executable znr for granted.
  void SetUp() override {
    if (!TmuxAvailable()) GTEST_SKIP() << "tmux is not installed: the terminal end-to-end tests need it";
    if (access(kZnr.c_str(), X_OK) != 0) GTEST_SKIP() << kZnr << " is not built";
  }
};

// The pane with its colours, as cells.
TerminalModel Cells(const TmuxSession& tmux, int rows) {
  std::string text = tmux.CaptureWithAttributes();
  // On a terminal a bare line feed moves down without going back to the first column, so each one
  // is fed as CR LF; otherwise the captured rows would be laid out as a staircase.
  std::string crlf;
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  // The spare row is for the line break after the last captured row: with 25 rows it moves the
  // cursor to row 26, where a 25-row model would scroll and shift every row up by one.
  TerminalModel m(rows + 1, 80);
  m.Feed(crlf);
  return m;
}

// A light colour reaches the terminal in two forms: its own number, 8 above the normal one, or the
// normal colour with bold. Light cyan is therefore 14, or 6 with bold; light red is 9, or 1 with
// bold.
bool IsLightColour(const ModelCell& c, int ansi) { return c.fg == ansi + 8 || (c.fg == ansi && c.bold); }

// Entry i is compared whole with screen row 5 + i, so leading blanks count and the two empty
// entries require rows 7 and 14 to be blank. The prompt is then expected on row 15.
const char* const kHelp[10] = {
    "Format : ZNR [mask] {mask..mask} {/BASE=nnnnnnnn} {/DRIVE=d} {/TOOLD=mmyy}",
    "                                 {/NORESTART} {/MANUAL}",
    "",
    "Where  : /BASE=nnnnnnnn      name of the ORBINAX <tm> database",
    "         /TOOLD=mmyy         select files when older than mmyy",
    "         /DRIVE=d            use [d] as drive containing files",
    "         /NORESTART          start new selection even if there",
    "                             are restartfiles left on disk",
    "         /MANUAL             using manual ORBINAX <tm> mode",
    "",
};

TEST_F(TerminalEndToEnd, HelpTextThenThePromptBelowIt) {
  struct {
    const char* name;
    const char* term;
    const char* lang;
    const char* topLeft;  // the frame's corner as the terminal shows it
    const char* bright;   // how light cyan is selected
  } cases[] = {
      {"16 colours", "xterm-256color", "C.UTF-8", "\u2552", "SGR 96"},
      {"8 colours (TERM=screen)", "screen", "C.UTF-8", "\u2552", "bold with SGR 36"},
      {"no UTF-8 locale", "xterm-256color", "C", "+", "SGR 96"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The question mark is quoted because the shell would otherwise treat it as a pattern for
    // one-character file names. LC_ALL and LC_CTYPE take precedence over LANG, and an empty value
    // counts as unset, so emptying them lets LANG decide the character set.
    TmuxSession tmux(ZnrCommand("'?'"), 80, 25, {{"TERM", c.term}, {"LANG", c.lang}, {"LC_ALL", ""}, {"LC_CTYPE", ""}});
    ASSERT_TRUE(tmux.WaitForExit(seconds(20))) << tmux.Capture();
    ASSERT_TRUE(tmux.WaitFor("$")) << tmux.Capture();
    EXPECT_EQ(tmux.ExitCode(), 0);
    // The prefix is cut by the byte length of the expected corner, since the box character takes
    // three bytes in UTF-8 and "+" takes one.
    EXPECT_EQ(tmux.Line(1).substr(0, std::string(c.topLeft).size()), c.topLeft) << tmux.Capture();
    EXPECT_NE(tmux.Line(2).find("ZNR  V  1.20   ORBINAX <tm>  REMOVE files"), std::string::npos);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(tmux.Line(5 + i), kHelp[i]) << "row " << 5 + i;
    EXPECT_EQ(tmux.Line(15), "$") << "the prompt comes below the help text:\n" << tmux.Capture();

    TerminalModel m = Cells(tmux, 25);
    // Screen rows count from 1 and model cells from 0, so row 5 is At(4, 0). Row 13 starts with a
    // blank, which means its check reads the colour carried by a space.
    for (int row1 : {5, 8, 13})
      EXPECT_TRUE(IsLightColour(m.At(row1 - 1, 0), 6))
          << "row " << row1 << " in light cyan (" << c.bright << "): fg " << m.At(row1 - 1, 0).fg << " bold "
          << m.At(row1 - 1, 0).bold;
    const ModelCell& frame = m.At(0, 0);
    EXPECT_TRUE(frame.fg == 6 && !frame.bold) << "the frame in cyan";
    // The loop above accepts either form of light cyan; this pins down which one was used. With
    // TERM=screen the number must be 6, so only bold can have satisfied the loop, while the other
    // terminals must show 14.
    if (std::string(c.term) == "screen") {
      EXPECT_EQ(m.At(4, 0).fg, 6) << "bold with the normal colour on an 8-colour terminal";
    } else {
      EXPECT_EQ(m.At(4, 0).fg, 14);
    }
  }
}

TEST_F(TerminalEndToEnd, OrbbaseNotSetInLightRedAtRowFive) {
  // env -u drops an ORBBASE inherited from the environment of the test run. It applies to znr
  // alone, as the command it starts ends at the first semicolon.
  TmuxSession tmux("env -u ORBBASE " + ZnrCommand("X"), 80, 25);
  ASSERT_TRUE(tmux.WaitForExit(seconds(20))) << tmux.Capture();
  ASSERT_TRUE(tmux.WaitFor("$"));
  EXPECT_EQ(tmux.Line(5), "ORBBASE env.var. not set !") << tmux.Capture();
  EXPECT_EQ(tmux.Line(6), "$");
  TerminalModel m = Cells(tmux, 25);
  EXPECT_TRUE(IsLightColour(m.At(4, 0), 1)) << "fg " << m.At(4, 0).fg;
}

// A database directory with one empty database: the run stops at the drive
// prompt and waits there.
struct DrivePromptSetup {
  // Declare this before the TmuxSession that uses it: locals are destroyed in reverse order, so
  // the session object goes first and the directories outlast it.
  TempDir base;
  TempDir work;
  DrivePromptSetup() { base.Write("X.DTA", ""); }
  // The map is returned by value, so a test can add variables such as TERM to its own copy.
  std::map<std::string, std::string> Env() const { return {{"ORBBASE", base.path()}}; }
};

TEST_F(TerminalEndToEnd, TooSmallATerminalShowsANoticeUntilItIsBigEnough) {
  DrivePromptSetup s;
  TmuxSession tmux(ZnrCommand("X"), 70, 20, s.Env(), s.work.path());
  ASSERT_TRUE(tmux.WaitFor("ZNR needs a terminal of at least 80 x 25 (this one is 70x20)")) << tmux.Capture();
  EXPECT_EQ(tmux.Capture().find("ORBINAX"), std::string::npos) << "no garbled screen:\n" << tmux.Capture();

  // The -L option names the server of this session; without it the command would address the
  // user's default tmux server and the pane under test would keep its size.
  std::system(("tmux -L " + tmux.socket() + " resize-window -t 0 -x 80 -y 25 >/dev/null 2>&1").c_str());
  ASSERT_TRUE(tmux.WaitFor("Enter the drive used for the diskettes")) << tmux.Capture();
  EXPECT_EQ(tmux.Capture().find("ZNR needs"), std::string::npos) << tmux.Capture();
  EXPECT_NE(tmux.Line(2).find("REMOVE files"), std::string::npos);
  EXPECT_NE(tmux.Line(6).find("Enter the drive used for the diskettes"), std::string::npos) << tmux.Capture();
  tmux.SendKeys("a");
  EXPECT_TRUE(tmux.WaitForExit(seconds(20))) << tmux.Capture();
}

TEST_F(TerminalEndToEnd, SigtermAtAPromptGivesTheTerminalBackAndKeepsTheWorkFiles) {
  DrivePromptSetup s;
  // Work files of an interrupted run: the run is a restart and still asks
  // for the drive first.
  s.work.Write("ZNR$$FIL.DSK", "");
  s.work.Write("ZNR$$VOL.DSK", "VOL1\r\n");
  // znr is started without ZnrCommand because stty -a has to run in the same pane right after it,
  // to print the terminal modes the program left behind.
  TmuxSession tmux(ShellQuote(kZnr) + " X; stty -a", 80, 25, s.Env(), s.work.path());
  ASSERT_TRUE(tmux.WaitFor("Enter the drive used for the diskettes")) << tmux.Capture();
  int pid = tmux.ProgramPid();
  ASSERT_GT(pid, 0);
  // Ctrl-C is a key like any other: the prompt ignores it and goes on waiting.
  tmux.SendKeys("C-c");
  std::this_thread::sleep_for(milliseconds(1500));  // past the chime, into the wait for a key
  // Signal 0 delivers nothing and only checks that the process exists, so this shows that Ctrl-C
  // did not end it before SIGTERM is sent.
  ASSERT_EQ(kill(pid, 0), 0) << "Ctrl-C ended the run:\n" << tmux.Capture();
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  ASSERT_TRUE(tmux.WaitForExit(seconds(20))) << tmux.Capture();
  ASSERT_TRUE(tmux.WaitFor("speed")) << tmux.Capture();

  std::istringstream words(tmux.Capture());
  std::string w;
  // The flags start out false and become true when the bare word turns up in the stty output. A
  // cleared flag is printed with a leading minus, as in "-echo", which is a different word and
  // does not match. speedFirst requires the "speed" line to begin in the first column, which fails
  // if the program leaves the cursor in the middle of a row.
  bool echo = false, icanon = false, isig = false, speedFirst = false;
  std::istringstream lines(tmux.Capture());
  for (std::string line; std::getline(lines, line);)
    if (line.find("speed") != std::string::npos) speedFirst = line.rfind("speed", 0) == 0;
  while (words >> w) {
    if (!w.empty() && w.back() == ';') w.pop_back();
    echo = echo || w == "echo";
    icanon = icanon || w == "icanon";
    isig = isig || w == "isig";
  }
  EXPECT_TRUE(echo && icanon && isig) << tmux.Capture();
  EXPECT_TRUE(speedFirst) << "the next output starts on a line of its own:\n" << tmux.Capture();
  EXPECT_TRUE(s.work.Exists("ZNR$$FIL.DSK"));
  EXPECT_EQ(s.work.Read("ZNR$$VOL.DSK"), "VOL1\r\n");
}

TEST_F(TerminalEndToEnd, CursorKeysAndEscapeInThePickList) {
  TempDir base, work;
  base.Write("FIRST.DTA", "");
  // The second database is what brings up the pick list; with a single one the run goes straight
  // to the drive prompt, as in DrivePromptSetup.
  base.Write("SECOND.DTA", "");
  TmuxSession tmux(ZnrCommand("X"), 80, 25, {{"ORBBASE", base.path()}}, work.path());
  ASSERT_TRUE(tmux.WaitFor("SECOND")) << tmux.Capture();
  auto markerRow = [&] {
    for (int r = 1; r <= 25; ++r)
      if (tmux.Line(r).find("\u25BA") != std::string::npos) return r;
    return 0;
  };
  int before = markerRow();
  // Row 0 means that no marker was found. Stopping here keeps a missing marker from being taken as
  // a starting row, which would make row 1 pass as a move down.
  ASSERT_GT(before, 0) << tmux.Capture();
  tmux.SendKeys("Down");
  bool moved = false;
  // The redraw follows the key after some delay, so the marker is polled up to 100 times at 50 ms,
  // about 5 seconds, and must land exactly one row lower.
  for (int i = 0; i < 100 && !moved; ++i) {
    moved = markerRow() == before + 1;
    if (!moved) std::this_thread::sleep_for(milliseconds(50));
  }
  EXPECT_TRUE(moved) << tmux.Capture();
  tmux.SendKeys("Escape");
  ASSERT_TRUE(tmux.WaitFor("Error on selection !")) << tmux.Capture();
  EXPECT_TRUE(tmux.WaitForExit(seconds(20)));
}


// A catalog of two files on DISK1 and drive A: a directory that holds them
// under that label: a run that gets to the mount prompt and can finish.
struct OneDisketteSetup {
  TempDir base, work, disk;
  OneDisketteSetup() {
    // The label here has to agree with ZNR_LABEL_A in Env(), since a mount is refused while the
    // drive holds a diskette of another name. ORBINAX.EXE has to be there too: a run that lacks
    // the catalog program stops before the first mount prompt.
    WriteCatalog(base.File("X.DTA"), {{"A.TXT", "DISK1", 1}, {"B.TXT", "DISK1", 1}});
    disk.Write("A.TXT", "a");
    disk.Write("B.TXT", "b");
    WriteCatalogProgram(base.File("ORBINAX.EXE"));
  }
  std::map<std::string, std::string> Env() const {
    return {{"ORBBASE", base.path()}, {"ZNR_DRIVE_A", disk.path()}, {"ZNR_LABEL_A", "DISK1"}};
  }
};

// stty -a lists the flag as set (the word itself, not with "-").
bool SttyHas(const std::string& screen, const std::string& flag) {
  std::istringstream words(screen);
  for (std::string w; words >> w;) {
    // stty ends some settings with a semicolon, which would keep the word from matching the flag.
    if (!w.empty() && w.back() == ';') w.pop_back();
    if (w == flag) return true;
  }
  return false;
}

// Waits until the process sits in a wait for input (poll or read) and
// stays there, so that a key sent now answers the prompt it is at.
bool WaitsForInput(int pid) {
  // Counts consecutive samples that found the process asleep in a wait; any other sample sets it
  // back to 0, so a short read between two steps of the program does not pass for a prompt.
  int quiet = 0;
  for (int i = 0; i < 400; ++i) {
    // On Linux, wchan names the kernel function a process sleeps in. If the file cannot be read,
    // because the process is gone for instance, the name stays empty, the count stays 0 and the
    // loop ends in false after about 20 seconds.
    std::ifstream in("/proc/" + std::to_string(pid) + "/wchan");
    std::string wchan;
    in >> wchan;
    // The whole "or" is the condition of the conditional operator. Six samples in a row, 50 ms
    // apart, are needed, so the wait must last about 250 ms before the function returns true.
    quiet = wchan.find("poll") != std::string::npos || wchan.find("read") != std::string::npos ? quiet + 1 : 0;
    if (quiet >= 6) return true;
    std::this_thread::sleep_for(milliseconds(50));
  }
  return false;
}

TEST_F(TerminalEndToEnd, ADumbTerminalIsRefusedBeforeAnyWork) {
  DrivePromptSetup s;
  // Left by an earlier run: /NORESTART would erase them if the run began.
  s.work.Write("ZNR$$FIL.DSK", std::string(25, 'x'));
  s.work.Write("ZNR$$VOL.DSK", "VOL1\r\n");
  std::map<std::string, std::string> env = s.Env();
  env["TERM"] = "dumb";
  TempDir err;
  // Standard error goes to a file so that the message can be compared exactly, which also rules
  // out any further output there. The echo puts the exit status on the screen, where the test
  // reads it.
  TmuxSession tmux(ShellQuote(kZnr) + " X /NORESTART 2>" + ShellQuote(err.File("stderr")) + "; echo exit=$?", 80, 25, env,
                   s.work.path());
  ASSERT_TRUE(tmux.WaitForExit(seconds(20))) << tmux.Capture();
  ASSERT_TRUE(tmux.WaitFor("exit=")) << tmux.Capture();
  EXPECT_NE(tmux.Capture().find("exit=1"), std::string::npos) << tmux.Capture();
  EXPECT_EQ(err.Read("stderr"),
            "znr: this terminal (TERM=dumb) cannot show the 80 x 25 screen; run znr in a terminal that can, or with "
            "its output redirected\n");
  EXPECT_EQ(tmux.Capture().find("ORBINAX"), std::string::npos) << "nothing drawn:\n" << tmux.Capture();
  EXPECT_EQ(s.work.Read("ZNR$$FIL.DSK"), std::string(25, 'x')) << "nothing touched";
  EXPECT_EQ(s.work.Read("ZNR$$VOL.DSK"), "VOL1\r\n");
}

TEST_F(TerminalEndToEnd, OutputToAPipeWithKeysFromTheTerminal) {
  OneDisketteSetup s;
  // Only the output is piped; standard input is still the terminal. The pipeline's status is that
  // of cat, so success is judged by the deleted files and the missing selection file instead of an
  // exit code.
  TmuxSession tmux(ShellQuote(kZnr) + " '*.TXT' | cat; stty -a", 80, 25, s.Env(), s.work.path());
  int pid = 0;
  // The shell needs a moment to start the pipeline, so the process is looked up by name for up to
  // 5 seconds, until its number is no longer 0.
  for (int i = 0; i < 100 && pid == 0; ++i) {
    pid = tmux.ChildPid("znr");
    if (pid == 0) std::this_thread::sleep_for(milliseconds(50));
  }
  ASSERT_GT(pid, 0) << tmux.Capture();
  // The drive prompt, the two offers and the mount prompt, each key without
  // Enter; Enter itself must be 13 at the mount prompt.
  for (const char* key : {"a", "y", "y", "Enter"}) {
    // The program's output goes to cat, so its prompts cannot be awaited on the screen as in the
    // other tests. The process settling into a wait for input is the sign that the next key will
    // meet the next prompt.
    ASSERT_TRUE(WaitsForInput(pid)) << "before " << key << ":\n" << tmux.Capture();
    tmux.SendKeys(key);
  }
  ASSERT_TRUE(tmux.WaitForExit(seconds(30))) << tmux.Capture();
  EXPECT_FALSE(s.disk.Exists("A.TXT")) << tmux.Capture();
  EXPECT_FALSE(s.disk.Exists("B.TXT"));
  EXPECT_FALSE(s.work.Exists("ZNR$$FIL.DSK")) << "the run completed";
  ASSERT_TRUE(tmux.WaitFor("speed")) << tmux.Capture();
  std::string screen = tmux.Capture();
  EXPECT_NE(screen.find("Delete : A.TXT        OK"), std::string::npos) << "the last screen through the pipe:\n"
                                                                   << screen;
  // icrnl matters because of Enter: while it is set, the terminal turns carriage return 13 into
  // line feed 10. The program needs 13 at the mount prompt, yet the shell must find the flag set
  // again afterwards.
  for (const char* flag : {"echo", "icanon", "icrnl"})
    EXPECT_TRUE(SttyHas(screen, flag)) << "the terminal given back with " << flag << ":\n" << screen;
}

TEST_F(TerminalEndToEnd, KeysTypedWhileTheScreenIsHiddenAnswerNothing) {
  OneDisketteSetup s;
  TmuxSession tmux(ZnrCommand("'*.TXT'"), 80, 25, s.Env(), s.work.path());
  ASSERT_TRUE(tmux.WaitFor("Enter the drive used for the diskettes")) << tmux.Capture();
  tmux.SendKeys("a");
  ASSERT_TRUE(tmux.WaitFor("[Y/N/Q]")) << tmux.Capture();
  // One row too few is enough to hide the screen, here in the middle of an offer.
  std::system(("tmux -L " + tmux.socket() + " resize-window -t 0 -x 80 -y 24 >/dev/null 2>&1").c_str());
  ASSERT_TRUE(tmux.WaitFor("ZNR needs a terminal of at least 80 x 25 (this one is 80x24)")) << tmux.Capture();
  // Blind: these would choose both files.
  tmux.SendKeys("y");
  std::this_thread::sleep_for(milliseconds(300));
  tmux.SendKeys("y");
  std::this_thread::sleep_for(milliseconds(300));
  std::system(("tmux -L " + tmux.socket() + " resize-window -t 0 -x 80 -y 25 >/dev/null 2>&1").c_str());
  ASSERT_TRUE(tmux.WaitFor("[Y/N/Q]")) << tmux.Capture();
  EXPECT_NE(tmux.Capture().find("A.TXT"), std::string::npos) << "still at the first offer:\n" << tmux.Capture();
  // Quitting at the first offer with nothing chosen ends in "No files found !". Had a hidden "y"
  // counted, there would be a selection and the run would go on to a mount prompt.
  tmux.SendKeys("q");
  ASSERT_TRUE(tmux.WaitFor("No files found !")) << tmux.Capture();
  EXPECT_TRUE(tmux.WaitForExit(seconds(20)));
  EXPECT_TRUE(s.disk.Exists("A.TXT"));
  EXPECT_TRUE(s.disk.Exists("B.TXT"));
}

TEST_F(TerminalEndToEnd, InputEndingAtTheDrivePromptLeavesNoRestartWarning) {
  DrivePromptSetup s;
  // /dev/null gives end of input at the first read while the output still goes to the terminal, so
  // the full screen is drawn but the drive prompt gets no answer.
  TmuxSession tmux(ShellQuote(kZnr) + " X </dev/null; echo exit=$?", 80, 25, s.Env(), s.work.path());
  ASSERT_TRUE(tmux.WaitForExit(seconds(20))) << tmux.Capture();
  ASSERT_TRUE(tmux.WaitFor("exit=")) << tmux.Capture();
  std::string screen = tmux.Capture();
  EXPECT_NE(screen.find("Enter the drive used for the diskettes"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("WARNING"), std::string::npos) << "no restart is possible:\n" << screen;
  EXPECT_EQ(screen.find("*****"), std::string::npos) << screen;
  EXPECT_FALSE(s.work.Exists("ZNR$$FIL.DSK"));
}

TEST_F(TerminalEndToEnd, StoppedAndContinuedTheScreenComesBackWhole) {
  DrivePromptSetup s;
  TmuxSession tmux(ZnrCommand("X"), 80, 25, s.Env(), s.work.path());
  ASSERT_TRUE(tmux.WaitFor("Enter the drive used for the diskettes")) << tmux.Capture();
  int pid = tmux.ProgramPid();
  ASSERT_GT(pid, 0);
  std::this_thread::sleep_for(milliseconds(1500));  // past the chime
  // SIGSTOP cannot be caught, so the program has no chance to restore the terminal beforehand and
  // has to repair everything after SIGCONT.
  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  // What an interactive shell does meanwhile: its own terminal modes and its
  // output over the screen.
  std::string tty = tmux.PaneTty();
  ASSERT_FALSE(tty.empty());
  // The modes are changed through the pane's own device, given as standard input. This turns line
  // input and echo back on, so the program must set its modes again when it continues.
  ASSERT_EQ(std::system(("stty sane < " + ShellQuote(tty)).c_str()), 0);
  {
    // The block closes the stream, which flushes the text to the pane before the wait below looks
    // for it. The sequences move the cursor home and clear the screen, so nothing of the old
    // drawing is left to pass for a redraw.
    std::ofstream pane(tty);
    pane << "\x1b[H\x1b[2J[1]+  Stopped\r\n$ fg\r\n";
  }
  ASSERT_TRUE(tmux.WaitFor("Stopped")) << tmux.Capture();
  ASSERT_EQ(kill(pid, SIGCONT), 0);
  ASSERT_TRUE(tmux.WaitFor("REMOVE files")) << tmux.Capture();
  EXPECT_TRUE(tmux.WaitFor("Enter the drive used for the diskettes")) << tmux.Capture();
  EXPECT_EQ(tmux.Capture().find("Stopped"), std::string::npos) << "the whole screen drawn again:\n" << tmux.Capture();
  // In line mode this key would sit in the terminal's buffer until Enter. That it is answered
  // without one shows that the program switched line input off again.
  tmux.SendKeys("a");  // no Enter
  EXPECT_TRUE(tmux.WaitFor("No files found !")) << "the key answered at once:\n" << tmux.Capture();
  EXPECT_TRUE(tmux.WaitForExit(seconds(20)));
}

// The terminal kinds a user meets: an emulator with titles, and two with
// neither titles nor (at 80 x 25) a row below the screen.
const char* const kTerms[] = {"xterm-256color", "linux", "vt100"};

TEST_F(TerminalEndToEnd, HelpAndVersionAloneAnswerAndTouchNoWorkFile) {
  struct {
    const char* arg;
    const char* shown;  // a line of the answer
  } asks[] = {{"--help", "Manual: man znr (and man znrplan, dtalist, znrundo, orbinax, dosrun)."},
              {"--version", "znr " ZNR_VERSION}};
  for (const char* term : kTerms) {
    for (const auto& a : asks) {
      SCOPED_TRACE(std::string(term) + " " + a.arg);
      DrivePromptSetup s;
      // A pending selection: a run would resume it and delete files.
      s.work.Write("ZNR$$FIL.DSK", std::string(25, 'x'));
      s.work.Write("ZNR$$VOL.DSK", "VOL1\r\n");
      std::map<std::string, std::string> env = s.Env();
      env["TERM"] = term;
      TmuxSession tmux(ShellQuote(kZnr) + " " + a.arg + "; echo exit=$?", 80, 25, env, s.work.path());
      ASSERT_TRUE(tmux.WaitFor("exit=")) << tmux.Capture();
      std::string screen = tmux.Capture();
      EXPECT_NE(screen.find("exit=0"), std::string::npos) << screen;
      EXPECT_NE(screen.find(a.shown), std::string::npos) << screen;
      EXPECT_EQ(screen.find("ORBINAX <tm>"), std::string::npos) << "no screen of the program:\n" << screen;
      EXPECT_EQ(s.work.Read("ZNR$$FIL.DSK"), std::string(25, 'x'));
      EXPECT_EQ(s.work.Read("ZNR$$VOL.DSK"), "VOL1\r\n");
    }
  }
}

TEST_F(TerminalEndToEnd, CtrlCEndsTheRunWhileTheTerminalIsTooSmall) {
  for (const char* term : kTerms) {
    SCOPED_TRACE(term);
    DrivePromptSetup s;
    s.work.Write("ZNR$$FIL.DSK", "");
    s.work.Write("ZNR$$VOL.DSK", "VOL1\r\n");
    std::map<std::string, std::string> env = s.Env();
    env["TERM"] = term;
    TmuxSession tmux(ShellQuote(kZnr) + " X; echo exit=$?; stty -a", 80, 24, env, s.work.path());
    ASSERT_TRUE(tmux.WaitFor("resize to at least 80 x 25, or Ctrl-C to stop")) << tmux.Capture();
    EXPECT_NE(tmux.Line(1).find("(this one is 80x24)"), std::string::npos) << tmux.Capture();
    tmux.SendKeys("y");  // thrown away
    tmux.SendKeys("C-c");
    ASSERT_TRUE(tmux.WaitForExit(seconds(20))) << tmux.Capture();
    ASSERT_TRUE(tmux.WaitFor("speed")) << tmux.Capture();
    std::string screen = tmux.Capture();
    // A shell reports a process ended by a signal as 128 plus the signal number, and SIGINT is 2.
    // At a normal prompt the same key is ignored; here the notice offers it as the way out.
    EXPECT_NE(screen.find("exit=130"), std::string::npos) << "ended as SIGINT ends it:\n" << screen;
    for (const char* flag : {"echo", "icanon", "isig"})
      EXPECT_TRUE(SttyHas(screen, flag)) << "the terminal given back with " << flag << ":\n" << screen;
    EXPECT_TRUE(s.work.Exists("ZNR$$FIL.DSK")) << "the restart is kept";
    EXPECT_EQ(s.work.Read("ZNR$$VOL.DSK"), "VOL1\r\n");
  }
}

// Nothing that the screens do not have lands inside rows 1 to 25: on a
// terminal with a title the notices go there; without one they go to
// standard error at the end when that is not the terminal, else nowhere.
TEST_F(TerminalEndToEnd, NoticesStayOutOfTheScreenOnEveryTerminal) {
  struct {
    const char* term;
    bool redirected;  // standard error to a file
    bool inFile;      // the notices there
  } cases[] = {
      {"xterm-256color", true, false}, {"linux", true, true}, {"vt100", true, true}, {"linux", false, false},
      {"vt100", false, false},
  };
  // Stays 0 until the first case has found the row of the final message; the later cases must show
  // it in the same row, so a notice that pushes the screen up on one kind of terminal is caught.
  int noFilesRow = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.term) + (c.redirected ? " 2>file" : ""));
    Scenario scenario;
    TempDir err;
    std::map<std::string, std::string> env = scenario.Environment();
    env["TERM"] = c.term;
    std::string command = ShellQuote(kZnr) + " '*.BAK' /DRIVE=A";
    if (c.redirected) command += " 2>" + ShellQuote(err.File("stderr"));
    // znr runs without ZnrCommand here, so no shell prompt is printed after it that could itself
    // scroll the 25 rows.
    TmuxSession tmux(command, 80, 25, env, scenario.dir() + "/work");
    ASSERT_TRUE(tmux.WaitFor("[Y/N/Q]")) << tmux.Capture();
    if (std::string(c.term) == "xterm-256color") {
      EXPECT_NE(tmux.Title().find("A: PROJECTS (1 of 4, DISK1.IMG)"), std::string::npos) << tmux.Title();
    }
    std::this_thread::sleep_for(milliseconds(450));  // the attention beep discards keys typed during it
    tmux.SendKeys("q");
    ASSERT_TRUE(tmux.WaitForExit(seconds(20))) << tmux.Capture();
    ASSERT_TRUE(tmux.WaitFor("No files found !")) << tmux.Capture();
    int row = 0;
    for (int r = 1; r <= 25; ++r) {
      std::string line = tmux.Line(r);
      if (line.find("No files found !") != std::string::npos) row = r;
      EXPECT_EQ(line.find("znr:"), std::string::npos) << "row " << r << ":\n" << tmux.Capture();
      EXPECT_EQ(line.find("(1 of 4, DISK1.IMG)"), std::string::npos) << "row " << r << ":\n" << tmux.Capture();
    }
    EXPECT_NE(tmux.Line(2).find("REMOVE files"), std::string::npos) << "the screen did not scroll:\n" << tmux.Capture();
    if (noFilesRow == 0) noFilesRow = row;
    EXPECT_EQ(row, noFilesRow) << tmux.Capture();
    // Without redirection there is no file to read, and the empty text makes the search below
    // fail, which agrees with inFile being false in those cases.
    std::string file = c.redirected ? err.Read("stderr") : "";
    EXPECT_EQ(file.find("znr: A: PROJECTS (1 of 4, DISK1.IMG)\n") != std::string::npos, c.inFile) << file;
  }
}

// The changer puts each diskette in by itself: Enter alone mounts it, on
// every kind of terminal.
TEST_F(TerminalEndToEnd, TheChangerPutsEachDisketteInOnEveryTerminal) {
  for (const char* term : kTerms) {
    SCOPED_TRACE(term);
    Scenario scenario;
    std::map<std::string, std::string> env = scenario.Environment();
    env.erase("ZNR_CHANGER_AUTO");
    env["TERM"] = term;
    TmuxSession tmux(ZnrCommand("'*.TMP' /DRIVE=A"), 80, 25, env, scenario.dir() + "/work");
    // The awaited text is the same for all three offers and may still be there from the previous
    // one, so it does not prove that a new offer has come. The pauses separate the answers: 450 ms
    // for the beep before a key and 150 ms for the program to act on it.
    for (int offers = 0; offers < 3; ++offers) {
      ASSERT_TRUE(tmux.WaitFor("[Y/N/Q]")) << tmux.Capture();
      std::this_thread::sleep_for(milliseconds(450));
      tmux.SendKeys("y");
      std::this_thread::sleep_for(milliseconds(150));
    }
    int pid = tmux.ProgramPid();
    // Three of the four diskettes are asked for, in this order; the one called "OLD  STUFF" has no
    // chosen file and gets no mount prompt. Waiting for each label keeps an Enter from being spent
    // on the diskette before it.
    for (const char* label : {"ARCHIVE_92", "MISC", "PROJECTS"}) {
      ASSERT_TRUE(tmux.WaitFor(std::string("Mount ") + label)) << tmux.Capture();
      ASSERT_TRUE(WaitsForInput(pid)) << label << ":\n" << tmux.Capture();
      tmux.SendKeys("Enter");
    }
    ASSERT_TRUE(tmux.WaitForExit(seconds(30))) << tmux.Capture();
    EXPECT_EQ(tmux.ExitCode(), 0);
    EXPECT_TRUE(scenario.WorkFilesGone()) << tmux.Capture();
    // Disks are numbered from 1, and all of them are searched, including the one that was not
    // mounted.
    for (int disk = 1; disk <= Scenario::kDisks; ++disk)
      for (const auto& [name, size] : scenario.Files(disk))
        EXPECT_EQ(name.find(".TMP"), std::string::npos) << name << " on disk " << disk;
  }
}

TEST_F(TerminalEndToEnd, NoColourShowsTheScreenWithoutColour) {
  TmuxSession tmux(ZnrCommand("'?'"), 80, 25, {{"NO_COLOR", "1"}});
  ASSERT_TRUE(tmux.WaitForExit(seconds(20))) << tmux.Capture();
  ASSERT_TRUE(tmux.WaitFor("$")) << tmux.Capture();
  TerminalModel m = Cells(tmux, 25);
  // With no colour sequence at all, bold is what still tells light cyan from plain cyan, so the
  // checks below need it on the banner and the help text and not on the frame.
  EXPECT_EQ(m.colourSgrCount, 0) << tmux.CaptureWithAttributes();
  EXPECT_TRUE(m.At(1, 11).bold) << "the light cyan banner shows as intense";
  EXPECT_TRUE(m.At(4, 0).bold) << "the light cyan help text as well";
  EXPECT_FALSE(m.At(0, 0).bold) << "the cyan frame as normal text";
  EXPECT_EQ(tmux.Line(5), kHelp[0]);
}

}  // namespace
}  // namespace znr::test
