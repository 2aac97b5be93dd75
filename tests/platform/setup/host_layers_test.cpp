// The host set-up as one list of steps: taken down in the reverse order of
// its set-up and only as far as it came up, every layer back at its start,
// and the terminal given back in its own modes, also when a step fails.
#include "platform/setup/host_layers.h"

#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>

#include "platform/dos/dos.h"
#include "platform/ems/ems.h"
#include "platform/heap/heap.h"
#include "platform/runtime/exit_chain.h"
#include "platform/runtime/files.h"
#include "platform/runtime/host_settings.h"
#include "platform/setup/step_list.h"
#include "platform/terminal/console_device.h"
#include "platform/terminal/terminal_console.h"
#include "platform/terminal/virtual_console.h"
#include "platform/xms/xms.h"
#include "test_env.h"

namespace znr::test {
namespace {

using setup::Step;
using setup::StepList;

// Steps named by a letter that write what they do into a log; the step
// named in failing throws instead of coming up.
std::vector<Step> LoggedSteps(const std::string& names, std::string& log, char failing = 0) {
  std::vector<Step> steps;
  static const char* const kNames[] = {"a", "b", "c", "d", "e"};
  for (char n : names) {
    steps.push_back({kNames[n - 'a'],
                     [&log, n, failing] {
                       if (n == failing) {
                         log += std::string("fail ") + n + "; ";
                         throw std::runtime_error("step failed");
                       }
                       log += std::string("up ") + n + "; ";
                     },
                     [&log, n] { log += std::string("down ") + n + "; "; }});
  }
  return steps;
}

TEST(StepList, TakenDownInTheReverseOrderAndOnlyAsFarAsItCameUp) {
  struct Case {
    const char* name;
    char failing;
    std::string broughtUp;  // the log of the bringing up
    std::vector<std::string> up;
    std::string takenDown;  // the log of the take-down after it
  } cases[] = {
      {"every step comes up", 0, "up a; up b; up c; up d; ", {"a", "b", "c", "d"}, "down d; down c; down b; down a; "},
      {"a step fails midway: only those before it are undone", 'c', "up a; up b; fail c; down b; down a; ", {}, ""},
      {"the first step fails: nothing to undo", 'a', "fail a; ", {}, ""},
      {"the last step fails", 'd', "up a; up b; up c; fail d; down c; down b; down a; ", {}, ""},
  };
  for (const auto& c : cases) {
    StepList list;
    std::string log;
    bool threw = false;
    try {
      list.BringUp(LoggedSteps("abcd", log, c.failing));
    } catch (const std::runtime_error&) {
      threw = true;
    }
    EXPECT_EQ(threw, c.failing != 0) << c.name;
    EXPECT_EQ(log, c.broughtUp) << c.name;
    EXPECT_EQ(list.StepsUp(), c.up) << c.name;
    log.clear();
    list.TakeDown();
    EXPECT_EQ(log, c.takenDown) << c.name;
    log.clear();
    list.TakeDown();
    EXPECT_EQ(log, "") << c.name << ": a second take-down undoes nothing";
  }
}

TEST(StepList, ASecondSetUpTakesTheFirstDownBeforeItStarts) {
  StepList list;
  std::string first, second;
  list.BringUp(LoggedSteps("ab", first));
  list.BringUp(LoggedSteps("cd", second));
  EXPECT_EQ(first, "up a; up b; down b; down a; ");
  EXPECT_EQ(second, "up c; up d; ");
  EXPECT_EQ(list.StepsUp(), (std::vector<std::string>{"c", "d"}));
  list.TakeDown();
  EXPECT_EQ(second, "up c; up d; down d; down c; ");
}

// A pseudo terminal in its own (cooked) modes.
struct Pty {
  Pty() {
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) ADD_FAILURE() << "openpty failed";
    tcgetattr(slave, &original);
  }
  ~Pty() {
    close(master);
    close(slave);
  }
  bool InItsOwnModes() const {
    termios now{};
    tcgetattr(slave, &now);
    return now.c_lflag == original.c_lflag && now.c_iflag == original.c_iflag && now.c_oflag == original.c_oflag;
  }
  int master = -1, slave = -1;
  termios original{};
};

// The real terminal as the console, with a host status that fails (the
// last step of the set-up shows one when a drive is a diskette changer).
class FailingStatusConsole : public platform::ConsoleDevice {
 public:
  FailingStatusConsole(std::unique_ptr<platform::ConsoleDevice> terminal, bool fails)
      : terminal_(std::move(terminal)), fails_(fails) {}
  void Present(const platform::VideoState& v) override { terminal_->Present(v); }
  bool KeyWaiting() override { return terminal_->KeyWaiting(); }
  int ReadKey() override { return terminal_->ReadKey(); }
  void ToneOn(unsigned hertz) override { terminal_->ToneOn(hertz); }
  void ToneOff() override { terminal_->ToneOff(); }
  void Wait(unsigned ms) override { terminal_->Wait(ms); }
  void HostStatus(std::string_view text) override {
    if (fails_) throw std::runtime_error("status failed");
    terminal_->HostStatus(text);
  }
  void Shutdown(const platform::VideoState& v) override { terminal_->Shutdown(v); }

