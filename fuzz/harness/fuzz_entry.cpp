/*
 * Writes the input as a catalog or selection file, runs the pass that reads it on a virtual
 * console, and compares the result with what the bytes alone predict. A fresh host comes first,
 * then any scripted keys, then the pass, whose end is caught as an exception. The checks read the
 * run settings, the screen and the selection file that the pass left behind. Failed checks are
 * gathered as texts, and the entry points abort if there are any.
 */
#include "fuzz_entry.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/core/console_layout.h"
#include "app/core/run_settings.h"
#include "catalog/catalog_record.h"
#include "console/screen.h"
#include "platform/dos/dos.h"
#include "platform/runtime/exit_chain.h"
#include "platform/terminal/console_device.h"
#include "platform/terminal/virtual_console.h"
#include "selection/selection_pass.h"
#include "selection/selection_record.h"
#include "selection/volume_overview.h"
#include "fuzz_support.h"

namespace znr {
namespace {
// Made once and removed at process end (kept alive until then on purpose).
const std::string& WorkDirectory() {
  // The string is never deleted, so the exit handler can still read the path while static objects
  // are being destroyed.
  static const std::string* dir = [] {
    char tmpl[] = "/tmp/znrreader.XXXXXX";
    const char* p = mkdtemp(tmpl);
    if (!p) std::abort();
    auto* d = new std::string(p);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(WorkDirectory(), ec);
    });
    return d;
  }();
  return *dir;
}

// The promises a reader broke on one input.
using Broken = std::vector<std::string>;

// Only notes the failure, so one input can report several broken promises together.
void Require(Broken& broken, bool condition, const char* what) {
  if (!condition) broken.push_back(what);
}

int AbortOnBroken(const Broken& broken) {
  if (broken.empty()) return 0;
  for (const auto& b : broken) std::fprintf(stderr, "reader check failed: %s\n", b.c_str());
  std::abort();
}

// A fresh host for one input: drive C: on the work directory (current),
// a virtual console, set-up done, the message-area frame in place.
platform::VirtualConsole& FreshHost(const char* fileName, const uint8_t* data, size_t size) {
  std::error_code ec;
  // Removes what the previous input left, or an old selection file could pass for the result of
  // this run.
  for (const auto& e : std::filesystem::directory_iterator(WorkDirectory(), ec))
    std::filesystem::remove_all(e.path(), ec);
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // pass opens it.
  std::ofstream(WorkDirectory() + "/" + fileName, std::ios::binary)
      .write(reinterpret_cast<const char*>(data), std::streamsize(size));
  platform::VirtualConsole& ref = fuzz::StartFuzzHost({{"ZNR_DRIVE_C", WorkDirectory()}}, WorkDirectory());
  SetUpScreen();
  DrawFrame(1, 5, 80, 22, kAttrFrame, kAttrFrame, "");
  // The row that ExitText reads; the two must agree.
  Settings().exitRow = 23;
  return ref;
}

// Runs a phase; true when it ended the run.
template <typename F>
bool Ends(F&& phase) {
  // Only the exception for an ended run is caught. Others pass through and reach the fuzzer as a
  // crash.
  try {
    phase();
  } catch (const rt::ProcessEnded&) {
    return true;
  }
  return false;
}

std::string ExitText() {
  std::string t = platform::RowText(platform::Video(), 23);
  while (!t.empty() && t.back() == ' ') t.pop_back();
  return t;
}

// The frame takes columns 1 and 80, which leaves 78 for the dashes.
bool SeparatorOnLastRow() {
  return platform::RowText(platform::Video(), MessageRow(), 2, 78) == std::string(78, '-');
}
}  // namespace

