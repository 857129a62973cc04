/*
 * Checks substitution on terms and on what contains them: mappings, formulas, disequalities,
 * memories, processes and possibilities. substitute works on ids alone, while functions such as
 * partitionSub and ivars also read the kind of a variable from the symbol table that
 * stateWithKinds supplies. The process tests share a sigma that binds both a privacy variable and
 * an intruder variable, so the expected values show which binding reaches which position. The
 * LetIn tests replace a single variable instead, inside released formulas too.
 */
#include <gtest/gtest.h>

#include "ModelTestSupport.h"
#include "model/State.h"

namespace tarvik {
namespace {

using testing::constant;
using testing::fatalMessage;
using testing::substitution;

// Ids of a small signature: pair/2, f/2, g/2, constants a and b, and the
// variables below.
constexpr Id pairF = 0, f = 1, g = 2, a = 3, b = 4, c1 = 5, c2 = 6;
// stateWithKinds makes x and y privacy variables (Pvar), X and Y intruder variables (Ivar) and R
// an Rvar. z and w get no entry, so use them only where no symbol table is consulted.
constexpr Id x = 10, y = 11, z = 12, w = 13, X = 20, Y = 21, R = 30;

Term pair(Term l, Term r) { return Comp(pairF, {std::move(l), std::move(r)}); }

State stateWithKinds() {
  State s = initialState();
  // The table is built from empty, so an id without an entry here is unknown to it; 7 and 8, the
  // domain of y, are such ids.
  s.symTab = PMap<Id, Symbol>{}
                 .insert(pairF, Fun{2})
                 .insert(f, Fun{2})
                 .insert(g, Fun{2})
                 .insert(a, Fun{0})
                 .insert(b, Fun{0})
                 .insert(c1, Fun{0})
                 .insert(c2, Fun{0})
                 .insert(x, Pvar{{c1, c2}})
                 .insert(y, Pvar{{7, 8}})
                 .insert(X, Ivar{})
                 .insert(Y, Ivar{})
                 .insert(R, Rvar{});
  // Lies above every id in the table, so newly registered ids would not collide with them.
  s.counter = 40;
  return s;
}

TEST(Substitute, EmptyAndTrivialBindings) {
  Term t = Comp(f, {Var(x), constant(a)});
  // sameNode asks for more than equality: the very same node comes back, not an equal copy.
  EXPECT_TRUE(substitute(Substitution{}, t).sameNode(t));
  EXPECT_EQ(substitute(substitution({{y, constant(a)}}), Var(x)), Var(x));
  // A variable bound to itself must come back unchanged and not be treated as a cycle.
  Term selfBound = substitute(substitution({{x, Var(x)}}), Var(x));
  EXPECT_EQ(selfBound, Var(x));
}

TEST(Substitute, FollowsChains) {
  // Replacements are substituted in turn: x leads to y, then to f(z, w), and z becomes a, while
  // the unbound w stays.
  Substitution sigma = substitution({{x, Var(y)}, {y, Comp(f, {Var(z), Var(w)})}, {z, constant(a)}});
  Term result = substitute(sigma, Comp(g, {Var(x), Var(z)}));
  EXPECT_EQ(result, Comp(g, {Comp(f, {constant(a), Var(w)}), constant(a)}));
  // Idempotent on an acyclic substitution.
  EXPECT_EQ(substitute(sigma, result), result);
}

TEST(Substitute, HeadIsNeverReplaced) {
  // Id 5 is both the head and a variable here. Heads and variables are separate uses of an id, so
  // just the argument changes.
  EXPECT_EQ(substitute(substitution({{5, constant(a)}}), Comp(5, {Var(5)})), Comp(5, {constant(a)}));
}

TEST(Substitute, UnchangedSubtermsAreShared) {
  Term untouched = Comp(f, {Var(y), Comp(g, {Var(z), constant(b)})});
  Term t = Comp(pairF, {untouched, Var(x)});
  Term result = substitute(substitution({{x, constant(a)}}), t);
  ASSERT_EQ(result, Comp(pairF, {untouched, constant(a)}));
  // Only the path down to x is rebuilt; the argument without x keeps its node.
  EXPECT_TRUE(result.args()[0].sameNode(untouched));
  // w does not occur in t, so the whole term is returned as it was.
  EXPECT_TRUE(substitute(substitution({{w, constant(a)}}), t).sameNode(t));
}

TEST(Substitute, SharedChainsStayLinear) {
  // x0 -> f(x1, x1), x1 -> f(x2, x2), ...: the result has 2^60 paths but only
  // 61 distinct nodes.
  std::vector<std::pair<Id, Term>> bindings;
  // Binds 100 to 159, which leaves 160 as the unbound variable at the bottom.
  for (Id i = 0; i < 60; ++i) bindings.push_back({100 + i, Comp(f, {Var(101 + i), Var(101 + i)})});
  Term result = substitute(substitution(bindings), Var(100));
  const Term* at = &result;
  for (int depth = 0; depth < 60; ++depth) {
    ASSERT_TRUE(at->isComp());
    // The innermost f holds two separate Var(160) leaves, for which sharing is not required.
    if (depth < 59) {
      // Equal nodes on both sides show that the result for a variable is built once and reused;
      // without that, the work would double at every level.
      EXPECT_TRUE(at->args()[0].sameNode(at->args()[1])) << depth;
    }
    // Follows a single path, because visiting all of them would take 2^60 steps.
    at = &at->args()[0];
  }
  EXPECT_EQ(*at, Var(160));
}

TEST(Substitute, CyclicSubstitutionStopsWithDiagnostic) {
  // x leads to f(y, a), y leads to g(x, a), and so back to x, whose id 10 appears in the message.
  Substitution cyclic = substitution({{x, Comp(f, {Var(y), constant(a)})}, {y, Comp(g, {Var(x), constant(a)})}});
  EXPECT_EQ(fatalMessage([&] { substitute(cyclic, Var(x)); }),
            "substitute: the substitution is cyclic at variable 10");
}

TEST(Substitute, DuplicateBindingFailsWhenUsed) {
  // The second binding of x does not fail on insertion. The error waits until x is looked up, so
  // terms without x still work. The message shows the map with the first binding, where Comp 3 []
  // is the constant a.
  Substitution sigma = insertWithError(x, constant(b), substitution({{x, constant(a)}}));
  EXPECT_EQ(substitute(sigma, Var(y)), Var(y));
  EXPECT_EQ(fatalMessage([&] { substitute(sigma, pair(Var(y), Var(x))); }),
            "The key 10 is already defined in the map fromList [(10,Comp 3 [])]");
}

TEST(Vars, LeftToRightWithRepetitions) {
  EXPECT_EQ(vars(Comp(f, {Var(1), Comp(g, {Var(2), Var(1)})})), (std::vector<Id>{1, 2, 1}));
  EXPECT_EQ(vars(constant(a)), std::vector<Id>{});
  EXPECT_EQ(vars(std::vector<Term>{Var(3), Comp(f, {Var(4)})}), (std::vector<Id>{3, 4}));
}

TEST(Ivars, OnlyIntruderVariables) {
  State s = stateWithKinds();
  // Both occurrences of X are kept, and the privacy variable x is left out.
  EXPECT_EQ(ivars(s, pair(Var(x), pair(Var(X), Var(X)))), (std::vector<Id>{X, X}));
  EXPECT_EQ(ivars(s, pair(Var(R), Var(y))), std::vector<Id>{});
  // An id missing from the table is an error here rather than being skipped. The prefix of 36
  // characters cuts off the listing of the table.
  EXPECT_EQ(fatalMessage([&] { ivars(s, pair(Var(X), Var(99))); }).substr(0, 36),
            "The key 99 is not in the map fromLis");
}

TEST(GetDomain, PrivacyVariablesOnly) {
  State s = stateWithKinds();
  EXPECT_EQ(getDomain(s, y), (std::vector<Id>{7, 8}));
  EXPECT_EQ(getDomain(s, X), std::vector<Id>{});
  // In contrast to ivars, an unknown id gives an empty domain and no failure.
  EXPECT_EQ(getDomain(s, 999), std::vector<Id>{});
}

TEST(GetRecipe, AppliesStRho) {
  State s = stateWithKinds();
  // The value of R itself contains a bound variable, 31, so the recipe has to be followed two
  // steps to reach b.
  s.stRho = substitution({{R, pair(constant(a), Var(31))}, {31, constant(b)}});
  EXPECT_EQ(getRecipe(s, Comp(f, {Var(R)})), Comp(f, {pair(constant(a), constant(b))}));
}

TEST(PartitionSub, SplitsAndAppliesPrivacyPart) {
  State s = stateWithKinds();
  // x goes to the privacy part and X to the rest, whose value pair(x, Y) then becomes pair(c1, Y).
  Substitution sigma = substitution({{x, constant(c1)}, {X, pair(Var(x), Var(Y))}});
  auto [privacy, rest] = partitionSub(s, sigma);
  EXPECT_EQ(privacy, substitution({{x, constant(c1)}}));
  EXPECT_EQ(rest, substitution({{X, pair(constant(c1), Var(Y))}}));
  // A single binding of a variable that is not a privacy variable makes isPriv false; with no
  // bindings it is true.
  EXPECT_FALSE(isPriv(s, sigma));
  EXPECT_TRUE(isPriv(s, substitution({{x, constant(c1)}})));
  EXPECT_TRUE(isPriv(s, Substitution{}));
}

TEST(PartitionSub, PrivacyPartIsNotSubstituted) {
  State s = stateWithKinds();
  auto [privacy, rest] = partitionSub(s, substitution({{x, Var(y)}, {y, constant(7)}}));
  // x still maps to y although y is bound to 7: the privacy part is applied to the rest, not to
  // itself.
  EXPECT_EQ(privacy, substitution({{x, Var(y)}, {y, constant(7)}}));
  EXPECT_TRUE(rest.empty());
}

TEST(PartitionSub, UnknownVariableFails) {
  State s = stateWithKinds();
  EXPECT_EQ(fatalMessage([&] { partitionSub(s, substitution({{99, constant(a)}})); }).substr(0, 29),
            "The key 99 is not in the map ");
  // X alone would already make the answer false, yet the unknown id 99 must still be reported.
  EXPECT_EQ(fatalMessage([&] { isPriv(s, substitution({{X, constant(a)}, {99, constant(a)}})); }).substr(0, 29),
            "The key 99 is not in the map ");
}

TEST(StructuralSubstitution, MappingsFormulasDisequalitiesMemory) {
  Substitution sigma = substitution({{X, constant(a)}, {Y, constant(b)}});
  // Markings are terms over Mark values, not over ids, so sigma leaves them as they are.
  MarkTerm marking = Comp(Mark::Todo, {Var(Mark::Done)});
  EXPECT_EQ(substituteMapping(sigma, Rcv{50, pair(Var(X), Var(x)), marking}),
            Mapping(Rcv{50, pair(constant(a), Var(x)), marking}));
  EXPECT_EQ(substituteMapping(sigma, Snd{R, Var(Y)}), Mapping(Snd{R, constant(b)}));
  Flic flic{Mapping(Rcv{50, Var(X), marking}), Mapping(Snd{R, Var(Y)})};
  EXPECT_EQ(substituteFlic(sigma, flic),
            (Flic{Mapping(Rcv{50, constant(a), marking}), Mapping(Snd{R, constant(b)})}));

  Formula bottom = Neg{Top{}};
  EXPECT_EQ(substituteFormula(sigma, bottom), bottom);
  EXPECT_EQ(substituteFormula(sigma, And{Equality{Var(X), Var(x)}, Top{}}),
            Formula(And{Equality{constant(a), Var(x)}, Top{}}));
  EXPECT_EQ(substituteFormula(sigma, Relational{9, {Var(Y), Var(X)}}),
            Formula(Relational{9, {constant(b), constant(a)}}));

  // The leading list of variables keeps X, while the occurrences of X inside the pairs are
  // replaced.
  Disequality d{{X}, {{Var(X), Var(Y)}, {Var(x), Var(Y)}}};
  EXPECT_EQ(substituteDisequality(sigma, d),
            (Disequality{{X}, {{constant(a), constant(b)}, {Var(x), constant(b)}}}));

  Memory memory{MemoryUpdate{60, Var(X), Var(Y)}, MemoryUpdate{61, Var(x), Var(x)}};
  EXPECT_EQ(substituteMemory(sigma, memory),
            (Memory{MemoryUpdate{60, constant(a), constant(b)}, MemoryUpdate{61, Var(x), Var(x)}}));
}

// σ = {x ↦ a, X ↦ pair(x, b)}, so that R' = {X ↦ pair(a, b)}.
class ProcessSubstitution : public ::testing::Test {
 protected:
  State s = stateWithKinds();
  Substitution sigma = substitution({{x, constant(a)}, {X, pair(Var(x), constant(b))}});
  Term ab = pair(constant(a), constant(b));
  // Fills branches whose content does not matter to a test.
  LeftProcess end = New{{}, Nil{}};
};

TEST_F(ProcessSubstitution, ReleasedFormulasKeepPrivacyVariables) {
  // The sent message receives both bindings. In the released formula X becomes pair(a, b), with
  // the x inside its value already resolved, but an x written in the formula itself stays a
  // variable.
  RightProcess p = Send{pair(Var(X), Var(x)), Release{Mode::Star, Equality{Var(X), Var(x)}, Nil{}}};
  EXPECT_EQ(substituteRightProcess(s, sigma, p),
            RightProcess(Send{pair(ab, constant(a)), Release{Mode::Star, Equality{ab, Var(x)}, Nil{}}}));
}

TEST_F(ProcessSubstitution, ConditionsReceiveThePrivacyPart) {
  // The condition becomes a = b but is not evaluated: the If and both its branches remain.
  LeftProcess p = If{Equality{Var(x), constant(b)}, end, end};
  EXPECT_EQ(substituteLeftProcess(s, sigma, p), LeftProcess(If{Equality{constant(a), constant(b)}, end, end}));
}

TEST_F(ProcessSubstitution, BindersStayAndBodiesChange) {
  // X in Receive is a binder and keeps its name, yet the X in the body is replaced; the binder
  // does not shield it.
  LeftProcess p = Receive{X, New{{}, Send{Var(X), Nil{}}}};
  EXPECT_EQ(substituteLeftProcess(s, substitution({{X, constant(b)}}), p),
            LeftProcess(Receive{X, New{{}, Send{constant(b), Nil{}}}}));
  // The chosen variable x and its domain stay although sigma binds x, as do the binders Y and X.
  // The terms in Read, Try and Write change, and Y, which sigma does not bind, remains.
  LeftProcess all = Choice{Mode::Diamond, x, {c1, c2},
                           Read{Y, 60, Var(x),
                                Try{X, 70, {Var(X), Var(Y)}, New{{77}, Write{60, Var(x), Var(X), Nil{}}}, end}}};
  EXPECT_EQ(substituteLeftProcess(s, sigma, all),
            LeftProcess(Choice{Mode::Diamond, x, {c1, c2},
                               Read{Y, 60, constant(a),
                                    Try{X, 70, {pair(constant(a), constant(b)), Var(Y)},
                                        New{{77}, Write{60, constant(a), ab, Nil{}}}, end}}}));
  Process asProcess = LeftProcess(p);
  EXPECT_EQ(substituteProcess(s, substitution({{X, constant(b)}}), asProcess),
            Process(LeftProcess(Receive{X, New{{}, Send{constant(b), Nil{}}}})));
}

TEST_F(ProcessSubstitution, UnchangedProcessIsShared) {
  // Neither x nor X occurs here, so the same node must come back rather than a rebuilt process.
  LeftProcess p = Receive{Y, New{{}, Send{Var(Y), Nil{}}}};
  EXPECT_TRUE(substituteLeftProcess(s, sigma, p).sameNode(p));
}

TEST_F(ProcessSubstitution, Possibility) {
  MarkTerm k = Var(Mark::Todo);
  Possibility p{RightProcess(Nil{}),
                substitution({{y, constant(7)}}),
                List<Substitution>{substitution({{y, constant(8)}})},
                List<Formula>{Formula(Relational{9, {Var(x)}})},
                Flic{Mapping(Rcv{50, Var(X), k}), Mapping(Rcv{51, Var(x), k})},
                List<Disequality>{Disequality{{}, {{Var(X), Var(x)}}}},
                Formula(Equality{Var(x), Var(X)}),
                Memory{MemoryUpdate{60, Var(x), Var(X)}}};
  // The treatment differs by field. pRelations and pDiseqs get a for x, while pFlic and pDelta
  // take pair(a, b) for X but leave a plain x standing.
  Possibility q = substitutePossibility(s, sigma, p);
  EXPECT_EQ(q.pProc, p.pProc);
  EXPECT_EQ(q.pSigma, p.pSigma);
  EXPECT_EQ(q.pTaus, p.pTaus);
  // pAlpha mentions both x and X, and neither is replaced.
  EXPECT_EQ(q.pAlpha, p.pAlpha);
  EXPECT_EQ(q.pRelations, List<Formula>{Formula(Relational{9, {constant(a)}})});
  EXPECT_EQ(q.pFlic, (Flic{Mapping(Rcv{50, ab, k}), Mapping(Rcv{51, Var(x), k})}));
  // The inner parentheses hide the commas from the EXPECT_EQ macro, which would otherwise split
  // its arguments there; braces alone do not prevent that.
  EXPECT_EQ(q.pDiseqs, List<Disequality>{(Disequality{{}, {{ab, constant(a)}}})});
  EXPECT_EQ(q.pDelta, Memory{(MemoryUpdate{60, Var(x), ab})});
}

TEST_F(ProcessSubstitution, EndedPossibilityChangesOnlyRelationsAndDiseqs) {
  Possibility p = initialState().possibilities[0];
  p.pRelations = List<Formula>{Formula(Relational{9, {Var(x)}})};
  p.pDiseqs = List<Disequality>{Disequality{{}, {{Var(x), constant(b)}}}};
  Possibility q = substitutePossibility(s, sigma, p);
  // Copying p and changing two fields means the comparison below also covers the fields that must
  // stay.
  Possibility expected = p;
  expected.pRelations = List<Formula>{Formula(Relational{9, {constant(a)}})};
  expected.pDiseqs = List<Disequality>{Disequality{{}, {{constant(a), constant(b)}}}};
  EXPECT_EQ(q, expected);
}

TEST(LetIn, ReleasedFormulaReceivesTheBinding) {
  RightProcess p = Release{Mode::Star, Equality{Var(x), constant(a)}, Nil{}};
  // Unlike substituteRightProcess, which leaves a privacy variable in a released formula,
  // letInRightProcess replaces x there.
  EXPECT_EQ(letInRightProcess(x, Var(Y), p), RightProcess(Release{Mode::Star, Equality{Var(Y), constant(a)}, Nil{}}));
  // Replacing x by itself changes nothing, so the node is shared.
  EXPECT_TRUE(letInRightProcess(x, Var(x), p).sameNode(p));
}

TEST(LetIn, TryKeepsItsBinder) {
  LeftProcess body = New{{}, Send{Var(x), Nil{}}};
  // x is both the binder of Try and the variable being replaced. The binder stays, while the
  // arguments, the condition and all branches receive b.
  LeftProcess p = Try{x, 70, {Var(x)}, If{Equality{Var(x), constant(a)}, body, body}, body};
  LeftProcess replaced = New{{}, Send{constant(b), Nil{}}};
  EXPECT_EQ(letInLeftProcess(x, constant(b), p),
            LeftProcess(Try{x, 70, {constant(b)}, If{Equality{constant(b), constant(a)}, replaced, replaced},
                            replaced}));
}

}  // namespace
}  // namespace tarvik