 private:
  std::unique_ptr<platform::ConsoleDevice> terminal_;
  bool fails_;
};

class HostLayersTest : public ::testing::Test {
 protected:
  void TearDown() override { setup::StopHostLayers(); }
  // Layers with every driver, a heap, a command line and drive C:.
  setup::HostLayers Layers(std::unique_ptr<platform::ConsoleDevice> console, const dos::Environment& more = {}) {
    dos::Environment env = {{"ZNR_DRIVE_C", c_.path()}, {"ZNR_MONOCHROME", "yes"}};
    for (const auto& [k, v] : more) env[k] = v;
    setup::HostLayers layers = setup::ForTests(env, c_.path(), std::move(console));
    layers.settings.emsKb = 256;
    layers.settings.xmsKb = 256;
    layers.arguments = {"*.BAK", "/BASE=DEMO"};
    return layers;
  }
  // Every layer as a process finds it before any set-up.
  void ExpectEveryLayerAtItsStart(const char* when) {
    EXPECT_FALSE(heap::Ready()) << when;
    EXPECT_EQ(dynamic_cast<platform::VirtualConsole*>(&platform::Console()), nullptr) << when;
    EXPECT_EQ(rt::GetHostShutdown(), nullptr) << when;
    EXPECT_EQ(rt::GetExitProc(), nullptr) << when;
    EXPECT_EQ(dos::DriveFor('C'), nullptr) << when;
    EXPECT_EQ(dos::CommandLine(), "") << when;
    EXPECT_FALSE(dos::GetEnv("ZNR_DRIVE_C").has_value()) << when;
    EXPECT_FALSE(ems::Present()) << when;
    EXPECT_NE(xms::InstallationCheck(), 0x80) << when;
    EXPECT_FALSE(rt::HostSettingsInUse().monochrome) << when;
    EXPECT_FALSE(platform::Video().monochrome) << when;
  }
  TempDir c_;
};

void EndProcedure() {}

TEST_F(HostLayersTest, TakeDownUndoesEveryLayerOfTheSetUp) {
  auto vc = std::make_unique<platform::VirtualConsole>();
  platform::VirtualConsole* shown = vc.get();
  setup::StartHostLayers(Layers(std::move(vc)));
  rt::SetExitProc(EndProcedure);
  ASSERT_TRUE(heap::Ready());
  ASSERT_EQ(&platform::Console(), shown);
  ASSERT_NE(dos::DriveFor('C'), nullptr);
  ASSERT_TRUE(ems::Present());
  ASSERT_EQ(xms::InstallationCheck(), 0x80);
  ASSERT_TRUE(rt::HostSettingsInUse().monochrome);
  ASSERT_TRUE(platform::Video().monochrome);
  EXPECT_EQ(dos::CommandLine(), "*.BAK /BASE=DEMO");
  // The one shutdown hook is the console's: the last screen at the end.
  ASSERT_NE(rt::GetHostShutdown(), nullptr);
  rt::GetHostShutdown()(0);
  EXPECT_TRUE(shown->ShutDown());

  setup::StopHostLayers();
  ExpectEveryLayerAtItsStart("after the take-down");
  // A set-up again after a take-down comes up whole.
  setup::StartHostLayers(Layers(std::make_unique<platform::VirtualConsole>()));
  EXPECT_TRUE(heap::Ready());
  EXPECT_NE(dos::DriveFor('C'), nullptr);
  setup::StopHostLayers();
  ExpectEveryLayerAtItsStart("after the second take-down");
}

TEST_F(HostLayersTest, TheTerminalIsGivenBackAlsoWhenASetUpStepFails) {
  // Two images make drive A: a diskette changer, whose status the last
  // step shows.
  c_.Write("ONE.IMG", std::string(368640, '\0'));
  c_.Write("TWO.IMG", std::string(368640, '\0'));
  const dos::Environment changer = {{"ZNR_DRIVE_A", c_.File("ONE.IMG") + "," + c_.File("TWO.IMG")}};
  struct Case {
    const char* name;
    bool stepFails;
  } cases[] = {{"taken down after a whole set-up", false}, {"the last step fails", true}};
  for (const auto& c : cases) {
    Pty pty;
    platform::TerminalProfile profile;
    profile.caps = {16, true};
    auto terminal = platform::MakeTerminalConsole(pty.slave, pty.slave, profile);
    ASSERT_NE(terminal, nullptr) << c.name;
    ASSERT_FALSE(pty.InItsOwnModes()) << c.name << ": the console takes the terminal into raw mode";
    setup::HostLayers layers = Layers(std::make_unique<FailingStatusConsole>(std::move(terminal), c.stepFails), changer);
    bool threw = false;
    try {
      setup::StartHostLayers(std::move(layers));
    } catch (const std::runtime_error&) {
      threw = true;
    }
    EXPECT_EQ(threw, c.stepFails) << c.name;
    if (!threw) {
      EXPECT_NE(dos::DriveFor('A'), nullptr) << c.name;
      EXPECT_FALSE(pty.InItsOwnModes()) << c.name << ": raw while the layers are up";
      setup::StopHostLayers();
    }
    EXPECT_TRUE(pty.InItsOwnModes()) << c.name;
    EXPECT_EQ(dos::DriveFor('A'), nullptr) << c.name;
    ExpectEveryLayerAtItsStart(c.name);
  }
}

}  // namespace
}  // namespace znr::test
