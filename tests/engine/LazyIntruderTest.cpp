/*
 * Checks a search that explains how each message sent in a frame can be produced from earlier
 * received ones, and the checks and recipe transfer that follow it. A test builds a World, makes
 * frames with rcv and snd, runs a state action on the World's state and compares the complete
 * ordered list of alternatives, often with their end states. Expected ids are computed from the
 * state's counter before the call, so they depend on how many names each step registers. The later
 * parts test constraints on privacy variables, partly against a brute-force enumeration, and the
 * rewriting of frames by a recipe map.
 */
#include "engine/LazyIntruder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "EngineTestSupport.h"

namespace tarvik {
namespace {

using enginetest::all;
using enginetest::cst;
using enginetest::fatalMessage;
using enginetest::Fn;
using enginetest::only;
using enginetest::StateBuilder;
using enginetest::subst;

// Constants a..d and c1..c3, public f/1, h/2 and the public constant pc, the
// private function sec/1, privacy variables x:[a,b], y:[c], e:[] and
// p3:[c1,c2,c3], intruder variables X, Y, Z, recipe variables R1..R3 and
// labels l1, l2.
struct World {
  // The builder has to stay the first member: the members below register their names through it in
  // their initialisers, and members are initialised in declaration order. Ids rise in that same
  // order, which some expected texts rely on when they print a map by key.
  StateBuilder sb;
  Id a = sb.constant("a"), b = sb.constant("b"), c = sb.constant("c"), d = sb.constant("d");
  Id c1 = sb.constant("c1"), c2 = sb.constant("c2"), c3 = sb.constant("c3");
  Fn f = sb.function("f", 1), h = sb.function("h", 2), sec = sb.function("sec", 1);
  Id pc = sb.constant("pc");
  // The domains differ in size on purpose for the tests: x can be a or b but not c, y has a single
  // value, and e has none at all, so one exclusion is enough to leave y without a value and two
  // are needed for x.
  Id x = sb.pvar("x", {a, b}), y = sb.pvar("y", {c}), e = sb.pvar("e", {}),
     p3 = sb.pvar("p3", {c1, c2, c3});
  Id X = sb.ivar("X"), Y = sb.ivar("Y"), Z = sb.ivar("Z");
  Id R1 = sb.rvar("R1"), R2 = sb.rvar("R2"), R3 = sb.rvar("R3");
  Id l1 = sb.constant("l1"), l2 = sb.constant("l2");

