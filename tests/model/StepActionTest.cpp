/*
 * Exercises MState actions, which map a State to a lazy sequence of pairs of a value and a
 * follow-up State. runMState yields the pairs, evalMState the values and execMState the states,
 * and the tests compare them in order. Two probes make laziness visible: counted records how often
 * it runs, and failing stops the run once it is reached. collect, collectOne and evalMaybe run
 * actions on the side and hand on the state they were given, while bind, then and sequenceAll pass
 * the new state along.
 */
#include <gtest/gtest.h>

#include <memory>

#include "ModelTestSupport.h"
#include "model/State.h"

namespace tarvik {
namespace {

using testing::fatalMessage;
using testing::only;

State withCounter(Id counter) {
  State s = initialState();
  s.counter = counter;
  return s;
}

// An action that stops the run as soon as it is run.
template <class T>
MState<T> failing(std::string message) {
  // fatal runs when the action is applied to a state, not when failing builds it, so the action
  // can sit unreached in a fork.
  return [message](const State&) -> Alternatives<T> { fatal(message); };
}

// An action that counts how often it is run, then yields `value`.
MState<int> counted(std::shared_ptr<int> runs, int value) {
  // The shared pointer lets copies of this lambda count into the same integer that the test reads.
  return [runs, value](const State& s) {
    ++*runs;
    return Alternatives<int>::single({value, s});
  };
}

template <class T>
std::vector<T> results(const MState<T>& m, const State& s) {
  return evalMState(m, s).toVector();
}

TEST(StepAction, PureAndSequencingKeepOrder) {
  MState<int> both = fork<int>({pure(1), pure(2)});
  MState<int> sequenced = bind(both, [](const int& v) { return fork<int>({pure(v * 10), pure(v * 10 + 1)}); });
  // The results of the first alternative, 10 and 11, come before those of the second.
  EXPECT_EQ(results(sequenced, initialState()), (std::vector<int>{10, 11, 20, 21}));
}

TEST(StepAction, EmptyContinuationRemovesOnlyItsAlternative) {
  MState<int> both = fork<int>({pure(1), pure(2), pure(3)});
  MState<int> odd = bind(both, [](const int& v) { return v % 2 ? pure(v) : noway<int>(); });
  EXPECT_EQ(results(odd, initialState()), (std::vector<int>{1, 3}));
}

TEST(StepAction, NowayAndEmptyForkEndTheBranch) {
  EXPECT_TRUE(noway<int>()(initialState()).empty());
  EXPECT_TRUE(fork<int>({})(initialState()).empty());
  // The first action yields no alternative, so there is nothing from which pure(1) could continue.
  EXPECT_TRUE(then(noway<int>(), pure(1))(initialState()).empty());
  EXPECT_TRUE(then(fork<Unit>({}), freshConst())(initialState()).empty());
}

TEST(StepAction, ForkStartsEveryActionFromTheSameState) {
  State a = withCounter(5);
  State b = withCounter(9);
  std::vector<State> states = execMState(fork<Unit>({put(a), put(b)}), initialState()).toVector();
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[0], a);
  EXPECT_EQ(states[1], b);
  // Both branches register from counter 3.
  std::vector<Id> ids = results(fork<Id>({freshConst(), freshLabel()}), withCounter(3));
  // If the state of one branch leaked into the next, the ids would be 3 and 4.
  EXPECT_EQ(ids, (std::vector<Id>{3, 3}));
}

TEST(StepAction, GetPutRunExecEval) {
  State s = withCounter(7);
  auto [got, same] = only(get(), s);
  EXPECT_EQ(got, s);
  EXPECT_EQ(same, s);
  auto [unit, replaced] = only(put(withCounter(2)), s);
  (void)unit;
  EXPECT_EQ(replaced.counter, 2);
  // then drops the first value but keeps its state: from counter 7 the ids are 7 and 8, the result
  // is 8 and the counter ends at 9.
  MState<Id> two = then(freshIvar(), freshIvar());
  Alternatives<Id> run = runMState(two, s);
  ASSERT_TRUE(run.has(0));
  EXPECT_FALSE(run.has(1));
  EXPECT_EQ(run[0].first, 8);
  EXPECT_EQ(run[0].second.counter, 9);
  EXPECT_EQ(execMState(two, s).toVector()[0].counter, 9);
  EXPECT_EQ(evalMState(two, s).toVector(), std::vector<Id>{8});
}

TEST(StepAction, ReplicateRunsInSequence) {
  auto [ids, after] = only(replicate(3, freshRvar()), withCounter(4));
  EXPECT_EQ(ids, (std::vector<Id>{4, 5, 6}));
  EXPECT_EQ(after.counter, 7);
  EXPECT_EQ(findOrFail(after.nameTab, Id{6}), "R6");
  // Zero repetitions still give one alternative, holding an empty vector, rather than ending the
  // branch.
  EXPECT_EQ(only(replicate(0, freshRvar()), withCounter(4)).first, std::vector<Id>{});
}

TEST(Collect, ReturnsTheStateFromBeforeTheCall) {
  State s = withCounter(10);
  // Both actions start from counter 10. The first yields 10; the second registers 10 and 11 and
  // yields its last id, 11.
  auto [found, after] = only(collect<Id>({freshConst(), then(freshConst(), freshConst())}), s);
  EXPECT_EQ(after, s);
  EXPECT_EQ(found.toVector(), (std::vector<Id>{10, 11}));
  // The counter continues from its earlier value: the same ids come again.
  MState<Id> afterwards = then(collectOne(freshConst()), freshConst());
  auto [id, last] = only(afterwards, s);
  EXPECT_EQ(id, 10);
  EXPECT_EQ(findOrFail(last.nameTab, Id{10}), "n10");
}

TEST(Collect, ActionsWithoutAlternatives) {
  // Unlike noway itself, collecting nothing does not end the branch: it gives one result, an empty
  // sequence, with the state kept.
  auto [found, after] = only(collect<int>({noway<int>(), fork<int>({})}), initialState());
  EXPECT_TRUE(found.empty());
  EXPECT_EQ(after, initialState());
  EXPECT_TRUE(only(collect<int>({}), initialState()).first.empty());
}

TEST(Collect, ResultsInActionThenAlternativeOrder) {
  MState<Lazy<int>> m = collect<int>({fork<int>({pure(1), pure(2)}), noway<int>(), pure(3)});
  EXPECT_EQ(only(m, initialState()).first.toVector(), (std::vector<int>{1, 2, 3}));
}

TEST(Collect, RunsActionsOnlyAsResultsAreNeeded) {
  auto runs = std::make_shared<int>(0);
  MState<Lazy<int>> m = collect<int>({counted(runs, 1), counted(runs, 2), failing<int>("never needed")});
  auto [found, after] = only(m, initialState());
  // Applying collect has run nothing yet; the count goes up as has(0) and has(1) ask for results.
  EXPECT_EQ(*runs, 0);
  ASSERT_TRUE(found.has(0));
  EXPECT_EQ(found[0], 1);
  EXPECT_EQ(*runs, 1);
  ASSERT_TRUE(found.has(1));
  EXPECT_EQ(*runs, 2);
  // To tell whether a third result exists, the third action has to run, and it fails.
  EXPECT_EQ(fatalMessage([&] { found.has(2); }), "never needed");
  // Asking again reports the same failure; it does not skip the action.
  EXPECT_EQ(fatalMessage([&] { found.has(2); }), "never needed");
  // Results computed before the failure can still be read.
  EXPECT_TRUE(found.has(1));
}

TEST(CollectOne, LeavesCounterAndTablesUnchanged) {
  State s = withCounter(3);
  auto [found, after] = only(collectOne(registerName("a", Fun{0})), s);
  EXPECT_EQ(found.toVector(), std::vector<Id>{3});
  EXPECT_EQ(after.counter, 3);
  EXPECT_TRUE(after.idTab.empty());
}

TEST(CollectOne, LaterAlternativesAreNotComputedForTheFirstResult) {
  MState<int> m = fork<int>({pure(1), failing<int>("second")});
  auto [found, after] = only(collectOne(m), initialState());
  ASSERT_TRUE(found.has(0));
  EXPECT_EQ(found[0], 1);
  // toVector needs the second alternative, which has(0) and found[0] left alone.
  EXPECT_EQ(fatalMessage([&] { found.toVector(); }), "second");
}

TEST(EvalMaybe, ComputesOnlyTheFirstAlternative) {
  auto runs = std::make_shared<int>(0);
  // counted stands directly behind the first alternative, so a count of 0 shows that not even the
  // next one was started.
  MState<int> m = fork<int>({pure(1), counted(runs, 2), failing<int>("second alternative")});
  auto [first, after] = only(evalMaybe(m), withCounter(4));
  EXPECT_EQ(first, std::optional<int>(1));
  EXPECT_EQ(after, withCounter(4));
  EXPECT_EQ(*runs, 0);
}

TEST(EvalMaybe, FailingContinuationOfASecondAlternativeIsNeverReached) {
  MState<int> m = bind(fork<int>({pure(1), pure(2)}), [](const int& v) {
    return v == 1 ? pure(v) : failing<int>("continuation of the second");
  });
  EXPECT_EQ(only(evalMaybe(m), initialState()).first, std::optional<int>(1));
  // As a cross-check, asking for every value does reach the failing continuation.
  EXPECT_EQ(fatalMessage([&] { results(m, initialState()); }), "continuation of the second");
}

TEST(EvalMaybe, NoAlternativeGivesNothingAndKeepsTheState) {
  // freshConst moves the counter to 9 before noway ends the branch; the 8 expected below is the
  // state from before the call.
  auto [first, after] = only(evalMaybe(then(freshConst(), noway<int>())), withCounter(8));
  EXPECT_EQ(first, std::nullopt);
  EXPECT_EQ(after.counter, 8);
}

TEST(EvalMaybe, StateOfTheFirstAlternativeIsDropped) {
  auto [first, after] = only(evalMaybe(freshConst()), withCounter(8));
  EXPECT_EQ(first, std::optional<Id>(8));
  EXPECT_EQ(after.counter, 8);
}

TEST(AddDebugMsg, BlankOnlyBetweenEntries) {
  auto log = [](std::string start, std::vector<std::string> texts) {
    State s = initialState();
    s.debugMsg = std::move(start);
    for (const std::string& t : texts) s = only(addDebugMsg(t), s).second;
    return s.debugMsg;
  };
  EXPECT_EQ(log("", {"Executing A."}), "Executing A.");
  EXPECT_EQ(log("", {"Executing A.", "Executing B."}), "Executing A. Executing B.");
  // The separator depends on the old log being non-empty, not on the new text, so an empty text
  // still adds a blank.
  EXPECT_EQ(log("x", {""}), "x ");
  // After the empty first text the log is still empty, so no blank precedes "t".
  EXPECT_EQ(log("", {"", "t"}), "t");
  State s = initialState();
  s.counter = 12;
  State after = only(addDebugMsg("m"), s).second;
  // With the message cleared, comparing whole records shows that addDebugMsg changed no other
  // field.
  after.debugMsg = "";
  EXPECT_EQ(after, s);
}

TEST(StepAction, LongLevelIsForcedWithoutDeepRecursion) {
  constexpr std::size_t level = 100000;
  std::vector<MState<Unit>> puts;
  puts.reserve(level);
  // State i carries counter i, so freshConst in the step below returns i and the filter can select
  // by position.
  for (std::size_t i = 0; i < level; ++i) puts.push_back(put(withCounter(static_cast<Id>(i))));
  // Every state of the level runs a step; most of them end their branch.
  MState<Id> step = bind(fork(std::move(puts)), [](const Unit&) {
    return bind(freshConst(), [](const Id& id) { return id % 1000 == 0 ? pure(id) : noway<Id>(); });
  });
  Lazy<State> next = execMState(step, initialState());
  // The ids 0, 1000, ..., 99000 survive, which makes 100. Between two of them 999 branches end in
  // a row, and the search for the next result must pass over them without nesting calls.
  EXPECT_EQ(next.size(), level / 1000);
  // This is the state that began with counter 99000, after one registration.
  EXPECT_EQ(next[99].counter, 99001);
  MState<Id> all = bind(fork<Unit>(std::vector<MState<Unit>>(level, put(withCounter(1)))),
                        [](const Unit&) { return freshLabel(); });
  EXPECT_EQ(execMState(all, initialState()).size(), level);
  // Here the empty alternative follows the result inside each action, so collect has to move past
  // 100000 exhausted actions.
  std::vector<MState<int>> many(level, fork<int>({pure(1), noway<int>()}));
  EXPECT_EQ(only(collect(std::move(many)), initialState()).first.size(), level);
}

TEST(StepAction, SequenceBranchesInOrder) {
  MState<int> twoWays = fork<int>({pure(1), pure(2)});
  MState<int> constantZero = bind(get(), [](const State&) { return pure(0); });
  std::vector<std::vector<int>> paths =
      results(sequenceAll<int>({twoWays, twoWays, constantZero}), initialState());
  // The last action varies fastest, as in nested loops with the first action outermost.
  EXPECT_EQ(paths, (std::vector<std::vector<int>>{{1, 1, 0}, {1, 2, 0}, {2, 1, 0}, {2, 2, 0}}));
  MState<int> pruned = bind(fork<int>({pure(1), pure(2)}), [](const int& v) { return v == 1 ? noway<int>() : pure(v); });
  EXPECT_EQ(results(sequenceAll<int>({twoWays, pruned}), initialState()),
            (std::vector<std::vector<int>>{{1, 2}, {2, 2}}));
  // An empty list gives one result, the empty vector, whereas a noway in the list removes every
  // result.
  EXPECT_EQ(results(sequenceAll<int>({}), initialState()), (std::vector<std::vector<int>>{{}}));
  EXPECT_TRUE(results(sequenceAll<int>({twoWays, noway<int>()}), initialState()).empty());
}

TEST(StepAction, SequenceIsLazy) {
  auto runs = std::make_shared<int>(0);
  MState<int> later = bind(counted(runs, 5), [](const int& v) { return pure(v); });
  MState<std::vector<int>> m = sequenceAll<int>({fork<int>({pure(1), failing<int>("second")}), later});
  EXPECT_EQ(only(evalMaybe(m), initialState()).first, std::optional<std::vector<int>>({1, 5}));
  // later ran once, for the path that starts with 1; the failing alternative of the first action
  // was not touched.
  EXPECT_EQ(*runs, 1);
}

TEST(StepAction, LongSequencesRunOnABoundedStack) {
  constexpr std::size_t steps = 100000;
  auto [ids, after] = only(replicate(steps, freshIvar()), initialState());
  EXPECT_EQ(ids.size(), steps);
  EXPECT_EQ(ids.back(), Id{steps - 1});
  EXPECT_EQ(after.counter, Id{steps});
  std::vector<MState<Id>> registrations;
  // Registration i gets id i because the counter starts at 0, which is why "d777" is looked up as
  // 777 below.
  for (std::size_t i = 0; i < steps; ++i) registrations.push_back(registerName("d" + std::to_string(i), Fun{0}));
  auto [declared, final] = only(sequenceAll(std::move(registrations)), initialState());
  EXPECT_EQ(declared[12345], 12345);
  EXPECT_EQ(only(lookupId("d777"), final).first, 777);
}

TEST(StepAction, LongChainOfDeterministicSteps) {
  MState<Id> chain = freshIvar();
  // Each round wraps the whole chain so far as the left operand, giving a nesting 2000 deep. With
  // the initial freshIvar that makes 2001 registrations, with ids 0 to 2000.
  for (int i = 0; i < 2000; ++i) chain = then(chain, freshIvar());
  auto [last, after] = only(chain, initialState());
  EXPECT_EQ(last, 2000);
  EXPECT_EQ(after.counter, 2001);
}

}  // namespace
}  // namespace tarvik
