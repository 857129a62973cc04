/*
 * Checks equality and the constructor-style text of the PAST formula and process trees, whose
 * variables and functions are named by strings. Equality goes by content: two trees built apart
 * are equal, and a difference in one nested part makes them unequal. The last test uses very deep
 * and heavily shared trees, where plain recursion, or a walk along every path, would not finish.
 */
#include "model/PAST.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvik {
namespace {


TEST(PAST, ValuesCompareStructurally) {
  PLeftProcess body =
      PChoice{Mode::Star, "x", {"a", "b"}, PNew{{}, PSend{Comp("f", {Var("x")}), PNil{}}}};
  PLeftProcess same =
      PChoice{Mode::Star, "x", {"a", "b"}, PNew{{}, PSend{Comp("f", {Var("x")}), PNil{}}}};
  EXPECT_EQ(body, same);

  // One variation per part: mode, variable, order of the domain, fresh names, sent term, remaining
  // process and outermost constructor.
  const std::vector<PLeftProcess> different = {
      PChoice{Mode::Diamond, "x", {"a", "b"}, PNew{{}, PSend{Comp("f", {Var("x")}), PNil{}}}},
      PChoice{Mode::Star, "y", {"a", "b"}, PNew{{}, PSend{Comp("f", {Var("x")}), PNil{}}}},
      PChoice{Mode::Star, "x", {"b", "a"}, PNew{{}, PSend{Comp("f", {Var("x")}), PNil{}}}},
      PChoice{Mode::Star, "x", {"a", "b"}, PNew{{"n"}, PSend{Comp("f", {Var("x")}), PNil{}}}},
      PChoice{Mode::Star, "x", {"a", "b"}, PNew{{}, PSend{Var("x"), PNil{}}}},
      PChoice{Mode::Star, "x", {"a", "b"}, PNew{{}, PNil{}}},
      PReceive{"x", PNew{{}, PNil{}}},
  };
  for (const PLeftProcess& other : different) EXPECT_NE(body, other) << pastText(other);
}

TEST(PAST, EveryAlternativeTakesPartInEquality) {
  PFormula phi = PAnd{PNeg{PTop{}}, PRelational{"r", {Var("a")}}};
  PLeftProcess nil = PNew{{}, PNil{}};
  PLeftProcess a = PIf{phi, PRead{"x", "c", Var("i"), nil},
                       PTry{"y", "d", {Var("a")}, nil,
                            PNew{{}, PWrite{"c", Var("i"), Var("v"),
                                            PRelease{Mode::Star, phi, PNil{}}}}}};
  // Differs from a only in the value written inside the last branch, w for v, so the comparison
  // has to reach that depth.
  PLeftProcess b = PIf{phi, PRead{"x", "c", Var("i"), nil},
                       PTry{"y", "d", {Var("a")}, nil,
                            PNew{{}, PWrite{"c", Var("i"), Var("w"),
                                            PRelease{Mode::Star, phi, PNil{}}}}}};
  // Differs from a only in the argument of the relation inside the condition.
  PLeftProcess c = PIf{PAnd{PNeg{PTop{}}, PRelational{"r", {Var("b")}}},
                       PRead{"x", "c", Var("i"), nil},
                       PTry{"y", "d", {Var("a")}, nil,
                            PNew{{}, PWrite{"c", Var("i"), Var("v"),
                                            PRelease{Mode::Star, phi, PNil{}}}}}};
  EXPECT_NE(a, b);
  EXPECT_NE(a, c);
  EXPECT_EQ(a, a);
}

TEST(PAST, TextFormIsConstructorNotation) {
  PFormula inDomain = PNeg{PAnd{PNeg{PEquality{Var("x"), Comp("a", {})}},
                                PNeg{PEquality{Var("x"), Comp("b", {})}}}};
  EXPECT_EQ(pastText(inDomain),
            "PNeg (PAnd (PNeg (PEquality (Var \"x\") (Comp \"a\" []))) "
            "(PNeg (PEquality (Var \"x\") (Comp \"b\" []))))");
  PLeftProcess body = PChoice{Mode::Diamond, "x", {"a", "b"},
                              PNew{{"n"}, PSend{Comp("f", {Var("n"), Var("x")}), PNil{}}}};
  EXPECT_EQ(pastText(body),
            "PChoice Diamond \"x\" [\"a\",\"b\"] (PNew [\"n\"] "
            "(PSend (Comp \"f\" [Var \"n\",Var \"x\"]) PNil))");
  // At precedence 11 a constructor with arguments is wrapped in parentheses, while one without
  // arguments stays bare.
  EXPECT_EQ(pastText(PFormula(PTop{}), 11), "PTop");
  EXPECT_EQ(pastText(PFormula(PNeg{PTop{}}), 11), "(PNeg PTop)");
}

// A chain of 100,000 negations: building, comparing, printing and dropping it
// must not exhaust the stack.
TEST(PAST, DeepTreesAreSafe) {
  constexpr int depth = 100000;
  auto chain = [] {
    PFormula f = PTop{};
    for (int i = 0; i < depth; ++i) f = PNeg{f};
    return f;
  };
  PFormula a = chain();
  PFormula b = chain();
  EXPECT_EQ(a, b);
  // One negation longer than a, so the two differ only where a reaches its PTop.
  PFormula c = PNeg{chain()};
  EXPECT_NE(a, c);
  // Each negation adds 7 characters, five for "PNeg " and two parentheses. The outermost has no
  // parentheses and PTop adds 4, so the total is 7 * depth - 2 + 4.
  EXPECT_EQ(pastText(a).size(), 7u * depth + 2);  // "PNeg (PNeg (... PTop))"

  PRightProcess sends = PNil{};
  for (int i = 0; i < depth; ++i) sends = PSend{Var("m"), sends};
  PLeftProcess process = PNew{{}, sends};
  // Both branches are the same node, so the number of paths doubles with each PIf added.
  for (int i = 0; i < depth; ++i) process = PIf{PTop{}, process, process};
  EXPECT_EQ(process, process);
  PLeftProcess copy = PNew{{}, sends};
  for (int i = 0; i < depth; ++i) copy = PIf{PTop{}, copy, copy};
  // Shared branches: each pair of nodes is compared once, not once per path.
  EXPECT_EQ(process, copy);
}

}  // namespace
}  // namespace tarvik