  // Only f, h and pc can be composed from nothing. The constants a to d, the labels and sec are
  // left out, so a send of a or sec(a) is solvable only through a received message.
  World() { sb.st.public_ = List<Id>{f.id, h.id, pc}; }
  const State& st() const { return sb.st; }
};

// Each Rcv built here gets this same mark, so comparing two frames in these tests comes down to
// their labels, messages and order.
MarkTerm done() { return Var(Mark::Done); }
Mapping rcv(Id label, Term message) { return Rcv{label, std::move(message), done()}; }
Mapping snd(Id r, Term message) { return Snd{r, std::move(message)}; }
Flic flic(std::vector<Mapping> entries) { return Flic(std::move(entries)); }

// Wraps a frame in a possibility whose other parts are empty or trivially true. A test then fills
// in just the field it is about, such as pSigma, pTaus or pDiseqs. The initialiser is positional,
// so it has to follow the field order of Possibility.
Possibility possibility(Flic frame) {
  return Possibility{RightProcess(Nil{}), {}, {}, {}, std::move(frame), {}, Formula(Top{}), {}};
}

// The registration fields that the consistency checks must give back.
void expectSameNames(const State& after, const State& before) {
  // Disequality checking registers fresh constants while it works. Comparing the counter and the
  // three name tables shows that they are gone again afterwards; a leftover would shift the ids of
  // everything registered later.
  EXPECT_EQ(after.counter, before.counter);
  EXPECT_EQ(after.idTab, before.idTab);
  EXPECT_EQ(after.nameTab, before.nameTab);
  EXPECT_EQ(after.symTab, before.symTab);
}

// ===========================================================================
// Frames and recipes
// ===========================================================================

TEST(FlicOps, EmptyFrame) {
  World w;
  EXPECT_FALSE(splitFirstNonSimple(w.st(), Flic{}));
  EXPECT_TRUE(isSimple(w.st(), Flic{}));
  EXPECT_TRUE(dom(Flic{}).empty());
  EXPECT_TRUE(rvars(Flic{}).empty());
  EXPECT_TRUE(flicSubstitution(Flic{}).empty());
  EXPECT_EQ(cook(Flic{}, cst(w.a)), cst(w.a));
}

// An entry is simple when it is a Rcv, or a Snd of an intruder variable that no earlier Snd
// carries. The split gives the entries before the first entry that is not simple, that entry, and
// the remainder, which is handed back unexamined: in the last case R3's send of Y lands there
// untouched.
TEST(FlicOps, SplitAtFirstNonSimple) {
  World w;
  Term X = Var(w.X), Y = Var(w.Y);
  struct Case {
    std::string name;
    Flic frame;
    std::optional<Split> expected;
  };
  std::vector<Case> cases = {
      {"repeated intruder variable", flic({snd(w.R1, X), snd(w.R2, X)}),
       Split{flic({snd(w.R1, X)}), snd(w.R2, X), Flic{}}},
      {"privacy variable", flic({snd(w.R1, Var(w.x))}), Split{Flic{}, snd(w.R1, Var(w.x)), Flic{}}},
      {"composed message", flic({snd(w.R1, w.f(X))}), Split{Flic{}, snd(w.R1, w.f(X)), Flic{}}},
      {"variable of another kind", flic({snd(w.R1, Var(w.R3))}),
       Split{Flic{}, snd(w.R1, Var(w.R3)), Flic{}}},
      {"all simple", flic({rcv(w.l1, cst(w.a)), snd(w.R1, X), rcv(w.l2, cst(w.b)), snd(w.R2, Y)}),
       std::nullopt},
      {"split in the middle",
       flic({rcv(w.l1, cst(w.a)), snd(w.R1, X), snd(w.R2, w.f(X)), snd(w.R3, Y)}),
       Split{flic({rcv(w.l1, cst(w.a)), snd(w.R1, X)}), snd(w.R2, w.f(X)), flic({snd(w.R3, Y)})}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    std::optional<Split> found = splitFirstNonSimple(w.st(), test.frame);
    ASSERT_EQ(found.has_value(), test.expected.has_value());
    if (found) {
      EXPECT_EQ(*found, *test.expected);
    }
    // isSimple has to agree with the split: a frame is simple exactly when there is nothing to
    // split at.
    EXPECT_EQ(isSimple(w.st(), test.frame), !test.expected);
  }
}

// The kind of a variable comes from the symbol table, not from the term. Id 777 was never
// registered, so the lookup stops fatally instead of treating the variable as not simple.
TEST(FlicOps, SplitReadsKindsFromTheSymbolTable) {
  World w;
  EXPECT_EQ(fatalMessage([&] { splitFirstNonSimple(w.st(), flic({snd(w.R1, Var(777))})); }),
            "The key 777 is not in the map " + diagnosticText(w.st().symTab));
}

// The first sender in frame order is returned: X is sent by R2 and R3, and the answer is R2. A
// variable that no entry sends, such as Z, is a fatal stop, so a caller must already know that the
// variable occurs.
TEST(FlicOps, FindRepeat) {
  World w;
  Flic frame = flic({rcv(w.l1, cst(w.a)), snd(w.R1, Var(w.Y)), snd(w.R2, Var(w.X)), snd(w.R3, Var(w.X))});
  EXPECT_EQ(findRepeat(frame, w.X), w.R2);
  EXPECT_EQ(findRepeat(frame, w.Y), w.R1);
  EXPECT_EQ(fatalMessage([&] { findRepeat(frame, w.Z); }), "LazyIntruder.findRepeat");
}

TEST(FlicOps, SplitSend) {
  World w;
  Flic frame = flic({rcv(w.l1, cst(w.a)), snd(w.R1, Var(w.X)), snd(w.R2, Var(w.Y))});
  EXPECT_EQ(splitSend(frame, w.R2),
            (Split{flic({rcv(w.l1, cst(w.a)), snd(w.R1, Var(w.X))}), snd(w.R2, Var(w.Y)), Flic{}}));
  EXPECT_EQ(fatalMessage([&] { splitSend(frame, w.R3); }), "LazyIntruder.splitSend");
  // A label is no recipe variable.
  EXPECT_EQ(fatalMessage([&] { splitSend(frame, w.l1); }), "LazyIntruder.splitSend");
}

// Order here is position in the frame, not the order of ids: whichever of the two variables is met
// first counts as less. One of them may be absent, as R3 is, and then comes after the one present.
// With R3 and the label l1 neither is a sender, and the comparison stops fatally.
TEST(FlicOps, CompareRvars) {
  World w;
  Flic frame = flic({snd(w.R1, Var(w.X)), rcv(w.l1, cst(w.a)), snd(w.R2, Var(w.Y))});
  EXPECT_EQ(compareRvars(frame, w.R1, w.R2), std::strong_ordering::less);
  EXPECT_EQ(compareRvars(frame, w.R2, w.R1), std::strong_ordering::greater);
  EXPECT_EQ(compareRvars(frame, w.R3, w.R2), std::strong_ordering::greater);
  EXPECT_EQ(fatalMessage([&] { compareRvars(frame, w.R3, w.l1); }), "LazyIntruder.compareRvars");
}

// The frame lists l2 before l1 and R2 before R1, against their id order, so the expected vectors
// show that dom and rvars keep frame order and do not sort. The substitution covers both kinds of
// entry, labels and recipe variables alike.
TEST(FlicOps, DomRvarsAndFrameSubstitution) {
  World w;
  Flic frame = flic({snd(w.R2, Var(w.X)), rcv(w.l2, cst(w.a)), rcv(w.l1, cst(w.b)), snd(w.R1, Var(w.Y))});
  EXPECT_EQ(dom(frame), (std::vector<Id>{w.l2, w.l1}));
  EXPECT_EQ(rvars(frame), (std::vector<Id>{w.R2, w.R1}));
  EXPECT_EQ(flicSubstitution(frame), subst({{w.R2, Var(w.X)}, {w.l2, cst(w.a)}, {w.l1, cst(w.b)},
                                            {w.R1, Var(w.Y)}}));
}

// Building the table from a frame with a repeated label succeeds; the clash is stored in the entry
// and becomes fatal only on lookup. Code that reads other entries of the same table is unaffected.
TEST(FlicOps, SharedIdInTheFrameFailsWhenRead) {
  World w;
  Flic frame = flic({rcv(w.l1, cst(w.a)), rcv(w.l1, cst(w.b))});
  Substitution table = flicSubstitution(frame);
  // The newer entry is inserted first; the older one meets it.
  EXPECT_EQ(fatalMessage([&] { findOrFail(table, w.l1); }),
            "The key " + std::to_string(w.l1) + " is already defined in the map fromList [(" +
                std::to_string(w.l1) + ",Comp " + std::to_string(w.b) + " [])]");
}

// Cooking replaces the labels and recipe variables of a recipe by the messages they stand for in
// the frame. With l1 bound to h(a, x) and R1 to X, the recipe h(l1, R1) becomes h(h(a, x), X). A
// label may appear as a constant or as a variable, but a variable missing from the frame is fatal
// while an unknown constant stays.
TEST(FlicOps, Cook) {
  World w;
  Term m1 = w.h(cst(w.a), Var(w.x));
  Flic frame = flic({rcv(w.l1, m1), snd(w.R1, Var(w.X))});
  EXPECT_EQ(cook(frame, w.h(cst(w.l1), Var(w.R1))), w.h(m1, Var(w.X)));
  EXPECT_EQ(cook(frame, cst(w.l1)), m1);
  EXPECT_EQ(cook(frame, Var(w.l1)), m1);
  // Constants that are no label stay; found messages are not cooked again.
  EXPECT_EQ(cook(frame, w.f(cst(w.l2))), w.f(cst(w.l2)));
  EXPECT_EQ(cook(frame, cst(w.R1)), cst(w.R1));
  EXPECT_EQ(cook(flic({rcv(w.l1, cst(w.l2)), rcv(w.l2, cst(w.a))}), cst(w.l1)), cst(w.l2));
  // The map prints in key order. R1 comes first although its entry is second in the frame, because
  // World registers the recipe variables before the labels.
  std::string table = "fromList [(" + std::to_string(w.R1) + ",Var " + std::to_string(w.X) + "),(" +
                      std::to_string(w.l1) + "," + diagnosticText(m1) + ")]";
  EXPECT_EQ(fatalMessage([&] { cook(frame, w.f(Var(999))); }), "The key 999 is not in the map " + table);
}

// A clash matters only if the recipe touches it: l1 is received twice, yet h(l2, d) cooks to h(c,
// d) because l1 is not read. Reading l1, as a constant or as a variable, gives the same fatal text
// as a direct lookup in the frame's substitution.
TEST(FlicOps, CookFailsOnASharedIdOnlyWhenItReadsIt) {
  World w;
  Flic shared = flic({rcv(w.l1, cst(w.a)), rcv(w.l1, cst(w.b)), rcv(w.l2, cst(w.c))});
  EXPECT_EQ(cook(shared, w.h(cst(w.l2), cst(w.d))), w.h(cst(w.c), cst(w.d)));
  std::string sharedText = fatalMessage([&] { findOrFail(flicSubstitution(shared), w.l1); });
  EXPECT_EQ(fatalMessage([&] { cook(shared, w.f(cst(w.l1))); }), sharedText);
  EXPECT_EQ(fatalMessage([&] { cook(shared, Var(w.l1)); }), sharedText);
  // A label that is also a recipe variable of the frame.
  Flic mixed = flic({rcv(w.R1, cst(w.a)), snd(w.R1, Var(w.X))});
  EXPECT_EQ(fatalMessage([&] { cook(mixed, cst(w.R1)); }),
            fatalMessage([&] { findOrFail(flicSubstitution(mixed), w.R1); }));
  // A constant that only a `Snd` carries is no label and stands for itself.
  EXPECT_EQ(cook(flic({snd(w.R1, Var(w.X)), snd(w.R1, Var(w.Y))}), cst(w.R1)), cst(w.R1));
}

// With 100000 nested layers, an implementation that recursed once per layer could exhaust the call
// stack. This covers cook and also the comparison of the two deep terms.
TEST(FlicOps, CookDeepRecipe) {
  World w;
  Flic frame = flic({rcv(w.l1, cst(w.a))});
  Term recipe = cst(w.l1), expected = cst(w.a);
  for (int i = 0; i < 100000; ++i) {
    recipe = w.f(recipe);
    expected = w.f(expected);
  }
  EXPECT_EQ(cook(frame, recipe), expected);
}

TEST(FlicOps, IsPublic) {
  World w;
  EXPECT_TRUE(isPublic(w.st(), w.f.id));
  EXPECT_TRUE(isPublic(w.st(), w.pc));
  EXPECT_FALSE(isPublic(w.st(), w.sec.id));
}

// ===========================================================================
// Lazy-intruder solver
// ===========================================================================

std::vector<RecipeMap> recipeMaps(const MState<RecipeMap>& m, const State& st) {
  return enginetest::results(m, st);
}

// A frame that is already simple has exactly one solution, the empty map, and the whole state
// comes back unchanged. An empty result list would mean the opposite, that the frame cannot be
// solved.
TEST(LazySolver, SolvedFrameGivesOneEmptySolution) {
  World w;
  for (const Flic& frame : {Flic{}, flic({rcv(w.l1, cst(w.a)), snd(w.R1, Var(w.X))})}) {
    std::vector<Alternative<RecipeMap>> found = all(solve(frame, Substitution{}), w.st());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(found[0].first.empty());
    EXPECT_EQ(found[0].second, w.st());
  }
  // Simple once the substitution is applied.
  Flic frame = flic({snd(w.R1, Var(w.Y))});
  std::vector<Alternative<RecipeMap>> found = all(solve(frame, subst({{w.Y, Var(w.X)}})), w.st());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(found[0].first.empty());
  EXPECT_EQ(found[0].second, w.st());
}

TEST(LazySolver, LabelBeforeComposition) {
  World w;
  Flic frame = flic({rcv(w.l1, w.f(cst(w.a))), snd(w.R1, w.f(Var(w.X)))});
  std::vector<Alternative<Configuration>> found =
      all(simplify(RecipeMap{}, frame, Substitution{}), w.st());
  ASSERT_EQ(found.size(), 2u);
  // The next free id, read before the search. The composition branch registers its recipe variable
  // under it, while the label branch registers nothing and leaves the counter alone.
  Id S = w.st().counter;

  // By the label; X = a is not part of the recipe map.
  EXPECT_EQ(found[0].first.rho, subst({{w.R1, cst(w.l1)}}));
  EXPECT_EQ(found[0].first.flic, flic({rcv(w.l1, w.f(cst(w.a)))}));
  EXPECT_EQ(found[0].first.sigma, subst({{w.X, cst(w.a)}}));
  EXPECT_EQ(found[0].second.stRho, subst({{w.R1, cst(w.l1)}}));
  EXPECT_EQ(found[0].second.counter, w.st().counter);

  // By composition, with the fresh recipe variable left open.
  EXPECT_EQ(found[1].first.rho, subst({{w.R1, w.f(Var(S))}}));
  EXPECT_EQ(found[1].first.flic, flic({rcv(w.l1, w.f(cst(w.a))), snd(S, Var(w.X))}));
  EXPECT_TRUE(found[1].first.sigma.empty());
  EXPECT_EQ(found[1].second.stRho, subst({{w.R1, w.f(Var(S))}}));
  EXPECT_EQ(found[1].second.counter, S + 1);
  EXPECT_EQ(*found[1].second.nameTab.find(S), "R" + std::to_string(S));
  EXPECT_EQ(*found[1].second.symTab.find(S), Symbol(Rvar{}));

  // `solve` gives the same recipe maps and states.
  std::vector<Alternative<RecipeMap>> solved = all(solve(frame, Substitution{}), w.st());
  // solve is expected to be simplify with the frame and unifier dropped. The end states are
  // compared in full, so the bindings recorded in stRho and the fresh names have to match as well.
  ASSERT_EQ(solved.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(solved[i].first, found[i].first.rho);
    EXPECT_EQ(solved[i].second, found[i].second);
  }
}

// The same constant can be had in two ways, and both are reported since the recipes differ, the
// label first. A public constant has no arguments, so composing it leaves no new send behind.
TEST(LazySolver, PublicConstantByLabelThenByItself) {
  World w;
  Flic frame = flic({rcv(w.l1, cst(w.pc)), snd(w.R1, cst(w.pc))});
  EXPECT_EQ(recipeMaps(solve(frame, Substitution{}), w.st()),
            (std::vector<RecipeMap>{subst({{w.R1, cst(w.l1)}}), subst({{w.R1, cst(w.pc)}})}));
}

// In the first frame l1 arrives after R1 has to send, so it is no source for R1, and sec is not
// public, so nothing is left. In the second frame l1 comes first and sec(X) unifies with sec(a),
// which makes the label the only recipe.
TEST(LazySolver, PrivateFunctionOnlyFromEarlierMessages) {
  World w;
  Term secret = w.sec(cst(w.a));
  EXPECT_TRUE(recipeMaps(solve(flic({snd(w.R1, secret), rcv(w.l1, secret)}), Substitution{}), w.st())
                  .empty());
  EXPECT_EQ(recipeMaps(solve(flic({rcv(w.l1, secret), snd(w.R1, w.sec(Var(w.X)))}), Substitution{}),
                       w.st()),
            (std::vector<RecipeMap>{subst({{w.R1, cst(w.l1)}})}));
}

TEST(LazySolver, GuessingFollowsTheDomainOrder) {
  World w;
  Flic frame = flic({snd(w.R1, Var(w.p3))});
  EXPECT_EQ(recipeMaps(solve(frame, Substitution{}), w.st()),
            (std::vector<RecipeMap>{subst({{w.R1, cst(w.c1)}}), subst({{w.R1, cst(w.c2)}}),
                                    subst({{w.R1, cst(w.c3)}})}));
  // The frame is read as it stands: the binding restricts the guesses.
  std::vector<Alternative<Configuration>> bound =
      all(simplify(RecipeMap{}, frame, subst({{w.p3, cst(w.c2)}})), w.st());
  ASSERT_EQ(bound.size(), 1u);
  EXPECT_EQ(bound[0].first.rho, subst({{w.R1, cst(w.c2)}}));
  EXPECT_EQ(bound[0].first.sigma, subst({{w.p3, cst(w.c2)}}));
}

// x ranges over a and b. Label l1 holds c and is refused, l2 holds b and fits, and then come the
// guesses a and b. The value b therefore turns up twice, once by label and once by guess; the two
// are not merged because their recipes differ.
TEST(LazySolver, PrivacyVariableByLabelBeforeGuesses) {
  World w;
  // A constant outside the domain is received; so is one inside it.
  Flic frame = flic({rcv(w.l1, cst(w.c)), rcv(w.l2, cst(w.b)), snd(w.R1, Var(w.x))});
  EXPECT_EQ(recipeMaps(solve(frame, Substitution{}), w.st()),
            (std::vector<RecipeMap>{subst({{w.R1, cst(w.l2)}}), subst({{w.R1, cst(w.a)}}),
                                    subst({{w.R1, cst(w.b)}})}));
}

// Both later senders of X point at R1, the first one, and R3 does not point at R2. There is no
// branching: l1 holds a, but X is not tried against it, because a variable that may still take any
// value is left open.
TEST(LazySolver, RepeatedIntruderVariable) {
  World w;
  Term X = Var(w.X);
  Flic frame = flic({snd(w.R1, X), rcv(w.l1, cst(w.a)), snd(w.R2, X), snd(w.R3, X)});
  std::vector<Alternative<RecipeMap>> found = all(solve(frame, Substitution{}), w.st());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].first, subst({{w.R2, Var(w.R1)}, {w.R3, Var(w.R1)}}));
  EXPECT_EQ(found[0].second.stRho, found[0].first);
}

// Taking l1 for R1 binds X to a in the unifier, but the frame keeps the send of X as it was, and
// that send still counts as simple. In the composed branch the new entry S sends X before R2 does,
// so R2 becomes a repeat and is mapped to S.
TEST(LazySolver, VariableBoundByUnificationStaysSimple) {
  World w;
  Flic frame = flic({rcv(w.l1, w.f(cst(w.a))), snd(w.R1, w.f(Var(w.X))), snd(w.R2, Var(w.X))});
  std::vector<Alternative<Configuration>> found =
      all(simplify(RecipeMap{}, frame, Substitution{}), w.st());
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].first.rho, subst({{w.R1, cst(w.l1)}}));
  EXPECT_EQ(found[0].first.flic, flic({rcv(w.l1, w.f(cst(w.a))), snd(w.R2, Var(w.X))}));
  Id S = w.st().counter;
  EXPECT_EQ(found[1].first.rho, subst({{w.R1, w.f(Var(S))}, {w.R2, Var(S)}}));
}

