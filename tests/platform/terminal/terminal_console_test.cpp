// The terminal console on a pseudo-terminal: raw mode and its undoing, keys,
// the end of input, handing the terminal to a child and back, a terminal too
// small, host notices, tones, ending signals, and the terminal profile.
#include "platform/terminal/terminal_console.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "platform/terminal/pipe_console.h"
#include "child_wait.h"
#include "platform/terminal/signals.h"
#include "terminal_model.h"

namespace znr::platform {
namespace {
using std::chrono::milliseconds;

// The console installs its signal handlers once per process, over the
// dispositions the process started with, and leaves a signal ignored at the
// start ignored (as under nohup). A test program started in the background
// without job control has SIGINT and SIGQUIT ignored: these tests start, as
// a command from a shell does, with the ending signals at their default.
const bool kEndingSignalsAtDefault = [] {
  // The initializer of this constant runs before main starts the tests, and so before the first
  // console can record the dispositions it finds. The value itself carries nothing.
  for (int s : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) signal(s, SIG_DFL);
  return true;
}();
using test::ReadByteWithin;
using test::TerminalModel;
using test::WaitForChild;

// A pseudo-terminal on which the test plays the terminal: the console under test gets the slave
// end, while the test types and reads at the master end. The object owns both descriptors and
// closes them in its destructor. Declare it before the console, so that the console is destroyed
// first and can still reach the slave.
class Pty {
 public:
  // A failure is recorded with ADD_FAILURE because the ASSERT macros return from the function,
  // which a constructor does not allow. The modes are saved here, before a console can change
  // them, and are what Cooked compares with later.
  Pty(int rows, int cols) {
    winsize ws{};
    ws.ws_row = uint16_t(rows);
    ws.ws_col = uint16_t(cols);
    if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) ADD_FAILURE() << "openpty failed";
    tcgetattr(slave, &original);
  }
  ~Pty() {
    CloseMaster();
    if (slave >= 0) close(slave);
  }
  // Closing the master hangs up the terminal, which the slave side sees as the end of its input.
  // The descriptor is set to -1 so that the destructor does not close it a second time.
  void CloseMaster() {
    if (master >= 0) close(master);
    master = -1;
  }
  // What the console wrote, up to a pause in the output.
  std::string Output(int quietMs = 40) {
    std::string out;
    char buf[4096];
    for (;;) {
      pollfd p{master, POLLIN, 0};
      // The wait starts anew after each read, so output longer than the buffer is collected whole.
      // Silence for quietMs ends the loop, and so does a hang-up with nothing left to read. With
      // no output at all the result is an empty string.
      if (poll(&p, 1, quietMs) <= 0 || !(p.revents & POLLIN)) break;
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, size_t(n));
    }
    return out;
  }
  // A failed ASSERT here returns from Type alone; the test is marked as failed but goes on.
  void Type(std::string_view keys) { ASSERT_EQ(write(master, keys.data(), keys.size()), ssize_t(keys.size())); }
  void Resize(int rows, int cols) {
    winsize ws{};
    ws.ws_row = uint16_t(rows);
    ws.ws_col = uint16_t(cols);
    // The kernel would signal a size change to the terminal's foreground process group, which the
    // test does not belong to. That is why the signal is raised by hand afterwards, once the new
    // size is in place for a handler or a later query to find.
    ioctl(master, TIOCSWINSZ, &ws);
    raise(SIGWINCH);  // the test is not the terminal's foreground process
  }
  termios Modes() const {
    termios t{};
    tcgetattr(slave, &t);
    return t;
  }
  bool Cooked() const {
    termios t = Modes();
    // Only the local, input and output flags are compared, the three words that Raw looks at too.
    return t.c_lflag == original.c_lflag && t.c_iflag == original.c_iflag && t.c_oflag == original.c_oflag;
  }
  bool Raw() const {
    termios t = Modes();
    // With these flags off, keys arrive without waiting for Enter and without echo, Ctrl-C is the
    // byte 3 instead of a signal, Enter stays 13, and a line feed sent to the terminal gets no
    // carriage return added.
    return !(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) && !(t.c_iflag & (ICRNL | IXON)) && !(t.c_oflag & OPOST);
  }

  // -1 marks an end that is not open, so the destructor skips both if openpty failed.
  int master = -1, slave = -1;
  termios original{};
};

// Sixteen colours and Unicode are fixed, so the tests do not depend on the TERM or locale they run
// under.
TerminalProfile Profile(bool titles = false) {
  TerminalProfile p;
  p.caps = {16, true};
  p.titles = titles;
  return p;
}