std::vector<std::string> CatalogReaderBrokenPromises(const uint8_t* data, size_t size) {
  Broken broken;
  auto& console = FreshHost("FUZZ.DTA", data, size);
  RunSettings& run = Settings();
  run.catalogPath = "C:\\FUZZ.DTA";
  run.masks[0] = "*.*";
  run.maskCount = 1;

  // Whole records only; the division drops an incomplete tail.
  const size_t records = size / kCatalogRecordSize;
  size_t answeredUntil = records, chosen = 0;  // records up to the first Q
  for (size_t k = 0; k < records; ++k) {
    // The data picks its own answers: a byte of 6 gives 6 % 4 = 2, an N, and 7 gives a Q. Two of
    // the four remainders give Y.
    const char answer = "YYNQ"[data[k * kCatalogRecordSize + 60] % 4];
    console.ScriptKey(uint8_t(answer));
    if (answer == 'Q') {
      // The Q is already scripted, and later records get no key because the pass should stop here.
      answeredUntil = k;
      break;
    }
    if (answer == 'Y') ++chosen;
  }

  const bool ended = Ends([] { SelectFiles(); });
  const bool incomplete = size % kCatalogRecordSize != 0;
  // An incomplete tail matters only when the pass gets that far. With three whole records, a few
  // stray bytes and a Q on the second, answeredUntil is 1 and the run must not end.
  Require(broken, ended == (incomplete && answeredUntil == records),
          "the run ends exactly on an incomplete last record");
  if (ended) Require(broken, ExitText() == "Error on DTA-file", "the database error text");
  else Require(broken, SeparatorOnLastRow(), "the separator closes the pass");
  // Keys left over would mean that the pass offered fewer records than expected.
  Require(broken, console.ScriptRemaining() == 0, "one answer per offer");
  Require(broken, run.selectedCount == chosen, "one selected file per Y");

  std::ifstream in(WorkDirectory() + "/ZNR$$FIL.DSK", std::ios::binary);
  // A pass that failed leaves no selection file: its answers are not the choice.
  Require(broken, !ended || !in, "no selection file after a failed pass");
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // With five records answered Y, the file must be exactly five selection records long.
  Require(broken, ended || bytes.size() == chosen * kSelectionRecordSize, "whole selection records only");
  bool lengthsFit = true, namesWithoutBlanks = true;
  for (size_t at = 0; at + kSelectionRecordSize <= bytes.size(); at += kSelectionRecordSize) {
    const auto* raw = reinterpret_cast<const uint8_t*>(bytes.data() + at);
    // The name field holds 12 characters and the label field 11, so a larger length byte would run
    // into the neighbouring bytes.
    lengthsFit = lengthsFit && raw[0] <= 12 && raw[13] <= 11;
    const SelectionRecord r = DecodeSelectionRecord(raw);
    namesWithoutBlanks = namesWithoutBlanks && r.fileName.find(' ') == std::string::npos;
  }
  Require(broken, lengthsFit, "selection lengths within their fields");
  Require(broken, namesWithoutBlanks, "names without blanks");
  return broken;
}

std::vector<std::string> SelectionReaderBrokenPromises(const uint8_t* data, size_t size) {
  Broken broken;
  FreshHost("ZNR$$FIL.DSK", data, size);
  const bool ended = Ends([] { ShowVolumes(); });
  // No keys are scripted and nothing stops this pass early, so the remainder alone decides. An
  // empty file has none and must end normally.
  Require(broken, ended == (size % kSelectionRecordSize != 0), "the run ends exactly on an incomplete last record");
  if (ended) Require(broken, ExitText() == "Error on ZNR$$FIL.DSK", "the selection file error text");
  else Require(broken, SeparatorOnLastRow(), "the separator closes the overview");
  return broken;
}

int FuzzCatalogReader(const uint8_t* data, size_t size) {
  return AbortOnBroken(CatalogReaderBrokenPromises(data, size));
}

int FuzzSelectionReader(const uint8_t* data, size_t size) {
  return AbortOnBroken(SelectionReaderBrokenPromises(data, size));
}

}  // namespace znr