// Each of the two sends can use l1, l2 or composition, which makes 3 times 3, or nine, maps. R2's
// choice varies fastest, since the search finishes everything below one choice for R1 before it
// tries the next.
TEST(LazySolver, DepthFirstOrder) {
  World w;
  // Two constraints: the first by l1 or by composition, the second by l2 or
  // by composition; every solution of the first alternative comes first.
  Flic frame = flic({rcv(w.l1, w.f(cst(w.a))), rcv(w.l2, w.f(cst(w.b))), snd(w.R1, w.f(Var(w.X))),
                     snd(w.R2, w.f(Var(w.Y)))});
  std::vector<Alternative<RecipeMap>> found = all(solve(frame, Substitution{}), w.st());
  // Fresh ids are drawn from the state of the branch itself. The first composition on a branch
  // takes n whichever send it serves, and n + 1 appears only in the last map, where both sends are
  // composed.
  Id n = w.st().counter;
  std::vector<RecipeMap> expected = {
      subst({{w.R1, cst(w.l1)}, {w.R2, cst(w.l1)}}),
      subst({{w.R1, cst(w.l1)}, {w.R2, cst(w.l2)}}),
      subst({{w.R1, cst(w.l1)}, {w.R2, w.f(Var(n))}}),
      subst({{w.R1, cst(w.l2)}, {w.R2, cst(w.l1)}}),
      subst({{w.R1, cst(w.l2)}, {w.R2, cst(w.l2)}}),
      subst({{w.R1, cst(w.l2)}, {w.R2, w.f(Var(n))}}),
      // After composition the first entry is `Snd` n X, which is simple.
      subst({{w.R1, w.f(Var(n))}, {w.R2, cst(w.l1)}}),
      subst({{w.R1, w.f(Var(n))}, {w.R2, cst(w.l2)}}),
      subst({{w.R1, w.f(Var(n))}, {w.R2, w.f(Var(n + 1))}}),
  };
  ASSERT_EQ(found.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(found[i].first, expected[i]);
    EXPECT_EQ(found[i].second.stRho, expected[i]);
  }
}

// This has the same shape as the depth-first test, but both sends carry X. Of the nine
// combinations, l1 with l2 and l2 with l1 are gone, because X cannot be both a and b, which leaves
// seven. This needs the unifier of the first choice to be passed on to the second.
TEST(LazySolver, UnifiersThreadThroughTheBranch) {
  World w;
  // Once R1 takes l1 (X = a), the second f(X) no longer unifies with l2's
  // f(b), and the other way round.
  Flic frame = flic({rcv(w.l1, w.f(cst(w.a))), rcv(w.l2, w.f(cst(w.b))), snd(w.R1, w.f(Var(w.X))),
                     snd(w.R2, w.f(Var(w.X)))});
  std::vector<RecipeMap> found = recipeMaps(solve(frame, Substitution{}), w.st());
  Id n = w.st().counter;
  std::vector<RecipeMap> expected = {
      subst({{w.R1, cst(w.l1)}, {w.R2, cst(w.l1)}}),
      subst({{w.R1, cst(w.l1)}, {w.R2, w.f(Var(n))}}),
      subst({{w.R1, cst(w.l2)}, {w.R2, cst(w.l2)}}),
      subst({{w.R1, cst(w.l2)}, {w.R2, w.f(Var(n))}}),
      subst({{w.R1, w.f(Var(n))}, {w.R2, cst(w.l1)}}),
      subst({{w.R1, w.f(Var(n))}, {w.R2, cst(w.l2)}}),
      // Composed twice: the second fresh variable repeats the first.
      subst({{w.R1, w.f(Var(n))}, {w.R2, w.f(Var(n + 1))}, {n + 1, Var(n)}}),
  };
  EXPECT_EQ(found, expected);
}

TEST(LazySolver, EntriesAfterTheFirstChoiceAreSolvedInPlace) {
  World w;
  // A copy, so the extra names go into this builder alone. The search has to start from its state
  // and not from w.st(), which does not know R4, R5 or W.
  StateBuilder sb = w.sb;
  Id R4 = sb.rvar("R4"), R5 = sb.rvar("R5"), W = sb.ivar("W");
  const State& st = sb.st;
  Id S = st.counter;
  // The first choice stands before a `Rcv` and before a repeated variable
  // whose first sender comes after it; the last entry unifies with the
  // later `Rcv` only.
  Flic frame = flic({rcv(w.l1, w.f(cst(w.a))), snd(w.R2, w.f(Var(w.Y))), rcv(w.l2, w.h(cst(w.a), cst(w.b))),
                     snd(w.R3, Var(w.Z)), snd(R4, Var(w.Z)), snd(R5, w.h(Var(W), cst(w.b)))});
  std::vector<Alternative<Configuration>> found = all(simplify(RecipeMap{}, frame, Substitution{}), st);
  // R2 has two options, its label and composition. R5 could also be composed with h, but that
  // would leave a send of b, which is neither public nor held by a label, so those branches die
  // and the count stays at two.
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].first.rho, subst({{w.R2, cst(w.l1)}, {R4, Var(w.R3)}, {R5, cst(w.l2)}}));
  EXPECT_EQ(found[0].first.flic,
            flic({rcv(w.l1, w.f(cst(w.a))), rcv(w.l2, w.h(cst(w.a), cst(w.b))), snd(w.R3, Var(w.Z))}));
  EXPECT_EQ(found[0].first.sigma, subst({{w.Y, cst(w.a)}, {W, cst(w.a)}}));
  EXPECT_EQ(found[1].first.rho, subst({{w.R2, w.f(Var(S))}, {R4, Var(w.R3)}, {R5, cst(w.l2)}}));
  EXPECT_EQ(found[1].first.flic, flic({rcv(w.l1, w.f(cst(w.a))), snd(S, Var(w.Y)),
                                       rcv(w.l2, w.h(cst(w.a), cst(w.b))), snd(w.R3, Var(w.Z))}));
  EXPECT_EQ(found[1].first.sigma, subst({{W, cst(w.a)}}));
  EXPECT_EQ(found[1].second.stRho, found[1].first.rho);
}

// A prepared frame lets several sends be tried against the same frame. The result has to be
// indistinguishable from solving the extended frame from scratch: the same maps in the same order
// with the same end states, even when the frame itself still contains choices.
TEST(LazySolver, PreparedFrameSearchesAsTheExtendedFrame) {
  World w;
  std::vector<Flic> frames = {
      Flic{},
      flic({rcv(w.l1, w.f(cst(w.a))), snd(w.R1, Var(w.X)), rcv(w.l2, w.h(Var(w.X), Var(w.x)))}),
      // Not solved: the search starts inside the frame.
      flic({rcv(w.l1, w.f(cst(w.a))), snd(w.R1, w.f(Var(w.Y))), rcv(w.l2, cst(w.pc)), snd(w.R2, Var(w.Y))}),
  };
  std::vector<Term> appended = {w.f(Var(w.Z)), Var(w.x), Var(w.X), cst(w.pc), w.h(cst(w.a), Var(w.x))};
  // The appended recipe variable gets an id well above the counter, so it cannot coincide with the
  // few fresh ids that composition draws from the counter upwards.
  Id R = w.st().counter + 40;
  for (const Flic& frame : frames) {
    PreparedFrame prepared = prepareFrame(frame);
    for (const Term& t : appended) {
      SCOPED_TRACE(diagnosticText(frame) + " + " + diagnosticText(t));
      std::vector<Alternative<RecipeMap>> expected = all(solve(frame.pushBack(snd(R, t)), Substitution{}), w.st());
      std::vector<Alternative<RecipeMap>> found = all(solveAppended(prepared, snd(R, t)), w.st());
      ASSERT_EQ(found.size(), expected.size());
      for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].first, expected[i].first);
        EXPECT_EQ(found[i].second, expected[i].second);
      }
    }
    // For each label, the prepared lookup has to return the message that cook finds in the plain
    // frame. The shared label below shows that the fatal text for a clash is the same too.
    for (Id label : dom(frame)) EXPECT_EQ(preparedMessage(prepared, label), cook(frame, cst(label)));
  }
  Flic shared = flic({rcv(w.l1, cst(w.a)), rcv(w.l1, cst(w.b))});
  EXPECT_EQ(fatalMessage([&] { preparedMessage(prepareFrame(shared), w.l1); }),
            fatalMessage([&] { cook(shared, cst(w.l1)); }));
}

