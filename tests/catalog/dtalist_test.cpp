// The companion lister of catalog databases, run as a program.
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>

#include "catalog/catalog_record.h"
#include "catalog_fixture.h"
#include "hostile_texts.h"
#include "test_env.h"

namespace znr::test {
namespace {

// Runs the built dtalist program through the shell and checks its exit code and printed text
// against catalogs written to a temporary directory. RunLister() gathers both into an Output,
// whose exit code stays -1 when the program could not be started or did not exit normally. Each
// test first looks for the program and skips itself when it is absent.
struct Output {
  std::string text;
  int exitCode;
};

// The arguments reach the shell as they stand, so a caller must quote a label or path that holds
// blanks or special characters. LC_ALL is set for this one command and leaves the test's own
// locale alone.
Output RunLister(const std::string& args, const std::string& locale = "C.UTF-8") {
  Output out{"", -1};
  // 2>&1 puts error messages into the same text, where the test of the cut catalog looks for one.
  FILE* p = popen(("LC_ALL=" + locale + " " ZNR_BINARY_DIR "/dtalist " + args + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.text.append(buf, n);
  int status = pclose(p);
  // pclose() returns a wait status, not an exit code. A program ended by a signal gives -1 here,
  // so a crash fails the exit code checks.
  out.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

TEST(DtaList, ListsEntriesAndLeavesTheFileAlone) {
  struct stat st {};
  if (stat(ZNR_BINARY_DIR "/dtalist", &st) != 0) GTEST_SKIP() << "dtalist is not built";
  TempDir dir;
  // The second entry is given in packed form so that it can hold odd values: a NUL in the label, a
  // size of -5 and a date that is none. The lister must still print it, with the NUL as ".". The
  // length 4 is needed, as the string would otherwise stop at the NUL.
  WriteCatalog(dir.File("BOOKS.DTA"), {{"LETTER.BAK", "DISK1", 1234567, 1992, 3, 5},
                                       CatalogEntry::Packed("FOO     .BAK", std::string("di\0k", 4), -5, -100000)});
  const std::string before = dir.Read("BOOKS.DTA");
  Output o = RunLister(dir.File("BOOKS.DTA"));
  EXPECT_EQ(o.exitCode, 0) << o.text;
  EXPECT_NE(o.text.find("  LETTER.BAK    DISK1            1234567  1992-03-05\n"), std::string::npos) << o.text;
  EXPECT_NE(o.text.find("  FOO     .BAK  di.k                  -5  1980-00--1\n"), std::string::npos) << o.text;
  EXPECT_NE(o.text.find("  2 entries\n"), std::string::npos) << o.text;
  EXPECT_EQ(dir.Read("BOOKS.DTA"), before);

  // The first entry ends within the first 101 bytes, so 150 - 101 = 49 bytes are left of the
  // second. The whole entry is still counted, but the exit code is 1, as for a file that does not
  // exist.
  dir.Write("CUT.DTA", before.substr(0, 150));
  o = RunLister(dir.File("CUT.DTA"));
  EXPECT_EQ(o.exitCode, 1);
  EXPECT_NE(o.text.find("incomplete last record (49 bytes) after 1 entries"), std::string::npos) << o.text;
  EXPECT_EQ(RunLister(dir.File("NONE.DTA")).exitCode, 1);
}

// One diskette's entries, its label compared as znr compares labels.
TEST(DtaList, LabelListsOneDiskette) {
  struct stat st {};
  if (stat(ZNR_BINARY_DIR "/dtalist", &st) != 0) GTEST_SKIP() << "dtalist is not built";
  TempDir dir;
  // 8E is "Ä" in code page 437.
  WriteCatalog(dir.File("BOOKS.DTA"), {{"A.TXT", "DISK1", 1},
                                       {"B.TXT", "disk1", 2},
                                       {"C.TXT", "DISK10", 3},
                                       {"D.TXT", std::string("OLD\0STUFF", 9), 4},
                                       {"E.TXT", "\x8E" "RGER", 5}});
  struct Case {
    const char* name;
    // Goes into the shell command unchanged, so labels with blanks bring their own single quotes.
    std::string label;
    std::vector<std::string> listed;
    std::string count;
  } cases[] = {
      {"case does not matter, no prefix match", "Disk1", {"A.TXT", "B.TXT"}, "  2 entries\n"},
      {"trailing blanks do not matter", "'DISK10   '", {"C.TXT"}, "  1 entries\n"},
      {"a NUL in the stored label is a blank", "'OLD STUFF'", {"D.TXT"}, "  1 entries\n"},
      {"given in the locale's character set", "\xC3\xA4rger", {"E.TXT"}, "  1 entries\n"},
      {"no such diskette", "NONE", {}, "  0 entries\n"},
  };
  for (const auto& c : cases) {
    // In the default UTF-8 locale C3 A4 is "ä". It has to match the stored 8E, a capital, so the
    // label is converted and compared without regard to case beyond plain ASCII too.
    Output o = RunLister("--label=" + c.label + " " + dir.File("BOOKS.DTA"));
    // A label that no entry carries is not an error: the count is 0 and so is the exit code.
    EXPECT_EQ(o.exitCode, 0) << c.name << "\n" << o.text;
    // Looks for all five names, so an entry listed by mistake fails as well as a missing one.
    for (const char* name : {"A.TXT", "B.TXT", "C.TXT", "D.TXT", "E.TXT"}) {
      bool wanted = std::find(c.listed.begin(), c.listed.end(), name) != c.listed.end();
      EXPECT_EQ(o.text.find(std::string("  ") + name) != std::string::npos, wanted) << c.name << ": " << name << "\n"
                                                                                   << o.text;
    }
    // The count covers the entries listed, not the five in the catalog.
    EXPECT_NE(o.text.find(c.count), std::string::npos) << c.name << "\n" << o.text;
  }
}

// Names and labels of a hostile catalog: one line per entry, no control
// byte (each shown as "."), the rest in the locale's character set as znr's
// notices show it.
TEST(DtaList, HostileNamesAndLabelsComeOutOneLineEachInTheLocale) {
  struct stat st {};
  if (stat(ZNR_BINARY_DIR "/dtalist", &st) != 0) GTEST_SKIP() << "dtalist is not built";
  TempDir dir;
  std::vector<CatalogEntry> catalog;
  // Each text is used once as a name and once as a label, so both columns have to cope with it.
  for (const HostileText& h : HostileTexts()) {
    catalog.push_back({h.text, "DISK1", 1});
    catalog.push_back({"X.TXT", h.text, 2});
  }
  WriteCatalog(dir.File("BOOKS.DTA"), catalog);
  for (const char* locale : {"C.UTF-8", "C"}) {
    SCOPED_TRACE(locale);
    Output o = RunLister(ShellQuote(dir.File("BOOKS.DTA")), locale);
    EXPECT_EQ(o.exitCode, 0) << o.text;
    // Line feeds do not count as unsafe here, since the listing is full of them. One let through
    // from a name or label shows up in the line count that follows.
    EXPECT_EQ(UnsafeByteIn(o.text), -1) << o.text;
    // The path, the heading, an entry a line and the count.
    EXPECT_EQ(size_t(std::count(o.text.begin(), o.text.end(), '\n')), catalog.size() + 3) << o.text;
    for (const HostileText& h : HostileTexts()) {
      // Control characters come out as ".", so the expected forms below do not hold for these
      // texts; two of them are checked by hand after the loop. The length 6 makes the closing NUL
      // part of the set.
      if (h.text.find_first_of(std::string("\t\n\r\x1B\x7F\0", 6)) != std::string::npos) continue;
      const std::string shown = std::string(locale) == "C" ? h.cLocale : h.field;
      EXPECT_NE(o.text.find("  " + shown), std::string::npos) << h.name << "\n" << o.text;
    }
    EXPECT_NE(o.text.find("  .[2J "), std::string::npos) << "an escape as \".\"\n" << o.text;
    EXPECT_NE(o.text.find("  A.B "), std::string::npos) << "a line feed as \".\"\n" << o.text;
  }
}

}  // namespace
}  // namespace znr::test
