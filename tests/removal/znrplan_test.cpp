// The planning companion run as a program on small catalogs: which diskettes
// a run asks for, in which order, with how many files and bytes; the
// database choice and the errors of znr's command line.
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>

#include "catalog/catalog_record.h"
#include "catalog_fixture.h"
#include "hostile_texts.h"
#include "platform/runtime/work_lock.h"
#include "selection/selection_record.h"
#include "test_env.h"

namespace znr::test {
namespace {

// What one run left behind. The tests compare these three values with fixed texts, so stdout and
// stderr are kept apart.
struct Output {
  std::string out;
  std::string err;
  // Stays -1 when the program could not be started, a value that no test expects as an exit
  // status.
  int exitCode = -1;
};

// Runs znrplan in dir/WORK with C: as dir and ORBBASE C:\CAT (unless the
// environment given says otherwise).
Output RunPlan(const TempDir& dir, const std::string& args, const std::string& env = "ORBBASE='C:\\CAT'") {
  Output o;
  // Lies beside WORK and CAT, not in WORK, so that the redirection adds no file to the work
  // directory that the program looks at.
  std::string err = dir.File("plan.err");
  // ORBBASE is first taken out of the inherited environment and then set from env, so an empty env
  // really runs the program without it. The arguments go to the shell unquoted: a case must quote
  // its own masks, or the shell would expand '*.BAK' itself.
  std::string cmd = "cd " + ShellQuote(dir.File("WORK")) + " && env -u ORBBASE ZNR_DRIVE_C=" + ShellQuote(dir.path()) +
                    " " + env + " " + ShellQuote(ZNR_BINARY_DIR "/znrplan") + " " + args + " 2>" + ShellQuote(err);
  // The pipe carries stdout alone; stderr has gone to its file, so notices cannot mix with the
  // lines of the plan.
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return o;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) o.out.append(buf, n);
  // pclose waits for the command to end. The stderr file is read after it, because it is complete
  // only then.
  int status = pclose(p);
  // A status that is no normal exit, such as death by a signal, becomes -1 and so fails the
  // comparison with the expected status.
  o.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  o.err = dir.Read("plan.err");
  return o;
}

// Gives each test a temporary directory of its own, with an empty CAT for the databases and an
// empty WORK to run in. GoogleTest makes a new fixture object per test, so no selection, restart
// or database file passes from one test to the next.
class ZnrPlanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    struct stat st {};
    // A skip in SetUp also keeps the test body from running, so a build without the program
    // reports skipped tests and not failures.
    if (stat(ZNR_BINARY_DIR "/znrplan", &st) != 0) GTEST_SKIP() << "znrplan is not built";
    dir_.MakeDir("CAT");
    dir_.MakeDir("WORK");
  }
  TempDir dir_;
};

// A plan line is label, files and bytes; the TOTAL line adds the number of diskettes. In the first
// case '*.BAK' takes 5 + 7 bytes on DISK1 and 10 on DISK2, which gives 2 files with 12 bytes, 1
// with 10, and a total of 3 files, 22 bytes, 2 diskettes. D.TXT does not answer the mask and its
// 100 bytes are not counted.
TEST_F(ZnrPlanTest, OneLinePerDisketteInTheOrderOfTheRun) {
  struct Case {
    const char* name;
    // Name, label and size, with year, month and day where the date matters. For /TOOLD=0192 the
    // file of 1 May 1991 is offered, but the one of 1 January 1992 is not: the month named is
    // itself outside the range.
    std::vector<CatalogEntry> catalog;
    // Shell text with its own quotes. With the masks '*.BAK' and 'A.*', A.BAK answers both and is
    // still counted once: 1 + 2 bytes in 2 files.
    std::string args;
    // The whole of stdout. When nothing answers, the TOTAL line with zeros is still printed and
    // the exit status is still 0.
    std::string plan;
  } cases[] = {
      {"files and bytes summed per diskette, diskettes by label",
       {{"B.BAK", "DISK2", 10}, {"A.BAK", "DISK1", 5}, {"D.TXT", "DISK1", 100}, {"FOO     .BAK", "DISK1", 7}},
       "'*.BAK'",
       "DISK1\t2\t12\nDISK2\t1\t10\nTOTAL\t3\t22\t2\n"},
      {"lower-case labels as the mount prompt shows them",
       {{"A.BAK", "disk2", 1}, {"B.BAK", "DISK1", 2}},
       "'*.BAK'",
       "DISK1\t1\t2\nDISK2\t1\t1\nTOTAL\t2\t3\t2\n"},
      {"NUL labels: NUL as a blank, trailing blanks cut",
       {{"A.BAK", std::string("\0\0\0", 3), 5}, {"B.BAK", std::string("AB\0CD", 5), 6}},
       "'*.BAK'",
       "\t1\t5\nAB CD\t1\t6\nTOTAL\t2\t11\t2\n"},
      {"inner blanks of a label stay",
       {{"A.BAK", "OLD  STUFF", 3}},
       "'*.BAK'",
       "OLD  STUFF\t1\t3\nTOTAL\t1\t3\t1\n"},
      {"/TOOLD: only the files offered as too old",
       {{"OLD.BAK", "DISK1", 1, 1991, 5, 1}, {"EDGE.BAK", "DISK1", 2, 1992, 1, 1}, {"NEW.BAK", "DISK2", 4, 1993, 1, 1}},
       "'*.BAK' /TOOLD=0192",
       "DISK1\t1\t1\nTOTAL\t1\t1\t1\n"},
      {"several masks, each file once",
       {{"A.BAK", "DISK1", 1}, {"A.TMP", "DISK1", 2}, {"B.DOC", "DISK2", 4}},
       "'*.BAK' 'A.*'",
       "DISK1\t2\t3\nTOTAL\t2\t3\t1\n"},
      {"nothing answers",
       {{"A.DOC", "DISK1", 1}},
       "'*.BAK'",
       "TOTAL\t0\t0\t0\n"},
  };
  for (const auto& c : cases) {
    // Each case puts its own catalog under the same name, so CAT holds a single database and no
    // /BASE= is needed to choose it.
    WriteCatalog(dir_.File("CAT/DEMO.DTA"), c.catalog);
    Output o = RunPlan(dir_, c.args);
    EXPECT_EQ(o.exitCode, 0) << c.name << "\n" << o.err;
    EXPECT_EQ(o.out, c.plan) << c.name;
  }
}