// One call peels off one layer only. h(f(X), c) becomes two sends, f(X) and c, placed where the
// old entry stood, in argument order and before the rest. Position matters because a send may use
// only what was received before it. That c is not public plays no part yet, since the arguments
// are not examined here.
TEST(LazySolver, CompositionPutsNewEntriesInPlace) {
  World w;
  Flic prefix = flic({rcv(w.l1, cst(w.a)), snd(w.R1, Var(w.X))});
  Flic rest = flic({rcv(w.l2, cst(w.b)), snd(w.R3, Var(w.Y))});
  Split split{prefix, snd(w.R2, w.h(w.f(Var(w.X)), cst(w.c))), rest};
  Substitution sigma = subst({{w.Z, cst(w.d)}});
  std::vector<Alternative<Configuration>> found =
      composition(RecipeMap{}, split, sigma, w.st()).toVector();
  ASSERT_EQ(found.size(), 1u);
  Id S1 = w.st().counter, S2 = S1 + 1;
  EXPECT_EQ(found[0].first.flic, flic({rcv(w.l1, cst(w.a)), snd(w.R1, Var(w.X)), snd(S1, w.f(Var(w.X))),
                                       snd(S2, cst(w.c)), rcv(w.l2, cst(w.b)), snd(w.R3, Var(w.Y))}));
  EXPECT_EQ(found[0].first.rho, subst({{w.R2, w.h(Var(S1), Var(S2))}}));
  // Composition makes no unification, so the unifier comes out as it went in.
  EXPECT_EQ(found[0].first.sigma, sigma);
  EXPECT_EQ(found[0].second.counter, S2 + 1);
  EXPECT_EQ(*found[0].second.idTab.find("R" + std::to_string(S2)), S2);
  // A public constant registers nothing and only removes the entry.
  Split constant{prefix, snd(w.R2, cst(w.pc)), rest};
  std::vector<Alternative<Configuration>> byItself =
      composition(RecipeMap{}, constant, sigma, w.st()).toVector();
  ASSERT_EQ(byItself.size(), 1u);
  EXPECT_EQ(byItself[0].first.flic, prefix.concat(rest));
  EXPECT_EQ(byItself[0].first.rho, subst({{w.R2, cst(w.pc)}}));
  EXPECT_EQ(byItself[0].second.counter, w.st().counter);
}

// The counts follow from the prefix, which holds f(a) under l1 and the open variable Y under l2.
// f(Z) fits both, sec(Z) fits only Y, and x fits only Y because f(a) is no constant of its domain,
// while guessing offers its two values. X is already sent by R3, so repetition is the only rule
// that answers for it.
TEST(LazySolver, WhichRulesApply) {
  World w;
  Flic prefix = flic({rcv(w.l1, w.f(cst(w.a))), snd(w.R3, Var(w.X)), rcv(w.l2, Var(w.Y))});
  struct Case {
    std::string name;
    Term message;
    std::size_t unification, composition, guessing, repetition;
  };
  std::vector<Case> cases = {
      {"public function", w.f(Var(w.Z)), 2, 1, 0, 0},
      {"private function", w.sec(Var(w.Z)), 1, 0, 0, 0},
      {"privacy variable", Var(w.x), 1, 0, 2, 0},
      {"repeated intruder variable", Var(w.X), 0, 0, 0, 1},
      {"recipe variable as message", Var(w.R2), 2, 0, 0, 0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Split split{prefix, snd(w.R1, test.message), Flic{}};
    EXPECT_EQ(unification(RecipeMap{}, split, Substitution{}, w.st()).size(), test.unification);
    EXPECT_EQ(composition(RecipeMap{}, split, Substitution{}, w.st()).size(), test.composition);
    EXPECT_EQ(guessing(RecipeMap{}, split, Substitution{}, w.st()).size(), test.guessing);
    EXPECT_EQ(repetition(RecipeMap{}, split, Substitution{}, w.st()).size(), test.repetition);
  }
}

// The rules expect the middle of a split to be a Snd. Each one stops fatally under its own name
// already at the call, before an alternative is asked for.
TEST(LazySolver, RulesRejectAReceivedEntry) {
  World w;
  Split split{Flic{}, rcv(w.l1, cst(w.a)), Flic{}};
  EXPECT_EQ(fatalMessage([&] { unification(RecipeMap{}, split, Substitution{}, w.st()); }),
            "LazyIntruder.unification");
  EXPECT_EQ(fatalMessage([&] { composition(RecipeMap{}, split, Substitution{}, w.st()); }),
            "LazyIntruder.composition");
  EXPECT_EQ(fatalMessage([&] { guessing(RecipeMap{}, split, Substitution{}, w.st()); }),
            "LazyIntruder.guessing");
  EXPECT_EQ(fatalMessage([&] { repetition(RecipeMap{}, split, Substitution{}, w.st()); }),
            "LazyIntruder.repetition");
}

// stRho already binds R1 to l2 and the search binds it again to l1. The search still ends normally
// and the returned map is clean, since it starts empty; the clash sits in the end state and
// surfaces when R1 is looked up there.
TEST(LazySolver, RebindingARecipeVariableFailsWhenRead) {
  World w;
  State st = w.st();
  st.stRho = subst({{w.R1, cst(w.l2)}});
  Flic frame = flic({rcv(w.l1, cst(w.a)), snd(w.R1, cst(w.a))});
  std::vector<Alternative<RecipeMap>> found = all(solve(frame, Substitution{}), st);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].first, subst({{w.R1, cst(w.l1)}}));
  EXPECT_EQ(fatalMessage([&] { findOrFail(found[0].second.stRho, w.R1); }),
            "The key " + std::to_string(w.R1) + " is already defined in the map fromList [(" +
                std::to_string(w.R1) + ",Comp " + std::to_string(w.l2) + " [])]");
  // A map handed in that binds the variable already.
  std::vector<Alternative<Configuration>> again =
      all(simplify(subst({{w.R1, cst(w.l2)}}), frame, Substitution{}), w.st());
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(fatalMessage([&] { findOrFail(again[0].first.rho, w.R1); }),
            "The key " + std::to_string(w.R1) + " is already defined in the map fromList [(" +
                std::to_string(w.R1) + ",Comp " + std::to_string(w.l2) + " [])]");
}

// Twelve variables with three values each give 531441 solutions. Reading the first must not
// compute the others, or this test would take far too long.
TEST(LazySolver, FirstSolutionWithoutTheRest) {
  World w;
  // 3^12 solutions by guessing; the first one needs only one branch.
  std::vector<Mapping> entries;
  StateBuilder sb = w.sb;
  for (int i = 0; i < 12; ++i) {
    Id v = sb.pvar("v" + std::to_string(i), {w.c1, w.c2, w.c3});
    entries.push_back(snd(sb.rvar("S" + std::to_string(i)), Var(v)));
  }
  Alternatives<RecipeMap> found = solve(flic(entries), Substitution{})(sb.st);
  ASSERT_TRUE(found.has(0));
  EXPECT_EQ(found[0].first.size(), 12u);
  // The length is still unknown after the first element has been read, which shows that the list
  // was not run to its end.
  EXPECT_EQ(found.knownSize(), std::nullopt);
  Alternatives<std::optional<RecipeMap>> first = evalMaybe(solve(flic(entries), Substitution{}))(sb.st);
  ASSERT_TRUE(first[0].first);
}

// Each layer of f costs one composition step, which adds one binding and one fresh recipe
// variable: R1 becomes f of the first, that one f of the next, and so on. After 10000 steps the
// last entry sends plain X and is simple, so both the map size and the rise of the counter equal
// the depth.
TEST(LazySolver, DeepMessageIsComposedWithoutDeepRecursion) {
  World w;
  const int depth = 10000;
  Term message = Var(w.X);
  for (int i = 0; i < depth; ++i) message = w.f(message);
  std::vector<Alternative<RecipeMap>> found = all(solve(flic({snd(w.R1, message)}), Substitution{}), w.st());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].first.size(), static_cast<std::size_t>(depth));
  EXPECT_EQ(found[0].second.counter, w.st().counter + depth);
}

// ===========================================================================
// Consistency checks
// ===========================================================================

TEST(PossibilityChecks, NothingToCheck) {
  World w;
  Possibility p = possibility(flic({rcv(w.l1, Var(w.X))}));
  Alternative<Possibility> found = only(checkConstraints(Substitution{}, p), w.st());
  EXPECT_EQ(found.first, p);
  EXPECT_EQ(found.second, w.st());
}

