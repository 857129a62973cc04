#include "verification/Verification.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "frontend/ParserTreiber.h"
#include "frontend/TarvikLexer.h"
#include "frontend/TarvikParser.h"
#include "model/Pretty.h"
#include "model/Signature.h"
#include "model/State.h"
#include "verification/Solver.h"
#include "TestSupport.h"

namespace tarvik {
namespace {

using testsupport::fatalMessage;

bool endsWith(const std::string& text, const std::string& end) {
  // The length is compared first, since the unsigned difference would wrap around for a text
  // shorter than the ending.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A constant is a function symbol applied to no arguments, so c(13) appears in messages as Comp 13
// [].
Term c(Id id) { return Comp(id, {}); }
Formula eq(Term left, Term right) { return Equality{std::move(left), std::move(right)}; }
Formula neg(Formula f) { return Neg{std::move(f)}; }
Formula conj(Formula left, Formula right) { return And{std::move(left), std::move(right)}; }
Formula rel(Id r, std::vector<Term> args) { return Relational{r, std::move(args)}; }
const Formula top = Top{};
constexpr Id gammaId = 0;  // the built-in signature registers gamma first
// This id and the next follow from the order of the built-in signature too. They reappear in
// expected messages, for example as Comp 10 [...].
constexpr Id pairId = 10;
constexpr Id cryptId = 1;
Term gammaOf(Term t) { return Comp(gammaId, {std::move(t)}); }

// The built-in signature, to which each test adds its own names.
class Names {
 public:
  // The ids handed out after the built-in signature begin at 13, on which the numbers in the
  // fixtures below rest.
  Names() { state = stdOps()(initialState())[0].second; }
  // Registering is a step on the state with one result of interest, the first. The new state must
  // be kept, or the next name would be registered without this one.
  Id add(const std::string& name, Symbol symbol) {
    auto all = registerName(name, std::move(symbol))(state);
    state = all[0].second;
    return all[0].first;
  }
  // Fixtures copy this state and then change their copy. Copying the whole Names object instead
  // lets a test go on adding names without touching the fixture's numbering.
  State state;
};

// Starts from the possibility of the initial state, so the fields not set here keep their initial
// values. Leaving alpha at ⊤ makes the possibility an unreleased one.
Possibility possibility(Substitution sigma, Formula alpha = top) {
  Possibility p = initialState().possibilities[0];
  p.pSigma = std::move(sigma);
  p.pAlpha = std::move(alpha);
  return p;
}

Substitution bind(Id x, Term t) { return Substitution{}.insert(x, std::move(t)); }

// The SMT-LIB text of a term, with predicates numbered by first use.
std::string smt(const BoolTerm& term) { return smtLibTerm(term, problemPredicates(SmtProblem{{}, {term}})); }

// ===========================================================================
// Solver terms and scripts
// ===========================================================================

TEST(SmtScript, WithoutUniversalSymbolsEachAssertionStandsAlone) {
  SmtProblem p;
  IntTerm a = addSymbol(p, "a", Quantifier::Exists);
  IntTerm b = addSymbol(p, "gamma(x3)", Quantifier::Exists);
  // Six assertions go in and four are printed: distinct over a single term says nothing, and
  // neither does true. Predicates are numbered as they first occur, so knows is p0, flag p1 and
  // trusted p2, and the last assertion uses p0 again.
  p.assertions = {smtDistinct({a}), smtEquals(a, b), smtTrue(),
                  smtOr(smtPredicate("knows", {a, b}), smtNot(smtPredicate("flag", {}))),
                  smtPredicate("trusted", {b}), smtPredicate("knows", {b, a})};
  // Symbols are printed by number, because a name such as gamma(x3) is not a plain SMT-LIB symbol.
  // The script asks for the model since there are predicates with arguments; values of the symbols
  // come from get-value.
  EXPECT_EQ(smtLibScript(p),
            "(set-option :produce-models true)\n"
            "(declare-fun s0 () Int)\n"
            "(declare-fun s1 () Int)\n"
            "(declare-fun p0 (Int Int) Bool)\n"
            "(declare-fun p1 () Bool)\n"
            "(declare-fun p2 (Int) Bool)\n"
            "(assert (= s0 s1))\n"
            "(assert (or (p0 s0 s1) (not p1)))\n"
            "(assert (p2 s1))\n"
            "(assert (p0 s1 s0))\n"
            "(check-sat)\n"
            "(get-value (s0 s1))\n"
            "(get-model)\n");
}

TEST(SmtScript, UniversalSymbolsBindAllAssertionsInOneQuantifier) {
  SmtProblem p;
  IntTerm a = addSymbol(p, "a", Quantifier::Exists);
  IntTerm b = addSymbol(p, "b", Quantifier::Exists);
  IntTerm y = addSymbol(p, "y", Quantifier::Forall);
  IntTerm z = addSymbol(p, "z", Quantifier::Forall);
  // The true in the middle is dropped, and the other two are joined under one quantifier. It binds
  // z too, although no assertion uses it.
  p.assertions = {smtDistinct({a, b}), smtTrue(), smtOr(smtNot(smtEquals(a, y)), smtPredicate("q", {}))};
  // The one predicate has no arguments, so there is no get-model at the end. get-value asks for s0
  // and s1 alone, since the bound s2 and s3 have no value outside the quantifier.
  EXPECT_EQ(smtLibScript(p),
            "(set-option :produce-models true)\n"
            "(declare-fun s0 () Int)\n"
            "(declare-fun s1 () Int)\n"
            "(declare-fun p0 () Bool)\n"
            "(assert (forall ((s2 Int) (s3 Int)) (and (distinct s0 s1) (or (not (= s0 s2)) p0))))\n"
            "(check-sat)\n"
            "(get-value (s0 s1))\n");
  // One assertion stands without a conjunction; nothing existential, nothing to ask.
  SmtProblem only;
  // Universal symbols share the numbering with the existential ones, so the first symbol of this
  // problem is s0 although it is bound.
  IntTerm u = addSymbol(only, "u", Quantifier::Forall);
  only.assertions = {smtEquals(u, u)};
  EXPECT_EQ(smtLibScript(only),
            "(set-option :produce-models true)\n"
            "(assert (forall ((s0 Int)) (= s0 s0)))\n"
            "(check-sat)\n");
  (void)z;
}

TEST(SmtScript, DeepTermsPrintWithoutRecursion) {
  SmtProblem p;
  IntTerm a = addSymbol(p, "a", Quantifier::Exists);
  BoolTerm deep = smtEquals(a, a);
  // Builds 100000 nested negations; printing them with one call per level could run out of stack.
  for (int i = 0; i < 100000; ++i) deep = smtNot(deep);
  std::vector<BoolTerm> many(100000, smtEquals(a, a));
  std::string text = smt(smtAnd(deep, smtAndAll(many)));
  EXPECT_EQ(text.substr(0, 15), "(and (not (not ");
  // The outer "(and", blank and bracket take 7 characters. Each negation adds 6 around the
  // innermost equation of 9. The 100000 equations are joined by 99999 binary conjunctions of 7
  // each, which shows that smtAndAll nests pairs.
  EXPECT_EQ(text.size(), 7 + (100000u * 6 + 9) + (99999u * 7 + 100000u * 9));
}

// ===========================================================================
// Formula and term encoding
// ===========================================================================

// a 13, b 14, k 15, r (arity 2) 16, q (arity 0) 17, t (arity 1) 18, u (no
// fixed interpretation, arity 1) 19, x3 a privacy variable 20, X an
// intruder variable 21.
class Encoding : public ::testing::Test {
 protected:
  // The order of these calls fixes the ids listed above and with them the expected messages.
  Encoding() {
    a = n.add("a", Fun{0});
    b = n.add("b", Fun{0});
    k = n.add("k", Fun{0});
    r = n.add("r", Rel{2});
    q = n.add("q", Rel{0});
    t = n.add("t", Rel{1});
    u = n.add("u", Rel{1});
    x = n.add("x3", Pvar{{a, b}});
    X = n.add("X", Ivar{});
    s = n.state;
    // The fixed relations cover the edge cases: r has a tuple that fits and one that is too short,
    // q has the empty tuple and so holds, t has no tuple and so never holds. u gets no entry at
    // all, which is different from an empty one.
    s.gamma0 = s.gamma0.insert(r, {{c(a), c(b)}, {c(b)}}).insert(q, {{}}).insert(t, {});
    // gamma of a constant is the constant's own symbol, while gamma(x3) has a symbol apart from
    // x3. k, X and composed terms are left out on purpose, so that looking them up fails.
    goal = TermMap{}
               .insert(Var(x), sx)
               .insert(c(a), sa)
               .insert(c(b), sb)
               .insert(gammaOf(c(a)), sa)
               .insert(gammaOf(c(b)), sb)
               .insert(gammaOf(Var(x)), sgx);
    // Reads x3 itself as its concrete value s3, whereas the goal map reads it as s2.
    concrete = TermMap{}.insert(Var(x), sgx).insert(c(a), sa).insert(c(b), sb);
  }
  Names n;
  Id a, b, k, r, q, t, u, x, X;
  State s;
  // The numbers are the ones that show up as s0 to s3 in the expected texts.
  IntTerm sa{"a", 0}, sb{"b", 1}, sx{"x3", 2}, sgx{"gamma(x3)", 3};
  TermMap goal, concrete;
};

TEST_F(Encoding, FormulasWithUninterpretedRelations) {
  struct Case {
    Formula formula;
    std::string text;
  };
  const std::vector<Case> cases = {
      {top, "true"},
      {neg(top), "(not true)"},
      {eq(c(a), Var(x)), "(= s0 s2)"},
      {eq(gammaOf(c(a)), c(a)), "(= s0 s0)"},
      {eq(gammaOf(Var(x)), c(b)), "(= s3 s1)"},
      {rel(r, {Var(x), c(a)}), "(p0 s2 s0)"},
      {rel(q, {}), "p0"},
      {conj(neg(eq(c(a), c(b))), rel(r, {c(a), gammaOf(Var(x))})), "(and (not (= s0 s1)) (p0 s0 s3))"},
      {neg(conj(neg(rel(t, {c(b)})), neg(rel(q, {})))), "(not (and (not (p0 s1)) (not p1)))"},
      {rel(r, std::vector<Term>(7, c(a))), "(p0 s0 s0 s0 s0 s0 s0 s0)"},
  };
  // The numbering starts afresh for each case, so r and q can both appear as p0. In the case with
  // t and q together, t comes first and is p0, and q is p1.
  for (const Case& k : cases) EXPECT_EQ(smt(formulaSBool(s, goal, k.formula)), k.text);
  // Predicates carry the relation's name.
  EXPECT_EQ(formulaSBool(s, goal, rel(r, {Var(x), c(a)})), smtPredicate("r", {sx, sa}));
  EXPECT_EQ(formulaSBool(s, goal, rel(q, {})), smtPredicate("q", {}));
}

TEST_F(Encoding, TermsOutsideTheMapStopTheRun) {
  // The map is printed in term order and not in the order of insertion: variables first, then
  // composed terms by id and arguments. That is why gamma, with id 0, comes before the constants
  // 13 and 14.
  const std::string goalText =
      "fromList [(Var 20,x3),(Comp 0 [Var 20],gamma(x3)),(Comp 0 [Comp 13 []],a),(Comp 0 [Comp 14 []],b),"
      "(Comp 13 [],a),(Comp 14 [],b)]";
  // Terms are looked up as a whole. a and b have symbols, but the pair of them has none, and it is
  // not taken apart.
  EXPECT_EQ(fatalMessage([&] { formulaSBool(s, goal, eq(Comp(pairId, {c(a), c(b)}), c(k))); }),
            "The key Comp 10 [Comp 13 [],Comp 14 []] is not in the map " + goalText);
  // The left side is encoded first.
  EXPECT_EQ(fatalMessage([&] { formulaSBool(s, goal, eq(Var(X), c(k))); }),
            "The key Var 21 is not in the map " + goalText);
  // The map has gamma of a and not gamma of gamma of a, so the key in the message is the outer
  // term.
  EXPECT_EQ(fatalMessage([&] { formulaSBool(s, goal, eq(gammaOf(gammaOf(c(a))), c(a))); }),
            "The key Comp 0 [Comp 0 [Comp 13 []]] is not in the map " + goalText);
  // The concrete map reads a variable as its value and knows no gamma.
  EXPECT_EQ(smt(formulaSBoolInterpreted(concrete, {}, eq(Var(x), c(a)))), "(= s3 s0)");
  EXPECT_EQ(fatalMessage([&] { formulaSBoolInterpreted(concrete, {}, eq(gammaOf(Var(x)), c(a))); }),
            "The key Comp 0 [Var 20] is not in the map fromList [(Var 20,gamma(x3)),(Comp 13 [],a),(Comp 14 [],b)]");
}

TEST_F(Encoding, RelationsOfEightArgumentsAreRefused) {
  // The number of arguments given is what counts here, not the declared arity of r, which is 2.
  EXPECT_EQ(fatalMessage([&] { formulaSBool(s, goal, rel(r, std::vector<Term>(8, c(a)))); }),
            "Verification.applyRelation");
  EXPECT_EQ(fatalMessage([&] { applyRelation("r", std::vector<IntTerm>(8, sa)); }), "Verification.applyRelation");
  // Seven is the largest number of arguments that is accepted.
  EXPECT_EQ(applyRelation("r", std::vector<IntTerm>(7, sa)), smtPredicate("r", std::vector<IntTerm>(7, sa)));
}

TEST_F(Encoding, FixedRelationsHoldExactlyOfTheirTuples) {
  // The tuples are read with the goal map and the arguments of the formula with the concrete one.
  // In r(x3, a), the tuple (a, b) therefore gives a = gamma(x3), which is s0 = s3, and b = a,
  // which is s1 = s0.
  const RelationMap relations = gamma0Relations(s, goal);
  struct Case {
    Formula formula;
    std::string text;
  };
  // A relation becomes a disjunction over its tuples that ends in false, and a tuple a conjunction
  // over its places that ends in true. So q with its empty tuple gives "(or true false)" and t
  // without tuples gives just "false". The limit of seven arguments does not apply here, as t with
  // eight shows.
  const std::vector<Case> cases = {
      {top, "true"},
      {neg(top), "(not true)"},
      // (a, b) is compared argument by argument; (b) has the wrong length.
      {rel(r, {Var(x), c(a)}), "(or (and (= s0 s3) (and (= s1 s0) true)) (or false false))"},
      {rel(q, {}), "(or true false)"},
      {rel(t, {c(a)}), "false"},
      {rel(t, std::vector<Term>(8, c(a))), "false"},
      {conj(rel(t, {Var(x)}), neg(eq(Var(x), c(b)))), "(and false (not (= s3 s1)))"},
  };
  for (const Case& k : cases) EXPECT_EQ(smt(formulaSBoolInterpreted(concrete, relations, k.formula)), k.text);
  // A relation without an entry in gamma0 stops the run instead of being read as false.
  EXPECT_EQ(fatalMessage([&] { formulaSBoolInterpreted(concrete, relations, rel(u, {c(a)})); }),
            "Verification.formulaSBoolInterpreted");
}

TEST_F(Encoding, TupleTermsAreEncodedOnlyWhenTheRelationIsApplied) {
  // The goal map has no symbol for this pair, so encoding the tuple must fail at some point.
  s.gamma0 = s.gamma0.insert(u, {{Comp(pairId, {c(a), c(b)})}});
  // Building the relations goes through although the tuple of u cannot be encoded, and using t is
  // not disturbed by it. The error comes when u itself is applied.
  const RelationMap relations = gamma0Relations(s, goal);
  EXPECT_EQ(smt(formulaSBoolInterpreted(concrete, relations, rel(t, {c(a)}))), "false");
  EXPECT_EQ(fatalMessage([&] { formulaSBoolInterpreted(concrete, relations, rel(u, {c(a)})); }).substr(0, 48),
            "The key Comp 10 [Comp 13 [],Comp 14 []] is not i");
}

TEST_F(Encoding, WalksOverFormulas) {
  EXPECT_EQ(gammaName("x12"), "gamma(x12)");
  EXPECT_TRUE(containsMetaFormula(s, rel(r, {gammaOf(Var(x)), c(a)})));
  EXPECT_TRUE(containsMetaFormula(s, neg(conj(eq(c(a), c(b)), eq(Comp(pairId, {c(a), gammaOf(c(b))}), Var(x))))));
  EXPECT_FALSE(containsMetaFormula(s, eq(c(a), c(b))));
  EXPECT_FALSE(containsMetaFormula(s, top));
  // gamma is recognised as a function symbol; a variable that happens to have the same number is
  // something else.
  EXPECT_FALSE(containsMeta(s, Var(gammaId)));
  // A relation's own id is not a term.
  EXPECT_FALSE(containsMetaFormula(s, rel(gammaId, {c(a)})));

  struct Case {
    Formula formula;
    std::vector<Id> constants;
    std::vector<Id> variables;
  };
  // Constants and variables are listed from left to right with repetitions kept. Function symbols
  // with arguments, such as pair, crypt and gamma, are not constants, but what stands inside them
  // is collected.
  const std::vector<Case> cases = {
      {eq(Comp(pairId, {c(a), c(a)}), c(b)), {a, a, b}, {}},
      {eq(gammaOf(Var(x)), c(a)), {a}, {x}},
      {rel(r, {Comp(cryptId, {c(k), Comp(pairId, {c(a), Var(X)}), c(a)}), Var(x)}), {k, a, a}, {X, x}},
      {conj(neg(eq(c(b), Var(x))), conj(top, rel(q, {}))), {b}, {x}},
      {top, {}, {}},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(constantsFormula(k.formula), k.constants);
    EXPECT_EQ(varsFormula(k.formula), k.variables);
  }
  EXPECT_EQ(constants(Comp(cryptId, {c(k), Comp(pairId, {c(a), Var(X)}), c(a)})), (std::vector<Id>{k, a, a}));
}

TEST_F(Encoding, DeepFormulasAndTermsAreWalkedWithoutRecursion) {
  Term deepTerm = c(a);
  // The pairs nest to the left, so the depth of the term grows with each round.
  for (int i = 0; i < 100000; ++i) deepTerm = Comp(pairId, {deepTerm, c(b)});
  Formula deep = eq(deepTerm, gammaOf(c(k)));
  for (int i = 0; i < 100000; ++i) deep = conj(deep, neg(eq(Var(x), c(a))));
  EXPECT_TRUE(containsMetaFormula(s, deep));
  // The deep term holds 100000 times b and one a, the right side of the equation adds k, and each
  // of the 100000 conjunctions adds another a.
  EXPECT_EQ(constantsFormula(deep).size(), 100000u + 1 + 1 + 100000);
  Formula encodable = top;
  for (int i = 0; i < 100000; ++i) encodable = conj(encodable, neg(eq(Var(x), c(a))));
  // Each level adds "(and ", " (not (= s2 s0)))"; the innermost is "true".
  EXPECT_EQ(smt(formulaSBool(s, goal, encodable)).size(), 100000u * 22 + 4);
}

// ===========================================================================
// Privacy goal
// ===========================================================================

TEST(PrivacyGoal, ConstantsInOrderOfFirstOccurrence) {
  Names n;
  Id a = n.add("a", Fun{0}), b = n.add("b", Fun{0}), cc = n.add("c", Fun{0}), d = n.add("d", Fun{0}),
     e = n.add("e", Fun{0}), f = n.add("f", Fun{0});
  Id r = n.add("r", Rel{2});
  Id x = n.add("x", Pvar{{b, a}}), y = n.add("y", Pvar{{d, a}});
  State s = n.state;
  s.alphaVars = List<Id>{x};
  s.betaVars = List<Id>{y};
  // The tuples name f before e, so the place of e in the result tells whether possibilities or
  // fixed relations are read first.
  s.gamma0 = s.gamma0.insert(r, {{c(f), c(a)}, {c(e), c(f)}});
  s.possibilities = List<Possibility>{possibility(bind(x, c(e))), possibility(bind(y, c(cc)))};
  // α gives c and b, the domain of the α variable adds a, and that of the β variable adds d. The
  // possibilities add e, and the tuples of gamma0 add f last. A constant keeps the place where it
  // was first met.
  EXPECT_EQ(goalConstants(s, eq(c(cc), gammaOf(c(b)))), (std::vector<Id>{cc, b, a, d, e, f}));
  // Each tuple becomes one fact, in the order in which gamma0 holds them.
  EXPECT_EQ(gamma0Facts(s), (std::vector<Formula>{rel(r, {c(f), c(a)}), rel(r, {c(e), c(f)})}));
}

// a 13, b 14, x1 ∈ {a, b} 15 (an α variable), r (arity 2) 16 with r(a, b);
// one possibility in which x1 = a.
class GoalOfOnePossibility : public ::testing::Test {
 protected:
  GoalOfOnePossibility() {
    a = n.add("a", Fun{0});
    b = n.add("b", Fun{0});
    x = n.add("x1", Pvar{{a, b}});
    r = n.add("r", Rel{2});
    s = n.state;
    // x1 is an α variable, so its symbol is existential: the solver may choose its value.
    s.alphaVars = List<Id>{x};
    s.gamma0 = s.gamma0.insert(r, {{c(a), c(b)}});
    s.possibilities = List<Possibility>{possibility(bind(x, c(a)))};
  }
  Names n;
  Id a, b, x, r;
  State s;
};

TEST_F(GoalOfOnePossibility, ReleasedFormulaAboutConcreteValues) {
  Formula alpha = conj(eq(gammaOf(Var(x)), c(a)), rel(r, {Var(x), c(b)}));
  SmtProblem problem = abpGoal(s, alpha, getPhi(s.possibilities[0]));
  // Constants come first, then the concrete values, then the variables themselves. This order
  // gives s0 to s3 in the script below.
  EXPECT_EQ(problem.symbols, (std::vector<SymbolDeclaration>{{"a", Quantifier::Exists},
                                                             {"b", Quantifier::Exists},
                                                             {"gamma(x1)", Quantifier::Exists},
                                                             {"x1", Quantifier::Exists}}));
  // s2 is the value x1 really has and s3 the value the solver tries. A4 forces s2 = s0, so the
  // concrete value is a; A6 forbids s3 = s0, so A2 leaves s3 = s1, that is x1 = b. A5 can still
  // hold with p0 true of (b, b), since the predicate is free.
  EXPECT_EQ(smtLibScript(problem),
            "(set-option :produce-models true)\n"
            "(declare-fun s0 () Int)\n"
            "(declare-fun s1 () Int)\n"
            "(declare-fun s2 () Int)\n"
            "(declare-fun s3 () Int)\n"
            "(declare-fun p0 (Int Int) Bool)\n"
            // A1: the constants differ; A2: x1 in its domain.
            "(assert (distinct s0 s1))\n"
            "(assert (or (= s0 s3) (= s1 s3)))\n"
            // A3: its concrete value in the domain; A4: α0 and φ hold of it.
            "(assert (or (= s0 s2) (= s1 s2)))\n"
            "(assert (and (not (and (not (= s2 s0)) (not (= s2 s1)))) (= s2 s0)))\n"
            // A5: α, with r uninterpreted; A6: no possibility holds.
            "(assert (and (= s2 s0) (p0 s3 s1)))\n"
            "(assert (not (= s3 s0)))\n"
            "(check-sat)\n"
            "(get-value (s0 s1 s2 s3))\n"
            "(get-model)\n");
}

TEST_F(GoalOfOnePossibility, FixedRelationsReadTheConcreteExecution) {
  s.possibilities = List<Possibility>{[&] {
    Possibility p = possibility(bind(x, c(a)));
    // The relation is part of φ, so it appears both in the concrete execution and in the
    // description of the possibilities.
    p.pRelations = List<Formula>{rel(r, {Var(x), c(b)})};
    return p;
  }()};
  Formula alpha = eq(gammaOf(c(b)), Var(x));
  SmtProblem problem = abpGoal(s, alpha, getPhi(s.possibilities[0]));
  // Stops the test here if assertions are missing, since the lines below index up to 5.
  ASSERT_EQ(problem.assertions.size(), 6u);
  // α names b first, so b is s0 and a is s1.
  EXPECT_EQ(smt(problem.assertions[3]),
            "(and (not (and (not (= s2 s1)) (not (= s2 s0)))) "
            "(and (= s2 s1) (or (and (= s1 s2) (and (= s0 s0) true)) false)))");
  EXPECT_EQ(smt(problem.assertions[4]), "(= s0 s3)");
  // Outside the concrete execution r stays the free predicate p0, although gamma0 fixes it.
  EXPECT_EQ(smt(problem.assertions[5]), "(not (and (= s3 s1) (p0 s3 s0)))");
}

TEST_F(GoalOfOnePossibility, WithoutGammaTheConcreteExecutionIsLeftOpen) {
  // The copy goes on numbering after r, so the fixture's Names stays as it was. The tables must
  // then be taken over into s, or y would have no name and no domain there.
  Names more = n;
  Id y = more.add("y", Pvar{{a}});
  s.nameTab = more.state.nameTab;
  s.symTab = more.state.symTab;
  s.alphaVars = {};
  s.betaVars = List<Id>{y};
  // With gamma0 empty and x1 in neither variable list, b is not mentioned any more, and a remains
  // as the one constant.
  s.gamma0 = {};
  s.possibilities = List<Possibility>{possibility(bind(y, c(a)))};
  SmtProblem problem = abpGoal(s, top, getPhi(s.possibilities[0]));
  // One constant (A1 true), no α variable (A2 true), α = ⊤ (A5 true).
  EXPECT_EQ(smtLibScript(problem),
            "(set-option :produce-models true)\n"
            "(declare-fun s0 () Int)\n"
            "(declare-fun s1 () Int)\n"
            "(assert (forall ((s2 Int)) (or (not (= s0 s2)) (not (= s2 s0)))))\n"
            "(check-sat)\n"
            "(get-value (s0 s1))\n");
  EXPECT_EQ(problem.symbols[1], (SymbolDeclaration{"gamma(y)", Quantifier::Exists}));
}

TEST_F(GoalOfOnePossibility, EmptyDomainOfAnAlphaVariableMakesTheGoalFalse) {
  Names more = n;
  Id z = more.add("z", Pvar{{}});
  s.nameTab = more.state.nameTab;
  s.symTab = more.state.symTab;
  s.alphaVars = List<Id>{z, x};
  SmtProblem problem = abpGoal(s, top, getPhi(s.possibilities[0]));
  // A disjunction over an empty domain is false, which no choice of values can repair. Before x1
  // come the two constants, two concrete values and z, so x1 is s5.
  EXPECT_EQ(smt(problem.assertions[1]), "(and false (or (= s0 s5) (= s1 s5)))");
}

TEST_F(GoalOfOnePossibility, TermsOutsideTheGoalStopTheRun) {
  Formula alpha = eq(Comp(pairId, {c(a), c(b)}), c(a));
  // The message goes on with the whole map; the comparison stops before it.
  EXPECT_EQ(fatalMessage([&] { abpGoal(s, alpha, getPhi(s.possibilities[0])); }).substr(0, 56),
            "The key Comp 10 [Comp 13 [],Comp 14 []] is not in the ma");
  // A relation of the concrete execution without fixed interpretation.
  Names more = n;
  Id u = more.add("u", Rel{1});
  s.nameTab = more.state.nameTab;
  Possibility p = possibility(bind(x, c(a)));
  // u is registered as a relation but has no entry in gamma0.
  p.pRelations = List<Formula>{rel(u, {c(a)})};
  // α has to mention gamma here. Without it the concrete execution is not encoded, and the
  // relation would not be looked up.
  EXPECT_EQ(fatalMessage([&] { abpGoal(s, eq(gammaOf(Var(x)), c(a)), getPhi(p)); }),
            "Verification.formulaSBoolInterpreted");
}

// ===========================================================================
// Violation report
// ===========================================================================

const RelationTable exampleTable{"r", 2, PointTable{{{{0, -1}, true}}, false}};

TEST(SatModelText, EntriesAndTablesAlign) {
  SatModel example{{{"a", 0}, {"b", 1}, {"gamma(x1)", 0}, {"x1", 1}}, {exampleTable}};
  // Names are padded to the longest one. In the table, negative arguments are put in brackets, and
  // True gets a blank so that it is as wide as False.
  EXPECT_EQ(prettySatModel(example),
            "Satisfiable. Model:\n"
            "  a         = 0 :: Integer\n"
            "  b         = 1 :: Integer\n"
            "  gamma(x1) = 0 :: Integer\n"
            "  x1        = 1 :: Integer\n"
            "\n"
            "  r :: Integer -> Integer -> Bool\n"
            "  r 0 (-1) = True \n"
            "  r _ _    = False");
  // Values are aligned to the right, with the minus sign counted in the width: 7 gets a blank in
  // front, while -3 and 12 are equally wide.
  EXPECT_EQ(prettySatModel({{{"ann", -3}, {"bob", 12}, {"x", 7}}, {}}),
            "Satisfiable. Model:\n"
            "  ann = -3 :: Integer\n"
            "  bob = 12 :: Integer\n"
            "  x   =  7 :: Integer");
  EXPECT_EQ(prettySatModel({{{"m", -1}, {"n", 12}}, {}}),
            "Satisfiable. Model:\n"
            "  m = -1 :: Integer\n"
            "  n = 12 :: Integer");
  // With nothing to show, the heading about the model is left out as well.
  EXPECT_EQ(prettySatModel({}), "Satisfiable");
}

TEST(SatModelText, TablesWithoutEntries) {
  // A table without points prints its default row alone. No False stands below it, so True is not
  // padded.
  RelationTable allTrue{"trusted", 1, PointTable{{}, true}};
  // The default is true and the listed points are the exceptions. Each argument column has its own
  // width, and the third is set by (-30) with its brackets.
  RelationTable wide{"knows", 3, PointTable{{{{10, 2, -30}, false}, {{1, 20, 3}, false}}, true}};
  // A definition that was not turned into points is printed as the solver wrote it, with the
  // solver's own parameter names.
  RelationTable opaque{"odd", 2, SolverDefinition{{"x!0", "x!1"}, "(and (= x!0 0) (not (= x!1 0)))"}};
  // Tables are printed in the order given, with an empty line between them but none before the
  // first when there are no entries.
  EXPECT_EQ(prettySatModel({{}, {wide, allTrue, opaque}}),
            "Satisfiable. Model:\n"
            "  knows :: Integer -> Integer -> Integer -> Bool\n"
            "  knows 10 2  (-30) = False\n"
            "  knows 1  20 3     = False\n"
            "  knows _  _  _     = True \n"
            "\n"
            "  trusted :: Integer -> Bool\n"
            "  trusted _ = True\n"
            "\n"
            "  odd :: Integer -> Integer -> Bool\n"
            "  odd x!0 x!1 = (and (= x!0 0) (not (= x!1 0)))");
}

TEST_F(GoalOfOnePossibility, ReportOfAViolationAboutConcreteValues) {
  Formula alpha = eq(gammaOf(Var(x)), c(a));
  // The report turns numbers back into constants: 0 is a and 1 is b, so gamma(x1) = 0 reads as a
  // and x1 = 1 as b.
  SatModel model{{{"a", 0}, {"b", 1}, {"gamma(x1)", 0}, {"x1", 1}}, {exampleTable}};
  EXPECT_EQ(displayViolation(s, alpha, model),
            "alpha = x1∈{a,b}∧(gamma(x1)=a)"
            "\nbeta_0 = x1=a"
            "\n(alpha, beta_0)-privacy does not hold for the concrete execution where: gamma(x1)=a"
            "\nModel found: x1=b"
            "\nState: " +
                prettyState(s) +
                "\nSatResult: Satisfiable. Model:\n"
                "  a         = 0 :: Integer\n"
                "  b         = 1 :: Integer\n"
                "  gamma(x1) = 0 :: Integer\n"
                "  x1        = 1 :: Integer\n"
                "\n"
                "  r :: Integer -> Integer -> Bool\n"
                "  r 0 (-1) = True \n"
                "  r _ _    = False");
}

TEST_F(GoalOfOnePossibility, ReportWithoutGammaNeverReadsConcreteValues) {
  // gamma(x1) = 7 is no constant's value; it is not looked up.
  SatModel model{{{"a", 0}, {"b", 1}, {"gamma(x1)", 7}, {"x1", 1}}, {}};
  std::string report = displayViolation(s, top, model);
  // The text is cut before the state, whose printed form is not the subject of this test.
  EXPECT_EQ(report.substr(0, report.find("\nState: ")),
            "alpha = x1∈{a,b}"
            "\nbeta_0 = x1=a"
            "\n(alpha, beta_0)-privacy does not hold."
            "\nModel found: x1=b");
  EXPECT_NE(report.find("\nSatResult: Satisfiable. Model:\n  a         = 0 :: Integer\n"), std::string::npos);
  // With gamma in α it is looked up, and fails.
  EXPECT_EQ(fatalMessage([&] { displayViolation(s, eq(gammaOf(c(a)), c(a)), model); }),
            "The key 7 :: Integer is not in the map fromList [(0 :: Integer,\"a\"),(1 :: Integer,\"b\")]");
}

TEST_F(GoalOfOnePossibility, ReportSectionsAtTheirEdges) {
  Names more = n;
  Id x10 = more.add("x10", Pvar{{a, b}});
  Id x2 = more.add("x2", Pvar{{a, b}});
  State three = s;
  three.nameTab = more.state.nameTab;
  three.symTab = more.state.symTab;
  // The α line follows the order of this list, x2 before x10. The lines with values sort by name
  // instead, where x10 comes before x2 because 1 is smaller than 2 as a character.
  three.alphaVars = List<Id>{x2, x10};
  three.possibilities = {};
  // Names sort as text, upper case first; equal values name the same constant.
  SatModel model{{{"a", 5}, {"b", -2}, {"gamma(x10)", 5}, {"gamma(x2)", -2}, {"x2", 5}, {"x10", 5}}, {}};
  std::string report = displayViolation(three, eq(Var(x2), gammaOf(Var(x10))), model);
  EXPECT_EQ(report.substr(0, report.find("\nState: ")),
            "alpha = x2∈{a,b}∧x10∈{a,b}∧(x2=gamma(x10))"
            "\nbeta_0 = "
            "\n(alpha, beta_0)-privacy does not hold for the concrete execution where: gamma(x10)=a∧gamma(x2)=b"
            "\nModel found: x10=a∧x2=a");

  // No α variables, α not ⊤, α mentions gamma, no privacy variables at all.
  State none = s;
  none.alphaVars = {};
  std::string bare = displayViolation(none, eq(gammaOf(c(a)), c(b)), SatModel{{{"a", 0}, {"b", 1}}, {}});
  // The 8 is the length of the marker, newline included. Keeping the marker in the compared text
  // shows that nothing stands between the empty model line and it.
  EXPECT_EQ(bare.substr(0, bare.find("\nState: ") + 8),
            "alpha = ∧(gamma(a)=b)"
            "\nbeta_0 = x1=a"
            "\n(alpha, beta_0)-privacy does not hold for the concrete execution where: "
            "\nModel found: "
            "\nState: ");
  EXPECT_TRUE(endsWith(bare, "\nSatResult: Satisfiable. Model:\n  a = 0 :: Integer\n  b = 1 :: Integer"));
  // An empty model leaves the single word Satisfiable at the end of the report.
  EXPECT_TRUE(endsWith(displayViolation(none, top, SatModel{}), "\nState: " + prettyState(none) + "\nSatResult: Satisfiable"));
}

// ===========================================================================
// Reading the solver's answers
// ===========================================================================

class Answers : public ::testing::Test {
 protected:
  // a is s0, gamma(x1) is s1 and y is s2. The predicates count by first use: r is p0, q is p1,
  // knows is p2 and ask is p3. Since y is universal, answers give values for s0 and s1 only.
  Answers() {
    IntTerm a = addSymbol(problem, "a", Quantifier::Exists);
    IntTerm x = addSymbol(problem, "gamma(x1)", Quantifier::Exists);
    IntTerm y = addSymbol(problem, "y", Quantifier::Forall);
    problem.assertions = {smtOr(smtPredicate("r", {a, y}), smtPredicate("q", {})), smtPredicate("knows", {x}),
                          smtPredicate("ask", {a, x, y})};
  }
  SmtProblem problem;
};

TEST_F(Answers, VerdictsOtherThanSat) {
  // The script's later queries fail after these verdicts; that is expected.
  EXPECT_EQ(readSolverAnswer(problem, "unsat\n(error \"line 9 column 10: model is not available\")\n").status,
            SatStatus::Unsat);
  EXPECT_EQ(readSolverAnswer(problem, "unknown\n(error \"model is not available\")\n").status, SatStatus::Unknown);
}

TEST_F(Answers, AnythingButAVerdictFirstStopsTheRun) {
  // A complete and well-formed rest, so that a refusal in the cases below is due to what stands
  // before it.
  const std::string model = "((s0 3) (s1 0))\n()\n";
  const std::string reported = "The SMT solver z3 reported an error: ";
  const std::string s9 = "line 3 column 8: unknown constant s9";
  const std::string unreadable = "Unreadable answer from the SMT solver z3: ";
  struct Case {
    std::string output, message;
  };
  // In error texts a doubled quote stands for one quote, as SMT-LIB writes it. Quoted output is
  // kept to one line: tabs and newlines become blanks, and other bytes outside printable ASCII are
  // written as hexadecimal escapes. Output made of white space alone counts as no answer. A
  // verdict word must stand by itself, so "(sat)" is not one, nor is a sat that follows some other
  // word.
  const std::vector<Case> cases = {
      // An error before the verdict: the verdict is not about the problem.
      {"(error \"" + s9 + "\")\n", reported + s9},
      {"(error \"" + s9 + "\")\nunsat\n", reported + s9},
      {"(error \"" + s9 + "\")\nsat\n" + model, reported + s9},
      {"(error \"say \"\"no\"\"\")\nunsat\n", reported + "say \"no\""},
      {"(error unexpected (input))\n", reported + "unexpected (input)"},
      {"(error \"two\nlines\x1b[0m\")\n", reported + "two lines\\x1b[0m"},
      {"", "The SMT solver z3 gave no answer."},
      {" \n\r\n", "The SMT solver z3 gave no answer."},
      {"Segmentation fault\n", unreadable + "Segmentation fault "},
      {"Segmentation fault? maybe\nunsat\n", unreadable + "Segmentation fault? maybe unsat "},
      {"success\nsat\n" + model, unreadable + "success sat ((s0 3) (s1 0)) () "},
      {"(sat)\n", unreadable + "(sat) "},
      {"sat\x7f\xc3\xa9\tunsat", unreadable + "sat\\x7f\\xc3\\xa9 unsat"},
      // Only the beginning of a long answer is quoted.
      {std::string(300, 'x') + "\nunsat\n", unreadable + std::string(200, 'x') + "..."},
  };
  // k.output is added to the failure message, as the expected text alone does not tell which case
  // broke.
  for (const Case& k : cases)
    EXPECT_EQ(fatalMessage([&] { readSolverAnswer(problem, k.output); }), k.message) << k.output;
}

TEST_F(Answers, SatAnswerWithModel) {
  // The model lists its definitions in a mixed order, repeats a constant, includes a predicate
  // without arguments and puts one name between bars. The reader has to cope with all of these.
  const std::string output =
      "sat\n((s0 3)\n (s1 (- 12)))\n(\n"
      "  (define-fun s1 () Int\n    (- 12))\n"
      "  (define-fun p3 ((x!0 Int) (x!1 Int) (x!2 Int)) Bool\n    (and (= x!0 3) (not (= x!1 0))))\n"
      "  (define-fun p0 ((x!0 Int) (x!1 Int)) Bool\n    (and (= x!0 3) (= (- 1) x!1)))\n"
      "  (define-fun p1 () Bool\n    true)\n"
      "  (define-fun |p2| ((x!0 Int)) Bool\n    (not (= x!0 (- 12))))\n"
      ")\n";
  SolverAnswer answer = readSolverAnswer(problem, output);
  EXPECT_EQ(answer.status, SatStatus::Sat);
  // Values come under the names of the symbols, in the order in which the symbols were added, and
  // (- 12) is read as -12.
  EXPECT_EQ(answer.model.entries, (std::vector<ModelEntry>{{"a", 3}, {"gamma(x1)", -12}}));
  // Tables are sorted by relation name, not by the solver's order, and q has none because it takes
  // no arguments. For knows, the negated point gives the default true with -12 as the exception.
  // In r, an equation with the number on the left is read as well. ask mixes an equation with a
  // negated one and is kept as text.
  EXPECT_EQ(answer.model.tables,
            (std::vector<RelationTable>{
                {"ask", 3, SolverDefinition{{"x!0", "x!1", "x!2"}, "(and (= x!0 3) (not (= x!1 0)))"}},
                {"knows", 1, PointTable{{{{-12}, false}}, true}},
                {"r", 2, PointTable{{{{3, -1}, true}}, false}}}));
}

TEST_F(Answers, SatAnswerWithoutReadableModel) {
  // After sat, an error does stop the run, unlike after unsat or unknown, since the values are
  // needed for the report.
  EXPECT_EQ(fatalMessage([&] { readSolverAnswer(problem, "sat\n(error \"no model\")\n"); }),
            "The SMT solver z3 reported an error: no model");
  EXPECT_EQ(fatalMessage([&] { readSolverAnswer(problem, "sat\n((s0 3) (s1 0))\n(error \"no model\")\n"); }),
            "The SMT solver z3 reported an error: no model");
  // s9 is no symbol of this problem, so its value cannot be assigned to a name.
  EXPECT_EQ(fatalMessage([&] { readSolverAnswer(problem, "sat\n((s0 3) (s9 1))\n()\n"); }),
            "Unreadable answer from the SMT solver z3: sat ((s0 3) (s9 1)) () ");
  // Here x stands where a number is needed, and the list is not closed.
  EXPECT_EQ(fatalMessage([&] { readSolverAnswer(problem, "sat\n((s0 3) (s1 x)\n"); }),
            "Unreadable answer from the SMT solver z3: sat ((s0 3) (s1 x) ");
  // Nothing to ask: the answer is complete without a model.
  SmtProblem bare;
  // No symbols and no predicate with arguments: the script asks neither for values nor for the
  // model, so sat is the whole answer.
  bare.assertions = {smtPredicate("q", {})};
  EXPECT_EQ(readSolverAnswer(bare, "sat\n"), (SolverAnswer{SatStatus::Sat, {}}));
}

TEST_F(Answers, ModelValuesOfAnySize) {
  // Thirty digits do not fit into a 64-bit integer, so values have to be kept as decimal text.
  const std::string big = "123456789012345678901234567890";
  const std::string output = "sat\n((s0 " + big + ")\n (s1 (- " + big + "0)))\n(\n" +
                             "  (define-fun p0 ((x!0 Int) (x!1 Int)) Bool\n    (and (= x!0 " + big + ") (= x!1 (- " +
                             big + "))))\n)\n";
  SolverAnswer answer = readSolverAnswer(problem, output);
  ASSERT_EQ(answer.model.entries.size(), 2u);
  EXPECT_EQ(answer.model.entries[0].value.decimal, big);
  EXPECT_EQ(answer.model.entries[1].value.decimal, "-" + big + "0");
  // The answer defines p0 alone. Relations the solver leaves out get no table and are not an
  // error.
  ASSERT_EQ(answer.model.tables.size(), 1u);
  // The second value has a sign and 31 digits, 32 characters against 30, hence two more blanks
  // before the first. In the table, the second column is as wide as the number with sign and
  // brackets, so the underscore is followed by three more blanks than digits minus one.
  EXPECT_EQ(prettySatModel(answer.model),
            "Satisfiable. Model:\n"
            "  a         =   " + big + " :: Integer\n"
            "  gamma(x1) = -" + big + "0 :: Integer\n"
            "\n"
            "  r :: Integer -> Integer -> Bool\n"
            "  r " + big + " (-" + big + ") = True \n"
            "  r _" + std::string(big.size() - 1, ' ') + " _" + std::string(big.size() + 2, ' ') + " = False");
}

TEST(SmtIntegers, ReadAndOrderedByValue) {
  // Returns an optional: text that is not a number gives no value, and the successful cases below
  // dereference it directly.
  auto read = [](const char* text) { return SmtInteger::fromText(text); };
  EXPECT_EQ(read("0")->decimal, "0");
  // Leading zeros and a minus before zero are removed, so equal numbers have equal text.
  EXPECT_EQ(read("-0")->decimal, "0");
  EXPECT_EQ(read("007")->decimal, "7");
  EXPECT_EQ(read("-0012")->decimal, "-12");
  EXPECT_EQ(read("99999999999999999999999")->decimal, "99999999999999999999999");
  // These are refused as a whole; a number with something before or after it, such as 1a, is not
  // read up to that point.
  for (const char* bad : {"", "-", "+1", "1a", " 1", "--1", "1-"}) EXPECT_FALSE(read(bad).has_value()) << bad;
  EXPECT_EQ(SmtInteger(-42).decimal, "-42");
  EXPECT_EQ(SmtInteger(-42).negated(), SmtInteger(42));
  EXPECT_EQ(SmtInteger(0).negated(), SmtInteger(0));
  // Ascending by value, whatever the length of the text.
  const std::vector<SmtInteger> ascending = {*read("-100000000000000000000"), *read("-99999999999999999999"),
                                             -12, -3, 0, 2, 10, *read("99999999999999999999"),
                                             *read("100000000000000000000")};
  // Compares each pair in both directions and each value with itself, so less, equal and greater
  // are all covered.
  for (std::size_t i = 0; i < ascending.size(); ++i)
    for (std::size_t j = 0; j < ascending.size(); ++j)
      EXPECT_EQ(ascending[i] <=> ascending[j], i <=> j) << ascending[i].decimal << " " << ascending[j].decimal;
}

TEST(RelationInterpretation, PointsAndDefault) {
  using Interpretation = std::variant<PointTable, SolverDefinition>;
  const std::vector<std::string> one{"x!0"}, two{"x!0", "x!1"};
  struct Case {
    std::vector<std::string> params;
    std::string body;
    Interpretation expected;
  };
  // A conjunction that equates every parameter with a number is a point, in whatever order the
  // parameters come. A negated point gives the default true, an ite chain gives its points with
  // their values and its last branch as default, and a disjunction gives true points with default
  // false. A name bound by let is resolved. Bodies of another shape, such as one that negates a
  // single parameter's equation, uses <=, calls helper functions or compares two parameters, stay
  // as text.
  const std::vector<Case> cases = {
      {two, "(and (= x!0 0) (= x!1 (- 1)))", PointTable{{{{0, -1}, true}}, false}},
      {one, "(not (= x!0 0))", PointTable{{{{0}, false}}, true}},
      {one, "true", PointTable{{}, true}},
      {two, "false", PointTable{{}, false}},
      // Points come in the order in which the solver lists them.
      {one, "(ite (= x!0 5) true (ite (= x!0 2) true false))", PointTable{{{{5}, true}, {{2}, true}}, false}},
      {two, "(ite (and (= x!0 1) (= x!1 2)) false (ite (and (= x!0 0) (= x!1 1)) false true))",
       PointTable{{{{1, 2}, false}, {{0, 1}, false}}, true}},
      // A point the solver lists with the default value is still listed.
      {two, "(ite (and (= x!1 4) (= x!0 3)) true (ite (and (= x!0 1) (= x!1 2)) false false))",
       PointTable{{{{3, 4}, true}, {{1, 2}, false}}, false}},
      {two, "(or (and (= x!0 2) (= x!1 1)) (and (= x!0 1) (= x!1 2)))",
       PointTable{{{{2, 1}, true}, {{1, 2}, true}}, false}},
      {one, "(let ((a!1 (= x!0 3))) (or a!1 (= x!0 (- 5))))", PointTable{{{{-5}, true}, {{3}, true}}, false}},
      {two, "(or (and (= x!0 1) (= x!1 2)) (and (= x!0 2) (= x!1 1)))",
       PointTable{{{{1, 2}, true}, {{2, 1}, true}}, false}},
      {two, "(and (= x!0 0) (not (= x!1 0)))", SolverDefinition{two, "(and (= x!0 0) (not (= x!1 0)))"}},
      {one, "(p0!1 (k!0 x!0))", SolverDefinition{one, "(p0!1 (k!0 x!0))"}},
      {one, "(<= x!0 3)", SolverDefinition{one, "(<= x!0 3)"}},
      {two, "(= x!0 x!1)", SolverDefinition{two, "(= x!0 x!1)"}},
  };
  for (const Case& k : cases) EXPECT_EQ(relationInterpretation(k.params, k.body), k.expected) << k.body;
}

// ===========================================================================
// Solver processes
// ===========================================================================

TEST(SolverProcess, PipesCarryLargeTextsBothWays) {
  std::string input;
  // Over a megabyte, more than a pipe usually holds. If all input were written before any output
  // was read, cat would block on its full output and both sides would wait for each other.
  for (int i = 0; i < 100000; ++i) input += "line " + std::to_string(i) + "\n";
  EXPECT_EQ(runSolverProcess({"cat"}, input), input);
  // With no input, the pipe still has to be closed, or cat would wait for more and never end.
  EXPECT_EQ(runSolverProcess({"cat"}, ""), "");
}

TEST(SolverProcess, FailuresStopTheRun) {
  EXPECT_EQ(fatalMessage([] { runSolverProcess({"tarvik-no-such-solver", "-in"}, "(check-sat)\n"); }),
            "Could not start the SMT solver tarvik-no-such-solver (searched on PATH): No such file or directory");
  // Four mebibytes do not fit into a usual pipe buffer, so writing cannot finish unless the other
  // side reads.
  std::string large(4 << 20, ';');
  // true ends without reading, so the write hits a pipe without a reader. This must end in a
  // message and not in the test process being ended by SIGPIPE.
  EXPECT_EQ(fatalMessage([&] { runSolverProcess({"true"}, large); }), "The SMT solver true stopped reading its input.");
  // $$ is the shell's own process id, so the shell kills itself and the end by signal is what gets
  // reported.
  EXPECT_EQ(fatalMessage([] { runSolverProcess({"sh", "-c", "kill -9 $$"}, ""); }),
            "The SMT solver sh was ended by signal 9.");
  // A crash says more than the input it leaves unread.
  EXPECT_EQ(fatalMessage([&] { runSolverProcess({"sh", "-c", "kill -SEGV $$"}, large); }),
            "The SMT solver sh was ended by signal 11.");
}

TEST(SolverProcess, ASolverThatDropsItsInputIsEndedAtOnce) {
  // The whole input fits into the buffer before the solver drops it, so no
  // write fails; the solver stays alive with its output open.
  const auto start = std::chrono::steady_clock::now();
  // The shell closes its standard input and waits, while the sleep in the background keeps the
  // output open. Waiting for the end of the output would thus take 60 seconds; the closed input
  // has to be noticed by itself.
  EXPECT_EQ(fatalMessage([] { runSolverProcess({"sh", "-c", "sleep 60 & exec 0<&-; wait"}, "(check-sat)\n"); }),
            "The SMT solver sh stopped reading its input.");
  // Far below the 60 seconds of the sleep, with room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // A solver that reads everything and then closes its input is fine.
  EXPECT_EQ(runSolverProcess({"sh", "-c", "cat >/dev/null; exec 0<&-; echo unsat"}, "(check-sat)\n"), "unsat\n");
}

// ===========================================================================
// Consistency check of a state
// ===========================================================================

class Consistency : public GoalOfOnePossibility {
 protected:
  // Records each problem and answers with the next status of `statuses`.
  SolveProblem recorder(std::vector<SatStatus> statuses) {
    // The list of statuses is captured by value, and the number of recorded scripts picks the next
    // one. More calls than statuses make at throw, so an unexpected question to the solver does
    // not go unnoticed. Clearing scripts starts the count again.
    return [this, statuses](const SmtProblem& p) {
      scripts.push_back(smtLibScript(p));
      return SolverAnswer{statuses.at(scripts.size() - 1), {}};
    };
  }
  // Builds the goal directly for one possibility, to tell from a recorded script which possibility
  // was asked about.
  std::string scriptOf(const Possibility& p) { return smtLibScript(abpGoal(s, p.pAlpha, getPhi(p))); }
  // Gives the state four possibilities: two released ones (first and last)
  // around two unreleased ones, and returns them in list order.
  std::array<Possibility, 4> releasedAndUnreleased() {
    // Released means that α is not literally ⊤. The last one has ¬¬⊤, which is equivalent to ⊤ but
    // still counts as released.
    std::array<Possibility, 4> ps{possibility(bind(x, c(a)), eq(c(a), c(b))), possibility(bind(x, c(a))),
                                  possibility(bind(x, c(b))), possibility(bind(x, c(b)), neg(neg(top)))};
    s.possibilities = List<Possibility>{ps[0], ps[1], ps[2], ps[3]};
    return ps;
  }
  std::vector<std::string> scripts;
};

TEST_F(Consistency, FirstUnreleasedPossibilityFirstThenTheReleasedOnes) {
  const auto [p1, p2, p3, p4] = releasedAndUnreleased();
  // The statuses belong to p2, p1 and p4 in that order. All three goals are solved although the
  // first is already a violation.
  std::optional<std::string> report = checkConsistency(s, recorder({SatStatus::Sat, SatStatus::Sat, SatStatus::Unsat}));
  // p3 is not asked about: it is unreleased like p2, and one goal serves for both.
  EXPECT_EQ(scripts, (std::vector<std::string>{scriptOf(p2), scriptOf(p1), scriptOf(p4)}));
  ASSERT_TRUE(report.has_value());
  // Both p2 and p1 are violations here. The α line without a further conjunct shows that the
  // report is about p2, whose α is ⊤.
  EXPECT_EQ(report->substr(0, report->find("\nbeta_0")), "alpha = x1∈{a,b}");

  // Restarts the count in recorder, so the next list of statuses is read from its beginning.
  scripts.clear();
  // Unknown for p2 and unsat for p1 are passed over, and the report uses the α of p4.
  EXPECT_EQ(checkConsistency(s, recorder({SatStatus::Unknown, SatStatus::Unsat, SatStatus::Sat})),
            displayViolation(s, neg(neg(top)), SatModel{}));
  EXPECT_EQ(scripts.size(), 3u);

  scripts.clear();
  // Undecided goals alone give no report.
  EXPECT_EQ(checkConsistency(s, recorder({SatStatus::Unknown, SatStatus::Unsat, SatStatus::Unknown})), std::nullopt);
}

TEST_F(Consistency, UndecidedGoalsAreToldByTheirPlaceInTheState) {
  const auto [p1, p2, p3, p4] = releasedAndUnreleased();
  // Solved in the order p2, p1, p4.
  std::vector<std::size_t> undecided;
  auto tell = [&undecided](std::size_t possibility) { undecided.push_back(possibility); };
  EXPECT_EQ(checkConsistency(s, recorder({SatStatus::Unknown, SatStatus::Sat, SatStatus::Unknown}), tell),
            displayViolation(s, p1.pAlpha, SatModel{}));
  // Places count from 1 in the list of the state, not in the order of solving: p2 and p4 are 2 and
  // 4. p4 is told although p1 has already given a violation.
  EXPECT_EQ(undecided, (std::vector<std::size_t>{2, 4}));
  // The position is level 3, state 7, and the last argument is the place of the possibility.
  EXPECT_EQ(undecidedWarning({3, 7}, 2),
            "Warning: the SMT solver z3 could not decide the privacy check of state 7 of level 3 (possibility 2); "
            "it counts as no violation.");
}

TEST_F(Consistency, StatesWithoutPossibilitiesOrOnlyUnreleasedOnes) {
  State empty = s;
  empty.possibilities = {};
  // With no statuses at hand, a single call to the solver would throw.
  EXPECT_EQ(checkConsistency(empty, recorder({})), std::nullopt);
  EXPECT_TRUE(scripts.empty());
  s.possibilities = List<Possibility>{possibility(bind(x, c(a))), possibility(bind(x, c(b)))};
  // Both have α = ⊤, which names no gamma, so the concrete execution plays no part and one goal is
  // enough for the two.
  EXPECT_EQ(checkConsistency(s, recorder({SatStatus::Unsat})), std::nullopt);
  EXPECT_EQ(scripts.size(), 1u);
  // scripts still holds one entry, so this call gets the second status, Sat, and not the first.
  EXPECT_EQ(checkConsistencyPossibility(s, s.possibilities[1], recorder({SatStatus::Unsat, SatStatus::Sat})),
            displayViolation(s, top, SatModel{}));
}

// With Z3 itself: the intruder has ruled out x1 = b.
TEST_F(Consistency, Z3FindsTheExcludedValue) {
  // Without a solver argument z3 is run. The one possibility says x1 = a, so the goal is satisfied
  // by x1 = b, the other value of the domain.
  std::optional<std::string> report = checkConsistency(s);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->substr(0, report->find("\nState: ")),
            "alpha = x1∈{a,b}"
            "\nbeta_0 = x1=a"
            "\n(alpha, beta_0)-privacy does not hold."
            "\nModel found: x1=b");
  // Both values remain possible: no violation.
  s.possibilities = List<Possibility>{possibility(bind(x, c(a))), possibility(bind(x, c(b)))};
  EXPECT_EQ(checkConsistency(s), std::nullopt);
}

TEST_F(Consistency, Z3ReadsTheConcreteExecution) {
  Formula alpha = conj(eq(gammaOf(Var(x)), c(a)), rel(r, {Var(x), c(b)}));
  // Gives the model itself instead of the report; an empty optional would mean that none was
  // found.
  std::optional<SatModel> model = solvePossibility(s, possibility(bind(x, c(a)), alpha));
  ASSERT_TRUE(model.has_value());
  ASSERT_EQ(model->entries.size(), 4u);
  EXPECT_EQ(model->entries[0].name, "a");
  EXPECT_EQ(model->entries[2].name, "gamma(x1)");
  // The solver may pick any two different integers for a and b, so the values are compared with
  // each other and not with fixed numbers.
  EXPECT_EQ(model->entries[2].value, model->entries[0].value);
  EXPECT_EQ(model->entries[3].value, model->entries[1].value);
  ASSERT_EQ(model->tables.size(), 1u);
  EXPECT_EQ(model->tables[0].name, "r");
  // Checks that a real model, whatever its integers are, is translated into constants.
  std::string report = displayViolation(s, alpha, *model);
  EXPECT_EQ(report.substr(0, report.find("\nState: ")),
            "alpha = x1∈{a,b}∧((gamma(x1)=a)∧(r(x1,b)))"
            "\nbeta_0 = x1=a"
            "\n(alpha, beta_0)-privacy does not hold for the concrete execution where: gamma(x1)=a"
            "\nModel found: x1=b");
}

TEST_F(Consistency, Z3WithUniversalBetaVariables) {
  Names more = n;
  Id y = more.add("y", Pvar{{a, b}});
  Id z = more.add("z", Pvar{{}});
  s.nameTab = more.state.nameTab;
  s.symTab = more.state.symTab;
  // x1 is no longer an α variable, so the β variables alone decide the outcome below.
  s.alphaVars = {};
  // Every y is excluded but y = a: the possibility holds for y = a.
  s.betaVars = List<Id>{y};
  s.possibilities = List<Possibility>{possibility(bind(y, c(a)))};
  EXPECT_EQ(checkConsistency(s), std::nullopt);
  // A β variable without values: the implication holds vacuously.
  s.betaVars = List<Id>{z, y};
  // The goal says that for all z and y in their domains no possibility holds. z has an empty
  // domain, so the condition is never met and the goal is satisfiable, which counts as a
  // violation.
  EXPECT_TRUE(checkConsistency(s).has_value());
}

// A state set up from a specification, with an α variable x ∈ {a, b, i}
// that two possibilities fix to a and to b, both having released honest(…).
class FromSpecification : public ::testing::Test {
 protected:
  FromSpecification() {
    const std::string text =
        "Sigma0:\n  public a/0 b/0 i/0\n  rel honest/1\ngamma0:\n  honest: (a), (b)\n";
    // The text goes through the lexer and the parser, and the resulting step is run on the initial
    // state. i is declared but left out of the tuples of honest.
    s = abstractSyntaxTree(tarvikparser(alexScanTokens(text)))(initialState())[0].second;
    // The ids are looked up by name, as their numbers depend on how the specification is
    // processed.
    a = findOrFail(s.idTab, std::string("a"));
    b = findOrFail(s.idTab, std::string("b"));
    i = findOrFail(s.idTab, std::string("i"));
    honest = findOrFail(s.idTab, std::string("honest"));
    // Yields the new variable together with the state that knows it; both must be taken from the
    // same alternative. The name is chosen by the call, so the tests read it from the name table.
    auto chosen = freshPvar({a, b, i})(s);
    x = chosen[0].first;
    s = chosen[0].second;
    s.alphaVars = List<Id>{x};
  }
  State withReleased(const Formula& alpha) {
    // Works on a copy, so a test can derive several states from the same fixture.
    State t = s;
    t.possibilities = List<Possibility>{possibility(bind(x, c(a)), alpha), possibility(bind(x, c(b)), alpha)};
    return t;
  }
  State s;
  Id a = 0, b = 0, i = 0, honest = 0, x = 0;
};

TEST_F(FromSpecification, ReleasedRelationsAreUninterpreted) {
  // honest(x) leaves x = i open, which the intruder has ruled out.
  const Formula alpha = rel(honest, {Var(x)});
  const State t = withReleased(alpha);
  std::optional<std::string> report = checkConsistency(t);
  ASSERT_TRUE(report.has_value());
  // The name of the variable is generated and must be looked up for the expected text.
  const std::string xName = findOrFail(t.nameTab, x);
  // If α used the tuples of gamma0, honest(x) would exclude x = i and nothing would be found. As a
  // free predicate, honest may hold of i too, so x = i is a model.
  EXPECT_EQ(report->substr(0, report->find("\nState: ")),
            "alpha = " + xName + "∈{a,b,i}∧(honest(" + xName + "))" +
                "\nbeta_0 = " + xName + "=a∨" + xName + "=b"
                "\n(alpha, beta_0)-privacy does not hold."
                "\nModel found: " + xName + "=i");
  // Only the type line of the table is checked, because the solver is free in how it interprets
  // honest.
  EXPECT_NE(report->find("\n  honest :: Integer -> Bool\n"), std::string::npos);
}

TEST_F(FromSpecification, ConcreteExecutionUnderTheFixedRelations) {
  // The concrete value must be honest by gamma0 and must be a (φ of the
  // first possibility); the released formula still leaves x = i open.
  const Formula alpha = rel(honest, {gammaOf(Var(x))});
  const State t = withReleased(alpha);
  std::optional<std::string> report = checkConsistency(t);
  ASSERT_TRUE(report.has_value());
  const std::string xName = findOrFail(t.nameTab, x);
  const std::string sections = report->substr(0, report->find("\nState: "));
  // Skips the first two lines of the report and compares from the verdict on.
  EXPECT_EQ(sections.substr(sections.find("\n(alpha")),
            "\n(alpha, beta_0)-privacy does not hold for the concrete execution where: gamma(" + xName +
                ")=a\nModel found: " + xName + "=i");
  // Releasing x itself leaves nothing open.
  EXPECT_EQ(checkConsistency(withReleased(eq(Var(x), gammaOf(Var(x))))), std::nullopt);
}

}  // namespace
}  // namespace tarvik
