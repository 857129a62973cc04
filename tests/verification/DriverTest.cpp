// The exploration driver with stand-ins for the transaction run and the
// state check, so that the level order, the counting, the bound and the
// verdicts can be seen without the executor and the solver.

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "model/State.h"
#include "verification/Verification.h"

namespace tarvik {
namespace {

// A stored process whose run yields `successors` copies of the state it runs
// on (the stand-in run reads the number of names of its `New`).
LeftProcess yielding(std::size_t successors) {
  // The ids in the vector are all 0 and are not looked at; what counts is how many there are.
  // yielding(0) has no names and so stands for a transaction without successors.
  return LeftProcess(New{std::vector<Id>(successors, 0), RightProcess(Nil{})});
}

// The process must be a New, since the pointer from as is used unchecked. The count is read when
// the step is built and captured by value, so the step does not refer to p later on. The state is
// handed on unchanged; differences between successor states therefore come from the driver itself.
MState<Unit> copiesRun(const LeftProcess& p) {
  std::size_t copies = p.as<New>()->names.size();
  return [copies](const State& s) {
    std::vector<Alternative<Unit>> all(copies, Alternative<Unit>{Unit{}, s});
    return Alternatives<Unit>::of(std::move(all));
  };
}

// insert returns a new map, so its result has to be assigned back. The order of the pairs here
// does not decide the order of the runs.
State withTransactions(std::vector<std::pair<std::string, LeftProcess>> transactions) {
  State s = initialState();
  for (auto& [name, process] : transactions) s.transactions = s.transactions.insert(name, process);
  return s;
}

// Runs the driver and records what it printed and which states it checked,
// at which positions.
struct DriverRun {
  // The steps hold a pointer to this stream and a lambda that captures this. Both are used while
  // the constructor body runs, when the members already exist.
  std::ostringstream progress;
  std::vector<State> checked;
  std::vector<StatePosition> positions;
  std::string result;