// The bytes go into the cells as they are, from column 0 of one row, so the text must be ASCII and
// fit in that row.
VideoState Screen(std::string_view text, int row0, uint8_t attr) {
  VideoState v;
  for (size_t i = 0; i < text.size(); ++i) v.At(row0, int(i)) = {uint8_t(text[i]), attr};
  v.cursorHidden = true;
  return v;
}

// Waits (a little, in real time) for keys to reach the console.
bool WaitForKey(ConsoleDevice& c) {
  // At most 200 tries 5 ms apart, about one second, so a key that never comes fails the test
  // instead of hanging it.
  for (int i = 0; i < 200; ++i) {
    if (c.KeyWaiting()) return true;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return false;
}

TEST(TerminalConsole, RawWhileRunningAndGivenBackAtShutdown) {
  Pty pty(25, 80);
  auto console = MakeTerminalConsole(pty.slave, pty.slave, Profile());
  ASSERT_NE(console, nullptr);
  EXPECT_TRUE(pty.Raw());

  VideoState v = Screen("Format : ZNR", 4, 0x0B);
  console->Present(v);
  TerminalModel m;
  m.Feed(pty.Output());
  EXPECT_EQ(m.clears, 1) << "the terminal is cleared once at the start";
  EXPECT_EQ(m.RowText(4), "Format : ZNR");
  EXPECT_EQ(m.AttrAt(4, 0, false), 0x0B);
  EXPECT_FALSE(m.cursorVisible());

  // The frame still has its cursor hidden; Shutdown must place the cursor here and show it all the
  // same.
  v.cursorRow = 14;
  v.cursorCol = 0;
  console->Shutdown(v);
  m.Feed(pty.Output());
  EXPECT_TRUE(pty.Cooked());
  EXPECT_TRUE(m.cursorVisible());
  EXPECT_EQ(m.row(), 14) << "the shell's prompt comes where the output stopped";
  EXPECT_EQ(m.col(), 0);
  // -1 is the model's value for the terminal's default colour, as opposed to one of the numbered
  // colours.
  EXPECT_EQ(m.pen().fg, -1) << "attributes reset";
  EXPECT_EQ(m.RowText(4), "Format : ZNR") << "the last screen stays";
  EXPECT_EQ(m.clears, 1);
  EXPECT_TRUE(m.errors().empty()) << m.errors().front();

  // Shutdown has already given the terminal back, so the destructor must not write the undoing
  // sequences again over what may be a shell prompt.
  console.reset();
  EXPECT_EQ(pty.Output(), "") << "nothing more after the shutdown";
}

TEST(TerminalConsole, KeysThenTheEndOfInput) {
  Pty pty(25, 80);
  auto console = MakeTerminalConsole(pty.slave, pty.slave, Profile());
  ASSERT_NE(console, nullptr);
  EXPECT_FALSE(console->KeyWaiting());
  // Six keys give eight values, because a key without a character reads as 0 followed by its scan
  // code: cursor up is 0, 72 and F1 is 0, 59. Ctrl-C stays 3, Enter is 13, and the 0x7F of the
  // backspace key becomes 8.
  pty.Type("\x1b[A\x03q\r\x7f\x1bOP");
  ASSERT_TRUE(WaitForKey(*console));
  for (int want : {0, 72, 3, int('q'), 13, 8, 0, 59}) EXPECT_EQ(console->ReadKey(), want);
  pty.CloseMaster();
  EXPECT_EQ(console->ReadKey(), kInputEnded);
  // The second read checks that the end of input is lasting: it is reported again instead of
  // blocking.
  EXPECT_EQ(console->ReadKey(), kInputEnded);
}

TEST(TerminalConsole, ChildGetsTheTerminalInItsOwnMode) {
  Pty pty(25, 80);
  auto console = MakeTerminalConsole(pty.slave, pty.slave, Profile());
  ASSERT_NE(console, nullptr);
  VideoState v = Screen("Running the catalog program", 7, 0x07);
  v.cursorRow = 22;
  console->Present(v);
  // ReleaseForChild takes no frame, so the shared screen is set to the one just presented. It is
  // process-wide state, which is why the test empties it again at the end.
  Video() = v;
  TerminalModel m;
  m.Feed(pty.Output());

  console->ReleaseForChild();
  m.Feed(pty.Output());
  EXPECT_TRUE(pty.Cooked());
  EXPECT_TRUE(m.cursorVisible());
  EXPECT_EQ(m.row(), 22);
  EXPECT_EQ(m.col(), 0);
  EXPECT_EQ(m.pen().fg, -1);

  // The newline matters: in cooked mode it completes the line, so the text is ready to be read
  // when the console takes the terminal back and has to be discarded there.
  pty.Type("typed during the child\n");  // read by nobody
  m.Feed(pty.Output());                   // (the echo of cooked mode)
  // The child's output goes straight to the model and the console does not see it. Present is then
  // given the same frame as before and must still send all of its cells.
  m.Feed("\x1b[1;1Hchild output");
  console->ReclaimAfterChild();
  EXPECT_TRUE(pty.Raw());
  EXPECT_FALSE(console->KeyWaiting()) << "what came during the child is thrown away";

  m.ResetCounters();
  console->Present(v);
  m.Feed(pty.Output());
  EXPECT_EQ(m.clears, 1);
  EXPECT_EQ(m.cellsWritten, kRows * kCols) << "a full redraw after the child";
  EXPECT_EQ(m.RowText(0), "");
  EXPECT_EQ(m.RowText(7), "Running the catalog program");
  console->Shutdown(v);
  Video() = VideoState{};
}

TEST(TerminalConsole, TooSmallShowsANoticeUntilBigEnough) {
  Pty pty(20, 70);
  auto console = MakeTerminalConsole(pty.slave, pty.slave, Profile());
  ASSERT_NE(console, nullptr);
  VideoState v = Screen("Enter the drive used for the diskettes", 5, 0x03);
  console->Present(v);
  // Presenting again while the terminal is too small must leave the same two lines, not add to
  // them.
  console->Present(v);
  TerminalModel m;
  m.Feed(pty.Output());
  EXPECT_EQ(m.RowText(0), "ZNR needs a terminal of at least 80 x 25 (this one is 70x20)");
  EXPECT_EQ(m.RowText(1), "resize to at least 80 x 25, or Ctrl-C to stop");
  for (int r = 2; r < 25; ++r) EXPECT_EQ(m.RowText(r), "") << "row " << r;

  // Made bigger while a key is awaited: the screen comes back by itself.
  pty.Resize(25, 80);
  // No Present follows the resize: asking for a key is enough to notice the new size and draw the
  // last frame the console was given.
  console->KeyWaiting();
  m.Feed(pty.Output());
  EXPECT_EQ(m.RowText(0), "");
  EXPECT_EQ(m.RowText(5), "Enter the drive used for the diskettes");

  // One row too few is already too small, although the width fits.
  pty.Resize(24, 80);
  console->Present(v);
  m.Feed(pty.Output());
  EXPECT_EQ(m.RowText(0), "ZNR needs a terminal of at least 80 x 25 (this one is 80x24)");
  console->Shutdown(v);
  m.Feed(pty.Output());
  // The frame could not be shown while the notice stood, so Shutdown writes it out; otherwise the
  // user would be left with the notice alone.
  EXPECT_EQ(m.RowText(5), "Enter the drive used for the diskettes") << "the last screen as text at the end";
  EXPECT_TRUE(pty.Cooked());
}

TEST(TerminalConsole, KeysTypedWhileTooSmallAreDiscardedWithTheErrorTone) {
  Pty pty(24, 80);
  auto console = MakeTerminalConsole(pty.slave, pty.slave, Profile());
  VideoState v = Screen("Delete : A.TXT", 5, 0x03);
  console->Present(v);
  TerminalModel m(25, 80);
  m.Feed(pty.Output());
  ASSERT_EQ(m.RowText(0), "ZNR needs a terminal of at least 80 x 25 (this one is 80x24)");

  // Read while the notice is shown: no key arrives, each one rings.
  pty.Type("yy\x1b[24~");
  // Polling for about 100 ms gives the console time to take in all the input. The seven bytes are
  // three keys, since ESC [ 2 4 ~ is F12, and so they ring three times and not seven.
  for (int i = 0; i < 20; ++i) {
    EXPECT_FALSE(console->KeyWaiting());
    std::this_thread::sleep_for(milliseconds(5));
  }
  m.Feed(pty.Output());
  EXPECT_EQ(m.bells, 3) << "two letters and F12";

  // Typed while small but not yet read when the screen comes back.
  pty.Type("y");
  // The pause lets the key reach the terminal's input before the size changes, so it really was
  // typed while the question could not be seen. Accepting it could answer a prompt such as the
  // Delete one unseen.
  std::this_thread::sleep_for(milliseconds(20));
  pty.Resize(25, 80);
  console->Present(v);
  EXPECT_FALSE(console->KeyWaiting()) << "a key typed blind answers nothing";
  m.ResetCounters();
  m.Feed(pty.Output());
  EXPECT_EQ(m.bells, 1);
  EXPECT_EQ(m.RowText(5), "Delete : A.TXT");

  // The discarding must end with the notice: a key typed after the redraw is delivered as usual.
  pty.Type("q");
  ASSERT_TRUE(WaitForKey(*console));
  EXPECT_EQ(console->ReadKey(), 'q') << "keys count again once the screen is shown";
  console->Shutdown(v);
}

// fork(), with the child ending by a signal without a core dump.
pid_t ForkWithoutCore() {
  pid_t pid = fork();
  if (pid == 0) {
    rlimit none{0, 0};
    // A limit of zero stops signals such as SIGQUIT, whose default action dumps core, from leaving
    // a core file. The limit is set in the child alone, so the test program keeps its own. Callers
    // still have to check for a negative result.
    setrlimit(RLIMIT_CORE, &none);
  }
  return pid;
}

// Ctrl-C is the one key that counts while the notice stands: it ends the
// process as SIGINT does, with the terminal given back. On a screen that
// fits it stays a key the program reads.
TEST(TerminalConsole, CtrlCWhileTooSmallEndsTheRunAsSigintDoes) {
  // 24 rows bring up the notice and 25 are enough for the screen, so the same Ctrl-C must end the
  // first child and be read as a key by the second.
  for (int rows : {24, 25}) {
    SCOPED_TRACE(std::to_string(rows) + " rows");
    Pty pty(rows, 80);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = ForkWithoutCore();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      alarm(10);  // bounded, whatever happens
      auto console = MakeTerminalConsole(pty.slave, pty.slave, Profile());
      console->Present(Screen("Delete : A.TXT", 5, 0x03));
      char b = 1;
      // The byte is sent after Present, so the parent types only once the notice or the screen has
      // been drawn.
      if (write(ready[1], &b, 1) != 1) _exit(3);
      int key = console->ReadKey();
      console->Shutdown(Video());
      // _exit leaves without running the exit handlers and the rest of the test program that fork
      // copied. The codes tell the parent what happened: 0 for Ctrl-C read as a key, 4 for another
      // key, 3 for a failed write to the pipe.
      _exit(key == 3 ? 0 : 4);
    }
    // The parent drops its copy of the write end, so a child that dies early shows up as the end
    // of the pipe.
    close(ready[1]);
    char b;
    int status = 0;
    if (!ReadByteWithin(ready[0], b)) {
      WaitForChild(pid, status, milliseconds(0));
      FAIL() << "the console never came up; status " << status;
    }
    TerminalModel m(25, 80);
    m.Feed(pty.Output());
    pty.Type(rows == 24 ? "y\x03" : "\x03");
    ASSERT_TRUE(WaitForChild(pid, status)) << "Ctrl-C did not end the read";
    if (rows == 24) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status;
      m.Feed(pty.Output());
      // One bell stands for the discarded y. Ctrl-C comes right behind it in the same write, so it
      // must be recognised among keys that are being thrown away.
      EXPECT_EQ(m.bells, 1) << "the y was thrown away, Ctrl-C was not";
      EXPECT_TRUE(m.cursorVisible());
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "Ctrl-C read as a key; status " << status;
    }
    EXPECT_TRUE(pty.Cooked());
    close(ready[0]);
  }
}