// Uses a label with a quote and a database path with backslashes, because both must be escaped in
// JSON. The diskettes come in label order, not catalog order, and "pending" is null since WORK
// holds no selection.
TEST_F(ZnrPlanTest, JsonHoldsTheSamePlan) {
  WriteCatalog(dir_.File("CAT/DEMO.DTA"), {{"B.BAK", "DISK2", 10}, {"A.BAK", "DISK\"1", 5}});
  Output o = RunPlan(dir_, "--json '*.BAK'");
  EXPECT_EQ(o.exitCode, 0) << o.err;
  // Compared as a whole, so the order of the keys and the spacing are part of what is fixed here,
  // along with the newline at the end.
  EXPECT_EQ(o.out,
            "{\"database\": \"C:\\\\CAT\\\\DEMO.DTA\", \"pending\": null, \"diskettes\": ["
            "{\"label\": \"DISK\\\"1\", \"files\": 1, \"bytes\": 5}, {\"label\": \"DISK2\", \"files\": 1, \"bytes\": 10}], "
            "\"total\": {\"files\": 2, \"bytes\": 15, \"diskettes\": 2}}\n");
}

// Covers the choice among none, one and several databases and the error texts. Status 1 goes with
// an error of the run, while 2 goes with a command line that must be changed: an unknown option,
// or several databases with none named.
TEST_F(ZnrPlanTest, TheDatabaseAsZnrChoosesItAndItsErrors) {
  // A marker in place of an expected output. The two databases may be listed in either order, so
  // that case cannot be compared with one fixed text.
  const std::string kListed = "(the databases, in either order)";
  struct Case {
    const char* name;
    std::vector<std::string> databases;
    std::string args;
    // Assignments put before the command. The empty one leaves ORBBASE unset, which must give
    // another message than a value that names no directory.
    std::string env;
    int exitCode;
    std::string out;
    // A part of stderr, not the whole. An empty text is found in any output, so those cases do not
    // check stderr.
    std::string err;
  } cases[] = {
      {"/BASE= names one of several", {"BOOKS", "DEMO"}, "'*.BAK' /base=books", "ORBBASE='C:\\CAT'", 0,
       "BOOKS\t1\t1\nTOTAL\t1\t1\t1\n", ""},
      {"several and no /BASE=: listed, status 2", {"BOOKS", "DEMO"}, "'*.BAK'", "ORBBASE='C:\\CAT'", 2, kListed,
       "2 databases"},
      {"none", {}, "'*.BAK'", "ORBBASE='C:\\CAT'", 1, "", "No databases found !"},
      {"/BASE= of a database that is not there", {"DEMO"}, "'*.BAK' /BASE=NOPE", "ORBBASE='C:\\CAT'", 1, "",
       "Error on DTA-file"},
      {"no ORBBASE", {"DEMO"}, "'*.BAK'", "", 1, "", "ORBBASE env.var. not set !"},
      {"ORBBASE not a directory", {"DEMO"}, "'*.BAK'", "ORBBASE='C:\\NOWHERE'", 1, "",
       "ORBBASE env.var. is not a valid directory !"},
      {"a bad option of znr", {"DEMO"}, "'*.BAK' /TOOLD=193", "ORBBASE='C:\\CAT'", 1, "", "/TOOLD=mmyy invalid format"},
      {"no masks and no pending run", {"DEMO"}, "", "ORBBASE='C:\\CAT'", 1, "", "No masks supplied !"},
      {"an option it does not know: usage, status 2", {"DEMO"}, "--frobnicate '*.BAK'", "ORBBASE='C:\\CAT'", 2, "",
       "unrecognized option '--frobnicate'\nUsage: znrplan "},
  };
  for (const auto& c : cases) {
    // The databases of the case before would change how many there are to choose from. Only the
    // directory is quoted, so that the shell still expands *.DTA; -f keeps an empty directory from
    // being an error.
    std::system(("rm -f " + ShellQuote(dir_.File("CAT")) + "/*.DTA").c_str());
    // The label is the name of the database, so the plan itself shows which one was read:
    // /base=books must give a line for BOOKS, not DEMO.
    for (const auto& d : c.databases) WriteCatalog(dir_.File("CAT/" + d + ".DTA"), {{"A.BAK", d, 1}});
    Output o = RunPlan(dir_, c.args, c.env);
    EXPECT_EQ(o.exitCode, c.exitCode) << c.name << "\n" << o.out << o.err;
    // Two outputs are accepted for the marker case, one for the others.
    if (c.out != kListed) EXPECT_EQ(o.out, c.out) << c.name;
    else EXPECT_TRUE(o.out == "BOOKS.DTA\nDEMO.DTA\n" || o.out == "DEMO.DTA\nBOOKS.DTA\n") << c.name << "\n" << o.out;
    EXPECT_NE(o.err.find(c.err), std::string::npos) << c.name << "\n" << o.err;
  }
}

