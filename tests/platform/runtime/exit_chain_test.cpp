// The exit chain: procedures run newest first, each handing on to the one it
// replaced; a termination runs none.
#include "platform/runtime/exit_chain.h"

#include <string>

#include "test_env.h"

namespace znr::test {
namespace {

TEST(ExitChainTest, ProceduresRunNewestFirstAndHandOn) {
  static std::string order;
  static rt::ExitProc savedA, savedB;
  order.clear();
  rt::SetThrowOnHalt(true);
  rt::SetExitProc(nullptr);
  savedA = rt::GetExitProc();
  rt::SetExitProc([] {
    rt::SetExitProc(savedA);
    order += "A";
  });
  savedB = rt::GetExitProc();
  rt::SetExitProc([] {
    rt::SetExitProc(savedB);
    order += "B";
  });
  try {
    rt::Halt(0);
  } catch (const rt::ProcessEnded& e) {
    EXPECT_FALSE(e.terminated);
  }
  EXPECT_EQ(order, "BA");
  order.clear();
  rt::SetExitProc([] { order += "X"; });
  try {
    rt::Terminate(1);
  } catch (const rt::ProcessEnded& e) {
    EXPECT_TRUE(e.terminated);
    EXPECT_EQ(e.exitCode, 1);
  }
  EXPECT_EQ(order, "");
}

}  // namespace
}  // namespace znr::test