  // The whole exploration happens in the constructor, so a finished DriverRun can be read at once.
  // If a stage throws, the object and its recorded progress are lost.
  DriverRun(const MState<Unit>& setup, std::int64_t bound, TransactionRun runTransaction = copiesRun,
      std::function<std::optional<std::string>(const State&)> verdict = {}) {
    ExplorationSteps steps{std::move(runTransaction),
                           [this, verdict](const State& s, const StatePosition& at) -> std::optional<std::string> {
                             // The state is recorded before the verdict is asked, so violating
                             // states are counted in checked as well.
                             checked.push_back(s);
                             positions.push_back(at);
                             // An empty std::function must not be called, as it would throw
                             // std::bad_function_call; without a verdict, a state passes.
                             return verdict ? verdict(s) : std::nullopt;
                           },
                           &progress};
    result = verifyProtocol(setup, bound, steps);
  }
  std::vector<std::string> checkedDebugTexts() const {
    std::vector<std::string> texts;
    for (const State& s : checked) texts.push_back(s.debugMsg);
    return texts;
  }
};

TEST(VerifyProtocol, NonPositiveBoundReturnsAtOnceWithoutRunningTheSetup) {
  bool setupRan = false;
  MState<Unit> setup = [&setupRan](const State& s) {
    setupRan = true;
    return Alternatives<Unit>::single({Unit{}, s});
  };
  // 0 is the edge of the refused range. The flag is looked at after the loop and so covers all
  // three bounds.
  for (std::int64_t bound : {0, -1, -100}) {
    DriverRun run(setup, bound);
    EXPECT_EQ(run.result, "Bound <= 0, no transactions executed.");
    EXPECT_EQ(run.progress.str(), "");
  }
  EXPECT_FALSE(setupRan);
}

TEST(VerifyProtocol, SetupMustGiveExactlyOneState) {
  State s = withTransactions({{"T", yielding(1)}});
  for (std::size_t count : {0, 2, 3}) {
    // The fork offers the same state count times. Two equal states are still two, so they are
    // refused just as none or three are. The bound is 2, so the answer cannot come from the bound
    // check.
    MState<Unit> setup = fork(std::vector<MState<Unit>>(count, put(s)));
    DriverRun run(setup, 2);
    EXPECT_EQ(run.result, "0 or > 2 states after setup, check specification.") << count;
    EXPECT_EQ(run.progress.str(), "");
    EXPECT_TRUE(run.checked.empty());
  }
}

TEST(VerifyProtocol, WithoutTransactionsTheFirstLevelIsEmpty) {
  DriverRun run(put(initialState()), 3);
  // An empty level prints no progress line, not even one with a zero count, and ends the run
  // although the bound is 3.
  EXPECT_EQ(run.result, "No more reachable states, check specification.");
  EXPECT_EQ(run.progress.str(), "");
  EXPECT_TRUE(run.checked.empty());
}

TEST(VerifyProtocol, OneStateLevelsAndTheSingularVerdict) {
  DriverRun run(put(withTransactions({{"T", yielding(1)}})), 1);
  // The progress line says "states" even for one, while the final sentence switches between
  // singular and plural.
  EXPECT_EQ(run.progress.str(), "1 states.\n");
  EXPECT_EQ(run.result, "No privacy violation found after 1 transaction.");
}

TEST(VerifyProtocol, EveryLevelUpToTheBoundIsCountedAndChecked) {
  DriverRun run(put(withTransactions({{"T", yielding(2)}})), 3);
  // Two successors per state double the level each time: 2, 4, 8, and 2 + 4 + 8 = 14 checks in
  // all.
  EXPECT_EQ(run.progress.str(), "2 states.\n4 states.\n8 states.\n");
  EXPECT_EQ(run.result, "No privacy violation found after 3 transactions.");
  ASSERT_EQ(run.checked.size(), 14u);
  // Every state of level i has n - i runs left.
  std::vector<std::int64_t> bounds;
  for (const State& s : run.checked) bounds.push_back(s.bound);
  EXPECT_EQ(bounds, (std::vector<std::int64_t>{2, 2, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
  // Each check learns the level and the place of its state in it.
  std::vector<StatePosition> expected;
  // Levels and places both count from 1, giving (1,1), (1,2), (2,1) and so on up to (3,8).
  for (std::int64_t level = 1, size = 2; level <= 3; ++level, size *= 2)
    for (std::int64_t k = 1; k <= size; ++k) expected.push_back({level, static_cast<std::size_t>(k)});
  EXPECT_EQ(run.positions, expected);
}

TEST(VerifyProtocol, TransactionsRunInByteOrderOfTheirNamesFromEveryState) {
  // The names go in as B, a, A. Byte order puts upper case before lower case, so they run as A, B,
  // a, and three runs from three states give nine.
  DriverRun run(put(withTransactions({{"B", yielding(1)}, {"a", yielding(1)}, {"A", yielding(1)}})), 2);
  EXPECT_EQ(run.progress.str(), "3 states.\n9 states.\n");
  EXPECT_EQ(run.checkedDebugTexts(),
            (std::vector<std::string>{
                "Executing A.", "Executing B.", "Executing a.",
                "Executing A. Executing A.", "Executing A. Executing B.", "Executing A. Executing a.",
                "Executing B. Executing A.", "Executing B. Executing B.", "Executing B. Executing a.",
                "Executing a. Executing A.", "Executing a. Executing B.", "Executing a. Executing a.",
            }));
}

TEST(VerifyProtocol, EqualSuccessorsAreAllKept) {
  // Both transactions leave the state as it was apart from the debug text,
  // and each yields two equal copies.
  DriverRun run(put(withTransactions({{"T", yielding(2)}, {"U", yielding(0)}})), 1);
  // Merging equal states would print 1 here. U has no names and adds nothing to the level.
  EXPECT_EQ(run.progress.str(), "2 states.\n");
  ASSERT_EQ(run.checked.size(), 2u);
  EXPECT_EQ(run.checked[0], run.checked[1]);
}

TEST(VerifyProtocol, ViolationReportsTheFirstViolatingStateAfterCheckingAll) {
  State s = withTransactions({{"A", yielding(1)}, {"B", yielding(1)}, {"C", yielding(1)}});
  auto verdict = [](const State& st) -> std::optional<std::string> {
    // A passes while B and C both fail. The report has to be the one for B, and three checked
    // states show that C was still looked at.
    if (st.debugMsg == "Executing A.") return std::nullopt;
    return "report of " + st.debugMsg;
  };
  DriverRun run(put(s), 5, copiesRun, verdict);
  EXPECT_EQ(run.progress.str(), "3 states.\n");
  EXPECT_EQ(run.result, "Privacy violation found, after 1 transaction.\nreport of Executing B.");
  EXPECT_EQ(run.checked.size(), 3u);
}

TEST(VerifyProtocol, ViolationAtALaterLevelUsesThePlural) {
  auto verdict = [](const State& st) -> std::optional<std::string> {
    // From bound 5, the states of level 1 have 4 left and pass, and those of level 2 have 3 left
    // and fail.
    if (st.bound > 3) return std::nullopt;
    return "second level";
  };
  DriverRun run(put(withTransactions({{"T", yielding(1)}})), 5, copiesRun, verdict);
  EXPECT_EQ(run.progress.str(), "1 states.\n1 states.\n");
  EXPECT_EQ(run.result, "Privacy violation found, after 2 transactions.\nsecond level");
}

TEST(VerifyProtocol, ALevelWithoutSuccessorsEndsTheRunBeforeTheBound) {
  // Runs succeed from the starting state only.
  TransactionRun onlyFirst = [](const LeftProcess& p) -> MState<Unit> {
    return [p](const State& s) {
      // The debug text already names the transaction when its run starts. On level 1 it is
      // "Executing T.", where the search from position 1 skips the word at 0; on level 2 a second
      // "Executing" follows and the run gives nothing.
      if (s.debugMsg.find("Executing", 1) != std::string::npos) return Alternatives<Unit>();
      return copiesRun(p)(s);
    };
  };
  DriverRun run(put(withTransactions({{"T", yielding(2)}})), 10, onlyFirst);
  EXPECT_EQ(run.progress.str(), "2 states.\n");
  EXPECT_EQ(run.result, "No more reachable states, check specification.");
}

TEST(VerifyProtocol, AFatalStageStopsTheRunAfterTheEarlierProgress) {
  TransactionRun failing = [](const LeftProcess& p) -> MState<Unit> {
    return [p](const State& s) {
      // The bound is lowered before the run sees the state. From 3, the run of level 1 sees 2 and
      // succeeds, and the run of level 2 sees 1 and stops.
      if (s.bound < 2) fatal("Reachability.receive");
      return copiesRun(p)(s);
    };
  };
  // The driver is called directly, because a DriverRun whose constructor throws would take its
  // progress text with it.
  std::ostringstream progress;
  ExplorationSteps steps{failing, [](const State&, const StatePosition&) { return std::optional<std::string>(); },
                         &progress};
  // Stays empty if nothing is thrown, so the comparison below then fails.
  std::string message;
  try {
    verifyProtocol(put(withTransactions({{"T", yielding(1)}})), 3, steps);
  } catch (const Fatal& error) {
    message = error.message;
  }
  EXPECT_EQ(message, "Reachability.receive");
  EXPECT_EQ(progress.str(), "1 states.\n");
}

TEST(Execute, IgnoresTheStateItRunsOnAndKeepsLevelOrder) {
  State first = withTransactions({{"T", yielding(2)}});
  first.debugMsg = "first";
  first.bound = 7;
  State second = withTransactions({{"T", yielding(1)}});
  second.debugMsg = "second";
  second.bound = 4;
  State unrelated = withTransactions({{"X", yielding(5)}});
  // The step is run on a state that would give five runs of X. The result has 2 + 1 states taken
  // from the given level, with the successors of first ahead of those of second.
  std::vector<State> next = execMState(execute({first, second}, copiesRun), unrelated).toVector();
  ASSERT_EQ(next.size(), 3u);
  EXPECT_EQ(next[0].debugMsg, "first Executing T.");
  EXPECT_EQ(next[1].debugMsg, "first Executing T.");
  EXPECT_EQ(next[2].debugMsg, "second Executing T.");
  EXPECT_EQ(next[0].bound, 6);
  EXPECT_EQ(next[2].bound, 3);
}

TEST(Execute, ALargeLevelNeedsNoDeepStack) {
  // One level of recursion per state would need 200000 nested calls and could exhaust the stack.
  std::vector<State> level(200000, withTransactions({{"T", yielding(1)}}));
  Alternatives<Unit> next = execute(std::move(level), copiesRun)(initialState());
  EXPECT_EQ(next.size(), 200000u);
}

TEST(BoundSteps, SetAndDecrease) {
  State s = initialState();
  // execMState keeps the states and drops the results. at(0) throws if a step gave no state at
  // all.
  State set = execMState(setBound(9), s).toVector().at(0);
  EXPECT_EQ(set.bound, 9);
  EXPECT_EQ(execMState(decreaseBound(), set).toVector().at(0).bound, 8);
}

}  // namespace
}  // namespace tarvik