// First x is already a and the new unifier says b, so no alternative is left. Next x is bound to
// c, which lies outside its domain even though nothing was bound before. The third part follows a
// chain: x goes to z and z to b, so the relation on x is rewritten to one on b.
TEST(PossibilityChecks, PrivacyBindings) {
  World w;
  Possibility p = possibility(flic({rcv(w.l1, w.h(Var(w.X), Var(w.x)))}));
  p.pRelations = List<Formula>{Formula(Relational{w.f.id, {Var(w.x)}})};
  p.pSigma = subst({{w.x, cst(w.a)}});
  EXPECT_TRUE(all(checkConstraints(subst({{w.x, cst(w.b)}}), p), w.st()).empty());

  Possibility free = possibility(Flic{});
  EXPECT_TRUE(all(checkConstraints(subst({{w.x, cst(w.c)}}), free), w.st()).empty());

  // x = p3-like variable chain: σ binds x to another privacy variable z whose
  // binding pSigma holds.
  StateBuilder sb = w.sb;
  Id z = sb.pvar("z", {w.a, w.b, w.c});
  Possibility q = possibility(flic({rcv(w.l1, w.h(Var(w.X), Var(w.x)))}));
  q.pRelations = List<Formula>{Formula(Relational{w.f.id, {Var(w.x)}})};
  q.pSigma = subst({{z, cst(w.b)}});
  Alternative<Possibility> found = only(checkConstraints(subst({{w.x, Var(z)}, {w.X, cst(w.d)}}), q), sb.st);
  Substitution expectedSigma = subst({{w.x, Var(z)}, {z, cst(w.b)}});
  // The binding of x stays as x to z and is not shortened to b; the binding of z supplies the
  // value. The relation below shows that applying the substitution still follows the chain to b.
  EXPECT_EQ(found.first.pSigma, expectedSigma);
  EXPECT_EQ(found.first.pRelations, (List<Formula>{Formula(Relational{w.f.id, {cst(w.b)}})}));
  // Only σ's non-privacy part reaches the frame, in the last stage.
  EXPECT_EQ(found.first.pFlic, flic({rcv(w.l1, w.h(cst(w.d), Var(w.x)))}));
  EXPECT_EQ(found.second, sb.st);
}

// This stage moves x = a into pSigma and hands back the frame as it was: X stays open although the
// unifier binds it to d. The binding of X reaches the frame later, when the disequalities are
// checked.
TEST(PossibilityChecks, PvarEqsAppliesOnlyThePrivacyPartToTheFrame) {
  World w;
  Possibility p = possibility(flic({rcv(w.l1, w.h(Var(w.X), Var(w.x)))}));
  Alternative<Possibility> found =
      only(checkPvarEqs(subst({{w.x, cst(w.a)}, {w.X, cst(w.d)}}), p), w.st());
  EXPECT_EQ(found.first.pSigma, subst({{w.x, cst(w.a)}}));
  EXPECT_EQ(found.first.pFlic, flic({rcv(w.l1, w.h(Var(w.X), Var(w.x)))}));
}

// An exclusion is a set of bindings that must not all hold together. In the expected value, no
// value at all means that the possibility is rejected, while an empty vector means that it is kept
// and its exclusions have become irrelevant. Confusing the two turns a case into its opposite.
struct ExclusionCase {
  std::string name;
  Substitution pSigma;
  std::vector<Substitution> taus;
  std::optional<std::vector<Substitution>> expected;  // the new pTaus, or rejected
};

TEST(PossibilityChecks, Exclusions) {
  World w;
  StateBuilder sb = w.sb;
  // The domains are chosen to overlap or not: u shares a and b with x and shares c with v, while v
  // has nothing in common with x. y2 repeats y's single value, and z and q repeat x's two values,
  // which makes pigeonhole situations possible.
  Id u = sb.pvar("u", {w.a, w.b, w.c});
  Id v = sb.pvar("v", {w.c, w.d});
  Id z = sb.pvar("z", {w.a, w.b}), q = sb.pvar("q", {w.a, w.b});
  Id y2 = sb.pvar("y2", {w.c});
  Id u2 = sb.pvar("u2", {w.a, w.b, w.c}), u3 = sb.pvar("u3", {w.a, w.b, w.c});
  // An exclusion that pSigma contradicts disappears, as x = a does once x is b; one that is
  // fulfilled rejects the possibility, and an empty one is fulfilled from the start. Bindings are
  // also read through pSigma: with v = c, the exclusion u = v becomes u = c. For joint limits,
  // removing a from both x and z leaves b for each, so x and z cannot differ; removing a from x
  // and b from z leaves b and a, which can.
  std::vector<ExclusionCase> cases = {
      {"excluded binding holds", subst({{w.x, cst(w.a)}}), {subst({{w.x, cst(w.a)}})}, std::nullopt},
      {"excluded binding cannot hold", subst({{w.x, cst(w.b)}}), {subst({{w.x, cst(w.a)}})},
       std::vector<Substitution>{}},
      {"excluded constant outside the domain", {}, {subst({{w.x, cst(w.c)}})}, std::vector<Substitution>{}},
      {"empty exclusion", {}, {Substitution{}}, std::nullopt},
      {"exclusion read through pSigma",
       subst({{v, cst(w.c)}}),
       {subst({{u, cst(w.a)}}), subst({{u, Var(v)}}), subst({{w.y, cst(w.c)}, {w.x, cst(w.a)}})},
       std::vector<Substitution>{subst({{u, cst(w.a)}}), subst({{u, cst(w.c)}}),
                                 subst({{w.y, cst(w.c)}, {w.x, cst(w.a)}})}},
      {"whole domain excluded", {}, {subst({{w.x, cst(w.a)}}), subst({{w.x, cst(w.b)}})}, std::nullopt},
      {"part of the domain excluded",
       {},
       {subst({{u, cst(w.a)}}), subst({{u, cst(w.b)}}), subst({{u, cst(w.c)}, {v, cst(w.d)}})},
       std::vector<Substitution>{subst({{u, cst(w.a)}}), subst({{u, cst(w.b)}}),
                                 subst({{u, cst(w.c)}, {v, cst(w.d)}})}},
      {"second variable has its whole domain excluded",
       {},
       {subst({{w.x, cst(w.a)}}), subst({{w.y, cst(w.c)}})},
       std::nullopt},
      {"exclusion of a variable binding", {}, {subst({{w.x, Var(u)}})},
       std::vector<Substitution>{subst({{w.x, Var(u)}})}},
      // Exclusions that no single-binding count sees: only the values of the
      // domains taken together show that they cannot all be met.
      {"two variables of one constant each cannot differ", {}, {subst({{w.y, Var(y2)}})}, std::nullopt},
      {"excluded constants leave both variables the same value",
       {},
       {subst({{w.x, cst(w.a)}}), subst({{z, cst(w.a)}}), subst({{w.x, Var(z)}})},
       std::nullopt},
      {"excluded constants leave the variables different values",
       {},
       {subst({{w.x, cst(w.a)}}), subst({{z, cst(w.b)}}), subst({{w.x, Var(z)}})},
       std::vector<Substitution>{subst({{w.x, cst(w.a)}}), subst({{z, cst(w.b)}}), subst({{w.x, Var(z)}})}},
      {"the only values left excluded together",
       {},
       {subst({{w.x, cst(w.a)}, {z, cst(w.a)}}), subst({{w.x, cst(w.b)}}), subst({{z, cst(w.b)}})},
       std::nullopt},
      {"three variables pairwise different over two constants",
       {},
       {subst({{w.x, Var(z)}}), subst({{z, Var(q)}}), subst({{w.x, Var(q)}})},
       std::nullopt},
      {"three variables pairwise different over three constants",
       {},
       {subst({{u, Var(u2)}}), subst({{u2, Var(u3)}}), subst({{u, Var(u3)}})},
       std::vector<Substitution>{subst({{u, Var(u2)}}), subst({{u2, Var(u3)}}), subst({{u, Var(u3)}})}},
      {"a bound variable narrows the domain of its binding's variable",
       subst({{w.x, Var(u)}}),
       {subst({{u, cst(w.a)}}), subst({{u, cst(w.b)}})},
       std::nullopt},
      {"bindings to one variable from disjoint domains",
       subst({{w.x, Var(u)}, {v, Var(u)}}),
       {},
       std::nullopt},
  };
  for (const ExclusionCase& test : cases) {
    SCOPED_TRACE(test.name);
    Possibility p = possibility(Flic{});
    p.pSigma = test.pSigma;
    p.pTaus = List<Substitution>(test.taus);
    // The unifier passed in is empty, so the outcome depends only on the bindings and exclusions
    // that the possibility already holds.
    std::vector<Alternative<Possibility>> found = all(checkConstraints(Substitution{}, p), sb.st);
    ASSERT_EQ(found.size(), test.expected ? 1u : 0u);
    if (test.expected) {
      EXPECT_EQ(found[0].first.pTaus, List<Substitution>(*test.expected));
      EXPECT_EQ(found[0].second, sb.st);
    }
  }
}

// This check looks at one variable at a time and counts the constants that single-binding
// exclusions remove from its domain. x survives losing a but not a and b; y falls with its only
// value. An exclusion with two bindings removes nothing, because either binding may be the one
// that fails.
TEST(PossibilityChecks, DomainExclusions) {
  World w;
  auto holds = [&](std::vector<Substitution> taus) {
    return !all(checkDomainDiseqs(List<Substitution>(std::move(taus))), w.st()).empty();
  };
  EXPECT_TRUE(holds({}));
  EXPECT_FALSE(holds({subst({{w.e, cst(w.a)}})}));
  EXPECT_FALSE(holds({subst({{w.y, cst(w.c)}})}));
  // y's only constant excluded, but only by a two-binding exclusion.
  EXPECT_TRUE(holds({subst({{w.y, cst(w.c)}, {w.x, cst(w.a)}})}));
  // Placeholders (empty exclusions) are skipped.
  EXPECT_TRUE(holds({Substitution{}, subst({{w.x, cst(w.a)}})}));
  EXPECT_FALSE(holds({subst({{w.x, cst(w.b)}}), Substitution{}, subst({{w.x, cst(w.a)}})}));
  // Exclusions are about privacy variables, so an intruder variable as a key stops fatally here
  // instead of being skipped.
  EXPECT_EQ(fatalMessage([&] { holds({subst({{w.X, cst(w.a)}})}); }), "LazyIntruder.checkDomainDiseqs");
}