// A process that owns the terminal, is stopped and continued from outside:
// the terminal is the shell's while it is stopped, and ZNR's again after.
TEST(TerminalConsole, StopAndContinueTakeTheTerminalAgainAndRedraw) {
  struct {
    const char* name;
    // SIGTSTP can be caught, so the console can restore the terminal before it stops. SIGSTOP
    // cannot, so there the process stops with the terminal still in raw mode.
    int stop;
  } cases[] = {{"SIGTSTP", SIGTSTP}, {"SIGSTOP", SIGSTOP}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pty pty(25, 80);
    // The first pipe tells the parent that the screen is up; the second brings back the key the
    // child has read.
    int ready[2], keys[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(keys), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // A process group of its own with its parent outside: one that a
      // stop signal stops (a group without one outside ignores SIGTSTP).
      setpgid(0, 0);
      auto console = MakeTerminalConsole(pty.slave, pty.slave, Profile());
      console->Present(Screen("Delete : A.TXT", 5, 0x03));
      char b = 1;
      if (write(ready[1], &b, 1) != 1) _exit(3);
      // The child waits here when it is stopped, so the read has to survive both the stop and the
      // continue.
      int key = console->ReadKey();
      b = char(key);
      if (write(keys[1], &b, 1) != 1) _exit(3);
      console->Shutdown(Screen("Delete : A.TXT", 5, 0x03));
      _exit(0);
    }
    // A failed check must not leave the process behind, stopped or waiting.
    struct Reaper {
      // A failed ASSERT returns from the test at once, and the destructor then kills and collects
      // the child. SIGKILL also ends a stopped process. The pid is set to 0 after a normal end,
      // since the number may by then belong to another process.
      pid_t pid;
      ~Reaper() {
        if (pid > 0) {
          kill(pid, SIGKILL);
          waitpid(pid, nullptr, 0);
        }
      }
    } reaper{pid};
    close(ready[1]);
    close(keys[1]);
    char b;
    ASSERT_TRUE(ReadByteWithin(ready[0], b)) << "the console never came up";
    // The first frame is read and dropped, so that it cannot be mistaken later for the redraw
    // after the continue.
    pty.Output();
    kill(pid, c.stop);
    int status = 0;
    bool stopped = false;
    for (int i = 0; i < 500 && !stopped; ++i) {
      // WUNTRACED makes waitpid report a stop as well as an end, and WNOHANG lets the loop give up
      // after 500 tries of 10 ms, five seconds.
      stopped = waitpid(pid, &status, WUNTRACED | WNOHANG) == pid && WIFSTOPPED(status);
      if (!stopped) std::this_thread::sleep_for(milliseconds(10));
    }
    ASSERT_TRUE(stopped) << "the process did not stop";
    if (c.stop == SIGTSTP) {
      EXPECT_TRUE(pty.Cooked()) << "the shell gets the terminal in its own mode";
    } else {
      // What a shell does with the terminal while the job is stopped.
      tcsetattr(pty.slave, TCSANOW, &pty.original);
    }
    pty.Output();
    ASSERT_EQ(write(pty.slave, "\x1b[H\x1b[2J$ fg\r\n", 13), 13);  // the shell's output over the screen
    pty.Output();
    kill(pid, SIGCONT);
    TerminalModel m;
    // The model gets the shell's text directly, as the copy that went through the terminal was
    // dropped above. Row 0 now holds `$ fg`, which a redraw of the whole screen has to remove.
    m.Feed("\x1b[H\x1b[2J$ fg\r\n");
    bool raw = false;
    for (int i = 0; i < 200 && !raw; ++i) {
      std::this_thread::sleep_for(milliseconds(5));
      raw = pty.Raw();
    }
    EXPECT_TRUE(raw) << "raw mode again after the continue";
    // The longer quiet time allows for a gap between the switch to raw mode, which the loop has
    // just seen, and the redraw.
    m.Feed(pty.Output(100));
    EXPECT_EQ(m.RowText(0), "") << "the whole screen drawn again";
    EXPECT_EQ(m.RowText(5), "Delete : A.TXT");
    pty.Type("y");  // no Enter: raw keys
    ASSERT_TRUE(ReadByteWithin(keys[0], b, milliseconds(5000))) << "the key did not arrive without Enter";
    EXPECT_EQ(b, 'y');
    ASSERT_TRUE(WaitForChild(pid, status));
    // The child has been collected, so the Reaper must leave this pid alone.
    reaper.pid = 0;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(pty.Cooked());
    for (int fd : {ready[0], keys[0]}) close(fd);
  }
}

