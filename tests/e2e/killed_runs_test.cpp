// Killed runs: ZNR runs in a terminal on the demo collection (or the same
// with lower-case labels) and is killed with SIGKILL at a random moment of
// the selection, the sort or the removal pass, sometimes its first restart
// too; then it is run again until it completes. Nothing outside the choice
// may be deleted, the choice must end up done, and the diskettes, the
// catalog and the work files must be as after a run that was never killed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>

#include "scenario.h"
#include "test_env.h"
#include "catalog/catalog_record.h"
#include "selection/selection_record.h"

namespace znr::test {
namespace {

// Every file these masks offer is answered "Y", so answers can be typed
// blindly: whichever offer a "Y" meets, it is one the user chose.
const std::vector<std::string> kArgs = {"*.BAK", "*.TMP", "=OLD", "/DRIVE=A"};
// "Y" for the offers, Enter and F12 (the changer's next image) for the mount
// prompts; each prompt ignores the keys that are not its own.
const std::vector<std::string> kKeys = {"Y", "\r", "\x1b[24~", "Y", "\r"};

// The selection file as the killed run left it: (label, name) in file order.
std::vector<std::pair<std::string, std::string>> SelectionLeft(const Scenario& s) {
  std::vector<std::pair<std::string, std::string>> out;
  std::ifstream in(s.dir() + "/work/ZNR$$FIL.DSK", std::ios::binary);
  if (!in) return out;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (size_t off = 0; off + kSelectionRecordSize <= bytes.size(); off += kSelectionRecordSize) {
    SelectionRecord r = DecodeSelectionRecord(reinterpret_cast<const uint8_t*>(bytes.data() + off));
    out.push_back({NormalizeVolumeLabel(r.volumeLabel), r.fileName});
  }
  return out;
}

// The offers in catalog order: every file the masks take.
std::vector<std::pair<std::string, std::string>> OffersInOrder(const Scenario& s) {
  std::vector<std::pair<std::string, std::string>> out;
  std::ifstream in(s.dir() + "/catalog/DEMO.DTA", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Choice all = BakTmpOldChoice(s);
  for (size_t off = 0; off + kCatalogRecordSize <= bytes.size(); off += kCatalogRecordSize) {
    CatalogRecord r = DecodeCatalogRecord(reinterpret_cast<const uint8_t*>(bytes.data() + off));
    std::string label = NormalizeVolumeLabel(r.volumeLabel);
    if (all[label].count(r.fileName)) out.push_back({label, r.fileName});
  }
  return out;
}

// The files of the choice that are gone from their diskettes: carried out
// by the runs so far.
Choice GoneFrom(const Scenario& s, const Choice& chosen) {
  Choice gone;
  for (int d = 1; d <= Scenario::kDisks; ++d) {
    const Scenario::DiskView view = s.Look(d);
    auto it = chosen.find(view.label);
    if (it == chosen.end()) continue;
    const DiskFiles& now = view.files;
    for (const auto& name : it->second)
      if (!now.count(name)) gone[it->first].insert(name);
  }
  return gone;
}

// A run takes seconds; its bound only tells a run that never ends from a
// slow one, and a run that syncs its files on a machine whose disk is busy
// with other work may wait there for tens of seconds.
constexpr int kRunBoundSeconds = 180;

// Kills a run at each moment of kills in turn (each run after the killed
// one resumes or starts afresh, as the work files say), then restarts until
// a run completes.
Checks KilledAndRestarted(Collection collection, const std::vector<int>& kills, const std::string& name) {
  Checks c;
  Scenario s(collection);
  Choice chosen = BakTmpOldChoice(s);
  auto offers = OffersInOrder(s);
  for (size_t k = 0; k < kills.size(); ++k) {
    std::string what = name + (k == 0 ? " killed" : " restart killed");
    bool pending = s.Exists("work/ZNR$$FIL.DSK");
    auto before = SelectionLeft(s);
    Choice doneBefore = GoneFrom(s, chosen);
    ProgramRun killed = s.RunInTerminal(kArgs, kKeys, kills[k], kRunBoundSeconds);
    if (killed.timedOut) c.Add(what + ": killed run did not end");
    CheckNothingWronglyDeleted(s, chosen, what, c);
    if (!s.Exists("work/ZNR$$FIL.DSK")) {
      // A restart that got to its end before the kill has carried out the
      // choice; the runs after it select afresh, and every key is "Y".
      if (pending) chosen = BakTmpOldChoice(s);
      continue;
    }
    auto left = SelectionLeft(s);
    auto sortedLeft = left, sortedBefore = before, sortedOffers = offers;
    std::sort(sortedLeft.begin(), sortedLeft.end());
    std::sort(sortedBefore.begin(), sortedBefore.end());
    std::sort(sortedOffers.begin(), sortedOffers.end());
    if (pending) {
      // A restart may sort the pending selection, never change the choice.
      if (sortedLeft != sortedBefore) c.Add(what + ": the restart changed the choice in the selection file");
      continue;
    }
    // A run killed during the selection has recorded the answers given so
    // far, in catalog order; those are the choice the restart must carry
    // out, with what the runs before it carried out (a run that got to its
    // end before its kill, then a fresh one killed early in its selection).
    // Any other selection file must hold the whole choice (sorted or not).
    bool prefix = left.size() <= offers.size() && std::equal(left.begin(), left.end(), offers.begin());
    if (!prefix && sortedLeft != sortedOffers)
      c.Add(what + ": the selection file left holds neither the answers so far nor the whole choice");
    if (prefix && left.size() < offers.size()) {
      chosen = doneBefore;
      for (auto& [label, file] : left) chosen[label].insert(file);
    }
  }
  bool done = false;
  for (int attempt = 1; !done && attempt <= 4; ++attempt) {
    std::string what = name + " restart " + std::to_string(attempt);
    ProgramRun again = s.RunInTerminal(kArgs, kKeys, -1, kRunBoundSeconds);
    if (again.timedOut) c.Add(what + ": did not end");
    if (again.signal) c.Add(what + ": ended by signal " + std::to_string(again.signal));
    CheckNothingWronglyDeleted(s, chosen, what, c);
    done = again.exitCode == 0 && s.WorkFilesGone();
  }
  if (!done) c.Add(name + ": never completed");
  CheckFinalState(s, chosen, name, c, true, {}, true);
  return c;
}

TEST(KilledRuns, RunWithoutKillCompletes) {
  Scenario s;
  ProgramRun r = s.RunInTerminal(kArgs, kKeys);
  EXPECT_EQ(r.exitCode, 0);
  Checks c;
  CheckFinalState(s, BakTmpOldChoice(s), "no kill", c, true);
  for (const auto& v : c.violations) ADD_FAILURE() << v;
}

TEST(KilledRuns, KilledAtRandomMomentsAndRestarted) {
  const char* env = std::getenv("ZNR_KILLED_RUNS");
  int runs = env ? std::atoi(env) : 200;
  // A run takes about three seconds, most of it in the offers' attention
  // beeps; kill moments are spread over the whole of it.
  // Every other run is made on the collection with lower-case labels, and
  // every other pair of runs has its first restart killed as well (a run
  // killed during the selection, then a restart killed, then more restarts).
  std::mt19937 rng(20261220);
  struct Plan {
    Collection collection;
    std::vector<int> kills;
  };
  std::vector<Plan> moments;
  for (int i = 0; i < runs; ++i) {
    Plan p{i % 2 ? Collection::kLowerCaseLabels : Collection::kDemo, {int(rng() % 4000)}};
    if (i % 4 >= 2) p.kills.push_back(int(rng() % 4000));
    moments.push_back(p);
  }
  std::atomic<size_t> next{0};
  std::mutex m;
  std::vector<std::string> violations;
  int lostClusters = 0;
  // A run spends most of its time waiting (the offers' beeps), so several
  // share a processor: six a processor keep two cores about two-thirds busy
  // in an asan build, well inside each run's time bound.
  unsigned workers = std::min(16u, 6 * UsableProcessors());
  std::vector<std::thread> pool;
  for (unsigned w = 0; w < workers; ++w)
    pool.emplace_back([&] {
      for (size_t i = next++; i < moments.size(); i = next++) {
        std::string name = std::string(moments[i].collection == Collection::kDemo ? "" : "lower-case labels, ") +
                           "kill at " + std::to_string(moments[i].kills[0]) + " ms";
        if (moments[i].kills.size() > 1) name += ", restart killed at " + std::to_string(moments[i].kills[1]) + " ms";
        Checks c = KilledAndRestarted(moments[i].collection, moments[i].kills, name);
        std::lock_guard<std::mutex> lock(m);
        violations.insert(violations.end(), c.violations.begin(), c.violations.end());
        lostClusters += c.lostClusters;
      }
    });
  for (auto& t : pool) t.join();
  std::printf("killed runs: %d killed and restarted, %zu invariant violations, %d images with lost clusters only\n",
              runs, violations.size(), lostClusters);
  for (size_t i = 0; i < violations.size() && i < 50; ++i) ADD_FAILURE() << violations[i];
  EXPECT_TRUE(violations.empty());
}

}  // namespace
}  // namespace znr::test
