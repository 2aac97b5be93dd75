/*
 * Checks that a question mark on the command line makes ReadCommandLine itself end the run, with
 * exit code 0 and the help text on screen.
 */
#include "app/core/command_line.h"
#include "app/core/console_layout.h"
#include "app/core/exit.h"
#include "test_env.h"

namespace znr::test {
namespace {

class SmokeTest : public ZnrTest {};

TEST_F(SmokeTest, HelpTextEndsTheRun) {
  SetCommandLine("?");
  EXPECT_TRUE(RunEnds([] {
    SetUpScreen();
    ReadCommandLine();
  }));
  EXPECT_EQ(exitCode(), 0);
  EXPECT_EQ(Trimmed(5), "Format : ZNR [mask] {mask..mask} {/BASE=nnnnnnnn} {/DRIVE=d} {/TOOLD=mmyy}");
  EXPECT_EQ(Attr(5, 1), 0x0B);
}

}  // namespace
}  // namespace znr::test
