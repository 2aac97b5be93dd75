// The companion programs' options, read one way: a bad option ends each of
// them with one wording, its usage on standard error, nothing on standard
// output and exit status 2; --help and --version go to standard output.
#include <sys/stat.h>

#include <cstring>

#include "fat_image.h"
#include "test_env.h"

namespace znr::test {
namespace {

struct Streams {
  int status = -1;
  std::string out;
  std::string err;
};

Streams RunTool(const TempDir& dir, const std::string& tool, const std::string& args) {
  const std::string out = dir.File("out"), err = dir.File("err");
  Streams s;
  s.status = RunCommand("cd " + ShellQuote(dir.path()) + " && " + ShellQuote(std::string(ZNR_BINARY_DIR "/") + tool) +
                        " " + args + " >" + ShellQuote(out) + " 2>" + ShellQuote(err) + " </dev/null")
                 .status;
  s.out = dir.Read("out");
  s.err = dir.Read("err");
  return s;
}

bool Built(const std::string& tool) {
  struct stat st {};
  return stat((std::string(ZNR_BINARY_DIR "/") + tool).c_str(), &st) == 0;
}

TEST(CompanionOptions, ABadOptionGivesTheUsageOnStandardErrorAndStatus2) {
  struct Case {
    const char* tool;
    std::string args;
    std::string error;  // the first line on standard error, after "tool: "
  } cases[] = {
      {"znrplan", "--frobnicate '*.BAK'", "unrecognized option '--frobnicate'"},
      {"znrplan", "-q '*.BAK'", "unrecognized option '-q'"},
      {"znrplan", "--json=yes '*.BAK'", "option '--json' doesn't allow an argument"},
      {"znrundo", "--frobnicate /DRIVE=A", "unrecognized option '--frobnicate'"},
      {"znrundo", "/LIST /DRIVE=A", "unrecognized option '/LIST'"},
      {"znrundo", "--list=all /DRIVE=A", "option '--list' doesn't allow an argument"},
      {"znrundo", "", "no drive given (/DRIVE=d)"},
      {"dtalist", "--frobnicate X.DTA", "unrecognized option '--frobnicate'"},
      {"dtalist", "--label", "option '--label' requires an argument"},
      {"dtalist", "", "no database given"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    if (!Built(c.tool)) continue;
    const std::string name = std::string(c.tool) + " " + c.args;
    Streams s = RunTool(dir, c.tool, c.args);
    EXPECT_EQ(s.status, 2) << name << "\n" << s.err;
    EXPECT_EQ(s.out, "") << name;
    const std::string prefix = std::string(c.tool) + ": " + c.error + "\n";
    EXPECT_EQ(s.err.substr(0, prefix.size()), prefix) << name << "\n" << s.err;
    EXPECT_NE(s.err.find("Usage: " + std::string(c.tool) + " "), std::string::npos) << name << "\n" << s.err;
    EXPECT_NE(s.err.find("Try '" + std::string(c.tool) + " --help' for more information."), std::string::npos)
        << name << "\n" << s.err;
  }
}

TEST(CompanionOptions, HelpAndVersionOnStandardOutput) {
  TempDir dir;
  for (const char* tool : {"znrplan", "znrundo", "dtalist", "orbinax"}) {
    if (!Built(tool)) continue;
    Streams help = RunTool(dir, tool, "--help");
    EXPECT_EQ(help.status, 0) << tool;
    EXPECT_EQ(help.out.substr(0, 7 + std::strlen(tool)), "Usage: " + std::string(tool)) << tool << "\n" << help.out;
    EXPECT_EQ(help.err, "") << tool;
    Streams version = RunTool(dir, tool, "--version");
    EXPECT_EQ(version.status, 0) << tool;
    EXPECT_EQ(version.out, std::string(tool) + " (znr) " ZNR_VERSION "\n") << tool;
  }
}

// The stand-in catalog program takes a DOS command line: one it cannot
// carry out shows what it needs and keeps the catalog program's status 1
// (2 and 3 tell of the diskette and the database).
TEST(CompanionOptions, TheCatalogProgramShowsItsCommandLine) {
  if (!Built("orbinax")) GTEST_SKIP() << "orbinax is not built";
  TempDir dir;
  for (const char* args : {"", "/CATALOG /NW /NP /FDEMO", "/CATALOG /A:"}) {
    Streams s = RunTool(dir, "orbinax", args);
    EXPECT_EQ(s.status, 1) << args;
    EXPECT_NE(s.err.find("Usage: orbinax [params] /CATALOG /NW /NP /d: /Fname\n"), std::string::npos) << args << s.err;
  }
}

}  // namespace
}  // namespace znr::test
