// Whole runs of the program on the virtual console: the selection, the sort,
// the overview and the removal pass, ended by Escape and resumed by later
// runs, with diskettes whose labels differ in case.
#include "app/run/run_sequence.h"

#include <sys/stat.h>

#include "app/core/run_settings.h"
#include "catalog_fixture.h"
#include "platform/dos/host_dir_drive.h"
#include "platform/heap/heap.h"
#include "platform/terminal/keyboard.h"
#include "platform/terminal/screen_text.h"
#include "test_env.h"

namespace znr::test {
namespace {

constexpr uint8_t kF11 = 133, kF12 = 134;

// Drive A: is a directory whose label F12 changes, as if the next diskette
// went in; every diskette's files lie in that one directory. The catalog
// program is a script that logs the runs.
class RunSequenceTest : public ZnrTest {
 protected:
  void SetUp() override {
    ZnrTest::SetUp();
    c_.MakeDir("CAT");
    c_.MakeDir("DISK");
    c_.Write("CAT/ORBINAX.EXE", "#!/bin/sh\necho \"$@\" >> " + c_.File("calls.log") + "\n");
    chmod(c_.File("CAT/ORBINAX.EXE").c_str(), 0755);
    env_["ORBBASE"] = "C:\\CAT";
    Configure();
    platform::RegisterHostKey(kF12, [this] { Insert(labels_.at(++next_ % labels_.size())); });
    // F11 puts in the diskette that the last mount prompt asks for.
    platform::RegisterHostKey(kF11, [this] {
      std::string screen = Screen();
      size_t at = screen.rfind("Mount ");
      if (at != std::string::npos) Insert(screen.substr(at + 6, 11));
    });
  }
  void Insert(const std::string& label) {
    dos::MountDrive('A', std::make_unique<dos::HostDirectoryDrive>(c_.File("DISK"), label));
  }
  // The diskettes in the order F12 goes through them; the first is in.
  void Diskettes(const std::vector<std::string>& labels) {
    labels_ = labels;
    next_ = 0;
    Insert(labels_[0]);
  }
  void Catalog(const std::vector<CatalogEntry>& entries) {
    WriteCatalog(c_.File("CAT/DEMO.DTA"), entries);
    for (const auto& e : entries) c_.Write("DISK/" + e.name, "x");
  }
  // One run of the program with a command line and the keys it reads;
  // true when it ended with exit code 0 and left a restart possible.
  bool Run(const std::string& commandLine, const std::string& keys) {
    rt::SetExitProc(nullptr);
    heap::Init(heap::kDefaultKb * 1024);
    SetCommandLine(commandLine);
    console().Script(keys);
    EXPECT_TRUE(RunEnds([] { RunZnr(); }));
    EXPECT_EQ(exitCode(), 0);
    return Contains("restart is possible");
  }
  std::string Screen() const { return platform::ScreenAsPlainText(platform::Video(), true, "\n"); }
  bool Contains(const std::string& text) const { return Screen().find(text) != std::string::npos; }
  std::string Change() const { return std::string("\0", 1) + char(kF12); }
  std::string Wanted() const { return std::string("\0", 1) + char(kF11); }
  bool OnDiskette(const std::string& name) const { return c_.Exists("DISK/" + name); }

