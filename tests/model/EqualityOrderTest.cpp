/*
 * Pins down when model values are equal and how terms are ordered. Equality is structural:
 * separately built values with the same content are equal, while operand order, list order and
 * length count, and nothing is simplified first. The order on terms has to agree with that
 * equality, because maps keyed by terms sort and look up by it. The later tests apply the same
 * rules to processes, states and the checked pairs, where updates return new values and leave the
 * old ones as they were.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "ModelTestSupport.h"
#include "model/State.h"

namespace tarvik {
namespace {

using testing::constant;
using testing::substitution;

TEST(TermOrder, EdgeCases) {
  EXPECT_NE(Var(3), constant(3));
  EXPECT_LT(Var(3), constant(3));
  // The kind is compared before the id, so even Var 100 comes before Comp 0.
  EXPECT_LT(Var(100), constant(0));
  EXPECT_LT(Var(hole), Var(0));
  // The heads decide first: 1 < 2, whatever the arguments are.
  EXPECT_LT(Comp(1, {constant(9)}), constant(2));
  // With equal heads the arguments are compared from the left, and a list that is a prefix of the
  // other comes first.
  EXPECT_LT(Comp(5, {Var(7)}), Comp(5, {Var(7), Var(0)}));
  EXPECT_LT(Comp(5, {Var(7)}), Comp(5, {constant(0), Var(1)}));
  // The first differing argument outweighs the length: 8 > 7 settles it, though the right side has
  // more arguments.
  EXPECT_GT(Comp(5, {Var(8)}), Comp(5, {Var(7), Var(0)}));
  EXPECT_LT(Comp(-5, {}), Comp(0, {}));
  EXPECT_EQ(Comp(5, {Var(7)}) <=> Comp(5, {Var(7)}), std::strong_ordering::equal);
}

TEST(TermOrder, TotalAndAgreesWithEquality) {
  // Twelve terms give 1,728 triples, enough to check transitivity along with antisymmetry and
  // agreement with ==. The repeated last term makes sure that equality between distinct nodes is
  // covered, not just a term against itself.
  std::vector<Term> terms = {
      Var(-1), Var(0), Var(3), constant(3), constant(-2), Comp(5, {Var(7)}), Comp(5, {Var(7), Var(0)}),
      Comp(5, {constant(0), Var(1)}), Comp(5, {Comp(5, {Var(7)})}), Comp(5, {Comp(5, {Var(8)})}),
      Comp(1, {constant(9)}), Comp(5, {Var(7)}),  // a second, separately built copy
  };
  for (const Term& a : terms) {
    for (const Term& b : terms) {
      std::strong_ordering ab = a <=> b;
      EXPECT_EQ(ab == 0, a == b) << diagnosticText(a) << " vs " << diagnosticText(b);
      EXPECT_EQ(ab < 0, (b <=> a) > 0);
      for (const Term& c : terms)
        if (a < b && b < c) {
          EXPECT_LT(a, c);
        }
    }
  }
  std::vector<Term> sorted = terms;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted.front(), Var(-1));
  // This is the greatest because its first argument has head 5, above the 0 of constant(0), and
  // holds Var 8, above Var 7.
  EXPECT_EQ(sorted.back(), Comp(5, {Comp(5, {Var(8)})}));
}

TEST(TermOrder, KeyOrderOfTermMaps) {
  PMap<Term, int> map = PMap<Term, int>{}.insert(constant(2), 1).insert(Var(9), 2).insert(Comp(1, {Var(0)}), 3);
  std::vector<int> order;
  for (const auto& entry : map) order.push_back(entry.value);
  // Var 9 comes first, then Comp 1, then Comp 2, so the values inserted as 1, 2, 3 are read as 2,
  // 3, 1.
  EXPECT_EQ(order, (std::vector<int>{2, 3, 1}));
  EXPECT_EQ(*map.find(Comp(1, {Var(0)})), 3);
}

TEST(Equality, MarkingTreesAndNameTerms) {
  EXPECT_NE(Var(Mark::Done), Comp(Mark::Done, {}));
  EXPECT_EQ(Comp(Mark::Todo, {Var(Mark::Hold)}), Comp(Mark::Todo, {Var(Mark::Hold)}));
  EXPECT_NE(Comp(Mark::Todo, {Var(Mark::Hold)}), Comp(Mark::Todo, {Var(Mark::Done)}));
  EXPECT_EQ(Var(std::string("X")), Var(std::string("X")));
  EXPECT_NE(Var(std::string("X")), Var(std::string("XY")));
}

TEST(Equality, Formulas) {
  Formula a = Equality{Var(1), constant(2)};
  Formula b = Relational{3, {Var(1)}};
  // Swapping the operands of And gives a different formula, though it means the same logically.
  EXPECT_NE(Formula(And{a, b}), Formula(And{b, a}));
  EXPECT_EQ(Formula(And{a, a}), Formula(And{a, a}));
  Formula bottom = Neg{Top{}};
  // The inner Formula is needed: Neg{Neg{Top{}}} would copy the inner Neg and hold a single
  // negation.
  Formula doubleNeg = Neg{Formula(Neg{Top{}})};
  EXPECT_NE(doubleNeg, Formula(Top{}));
  EXPECT_EQ(bottom, Formula(Neg{Top{}}));
  EXPECT_NE(bottom, Formula(Neg{doubleNeg}));
  EXPECT_NE(bottom, doubleNeg);
  EXPECT_NE(Formula(Relational{3, {Var(1)}}), Formula(Relational{4, {Var(1)}}));
  EXPECT_NE(Formula(Relational{3, {Var(1)}}), Formula(Relational{3, {Var(1), Var(1)}}));
  // Empty handles (default-constructed) equal each other only.
  EXPECT_EQ(Formula(), Formula());
  EXPECT_NE(Formula(), Formula(Top{}));
}

// Symbols of different kinds differ even with the same number inside, and the ids of a Pvar
// compare as a list, by order and length.
TEST(Equality, Symbols) {
  EXPECT_NE(Symbol(Fun{2}), Symbol(Rel{2}));
  EXPECT_NE(Symbol(Pvar{{1, 2}}), Symbol(Pvar{{2, 1}}));
  EXPECT_NE(Symbol(Pvar{{1}}), Symbol(Pvar{{1, 1}}));
  EXPECT_EQ(Symbol(Ivar{}), Symbol(Ivar{}));
  EXPECT_NE(Symbol(Ivar{}), Symbol(Rvar{}));
}

TEST(Equality, MapsCompareTheirEntries) {
  PMap<Id, Term> one = substitution({{1, constant(1)}, {2, constant(2)}, {3, constant(3)}});
  PMap<Id, Term> other = substitution({{3, constant(3)}, {1, constant(1)}, {2, constant(2)}});
  EXPECT_EQ(one, other);
  // insert returns a new map, so the next line starts again from the three original entries. Here
  // a value is replaced under an existing key; there an entry is added.
  EXPECT_NE(one, one.insert(2, constant(4)));
  EXPECT_NE(one, one.insert(4, constant(4)));
  EXPECT_NE(substitution({{1, constant(1)}}), substitution({{2, constant(1)}}));
}

TEST(Equality, FramesAndProcesses) {
  EXPECT_NE(Mapping(Rcv{1, Var(2), Var(Mark::Todo)}), Mapping(Rcv{1, Var(2), Var(Mark::Done)}));
  EXPECT_NE(Mapping(Rcv{1, Var(2), Var(Mark::Todo)}), Mapping(Snd{1, Var(2)}));
  // The extra parentheses keep the preprocessor from taking the comma between the braces as the
  // end of a macro argument.
  EXPECT_NE(Flic{Mapping(Snd{1, Var(2)})}, (Flic{Mapping(Snd{1, Var(2)}), Mapping(Snd{1, Var(2)})}));
  Flic two{Mapping(Rcv{1, Var(2), Var(Mark::Todo)}), Mapping(Rcv{3, Var(4), Var(Mark::Todo)})};
  Flic three = two.pushBack(Mapping(Snd{5, Var(6)}));
  EXPECT_EQ(three.size(), 3u);
  EXPECT_EQ(three.back(), Mapping(Snd{5, Var(6)}));
  EXPECT_NE(LeftProcess(Receive{1, New{{}, Nil{}}}), LeftProcess(Receive{2, New{{}, Nil{}}}));
  EXPECT_NE(RightProcess(Release{Mode::Star, Top{}, Nil{}}), RightProcess(Release{Mode::Diamond, Top{}, Nil{}}));
  EXPECT_NE((MemoryUpdate{1, Var(2), Var(3)}), (MemoryUpdate{1, Var(3), Var(2)}));
}

TEST(Equality, EndedPossibilityDiffersFromEmptyNew) {
  Possibility ended = initialState().possibilities[0];
  Possibility notEnded = ended;
  // Both processes have nothing left to do, but one is a right process and the other a left
  // process with an empty New, and the two must not be confused.
  notEnded.pProc = LeftProcess(New{{}, Nil{}});
  EXPECT_NE(ended, notEnded);
  EXPECT_EQ(ended.pProc, Process(RightProcess(Nil{})));
  Possibility copy = ended;
  copy.pAlpha = Neg{Top{}};
  EXPECT_NE(ended, copy);
}

TEST(Equality, StatesComparedFieldByField) {
  State a = initialState();
  State b = a;
  EXPECT_EQ(a, b);
  b.debugMsg = "Executing A.";
  EXPECT_NE(a, b);
  State c = a;
  c.checked = List<std::pair<Id, Term>>{{1, Var(2)}, {3, Var(4)}};
  State d = a;
  // The same two pairs in the other order: checked compares as a list, not as a set.
  d.checked = List<std::pair<Id, Term>>{{3, Var(4)}, {1, Var(2)}};
  EXPECT_NE(c, d);
  State e = a;
  e.bound = 1;
  EXPECT_NE(a, e);
  // Replacing one field keeps every other one, including list orders.
  State f = c;
  f.counter = 9;
  EXPECT_EQ(f.checked, c.checked);
  EXPECT_EQ(f.possibilities, c.possibilities);
}

TEST(CheckedPairs, LookupByPairAndTheListKeptInOrder) {
  CheckedPairs none;
  EXPECT_FALSE(none.contains(1, Var(2)));
  CheckedPairs one = none.pushFront({1, Comp(5, {Var(2)})});
  // The pair already in one is pushed again. It is not merged, so the list below holds it twice,
  // newest first.
  CheckedPairs two = one.pushFront({3, Var(4)}).pushFront({1, Comp(5, {Var(2)})});
  EXPECT_TRUE(two.contains(1, Comp(5, {Var(2)})));  // structurally, not by node
  EXPECT_TRUE(two.contains(3, Var(4)));
  EXPECT_FALSE(two.contains(3, Comp(4, {})));
  // Id 1 and Var 4 both occur, but in different pairs; a lookup matches the pair as a whole.
  EXPECT_FALSE(two.contains(1, Var(4)));
  EXPECT_FALSE(one.contains(3, Var(4)));  // the older value is unchanged
  EXPECT_EQ(two.list(), (List<std::pair<Id, Term>>{{1, Comp(5, {Var(2)})}, {3, Var(4)}, {1, Comp(5, {Var(2)})}}));
  // Built from a list, it holds the same pairs and equals the pushed value.
  CheckedPairs fromList = two.list();
  EXPECT_EQ(fromList, two);
  EXPECT_TRUE(fromList.contains(3, Var(4)));
  EXPECT_NE(fromList, one);
}

TEST(CheckedPairs, ListOnlyKeepsThePairsAndTheirLookups) {
  CheckedPairs two = CheckedPairs{}.pushFront({3, Var(4)}).pushFront({1, Comp(5, {Var(2)})});
  // listOnly changes how the value is held, not what it says: it still equals two and answers the
  // same lookups.
  CheckedPairs bare = two.listOnly();
  EXPECT_EQ(bare, two);
  EXPECT_TRUE(bare.contains(1, Comp(5, {Var(2)})));
  EXPECT_TRUE(bare.contains(3, Var(4)));
  EXPECT_FALSE(bare.contains(3, Var(2)));
  // Pushing onto the bare list indexes it again.
  CheckedPairs three = bare.pushFront({6, Var(7)});
  // Pushing gives the same value whether it starts from the bare list or the indexed one.
  EXPECT_EQ(three, two.pushFront({6, Var(7)}));
  EXPECT_TRUE(three.contains(3, Var(4)));
  EXPECT_TRUE(three.contains(6, Var(7)));
  EXPECT_EQ(bare.indexed(), two);
  EXPECT_TRUE(bare.indexed().contains(3, Var(4)));
  // Without its history it extends nothing but the empty value.
  EXPECT_FALSE(bare.extends(two));
  EXPECT_TRUE(bare.extends(CheckedPairs{}));
  EXPECT_TRUE(CheckedPairs{}.listOnly().contains(1, Var(1)) == false);
}

TEST(InitialState, OneEndedPossibility) {
  const State& s = initialState();
  EXPECT_EQ(s.counter, 0);
  EXPECT_EQ(s.bound, 0);
  // ASSERT ends the test on a wrong size, before the element is read from a list that may be
  // empty.
  ASSERT_EQ(s.possibilities.size(), 1u);
  const Possibility& p = s.possibilities[0];
  // An ended possibility is the right process Nil with the condition Top; its other fields are all
  // empty.
  EXPECT_EQ(p.pProc, Process(RightProcess(Nil{})));
  EXPECT_EQ(p.pAlpha, Formula(Top{}));
  EXPECT_TRUE(p.pSigma.empty() && p.pTaus.empty() && p.pRelations.empty() && p.pFlic.empty() &&
              p.pDiseqs.empty() && p.pDelta.empty());
  EXPECT_TRUE(s.idTab.empty() && s.checked.empty() && s.debugMsg.empty());
}

}  // namespace
}  // namespace tarvik
