/*
 * Pins the exact formula trees made by the builders, from conjunction and disjunction of plain
 * lists up to getPhi, alpha0 and beta0 on whole states. Equality here is structural, so grouping,
 * order and repeated parts count, and an equivalent formula of another shape fails. The larger
 * builders show the same shapes as the two list builders: And nested to the left, with ⊤ and ⊥
 * parts simplified.
 */
#include <gtest/gtest.h>

#include "ModelTestSupport.h"
#include "model/State.h"

namespace tarvik {
namespace {

using testing::constant;
using testing::substitution;

const Formula top = Top{};
const Formula bottom = Neg{top};
const Formula fa = Equality{Var(1), constant(2)};
const Formula fb = Relational{3, {Var(1)}};
const Formula fc = Neg{Equality{Var(4), Var(5)}};

Formula eq(Id x, Id k) { return Equality{Var(x), constant(k)}; }

struct BuilderCase {
  std::vector<Formula> input;
  Formula expected;
};

// ⊤ elements drop out, a single ⊥ decides the result, and the rest nests to the left. Only list
// elements are simplified: the ⊤ inside And{top, fa} stays.
TEST(Conjunction, Table) {
  const std::vector<BuilderCase> cases = {
      {{}, top},
      {{top, top}, top},
      {{fa}, fa},
      {{top, fa, top, fb}, And{fa, fb}},
      {{fa, fb, fc}, And{And{fa, fb}, fc}},
      {{fa, bottom, fb}, bottom},
      {{top, bottom}, bottom},
      {{And{top, fa}}, And{top, fa}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(conjunction(cases[i].input), cases[i].expected) << "case " << i;
}

// A disjunction is stored as the negation of a conjunction of negated parts, as in ¬(¬fa ∧ ¬fb).
// Neg{bottom} is ¬¬⊤, which is not reduced to ⊤ and comes back unchanged.
TEST(Disjunction, Table) {
  const std::vector<BuilderCase> cases = {
      {{}, bottom},
      {{bottom}, bottom},
      {{fa}, fa},
      {{fa, top}, top},
      {{top, bottom}, top},
      {{fa, bottom, fb}, Neg{And{Neg{fa}, Neg{fb}}}},
      {{fa, fb, fc}, Neg{And{And{Neg{fa}, Neg{fb}}, Neg{fc}}}},
      {{Neg{bottom}}, Neg{bottom}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(disjunction(cases[i].input), cases[i].expected) << "case " << i;
}

TEST(InDom, Shapes) {
  EXPECT_EQ(inDom(1, {}), bottom);
  EXPECT_EQ(inDom(1, {7}), eq(1, 7));
  EXPECT_EQ(inDom(1, {7, 8}), Formula(Neg{And{Neg{eq(1, 7)}, Neg{eq(1, 8)}}}));
  // A repeated domain value keeps its own part; duplicates are not merged.
  EXPECT_EQ(inDom(1, {7, 7}), Formula(Neg{And{Neg{eq(1, 7)}, Neg{eq(1, 7)}}}));
}

TEST(SubstitutionFormula, AscendingKeys) {
  EXPECT_EQ(substitutionFormula(Substitution{}), top);
  EXPECT_EQ(substitutionFormula(substitution({{5, Var(6)}})), Formula(Equality{Var(5), Var(6)}));
  // Bound as 9, 3 but emitted as 3, 9: the result follows key order, not binding order.
  EXPECT_EQ(substitutionFormula(substitution({{9, constant(1)}, {3, constant(2)}})),
            Formula(And{eq(3, 2), eq(9, 1)}));
  EXPECT_EQ(substitutionEqs(substitution({{9, constant(1)}, {3, Var(9)}})),
            (std::vector<std::pair<Term, Term>>{{Var(3), Var(9)}, {Var(9), constant(1)}}));
}

TEST(ConstraintsFormula, Shapes) {
  Substitution tau = substitution({{1, constant(2)}});
  EXPECT_EQ(constraintsFormula(Substitution{}, List<Substitution>{tau}), Formula(Neg{eq(1, 2)}));
  EXPECT_EQ(constraintsFormula(Substitution{}, List<Substitution>{}), top);
  EXPECT_EQ(constraintsFormula(substitution({{1, constant(3)}}), List<Substitution>{tau, tau}),
            Formula(And{And{eq(1, 3), Neg{eq(1, 2)}}, Neg{eq(1, 2)}}));
}

TEST(GetPhi, Shapes) {
  Possibility p = initialState().possibilities[0];
  EXPECT_EQ(getPhi(p), top);
  Possibility withEmptyTau = p;
  // An empty tau stands for ⊤, so its negation is ⊥ and makes the whole of φ ⊥.
  withEmptyTau.pTaus = List<Substitution>{Substitution{}};
  EXPECT_EQ(getPhi(withEmptyTau), bottom);
  Possibility full = p;
  full.pSigma = substitution({{1, constant(11)}});
  full.pTaus = List<Substitution>{substitution({{1, constant(12)}})};
  full.pRelations = List<Formula>{fb, fc};
  // The parts come in a fixed order: sigma, the negated taus, then the relations.
  EXPECT_EQ(getPhi(full), Formula(And{And{And{eq(1, 11), Neg{eq(1, 12)}}, fb}, fc}));
}

State stateWithVariables() {
  State s = initialState();
  s.symTab = PMap<Id, Symbol>{}.insert(1, Pvar{{7, 8}}).insert(2, Pvar{{9}}).insert(3, Ivar{});
  return s;
}

TEST(Alpha0Beta0, EmptyState) {
  State s = initialState();
  EXPECT_EQ(alpha0(s), top);
  auto [domains, phis] = beta0(s);
  EXPECT_EQ(domains, top);
  EXPECT_EQ(phis, top);  // the one ended possibility has φ = ⊤
  // With no possibility left the disjunction is empty, hence ⊥.
  s.possibilities = {};
  EXPECT_EQ(beta0(s).second, bottom);
}

TEST(Alpha0Beta0, DomainsInListOrder) {
  State s = stateWithVariables();
  s.alphaVars = List<Id>{2, 1};
  s.betaVars = List<Id>{3};
  // Variable 2 comes first because alphaVars is read in list order, unlike the keys of a
  // substitution.
  EXPECT_EQ(alpha0(s), Formula(And{eq(2, 9), Neg{And{Neg{eq(1, 7)}, Neg{eq(1, 8)}}}}));
  EXPECT_EQ(beta0(s).first, bottom);  // an intruder variable has no domain
  Possibility p1 = s.possibilities[0];
  p1.pSigma = substitution({{1, constant(7)}});
  Possibility p2 = s.possibilities[0];
  p2.pSigma = substitution({{1, constant(8)}});
  s.possibilities = List<Possibility>{p1, p2};
  EXPECT_EQ(beta0(s).second, Formula(Neg{And{Neg{eq(1, 7)}, Neg{eq(1, 8)}}}));
}

}  // namespace
}  // namespace tarvik