TEST(TerminalConsole, HostNoticeBelowTheScreenInTheTitleOrAtTheEnd) {
  {
    SCOPED_TRACE("a terminal of 30 rows: row 26");
    Pty pty(30, 80);
    auto console = MakeTerminalConsole(pty.slave, pty.slave, Profile(true));
    VideoState v = Screen("screen", 0, 0x07);
    v.cursorHidden = false;
    v.cursorRow = 5;
    v.cursorCol = 7;
    console->Present(v);
    console->HostNotice("drive A: now holds DISK2.IMG");
    // The second notice is shorter than the first, so the rest of the older line has to be erased
    // and not merely overwritten.
    console->HostNotice("drive A: holds DISK3");
    TerminalModel m(30, 80);
    m.Feed(pty.Output());
    EXPECT_EQ(m.RowText(25), "drive A: holds DISK3") << "the older notice is gone";
    // The terminal could show a title, but a free row below the screen is preferred.
    EXPECT_EQ(m.title(), "");
    EXPECT_EQ(m.row(), 5) << "the cursor goes back where the screen has it";
    EXPECT_EQ(m.col(), 7);
    console->Shutdown(v);
  }
  {
    SCOPED_TRACE("25 rows, a terminal with titles");
    Pty pty(25, 80);
    auto console = MakeTerminalConsole(pty.slave, pty.slave, Profile(true));
    VideoState v = Screen("screen", 0, 0x07);
    console->Present(v);
    // The newline at the end must not get into the title, where it would be a control character
    // inside the sequence.
    console->HostNotice("drive A: holds DISK3\n");
    TerminalModel m;
    m.Feed(pty.Output());
    EXPECT_EQ(m.title(), "drive A: holds DISK3");
    EXPECT_EQ(m.RowText(24), "");
    console->Shutdown(v);
  }
  {
    SCOPED_TRACE("25 rows, no titles: nothing inside the screen, not even at the end");
    Pty pty(25, 80);
    auto console = MakeTerminalConsole(pty.slave, pty.slave, Profile(false));
    VideoState v = Screen("screen", 0, 0x07);
    // The cursor is on the last row, where a line feed would scroll the terminal. Row 0 still
    // reading `screen` after Shutdown shows that none was sent.
    v.cursorRow = 24;
    console->Present(v);
    console->HostStatus("A: DISK1 (1 of 4, disk1.img)");
    console->HostNotice("input ended");
    TerminalModel m;
    m.Feed(pty.Output());
    console->Shutdown(v);
    m.Feed(pty.Output());
    for (int r = 1; r < 25; ++r) EXPECT_EQ(m.RowText(r), "") << "row " << r;
    EXPECT_EQ(m.RowText(0), "screen") << "the screen did not scroll";
    EXPECT_EQ(m.row(), 24);
    EXPECT_TRUE(m.errors().empty()) << m.errors().front();
  }
}