// Here the values of several variables are weighed together. y and y2 both have only c, so
// demanding that they differ fails, and binding x to p3 fails because their domains share no
// constant. With no bindings and no exclusions there is nothing to violate.
TEST(PossibilityChecks, PrivacyConstraintsOverTheDomains) {
  World w;
  StateBuilder sb = w.sb;
  Id y2 = sb.pvar("y2", {w.c});
  auto satisfiable = [&](const Substitution& sigma, std::vector<Substitution> taus) {
    return privacyConstraintsSatisfiable(sb.st, sigma, taus);
  };
  EXPECT_TRUE(satisfiable({}, {}));
  EXPECT_FALSE(satisfiable({}, {subst({{w.y, Var(y2)}})}));
  EXPECT_FALSE(satisfiable(subst({{w.x, Var(w.p3)}}), {}));  // no constant in common
  // A binding to a composed term never holds, so it excludes nothing.
  EXPECT_TRUE(satisfiable({}, {subst({{w.y, w.f(cst(w.c))}})}));
  // An exclusion over an intruder variable is left out: the answer can only
  // keep the possibility.
  EXPECT_TRUE(satisfiable({}, {subst({{w.y, cst(w.c)}, {w.X, cst(w.a)}})}));
  // Independent groups are searched apart: the second one fails.
  EXPECT_FALSE(satisfiable({}, {subst({{w.x, cst(w.a)}}), subst({{w.y, Var(y2)}})}));
}

// Privacy variables v0..v(n-1) over the constants c1..c(colours), v0 also
// over one more constant when `firstHasSpare`, and the one-binding
// exclusion {vu ↦ vv} for each edge (u, v): joined variables must differ.
struct Colouring {
  State st;
  std::vector<Id> vars;
  // Holds one constant more than the number of colours asked for. The last one is the spare, which
  // belongs to v0's domain at most, so loops over the real colours have to stop one short.
  std::vector<Id> colours;
  std::vector<Substitution> exclusions;
};

using Edges = std::vector<std::pair<std::size_t, std::size_t>>;

// Turns a graph into privacy constraints: vertices become variables, colours their possible
// values, and each edge an exclusion that forbids equal values. Choosing values without breaking
// an exclusion is then the same as colouring the graph, so known facts about graphs give the
// expected verdicts.
Colouring colouring(std::size_t n, const Edges& edges, std::size_t colours, bool firstHasSpare = false) {
  StateBuilder sb;
  Colouring out;
  for (std::size_t i = 1; i <= colours + 1; ++i) out.colours.push_back(sb.constant("c" + std::to_string(i)));
  std::vector<Id> domain(out.colours.begin(), out.colours.end() - 1);
  for (std::size_t i = 0; i < n; ++i)
    out.vars.push_back(sb.pvar("v" + std::to_string(i), i == 0 && firstHasSpare ? out.colours : domain));
  for (auto [u, v] : edges) out.exclusions.push_back(subst({{out.vars[u], Var(out.vars[v])}}));
  // The state is copied last, because the domains and names registered above would be missing from
  // an earlier copy.
  out.st = sb.st;
  return out;
}

// Lists each pair once with the smaller vertex first, n(n - 1)/2 in all. For n of at least two the
// pair (0, 1) comes first, and apartThroughConstants relies on that order.
Edges completeGraph(std::size_t n) {
  Edges edges;
  for (std::size_t u = 0; u < n; ++u)
    for (std::size_t v = u + 1; v < n; ++v) edges.emplace_back(u, v);
  return edges;
}

// The Mycielski graph after `steps` steps from one edge: no three vertices
// are pairwise joined, yet it needs steps + 2 colours. Vertex count and edges.
std::pair<std::size_t, Edges> mycielski(int steps) {
  // With n vertices, one step adds a copy n + i of each vertex i and one hub numbered 2n. A copy
  // is joined to the neighbours of its original and to the hub, but not to the original itself.
  // The sizes run 2, 5, 11, 23, 47, so two steps give the 11-vertex graph and four steps the
  // 47-vertex one.
  std::size_t n = 2;
  Edges edges{{0, 1}};
  for (int step = 0; step < steps; ++step) {
    // New edges go into a copy, since appending to the vector being walked could invalidate the
    // loop's iterators and would feed new edges back into the same step.
    Edges next = edges;
    for (auto [u, v] : edges) {
      next.emplace_back(u, n + v);
      next.emplace_back(v, n + u);
    }
    // The hub's number 2n and the copies' numbers use the old vertex count, so n may be raised
    // only after this loop.
    for (std::size_t i = 0; i < n; ++i) next.emplace_back(n + i, 2 * n);
    edges = std::move(next);
    n = 2 * n + 1;
  }
  return {n, edges};
}

// k variables pairwise different over k - 1 constants, except that v0 and
// v1 are kept apart only by one exclusion per constant, {v0 ↦ c, v1 ↦ c}.
Colouring apartThroughConstants(std::size_t k) {
  Edges edges = completeGraph(k);
  // Drops the edge between v0 and v1, the first in completeGraph's order. There has to be one, so
  // k must be at least two.
  edges.erase(edges.begin());
  Colouring out = colouring(k, edges, k - 1);
  // Stops before the spare constant, which is in no domain here. For k = 8 this adds seven
  // exclusions with two bindings each, and together they do the work of the edge that was removed.
  for (std::size_t i = 0; i + 1 < out.colours.size(); ++i)
    out.exclusions.push_back(subst({{out.vars[0], cst(out.colours[i])}, {out.vars[1], cst(out.colours[i])}}));
  return out;
}

// The number of values tried is compared exactly, so these cases pin the order and the pruning of
// the search as well as its verdict. A change to either can alter the count while the verdict
// stays right.
struct DomainSearchCase {
  std::string name;
  Colouring problem;
  std::size_t budget;
  DomainVerdict verdict;
  std::size_t valuesTried;
};

// The complete graphs are decided by counting alone or without going back. For eight variables
// with one pair apart only through constants, each value of v0 is also lost to v1, which leaves
// seven variables for six values, so v0's seven values are tried and all fail.
TEST(PossibilityChecks, DomainSearchDecidesWithinItsBudget) {
  std::vector<DomainSearchCase> cases;
  for (std::size_t k = 2; k <= 14; ++k) {
    std::string size = std::to_string(k);
    // A set of k variables kept pairwise apart with k - 1 values among them
    // fails before any value is tried.
    cases.push_back({size + " pairwise different over " + std::to_string(k - 1) + " constants",
                     colouring(k, completeGraph(k), k - 1), domainSearchBudget, DomainVerdict::Unsatisfiable, 0});
    // The first variable alone may take a k-th constant: the others go
    // first, having fewer values, and each takes one without going back.
    cases.push_back({size + " pairwise different, the first with a spare constant",
                     colouring(k, completeGraph(k), k - 1, true), domainSearchBudget,
                     DomainVerdict::Satisfiable, k});
  }
  // The pair that no one-binding exclusion keeps apart is apart through
  // forward checking: each value of v0 leaves the others too few.
  cases.push_back({"8 pairwise different, one pair through constants", apartThroughConstants(8),
                   domainSearchBudget, DomainVerdict::Unsatisfiable, 7});
  // Two steps give a graph that needs four colours and gets four. The expected count equals its 11
  // vertices, so each variable takes its first tried value and nothing is undone.
  auto [grotzschSize, grotzsch] = mycielski(2);
  cases.push_back({"Groetzsch graph in four colours", colouring(grotzschSize, grotzsch, 4), domainSearchBudget,
                   DomainVerdict::Satisfiable, grotzschSize});
  // No pigeonhole set decides these: only the search does, or gives up.
  auto [smallSize, small] = mycielski(3);
  // Three steps need five colours, so four cannot be enough, but no group of variables shows this
  // by counting. The search has to exhaust its options, which takes 20872 tries; the same problem
  // with a budget of 1000 stops at 1000 without an answer.
  cases.push_back({"23-vertex Mycielski graph in four colours", colouring(smallSize, small, 4),
                   domainSearchBudget, DomainVerdict::Unsatisfiable, 20872});
  cases.push_back({"23-vertex Mycielski graph in four colours, small budget", colouring(smallSize, small, 4),
                   1000, DomainVerdict::Undecided, 1000});
  auto [largeSize, large] = mycielski(4);
  cases.push_back({"47-vertex Mycielski graph in five colours", colouring(largeSize, large, 5),
                   domainSearchBudget, DomainVerdict::Undecided, domainSearchBudget});
  for (const DomainSearchCase& test : cases) {
    SCOPED_TRACE(test.name);
    DomainSearch found = searchPrivacyConstraints(test.problem.st, {}, test.problem.exclusions, test.budget);
    EXPECT_EQ(found.verdict, test.verdict);
    EXPECT_EQ(found.valuesTried, test.valuesTried);
    // The check drops a possibility only on a certain failure.
    Possibility p = possibility(Flic{});
    p.pTaus = List<Substitution>(test.problem.exclusions);
    bool kept = !all(checkConstraints(Substitution{}, p), test.problem.st).empty();
    // checkConstraints takes no budget argument, so its outcome is compared only for cases run
    // with domainSearchBudget. An undecided search has to keep the possibility: the 47-vertex case
    // has no solution in five colours, yet it stays because that was not proved within the budget.
    if (test.budget == domainSearchBudget) {
      EXPECT_EQ(kept, test.verdict != DomainVerdict::Unsatisfiable);
    }
  }
}

// Every choice of values, tried one by one: whether one of them holds none
// of the exclusions.
bool someChoiceMeets(const State& st, const std::vector<Id>& vars, const std::vector<Substitution>& exclusions) {
  // One pointer per variable to its domain, in the order of vars, so that position i in domains,
  // at and vars refers to the same variable. The domains must not be empty, since the first choice
  // reads element 0 of each.
  std::vector<const std::vector<Id>*> domains;
  for (Id v : vars) domains.push_back(&std::get<Pvar>(findOrFail(st.symTab, v)).domain);
  std::vector<std::size_t> at(vars.size(), 0);
  auto valueOf = [&](const Term& t) {
    if (t.isComp()) return t.id();
    // A variable on the right of a binding has to be listed in vars. For any other id the search
    // would return the end position, and the reads below would go past the arrays.
    std::size_t i = static_cast<std::size_t>(std::find(vars.begin(), vars.end(), t.id()) - vars.begin());
    return (*domains[i])[at[i]];
  };
  auto holds = [&](const Substitution& tau) {
    return std::all_of(tau.begin(), tau.end(),
                       [&](const auto& binding) { return valueOf(Var(binding.key)) == valueOf(entryValue(binding)); });
  };
  // Counts like an odometer: the first index advances, and on reaching its domain size it returns
  // to 0 and carries into the next. With domain sizes 2 and 3 the six choices come as 00, 10, 01,
  // 11, 02, 12. A carry out of the last index means that every choice has been seen.
  while (true) {
    if (std::none_of(exclusions.begin(), exclusions.end(), holds)) return true;
    std::size_t i = 0;
    while (i < vars.size() && ++at[i] == domains[i]->size()) at[i++] = 0;
    if (i == vars.size()) return false;
  }
}

