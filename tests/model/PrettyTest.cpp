/*
 * Checks, character for character, the text that the printers give for terms, formulas, recipes,
 * memory, processes, frames and whole states. Terms hold ids, and the printers look names up in
 * the State's nameTab, so the fixtures fill that table first and add symTab, stRho or
 * possibilities where a printer reads them. The cases go from single terms up to prettyState,
 * whose report combines the same pieces. An id with no name, or a map entry that holds a failure,
 * stops the printing with a message, which fatalMessage captures for comparison.
 */
#include "model/Pretty.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "model/Signature.h"
#include "model/State.h"
#include "TestSupport.h"

namespace tarvik {
namespace {

using testsupport::fatalMessage;

// Starts from a default State and fills nameTab alone, so a test that needs another table has to
// set it. insert returns a new map, which is why the result is assigned back.
State withNames(std::initializer_list<std::pair<Id, std::string>> names) {
  State s;
  for (const auto& [id, name] : names) s.nameTab = s.nameTab.insert(id, name);
  return s;
}

Term c(Id id) { return Comp(id, {}); }
Formula eq(Term left, Term right) { return Equality{std::move(left), std::move(right)}; }
Formula neg(Formula f) { return Neg{std::move(f)}; }
Formula conj(Formula left, Formula right) { return And{std::move(left), std::move(right)}; }
const Formula top = Top{};

// ---------------------------------------------------------------------------
// Terms and formulas
// ---------------------------------------------------------------------------

// pk 9, pair 10, a 13, b 14, trusted 15 (arity 1), knows 16 (arity 2), x20 a
// privacy variable, n21 a fresh constant, X22 and X24 intruder variables.
class TermsAndFormulas : public ::testing::Test {
 protected:
  State s = withNames({{9, "pk"}, {10, "pair"}, {13, "a"}, {14, "b"}, {15, "trusted"}, {16, "knows"},
                       {20, "x20"}, {21, "n21"}, {22, "X22"}, {24, "X24"}});
  Term a = c(13), b = c(14), n21 = c(21), x20 = Var(20), X22 = Var(22), X24 = Var(24);
  Formula trusted(Term t) { return Relational{15, {std::move(t)}}; }
};

TEST_F(TermsAndFormulas, Messages) {
  struct Case {
    Term term;
    std::string text;
  };
  const std::vector<Case> cases = {
      {Comp(10, {X22, Comp(9, {n21})}), "pair(X22,pk(n21))"},
      {x20, "x20"},
      {a, "a"},
      {Comp(10, {Comp(10, {a, b}), Comp(10, {x20, Comp(9, {X24})})}), "pair(pair(a,b),pair(x20,pk(X24)))"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(prettyMessage(s, k.term), k.text);
    EXPECT_EQ(pretty(s, std::nullopt, k.term), k.text);
  }
}

TEST_F(TermsAndFormulas, VariableMapNamesVariablesOnly) {
  VarNames m = VarNames{}.insert(22, "Y").insert(13, "notA");
  EXPECT_EQ(pretty(s, m, Comp(10, {X22, Comp(9, {n21})})), "pair(Y,pk(n21))");
  // A constant whose id is a key of the map is still named from nameTab.
  EXPECT_EQ(pretty(s, m, a), "a");
  EXPECT_EQ(prettyFormula(s, m, eq(X22, a)), "Y=a");
  // nameTab does have a name for 20, but once a variable map is given there is no fallback for
  // variables.
  EXPECT_EQ(fatalMessage([&] { pretty(s, m, x20); }),
            "The key 20 is not in the map fromList [(13,\"notA\"),(22,\"Y\")]");
}

TEST_F(TermsAndFormulas, Formulas) {
  struct Case {
    Formula formula;
    std::string text;
  };
  // Two negations in a row cancel, ¬⊤ prints as ⊥, a negated equality as ≠, and a negated
  // conjunction of two negations as ∨ between the parts inside. That last shape is recognised
  // before inner pairs cancel: ¬(¬¬(x20=a) ∧ ¬¬(x20=b)) has the operands ¬(x20=a) and ¬(x20=b),
  // hence (x20≠a)∨(x20≠b). Operands of ∧ and ∨ are parenthesised even when they are a plain ⊤ or
  // ⊥.
  const std::vector<Case> cases = {
      {top, "⊤"},
      {eq(x20, a), "x20=a"},
      {trusted(a), "trusted(a)"},
      {Relational{15, {}}, "trusted"},
      {Relational{16, {a, x20}}, "knows(a,x20)"},
      {conj(eq(x20, a), trusted(x20)), "(x20=a)∧(trusted(x20))"},
      {neg(top), "⊥"},
      {neg(eq(x20, a)), "x20≠a"},
      {neg(neg(trusted(a))), "trusted(a)"},
      {neg(conj(neg(eq(x20, a)), neg(eq(x20, b)))), "(x20=a)∨(x20=b)"},
      {neg(trusted(b)), "¬(trusted(b))"},
      {neg(Relational{15, {}}), "¬(trusted)"},
      {neg(conj(eq(x20, a), trusted(x20))), "¬((x20=a)∧(trusted(x20)))"},
      {neg(neg(top)), "⊤"},
      {neg(neg(neg(top))), "⊥"},
      // Only a negated conjunction of two negations is a disjunction.
      {neg(conj(neg(eq(x20, a)), trusted(x20))), "¬((x20≠a)∧(trusted(x20)))"},
      {neg(conj(trusted(x20), neg(eq(x20, a)))), "¬((trusted(x20))∧(x20≠a))"},
      {conj(neg(eq(x20, a)), neg(top)), "(x20≠a)∧(⊥)"},
      {neg(conj(neg(neg(eq(x20, a))), neg(neg(eq(x20, b))))), "(x20≠a)∨(x20≠b)"},
      {conj(conj(eq(x20, a), eq(X22, b)), trusted(a)), "((x20=a)∧(X22=b))∧(trusted(a))"},
      {conj(neg(conj(neg(eq(x20, a)), neg(eq(x20, b)))), neg(neg(top))), "((x20=a)∨(x20=b))∧(⊤)"},
  };
  for (const Case& k : cases) EXPECT_EQ(prettyFormula(s, std::nullopt, k.formula), k.text);
}

TEST_F(TermsAndFormulas, BuiltFormulas) {
  // Two parts give ¬(¬p ∧ ¬q), the one shape shown with ∨. Three parts nest as ¬((¬p ∧ ¬q) ∧ ¬r),
  // whose left side is a conjunction and not a negation, so the next case prints the tree as it is
  // built.
  EXPECT_EQ(prettyFormula(s, std::nullopt, disjunction({eq(x20, a), eq(x20, b)})), "(x20=a)∨(x20=b)");
  EXPECT_EQ(prettyFormula(s, std::nullopt, disjunction({eq(x20, a), eq(x20, b), eq(x20, n21)})),
            "¬(((x20≠a)∧(x20≠b))∧(x20≠n21))");
  EXPECT_EQ(prettyFormula(s, std::nullopt, conjunction({eq(x20, a), eq(x20, b), trusted(a)})),
            "((x20=a)∧(x20=b))∧(trusted(a))");
  EXPECT_EQ(prettyFormula(s, std::nullopt, inDom(20, {13, 14})), "(x20=a)∨(x20=b)");
  EXPECT_EQ(prettyFormula(s, std::nullopt, inDom(20, {13, 14, 21})), "¬(((x20≠a)∧(x20≠b))∧(x20≠n21))");
}

TEST_F(TermsAndFormulas, FixedRelations) {
  EXPECT_EQ(prettyFixedRelations(s), "⊤");
  State one = s;
  // gamma0 maps a relation to its list of argument lists, so {{a}} is one fact with one argument,
  // {{a}, {b}} below is two facts, and {{a, b}} is one fact with two arguments.
  one.gamma0 = one.gamma0.insert(15, {{a}});
  EXPECT_EQ(prettyFixedRelations(one), "trusted(a)");
  State three = s;
  // Inserted out of order: relations come out in ascending id.
  three.gamma0 = three.gamma0.insert(16, {{a, b}}).insert(15, {{a}, {b}});
  EXPECT_EQ(prettyFixedRelations(three), "((trusted(a))∧(trusted(b)))∧(knows(a,b))");
}

TEST_F(TermsAndFormulas, Disequalities) {
  // The first list holds the quantified variables, the second the pairs of terms that must not all
  // be equal at once.
  const Disequality first{{22}, {{X22, n21}}};
  const Disequality second{{}, {{X22, a}, {X24, b}}};
  EXPECT_EQ(prettyDisequality(s, first), "∀X22.X22≠n21");
  EXPECT_EQ(prettyDisequality(s, second), "¬((X22=a)∧(X24=b))");
  EXPECT_EQ(prettyDisequality(s, {{22, 24}, {{X22, X24}}}), "∀X22,X24.X22≠X24");
  // No pairs means an empty conjunction, ⊤, whose negation is ⊥; the quantifier is printed all the
  // same.
  EXPECT_EQ(prettyDisequality(s, {{22}, {}}), "∀X22.⊥");
  EXPECT_EQ(prettyDisequality(s, {{}, {}}), "⊥");
  EXPECT_EQ(prettyDisequalities(s, List<Disequality>{first, second}), "[∀X22.X22≠n21,¬((X22=a)∧(X24=b))]");
  EXPECT_EQ(prettyDisequalities(s, {}), "[]");
}

TEST(PrettyFailure, MissingNameShowsWholeNameTable) {
  State s = withNames({{0, "gamma"}, {1, "crypt"}});
  const std::string missing7 = "The key 7 is not in the map fromList [(0,\"gamma\"),(1,\"crypt\")]";
  EXPECT_EQ(fatalMessage([&] { prettyMessage(s, Comp(1, {Var(0), c(7)})); }), missing7);
  EXPECT_EQ(fatalMessage([&] { prettyFormula(s, std::nullopt, neg(Relational{7, {}})); }), missing7);
  EXPECT_EQ(fatalMessage([&] { prettyLeftProcess(s, Receive{7, New{{}, Nil{}}}); }), missing7);
  // The first missing name in the text is the one reported.
  EXPECT_EQ(fatalMessage([&] { prettyMessage(s, Comp(1, {c(8), c(7)})); }),
            "The key 8 is not in the map fromList [(0,\"gamma\"),(1,\"crypt\")]");
}

// Depth comes from the input: none of these may exhaust the call stack.
TEST(PrettyDepth, DeepTermsFormulasAndProcesses) {
  // Lengths below count bytes, and ⊤ and ∧ take three each in UTF-8. The depth must stay even,
  // since the chain of negations is expected to cancel to ⊤.
  const std::size_t depth = 200000;
  State s = withNames({{1, "f"}, {2, "a"}, {3, "r"}});
  Term t = c(2);
  for (std::size_t i = 0; i < depth; ++i) t = Comp(1, {t});
  std::string text = prettyMessage(s, t);
  // Each level adds "f(" and ")", 3 bytes, around the single "a"; the 2 * depth bytes of "f(" come
  // before it.
  EXPECT_EQ(text.size(), depth * 3 + 1);
  EXPECT_EQ(text.find('a'), 2 * depth);
  EXPECT_EQ(text.substr(2 * depth - 2, 5), "f(a))");

  Formula f = Relational{3, {}};
  for (std::size_t i = 0; i < depth; ++i) f = conj(f, Relational{3, {}});
  text = prettyFormula(s, std::nullopt, f);
  EXPECT_EQ(text.substr(text.size() - 7), ")∧(r)");

  Formula negs = top;
  for (std::size_t i = 0; i < depth; ++i) negs = neg(negs);
  EXPECT_EQ(prettyFormula(s, std::nullopt, negs), "⊤");

  RightProcess sends = Nil{};
  for (std::size_t i = 0; i < depth; ++i) sends = Send{c(2), sends};
  // "snd(a)" and the dot after it make 7 bytes per step. The last step has no dot, because the
  // closing Nil is not printed after a send.
  EXPECT_EQ(prettyRightProcess(s, sends).size(), depth * 7 - 1);

  LeftProcess ifs = New{{}, Nil{}};
  for (std::size_t i = 0; i < depth; ++i) ifs = If{top, ifs, New{{}, Send{c(2), Nil{}}}};
  text = prettyLeftProcess(s, ifs);
  // Per level, "if ⊤ then " takes 12 bytes and " else snd(a)" another 12; the innermost empty
  // process adds the "0".
  EXPECT_EQ(text.size(), depth * 24 + 1);
  EXPECT_TRUE(text.starts_with("if ⊤ then if ⊤ then "));
  EXPECT_EQ(text.find("0"), depth * 12);
  const std::string innermost = "if ⊤ then 0 else snd(a) else snd(a)";
  EXPECT_EQ(text.substr(depth * 12 - 12, innermost.size()), innermost);
  EXPECT_TRUE(text.ends_with(" else snd(a) else snd(a)"));
}

// ---------------------------------------------------------------------------
// Substitutions, recipes and memory
// ---------------------------------------------------------------------------

// pair 10, a 13, b 14, x20, labels l31 and l34, recipe variables R32 and R33,
// cell db 35; stRho binds R32 to pair(R33,l31) and R33 to l34.
class RecipesAndMemory : public ::testing::Test {
 protected:
  RecipesAndMemory() {
    s = withNames({{10, "pair"}, {13, "a"}, {14, "b"}, {20, "x20"}, {31, "l31"}, {32, "R32"},
                   {33, "R33"}, {34, "l34"}, {35, "db"}});
    // Bound out of order: maps print in ascending id.
    s.stRho = Substitution{}.insert(33, c(34)).insert(32, Comp(10, {Var(33), c(31)}));
  }
  State s;
};

TEST_F(RecipesAndMemory, SubstitutionsAndRecipes) {
  // A substitution shows its values as they stand, so R33 remains inside the value of R32. The
  // recipe printers below also resolve variables inside a bound value: R32 becomes pair(R33,l31)
  // and then pair(l34,l31).
  EXPECT_EQ(prettySubstitution(s, s.stRho), "[R32->pair(R33,l31),R33->l34]");
  EXPECT_EQ(prettyRecipe(s, Var(32)), "pair(l34,l31)");
  EXPECT_EQ(prettyRecipe(s, Comp(10, {c(13), Var(20)})), "pair(a,x20)");
  EXPECT_EQ(prettyRecipeChoice(s, s.stRho), "[R32->pair(l34,l31),R33->l34]");
  EXPECT_EQ(prettySubstitution(s, {}), "[]");
  EXPECT_EQ(prettyRecipeChoice(s, {}), "[]");
  // A key without a name fails even when its value is a plain constant.
  EXPECT_EQ(fatalMessage([&] { prettySubstitution(s, Substitution{}.insert(99, c(13))); }).substr(0, 34),
            "The key 99 is not in the map fromL");
}

// A key bound twice (R1 bound to c2, then to c3) holds a deferred failure:
// every printer that reads the key's value must deliver it, never the old
// value. Keys are printed in ascending id, so an entry that comes earlier in
// the text is read, and may fail, first.
struct TwiceBoundCase {
  const char* name;
  // Accepts a lambda that takes its State by value as well, which lets a case change fields on its
  // own copy before printing.
  std::function<std::string(const State&)> print;
  const char* expected;  // the printed text, or the message of the stop
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TwiceBoundCase. Without it a failing parameter is shown as raw bytes.
void PrintTo(const TwiceBoundCase& c, std::ostream* out) { *out << c.name; }

class TwiceBoundKey : public ::testing::TestWithParam<TwiceBoundCase> {
 protected:
  // R1 1, c2 2, c3 3, R4 4, l5 5; stRho binds R1 twice and R4 to pair(R1,l5)
  // (pair 6); id 0 has no name.
  static State twiceBound() {
    State s = withNames({{1, "R1"}, {2, "c2"}, {3, "c3"}, {4, "R4"}, {5, "l5"}, {6, "pair"}});
    // The inner call binds R1 to c2; the outer one finds the key taken and leaves an entry that
    // stops when it is read.
    s.stRho = insertWithError(Id{1}, c(3), insertWithError(Id{1}, c(2), Substitution{}));
    return s;
  }
};

// The map in the message is the one from before the second binding, so it holds c2, written Comp 2
// [].
constexpr const char* twiceBoundText = "The key 1 is already defined in the map fromList [(1,Comp 2 [])]";
constexpr const char* missingZeroText =
    "The key 0 is not in the map fromList [(1,\"R1\"),(2,\"c2\"),(3,\"c3\"),(4,\"R4\"),(5,\"l5\"),(6,\"pair\")]";

// The printed text, or the message of the stop.
TEST_P(TwiceBoundKey, ReadingTheValueStops) {
  // fatalMessage returns "<no failure>" when the printer finishes, and outcome then holds the
  // printed text. Otherwise the assignment was not reached and the message takes its place, so one
  // expected string covers both kinds of case.
  std::string outcome;
  std::string stop = fatalMessage([&] { outcome = GetParam().print(twiceBound()); });
  if (stop != "<no failure>") outcome = stop;
  EXPECT_EQ(outcome, GetParam().expected);
}

// The expectations depend on reading order. With the nameless key 0 in the map, its name is looked
// up before key 1 is reached, so the missing name is reported. With the nameless value at key 4,
// or the nameless key 7, key 1 comes first and its failure wins. The last argument turns the case
// names into test names, which GoogleTest requires to be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Printers, TwiceBoundKey,
    ::testing::Values(
        TwiceBoundCase{"Recipe", [](const State& s) { return prettyRecipe(s, Var(1)); }, twiceBoundText},
        TwiceBoundCase{"Substitution", [](const State& s) { return prettySubstitution(s, s.stRho); },
                       twiceBoundText},
        TwiceBoundCase{"RecipeChoice", [](const State& s) { return prettyRecipeChoice(s, s.stRho); },
                       twiceBoundText},
        // The entry of R4 never reads R1's value itself, only through stRho.
        TwiceBoundCase{"RecipeChoiceThroughOtherKey",
                       [](const State& s) {
                         return prettyRecipeChoice(s, Substitution{}.insert(4, Comp(6, {Var(1), c(5)})));
                       },
                       twiceBoundText},
        TwiceBoundCase{"SubstitutionShowsOtherKeysAsTheyStand",
                       [](const State& s) {
                         // Only the name of R1 is needed here, as stRho is not applied, so the
                         // printer finishes.
                         return prettySubstitution(s, Substitution{}.insert(4, Comp(6, {Var(1), c(5)})));
                       },
                       "[R4->pair(R1,l5)]"},
        TwiceBoundCase{"Checked",
                       [](State s) {
                         s.checked = {{5, Var(1)}};
                         return prettyChecked(s);
                       },
                       twiceBoundText},
        TwiceBoundCase{"StateRhoLine", [](const State& s) { return prettyState(s); }, twiceBoundText},
        // A missing name that comes earlier in the text is reported instead.
        TwiceBoundCase{"NamelessKeyBefore",
                       [](const State& s) { return prettySubstitution(s, s.stRho.insert(0, c(2))); },
                       missingZeroText},
        TwiceBoundCase{"NamelessValueAfter",
                       [](const State& s) { return prettySubstitution(s, s.stRho.insert(4, c(0))); },
                       twiceBoundText},
        TwiceBoundCase{"NamelessKeyAfterInChoice",
                       [](const State& s) { return prettyRecipeChoice(s, s.stRho.insert(7, c(2))); },
                       twiceBoundText},
        // Maps that no step binds twice read their values the same way.
        TwiceBoundCase{"FixedRelations",
                       [](State s) {
                         // The entry gets an ordinary fact first; markFailed then makes reading it
                         // stop with the message from the given function, so the fact must not
                         // show up in the result.
                         s.gamma0 = s.gamma0.insert(6, {{c(2)}}).markFailed(6, [] { return "gamma0 entry"; });
                         return prettyFixedRelations(s);
                       },
                       "gamma0 entry"},
        TwiceBoundCase{"Theory",
                       [](State s) {
                         s.theory = s.theory.insert(6, Rule{{}, c(2)}).markFailed(6, [] { return "theory entry"; });
                         return prettyTheory(s);
                       },
                       "theory entry"}),
    [](const ::testing::TestParamInfo<TwiceBoundCase>& info) { return std::string(info.param.name); });

TEST_F(RecipesAndMemory, Checked) {
  EXPECT_EQ(prettyChecked(s), "[]");
  // List order and the repeated label l34 are kept, since checked is a list of pairs and not a
  // map. Recipes are resolved through stRho, so R32 prints as pair(l34,l31).
  s.checked = List<std::pair<Id, Term>>{{34, Var(32)}, {31, Var(33)}, {34, Var(33)}};
  EXPECT_EQ(prettyChecked(s), "[(l34,pair(l34,l31)),(l31,l34),(l34,l34)]");
}

TEST_F(RecipesAndMemory, Memory) {
  // The fields are the cell, its argument and the stored value, printed as cell(argument)=value.
  const MemoryUpdate first{35, c(13), Var(20)};
  const MemoryUpdate second{35, c(14), Comp(10, {c(13), c(14)})};
  EXPECT_EQ(prettyMemoryUpdate(s, first), "db(a)=x20");
  EXPECT_EQ(prettyMemoryUpdate(s, {35, Comp(10, {c(13), c(14)}), Var(20)}), "db(pair(a,b))=x20");
  EXPECT_EQ(prettyMemory(s, Memory{first, second}), "[db(a)=x20.db(b)=pair(a,b)]");
  EXPECT_EQ(prettyMemory(s, Memory{first}), "[db(a)=x20]");
  EXPECT_EQ(prettyMemory(s, {}), "[]");
}

// ---------------------------------------------------------------------------
// Processes
// ---------------------------------------------------------------------------

enum ProcessName : Id { x5 = 1, X6, y7, z9, X10, mem, db, a, b, k, na, pair, dcrypt, nb, nc, d, y, x };

// The enumerators convert to Id and count from 1, so a failure message shows nc as key 15 and a as
// key 8.
class Processes : public ::testing::Test {
 protected:
  State s = withNames({{x5, "x5"}, {X6, "X6"}, {y7, "y7"}, {z9, "z9"}, {X10, "X10"}, {mem, "mem"},
                       {db, "db"}, {a, "a"}, {b, "b"}, {k, "k"}, {na, "na"}, {pair, "pair"},
                       {dcrypt, "dcrypt"}, {nb, "nb"}, {nc, "nc"}, {d, "d"}, {y, "y"}, {x, "x"}});
  // No fresh names and nothing to do: printed as 0, or left out where it is an else or catch
  // branch.
  static LeftProcess end() { return New{{}, Nil{}}; }
  static LeftProcess just(RightProcess p) { return New{{}, std::move(p)}; }
};

TEST_F(Processes, LeftProcesses) {
  struct Case {
    LeftProcess process;
    std::string text;
  };
  // A final Nil is dropped after a send or release, so snd(a) has no ".0", but it is printed after
  // receive, read, choice and fresh names, as in rcv(X6).0. An else or catch branch that ends at
  // once is left out with its keyword, even when it declares fresh names, while an empty branch
  // after then or in prints 0. A Try with no arguments has no parentheses and prints y=d.
  const std::vector<Case> cases = {
      {Choice{Mode::Star, x5, {a, b},
              Receive{X6, Read{y7, mem, Var(X6),
                               If{eq(Var(y7), c(a)),
                                  New{{na}, Send{Comp(pair, {Var(x5), c(na)}),
                                                 Release{Mode::Star, eq(Var(x5), c(a)), Nil{}}}},
                                  end()}}}},
       "★x5∈{a,b}.rcv(X6).y7:=mem(X6).if y7=a then νna.snd(pair(x5,na)).★x5=a"},
      {Try{z9, dcrypt, {c(k), Var(X6)}, just(Send{Var(z9), Nil{}}), Receive{X10, end()}},
       "try z9=dcrypt(k,X6) in snd(z9) catch rcv(X10).0"},
      {end(), "0"},
      {New{{na, nb}, Nil{}}, "νna,nb.0"},
      {If{top, just(Send{c(a), Nil{}}), New{{nc}, Nil{}}}, "if ⊤ then snd(a)"},
      {If{top, end(), just(Send{c(a), Nil{}})}, "if ⊤ then 0 else snd(a)"},
      {If{eq(Var(x5), c(a)),
          If{eq(Var(x5), c(b)), just(Send{c(a), Nil{}}), just(Send{c(b), Nil{}})},
          just(Send{c(k), Nil{}})},
       "if x5=a then if x5=b then snd(a) else snd(b) else snd(k)"},
      {Try{y, d, {}, end(), end()}, "try y=d in 0"},
      {Try{y, d, {}, end(), New{{nc}, Send{c(a), Nil{}}}}, "try y=d in 0 catch νnc.snd(a)"},
      {Choice{Mode::Star, x, {}, end()}, "★x∈{}.0"},
      {Choice{Mode::Diamond, x, {a}, end()}, "◇x∈{a}.0"},
      {Read{y, mem, Comp(pair, {c(a), c(b)}), end()}, "y:=mem(pair(a,b)).0"},
      {Receive{X6, end()}, "rcv(X6).0"},
  };
  for (const Case& item : cases) {
    EXPECT_EQ(prettyLeftProcess(s, item.process), item.text);
    EXPECT_EQ(prettyProcess(s, Process(item.process)), item.text);
  }
}

TEST_F(Processes, RightProcesses) {
  struct Case {
    RightProcess process;
    std::string text;
  };
  const std::vector<Case> cases = {
      {Write{db, c(a), Var(x5), Send{c(b), Nil{}}}, "db(a):=x5.snd(b)"},
      {Nil{}, "0"},
      {Send{c(a), Nil{}}, "snd(a)"},
      {Release{Mode::Star, top, Nil{}}, "★⊤"},
      {Release{Mode::Diamond, neg(top), Send{c(a), Nil{}}}, "◇⊥.snd(a)"},
      {Write{db, c(a), c(b), Nil{}}, "db(a):=b"},
      {Send{c(a), Write{db, Comp(pair, {c(a), c(b)}), c(k), Release{Mode::Star, eq(Var(x5), c(a)), Nil{}}}},
       "snd(a).db(pair(a,b)):=k.★x5=a"},
  };
  for (const Case& item : cases) {
    EXPECT_EQ(prettyRightProcess(s, item.process), item.text);
    EXPECT_EQ(prettyProcess(s, Process(item.process)), item.text);
  }
  EXPECT_EQ(prettyMode(Mode::Star), "★");
  EXPECT_EQ(prettyMode(Mode::Diamond), "◇");
}

TEST_F(Processes, EmptyElseBranchHidesItsFreshNames) {
  // nc has no name: an empty branch is not printed, so its names are never
  // looked up; a written branch is.
  State unnamed = s;
  unnamed.nameTab = withNames({{a, "a"}}).nameTab;
  EXPECT_EQ(prettyLeftProcess(unnamed, If{top, end(), New{{nc}, Nil{}}}), "if ⊤ then 0");
  EXPECT_EQ(fatalMessage([&] { prettyLeftProcess(unnamed, If{top, end(), New{{nc}, Send{c(a), Nil{}}}}); }),
            "The key 15 is not in the map fromList [(8,\"a\")]");
}

// ---------------------------------------------------------------------------
// Goal formulas
// ---------------------------------------------------------------------------

enum GoalName : Id { ga = 1, gb, gc, gx5, gx7, gx9, gpk };

class GoalFormulas : public ::testing::Test {
 protected:
  // symTab supplies the domains: x5 ranges over c, x7 and x9 over a and b, and pk is a function
  // without a domain.
  GoalFormulas() {
    s = withNames({{ga, "a"}, {gb, "b"}, {gc, "c"}, {gx5, "x5"}, {gx7, "x7"}, {gx9, "x9"}, {gpk, "pk"}});
    s.symTab = PMap<Id, Symbol>{{gx5, Pvar{{gc}}}, {gx7, Pvar{{ga, gb}}}, {gx9, Pvar{{ga, gb}}}, {gpk, Fun{1}}};
    s.possibilities = {};
  }
  static Possibility binding(Substitution sigma) {
    // Initialised by position: process, sigma, taus, relations, flic, disequalities, formula,
    // memory. With no taus or relations, φ comes from sigma alone.
    return Possibility{RightProcess(Nil{}), std::move(sigma), {}, {}, {}, {}, top, {}};
  }
  State s;
};

TEST_F(GoalFormulas, DomainsAndAlpha0) {
  EXPECT_EQ(prettyDomain(s, {ga, gb}), "{a,b}");
  EXPECT_EQ(prettyDomain(s, {}), "{}");
  EXPECT_EQ(prettyInDom(s, gx5, {ga, gb}), "x5∈{a,b}");
  // No variables print as empty text, although alpha0 builds ⊤ when alphaVars is empty.
  EXPECT_EQ(prettyAlpha0(s), "");
  s.alphaVars = {gx5};
  EXPECT_EQ(prettyAlpha0(s), "x5∈{c}");
  // x7 has the higher id but is printed first, since the order is that of the list.
  s.alphaVars = {gx7, gx5};
  EXPECT_EQ(prettyAlpha0(s), "x7∈{a,b}∧x5∈{c}");
  // Not a privacy variable: an empty domain, no failure.
  s.alphaVars = {gpk, gx5};
  EXPECT_EQ(prettyAlpha0(s), "pk∈{}∧x5∈{c}");
}

TEST_F(GoalFormulas, Beta0) {
  s.betaVars = {gx9};
  s.possibilities = {binding(Substitution{}.insert(gx9, c(gb)).insert(gx7, c(ga))),
                     binding(Substitution{}.insert(gx7, c(gb)).insert(gx9, c(ga)))};
  // The text is joined without grouping: the domains, then ∧, then the φ of each possibility with
  // ∨ between them. Inside one φ the bindings follow ascending id, so x7 precedes x9 in both,
  // whichever was inserted first.
  EXPECT_EQ(prettyBeta0(s), "x9∈{a,b}∧(x7=a)∧(x9=b)∨(x7=b)∧(x9=a)");

  s.betaVars = {};
  s.possibilities = {binding(Substitution{}.insert(gx7, c(ga))), binding(Substitution{}.insert(gx7, c(gb)))};
  EXPECT_EQ(prettyBeta0(s), "x7=a∨x7=b");

  // Every possibility contributes, ⊥ and ⊤ included.
  Possibility excluded = binding({});
  // The empty tau is ⊤, and its negation turns φ into ⊥; the binding with nothing set gives ⊤.
  // Neither is simplified here, while the builder disjunction would return ⊤ for the whole list.
  excluded.pTaus = {Substitution{}};
  s.possibilities = {binding(Substitution{}.insert(gx7, c(ga))), excluded, binding({})};
  EXPECT_EQ(prettyBeta0(s), "x7=a∨⊥∨⊤");
  s.possibilities = {binding(Substitution{}.insert(gx7, c(ga)))};
  EXPECT_EQ(prettyBeta0(s), "x7=a");
}

// ---------------------------------------------------------------------------
// Frames, marks and symbol lists
// ---------------------------------------------------------------------------

enum FrameName : Id { l3 = 1, R4, fX6, fx5, fna, fpair, fcrypt, finv };

class Frames : public ::testing::Test {
 protected:
  State s = withNames({{l3, "l3"}, {R4, "R4"}, {fX6, "X6"}, {fx5, "x5"}, {fna, "na"}, {fpair, "pair"},
                       {fcrypt, "crypt"}, {finv, "inv"}});
  // The marking has the shape of the message it belongs to: one mark for pair and one for each of
  // its two arguments.
  MarkTerm twoDone = Comp(Mark::Todo, {Var(Mark::Done), Var(Mark::Done)});
  Mapping received = Rcv{l3, Comp(fpair, {Var(fx5), c(fna)}), twoDone};
  Mapping sent = Snd{R4, Var(fX6)};
};

TEST_F(Frames, MarksAndMarkings) {
  EXPECT_EQ(prettyMark(Mark::Done), "✓");
  EXPECT_EQ(prettyMark(Mark::Hold), "+");
  EXPECT_EQ(prettyMark(Mark::Todo), "★");
  // A mark is followed by the marks of its children in parentheses; with no children, Var and Comp
  // give the same bare sign.
  EXPECT_EQ(prettyMarking(twoDone), "★(✓,✓)");
  EXPECT_EQ(prettyMarking(Var(Mark::Hold)), "+");
  EXPECT_EQ(prettyMarking(Comp(Mark::Hold, {})), "+");
  EXPECT_EQ(prettyMarking(Comp(Mark::Todo, {Comp(Mark::Hold, {Var(Mark::Done)}), Var(Mark::Done)})), "★(+(✓),✓)");
}

TEST_F(Frames, MappingsAndFlics) {
  // Rcv starts with a minus and shows its marking after the label, while Snd starts with a plus
  // and has no marking.
  EXPECT_EQ(prettyMapping(s, received), "-l3(★(✓,✓))->pair(x5,na)");
  EXPECT_EQ(prettyMapping(s, sent), "+R4->X6");
  EXPECT_EQ(prettyFlic(s, Flic{received, sent}), "[-l3(★(✓,✓))->pair(x5,na).+R4->X6]");
  EXPECT_EQ(prettyFlic(s, Flic{sent}), "[+R4->X6]");
  EXPECT_EQ(prettyFlic(s, {}), "[]");
}

TEST_F(Frames, SymbolLists) {
  EXPECT_EQ(prettyPublic(s), "[]");
  EXPECT_EQ(prettyTransparent(s), "[]");
  // crypt has a higher id than pair and still comes first: both lists are printed in the order
  // given.
  s.public_ = {fcrypt, fpair};
  s.transparent = {finv, fpair};
  EXPECT_EQ(prettyPublic(s), "[crypt,pair]");
  EXPECT_EQ(prettyTransparent(s), "[inv,pair]");
}

// ---------------------------------------------------------------------------
// Whole states
// ---------------------------------------------------------------------------

enum ReportName : Id { ra = 1, rb, rk, rr, rscrypt, rdb, rx3, rl5, rl6, rR7, rX9, rtrusted, ry };

class Report : public ::testing::Test {
 protected:
  // Two possibilities give x3 the values a and b under the same label l5. The second also excludes
  // x3=a through a tau and carries a disequality and a memory update, so those parts of the report
  // are not empty.
  Report() {
    s = withNames({{ra, "a"}, {rb, "b"}, {rk, "k"}, {rr, "r"}, {rscrypt, "scrypt"}, {rdb, "db"}, {rx3, "x3"},
                   {rl5, "l5"}, {rl6, "l6"}, {rR7, "R7"}, {rX9, "X9"}, {rtrusted, "trusted"}, {ry, "y"}});
    s.symTab = PMap<Id, Symbol>{{rx3, Pvar{{ra, rb}}}};
    s.stRho = Substitution{}.insert(rR7, c(rl5));
    s.alphaVars = {rx3};
    Possibility first{RightProcess(Nil{}),
                      Substitution{}.insert(rx3, c(ra)),
                      {},
                      {},
                      Flic{Rcv{rl5, Comp(rscrypt, {c(rk), c(ra), c(rr)}), Var(Mark::Todo)}},
                      {},
                      top,
                      {}};
    Possibility second{RightProcess(Nil{}),
                       Substitution{}.insert(rx3, c(rb)),
                       List<Substitution>{Substitution{}.insert(rx3, c(ra))},
                       {},
                       Flic{Rcv{rl5, Comp(rscrypt, {c(rk), c(rb), c(rr)}), Var(Mark::Todo)}},
                       List<Disequality>{Disequality{{rX9}, {{Var(rX9), c(rk)}}}},
                       top,
                       Memory{MemoryUpdate{rdb, c(ra), c(rb)}}};
    s.possibilities = {first, second};
    s.checked = {{rl6, Var(rR7)}};
    s.debugMsg = "Executing t1. Executing t2.";
  }
  State s;
};

TEST_F(Report, WorkedExample) {
  // alpha_0 comes from the domain in symTab, while beta_0 joins the φ of both possibilities: x3=a,
  // then (x3=b)∧(x3≠a), with the negated tau last. A possibility prints as process, φ, flic,
  // disequalities, formula and memory, and Checked resolves R7 through rho to l5.
  EXPECT_EQ(prettyState(s),
            "gamma_0 = ⊤\n"
            "rho = [R7->l5]\n"
            "alpha_0 = x3∈{a,b}\n"
            "beta_0 = x3=a∨(x3=b)∧(x3≠a)\n"
            "Possibilities = [(0,x3=a,[-l5(★)->scrypt(k,a,r)],[],⊤,[]),(0,(x3=b)∧(x3≠a),"
            "[-l5(★)->scrypt(k,b,r)],[∀X9.X9≠k],⊤,[db(a)=b])]\n"
            "Checked = [(l6,l5)]\n"
            "Debugging: Executing t1. Executing t2.");
}

TEST(ReportEdges, InitialState) {
  // The alpha_0 and Debugging lines keep the space after their sign although nothing follows. The
  // initial state has one possibility with φ ⊤, so beta_0 is ⊤ and not empty.
  EXPECT_EQ(prettyState(initialState()),
            "gamma_0 = ⊤\n"
            "rho = []\n"
            "alpha_0 = \n"
            "beta_0 = ⊤\n"
            "Possibilities = [(0,⊤,[],[],⊤,[])]\n"
            "Checked = []\n"
            "Debugging: ");
  State none = initialState();
  none.possibilities = {};
  EXPECT_EQ(prettyPossibilities(none), "[]");
}

TEST_F(Report, ConstraintFormulas) {
  const Term a = c(ra), b = c(rb);
  const Formula fact = Relational{rtrusted, {a}};
  s.symTab = s.symTab.insert(ry, Pvar{{ra, rb}});
  // Prints a possibility whose other fields are fixed and cuts out φ. The text starts with "(0,",
  // 3 bytes, and ends with the suffix named below, whose size() counts ⊤ as several bytes.
  // Changing a fixed field would shift the cut.
  auto phi = [&](Substitution sigma, std::vector<Substitution> taus, std::vector<Formula> relations) {
    Possibility p{RightProcess(Nil{}), std::move(sigma), List<Substitution>(std::move(taus)),
                  List<Formula>(std::move(relations)), {}, {}, top, {}};
    std::string text = prettyPossibility(s, p);
    return text.substr(3, text.size() - 3 - std::string(",[],[],⊤,[])").size());
  };
  EXPECT_EQ(phi({}, {}, {}), "⊤");
  EXPECT_EQ(phi(Substitution{}.insert(rx3, a).insert(ry, b), {}, {}), "(x3=a)∧(y=b)");
  EXPECT_EQ(phi(Substitution{}.insert(rx3, a), {Substitution{}.insert(rx3, b)}, {}), "(x3=a)∧(x3≠b)");
  // Two bindings in one tau are negated together, as one conjunction.
  EXPECT_EQ(phi({}, {Substitution{}.insert(rx3, a).insert(ry, b)}, {}), "¬((x3=a)∧(y=b))");
  EXPECT_EQ(phi(Substitution{}.insert(rx3, a), {Substitution{}}, {}), "⊥");
  EXPECT_EQ(phi(Substitution{}.insert(rx3, a), {}, {fact}), "(x3=a)∧(trusted(a))");
  EXPECT_EQ(phi(Substitution{}.insert(rx3, a).insert(ry, b), {}, {fact}), "((x3=a)∧(y=b))∧(trusted(a))");
  EXPECT_EQ(phi({}, {}, {neg(fact)}), "¬(trusted(a))");
}

TEST_F(Report, ProcessesAndFactsInReport) {
  s.gamma0 = s.gamma0.insert(rtrusted, {{c(ra)}, {c(rb)}});
  s.betaVars = {rx3};
  s.alphaVars = {};
  // A possibility can hold a left process too, whose text replaces the 0 of the other reports.
  // Sigma is empty, so φ is ⊤ and beta_0 is the domain of x3 followed by ∧⊤.
  s.possibilities = {Possibility{LeftProcess(Receive{rX9, New{{}, Nil{}}}), {}, {}, {}, {}, {}, neg(top), {}}};
  s.debugMsg = "";
  EXPECT_EQ(prettyState(s),
            "gamma_0 = (trusted(a))∧(trusted(b))\n"
            "rho = [R7->l5]\n"
            "alpha_0 = \n"
            "beta_0 = x3∈{a,b}∧⊤\n"
            "Possibilities = [(rcv(X9).0,⊤,[],[],⊥,[])]\n"
            "Checked = [(l6,l5)]\n"
            "Debugging: ");
}

TEST_F(Report, MissingNameGivesNoReport) {
  Possibility p = s.possibilities[1];
  // The nameless cell 77 sits in the memory of the last possibility, near the end of the report,
  // and a failure this late still stops the whole print.
  p.pDelta = Memory{MemoryUpdate{77, c(ra), c(rb)}};
  s.possibilities = {s.possibilities[0], p};
  EXPECT_EQ(fatalMessage([&] { prettyState(s); }),
            "The key 77 is not in the map fromList [(1,\"a\"),(2,\"b\"),(3,\"k\"),(4,\"r\"),(5,\"scrypt\"),"
            "(6,\"db\"),(7,\"x3\"),(8,\"l5\"),(9,\"l6\"),(10,\"R7\"),(11,\"X9\"),(12,\"trusted\"),(13,\"y\")]");
}

TEST(Theory, BuiltInRules) {
  Alternatives<Unit> run = runMState(stdOps(), initialState());
  // Ends the test when the run gives no result, since run[0] below needs one.
  ASSERT_TRUE(run.has(0));
  State s = run[0].second;
  // A rule prints as destructor(patterns)->result, with its variables written as X and their
  // number.
  EXPECT_EQ(prettyTheory(s),
            "[dcrypt(inv(X0),crypt(X0,X1,X2))->X1,dscrypt(X0,scrypt(X0,X1,X2))->X1,"
            "open(X0,sign(inv(X0),X1))->X1,pubk(inv(X0))->X0,proj1(pair(X0,X1))->X0,"
            "proj2(pair(X0,X1))->X1]");
  EXPECT_EQ(prettyPublic(s), "[crypt,dcrypt,scrypt,dscrypt,sign,open,pubk,pk,pair,proj1,proj2]");
  EXPECT_EQ(prettyTransparent(s), "[inv,pair]");
  // A destructor without patterns prints its bare name.
  s.theory = PMap<Id, Rule>{{9, Rule{{}, Comp(10, {Var(5), Var(7)})}}};
  EXPECT_EQ(prettyTheory(s), "[pk->pair(X5,X7)]");
}

}  // namespace
}  // namespace tarvik
