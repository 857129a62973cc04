/*
 * Drives a symbolic executor of processes with hand-built states and compares the successor states
 * with expected ones, structurally or through their printed form. A state carries a list of
 * possibilities, each pairing a process still to run with its frame, conditions and memory; a step
 * applied to a state gives a sequence of alternatives, each a result with its successor state. The
 * base fixture threads one state through declarations and fresh ids, so a test draws its ids first
 * and then takes a snapshot holding the possibilities it wants. Derived fixtures add memory cells,
 * or branches for conditionals and destructors. Misuse of a step is checked through the message of
 * the fatal error it raises.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/Reachability.h"
#include "model/Pretty.h"
#include "model/Signature.h"
#include "TestSupport.h"

namespace tarvik {
namespace {

using testsupport::fatalMessage;

// Collects the successor states in order and drops the unit results. The sequence is probed with
// has(i) before each access, so the loop ends only if the sequence is finite. An empty vector
// means the step has no successor, which is a different outcome from a fatal error.
std::vector<State> statesOf(const MState<Unit>& m, const State& s) {
  std::vector<State> out;
  Alternatives<Unit> all = m(s);
  for (std::size_t i = 0; all.has(i); ++i) out.push_back(all[i].second);
  return out;
}

// EXPECT_EQ records a failure but does not stop the test, so the function still needs something to
// return: the input state if there was no successor, else the first one. That keeps front() from
// being called on an empty vector.
State onlyState(const MState<Unit>& m, const State& s) {
  std::vector<State> all = statesOf(m, s);
  EXPECT_EQ(all.size(), 1u);
  return all.empty() ? s : all.front();
}

RightProcess nil() { return Nil{}; }
// Nests from the outside in: sendThen(k(a), sendThen(k(b))) sends a, then b, then ends.
RightProcess sendThen(Term t, RightProcess next = Nil{}) { return Send{std::move(t), std::move(next)}; }
// A New without names turns a right process into a left one. It still costs one internal step, so
// done() has not ended yet: it becomes Nil after that step.
LeftProcess bare(RightProcess r) { return New{{}, std::move(r)}; }
LeftProcess done() { return bare(nil()); }

// The initialisers are positional and must follow the field order of Possibility. Apart from the
// process, the one non-empty field is the formula, which starts as Top, the neutral element for
// later releases; tests fill in frame, memory or facts afterwards.
Possibility possibility(Process proc) {
  return Possibility{std::move(proc), {}, {}, {}, {}, {}, Formula(Top{}), {}};
}

// A state over the built-in signature with a few constants, relations and
// cells of its own, and helpers to build possibilities over it.
class Reachability : public ::testing::Test {
 protected:
  // The built-in signature has to be loaded first, because id() looks the names up in the
  // resulting table. GoogleTest constructs a new fixture for each test, so the ids drawn here do
  // not depend on which tests ran before.
  Reachability() {
    runSingle(stdOps());
    pair = id("pair");
    proj1 = id("proj1");
    crypt = id("crypt");
    pk = id("pk");
    a = constant("a");
    b = constant("b");
    c = constant("c");
    d = constant("d");
    r = declare("r", Rel{1});
    q = declare("q", Rel{1});
  }

  // Runs m on the fixture's state and stores the first alternative's state back before returning
  // its value. Without the write-back the next declaration would draw the same id again. m must
  // have at least one alternative.
  template <class T>
  T runSingle(const MState<T>& m) {
    Alternatives<T> all = m(s);
    s = all[0].second;
    return all[0].first;
  }
  Id declare(const std::string& name, Symbol kind) { return runSingle(registerName(name, std::move(kind))); }
  Id constant(const std::string& name) { return declare(name, Fun{0}); }
  // Dereferences the lookup directly, so the name must already be registered.
  Id id(const std::string& name) { return *s.idTab.find(name); }
  Id ivar() { return runSingle(freshIvar()); }
  Id pvar(std::vector<Id> domain) { return runSingle(freshPvar(std::move(domain))); }
  Id rvar() { return runSingle(freshRvar()); }
  Id label() { return runSingle(freshLabel()); }

  static Term k(Id constantId) { return Comp(constantId, {}); }
  Term pairOf(Term x, Term y) const { return Comp(pair, {std::move(x), std::move(y)}); }

  // Works on a copy, so the fixture's own state keeps its possibilities. The copy also freezes the
  // counter and the symbol tables: ids a test needs must be drawn before this call, or the
  // snapshot would hand out the same numbers again.
  State with(std::vector<Possibility> ps) const {
    State out = s;
    out.possibilities = List<Possibility>(std::move(ps));
    return out;
  }

  std::string text(const State& st) const { return prettyPossibilities(st); }

  // Replaced by each declaration and fresh id. Its counter is the number the next fresh id will
  // get, which is how tests predict ids before running a step.
  State s;
  Id pair, proj1, crypt, pk, a, b, c, d, r, q;
};

// ---------------------------------------------------------------------------
// Transaction executor
// ---------------------------------------------------------------------------

TEST_F(Reachability, EvaluateHandsBackAReadyStateOnce) {
  // The result is one state, not two: alternatives count states, and both ended possibilities
  // belong to the same one. Equality with the input also shows that no id was drawn.
  State ready = with({possibility(nil()), possibility(nil())});
  std::vector<State> out = statesOf(evaluate(), ready);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], ready);
}

// An empty list of possibilities is not vacuously ready or normalized. The four evaluation steps
// answer it with no successor, while installing a process into it is a fatal error.
TEST_F(Reachability, StateWithoutPossibilities) {
  State empty = with({});
  EXPECT_FALSE(isReady(empty));
  EXPECT_FALSE(isNormalized(empty));
  EXPECT_TRUE(statesOf(evaluate(), empty).empty());
  EXPECT_TRUE(statesOf(normalize(), empty).empty());
  EXPECT_TRUE(statesOf(normalizeOne(), empty).empty());
  EXPECT_TRUE(statesOf(evaluateOne(), empty).empty());
  EXPECT_EQ(fatalMessage([&] { initProcess(done())(empty); }), "Reachability.initProcess");
}

// One possibility with a pending send or receive is enough to refuse the installation, even if
// another one has ended.
TEST_F(Reachability, InitProcessRequiresEveryPossibilityToHaveEnded) {
  State half = with({possibility(nil()), possibility(sendThen(k(a)))});
  EXPECT_EQ(fatalMessage([&] { initProcess(done())(half); }), "Reachability.initProcess");
  State atReceive = with({possibility(LeftProcess(Receive{ivar(), done()}))});
  EXPECT_EQ(fatalMessage([&] { initProcess(done())(atReceive); }), "Reachability.initProcess");
}

TEST_F(Reachability, InitProcessInstallsOneCopyInEveryPossibility) {
  // The stored binder carries the very number the installation will draw, so the installed copy
  // has the same ids as the stored process. That an id was drawn shows in the counter and in the
  // name table.
  Id stored = s.counter;
  LeftProcess process = Receive{stored, bare(sendThen(Var(stored)))};
  Id relation = r;
  std::vector<Possibility> ps;
  // Each possibility gets its own frame, formula and memory, so a field that was reset, or swapped
  // between possibilities, would show up in the comparison below.
  for (Id m : {a, b, c}) {
    Possibility p = possibility(nil());
    p.pFlic = Flic{Rcv{m, k(m), Var(Mark::Done)}};
    p.pAlpha = Relational{relation, {k(m)}};
    p.pDelta = Memory{MemoryUpdate{m, k(a), k(b)}};
    ps.push_back(p);
  }
  State start = with(ps);
  // Draws from the fixture's state while `start` keeps the old counter. Both count from the same
  // number, so x equals the id that initProcess will draw from `start`.
  s = start;
  Id x = ivar();  // the id the installation will draw
  State out = onlyState(initProcess(process), start);
  // Grows by one although three possibilities receive the process: the binders are renamed once
  // and the possibilities share that copy. They have to, since a later receive demands the same
  // variable from all of them.
  EXPECT_EQ(out.counter, start.counter + 1);
  ASSERT_EQ(out.possibilities.size(), 3u);
  LeftProcess copy = Receive{x, bare(sendThen(Var(x)))};
  for (std::size_t i = 0; i < 3; ++i) {
    Possibility expected = ps[i];
    expected.pProc = copy;
    EXPECT_EQ(out.possibilities[i], expected);
  }
  EXPECT_EQ(*out.nameTab.find(x), "X" + std::to_string(x));
}

// Sends of constants bind nothing, so the stored process is installed unchanged and neither the
// counter nor the id table moves.
TEST_F(Reachability, InstallingAProcessWithoutBindersDrawsNothing) {
  LeftProcess process = bare(sendThen(k(a), sendThen(pairOf(k(a), k(b)))));
  State start = with({possibility(nil())});
  State out = onlyState(initProcess(process), start);
  EXPECT_EQ(out.counter, start.counter);
  EXPECT_EQ(out.idTab, start.idTab);
  EXPECT_EQ(out.possibilities[0].pProc, Process(process));
}

// The stored process chooses x, receives y, and then, under a condition on
// both, tries z := proj1(y) with a receive of w in the in-branch and the
// names n, m in the catch-branch; the else-branch receives v. Stored ids
// follow the translation: x = b, y = b+1, z = b+2, w = b+3 in the in-branch,
// n = b+2, m = b+3 in the catch-branch and v = b+2 in the else-branch.
LeftProcess installationExample(Id base, Id proj1, Id pair, Id a, Id b) {
  // z, n and v share the number base+2, and w and m share base+3, because they are bound in
  // separate branches. Renaming therefore has to follow scope; one flat map from stored id to new
  // id could not tell them apart.
  Id x = base, y = base + 1, z = base + 2, w = base + 3, n = base + 2, m = base + 3, v = base + 2;
  LeftProcess inBranch = Receive{w, bare(sendThen(Comp(pair, {Var(z), Var(w)})))};
  // The names n and m occur as variables in the stored form. In the installed copy they become
  // constants, written k(n) and k(m) in the expected catch-branch.
  LeftProcess catchBranch = New{{n, m}, sendThen(Comp(pair, {Var(n), Var(m)}), sendThen(Var(y)))};
  LeftProcess thenBranch = Try{z, proj1, {Var(y)}, inBranch, catchBranch};
  LeftProcess elseBranch = Receive{v, bare(sendThen(Comp(pair, {Var(v), Var(x)})))};
  LeftProcess body = If{Equality{Var(x), Var(y)}, thenBranch, elseBranch};
  return Choice{Mode::Star, x, {a, b}, Receive{y, body}};
}

TEST_F(Reachability, InstallationDrawsIdsDepthFirstAsOneRenaming) {
  // The copy is the same whatever the stored base: below, at and above the
  // counter, so stored ids and new ids collide in every way.
  Id counter = s.counter;
  // With base = counter+1, x goes from counter+1 to counter and y from counter+2 to counter+1.
  // Renaming y first and x afterwards would catch y's new id and turn it into counter as well.
  // With base = counter-3, the new id of x is the stored id of w.
  for (Id base : {counter - 3, counter, counter + 1, counter + 2, counter + 5}) {
    SCOPED_TRACE("stored base " + std::to_string(base - counter));
    State start = with({possibility(nil())});
    Alternatives<LeftProcess> out = freshLeftProcess(installationExample(base, proj1, pair, a, b))(start);
    ASSERT_TRUE(out.has(0));
    EXPECT_FALSE(out.has(1));
    const State& after = out[0].second;
    // The order of drawing is x, y, then the then-branch with its in-branch (z, w) before its
    // catch-branch (n, m), and the else-branch (v) last. That makes seven ids, counter to
    // counter+6.
    Id x = counter, y = counter + 1, z = counter + 2, w = counter + 3, n = counter + 4, m = counter + 5,
       v = counter + 6;
    LeftProcess inBranch = Receive{w, bare(sendThen(pairOf(Var(z), Var(w))))};
    LeftProcess catchBranch = New{{n, m}, sendThen(pairOf(k(n), k(m)), sendThen(Var(y)))};
    LeftProcess thenBranch = Try{z, proj1, {Var(y)}, inBranch, catchBranch};
    LeftProcess elseBranch = Receive{v, bare(sendThen(pairOf(Var(v), Var(x))))};
    LeftProcess expected =
        Choice{Mode::Star, x, {a, b}, Receive{y, If{Equality{Var(x), Var(y)}, thenBranch, elseBranch}}};
    EXPECT_EQ(out[0].first, expected);
    EXPECT_EQ(after.counter, counter + 7);
    // The kind of binder decides the symbol: a choice registers a variable with its domain, a
    // receive or try an intruder variable, and New a constant. The name is a prefix plus the id,
    // so n and m both get the prefix "n" and differ by number.
    std::vector<std::pair<std::string, Symbol>> registered{{"x", Pvar{{a, b}}}, {"X", Ivar{}}, {"X", Ivar{}},
                                                           {"X", Ivar{}},       {"n", Fun{0}}, {"n", Fun{0}},
                                                           {"X", Ivar{}}};
    for (Id i = 0; i < 7; ++i) {
      EXPECT_EQ(*after.nameTab.find(counter + i), registered[i].first + std::to_string(counter + i));
      EXPECT_EQ(*after.symTab.find(counter + i), registered[i].second);
    }
  }
}

TEST_F(Reachability, InstallationRenamesReleasedFormulasWritesAndReadIndices) {
  Id cell = declare("cell", Cell{});
  // Stored ids start ten above the counter, clear of the three new ones. What matters here is that
  // each place that can mention a variable is renamed: cell indices, written values, conditions
  // and released formulas.
  Id base = s.counter + 10;
  Id x = base, y = base + 1, nonce = base + 2;
  // The released formula mentions both a read variable and a name, so one formula needs both
  // treatments: y stays a variable with a new id, the nonce becomes a constant.
  RightProcess tail = Write{cell, Var(x), Var(nonce),
                            Release{Mode::Star, Neg{Equality{Var(y), Var(nonce)}}, sendThen(Var(nonce))}};
  LeftProcess stored =
      Receive{x, Read{y, cell, Var(x), If{Relational{r, {Var(y)}}, New{{nonce}, tail}, done()}}};
  Id counter = s.counter;
  Id x1 = counter, y1 = counter + 1, n1 = counter + 2;
  RightProcess tail1 =
      Write{cell, Var(x1), k(n1), Release{Mode::Star, Neg{Equality{Var(y1), k(n1)}}, sendThen(k(n1))}};
  LeftProcess expected =
      Receive{x1, Read{y1, cell, Var(x1), If{Relational{r, {Var(y1)}}, New{{n1}, tail1}, done()}}};
  // Renaming needs the counter and the tables but no possibilities, so a state without them will
  // do.
  EXPECT_EQ(freshLeftProcess(stored)(with({}))[0].first, expected);
}

TEST_F(Reachability, NormalizeRunsTheFirstInternalPossibilityToItsVisibleStep) {
  Possibility A = possibility(bare(sendThen(k(a))));
  Possibility B = possibility(sendThen(k(b)));
  Possibility C = possibility(bare(sendThen(k(c))));
  std::vector<State> out = statesOf(normalize(), with({A, B, C}));
  ASSERT_EQ(out.size(), 1u);
  // Each stepped possibility moves to the front. A goes first and gives [A', B, C]; C is then the
  // first one with an internal step, which gives [C', A', B]. B is already at its send and is not
  // touched.
  EXPECT_EQ(out[0], with({possibility(sendThen(k(c))), possibility(sendThen(k(a))), B}));
  EXPECT_TRUE(isNormalized(out[0]));
  // Ready asks for more than normalized: the sends are still to be taken. With no internal step
  // left, normalizeOne has no successor.
  EXPECT_FALSE(isReady(out[0]));
  EXPECT_TRUE(statesOf(normalizeOne(), out[0]).empty());
}

TEST_F(Reachability, AFinishedFirstPossibilityBesideAReceiveIsNormalizedButNotReady) {
  // A receive is a visible step, so it does not stand in the way of being normalized, but the
  // second possibility has not ended.
  State st = with({possibility(nil()), possibility(LeftProcess(Receive{ivar(), done()}))});
  EXPECT_TRUE(isNormalized(st));
  EXPECT_FALSE(isReady(st));
}

TEST_F(Reachability, EvaluateOneNeedsAVisibleFirstPossibility) {
  // done() still has its New to take, which is an internal step. evaluateOne expects such steps to
  // be finished and treats this as an error, unlike a state without possibilities, where it just
  // has no successor.
  State st = with({possibility(done())});
  EXPECT_EQ(fatalMessage([&] { evaluateOne()(st); }), "Reachability.evaluateOne");
}

TEST_F(Reachability, EvaluateRejectsPossibilitiesStuckBehindAnEndedOne) {
  // The ended possibilities cannot take the receive or the choice that the
  // others wait at. Behind an ended first possibility the message names what
  // waits, whatever the order: a choice anywhere names the choice. When a
  // waiting possibility comes first, its own step decides.
  Id x = ivar();
  Id y = pvar({a, b});
  const Possibility ended = possibility(nil());
  const Possibility receiving = possibility(LeftProcess(Receive{x, done()}));
  const Possibility choosing = possibility(LeftProcess(Choice{Mode::Star, y, {a, b}, done()}));
  struct Case {
    std::vector<Possibility> possibilities;
    std::string expected;
  };
  // An ended possibility leads in the first seven rows, a waiting one in the last four. So {ended,
  // receiving, choosing} reports the choice, but {receiving, ended, choosing} reports the receive,
  // since the leading receive is tried and the others cannot follow it.
  const std::vector<Case> cases = {
      {{ended, receiving}, "Reachability.removeReceive"},
      {{ended, receiving, receiving}, "Reachability.removeReceive"},
      {{ended, choosing}, "Reachability.removeChoice"},
      {{ended, receiving, choosing}, "Reachability.removeChoice"},
      {{ended, choosing, receiving}, "Reachability.removeChoice"},
      {{ended, receiving, ended, choosing}, "Reachability.removeChoice"},
      {{ended, choosing, ended, receiving}, "Reachability.removeChoice"},
      {{receiving, ended}, "Reachability.removeReceive"},
      {{choosing, ended}, "Reachability.removeChoice"},
      {{receiving, ended, choosing}, "Reachability.removeReceive"},
      {{choosing, ended, receiving}, "Reachability.removeChoice"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    State st = with(cases[i].possibilities);
    EXPECT_EQ(fatalMessage([&] { statesOf(evaluate(), st); }), cases[i].expected);
  }
}

TEST_F(Reachability, EvaluateExploresSuccessorsInNestedOrder) {
  // r splits the possibility into a then-half and an else-half, q splits the
  // then-half again: three possibilities that send twice, once and never.
  LeftProcess twice = bare(sendThen(k(a), sendThen(k(b))));
  LeftProcess once = bare(sendThen(k(c)));
  LeftProcess process = If{Relational{r, {k(a)}}, If{Relational{q, {k(a)}}, twice, once}, done()};
  State start = onlyState(initProcess(process), with({possibility(nil())}));
  // The process binds nothing, so installing it drew no id and this is the label of the first
  // send.
  Id first = start.counter;
  std::vector<State> out = statesOf(evaluate(), start);
  ASSERT_EQ(out.size(), 3u);
  for (const State& st : out) EXPECT_TRUE(isReady(st));
  std::string l1 = "l" + std::to_string(first), l2 = "l" + std::to_string(first + 1);
  // The possibility that sends twice, then the one that sent once, then the
  // one that never sent.
  EXPECT_EQ(text(out[0]), "[(0,(q(a))∧(r(a)),[-" + l1 + "(✓)->a.-" + l2 + "(✓)->b],[],⊤,[])]");
  EXPECT_EQ(text(out[1]), "[(0,(¬(q(a)))∧(r(a)),[-" + l1 + "(✓)->c],[],⊤,[])]");
  EXPECT_EQ(text(out[2]), "[(0,¬(r(a)),[],[],⊤,[])]");
  // The first send step puts both sending possibilities into one state under label l1 and leaves
  // the ended one in another. The second send, labelled l2, then separates "twice" from "once".
  // Each state keeps the counter from when it was split off, hence two, one and no labels drawn,
  // and l1 stands for a in one result and for c in another.
  EXPECT_EQ(out[0].counter, first + 2);
  EXPECT_EQ(out[1].counter, first + 1);
  EXPECT_EQ(out[2].counter, first);
  // Facts are kept newest first: r was decided before q, so q stands in front.
  EXPECT_EQ(out[0].possibilities[0].pRelations,
            (List<Formula>{Relational{q, {k(a)}}, Relational{r, {k(a)}}}));
  EXPECT_EQ(out[1].possibilities[0].pRelations,
            (List<Formula>{Neg{Relational{q, {k(a)}}}, Relational{r, {k(a)}}}));
  EXPECT_EQ(out[2].possibilities[0].pRelations, (List<Formula>{Neg{Relational{r, {k(a)}}}}));
}

TEST_F(Reachability, EvaluateRunsLongProcessesWithoutDeepRecursion) {
  // Long runs of internal and visible steps in a row.
  RightProcess tail = Nil{};
  // Built from the end backwards: each round puts 200 releases of Top in front of one send, giving
  // 500 sends and 100000 internal steps. An executor that recursed once per step could exhaust the
  // stack.
  for (int i = 0; i < 500; ++i) {
    tail = sendThen(k(a), tail);
    for (int j = 0; j < 200; ++j) tail = Release{Mode::Star, Top{}, tail};
  }
  LeftProcess process = bare(tail);
  // The receives wrap the outside, so they run before the sends. Each needs its own stored id,
  // hence the offset by i.
  for (int i = 0; i < 200; ++i) process = Receive{s.counter + 10 + i, process};
  State start = onlyState(initProcess(process), with({possibility(nil())}));
  std::vector<State> out = statesOf(evaluate(), start);
  ASSERT_EQ(out.size(), 1u);
  // 200 receives and 500 sends each leave one frame entry; the releases leave none.
  EXPECT_EQ(out[0].possibilities[0].pFlic.size(), 700u);
  EXPECT_TRUE(isReady(out[0]));
}

// ---------------------------------------------------------------------------
// Visible steps
// ---------------------------------------------------------------------------

TEST_F(Reachability, SendDividesTheStateIntoSendersAndTheRest) {
  Possibility A = possibility(sendThen(k(a)));
  Possibility B = possibility(nil());
  Possibility C = possibility(sendThen(pairOf(k(b), k(c))));
  State start = with({A, B, C});
  std::vector<State> out = statesOf(sendOrTerminate(), start);
  ASSERT_EQ(out.size(), 2u);
  // One label is drawn for the whole step, so both senders record their different messages under
  // the same l.
  Id l = start.counter;
  Possibility A1 = possibility(nil());
  A1.pFlic = Flic{Rcv{l, k(a), Var(Mark::Done)}};
  Possibility C1 = possibility(nil());
  C1.pFlic = Flic{Rcv{l, pairOf(k(b), k(c)), Comp(Mark::Todo, {Var(Mark::Done), Var(Mark::Done)})}};
  EXPECT_EQ(out[0].possibilities, (List<Possibility>{A1, C1}));
  EXPECT_EQ(out[0].counter, l + 1);
  EXPECT_EQ(*out[0].nameTab.find(l), "l" + std::to_string(l));
  EXPECT_EQ(*out[0].symTab.find(l), Symbol(Fun{0}));
  // The rest is the starting state with fewer possibilities. Its counter has not moved, because
  // the label is drawn in the sending alternative alone.
  State rest = start;
  rest.possibilities = List<Possibility>{B};
  EXPECT_EQ(out[1], rest);
}

// A side without possibilities gives no alternative instead of an empty state, so all sending or
// all ended yields one successor, and an empty state yields none.
TEST_F(Reachability, SendWithOneSideEmpty) {
  State allSend = with({possibility(sendThen(k(a))), possibility(sendThen(k(b)))});
  EXPECT_EQ(statesOf(sendOrTerminate(), allSend).size(), 1u);
  State allEnded = with({possibility(nil()), possibility(nil())});
  std::vector<State> ended = statesOf(sendOrTerminate(), allEnded);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0], allEnded);
  EXPECT_TRUE(statesOf(sendOrTerminate(), with({})).empty());
  // The argument decides, not the state: an empty list gives no successor even though the state
  // itself has possibilities. Listing a possibility that is not at a send is fatal.
  EXPECT_TRUE(statesOf(send({}), allSend).empty());
  EXPECT_TRUE(statesOf(terminate({}), allSend).empty());
  EXPECT_EQ(fatalMessage([&] { send({possibility(nil())})(allSend); }), "Reachability.removeSend");
}

// The split is between sending and not sending, so the second group may hold possibilities that
// are still waiting, not just ended ones.
TEST_F(Reachability, AReceiveBesideASendGoesWithTheRest) {
  Id x = ivar();
  Possibility receiving = possibility(LeftProcess(Receive{x, bare(sendThen(Var(x)))}));
  State start = with({possibility(sendThen(k(a))), receiving});
  std::vector<State> out = statesOf(sendOrTerminate(), start);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].possibilities, List<Possibility>{receiving});
  // There it takes its receive.
  std::vector<State> after = statesOf(evaluate(), out[1]);
  ASSERT_EQ(after.size(), 1u);
  // The receive draws its recipe variable first and the send after it draws its label, which is
  // why the label in the text is R + 1. The variable x keeps the id it had before.
  Id R = out[1].counter;
  EXPECT_EQ(text(after[0]), "[(0,⊤,[+R" + std::to_string(R) + "->X" + std::to_string(x) + ".-l" +
                                std::to_string(R + 1) + "(✓)->X" + std::to_string(x) + "],[],⊤,[])]");
}

TEST_F(Reachability, ReceiveAppendsOneRecipeVariableToEveryFrame) {
  Id x = ivar();
  Possibility p1 = possibility(LeftProcess(Receive{x, done()}));
  // The two frames have different lengths, so the checks below show that the new entry goes to the
  // end of each one, after what was received before. Both entries use the same recipe variable.
  Possibility p2 = p1;
  p2.pFlic = Flic{Rcv{a, k(a), Var(Mark::Done)}};
  State start = with({p1, p2});
  State out = onlyState(receive(), start);
  Id R = start.counter;
  EXPECT_EQ(out.counter, R + 1);
  EXPECT_EQ(*out.nameTab.find(R), "R" + std::to_string(R));
  EXPECT_EQ(*out.symTab.find(R), Symbol(Rvar{}));
  ASSERT_EQ(out.possibilities.size(), 2u);
  EXPECT_EQ(out.possibilities[0].pFlic, (Flic{Snd{R, Var(x)}}));
  EXPECT_EQ(out.possibilities[1].pFlic, (Flic{Rcv{a, k(a), Var(Mark::Done)}, Snd{R, Var(x)}}));
  EXPECT_EQ(out.possibilities[1].pProc, Process(done()));
}

// The first possibility decides which message appears. If it is at a receive, another one at a
// send or at a receive of a different variable fails in removeReceive; if it is not at a receive
// itself, the step fails as receive. evaluate picks its step by the first possibility and so ends
// in the same error.
TEST_F(Reachability, ReceiveFailures) {
  Id x = ivar(), y = ivar();
  Possibility atX = possibility(LeftProcess(Receive{x, done()}));
  Possibility atY = possibility(LeftProcess(Receive{y, done()}));
  EXPECT_EQ(fatalMessage([&] {
              receive()(with({atX, possibility(sendThen(k(a)))}));
            }),
            "Reachability.removeReceive");
  EXPECT_EQ(fatalMessage([&] { receive()(with({atX, atY})); }), "Reachability.removeReceive");
  EXPECT_EQ(fatalMessage([&] { receive()(with({possibility(nil()), atX})); }), "Reachability.receive");
  EXPECT_EQ(fatalMessage([&] {
              statesOf(evaluate(), with({atX, possibility(sendThen(k(a)))}));
            }),
            "Reachability.removeReceive");
}

// Called directly, these two steps return an empty state unchanged, with no id drawn, while
// evaluate gives no successor for it.
TEST_F(Reachability, ChoiceAndReceiveOnAStateWithoutPossibilities) {
  State empty = with({});
  EXPECT_EQ(onlyState(choice(), empty), empty);
  EXPECT_EQ(onlyState(receive(), empty), empty);
}

TEST_F(Reachability, ChoicePutsTheVariableInFrontOfItsList) {
  // Both lists start with an older variable, so the test can tell insertion at the front from
  // insertion at the end, and that the list of the other mode stays as it was.
  Id older = pvar({a});
  s.alphaVars = List<Id>{older};
  s.betaVars = List<Id>{older};
  Id x = pvar({a, b});
  for (Mode mode : {Mode::Star, Mode::Diamond}) {
    Possibility p = possibility(LeftProcess(Choice{mode, x, {a, b}, done()}));
    State out = onlyState(choice(), with({p, p}));
    EXPECT_EQ(out.possibilities, (List<Possibility>{possibility(done()), possibility(done())}));
    EXPECT_EQ(out.alphaVars, (mode == Mode::Star ? List<Id>{x, older} : List<Id>{older}));
    EXPECT_EQ(out.betaVars, (mode == Mode::Diamond ? List<Id>{x, older} : List<Id>{older}));
    // The variable was given its id when the process was installed, so taking the choice draws
    // nothing.
    EXPECT_EQ(out.counter, s.counter);
  }
}

TEST_F(Reachability, ChoiceFailures) {
  Id x = pvar({a, b}), y = pvar({a, b});
  Possibility first = possibility(LeftProcess(Choice{Mode::Star, x, {a, b}, done()}));
  // The first three differ from `first` in one respect each: the variable, the order of the
  // domain, the mode. The domain {b, a} is refused although it has the same elements as {a, b}, so
  // lists are compared as they stand.
  std::vector<Possibility> others{
      possibility(LeftProcess(Choice{Mode::Star, y, {a, b}, done()})),
      possibility(LeftProcess(Choice{Mode::Star, x, {b, a}, done()})),
      possibility(LeftProcess(Choice{Mode::Diamond, x, {a, b}, done()})),
      possibility(nil()),
  };
  for (const Possibility& other : others)
    EXPECT_EQ(fatalMessage([&] { choice()(with({first, other})); }), "Reachability.removeChoice");
  // As with receive, a first possibility that is not at a choice is reported by the step itself
  // and not by the removal.
  EXPECT_EQ(fatalMessage([&] { choice()(with({possibility(nil()), first})); }), "Reachability.choice");
}

TEST_F(Reachability, InitialMarking) {
  // f has a public destructor, g only a private one, h none.
  Id f = declare("f", Fun{2});
  Id fd = declare("fd", Fun{1});
  Id g = declare("g", Fun{1});
  Id gd = declare("gd", Fun{1});
  Id h = declare("h", Fun{1});
  // f and g share the destructor gd, but fd is the one made public. So f has a destructor that can
  // be applied, listed second, and g has none; one public destructor in the list is enough.
  s.destructors = s.destructors.insert(f, {gd, fd}).insert(g, {gd});
  s.public_ = s.public_.pushFront(fd);
  MarkTerm done = Var(Mark::Done);
  auto todo = [](std::vector<MarkTerm> ks) { return Comp(Mark::Todo, std::move(ks)); };
  Term fa = Comp(f, {k(a), Comp(g, {k(b)})});
  EXPECT_EQ(initialMarking(s, Comp(f, {k(a), Comp(f, {Comp(g, {k(b)}), Comp(f, {k(c), k(d)})})})),
            todo({done, todo({done, todo({done, done})})}));
  // Marking stops at a symbol without a public destructor: the f inside g is not looked at and
  // gets no mark of its own. pk around a pair behaves the same way below.
  EXPECT_EQ(initialMarking(s, Comp(g, {fa})), done);
  EXPECT_EQ(initialMarking(s, Comp(h, {Var(ivar())})), done);
  EXPECT_EQ(initialMarking(s, Var(ivar())), done);
  Term cryptTerm = Comp(crypt, {k(a), k(b), k(c)});
  EXPECT_EQ(initialMarking(s, pairOf(cryptTerm, k(d))), todo({todo({done, done, done}), done}));
  EXPECT_EQ(initialMarking(s, Comp(pk, {pairOf(k(a), k(b))})), done);
}

TEST_F(Reachability, InitialMarkingOfADeepMessage) {
  // Nests 100000 pairs along the first argument. Marking that recursed once per level could run
  // out of stack, and the loop that measures the result walks down with a pointer for the same
  // reason.
  Term t = k(a);
  for (int i = 0; i < 100000; ++i) t = pairOf(t, k(b));
  MarkTerm m = initialMarking(s, t);
  std::size_t depth = 0;
  for (const MarkTerm* at = &m; at->isComp(); at = &at->args()[0]) ++depth;
  EXPECT_EQ(depth, 100000u);
}

// ---------------------------------------------------------------------------
// Internal steps without decisions
// ---------------------------------------------------------------------------

class ReachabilityCells : public Reachability {
 protected:
  // The two cells have different kinds of default: that of `cell` contains the hole, which a read
  // fills with its index, while that of `other` is the fixed constant c.
  ReachabilityCells() {
    cell = declare("cell", Cell{});
    other = declare("other", Cell{});
    f = declare("f", Fun{2});
    s.contextTab = s.contextTab.insert(cell, Comp(f, {k(d), Var(hole)})).insert(other, k(c));
    x = ivar();
    index = Var(ivar());
  }
  // Receives nothing; sends what was read.
  LeftProcess continuation() const { return bare(sendThen(pairOf(Var(x), Var(x)))); }
  // The continuation after a read that yielded `value`: x is replaced, not bound again. This
  // overload would hide the base fixture's with(), hence the using-declaration below; calls with a
  // braced list of possibilities name the base version explicitly.
  LeftProcess with(Term value) const { return letInLeftProcess(x, value, continuation()); }
  LeftProcess readProcess(Id from) const { return Read{x, from, index, continuation()}; }

  // Runs one read with `writes` as the possibility's memory and returns the process it leaves. The
  // list goes from newest to oldest. The read must leave a left process, since the result is taken
  // out as one.
  LeftProcess readAfter(Id from, std::vector<MemoryUpdate> writes) {
    Possibility p = possibility(readProcess(from));
    p.pDelta = Memory(std::move(writes));
    State out = onlyState(cellRead(p), Reachability::with({p}));
    return std::get<LeftProcess>(out.possibilities[0].pProc);
  }

  using Reachability::with;
  Id cell, other, f, x;
  Term index = Var(hole);
};

TEST_F(ReachabilityCells, ReadingAnUnwrittenCellGivesItsDefaultAtTheIndex) {
  EXPECT_EQ(readAfter(cell, {}), with(Comp(f, {k(d), index})));
  // Writes to another cell are passed over, even when one of them has the same index.
  EXPECT_EQ(readAfter(cell, {{other, index, k(a)}, {other, k(b), k(b)}}), with(Comp(f, {k(d), index})));
  // A default without the index is used as it stands.
  EXPECT_EQ(readAfter(other, {}), with(k(c)));
}

TEST_F(ReachabilityCells, ReadingAfterWritesGivesAChainOfConditionals) {
  // Newest first: cell at j := a, other at k := b, cell at l := c.
  Term j = k(a), l = Var(ivar());
  // Newer writes hide older ones, so the newest is tested first: if a = index the value is a, else
  // if l = index it is c, else the default f(d, index). The write to `other` adds no condition.
  // Whether l equals the index is open, since both are variables.
  LeftProcess chain = readAfter(cell, {{cell, j, k(a)}, {other, k(b), k(b)}, {cell, l, k(c)}});
  LeftProcess expected =
      If{Equality{j, index}, with(k(a)), If{Equality{l, index}, with(k(c)), with(Comp(f, {k(d), index}))}};
  EXPECT_EQ(chain, expected);
}

TEST_F(ReachabilityCells, EqualIndicesStillGiveConditionals) {
  // The read does not compare the indices, not even when they are the same term. It leaves index =
  // index for the conditional step to decide, and the older value a stays in an else-branch.
  LeftProcess chain = readAfter(cell, {{cell, index, k(b)}, {cell, index, k(a)}});
  LeftProcess expected = If{Equality{index, index}, with(k(b)),
                            If{Equality{index, index}, with(k(a)), with(Comp(f, {k(d), index}))}};
  EXPECT_EQ(chain, expected);
}

TEST_F(ReachabilityCells, UnfoldingAReadOfAnUnusedVariable) {
  // x does not occur in the continuation, so both branches come out the same. The conditional is
  // still built and not collapsed.
  LeftProcess next = bare(sendThen(k(a)));
  EXPECT_EQ(unfoldMemory(x, index, next, {{cell, k(a), k(b)}}, k(c)),
            LeftProcess(If{Equality{k(a), index}, next, next}));
}

TEST_F(ReachabilityCells, ReadingACellWithoutDefault) {
  // Replaces the table by one with a single entry, so the lookup of `other` fails and the message,
  // which prints the table's contents, stays short enough to compare in full.
  s.contextTab = PMap<Id, Term>{{cell, k(a)}};
  Possibility p = possibility(readProcess(other));
  EXPECT_EQ(fatalMessage([&] { cellRead(p)(Reachability::with({p})); }),
            "The key " + std::to_string(other) + " is not in the map fromList [(" + std::to_string(cell) +
                ",Comp " + std::to_string(a) + " [])]");
}

TEST_F(ReachabilityCells, WritePutsTheUpdateInFront) {
  Possibility p = possibility(RightProcess(Write{cell, index, k(a), sendThen(k(b))}));
  p.pDelta = Memory{{other, k(a), k(a)}};
  State out = onlyState(cellWrite(p), Reachability::with({p}));
  Possibility expected = possibility(sendThen(k(b)));
  // The newest update comes first. Reads rely on this order when they build their chain of
  // conditionals.
  expected.pDelta = Memory{{cell, index, k(a)}, {other, k(a), k(a)}};
  EXPECT_EQ(out.possibilities, List<Possibility>{expected});
  EXPECT_EQ(out.counter, s.counter);
}

TEST_F(Reachability, NewOnlySwitchesToTheRightProcess) {
  // The names are dropped without drawing ids or touching the body: their fresh constants were
  // already put in when the process was installed.
  Possibility p = possibility(LeftProcess(New{{a, b}, sendThen(k(a))}));
  EXPECT_EQ(onlyState(newStep(p), with({p})).possibilities, List<Possibility>{possibility(sendThen(k(a)))});
  Possibility empty = possibility(done());
  EXPECT_EQ(onlyState(newStep(empty), with({empty})).possibilities, List<Possibility>{possibility(nil())});
}

TEST_F(Reachability, ReleaseConjoinsTheFormula) {
  Formula top = Top{};
  Formula falsum = Neg{Top{}};
  Formula fact = Relational{r, {k(a)}};
  Formula other = Relational{q, {k(b)}};
  struct Case {
    Formula before, released, after;
  };
  // Top is neutral on either side and its negation absorbs the other formula, so neither leaves a
  // conjunction behind. Two proper facts are joined with the earlier one on the left.
  std::vector<Case> cases{
      {top, top, top},        {top, fact, fact},      {fact, top, fact}, {fact, other, And{fact, other}},
      {fact, falsum, falsum}, {falsum, fact, falsum},
  };
  for (const Case& test : cases) {
    Possibility p = possibility(RightProcess(Release{Mode::Star, test.released, nil()}));
    p.pAlpha = test.before;
    State out = onlyState(release(p), with({p}));
    EXPECT_EQ(out.possibilities[0].pAlpha, test.after);
    EXPECT_EQ(out.possibilities[0].pProc, Process(nil()));
  }
  // This step takes star releases; a diamond release is refused with a fatal error.
  Possibility diamond = possibility(RightProcess(Release{Mode::Diamond, fact, nil()}));
  EXPECT_EQ(fatalMessage([&] { release(diamond)(with({diamond})); }), "Reachability.release");
}

// Each step checks the form of the process it is given and reports its own name. The messages say
// "new" and "try" where the functions are called newStep and tryStep. branches refuses a New as
// well as a send.
TEST_F(Reachability, InternalStepsRejectOtherProcesses) {
  Possibility p = possibility(sendThen(k(a)));
  State st = with({p});
  EXPECT_EQ(fatalMessage([&] { cellRead(p)(st); }), "Reachability.cellRead");
  EXPECT_EQ(fatalMessage([&] { cellWrite(p)(st); }), "Reachability.cellWrite");
  EXPECT_EQ(fatalMessage([&] { newStep(p)(st); }), "Reachability.new");
  EXPECT_EQ(fatalMessage([&] { release(p)(st); }), "Reachability.release");
  EXPECT_EQ(fatalMessage([&] { conditional(p)(st); }), "Reachability.conditional");
  EXPECT_EQ(fatalMessage([&] { tryStep(p)(st); }), "Reachability.try");
  EXPECT_EQ(fatalMessage([&] { branches(p); }), "Reachability.branches");
  EXPECT_EQ(fatalMessage([&] { branches(possibility(done())); }), "Reachability.branches");
}

TEST_F(Reachability, TheSteppedPossibilityMovesToTheFront) {
  Possibility A = possibility(sendThen(k(a)));
  Possibility p = possibility(done());
  Possibility B = possibility(sendThen(k(b)));
  // p occurs twice, but one step affects the first occurrence alone: it is taken out, its
  // successor goes to the front, and the second p keeps its place at the end.
  State out = onlyState(newStep(p), with({A, p, B, p}));
  EXPECT_EQ(out.possibilities, (List<Possibility>{possibility(nil()), A, B, p}));
  EXPECT_EQ(onlyState(deletePossibility(p), with({A, p, B, p})).possibilities, (List<Possibility>{A, B, p}));
}

// ---------------------------------------------------------------------------
// Conditionals and destructor application
// ---------------------------------------------------------------------------

class ReachabilityDecisions : public Reachability {
 protected:
  // The base constructor has finished when these members are initialised, so a, b and c already
  // have their ids. The branches send different constants, so a result shows which one was taken.
  LeftProcess T = bare(sendThen(k(a)));
  LeftProcess E = bare(sendThen(k(b)));

  // p at `If` φ T E behind one bystander; the states of one conditional step.
  std::vector<State> decide(Formula phi, List<Formula> relations = {}) {
    Possibility p = possibility(LeftProcess(If{std::move(phi), T, E}));
    p.pRelations = std::move(relations);
    return statesOf(conditional(p), with({bystander, p}));
  }
  Possibility at(LeftProcess proc, List<Formula> relations = {}) const {
    Possibility p = possibility(std::move(proc));
    p.pRelations = std::move(relations);
    return p;
  }

  // Stands in front of p in the state built by decide(), so that a result with p's successor first
  // shows the move to the front.
  Possibility bystander = possibility(sendThen(k(c)));
};

TEST_F(ReachabilityDecisions, TopTakesTheThenBranch) {
  std::vector<State> out = decide(Top{});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], with({at(T), bystander}));
}

TEST_F(ReachabilityDecisions, NegationAndConjunctionRewriteTheCondition) {
  Formula fact = Relational{r, {k(a)}};
  // A negation is not decided but removed by swapping the branches: If ¬φ T E becomes If φ E T.
  // Deciding Top takes a second step, which is why the next check runs the conditional again.
  EXPECT_EQ(decide(Neg{Top{}}), std::vector<State>{with({at(If{Top{}, E, T}), bystander})});
  std::vector<State> twice =
      statesOf(conditional(at(If{Top{}, E, T})), with({at(If{Top{}, E, T}), bystander}));
  EXPECT_EQ(twice, std::vector<State>{with({at(E), bystander})});
  // A conjunction tests its first part and puts the second into the then-branch, so the
  // else-branch E appears twice.
  EXPECT_EQ(decide(And{fact, Top{}}),
            std::vector<State>{with({at(If{fact, If{Top{}, T, E}, E}), bystander})});
}

TEST_F(ReachabilityDecisions, DisjunctionBecomesNestedConditionals) {
  Formula f1 = Relational{r, {k(a)}}, f2 = Relational{q, {k(a)}};
  Formula disjunction = Neg{And{Neg{f1}, Neg{f2}}};
  Possibility p = at(If{disjunction, T, E});
  State st = with({p});
  // Three rewrites: the outer negation swaps the branches to E and T; the conjunction gives If ¬f1
  // (If ¬f2 E T) T; removing the negation of f1 gives If f1 T (If ¬f2 E T).
  for (int i = 0; i < 3; ++i) st = onlyState(conditional(st.possibilities[0]), st);
  // The inner conditional keeps its negation until it is reached.
  EXPECT_EQ(st.possibilities, List<Possibility>{at(If{f1, T, If{Neg{f2}, E, T}})});
}

TEST_F(ReachabilityDecisions, KnownRelationFactsDecide) {
  Formula fact = Relational{r, {k(a)}};
  Formula negated = Neg{fact};
  EXPECT_EQ(decide(fact, {fact}), std::vector<State>{with({at(T, {fact}), bystander})});
  EXPECT_EQ(decide(fact, {negated}), std::vector<State>{with({at(E, {negated}), bystander})});
  // If the list holds both the fact and its negation, the fact wins, even where the negation comes
  // first.
  EXPECT_EQ(decide(fact, {negated, fact}), std::vector<State>{with({at(T, {negated, fact}), bystander})});
}

TEST_F(ReachabilityDecisions, AnUndecidedFactSplitsThePossibility) {
  Formula fact = Relational{r, {k(a)}};
  Formula older = Relational{q, {k(b)}};
  // Only exactly equal facts decide: r(b) says nothing about r(a).
  Formula unrelated = Relational{r, {k(b)}};
  std::vector<State> out = decide(fact, {older, unrelated});
  ASSERT_EQ(out.size(), 1u);
  // Both halves stay in the same successor state, then-half first. Each puts its new fact, plain
  // or negated, in front of the older ones, and the bystander follows unchanged.
  EXPECT_EQ(out[0], with({at(T, {fact, older, unrelated}), at(E, {Neg{fact}, older, unrelated}), bystander}));
}

// Two different constants can never become equal, so the else-branch is taken outright and no
// disequality is recorded.
TEST_F(ReachabilityDecisions, EqualityWithoutUnifierTakesTheElseBranch) {
  std::vector<State> out = decide(Equality{k(a), k(b)});
  EXPECT_EQ(out, std::vector<State>{with({at(E), bystander})});
}

TEST_F(ReachabilityDecisions, EqualityOfIdenticalTermsTakesTheThenBranch) {
  // The term contains a variable, but equality holds whatever it stands for, so there is nothing
  // to substitute and no else-half.
  Term t = pairOf(Var(ivar()), k(a));
  std::vector<State> out = decide(Equality{t, t});
  EXPECT_EQ(out, std::vector<State>{with({at(T), bystander})});
}

TEST_F(ReachabilityDecisions, EqualityOfIntruderVariablesInASimpleFrameSubstitutes) {
  Id x = ivar(), y = ivar();
  LeftProcess then = bare(sendThen(pairOf(Var(x), Var(y))));
  Possibility p = at(If{Equality{Var(x), Var(y)}, then, E});
  Id R = rvar();
  p.pFlic = Flic{Snd{R, Var(x)}};
  std::vector<State> out = statesOf(conditional(p), with({p}));
  ASSERT_EQ(out.size(), 1u);
  // Unification replaces x by y in the rest of the process and in the frame alike. Changing just
  // one of them would leave the frame speaking of a variable the process no longer has. No
  // successor for the else-branch is expected.
  Possibility expected = at(bare(sendThen(pairOf(Var(y), Var(y)))));
  expected.pFlic = Flic{Snd{R, Var(y)}};
  EXPECT_EQ(out[0].possibilities, List<Possibility>{expected});
}

TEST_F(ReachabilityDecisions, TryAppliesTheDestructorsRule) {
  Id x = ivar();
  LeftProcess in = bare(sendThen(Var(x)));
  // Projecting pair(a, b) gives a, which replaces x in the in-branch; the catch-branch E
  // disappears because the match has no condition attached.
  Possibility p = at(Try{x, proj1, {pairOf(k(a), k(b))}, in, E});
  State start = with({bystander, p});
  std::vector<State> out = statesOf(tryStep(p), start);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].possibilities, (List<Possibility>{at(bare(sendThen(k(a)))), bystander}));
  // The rule's two variables were renamed to fresh intruder variables.
  EXPECT_EQ(out[0].counter, start.counter + 2);
}

// The constant c does not fit the pair pattern, so the catch-branch is taken. The expected state
// is built from the untouched fixture state, so the ids drawn to rename the rule must have been
// given back.
TEST_F(ReachabilityDecisions, TryThatDoesNotApplyKeepsTheCounter) {
  Id x = ivar();
  Possibility p = at(Try{x, proj1, {k(c)}, bare(sendThen(Var(x))), E});
  State start = with({bystander, p});
  std::vector<State> out = statesOf(tryStep(p), start);
  EXPECT_EQ(out, std::vector<State>{with({at(E), bystander})});
}

TEST_F(ReachabilityDecisions, TryWithFewerArgumentsThanPatterns) {
  // dcrypt has two patterns: inv(k) and crypt(pk(k), m, r); only the first
  // argument is matched.
  Id dcrypt = id("dcrypt");
  Id x = ivar();
  Possibility p = at(Try{x, dcrypt, {Comp(id("inv"), {k(a)})}, bare(sendThen(Var(x))), E});
  std::vector<State> out = statesOf(tryStep(p), with({p}));
  ASSERT_EQ(out.size(), 1u);
  // Unpacks New and then Send, checking each pointer before it is used, since a wrong branch would
  // give a null pointer here.
  const auto* in = std::get<LeftProcess>(out[0].possibilities[0].pProc).as<New>();
  ASSERT_NE(in, nullptr);
  const auto* sent = in->next.as<Send>();
  ASSERT_NE(sent, nullptr);
  EXPECT_TRUE(sent->message.isVar());
  // inv(a) fixes the key but says nothing about the message, so what is sent is one of the rule's
  // renamed variables. The fixture's counter has not moved, so an id at or above it was drawn
  // during the step.
  EXPECT_GE(sent->message.id(), s.counter);
}

TEST_F(ReachabilityDecisions, DecomposeRenamesTheRuleAndReportsMissingRules) {
  Id x = ivar();
  State start = s;
  Alternatives<std::optional<Substitution>> out = decompose(x, proj1, {pairOf(k(a), k(b))})(start);
  ASSERT_TRUE(out.has(0));
  EXPECT_FALSE(out.has(1));
  ASSERT_TRUE(out[0].first.has_value());
  EXPECT_EQ(substitute(*out[0].first, Var(x)), k(a));
  EXPECT_EQ(out[0].second.counter, start.counter + 2);
  EXPECT_EQ(*out[0].second.nameTab.find(start.counter), "X" + std::to_string(start.counter));
  std::string message = fatalMessage([&] { decompose(x, pair, {k(a)})(start); });
  // rfind starting at position 0 tests for a prefix. The rest of the message lists the rules that
  // do exist and is left out of the comparison.
  EXPECT_EQ(message.rfind("The key " + std::to_string(pair) + " is not in the map fromList [(", 0), 0u)
      << message;
}

TEST_F(ReachabilityDecisions, RuleVariablesMayCollideWithFreshIds) {
  // The rule's variables are numbered where fresh ids are drawn: the first
  // one is renamed to an id that the second one carries, which must not
  // chain into the second one's new id.
  Id f = declare("f", Fun{2});
  Id g = declare("g", Fun{1});
  Id x = ivar();
  Id next = s.counter;
  // The renaming is next+7 to next and next to next+1. Chained, the result variable would end up
  // as next+1 and stand for b; applied at once it stays next and stands for a, which is what the
  // last check expects.
  s.theory = s.theory.insert(g, Rule{{Comp(f, {Var(next + 7), Var(next)})}, Var(next + 7)});
  Possibility p = at(Try{x, g, {Comp(f, {k(a), k(b)})}, bare(sendThen(Var(x))), E});
  std::vector<State> out = statesOf(tryStep(p), with({p}));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].possibilities[0].pProc, Process(bare(sendThen(k(a)))));
}

TEST_F(ReachabilityDecisions, ExcludeMguAddsADisequalityAndTakesTheElseBranch) {
  Id x = ivar(), y = ivar(), z = ivar(), w = ivar();
  Id R1 = rvar(), R2 = rvar();
  Possibility p = at(If{Equality{Var(x), pairOf(Var(y), Var(z))}, T, E});
  p.pFlic = Flic{Snd{R1, Var(x)}, Snd{R2, Var(y)}};
  Disequality older{{}, {{Var(w), k(a)}}};
  p.pDiseqs = List<Disequality>{older};
  // The exclusion works from this substitution, not from the condition. Its two bindings depend on
  // each other: x contains w, and w is itself bound.
  Substitution sigma = Substitution{}.insert(x, pairOf(Var(y), Var(w))).insert(w, pairOf(Var(z), Var(z)));
  State out = onlyState(excludeMguProc(p, sigma), with({bystander, p}));
  Possibility expected = at(E);
  expected.pFlic = p.pFlic;
  // w is resolved, so pair(y, w) becomes pair(y, pair(z, z)). z does not occur in the frame and
  // goes into the disequality's variable list, while y occurs there and stays out of it. The new
  // entry is put before the older one.
  Disequality added{{z}, {{Var(x), pairOf(Var(y), pairOf(Var(z), Var(z)))}}};
  expected.pDiseqs = List<Disequality>{added, older};
  EXPECT_EQ(out.possibilities, (List<Possibility>{expected, bystander}));
}

TEST_F(ReachabilityDecisions, WithoutIntruderSolutionsOnlyTheExclusionRemains) {
  // The intruder has received nothing and cannot build a private constant.
  Id secret = constant("secret");
  Id x = ivar();
  Id R = rvar();
  Possibility p = at(If{Equality{Var(x), k(secret)}, T, E});
  p.pFlic = Flic{Snd{R, Var(x)}};
  std::vector<State> out = statesOf(conditional(p), with({p, bystander}));
  ASSERT_EQ(out.size(), 1u);
  // There is no way to make x equal to the secret, so no then-successor appears. The else-branch
  // still records x ≠ secret, here with no listed variables.
  Possibility expected = at(E);
  expected.pFlic = p.pFlic;
  expected.pDiseqs = List<Disequality>{Disequality{{}, {{Var(x), k(secret)}}}};
  EXPECT_EQ(out[0].possibilities, (List<Possibility>{expected, bystander}));
}

TEST_F(ReachabilityDecisions, SplitPvarsDropsAPossibilityWhenNeitherHalfIsConsistent) {
  // The then-half contradicts the possibility's own binding of x; the
  // else-half leaves x no value of its one-element domain. So p could not
  // occur: it goes, the others stay, and a state of p alone goes too.
  Id x = pvar({b});
  Possibility p = at(If{Equality{Var(x), k(b)}, T, E});
  p.pSigma = Substitution{}.insert(x, k(a));
  Substitution sigma = Substitution{}.insert(x, k(b));
  // With p gone no possibility is left, and the result is no state at all instead of an empty one.
  EXPECT_TRUE(statesOf(splitPvars(p, sigma), with({p})).empty());
  std::vector<State> out = statesOf(splitPvars(p, sigma), with({bystander, p}));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].possibilities, (List<Possibility>{bystander}));
}

TEST_F(ReachabilityDecisions, SplitPvarsKeepsTheConsistentHalvesThenFirst) {
  Id x = pvar({a, b});
  Possibility p = at(If{Equality{Var(x), k(a)}, T, E});
  Substitution sigma = Substitution{}.insert(x, k(a));
  std::vector<State> out = statesOf(splitPvars(p, sigma), with({bystander, p}));
  ASSERT_EQ(out.size(), 1u);
  // The then-half adopts the binding x = a as its own. The else-half stores the same substitution
  // as one that must not hold, which is consistent because b remains in the domain of x.
  Possibility thenHalf = at(T);
  thenHalf.pSigma = sigma;
  Possibility elseHalf = at(E);
  elseHalf.pTaus = List<Substitution>{sigma};
  EXPECT_EQ(out[0].possibilities, (List<Possibility>{thenHalf, elseHalf, bystander}));
}

TEST_F(ReachabilityDecisions, ADroppedIntruderSolutionLeavesTheOthers) {
  // p asks whether the intruder sent f(z): either the received f(b) or a
  // composed f(...). The bystander q excludes f(b), so carrying the first
  // solution to it fails and only that branch is dropped.
  Id f = declare("f", Fun{1});
  // Composing f(...) requires f to be public; the received f(b) can be replayed by its label
  // regardless.
  s.public_ = s.public_.pushFront(f);
  Id l = label();
  Id x = ivar(), z = ivar();
  Id R = rvar();
  Flic frame{Rcv{l, Comp(f, {k(b)}), Var(Mark::Done)}, Snd{R, Var(x)}};
  Possibility p = at(If{Equality{Var(x), Comp(f, {Var(z)})}, T, E});
  p.pFlic = frame;
  Possibility q = at(If{Top{}, T, E});
  q.pFlic = frame;
  // Both possibilities share one frame, so a solution for x applies to both. x = f(b) violates
  // this disequality, while x = f(z) with z open does not.
  q.pDiseqs = List<Disequality>{Disequality{{}, {{Var(x), Comp(f, {k(b)})}}}};
  std::vector<State> out = statesOf(evaluate(), with({p, q}));
  ASSERT_EQ(out.size(), 2u);
  // The surviving solution composes f from a new recipe variable. R was the last id drawn by the
  // test, so that variable is R + 1.
  EXPECT_EQ(prettyRecipeChoice(out[0], out[0].stRho),
            "[R" + std::to_string(R) + "->f(R" + std::to_string(R + 1) + ")]");
  // The second state is the one in which p's equality is excluded. No recipe was chosen on the way
  // there.
  EXPECT_TRUE(out[1].stRho.empty());
  for (const State& st : out) EXPECT_TRUE(isReady(st));
}

}  // namespace
}  // namespace tarvik