// Compares the search with plain enumeration on 1000 random problems. They are small on purpose of
// running time: at most six variables over three constants, so at most 729 choices to enumerate in
// a round.
TEST(PossibilityChecks, DomainSearchAgreesWithEveryChoiceOfValues) {
  // The seed is fixed, so a failing round comes back under the same number when the same build is
  // run again.
  std::mt19937 random(17);
  auto below = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  for (int round = 0; round < 1000; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    StateBuilder sb;
    std::vector<Id> constants;
    for (int i = 0; i < 3; ++i) constants.push_back(sb.constant("c" + std::to_string(i)));
    std::vector<Id> vars;
    for (std::size_t i = 0, n = 2 + below(5); i < n; ++i) {
      std::vector<Id> domain;
      for (Id c : constants)
        if (below(4) > 0) domain.push_back(c);
      // A variable that lost all three constants gets one at random, because the enumeration needs
      // a first value for each variable.
      if (domain.empty()) domain.push_back(constants[below(3)]);
      vars.push_back(sb.pvar("v" + std::to_string(i), domain));
    }
    std::vector<Substitution> exclusions;
    for (std::size_t e = 0, count = 2 + below(4 * vars.size()); e < count; ++e) {
      Substitution tau;
      // Gives one, two or three bindings. The product is zero in most draws, so single-binding
      // exclusions dominate.
      for (std::size_t b = 0, bindings = 1 + below(2) * below(3); b < bindings; ++b) {
        Id key = vars[below(vars.size())];
        Id other = vars[below(vars.size())];
        // A variable is not bound to itself; that draw falls back to a constant, as do a third of
        // the others.
        tau = tau.insert(key, below(3) > 0 && other != key ? Var(other) : cst(constants[below(3)]));
      }
      exclusions.push_back(tau);
    }
    DomainSearch found = searchPrivacyConstraints(sb.st, {}, exclusions, domainSearchBudget);
    // An undecided verdict says nothing about the problem and would be read as unsatisfiable by
    // the next comparison, so it has to be ruled out first.
    ASSERT_NE(found.verdict, DomainVerdict::Undecided);
    EXPECT_EQ(found.verdict == DomainVerdict::Satisfiable, someChoiceMeets(sb.st, vars, exclusions));
  }
}

struct DiseqCase {
  std::string name;
  Substitution sigma;
  Disequality diseq;
  bool holds;
};

// A disequality lists bound variables and equations, and it holds when the equations cannot all be
// made true. Free intruder variables count as distinct unknown constants, bound ones may take any
// value, and privacy variables any value of their domain. So X against Y holds, X against X does
// not, and x against a fails because x might be a, while x against c holds because c is outside
// its domain.
TEST(PossibilityChecks, Disequalities) {
  World w;
  Term X = Var(w.X), Y = Var(w.Y);
  using Eqs = std::vector<std::pair<Term, Term>>;
  // An empty list of equations is already true, so that disequality fails. In the composed case X
  // is frozen as a constant and cannot equal f(Y), so it holds although Y is bound. In the last
  // case Y can become a, which makes both sides equal.
  std::vector<DiseqCase> cases = {
      {"no equations", {}, {{}, Eqs{}}, false},
      {"free variable against a constant", {}, {{}, Eqs{{X, cst(w.c)}}}, true},
      {"bound variable against a constant", {}, {{w.X}, Eqs{{X, cst(w.c)}}}, false},
      {"two free variables", {}, {{}, Eqs{{X, Y}}}, true},
      {"one free variable twice", {}, {{}, Eqs{{X, X}}}, false},
      {"violated under sigma", subst({{w.X, cst(w.c)}}), {{}, Eqs{{X, cst(w.c)}}}, false},
      {"holds under sigma", subst({{w.X, cst(w.d)}}), {{}, Eqs{{X, cst(w.c)}}}, true},
      {"privacy variable, constant in its domain", {}, {{}, Eqs{{Var(w.x), cst(w.a)}}}, false},
      {"privacy variable, constant outside its domain", {}, {{}, Eqs{{Var(w.x), cst(w.c)}}}, true},
      {"privacy variable against a free variable", {}, {{}, Eqs{{Var(w.x), X}}}, true},
      {"privacy variable against a bound variable", {}, {{w.X}, Eqs{{Var(w.x), X}}}, false},
      {"bound variable in a composed term", {}, {{w.Y}, Eqs{{X, w.f(Y)}, {X, w.f(cst(w.a))}}}, true},
      {"bound variable matches", {}, {{w.Y}, Eqs{{w.h(X, cst(w.a)), w.h(X, Y)}}}, false},
  };
  for (const DiseqCase& test : cases) {
    SCOPED_TRACE(test.name);
    std::vector<Alternative<Unit>> found = all(checkDisequality(test.sigma, test.diseq), w.st());
    ASSERT_EQ(found.size(), test.holds ? 1u : 0u);
    if (test.holds) {
      // The whole state is compared, so the constants that stand in for free variables must leave
      // no trace.
      EXPECT_EQ(found[0].second, w.st());
    }
    // The same case is asked again through the yes-or-no form, which takes the state directly and
    // returns no new possibility. The two routes have to agree.
    Possibility p = possibility(flic({}));
    p.pDiseqs = List<Disequality>{test.diseq};
    EXPECT_EQ(disequalitiesHoldUnder(w.st(), test.sigma, p), test.holds);
  }
}

// Each free intruder variable is replaced by a fresh constant, the same one at every occurrence: Y
// gets n in both equations and X gets n + 1. Here the new names stay registered, as the raised
// counter shows; giving them back is left to the disequality checks.
TEST(PossibilityChecks, CanonicalEquations) {
  World w;
  Term X = Var(w.X), Y = Var(w.Y);
  Disequality d{{w.Z}, {{w.h(Y, Var(w.Z)), X}, {Y, Var(w.x)}}};
  Alternative<std::vector<Equation>> found = only(canonicDiseq(d), w.st());
  Id n = w.st().counter;
  // Y is met first, then X; Z is bound and x is no intruder variable.
  EXPECT_EQ(found.first, (std::vector<Equation>{{w.h(cst(n), Var(w.Z)), cst(n + 1)}, {cst(n), Var(w.x)}}));
  EXPECT_EQ(found.second.counter, n + 2);
  EXPECT_EQ(*found.second.idTab.find("n" + std::to_string(n)), n);
  EXPECT_EQ(*found.second.symTab.find(n + 1), Symbol(Fun{0}));
  Alternative<std::pair<Id, Term>> single = only(canonic(w.X), w.st());
  EXPECT_EQ(single.first, (std::pair<Id, Term>{w.X, cst(n)}));
}

TEST(PossibilityChecks, DisequalitiesOfAPossibility) {
  World w;
  Term X = Var(w.X), Y = Var(w.Y);
  Possibility p = possibility(flic({rcv(w.l1, w.h(X, Var(w.x)))}));
  // With X = d the first becomes d against c and the second Y against d, and both hold. With X =
  // c, tried further down, the first turns into c against c and the possibility is dropped.
  p.pDiseqs = List<Disequality>{Disequality{{}, {{X, cst(w.c)}}}, Disequality{{}, {{Y, X}}}};
  Substitution sigma = subst({{w.X, cst(w.d)}, {w.x, cst(w.a)}});
  Alternative<Possibility> found = only(checkDisequalities(sigma, p), w.st());
  // All of σ reaches the disequalities, its non-privacy part the frame.
  EXPECT_EQ(found.first.pFlic, flic({rcv(w.l1, w.h(cst(w.d), Var(w.x)))}));
  EXPECT_EQ(found.first.pDiseqs, (List<Disequality>{Disequality{{}, {{cst(w.d), cst(w.c)}}},
                                                   Disequality{{}, {{Y, cst(w.d)}}}}));
  expectSameNames(found.second, w.st());
  EXPECT_TRUE(all(checkDisequalities(subst({{w.X, cst(w.c)}}), p), w.st()).empty());
  Alternative<Possibility> viaAll = only(checkConstraints(sigma, p), w.st());
  EXPECT_EQ(viaAll.first.pSigma, subst({{w.x, cst(w.a)}}));
  EXPECT_EQ(viaAll.second, w.st());
}

// p3 is bound to c2 and exactly that is excluded. The full check and both narrower ones have to
// reject it, so none of them depends on another stage having caught it first.
TEST(PossibilityChecks, ExcludedBindingAlreadySatisfied) {
  World w;
  Possibility p = possibility(Flic{});
  p.pSigma = subst({{w.p3, cst(w.c2)}});
  p.pTaus = List<Substitution>{subst({{w.p3, cst(w.c2)}})};
  EXPECT_TRUE(all(checkConstraints(Substitution{}, p), w.st()).empty());
  EXPECT_TRUE(all(checkPvars(Substitution{}, p), w.st()).empty());
  EXPECT_TRUE(all(checkPvarDiseqs(p), w.st()).empty());
}

// ===========================================================================
// Recipe transfer
// ===========================================================================