  std::vector<std::string> labels_;
  size_t next_ = 0;
};

// Diskettes "BETA" and "alpha": the removal goes through them in the order
// of their normalised labels, ALPHA then BETA, and a restart after Escape at
// the second diskette skips only the first.
TEST_F(RunSequenceTest, LowerCaseLabelsCompleteAndRestartAfterEscape) {
  Catalog({{"B1.BAK", "BETA"}, {"A1.BAK", "alpha"}, {"B2.BAK", "BETA"}, {"A2.BAK", "alpha"}});
  Diskettes({"alpha", "BETA"});
  ASSERT_TRUE(Run("*.BAK /DRIVE=A", "YYYY\r\x1b"));
  EXPECT_TRUE(Contains("Volumes to use  : alpha       BETA"));
  EXPECT_TRUE(Contains("Mount ALPHA"));
  EXPECT_TRUE(Contains("Mount BETA"));
  EXPECT_FALSE(OnDiskette("A1.BAK") || OnDiskette("A2.BAK"));
  EXPECT_TRUE(OnDiskette("B1.BAK") && OnDiskette("B2.BAK"));
  EXPECT_EQ(c_.Read(kRestartFileName), "ALPHA      \r\n");

  // The restart asks for BETA only (alpha is in: F12 puts BETA in).
  ASSERT_FALSE(Run("*.BAK /DRIVE=A", Change() + "\r"));
  EXPECT_TRUE(Contains("Last completed : ALPHA"));
  EXPECT_FALSE(Contains("Mount ALPHA"));
  EXPECT_FALSE(OnDiskette("B1.BAK") || OnDiskette("B2.BAK"));
  EXPECT_FALSE(c_.Exists(kSelectionFileName) || c_.Exists(kRestartFileName));
}

// Labels that differ only in case, NUL against blank or trailing blanks are
// one diskette: one overview entry, one prompt, one catalog run.
TEST_F(RunSequenceTest, LabelsDifferingInCaseOrPaddingAreOneDiskette) {
  Catalog({{"M1.BAK", "Misc"},
           {"P1.BAK", "projects"},
           {"M2.BAK", "MISC "},
           {"P2.BAK", std::string("PROJECTS\0", 9)},
           {"M3.BAK", "misc"}});
  Diskettes({"MISC", "PROJECTS"});
  ASSERT_FALSE(Run("*.BAK /DRIVE=A", "YYYYY\r" + Change() + "\r"));
  EXPECT_TRUE(Contains("Volumes to use  : Misc        projects"));
  std::string screen = Screen();
  EXPECT_EQ(screen.find("Mount MISC"), screen.rfind("Mount MISC"));
  EXPECT_EQ(screen.find("Mount PROJECTS"), screen.rfind("Mount PROJECTS"));
  for (const char* f : {"M1.BAK", "M2.BAK", "M3.BAK", "P1.BAK", "P2.BAK"}) EXPECT_FALSE(OnDiskette(f)) << f;
  std::string log = c_.Read("calls.log");
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2);
}

// A run that stops during the selection leaves the answers so far in
// catalog order. The restart sorts them first: after it completes one
// diskette, a second restart must still find every other one to do.
TEST_F(RunSequenceTest, InterruptedSelectionThenTwoRestarts) {
  Catalog({{"P1.BAK", "PROJECTS"}, {"A1.BAK", "ARCHIVE"}, {"M1.BAK", "MISC"}, {"P2.BAK", "PROJECTS"}});
  Diskettes({"PROJECTS", "ARCHIVE", "MISC"});
  // Three answers, then the input ends at the fourth offer.
  ASSERT_TRUE(Run("*.BAK /DRIVE=A", "YYY"));
  EXPECT_TRUE(c_.Exists(kSelectionFileName));
  // The first restart completes the first diskette it asks for, then Escape.
  ASSERT_TRUE(Run("*.BAK /DRIVE=A", Wanted() + "\r\x1b"));
  EXPECT_TRUE(Contains("Volumes to use  : ARCHIVE     MISC        PROJECTS"));
  EXPECT_FALSE(OnDiskette("A1.BAK"));
  EXPECT_EQ(c_.Read(kRestartFileName), "ARCHIVE    \r\n");
  // The second restart does the rest.
  ASSERT_FALSE(Run("*.BAK /DRIVE=A", Wanted() + "\r" + Wanted() + "\r"));
  for (const char* f : {"P1.BAK", "A1.BAK", "M1.BAK"}) EXPECT_FALSE(OnDiskette(f)) << f;
  EXPECT_TRUE(OnDiskette("P2.BAK"));  // never answered
  EXPECT_FALSE(c_.Exists(kSelectionFileName) || c_.Exists(kRestartFileName));
}

}  // namespace
}  // namespace znr::test