// One whole record followed by 50 stray bytes. The good record must not lead to a partial plan:
// stdout stays empty and the status is 1.
TEST_F(ZnrPlanTest, AnIncompleteLastRecordIsAnError) {
  WriteCatalog(dir_.File("CAT/DEMO.DTA"), {{"A.BAK", "DISK1", 1}});
  // Appends to the catalog just written, so the record ahead of the damage is still a valid one.
  dir_.Write("CAT/DEMO.DTA", dir_.Read("CAT/DEMO.DTA") + std::string(50, 'x'));
  Output o = RunPlan(dir_, "'*.BAK'");
  EXPECT_EQ(o.exitCode, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_NE(o.err.find("Error on DTA-file"), std::string::npos) << o.err;
}

// Without masks the plan is of the selection file in WORK, cut at the restart label, and the sizes
// are looked up in the database. GONE.BAK is in the selection alone: it counts as a file with 0
// bytes and is reported on stderr.
TEST_F(ZnrPlanTest, APendingRunAfterItsRestartLabelWithSizesFromTheDatabase) {
  WriteCatalog(dir_.File("CAT/DEMO.DTA"),
               {{"A.BAK", "DISK1", 1}, {"B.BAK", "disk2", 20}, {"C.BAK", "DISK2", 300}, {"D.BAK", "DISK3", 4000}});
  // Sorted as znr leaves it; the catalog has one label in lower case.
  WriteSelectionFile(dir_.File("WORK/ZNR$$FIL.DSK"),
                     {{"A.BAK", "DISK1"}, {"C.BAK", "DISK2"}, {"B.BAK", "DISK2"}, {"D.BAK", "DISK3"}, {"GONE.BAK", "DISK3"}});
  struct Case {
    const char* name;
    std::string restartFile;  // empty: none
    // With no restart file DISK2 has 20 + 300 = 320 bytes, although the catalog spells one of its
    // labels disk2. DISK3 has 2 files but 4000 bytes, since GONE.BAK adds none. A restart label of
    // DISK1 drops that diskette: 5 files and 4321 bytes become 4 and 4320.
    std::string plan;
  } cases[] = {
      {"restart at the first volume", "", "DISK1\t1\t1\nDISK2\t2\t320\nDISK3\t2\t4000\nTOTAL\t5\t4321\t3\n"},
      {"after DISK1", "DISK1      \r\n", "DISK2\t2\t320\nDISK3\t2\t4000\nTOTAL\t4\t4320\t2\n"},
      {"after the last", "DISK3      \r\n", "TOTAL\t0\t0\t0\n"},
  };
  for (const auto& c : cases) {
    // Whether this file exists is what a case is about, so the one from the case before has to go
    // first.
    std::remove(dir_.File("WORK/ZNR$$VOL.DSK").c_str());
    if (!c.restartFile.empty()) dir_.Write("WORK/ZNR$$VOL.DSK", c.restartFile);
    // Kept to show that planning a pending run leaves its selection file byte for byte as it was.
    const std::string selection = dir_.Read("WORK/ZNR$$FIL.DSK");
    Output o = RunPlan(dir_, "");
    EXPECT_EQ(o.exitCode, 0) << c.name << "\n" << o.err;
    EXPECT_EQ(o.out, c.plan) << c.name;
    EXPECT_EQ(dir_.Read("WORK/ZNR$$FIL.DSK"), selection) << c.name;
    // The notice is expected only where GONE.BAK is still ahead. After DISK3 nothing is left to
    // look up, so that case does not ask for it.
    if (c.plan != "TOTAL\t0\t0\t0\n") {
      EXPECT_NE(o.err.find("1 files of the pending run are not in the database"), std::string::npos) << c.name << o.err;
    }
  }
  // With masks, the plan is of a fresh choice, and it says that znr would
  // go on with the pending run instead.
  Output o = RunPlan(dir_, "'D.*'");
  // The last case left a restart file with DISK3 behind, yet D.BAK on DISK3 is planned: the
  // restart label does not cut a choice made by masks.
  EXPECT_EQ(o.out, "DISK3\t1\t4000\nTOTAL\t1\t4000\t1\n");
  EXPECT_NE(o.err.find("a run is pending in this directory"), std::string::npos) << o.err;
}

// The selection is written besides the usual plan on stdout. It must not be written over a pending
// run, and an empty choice must not leave a file.
TEST_F(ZnrPlanTest, WriteSelectionGivesTheSortedChoiceAndNeverReplacesOne) {
  WriteCatalog(dir_.File("CAT/DEMO.DTA"), {{"B.BAK", "disk2", 10}, {"A.BAK", "DISK1", 5}, {"C.BAK", "DISK1", 7}});
  Output o = RunPlan(dir_, "--write-selection '*.BAK'");
  EXPECT_EQ(o.exitCode, 0) << o.err;
  EXPECT_EQ(o.out, "DISK1\t2\t12\nDISK2\t1\t10\nTOTAL\t3\t22\t2\n");
  std::vector<SelectionRecord> written = ReadSelectionFile(dir_.File("WORK/ZNR$$FIL.DSK"));
  // An assertion that ends the test, because the lines after it index the records.
  ASSERT_EQ(written.size(), 3u);
  // The labels as the catalog stores them, the records in the order of the plan.
  EXPECT_EQ(written[0].volumeLabel, "DISK1");
  EXPECT_EQ(written[1].volumeLabel, "DISK1");
  // The plan prints this label as DISK2, but the file keeps the catalog's spelling.
  EXPECT_EQ(written[2].volumeLabel, "disk2");
  EXPECT_EQ(written[2].fileName, "B.BAK");
  // The file used while writing must be gone once the selection stands under its final name.
  EXPECT_FALSE(dir_.Exists("WORK/ZNR$$SRT.DSK"));

  // The bytes of a real selection, put back for the first refusal and used again to show that the
  // refusal did not touch it.
  const std::string before = dir_.Read("WORK/ZNR$$FIL.DSK");
  struct Case {
    const char* name;
    std::string file;
  } refusals[] = {{"a selection file is there", "ZNR$$FIL.DSK"}, {"a restart file is there", "ZNR$$VOL.DSK"}};
  // Each pass leaves just one of the two files in WORK, so that each of them is shown to cause the
  // refusal by itself.
  for (const auto& c : refusals) {
    std::remove(dir_.File("WORK/ZNR$$FIL.DSK").c_str());
    std::remove(dir_.File("WORK/ZNR$$VOL.DSK").c_str());
    // The restart file holds the label padded with blanks to the 11 characters of a DOS volume
    // label, then a line end.
    dir_.Write("WORK/" + c.file, c.file == "ZNR$$FIL.DSK" ? before : "DISK1      \r\n");
    Output refused = RunPlan(dir_, "--write-selection '*.BAK'");
    EXPECT_EQ(refused.exitCode, 1) << c.name;
    EXPECT_NE(refused.err.find("refused"), std::string::npos) << c.name << refused.err;
    EXPECT_EQ(dir_.Read("WORK/" + c.file), c.file == "ZNR$$FIL.DSK" ? before : "DISK1      \r\n") << c.name;
  }
  // The last pass left this file, and it alone would cause a refusal. With it gone, the status 1
  // below can come only from the empty choice.
  std::remove(dir_.File("WORK/ZNR$$VOL.DSK").c_str());
  Output nothing = RunPlan(dir_, "--write-selection '*.XYZ'");
  // A plain plan of an empty choice ends with 0; asked to write it, the program ends with 1 and
  // leaves no file.
  EXPECT_EQ(nothing.exitCode, 1);
  EXPECT_FALSE(dir_.Exists("WORK/ZNR$$FIL.DSK"));
}

// The selection file is written in large blocks; a disk that fills under any
// of them, the last one included, leaves no selection file and no half of one.
TEST_F(ZnrPlanTest, WriteSelectionOnAFullDiskLeavesNoFile) {
  // Filled with 3000 records over 7 labels, enough to need a second block, so that a fault can hit
  // a write after one that succeeded.
  std::vector<CatalogEntry> many;
  // More records than one block holds.
  for (int i = 0; i < 3000; ++i) many.push_back({"F" + std::to_string(i) + ".BAK", "DISK" + std::to_string(i % 7), i});
  struct Case {
    const char* name;
    std::vector<CatalogEntry> catalog;
    // The number picks the write that fails, the path the file it is for, and ":short" has half of
    // the block stored before the failure. With "2:" the first block is already on the disk when
    // the error comes.
    const char* fault;
  } cases[] = {
      {"the only block, written at the close", {{"A.BAK", "DISK1", 5}, {"B.BAK", "DISK2", 6}}, "1:/ZNR$$SRT.DSK"},
      {"half of the only block stored", {{"A.BAK", "DISK1", 5}, {"B.BAK", "DISK2", 6}}, "1:/ZNR$$SRT.DSK:short"},
      {"the first of two blocks", many, "1:/ZNR$$SRT.DSK"},
      {"half of the last block stored", many, "2:/ZNR$$SRT.DSK:short"},
  };
  for (const auto& c : cases) {
    WriteCatalog(dir_.File("CAT/DEMO.DTA"), c.catalog);
    // The fault is passed through the environment of this one run, so the test process and later
    // runs are not affected.
    Output o = RunPlan(dir_, "--write-selection '*.BAK'",
                       "ORBBASE='C:\\CAT' ZNR_FAULT_HOST_WRITE=" + ShellQuote(c.fault));
    EXPECT_EQ(o.exitCode, 1) << c.name << o.err;
    // The message names the final file although the fault is set on ZNR$$SRT.DSK: the user is told
    // what is missing, not which work file failed.
    EXPECT_NE(o.err.find("the selection file ZNR$$FIL.DSK cannot be written"), std::string::npos) << c.name << o.err;
    // Neither name may remain. Half a selection under the final name would look like a pending run
    // to the next start.
    EXPECT_FALSE(dir_.Exists("WORK/ZNR$$FIL.DSK")) << c.name;
    EXPECT_FALSE(dir_.Exists("WORK/ZNR$$SRT.DSK")) << c.name;
  }
  // The same without a fault: every record, in one piece.
  WriteCatalog(dir_.File("CAT/DEMO.DTA"), many);
  // Needs a WORK without a selection, which the failed runs above must have left; otherwise this
  // run would be refused.
  Output o = RunPlan(dir_, "--write-selection '*.BAK'");
  EXPECT_EQ(o.exitCode, 0) << o.err;
  EXPECT_EQ(ReadSelectionFile(dir_.File("WORK/ZNR$$FIL.DSK")).size(), many.size());
}

// A selection written while a znr run owns the directory would be erased or
// overwritten by that run: znrplan takes the run's lock, and refuses as a
// second znr would.
TEST_F(ZnrPlanTest, WriteSelectionIsRefusedWhileARunOwnsTheDirectory) {
  // One matching file, so that the refusal cannot be due to an empty choice.
  WriteCatalog(dir_.File("CAT/DEMO.DTA"), {{"A.BAK", "DISK1", 5}});
  std::string why;
  // The test process holds the lock itself, and the program started below is the other run that
  // meets it. Without the lock the rest would prove nothing, so a failure here ends the test.
  ASSERT_EQ(rt::LockWorkDirectory(dir_.File("WORK"), why), rt::LockOutcome::kTaken) << why;
  Output refused = RunPlan(dir_, "--write-selection '*.BAK'");
  // Planning only reads: it needs no lock.
  Output plan = RunPlan(dir_, "'*.BAK'");
  // Released before the last run, which repeats the refused command and must now succeed.
  rt::UnlockWorkDirectory();
  // Status 4 sets the lock apart from status 1, which a selection or restart file already in WORK
  // gives.
  EXPECT_EQ(refused.exitCode, 4) << refused.err;
  // Compared whole, so no further notice may appear on stderr.
  EXPECT_EQ(refused.err, "znrplan: another ZNR run is using the work directory " + dir_.File("WORK") +
                             "; this run stops without touching its work files\n");
  EXPECT_FALSE(dir_.Exists("WORK/ZNR$$FIL.DSK"));
  EXPECT_EQ(plan.exitCode, 0) << plan.err;
  Output written = RunPlan(dir_, "--write-selection '*.BAK'");
  EXPECT_EQ(written.exitCode, 0) << written.err;
  EXPECT_TRUE(dir_.Exists("WORK/ZNR$$FIL.DSK"));
}

// Every file of the plan with its catalogued size and date, in the order of
// the mount prompts and, on one diskette, of the deletion rows.
TEST_F(ZnrPlanTest, FilesListsEachFileInTheOrderZnrAsksForIt) {
  // Z.BAK stands before A.BAK in the catalog and must stay so in the list: diskettes are sorted by
  // label, but the files of one diskette keep the catalog's order. C.DOC answers no mask used
  // here.
  WriteCatalog(dir_.File("CAT/DEMO.DTA"), {{"B.BAK", "disk2", 10, 1991, 2, 3},
                                           {"Z.BAK", "DISK1", 5, 1990, 12, 31},
                                           {"A.BAK", "DISK1", 7, 1989, 1, 1},
                                           {"C.DOC", "DISK1", 9}});
  Output o = RunPlan(dir_, "--files '*.BAK'");
  EXPECT_EQ(o.exitCode, 0) << o.err;
  EXPECT_EQ(o.out,
            "DISK1\tZ.BAK\t5\t1990-12-31\nDISK1\tA.BAK\t7\t1989-01-01\nDISK2\tB.BAK\t10\t1991-02-03\n"
            "TOTAL\t3\t22\t2\n");

  // With --json the files go into a "list" within their diskette, and the dates are written as in
  // the text form.
  Output json = RunPlan(dir_, "--files --json 'B.*'");
  EXPECT_EQ(json.exitCode, 0) << json.err;
  EXPECT_NE(json.out.find("{\"label\": \"DISK2\", \"files\": 1, \"bytes\": 10, \"list\": [{\"name\": \"B.BAK\", "
                          "\"bytes\": 10, \"date\": \"1991-02-03\"}]}"),
            std::string::npos)
      << json.out;

  // A pending run: its files after the restart label, a file the database
  // does not hold without size and date.
  WriteSelectionFile(dir_.File("WORK/ZNR$$FIL.DSK"), {{"A.BAK", "DISK1"}, {"B.BAK", "DISK2"}, {"GONE.BAK", "DISK2"}});
  // The restart label skips A.BAK on DISK1. What is left is B.BAK with 10 bytes and GONE.BAK,
  // shown with size 0 and "-" for its date: 2 files, 10 bytes, 1 diskette.
  dir_.Write("WORK/ZNR$$VOL.DSK", "DISK1      \r\n");
  Output pending = RunPlan(dir_, "--files");
  EXPECT_EQ(pending.exitCode, 0) << pending.err;
  EXPECT_EQ(pending.out, "DISK2\tB.BAK\t10\t1991-02-03\nDISK2\tGONE.BAK\t0\t-\nTOTAL\t2\t10\t1\n");
}

// Masks typed in the locale's character set are matched in code page 437,
// the character set of the catalogued names, as znr matches them.
TEST_F(ZnrPlanTest, MasksAreTakenInCodePage437) {
  // In code page 437 8E is "Ä", 90 "É" (and 82 "é").
  WriteCatalog(dir_.File("CAT/DEMO.DTA"),
               {{"\x8ERGER.TXT", "DISK1", 3}, {"CAF\x90.TXT", "DISK2", 5}, {"ARGER.TXT", "DISK3", 7}});
  struct Case {
    const char* name;
    std::string locale;
    // The masks are UTF-8 bytes. "é" becomes 82 in code page 437 and is then upper-cased to 90,
    // the byte stored in the name on DISK2.
    std::string args;
    // Empty for the case that lists names; that one is checked by parts of its output and not as a
    // whole.
    std::string plan;
    // A mask with the euro sign gives this notice, but no error: the plan is empty and the status
    // 0.
    std::string err;
  } cases[] = {
      {"an upper-case umlaut", "C.UTF-8", "'\xC3\x84*.*'", "DISK1\t1\t3\nTOTAL\t1\t3\t1\n", ""},
      {"a lower-case accent is upper-cased in code page 437", "C.UTF-8", "'caf\xC3\xA9.*'",
       "DISK2\t1\t5\nTOTAL\t1\t5\t1\n", ""},
      {"the listed name comes back as UTF-8", "C.UTF-8", "--files '*.TXT' /BASE=DEMO", "", ""},
      {"a character without a code page 437 form matches nothing", "C.UTF-8", "'\xE2\x82\xAC*.*'",
       "TOTAL\t0\t0\t0\n", "has a character without a code page 437 form"},
  };
  for (const auto& c : cases) {
    Output o = RunPlan(dir_, c.args, "ORBBASE='C:\\CAT' LC_ALL=" + c.locale);
    EXPECT_EQ(o.exitCode, 0) << c.name << "\n" << o.err;
    if (c.plan.empty()) {
      // The stored byte 8E must come back as the two bytes C3 84. The tabs on both sides tie the
      // match to the whole name field.
      EXPECT_NE(o.out.find("DISK1\t\xC3\x84RGER.TXT\t3\t"), std::string::npos) << c.name << "\n" << o.out;
      EXPECT_NE(o.out.find("DISK2\tCAF\xC3\x89.TXT\t5\t"), std::string::npos) << c.name << "\n" << o.out;
    } else {
      EXPECT_EQ(o.out, c.plan) << c.name;
    }
    EXPECT_NE(o.err.find(c.err), std::string::npos) << c.name << "\n" << o.err;
  }
}

// Names and labels of a hostile catalog: one line each, nothing that a
// terminal would act on, in the locale's character set as znr's notices
// show them; the JSON form is UTF-8 (the journal's) in every locale.
TEST_F(ZnrPlanTest, HostileNamesAndLabelsComeOutOneLineEachInTheLocale) {
  // Each text is tried as a file name on DISK1 and, if the plan shows it unchanged, also as a
  // label with X.TXT on it. The sizes 1 and 2 tell the two kinds of row apart.
  std::vector<CatalogEntry> catalog;
  for (const HostileText& h : HostileTexts()) {
    if (h.text.empty()) continue;
    catalog.push_back({h.text, "DISK1", 1});
    // A label that the plan shows as it is stored.
    if (ShownLabel(h.text) == h.text) catalog.push_back({"X.TXT", h.text, 2});
  }
  WriteCatalog(dir_.File("CAT/DEMO.DTA"), catalog);
  // The same catalog in a UTF-8 locale and in plain C, where characters outside ASCII need another
  // form.
  for (const char* locale : {"C.UTF-8", "C"}) {
    SCOPED_TRACE(locale);
    const bool utf8 = std::string(locale) != "C";
    Output o = RunPlan(dir_, "--files '*.*'", "ORBBASE='C:\\CAT' LC_ALL=" + std::string(locale));
    EXPECT_EQ(o.exitCode, 0) << o.err;
    // The helper gives the place of the first unsafe byte, or -1 for none. Stderr is checked too,
    // as notices may quote names.
    EXPECT_EQ(UnsafeByteIn(o.out), -1) << o.out;
    EXPECT_EQ(UnsafeByteIn(o.err), -1) << o.err;
    // One line per file and the total, each of four fields.
    size_t lines = 0;
    // Goes from newline to newline and wants three tabs in each line. A tab or newline let through
    // from a name would add a field or a line, and so fail this count or the one after it.
    for (size_t at = 0, end; (end = o.out.find('\n', at)) != std::string::npos; at = end + 1, ++lines)
      EXPECT_EQ(std::count(o.out.begin() + long(at), o.out.begin() + long(end), '\t'), 3) << o.out.substr(at, end - at);
    // One line per catalog record and one for the total, so no record was dropped, merged or
    // split.
    EXPECT_EQ(lines, catalog.size() + 1) << o.out;
    for (const HostileText& h : HostileTexts()) {
      // A stored name's blanks pad it; they are not shown.
      if (h.text.empty() || h.text.front() == ' ' || h.text.back() == ' ') continue;
      // Each text comes with its two expected forms, one for UTF-8 and one for the C locale.
      const std::string shown = utf8 ? h.field : h.cLocale;
      EXPECT_NE(o.out.find("\nDISK1\t" + shown + "\t1\t"), std::string::npos) << h.name << "\n" << o.out;
      if (ShownLabel(h.text) == h.text)
        EXPECT_NE(o.out.find(shown + "\tX.TXT\t2\t"), std::string::npos) << h.name << "\n" << o.out;
    }
  }
  // JSON is UTF-8 whatever the locale, control characters as the journal
  // writes them (their backslash escaped for JSON).
  Output json = RunPlan(dir_, "--json --files '*.*'", "ORBBASE='C:\\CAT' LC_ALL=C");
  // Run in the C locale on purpose: the UTF-8 bytes of "Ä" expected below must not depend on it.
  EXPECT_EQ(json.exitCode, 0) << json.err;
  EXPECT_EQ(UnsafeByteIn(json.out), -1) << json.out;
  // The whole JSON text is one line, so its single newline is the one at the end; a newline within
  // a name must come out escaped.
  EXPECT_EQ(std::count(json.out.begin(), json.out.end(), '\n'), 1) << json.out;
  EXPECT_NE(json.out.find("{\"name\": \"\xC3\x84RGER.TXT\""), std::string::npos) << json.out;
  // After the C++ escapes the output holds two backslashes before x0A, which a JSON reader turns
  // back into the one backslash of the journal's form.
  EXPECT_NE(json.out.find("{\"name\": \"A\\\\x0AB\""), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("{\"label\": \"\\\\x1B[2J\""), std::string::npos) << json.out;
}

// The duplicates of a catalog: each file catalogued on more diskettes than
// are kept, its diskettes in ask order marked kept (+) or removed (-), then
// the plan of removing the copies marked -.
TEST_F(ZnrPlanTest, DuplicatesListTheCopiesBeyondKeepAndThePlanOfRemovingThem) {
  // The date code that copies share unless a case gives another. Adding 1 or 2 to it changes just
  // the time of day.
  const int32_t kDay = EncodeCatalogDate(1992, 1, 1);
  // The catalog fixture gives each record a time of day of its own; copies share theirs.
  const auto E = [kDay](std::string name, std::string label, int32_t size, int32_t packed = 0) {
    // A packed value of 0 means that none was given and stands for kDay, so a case cannot ask for
    // a date code of 0.
    return CatalogEntry::Packed(std::move(name), std::move(label), size, packed ? packed : kDay);
  };
  // Copies are the same file when name, size and the full date code agree, with case and blanks in
  // the name ignored. Only a file on more diskettes than are kept is listed; on exactly that many
  // it is no duplicate.
  struct Case {
    const char* name;
    std::vector<CatalogEntry> catalog;
    // --keep changes which copies are kept, not the order they are listed in: with 'disk?' the row
    // still begins with BACKUP 2, now marked -, and DISK1 gets the +.
    std::string args;
    // First a row per duplicate, then the plan of the removal. On three diskettes A.TXT goes from
    // DISK2 and DISK3 and B.TXT from DISK3, so DISK3 has 2 files with 10 + 4 = 14 bytes, and the
    // total is 3 files, 24 bytes, 2 diskettes.
    std::string out;
  } cases[] = {
      {"on one diskette: no duplicate", {E("A.TXT", "DISK1", 10)}, "--duplicates", "TOTAL\t0\t0\t0\n"},
      {"on two: the copy asked for first is kept",
       {E("A.TXT", "DISK2", 10), E("A.TXT", "DISK1", 10)},
       "--duplicates",
       "A.TXT\t10\t1992-01-01\t+DISK1\t-DISK2\nDISK2\t1\t10\nTOTAL\t1\t10\t1\n"},
      {"on three, files and bytes per diskette",
       {E("A.TXT", "DISK3", 10), E("A.TXT", "DISK1", 10), E("A.TXT", "DISK2", 10), E("B.TXT", "DISK3", 4),
        E("B.TXT", "DISK1", 4)},
       "--duplicates",
       "A.TXT\t10\t1992-01-01\t+DISK1\t-DISK2\t-DISK3\nB.TXT\t4\t1992-01-01\t+DISK1\t-DISK3\n"
       "DISK2\t1\t10\nDISK3\t2\t14\nTOTAL\t3\t24\t2\n"},
      {"differing only in size: two files", {E("A.TXT", "DISK1", 10), E("A.TXT", "DISK2", 11)}, "--duplicates",
       "TOTAL\t0\t0\t0\n"},
      {"differing only in the date", {E("A.TXT", "DISK1", 10), E("A.TXT", "DISK2", 10, EncodeCatalogDate(1992, 1, 2))}, "--duplicates",
       "TOTAL\t0\t0\t0\n"},
      {"differing only in the time of day, which the date code holds too",
       {E("A.TXT", "DISK1", 10, kDay + 1), E("A.TXT", "DISK2", 10, kDay + 2)},
       "--duplicates", "TOTAL\t0\t0\t0\n"},
      {"labels differing only in case or padding: one diskette",
       {E("A.TXT", "DISK1", 10), E("A.TXT", "disk1", 10), E("A.TXT", std::string("DISK1\0", 6), 10)},
       "--duplicates", "TOTAL\t0\t0\t0\n"},
      {"names differing in case and blanks: the same file, written as offered",
       {E("A.TXT", "DISK1", 10), E("a.txt", "DISK2", 10), E("A     .TXT", "DISK3", 10)},
       "--duplicates",
       "A.TXT\t10\t1992-01-01\t+DISK1\t-DISK2\t-DISK3\nDISK2\t1\t10\nDISK3\t1\t10\nTOTAL\t2\t20\t2\n"},
      {"KEEP=2 on three", {E("A.TXT", "DISK1", 10), E("A.TXT", "DISK2", 10), E("A.TXT", "DISK3", 10)},
       "--duplicates=2", "A.TXT\t10\t1992-01-01\t+DISK1\t+DISK2\t-DISK3\nDISK3\t1\t10\nTOTAL\t1\t10\t1\n"},
      {"KEEP=2 on two: not a duplicate", {E("A.TXT", "DISK1", 10), E("A.TXT", "DISK2", 10)}, "--duplicates=2",
       "TOTAL\t0\t0\t0\n"},
      {"--keep: the copies on answering diskettes first, any case",
       {E("A.TXT", "DISK1", 10), E("A.TXT", "BACKUP 2", 10), E("A.TXT", "DISK3", 10)},
       "--duplicates --keep='disk?'",
       "A.TXT\t10\t1992-01-01\t-BACKUP 2\t+DISK1\t-DISK3\nBACKUP 2\t1\t10\nDISK3\t1\t10\nTOTAL\t2\t20\t2\n"},
      {"--keep repeated, more answering than kept: ask order among them",
       {E("A.TXT", "DISK1", 10), E("A.TXT", "SAFE2", 10), E("A.TXT", "VAULT", 10)},
       "--duplicates=2 --keep=VAULT --keep='SAFE*'",
       "A.TXT\t10\t1992-01-01\t-DISK1\t+SAFE2\t+VAULT\nDISK1\t1\t10\nTOTAL\t1\t10\t1\n"},
      {"--keep matches the whole label, not a label it begins",
       {E("A.TXT", "DISK1", 10), E("A.TXT", "DISK10", 10)}, "--duplicates --keep=DISK10",
       "A.TXT\t10\t1992-01-01\t-DISK1\t+DISK10\nDISK1\t1\t10\nTOTAL\t1\t10\t1\n"},
      {"masks narrow the files considered",
       {E("A.TXT", "DISK1", 10), E("A.TXT", "DISK2", 10), E("B.BAK", "DISK1", 3), E("B.BAK", "DISK2", 3)},
       "--duplicates '*.BAK'", "B.BAK\t3\t1992-01-01\t+DISK1\t-DISK2\nDISK2\t1\t3\nTOTAL\t1\t3\t1\n"},
      {"/TOOLD= too", {E("A.TXT", "DISK1", 10, EncodeCatalogDate(1990, 1, 1)), E("A.TXT", "DISK2", 10, EncodeCatalogDate(1990, 1, 1)),
        E("B.TXT", "DISK1", 3, EncodeCatalogDate(1995, 1, 1)), E("B.TXT", "DISK2", 3, EncodeCatalogDate(1995, 1, 1))},
       "--duplicates '*.*' /TOOLD=0192",
       "A.TXT\t10\t1990-01-01\t+DISK1\t-DISK2\nDISK2\t1\t10\nTOTAL\t1\t10\t1\n"},
      {"a diskette cataloguing the name twice with other sizes is left out",
       {E("A.TXT", "DISK1", 10), E("A.TXT", "DISK2", 10), E("A.TXT", "DISK2", 12), E("A.TXT", "DISK3", 10)},
       "--duplicates", "A.TXT\t10\t1992-01-01\t+DISK1\t-DISK3\nDISK3\t1\t10\nTOTAL\t1\t10\t1\n"},
  };
  for (const auto& c : cases) {
    WriteCatalog(dir_.File("CAT/DEMO.DTA"), c.catalog);
    Output o = RunPlan(dir_, c.args);
    EXPECT_EQ(o.exitCode, 0) << c.name << "\n" << o.err;
    EXPECT_EQ(o.out, c.out) << c.name;
  }
}

// One catalog taken through the JSON form, the written selection, the plan of that selection and
// the refusals. The steps build on each other through the selection file in WORK, so their order
// matters.
TEST_F(ZnrPlanTest, DuplicatesAsJsonAndTheirWrittenSelection) {
  const auto E = [](std::string name, std::string label, int32_t size) {
    return CatalogEntry::Packed(std::move(name), std::move(label), size, EncodeCatalogDate(1992, 1, 1));
  };
  // A.TXT is on three diskettes with mixed spelling, B.TXT on two, and C.TXT on one, which must
  // appear nowhere.
  WriteCatalog(dir_.File("CAT/DEMO.DTA"),
               {E("A.TXT", "disk2", 10), E("A.TXT", "DISK1", 10), E("a.txt", "DISK3", 10), E("B.TXT", "DISK3", 4),
                E("B.TXT", "DISK1", 4), E("C.TXT", "DISK2", 1)});
  Output json = RunPlan(dir_, "--json --duplicates");
  EXPECT_EQ(json.exitCode, 0) << json.err;
  // The copies to remove appear twice: as "kept": false in the files and summed up under the
  // diskettes. DISK1 keeps both files and so is missing from the diskettes.
  EXPECT_EQ(json.out,
            "{\"database\": \"C:\\\\CAT\\\\DEMO.DTA\", \"pending\": null, \"keep\": 1, \"files\": ["
            "{\"name\": \"A.TXT\", \"bytes\": 10, \"date\": \"1992-01-01\", \"copies\": [{\"label\": \"DISK1\", "
            "\"kept\": true}, {\"label\": \"DISK2\", \"kept\": false}, {\"label\": \"DISK3\", \"kept\": false}]}, "
            "{\"name\": \"B.TXT\", \"bytes\": 4, \"date\": \"1992-01-01\", \"copies\": [{\"label\": \"DISK1\", "
            "\"kept\": true}, {\"label\": \"DISK3\", \"kept\": false}]}], "
            "\"diskettes\": [{\"label\": \"DISK2\", \"files\": 1, \"bytes\": 10}, {\"label\": \"DISK3\", \"files\": 2, "
            "\"bytes\": 14}], \"total\": {\"files\": 3, \"bytes\": 24, \"diskettes\": 2}}\n");

  Output written = RunPlan(dir_, "--duplicates --write-selection");
  EXPECT_EQ(written.exitCode, 0) << written.err;
  // The records in ask order, names as offered and labels as stored.
  std::vector<SelectionRecord> records = ReadSelectionFile(dir_.File("WORK/ZNR$$FIL.DSK"));
  ASSERT_EQ(records.size(), 3u);
  // Name and label are joined to check both at once. The plan shows DISK2, but the record keeps
  // disk2 as it is stored.
  EXPECT_EQ(records[0].fileName + "@" + records[0].volumeLabel, "A.TXT@disk2");
  EXPECT_EQ(records[1].fileName + "@" + records[1].volumeLabel, "a.txt@DISK3");
  EXPECT_EQ(records[2].fileName + "@" + records[2].volumeLabel, "B.TXT@DISK3");
  // The pending run is the plan's removal.
  Output pending = RunPlan(dir_, "");
  // Run without masks, the program takes up the selection just written; the numbers are those of
  // the JSON plan, 3 files and 24 bytes.
  EXPECT_EQ(pending.out, "DISK2\t1\t10\nDISK3\t2\t14\nTOTAL\t3\t24\t2\n");

  // Never over a selection there, nor with nothing to remove.
  const std::string before = dir_.Read("WORK/ZNR$$FIL.DSK");
  Output refused = RunPlan(dir_, "--duplicates --write-selection");
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.err.find("refused"), std::string::npos) << refused.err;
  EXPECT_EQ(dir_.Read("WORK/ZNR$$FIL.DSK"), before);
  // With the old selection still there, the next run would be refused for that reason and not for
  // having nothing to remove.
  std::remove(dir_.File("WORK/ZNR$$FIL.DSK").c_str());
  // A.TXT is on exactly 3 diskettes, so with 3 copies kept nothing is left over.
  Output nothing = RunPlan(dir_, "--duplicates=3 --write-selection");
  EXPECT_EQ(nothing.exitCode, 1);
  EXPECT_NE(nothing.err.find("no file is catalogued on more than 3 diskettes"), std::string::npos) << nothing.err;
  EXPECT_FALSE(dir_.Exists("WORK/ZNR$$FIL.DSK"));

  std::string why;
  // No selection is in WORK at this point, so status 4 below can come only from the lock.
  ASSERT_EQ(rt::LockWorkDirectory(dir_.File("WORK"), why), rt::LockOutcome::kTaken) << why;
  Output locked = RunPlan(dir_, "--duplicates --write-selection");
  rt::UnlockWorkDirectory();
  EXPECT_EQ(locked.exitCode, 4) << locked.err;
  EXPECT_FALSE(dir_.Exists("WORK/ZNR$$FIL.DSK"));
}

