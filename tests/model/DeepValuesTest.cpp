/*
 * Drives the term, formula and process code over values nested 100,000 to a million levels deep,
 * where a walk taking a stack frame per level could run out of stack. Each test builds its value
 * bottom up in a loop, wrapping the last result, then compares, substitutes or prints it.
 * Destruction is covered too, as the values go out of scope.
 */
#include <gtest/gtest.h>

#include "ModelTestSupport.h"
#include "model/State.h"

namespace tarvik {
namespace {

using testing::constant;
using testing::substitution;

constexpr int depth = 1000000;

// f(f(...f(leaf, c)..., c), c) with `depth` applications of f; c is one
// shared node.
Term deepTerm(const Term& leaf) {
  static const Term c = constant(2);
  Term t = leaf;
  for (int i = 0; i < depth; ++i) t = Comp(1, {t, c});
  return t;
}

TEST(DeepValues, TermsAreBuiltComparedSubstitutedAndDestroyed) {
  // a and b share no Comp 1 node, so comparing them has to go down a million levels to the leaf.
  Term a = deepTerm(Var(5));
  Term b = deepTerm(Var(5));
  EXPECT_EQ(a, b);
  EXPECT_EQ(a <=> b, std::strong_ordering::equal);
  EXPECT_EQ(vars(a), std::vector<Id>{5});

  Term replaced = substitute(substitution({{5, Var(6)}}), a);
  b = a;  // the second copy goes away here
  EXPECT_NE(a, replaced);
  EXPECT_LT(a, replaced);
  EXPECT_EQ(replaced, substitute(substitution({{5, Var(6)}}), b));
  EXPECT_EQ(vars(replaced), std::vector<Id>{6});
  Term untouched = substitute(substitution({{7, Var(6)}}), a);
  EXPECT_TRUE(untouched.sameNode(a));

  std::string text = diagnosticText(a);
  EXPECT_EQ(text.substr(0, 20), "Comp 1 [Comp 1 [Comp");
  // Each level adds the 19 characters of "Comp 1 [,Comp 2 []]" and the leaf adds 5, so the text
  // has 19,000,005.
  EXPECT_EQ(text.size(), std::size_t(depth) * std::string("Comp 1 [,Comp 2 []]").size() + std::string("Var 5").size());
}

TEST(DeepValues, DeepBindingChains) {
  // x0 -> x1 -> ... -> x(depth) -> constant.
  Substitution sigma;
  for (Id i = 0; i < 100000; ++i) sigma = sigma.insert(i, Var(i + 1));
  sigma = sigma.insert(100000, constant(7));
  EXPECT_EQ(substitute(sigma, Comp(1, {Var(0), Var(50000)})), Comp(1, {constant(7), constant(7)}));
}

TEST(DeepValues, LongFormulasAndProcesses) {
  std::vector<Formula> many;
  for (int i = 0; i < 100000; ++i) many.push_back(Equality{Var(i % 7), constant(i)});
  Formula conj = conjunction(many);
  Formula replaced = substituteFormula(substitution({{3, constant(3)}}), conj);
  EXPECT_FALSE(replaced.sameNode(conj));

  RightProcess p = Nil{};
  for (int i = 0; i < 100000; ++i) p = Send{Var(i % 5), p};
  LeftProcess l = New{{}, p};
  for (int i = 0; i < 100000; ++i) l = Receive{i, l};
  // One Receive carries id 4 itself, yet the count below expects every Var(4) message under it to
  // be replaced: 100,000 / 5 = 20,000.
  LeftProcess bound = letInLeftProcess(4, constant(9), l);
  const LeftProcess* at = &bound;
  while (const auto* r = at->as<Receive>()) at = &r->next;
  const RightProcess* send = &at->as<New>()->next;
  int replacedSends = 0;
  while (const auto* s = send->as<Send>()) {
    if (s->message == constant(9)) ++replacedSends;
    send = &s->next;
  }
  EXPECT_EQ(replacedSends, 20000);
}

}  // namespace
}  // namespace tarvik
