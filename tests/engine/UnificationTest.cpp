/*
 * Checks how the unifier solves equations between terms under the limits that privacy variables
 * carry, and how its helpers follow, search and check bindings. Tests build on a fixed signature
 * and compare the exact substitution, not merely whether one exists, so the direction of a
 * variable-to-variable binding counts as well. The results arrive as alternatives that pair a
 * substitution with a state; a solvable problem must give one alternative with the state
 * unchanged, an unsolvable one none. The last test repeats the work on very deep terms and long
 * variable chains.
 */
#include "engine/Unification.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "EngineTestSupport.h"

namespace tarvik {
namespace {

using enginetest::cst;
using enginetest::fatalMessage;
using enginetest::Fn;
using enginetest::StateBuilder;
using enginetest::subst;

// A signature with constants a, b, c, unary f and g, binary h and pair,
// privacy variables x:[a,b], z:[b,c], w:[c], e:[] and intruder variables X, Y.
struct Names {
  // Members are initialised in the order they are declared, so sb has to stay first: the
  // initialisers below register their names through it. The privacy variables likewise need a, b
  // and c to exist already. st refers into sb, so it shows the state after all registrations and
  // is valid only as long as this object.
  StateBuilder sb;
  Id a = sb.constant("a"), b = sb.constant("b"), c = sb.constant("c");
  Fn f = sb.function("f", 1), g = sb.function("g", 1), h = sb.function("h", 2),
     pair = sb.function("pair", 2);
  Id x = sb.pvar("x", {a, b}), z = sb.pvar("z", {b, c}), w = sb.pvar("w", {c}), e = sb.pvar("e", {});
  Id X = sb.ivar("X"), Y = sb.ivar("Y"), Z = sb.ivar("Z");
  Id R = sb.rvar("R");
  const State& st = sb.st;
};

// Turns the lazy alternatives into an optional: an empty result means that no alternative exists.
// The expectations here fail the calling test without ending it, so a caller still gets the first
// substitution even when a second one turns up.
std::optional<Substitution> unifyAll(const State& st, std::vector<Equation> eqs, Substitution sigma) {
  Alternatives<Substitution> found = unifyEqsFA(std::move(eqs), std::move(sigma))(st);
  if (!found.has(0)) return std::nullopt;
  EXPECT_FALSE(found.has(1));
  EXPECT_EQ(found[0].second, st);
  return found[0].first;
}

// An expected value of nullopt demands failure, while an empty Substitution demands success
// without any binding. The two must not be mixed up when a case is added.
struct UnifyCase {
  std::string name;
  std::vector<Equation> eqs;
  Substitution sigma;
  std::optional<Substitution> expected;
};

// A privacy variable may only take a constant of its domain or another variable. With x:[a,b], the
// equation x = a gives {x -> a}, whereas x = c and x = f(a) fail. An intruder variable on either
// side is the one that gets bound, so x = Y and Y = x both give {Y -> x}.
TEST(Unification, TableOfEquations) {
  Names n;
  Term x = Var(n.x), z = Var(n.z), w = Var(n.w), X = Var(n.X), Y = Var(n.Y);
  Term a = cst(n.a), b = cst(n.b), c = cst(n.c);
  auto f = n.f, g = n.g, h = n.h, pair = n.pair;
  // Later equations work on what earlier ones bound. For x = Y, Y = a, the first stores Y -> x,
  // then Y is followed to x and x -> a is added; with c in place of a the domain [a,b] rejects it.
  // The domains are checked even where no equation needs a binding, so X = X fails under the
  // starting binding x -> c.
  std::vector<UnifyCase> cases = {
      {"same variable", {{X, X}}, {}, Substitution{}},
      {"identical terms keep sigma", {{h(a, X), h(a, X)}}, subst({{n.Y, a}}), subst({{n.Y, a}})},
      {"identical sides, sigma out of domain", {{X, X}}, subst({{n.x, c}}), std::nullopt},
      {"pvar to domain constant", {{x, a}}, {}, subst({{n.x, a}})},
      {"pvar to outside constant", {{x, c}}, {}, std::nullopt},
      {"constant to pvar", {{b, x}}, {}, subst({{n.x, b}})},
      {"pvar to composed term", {{x, f(a)}}, {}, std::nullopt},
      {"pvar to empty-domain pvar", {{x, Var(n.e)}}, {}, std::nullopt},
      {"pvars with common constant", {{x, z}}, {}, subst({{n.x, z}})},
      {"pvars without common constant", {{x, w}}, {}, std::nullopt},
      {"pvar left, ivar right", {{x, Y}}, {}, subst({{n.Y, x}})},
      {"ivar left, pvar right", {{Y, x}}, {}, subst({{n.Y, x}})},
      {"two ivars bind the left", {{X, Y}}, {}, subst({{n.X, Y}})},
      {"two ivars bind the left, turned", {{Y, X}}, {}, subst({{n.Y, X}})},
      {"ivar to pvar-bound pvar", {{X, x}}, subst({{n.x, a}}), subst({{n.x, a}, {n.X, a}})},
      {"occurs directly", {{X, f(X)}}, {}, std::nullopt},
      {"occurs directly, turned", {{f(X), X}}, {}, std::nullopt},
      {"occurs behind a binding", {{X, f(Y)}}, subst({{n.Y, g(X)}}), std::nullopt},
      {"occurs after an earlier argument",
       {{pair(X, pair(X, X)), pair(pair(Y, Y), Y)}},
       {},
       std::nullopt},
      {"composed with variable argument", {{h(a, X), h(a, b)}}, {}, subst({{n.X, b}})},
      {"composed turned round", {{f(a), X}}, {}, subst({{n.X, f(a)}})},
      {"stored term is not read through sigma", {{X, f(Y)}}, subst({{n.Y, a}}),
       subst({{n.Y, a}, {n.X, f(Y)}})},
      {"sides are followed at the top", {{X, Y}}, subst({{n.X, f(a)}, {n.Y, f(a)}}),
       subst({{n.X, f(a)}, {n.Y, f(a)}})},
      {"different heads", {{f(X), g(X)}}, {}, std::nullopt},
      {"different constants", {{a, b}}, {}, std::nullopt},
      {"later equation sees earlier bindings", {{X, a}, {X, b}}, {}, std::nullopt},
      {"pvar through ivar to constant", {{x, Y}, {Y, a}}, {}, subst({{n.Y, x}, {n.x, a}})},
      {"pvar through ivar to outside constant", {{x, Y}, {Y, c}}, {}, std::nullopt},
      {"pvar chain to shared constant", {{x, z}, {z, b}}, {}, subst({{n.x, z}, {n.z, b}})},
      {"pvar chain rechecks the first pvar", {{x, z}, {z, c}}, {}, std::nullopt},
      {"self-bound pvar counts as unbound", {{X, a}}, subst({{n.x, x}}), subst({{n.x, x}, {n.X, a}})},
      {"self-bound pvar stays checked", {{x, a}, {X, b}}, subst({{n.z, z}}),
       subst({{n.z, z}, {n.x, a}, {n.X, b}})},
      {"no equations", {}, subst({{n.X, a}}), subst({{n.X, a}})},
      {"no equations, sigma out of domain", {}, subst({{n.x, f(a)}}), std::nullopt},
      {"no equations, nothing bound", {}, {}, Substitution{}},
      // Failures that show without binding anything, and their look-alikes
      // that must still be unified.
      {"clash below agreeing heads", {{h(X, a), h(b, b)}}, {}, std::nullopt},
      {"clash behind a binding of sigma", {{X, f(a)}}, subst({{n.X, g(Y)}}), std::nullopt},
      {"pvar behind sigma against a composed term", {{X, f(a)}}, subst({{n.X, x}}), std::nullopt},
      {"pvar behind sigma against an outside constant", {{c, X}}, subst({{n.X, x}}), std::nullopt},
      {"pvar behind sigma against a domain constant", {{X, b}}, subst({{n.X, x}}),
       subst({{n.X, x}, {n.x, b}})},
      {"pvar bound in the same run meets a composed term", {{x, Y}, {h(Y, a), h(f(a), a)}}, {},
       std::nullopt},
      {"ground sides differ deep down", {{pair(a, f(b)), pair(a, f(c))}}, {}, std::nullopt},
      {"equal ground sides, sigma out of domain", {{f(a), f(a)}}, subst({{n.x, c}}), std::nullopt},
      {"clash in the second equation", {{X, a}, {f(Y), g(Y)}}, {}, std::nullopt},
  };
  for (const UnifyCase& test : cases) {
    SCOPED_TRACE(test.name);
    std::optional<Substitution> found = unifyAll(n.st, test.eqs, test.sigma);
    // Both sides must agree on success before the values are compared, since the expected optional
    // is dereferenced below. A mismatch leaves the whole test, so the cases after it do not run.
    ASSERT_EQ(found.has_value(), test.expected.has_value());
    if (found) {
      EXPECT_EQ(*found, *test.expected);
    }
    // The two-sided interface takes one equation only, so longer lists and the empty list are
    // skipped. It is compared with the list result, failure included.
    if (test.eqs.size() == 1) {
      // One side tried against another, as the lazy intruder does.
      EXPECT_EQ(Unifications(n.st, test.sigma, test.eqs[0].first).with(test.eqs[0].second), found);
    }
  }
}

// The variants that take one equation or start without a substitution must give what the list form
// gives. An empty list of equations is solvable and yields the empty substitution.
TEST(Unification, SingleEquationAgreesWithList) {
  Names n;
  Alternatives<Substitution> found = unifyFA({Var(n.x), Var(n.Y)}, Substitution{})(n.st);
  ASSERT_TRUE(found.has(0));
  EXPECT_FALSE(found.has(1));
  EXPECT_EQ(found[0].first, subst({{n.Y, Var(n.x)}}));
  EXPECT_EQ(found[0].second, n.st);
  EXPECT_FALSE(unifyFA({cst(n.a), cst(n.b)}, Substitution{})(n.st).has(0));
  EXPECT_EQ(mguFA({Var(n.X), cst(n.a)})(n.st)[0].first, subst({{n.X, cst(n.a)}}));
  EXPECT_EQ(mguEqsFA({})(n.st)[0].first, Substitution{});
}

TEST(Unification, ResultIsAUnifier) {
  Names n;
  Term s = n.pair(n.h(Var(n.X), Var(n.Y)), n.f(Var(n.Y)));
  Term t = n.pair(n.h(n.f(Var(n.Y)), n.g(cst(n.a))), Var(n.X));
  std::optional<Substitution> found = unifierOf(n.st, {s, t}, Substitution{});
  // X = f(Y) and f(Y) = X agree; Y = g(a).
  ASSERT_TRUE(found);
  EXPECT_EQ(substitute(*found, s), substitute(*found, t));
  // X stands for f(Y) and Y for g(a), so the value f(g(a)) shows that substitute also resolves
  // variables inside a bound term, which expand does not.
  EXPECT_EQ(substitute(*found, Var(n.X)), n.f(n.g(cst(n.a))));
}

TEST(Unification, MissingKindStopsWithTheMapText) {
  Names n;
  // Neither 999 nor 998 is registered in this signature, so looking up its kind stops the run. The
  // expected text is built from the same symbol table, which keeps it right when Names gains a
  // symbol.
  std::string expected = "The key 999 is not in the map " + diagnosticText(n.st.symTab);
  EXPECT_EQ(fatalMessage([&] { unifierOf(n.st, {Var(999), Var(n.X)}, Substitution{}); }), expected);
  // A privacy variable bound to an unknown variable: its kind is looked up.
  std::string expected998 = "The key 998 is not in the map " + diagnosticText(n.st.symTab);
  EXPECT_EQ(fatalMessage([&] { unifierOf(n.st, {Var(n.x), Var(998)}, Substitution{}); }), expected998);
}

TEST(Expand, FollowsOnlyTheTop) {
  Names n;
  // X leads to Y and Y to f(Z), where the walk ends because f(Z) is no variable. Z inside stays as
  // it is although it is bound to a.
  Substitution sigma = subst({{n.X, Var(n.Y)}, {n.Y, n.f(Var(n.Z))}, {n.Z, cst(n.a)}});
  EXPECT_EQ(expand(sigma, Var(n.X)), n.f(Var(n.Z)));
  EXPECT_EQ(expand(sigma, n.g(Var(n.X))), n.g(Var(n.X)));
  EXPECT_EQ(expand(sigma, Var(n.x)), Var(n.x));
  // A variable bound to itself must end the walk, or following it would loop forever.
  EXPECT_EQ(expand(subst({{n.X, Var(n.X)}}), Var(n.X)), Var(n.X));
}

TEST(OccursIn, ReadsTheTermAsItStands) {
  Names n;
  EXPECT_TRUE(occursIn(n.X, Var(n.X)));
  EXPECT_FALSE(occursIn(n.X, Var(n.Y)));
  EXPECT_TRUE(occursIn(n.X, n.h(cst(n.a), n.f(Var(n.X)))));
  EXPECT_FALSE(occursIn(n.X, n.h(cst(n.a), n.f(Var(n.Y)))));
  // A function symbol with the variable's id is a head, not an occurrence.
  EXPECT_FALSE(occursIn(n.f.id, n.f(cst(n.a))));
}

TEST(CheckDomains, TableOfBindings) {
  Names n;
  struct Case {
    std::string name;
    Substitution sigma;
    bool holds;
  };
  // The constraint is tested on the fully followed value. In the chain case z -> c is allowed by
  // [b,c] on its own, but x is then also c, which lies outside [a,b], so the whole substitution is
  // rejected. Bindings of intruder variables carry no such limit.
  std::vector<Case> cases = {
      {"empty", {}, true},
      {"pvar to domain constant", subst({{n.x, cst(n.a)}}), true},
      {"pvar to outside constant", subst({{n.x, cst(n.c)}}), false},
      {"pvar to composed", subst({{n.x, n.f(cst(n.a))}}), false},
      {"pvar to pvar sharing", subst({{n.x, Var(n.z)}}), true},
      {"pvar to pvar not sharing", subst({{n.x, Var(n.w)}}), false},
      {"pvar to ivar", subst({{n.x, Var(n.X)}}), true},
      {"pvar read through chain", subst({{n.x, Var(n.z)}, {n.z, cst(n.c)}}), false},
      {"ivar to anything", subst({{n.X, n.f(Var(n.Y))}}), true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Alternatives<Substitution> found = checkDomains(test.sigma)(n.st);
    ASSERT_EQ(found.has(0), test.holds);
    if (test.holds) {
      EXPECT_FALSE(found.has(1));
      // A successful check hands back its input unchanged; it only filters and adds no binding.
      EXPECT_EQ(found[0].first, test.sigma);
      EXPECT_EQ(found[0].second, n.st);
    }
  }
}

// f(f(...f(leaf)...)) with `depth` applications.
Term tower(Fn f, Term leaf, std::size_t depth) {
  // Builds from the inside out in a loop, so making the term needs no recursion; depth 0 returns
  // the leaf itself.
  for (std::size_t i = 0; i < depth; ++i) leaf = f(leaf);
  return leaf;
}

TEST(Unification, DeepTermsNeedNoDeepStack) {
  Names n;
  // One stack frame per level would be needed 200000 times here, so a recursive walk in the
  // unifier or in the occurs check could exhaust the stack.
  const std::size_t depth = 200000;
  std::optional<Substitution> found =
      unifierOf(n.st, {tower(n.f, Var(n.X), depth), tower(n.f, cst(n.a), depth)}, Substitution{});
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, subst({{n.X, cst(n.a)}}));
  EXPECT_FALSE(unifierOf(n.st, {Var(n.X), tower(n.f, Var(n.X), depth)}, Substitution{}));
  EXPECT_TRUE(occursIn(n.X, tower(n.g, Var(n.X), depth)));
  // A long chain of variable bindings.
  std::vector<Id> ids;
  StateBuilder many;
  for (int i = 0; i < 2000; ++i) ids.push_back(many.ivar("V" + std::to_string(i)));
  std::vector<Equation> eqs;
  // Writing i + 1 < size keeps the bound right for an empty list too, where size - 1 would wrap
  // around. The equations read V0 = V1 up to V1998 = V1999, and each binds its left variable.
  for (std::size_t i = 0; i + 1 < ids.size(); ++i) eqs.emplace_back(Var(ids[i]), Var(ids[i + 1]));
  // V0 is followed through the whole chain to V1999, which occurs in f(V1999), so this last
  // equation makes the list unsolvable. Without it the chain alone must unify.
  eqs.emplace_back(Var(ids.front()), tower(n.f, Var(ids.back()), 1));
  EXPECT_FALSE(unifierOfEqs(many.st, eqs, Substitution{}));
  eqs.pop_back();
  std::optional<Substitution> bound = unifierOfEqs(many.st, eqs, Substitution{});
  ASSERT_TRUE(bound);
  EXPECT_EQ(expand(*bound, Var(ids.front())), Var(ids.back()));
}

}  // namespace
}  // namespace tarvik
