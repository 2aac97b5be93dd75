// The re-cataloguing call: the command line, the options added once per run,
// type-ahead dropped, the screen and cursor put back; and one real run of the
// stand-in catalog program through SwapExec.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/core/run_settings.h"
#include "catalog/catalog_record.h"
#include "catalog_fixture.h"
#include "console/screen.h"
#include "platform/ems/ems.h"
#include "platform/heap/heap.h"
#include "platform/xms/xms.h"
#include "removal/recatalog.h"
#include "runner/swap_exec.h"
#include "test_env.h"

namespace znr::test {
namespace {

// What one call of the catalog program was given. FakeExec adds a record for each call instead of
// starting anything.
struct ExecCall {
  std::string command;
  // Both flags start as the opposite of what the command line test expects, so a record that was
  // never filled in cannot pass.
  bool useShell = true;
  bool hadStatus = true;
  std::string swapFileName;
};
std::vector<ExecCall> calls;
// Runs inside FakeExec, in the place of the child program, so a test can look at or change the
// machine while RunCatalogProgram waits.
std::function<void()> duringChild;

int16_t FakeExec(std::string_view command, bool useShell, SwapStatusProc status, std::string_view swapFileName) {
  // The command and the file name come as views, which may not outlast the call, so the record
  // keeps copies.
  calls.push_back({std::string(command), useShell, status != nullptr, std::string(swapFileName)});
  if (duringChild) duringChild();
  return 0;
}

class RecatalogTest : public ZnrTest {
 protected:
  void SetUp() override {
    ZnrTest::SetUp();
    // The list and the hook are globals and would carry over from one test to the next.
    calls.clear();
    duringChild = nullptr;
    SetCatalogExec(FakeExec);
    RunSettings& run = Settings();
    run.diskDrive = "A:\\";
    run.databaseShortName = "DEMO";
  }
  void TearDown() override {
    SetCatalogExec(nullptr);
    // A hook may hold a pointer to the fixture or to a test's local variables, so it is dropped
    // before the fixture goes.
    duringChild = nullptr;
    ZnrTest::TearDown();
  }
};

TEST_F(RecatalogTest, CommandLine) {
  struct Row {
    const char* name;
    // No value means that ORBBASE is not in the environment at all. The program is then called by
    // its bare name, without a directory.
    std::optional<std::string> orbbase;
    std::string params;
    bool manual;
    std::string drive;
    std::string expected;
  };
  const std::string p127(127, 'p');
  // Missing options are added in the order /CATALOG, /NW, /NP, each after a blank, which is why
  // empty parameters show two blanks after the program name. The parameters hold at most 127
  // characters: with 122 in use, five are left and " /CATALOG" is cut to " /CAT". The drive and
  // database are added outside that limit.
  const Row rows[] = {
      {"empty parameters get the three options", "C:\\CAT", "", false, "A:\\",
       "C:\\CAT\\ORBINAX.EXE  /CATALOG /NW /NP /A: /FDEMO"},
      {"ORBBASE ending in a backslash", "C:\\CAT\\", "", false, "A:\\",
       "C:\\CAT\\ORBINAX.EXE  /CATALOG /NW /NP /A: /FDEMO"},
      {"ORBBASE a drive alone", "C:", "", false, "B:\\", "C:ORBINAX.EXE  /CATALOG /NW /NP /B: /FDEMO"},
      {"ORBBASE not set", std::nullopt, "/NP", false, "A:\\", "ORBINAX.EXE /NP /CATALOG /NW /A: /FDEMO"},
      {"an option present in lower case", "C:\\CAT", "/catalog /x", false, "A:\\",
       "C:\\CAT\\ORBINAX.EXE /catalog /x /NW /NP /A: /FDEMO"},
      {"options found inside other text", "C:\\CAT", "/NWX/NPX/CATALOGX", false, "A:\\",
       "C:\\CAT\\ORBINAX.EXE /NWX/NPX/CATALOGX /A: /FDEMO"},
      {"/MANUAL with empty parameters", "C:\\CAT", "", true, "A:\\", "C:\\CAT\\ORBINAX.EXE  /A: /FDEMO"},
      {"/MANUAL passes the parameters as they are", "C:\\CAT", "/nw /X", true, "A:\\",
       "C:\\CAT\\ORBINAX.EXE /nw /X /A: /FDEMO"},
      {"127-character parameters lose the options", "C:\\CAT", p127, false, "A:\\",
       "C:\\CAT\\ORBINAX.EXE " + p127 + " /A: /FDEMO"},
      {"an option cut to what fits", "C:\\CAT", std::string(122, 'p'), false, "A:\\",
       "C:\\CAT\\ORBINAX.EXE " + std::string(122, 'p') + " /CAT /A: /FDEMO"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Configure(row.orbbase ? dos::Environment{{"ORBBASE", *row.orbbase}} : dos::Environment{});
    RunSettings& run = Settings();
    // Set afresh for each row, because a run leaves the added options in the settings.
    run.catalogParameters = row.params;
    run.manualMode = row.manual;
    run.diskDrive = row.drive;
    calls.clear();
    RunCatalogProgram();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].command, row.expected);
    EXPECT_FALSE(calls[0].useShell);
    EXPECT_FALSE(calls[0].hadStatus);
    EXPECT_EQ(calls[0].swapFileName, "ZNR$$SWP.DSK");
  }
}

TEST_F(RecatalogTest, TheOptionsAreAddedOncePerRun) {
  Configure({{"ORBBASE", "C:\\CAT"}});
  RunCatalogProgram();
  RunCatalogProgram();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].command, calls[0].command);
  // The options are found in the kept parameters the second time and not added again. The leading
  // blank is the one put before /CATALOG.
  EXPECT_EQ(Settings().catalogParameters.str(), " /CATALOG /NW /NP") << "kept for the rest of the run";
}

