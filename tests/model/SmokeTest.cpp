/*
 * Checks that initialState holds a single possibility whose process is Nil, with the counter at 0.
 */
#include <gtest/gtest.h>

#include "model/State.h"

namespace tarvik {
namespace {

TEST(Smoke, InitialStateHasOneEndedPossibility) {
  const State& s = initialState();
  ASSERT_EQ(s.possibilities.size(), 1u);
  EXPECT_EQ(s.possibilities[0].pProc, Process(RightProcess(Nil{})));
  EXPECT_EQ(s.counter, 0);
}

}  // namespace
}  // namespace tarvik
