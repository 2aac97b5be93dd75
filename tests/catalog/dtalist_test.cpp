// The companion lister of catalog databases, run as a program.
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>

#include "catalog/catalog_record.h"
#include "catalog_fixture.h"
#include "test_env.h"

namespace znr::test {
namespace {

struct Output {
  std::string text;
  int exitCode;
};

Output RunLister(const std::string& args) {
  Output out{"", -1};
  FILE* p = popen((std::string(ZNR_BINARY_DIR "/dtalist ") + args + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.text.append(buf, n);
  int status = pclose(p);
  out.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

TEST(DtaList, ListsEntriesAndLeavesTheFileAlone) {
  struct stat st {};
  if (stat(ZNR_BINARY_DIR "/dtalist", &st) != 0) GTEST_SKIP() << "dtalist is not built";
  TempDir dir;
  WriteCatalog(dir.File("BOOKS.DTA"), {{"LETTER.BAK", "DISK1", 1234567, 1992, 3, 5},
                                       CatalogEntry::Packed("FOO     .BAK", std::string("di\0k", 4), -5, -100000)});
  const std::string before = dir.Read("BOOKS.DTA");
  Output o = RunLister(dir.File("BOOKS.DTA"));
  EXPECT_EQ(o.exitCode, 0) << o.text;
  EXPECT_NE(o.text.find("  LETTER.BAK    DISK1            1234567  1992-03-05\n"), std::string::npos) << o.text;
  EXPECT_NE(o.text.find("  FOO     .BAK  di.k                  -5  1980-00--1\n"), std::string::npos) << o.text;
  EXPECT_NE(o.text.find("  2 entries\n"), std::string::npos) << o.text;
  EXPECT_EQ(dir.Read("BOOKS.DTA"), before);

  dir.Write("CUT.DTA", before.substr(0, 150));
  o = RunLister(dir.File("CUT.DTA"));
  EXPECT_EQ(o.exitCode, 1);
  EXPECT_NE(o.text.find("incomplete last record (49 bytes) after 1 entries"), std::string::npos) << o.text;
  EXPECT_EQ(RunLister(dir.File("NONE.DTA")).exitCode, 1);
}

}  // namespace
}  // namespace znr::test
