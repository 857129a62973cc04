// The human-readable printer: the texts of terms, formulas, processes, frames,
// memories and whole analysis states that make up the violation report.
//
// Conventions shared by every function here:
// - Every id is printed as its `nameTab` entry, looked up with `findOrFail`;
//   an id without a name stops the run with the missing-key failure. The
//   text is built whole before it is returned, so such a failure never
//   leaves a half-printed text behind.
// - Nothing is written anywhere: every function returns its text.
// - No blank or line break is added except inside the process keywords
//   ("try ", " in ", " catch ", "if ", " then ", " else ") and between the
//   sections of `prettyState`.
// - Printed lists are "[", the entries joined by ",", "]" (frames and
//   memories join by "."); an empty list prints as "[]".
// - Deep terms, formulas and processes are printed with an explicit stack.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/State.h"

namespace tarvik {

// Names for variables that replace `nameTab` for `Var` ids only.
using VarNames = PMap<Id, std::string>;

// ---------------------------------------------------------------------------
// Terms and formulas
// ---------------------------------------------------------------------------

// f(t1,...,tn); a constant prints as its bare name.
std::string prettyMessage(const State& s, const Term& t);
// As `prettyMessage`, but a `Var` is named from `varNames` when one is given
// (a variable missing from it fails, naming that map). Heads always come
// from `nameTab`.
std::string pretty(const State& s, const std::optional<VarNames>& varNames, const Term& t);
// ⊤, s=t, r(ts), (φ)∧(ψ), ⊥, s≠t, (φ)∨(ψ) for Neg(And(Neg φ, Neg ψ)), ¬(...)
// for other negations; double negations vanish.
std::string prettyFormula(const State& s, const std::optional<VarNames>& varNames, const Formula& f);
// γ0 as one left-nested conjunction of its facts, relations in ascending id
// and tuples in stored order; ⊤ without facts.
std::string prettyFixedRelations(const State& s);
// ∀x1,...,xk. followed by the negated conjunction of the equations; no
// quantifier part when no variable is bound.
std::string prettyDisequality(const State& s, const Disequality& d);
std::string prettyDisequalities(const State& s, const List<Disequality>& ds);

// ---------------------------------------------------------------------------
// Substitutions, recipes and memory
// ---------------------------------------------------------------------------

// [x->t,...] in ascending id, the terms as they stand.
std::string prettySubstitution(const State& s, const Substitution& sigma);
// The recipe with the state's `stRho` applied.
std::string prettyRecipe(const State& s, const Term& recipe);
// [R->recipe,...] in ascending id, each recipe with `stRho` applied.
std::string prettyRecipeChoice(const State& s, const Substitution& recipes);
// [(label,recipe),...] over `checked` in list order.
std::string prettyChecked(const State& s);
// cell(index)=value
std::string prettyMemoryUpdate(const State& s, const MemoryUpdate& u);
// [update.update...] in list order.
std::string prettyMemory(const State& s, const Memory& m);

// ---------------------------------------------------------------------------
// Processes
// ---------------------------------------------------------------------------

// "0" is the whole text only of `Nil` itself; a step followed by `Nil` has no
// trailing ".0".
std::string prettyRightProcess(const State& s, const RightProcess& p);
// A second branch (catch, else) that is a `New` ending in `Nil` is left out
// together with its keyword.
std::string prettyLeftProcess(const State& s, const LeftProcess& p);
std::string prettyProcess(const State& s, const Process& p);
// "★" for Star, "◇" for Diamond.
std::string prettyMode(Mode m);

// ---------------------------------------------------------------------------
// Goal formulas
// ---------------------------------------------------------------------------

// {c1,...,cn}
std::string prettyDomain(const State& s, const std::vector<Id>& domain);
// x∈{c1,...,cn}
std::string prettyInDom(const State& s, Id x, const std::vector<Id>& domain);
// The memberships of `alphaVars`, in list order, joined by "∧"; empty text
// without α variables.
std::string prettyAlpha0(const State& s);
// The memberships of `betaVars` joined by "∧", then (after one more "∧" when
// there are any) the formula of every possibility joined by "∨".
std::string prettyBeta0(const State& s);

// ---------------------------------------------------------------------------
// Frames, marks and symbol lists
// ---------------------------------------------------------------------------

// "✓" Done, "+" Hold and Covered, "★" Todo.
std::string prettyMark(Mark m);
// mark(child,...); a mark without children prints bare.
std::string prettyMarking(const MarkTerm& k);
// -label(marking)->message or +R->message
std::string prettyMapping(const State& s, const Mapping& e);
// [entry.entry...], oldest entry first.
std::string prettyFlic(const State& s, const Flic& f);
std::string prettyPublic(const State& s);
std::string prettyTransparent(const State& s);

// ---------------------------------------------------------------------------
// Whole states
// ---------------------------------------------------------------------------

// Seven sections, "gamma_0 = ", then on their own lines "rho = ",
// "alpha_0 = ", "beta_0 = ", "Possibilities = ", "Checked = " and
// "Debugging: " with the debug log; no line feed at the end.
std::string prettyState(const State& s);
std::string prettyPossibilities(const State& s);
// (process,constraint formula,frame,disequalities,released formula,memory)
std::string prettyPossibility(const State& s, const Possibility& p);
// [d(patterns)->result,...] over `theory` in ascending destructor id; rule
// variable k prints as "X" followed by k.
std::string prettyTheory(const State& s);

}  // namespace tarvik