TEST(RecipeTransfer, WorkedExample) {
  // R1 stands for h(S, T) and S for l1, so R1 resolves to h(l1, T) with T left open. In the first
  // frame l1 is h(a, b), so X becomes h(h(a, b), Xnew); in the second l1 is c, so q becomes h(c,
  // Xnew). The send for R1 gives way to one for T.
  World w;
  StateBuilder sb = w.sb;
  Id S = sb.rvar("S"), T = sb.rvar("T");
  Id q = sb.ivar("q");
  Term m = w.h(cst(w.a), cst(w.b)), mOther = cst(w.c);
  Possibility first = possibility(
      flic({rcv(w.l1, m), snd(w.R1, Var(w.X)), rcv(w.l2, w.f(Var(w.X)))}));
  Possibility second = possibility(flic({rcv(w.l1, mOther), snd(w.R1, Var(q)), rcv(w.l2, Var(q))}));
  sb.st.possibilities = List<Possibility>{first, second};
  RecipeMap rho = subst({{w.R1, w.h(Var(S), Var(T))}, {S, cst(w.l1)}});

  Alternative<Unit> found = only(applyRho(rho), sb.st);
  // Only T is open, so one intruder variable is registered. Both possibilities share it, because
  // the same recipe variable must stand for the same unknown choice in each of them.
  Id Xnew = sb.st.counter;
  EXPECT_EQ(found.second.counter, Xnew + 1);
  EXPECT_EQ(*found.second.nameTab.find(Xnew), "X" + std::to_string(Xnew));
  // Applying a map rewrites the frames and leaves stRho as it was; recording the bindings is a
  // separate step.
  EXPECT_EQ(found.second.stRho, sb.st.stRho);
  ASSERT_EQ(found.second.possibilities.size(), 2u);
  EXPECT_EQ(found.second.possibilities[0].pFlic,
            flic({rcv(w.l1, m), snd(T, Var(Xnew)), rcv(w.l2, w.f(w.h(m, Var(Xnew))))}));
  EXPECT_EQ(found.second.possibilities[1].pFlic,
            flic({rcv(w.l1, mOther), snd(T, Var(Xnew)), rcv(w.l2, w.h(mOther, Var(Xnew)))}));

  auto [frame, sigma] = applyRhoFlic(rho, {{T, Xnew}}, first.pFlic);
  EXPECT_EQ(sigma, subst({{w.X, w.h(m, Var(Xnew))}}));
  EXPECT_EQ(frame, found.second.possibilities[0].pFlic);
}

TEST(RecipeTransfer, EmptyRecipeMap) {
  World w;
  State st = w.st();
  Possibility p = possibility(flic({rcv(w.l1, cst(w.a)), snd(w.R1, Var(w.X))}));
  st.possibilities = List<Possibility>{p, p};
  Alternative<Unit> found = only(applyRho(RecipeMap{}), st);
  EXPECT_EQ(found.second, st);
  // Every possibility still meets its disequalities.
  Possibility broken = p;
  // A disequality without equations fails, so this possibility is broken before any recipe is
  // applied. The empty map changes no frame, yet the checks still run, and one broken possibility
  // drops the whole solution.
  broken.pDiseqs = List<Disequality>{Disequality{{}, {}}};
  st.possibilities = List<Possibility>{p, broken};
  EXPECT_TRUE(all(applyRho(RecipeMap{}), st).empty());
}

// R2 repeats R1, so Y becomes X; R3 uses l1, so Z becomes a, and both sends vanish. No recipe
// variable is new here, since R1 is in the frame already, and the counter does not move.
TEST(RecipeTransfer, RepetitionLabelAndConstant) {
  World w;
  State st = w.st();
  Term X = Var(w.X), Y = Var(w.Y), Z = Var(w.Z);
  Possibility p = possibility(flic({rcv(w.l1, cst(w.a)), snd(w.R1, X), snd(w.R2, Y), snd(w.R3, Z),
                                    rcv(w.l2, w.h(Y, w.h(Z, X)))}));
  st.possibilities = List<Possibility>{p};
  RecipeMap rho = subst({{w.R2, Var(w.R1)}, {w.R3, cst(w.l1)}});
  Alternative<Unit> found = only(applyRho(rho), st);
  EXPECT_EQ(found.second.counter, st.counter);
  EXPECT_EQ(found.second.possibilities[0].pFlic,
            flic({rcv(w.l1, cst(w.a)), snd(w.R1, X), rcv(w.l2, w.h(X, w.h(cst(w.a), X)))}));
  // A guessed constant that is no label.
  RecipeMap guessed = subst({{w.R1, cst(w.c1)}});
  auto [frame, sigma] = applyRhoFlic(guessed, {}, p.pFlic);
  // c1 is no label of the frame, so cooking leaves it alone and X is bound to the constant itself.
  EXPECT_EQ(sigma, subst({{w.X, cst(w.c1)}}));
  EXPECT_EQ(frame, flic({rcv(w.l1, cst(w.a)), snd(w.R2, Y), snd(w.R3, Z),
                         rcv(w.l2, w.h(Y, w.h(Z, cst(w.c1))))}));
}

// Bindings are worked off in frame order and not in key order. R2 comes first and puts the send of
// T at its own place, once, although its recipe mentions T twice. R1 then finds T in the frame and
// adds nothing. Starting with R1 would place T after l1 instead.
TEST(RecipeTransfer, KeysInFrameOrderShareNewEntries) {
  World w;
  StateBuilder sb = w.sb;
  Id T = sb.rvar("T");
  Term X = Var(w.X), Y = Var(w.Y);
  // R2 stands before R1 in the frame.
  Possibility p = possibility(flic({snd(w.R2, X), rcv(w.l1, cst(w.a)), snd(w.R1, Y), rcv(w.l2, w.h(X, Y))}));
  sb.st.possibilities = List<Possibility>{p};
  RecipeMap rho = subst({{w.R1, w.f(Var(T))}, {w.R2, w.h(Var(T), Var(T))}});
  Id fresh = sb.st.counter;
  Alternative<Unit> found = only(applyRho(rho), sb.st);
  Term Tm = Var(fresh);
  EXPECT_EQ(found.second.possibilities[0].pFlic,
            flic({snd(T, Tm), rcv(w.l1, cst(w.a)), rcv(w.l2, w.h(w.h(Tm, Tm), w.f(Tm)))}));
  auto [frame, sigma] = applyRhoFlic(rho, {{T, fresh}}, p.pFlic);
  EXPECT_EQ(sigma, subst({{w.X, w.h(Tm, Tm)}, {w.Y, w.f(Tm)}}));
}

// S is not sent in this frame, so its binding changes nothing there, but the open variables U and
// T of its recipe still get intruder variables, hence the counter rises by two. The frame just
// loses R1's send.
TEST(RecipeTransfer, UnusedKeysStillRegisterTheirOpenVariables) {
  World w;
  StateBuilder sb = w.sb;
  Id S = sb.rvar("S"), T = sb.rvar("T"), U = sb.rvar("U");
  Possibility p = possibility(flic({rcv(w.l1, cst(w.a)), snd(w.R1, Var(w.X))}));
  sb.st.possibilities = List<Possibility>{p};
  // S has no `Snd` in the frame; R1's recipe does not mention it.
  RecipeMap rho = subst({{w.R1, cst(w.l1)}, {S, w.h(Var(U), Var(T))}});
  Alternative<Unit> found = only(applyRho(rho), sb.st);
  Id first = sb.st.counter;
  EXPECT_EQ(found.second.counter, first + 2);
  EXPECT_EQ(*found.second.symTab.find(first), Symbol(Ivar{}));
  EXPECT_EQ(found.second.possibilities[0].pFlic, flic({rcv(w.l1, cst(w.a))}));
}

// With R1 as l1, the second possibility gets Y = b and breaks its own disequality Y against b. The
// solution is dropped in either list order, so a possibility that passed earlier does not rescue
// it. Two good ones give a single alternative holding both, not one each.
TEST(RecipeTransfer, OneFailingPossibilityDropsTheSolution) {
  World w;
  State st = w.st();
  Possibility ok = possibility(flic({rcv(w.l1, cst(w.a)), snd(w.R1, Var(w.X))}));
  Possibility failing = possibility(flic({rcv(w.l1, cst(w.b)), snd(w.R1, Var(w.Y))}));
  failing.pDiseqs = List<Disequality>{Disequality{{}, {{Var(w.Y), cst(w.b)}}}};
  RecipeMap rho = subst({{w.R1, cst(w.l1)}});
  st.possibilities = List<Possibility>{ok, failing};
  EXPECT_TRUE(all(applyRho(rho), st).empty());
  st.possibilities = List<Possibility>{failing, ok};
  EXPECT_TRUE(all(applyRho(rho), st).empty());
  st.possibilities = List<Possibility>{ok, ok};
  EXPECT_EQ(all(applyRho(rho), st).size(), 1u);
}

// Without possibilities the result is failure, even for the empty map. An empty list therefore
// cannot come out of this step as a success.
TEST(RecipeTransfer, NoPossibilitiesNoAlternative) {
  World w;
  State st = w.st();
  st.possibilities = List<Possibility>{};
  EXPECT_TRUE(all(applyRho(RecipeMap{}), st).empty());
}

// Resolving R1 binds the variable it sends, so its entry has to carry a plain variable. A composed
// message there means that the frame was not simple, and it stops fatally.
TEST(RecipeTransfer, ResolvedEntryMustSendAVariable) {
  World w;
  Flic frame = flic({rcv(w.l1, cst(w.a)), snd(w.R1, w.f(Var(w.X)))});
  EXPECT_EQ(fatalMessage([&] { applyOneFlic(w.R1, cst(w.l1), {}, frame); }), "LazyIntruder.applyOneFlic");
}

TEST(RecipeTransfer, OneBindingInPlace) {
  World w;
  StateBuilder sb = w.sb;
  Id S = sb.rvar("S"), T = sb.rvar("T");
  Flic frame = flic({rcv(w.l1, cst(w.a)), snd(w.R1, Var(w.X)), snd(w.R2, Var(w.Y)), rcv(w.l2, Var(w.Y))});
  // Only T is new: R1 is in the frame, S is paired but not mentioned.
  auto [after, sigma] = applyOneFlic(w.R2, w.h(Var(w.R1), w.h(Var(T), cst(w.l1))),
                                     {{S, 100}, {T, 101}, {w.R1, 102}}, frame);
  // R2's recipe h(R1, h(T, l1)) is cooked with R1 as X, T as 101 and l1 as a, which gives h(X,
  // h(101, a)) for Y. The number 102 paired with R1 is ignored, because R1 already sends X in this
  // frame, and the later l2 is rewritten with the new value.
  EXPECT_EQ(after, flic({rcv(w.l1, cst(w.a)), snd(w.R1, Var(w.X)), snd(T, Var(101)),
                         rcv(w.l2, w.h(Var(w.X), w.h(Var(101), cst(w.a))))}));
  EXPECT_EQ(sigma, subst({{w.Y, w.h(Var(w.X), w.h(Var(101), cst(w.a)))}}));
}

TEST(RecipeTransfer, UpdateRho) {
  World w;
  Alternative<Unit> found = only(updateRho(w.R1, cst(w.l1)), w.st());
  EXPECT_EQ(found.second.stRho, subst({{w.R1, cst(w.l1)}}));
}

}  // namespace
}  // namespace tarvik