TEST_F(RecatalogTest, KeysTypedDuringTheChildAreDropped) {
  Configure({{"ORBBASE", "C:\\CAT"}});
  duringChild = [this] {
    console().TypeAhead("yn");
    console().TypeAhead(std::string("\0\x3B", 2));  // F1
  };
  console().Script("\r");  // arrives only when a prompt waits
  RunCatalogProgram();
  EXPECT_FALSE(KeyWaiting());
  // The Enter must still be there: dropping the type-ahead may not go so far as to swallow a key
  // meant for the next prompt.
  EXPECT_EQ(console().ScriptRemaining(), 1u);
  EXPECT_EQ(GetKey(), '\r');
}

TEST_F(RecatalogTest, TheScreenComesBack) {
  Configure({{"ORBBASE", "C:\\CAT"}});
  // The characters repeat every 26 cells and the attributes every 256, so cells put back in the
  // wrong place do not match.
  for (int i = 0; i < platform::kRows * platform::kCols; ++i)
    platform::Video().cells[size_t(i)] = {uint8_t('A' + i % 26), uint8_t(i % 256)};
  const platform::VideoState before = platform::Video();
  SetTextAttr(0x1E);
  HideCursor();
  const uint32_t topBefore = heap::TopOffset();
  duringChild = [topBefore] {
    EXPECT_FALSE(platform::Video().cursorHidden) << "the child gets the normal cursor";
    EXPECT_EQ(platform::Video().cursorShape, 0x0607);
    EXPECT_EQ(TextAttr(), 0x17) << "light grey, background kept";
    // 0x1E becomes 0x17: the background 1 stays and the foreground E turns into 7. The same value
    // is expected after the call, so unlike the cursor the text attribute is not put back.
    EXPECT_EQ(heap::TopOffset(), topBefore + 4000) << "the screen is kept in the heap";
    ClearScreen();
    WriteAt("child output", 3, 3, 0x4F);
  };
  RunCatalogProgram();
  EXPECT_TRUE(platform::Video().cells == before.cells);
  EXPECT_TRUE(platform::Video().cursorHidden);
  EXPECT_EQ(TextAttr(), 0x17);
  EXPECT_EQ(heap::TopOffset(), topBefore) << "the buffer is given back";
}

TEST_F(RecatalogTest, TheScreenComesBackWhenTheHeapIsFull) {
  Configure({{"ORBBASE", "C:\\CAT"}});
  heap::Init(8192);
  // One block takes all that is free, so there is no room for the 4000 bytes that the saved screen
  // needs.
  ASSERT_NE(heap::GetMem(heap::MaxAvail()), nullptr);
  for (int i = 0; i < platform::kRows * platform::kCols; ++i)
    platform::Video().cells[size_t(i)] = {uint8_t('a' + i % 26), 0x1F};
  const platform::VideoState before = platform::Video();
  duringChild = [] { ClearScreen(); };
  RunCatalogProgram();
  EXPECT_EQ(calls.size(), 1u) << "the catalog program still runs";
  EXPECT_TRUE(platform::Video().cells == before.cells);
  // Still nothing free, so the call did not give back memory that it never got.
  EXPECT_EQ(heap::MaxAvail(), 0u);
}

// The whole call: SwapExec bound at start-up runs the stand-in catalog
// program, which brings the database up to date for the diskette in A:.
TEST_F(RecatalogTest, TheCatalogProgramUpdatesTheDatabase) {
  TempDir diskette;
  c_.MakeDir("CAT");
  std::filesystem::copy_file(ZNR_BINARY_DIR "/orbinax", c_.File("CAT/ORBINAX.EXE"));
  // Only DISK2 is in the drive, so only the middle record may change: GONE.TXT is replaced by
  // LEFT.TXT, and the file keeps three records.
  WriteCatalog(c_.File("CAT/DEMO.DTA"), {{"KEEP.TXT", "DISK1"}, {"GONE.TXT", "DISK2"}, {"KEPT.TXT", "DISK3"}});
  diskette.Write("LEFT.TXT", "still here");
  Configure({{"ORBBASE", "C:\\CAT"}, {"ZNR_DRIVE_A", diskette.path()}, {"ZNR_LABEL_A", "DISK2"}});
  xms::Install(1024);
  // Puts the real SwapExec in the place of the FakeExec that SetUp installed, so it has to come
  // after SetUp and before the call.
  InitRunner();
  heap::GetMem(30000);
  RunCatalogProgram();
  xms::Install(0);
  SetCatalogExec(nullptr);

  std::string bytes = c_.Read("CAT/DEMO.DTA");
  // Stops the test here if the size is wrong, since the next line reads the second record straight
  // from these bytes.
  ASSERT_EQ(bytes.size(), 3 * kCatalogRecordSize);
  CatalogRecord middle = DecodeCatalogRecord(reinterpret_cast<const uint8_t*>(bytes.data() + kCatalogRecordSize));
  EXPECT_EQ(middle.fileName, "LEFT.TXT");
  EXPECT_EQ(middle.volumeLabel, "DISK2");
  // "still here" is 10 bytes long, so the size was taken from the file on the diskette.
  EXPECT_EQ(middle.fileSize, 10);
  EXPECT_FALSE(c_.Exists("ZNR$$SWP.DSK"));
  EXPECT_EQ(xms::OpenHandles(), 0);
}

}  // namespace
}  // namespace znr::test