// The changer's status stands first, ahead of the latest notice, and comes
// back after a child program on every kind of terminal.
TEST(TerminalConsole, StatusAheadOfTheNoticeAndBackAfterAChild) {
  struct {
    const char* name;
    int rows;
    bool titles;
  } cases[] = {{"row 26 (a Linux console of 30 rows)", 30, false}, {"title (tmux, xterm)", 25, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pty pty(c.rows, 80);
    auto console = MakeTerminalConsole(pty.slave, pty.slave, Profile(c.titles));
    VideoState v = Screen("Mount DISK2", 7, 0x03);
    Video() = v;
    console->Present(v);
    console->HostStatus("A: DISK1 (1 of 4, DISK1.IMG)");
    console->HostNotice("diskette 1 of 2: mount DISK2");
    TerminalModel m(c.rows, 80);
    m.Feed(pty.Output());
    const std::string both = "A: DISK1 (1 of 4, DISK1.IMG) | diskette 1 of 2: mount DISK2";
    // Looks wherever this case shows the line: in the title, or in index 25, the 26th row.
    auto shown = [&] { return c.titles ? m.title() : m.RowText(25); };
    EXPECT_EQ(shown(), both);

    console->ReleaseForChild();
    m.Feed(pty.Output());
    // The child replaces the title and clears the screen, row 26 included, so in both cases the
    // line is gone and has to be sent again.
    m.Feed("\x1b]2;the child's title\x1b\\\x1b[H\x1b[2Jchild output");
    console->ReclaimAfterChild();
    console->Present(v);
    m.Feed(pty.Output());
    EXPECT_EQ(shown(), both) << "shown again after the child";
    // A new status replaces the old one, keeps the latest notice behind it, and appears without
    // another Present.
    console->HostStatus("A: DISK2 (2 of 4, DISK2.IMG)");
    m.Feed(pty.Output());
    EXPECT_EQ(shown(), "A: DISK2 (2 of 4, DISK2.IMG) | diskette 1 of 2: mount DISK2");
    EXPECT_EQ(m.RowText(7), "Mount DISK2");
    console->Shutdown(v);
    Video() = VideoState{};
  }
}

TEST(TerminalConsole, TonesRingTheBellAndWaitsTakeTheirTime) {
  Pty pty(25, 80);
  auto console = MakeTerminalConsole(pty.slave, pty.slave, Profile());
  // A chime: tones one after the other without a pause are one sound.
  console->ToneOn(440);
  // No ToneOff stands between the first two tones, so they ring once. The 1500 tone starts after
  // one and rings again, which makes two bells for three tones.
  console->ToneOn(550);
  console->ToneOff();
  console->ToneOn(1500);
  console->ToneOff();
  TerminalModel m;
  m.Feed(pty.Output());
  EXPECT_EQ(m.bells, 2);

  auto start = std::chrono::steady_clock::now();
  console->Wait(60);
  // Only the lower bound is checked, since a busy machine may take longer. The steady clock is not
  // moved by changes to the system time.
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(60));
}

