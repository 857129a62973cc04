// Syntactic unification of messages in the free algebra, under the finite
// domains of the privacy variables.
//
// Conventions:
// - A unifier is a `Substitution` in triangular form: a bound term may hold
//   variables that the same substitution binds; read a term through it with
//   `substitute`. Every unifier this module returns is acyclic, binds no
//   variable twice and none to itself, and satisfies the domain condition:
//   a privacy variable is bound (read through the unifier at the top) only to
//   a constant of its domain, to an unbound non-privacy variable, or to a
//   privacy variable whose domain shares a constant with its own. A privacy
//   variable is never bound to an intruder variable: of such a pair the
//   intruder variable is bound.
// - Unification never branches and never changes the analysis state: its
//   step actions yield no alternative (no unifier) or exactly one, whose state
//   is the state given.
// - Kinds of variables are read from the state's `symTab`; an id missing
//   there stops the run with the not-in-map text.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "model/State.h"

namespace tarvik {

// Left side, right side.
using Equation = std::pair<Term, Term>;

// A unifier of the two sides of `eq` that extends `sigma`, or no
// alternative. Each side is first followed through `sigma` at its top; the
// occurs check looks through `sigma`.
MState<Substitution> unifyFA(Equation eq, Substitution sigma);

// A unifier of all `eqs` together, taken strictly in list order, each
// equation seeing the bindings of the earlier ones; extends `sigma`.
MState<Substitution> unifyEqsFA(std::vector<Equation> eqs, Substitution sigma);

// `t` with its top-level variable followed through `sigma` until it reaches a
// composed term or an unbound variable; the arguments are not read.
Term expand(const Substitution& sigma, const Term& t);

// True when the variable `x` occurs in `t` as it stands (no substitution).
bool occursIn(Id x, const Term& t);

// One alternative (sigma, state) when every binding of `sigma` satisfies the
// domain condition, else none. Bindings are examined in ascending id order.
MState<Substitution> checkDomains(Substitution sigma);

// `unifyFA` / `unifyEqsFA` from the empty substitution.
MState<Substitution> mguFA(Equation eq);
MState<Substitution> mguEqsFA(std::vector<Equation> eqs);

// The same operations as plain functions, for callers that hold the state:
// the unifier, or nothing.
std::optional<Substitution> unifierOf(const State& st, const Equation& eq, const Substitution& sigma);
std::optional<Substitution> unifierOfEqs(const State& st, const std::vector<Equation>& eqs,
                                         const Substitution& sigma);
bool domainsHold(const State& st, const Substitution& sigma);

// `unifierOf` of one term `t` against many others, each under `sigma`, for
// callers that try one term against a list: what `t` stands for at its top
// is looked up once. The state and the substitution must outlive it.
class Unifications {
 public:
  Unifications(const State& st, const Substitution& sigma, Term t);
  // `unifierOf` of the equation (t, u).
  std::optional<Substitution> with(const Term& u) const;

 private:
  const State& st_;
  const Substitution& sigma_;
  Term t_;
  const Pvar* topPvar_ = nullptr;  // t is an unbound privacy variable under sigma
};

}  // namespace tarvik