// Faults of the command line: status 2, a message that names the rule, and nothing on stdout, even
// though the catalog itself could be planned.
TEST_F(ZnrPlanTest, DuplicatesOptionsThatAreRefused) {
  WriteCatalog(dir_.File("CAT/DEMO.DTA"), {{"A.TXT", "DISK1", 10}});
  struct Case {
    const char* name;
    std::string args;
    // A part of the message, long enough to tell the refusals apart.
    std::string err;
  } cases[] = {
      {"KEEP 0", "--duplicates=0", "KEEP is a number of copies from 1 to 65535"},
      {"KEEP not a number", "--duplicates=two", "KEEP is a number"},
      {"KEEP with a tail", "--duplicates=2x", "KEEP is a number"},
      {"--keep alone", "--keep=DISK1 '*.*'", "--keep is an option of --duplicates"},
      {"an empty --keep", "--duplicates --keep=", "--keep needs a label mask"},
      {"with --files", "--duplicates --files", "not given together"},
  };
  for (const auto& c : cases) {
    Output o = RunPlan(dir_, c.args);
    EXPECT_EQ(o.exitCode, 2) << c.name;
    EXPECT_NE(o.err.find(c.err), std::string::npos) << c.name << "\n" << o.err;
    EXPECT_EQ(o.out, "") << c.name;
  }
}

TEST_F(ZnrPlanTest, HelpAndVersion) {
  // The question mark is quoted so that the shell does not take it as a pattern for a file name of
  // one character.
  for (const char* help : {"--help", "-h", "'?'", "/H"}) {
    Output o = RunPlan(dir_, help);
    EXPECT_EQ(o.exitCode, 0) << help;
    // 15 is the length of the expected text with its blank at the end. Only the start is compared,
    // so the help can change without touching this test.
    EXPECT_EQ(o.out.substr(0, 15), "Usage: znrplan ") << help;
  }
  Output v = RunPlan(dir_, "--version");
  EXPECT_EQ(v.exitCode, 0);
  EXPECT_EQ(v.out.substr(0, 14), "znrplan (znr) ");
}

}  // namespace
}  // namespace znr::test