TEST(PipeConsole, KeysFromATerminalAreRawAndTheTerminalIsGivenBack) {
  Pty pty(25, 80);
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  {
    // Keys come from the terminal while the screen goes to a pipe, so only the input side of the
    // terminal is switched. Output processing stays on, unlike in the full terminal console.
    auto console = MakePipeConsole(pty.slave, out[1], true);
    termios t = pty.Modes();
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG)) << "no line mode, no echo, Ctrl-C a key";
    EXPECT_FALSE(t.c_iflag & ICRNL) << "Enter arrives as 13";
    EXPECT_TRUE(t.c_oflag & OPOST) << "notices on the terminal still end their lines";
    pty.Type("a\r\x1b[24~\x03");
    ASSERT_TRUE(WaitForKey(*console));
    // Four keys give five values: F12 reads as 0 and then 134.
    for (int want : {int('a'), 13, 0, 134, 3}) EXPECT_EQ(console->ReadKey(), want);
    EXPECT_EQ(pty.Output(), "") << "nothing echoed";

    console->ReleaseForChild();
    EXPECT_TRUE(pty.Cooked()) << "a child program gets the terminal in its own mode";
    console->ReclaimAfterChild();
    EXPECT_FALSE(pty.Modes().c_lflag & ICANON);

    VideoState v = Screen("No files found !", 22, 0x0C);
    console->Shutdown(v);
    EXPECT_TRUE(pty.Cooked());
  }
  // With the last write end closed, the read below returns 0 if nothing was written, instead of
  // waiting for ever.
  close(out[1]);
  std::string text(4096, 0);
  ssize_t n = read(out[0], text.data(), text.size());
  ASSERT_GT(n, 0);
  text.resize(size_t(n));
  // Rows above the text come out as empty lines, 22 of them for a text in row index 22, and the
  // blank rows below it are left out.
  EXPECT_EQ(text, std::string(22, '\n') + "No files found !\n") << "the last screen goes to the pipe";
  close(out[0]);
}

TEST(PipeConsole, TheLastScreenFollowsTheLocale) {
  VideoState v;
  const uint8_t row[] = {0xD5, 0xCD, 0xB8, ' ', 0x8E, 'R', 'G', 'E', 'R', ' ', 0xB0, 0xB1, 0xB2};
  for (size_t i = 0; i < sizeof row; ++i) v.At(0, int(i)).ch = row[i];
  struct {
    const char* name;
    bool unicode;
    const char* text;
  } cases[] = {
      {"UTF-8", true, "\u2552\u2550\u2555 \u00C4RGER \u2591\u2592\u2593\n"},
      {"ASCII", false, "+=+ ARGER .:#\n"},
  };
  for (const auto& c : cases) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    // The console needs some input, but this test reads no keys; /dev/null is at its end from the
    // start.
    int in = open("/dev/null", O_RDONLY);
    auto console = MakePipeConsole(in, out[1], c.unicode);
    console->Shutdown(v);
    close(out[1]);
    close(in);
    char buf[256];
    ssize_t n = read(out[0], buf, sizeof buf);
    close(out[0]);
    // A failed read returns -1, which as a size_t would be a huge length; the lower bound of 0
    // turns it into an empty string that fails the comparison.
    EXPECT_EQ(std::string(buf, size_t(std::max<ssize_t>(n, 0))), c.text) << c.name;
  }
}

TEST(ConsoleRefusal, OnlyForADumbTerminalOnBothEnds) {
  Pty pty(25, 80);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  struct {
    const char* name;
    int in, out;
    const char* term;
    bool refused;
  } cases[] = {
      {"dumb terminal", pty.slave, pty.slave, "dumb", true},
      {"dumb terminal, output to a pipe", pty.slave, p[1], "dumb", false},
      {"dumb terminal, keys from a pipe", p[0], pty.slave, "dumb", false},
      {"xterm", pty.slave, pty.slave, "xterm", false},
      {"no TERM", pty.slave, pty.slave, "", false},
  };
  // The refusal is a message, and an empty one means that the console may run. An unset TERM is
  // not treated as dumb.
  for (const auto& c : cases) EXPECT_EQ(!ConsoleRefusal(c.in, c.out, c.term).empty(), c.refused) << c.name;
  close(p[0]);
  close(p[1]);
}

TEST(TerminalConsole, OnlyForATerminal) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  EXPECT_EQ(MakeTerminalConsole(p[0], p[1], Profile()), nullptr);
  close(p[0]);
  close(p[1]);

  Pty pty(25, 80);
  rt::HostSettings dumb;
  dumb.term = "dumb";
  EXPECT_EQ(MakeTerminalConsole(pty.slave, pty.slave, dumb), nullptr);
  // A refused console must leave the modes as it found them, because the caller gets no object
  // that could restore them.
  EXPECT_TRUE(pty.Cooked());
}

// A process that owns the terminal and is ended by a signal from outside.
TEST(TerminalConsole, EndingSignalsGiveTheTerminalBack) {
  struct {
    const char* name;
    int sig;
    // False stands for a process that has the handlers but no terminal to undo.
    bool console;
  } cases[] = {
      {"SIGTERM", SIGTERM, true}, {"SIGHUP", SIGHUP, true},   {"SIGINT", SIGINT, true},
      {"SIGQUIT", SIGQUIT, true}, {"SIGTERM without a terminal console", SIGTERM, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pty pty(25, 80);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = ForkWithoutCore();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::unique_ptr<ConsoleDevice> console;
      if (c.console) {
        console = MakeTerminalConsole(pty.slave, pty.slave, Profile());
        console->Present(Screen("waiting at a prompt", 3, 0x0B));
      } else {
        InstallTerminalSignalHandlers();
        // With no undo registered, the handler has nothing to restore but must still end the
        // process by the same signal.
        SetEmergencyUndo(nullptr);
      }
      char b = 1;
      if (write(ready[1], &b, 1) != 1) _exit(3);
      // The child does nothing more by itself, so its end can only come from the signal sent
      // below.
      for (;;) pause();
    }
    close(ready[1]);
    char b;
    int status = 0;
    if (!ReadByteWithin(ready[0], b)) {
      WaitForChild(pid, status, milliseconds(0));
      FAIL() << "the console never came up; status " << status;
    }
    TerminalModel m;
    m.Feed(pty.Output());
    kill(pid, c.sig);
    ASSERT_TRUE(WaitForChild(pid, status)) << "the signal did not end the process";
    // The process must die by the signal itself and not exit with a code, so that its parent sees
    // the true cause.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << "status " << status;
    EXPECT_TRUE(pty.Cooked());
    m.Feed(pty.Output());
    EXPECT_TRUE(m.cursorVisible());
    if (c.console) {
      EXPECT_EQ(m.pen().fg, -1);
      // The cursor goes to a new line below the 25 rows, which scrolls the terminal by one. The
      // text presented in row 3 is therefore found in row 2, and row 24 is empty for the shell.
      EXPECT_EQ(m.row(), 24) << "on a fresh line below the screen";
      EXPECT_EQ(m.col(), 0);
      EXPECT_EQ(m.RowText(24), "");
      EXPECT_EQ(m.RowText(2), "waiting at a prompt") << "the screen moved up one line, otherwise as it was";
      EXPECT_TRUE(m.errors().empty()) << m.errors().front();
    }
    close(ready[0]);
  }
}

TEST(TerminalProfile, TerminalNamesAndLocales) {
  struct {
    const char* term;
    int colours;
    bool titles;
  } terms[] = {
      {"xterm", 8, true},          {"xterm-256color", 16, true}, {"xterm-direct", 16, true},
      {"screen", 8, true},         {"screen-256color", 16, true}, {"screen.xterm-256color", 16, true},
      {"tmux", 8, true},           {"tmux-256color", 16, true},  {"linux", 8, false},
      {"linux-16color", 16, false}, {"rxvt", 8, true},           {"rxvt-unicode", 16, true},
      {"rxvt-unicode-256color", 16, true}, {"putty", 8, true},   {"vt100", 8, false},
      {"vt220", 8, false},         {"ansi", 8, false},           {"xterm-kitty", 16, true},
      {"alacritty", 16, true},     {"foot", 16, true},           {"st-256color", 16, true},
      {"sun", 8, false},           {"", 8, false},
  };
  // The two answers are independent: linux-16color has 16 colours but no title, while plain xterm
  // has a title but 8 colours. An empty name gets the cautious answer to both.
  for (const auto& t : terms) {
    EXPECT_EQ(ColoursForTerm(t.term), t.colours) << "TERM=" << t.term;
    EXPECT_EQ(TitlesForTerm(t.term), t.titles) << "TERM=" << t.term;
  }
  struct {
    const char* locale;
    bool utf8;
  } locales[] = {{"C.UTF-8", true},  {"en_US.utf8", true}, {"de_DE.UTF-8@euro", true}, {"C", false},
                 {"POSIX", false},   {"", false},          {"en_US.ISO-8859-1", false}};
  // The spelling utf8 counts as well as UTF-8, and a modifier such as @euro after it does not
  // matter.
  for (const auto& l : locales) EXPECT_EQ(LocaleIsUtf8(l.locale), l.utf8) << "locale " << l.locale;

  rt::HostSettings host;
  host.term = "xterm-256color";
  // The terminal's name alone would give 16 colours, so the 0 shows that this setting outranks it.
  host.noColour = true;
  EXPECT_EQ(ProfileFor(host).caps.colours, 0) << "NO_COLOR: no colours whatever the terminal";

  // This overload takes the values directly and passes the escape delay through unchanged.
  TerminalProfile p = ProfileFor("screen", "C.UTF-8", milliseconds(40));
  EXPECT_EQ(p.caps.colours, 8);
  EXPECT_TRUE(p.caps.unicode);
  EXPECT_EQ(p.escDelay, milliseconds(40));
}

}  // namespace
}  // namespace znr::platform
