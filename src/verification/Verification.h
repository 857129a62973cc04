// Verification: the (α, β0)-privacy goal of a possibility as a problem for
// the SMT solver, the encoding of terms and formulas into it, the
// consistency check of a state with Z3, and the violation report; and the
// exploration driver that runs transactions level by level and checks each
// level.
//
// Solver vocabulary: every constant of a problem, every α and β variable and
// the concrete value of each variable (named "gamma(" + its name + ")") is an
// integer symbol; the β variables are the only universal symbols.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "model/State.h"
#include "verification/Solver.h"

namespace tarvik {

// ---------------------------------------------------------------------------
// Encoding of terms and formulas
// ---------------------------------------------------------------------------

// The integer term of each term the problem can speak about; any other term
// has no encoding.
using TermMap = PMap<Term, IntTerm>;
// Membership in a relation's fixed interpretation, applied to the encoded
// arguments.
using MembershipPredicate = std::function<BoolTerm(const std::vector<IntTerm>&)>;
using RelationMap = PMap<Id, MembershipPredicate>;

// The formula with relations as uninterpreted predicates named by `nameTab`.
// A term that is no key of `terms` stops the run with the missing-key
// failure (the left side of an equality is encoded first); a relation of
// eight or more arguments stops it with "Verification.applyRelation".
BoolTerm formulaSBool(const State& s, const TermMap& terms, const Formula& f);
// As `formulaSBool`, but each relation holds exactly where `relations` says;
// a relation without an entry there stops the run with
// "Verification.formulaSBoolInterpreted".
BoolTerm formulaSBoolInterpreted(const TermMap& terms, const RelationMap& relations, const Formula& f);
// One membership predicate per relation of `gamma0`: the disjunction, over
// its tuples in stored order, of the conjunction of the equalities between
// the encoded tuple terms and the arguments (a tuple of another length never
// matches). Tuple terms are encoded only when the predicate is applied.
RelationMap gamma0Relations(const State& s, const TermMap& terms);
// The uninterpreted predicate `name` applied to the arguments (a Boolean
// constant without arguments); eight or more arguments stop the run with
// "Verification.applyRelation".
BoolTerm applyRelation(const std::string& name, const std::vector<IntTerm>& args);
// "gamma(" + name + ")"
std::string gammaName(const std::string& name);

// Does the function `gamma` occur in the term, the formula?
bool containsMeta(const State& s, const Term& t);
bool containsMetaFormula(const State& s, const Formula& f);
// The constants (applications without arguments) of the term, the formula,
// left to right with repetitions; heads of applications and relation ids are
// not included.
std::vector<Id> constants(const Term& t);
std::vector<Id> constantsFormula(const Formula& f);
// The variable ids of the formula's terms, left to right with repetitions.
std::vector<Id> varsFormula(const Formula& f);

// ---------------------------------------------------------------------------
// Privacy goal
// ---------------------------------------------------------------------------

// `Relational` r u for every relation r of `gamma0` in ascending id and every
// tuple u of it in stored order.
std::vector<Formula> gamma0Facts(const State& s);
// The constants of the goal of a possibility with released formula `alpha`,
// first occurrences kept: those of α, of the α variables' domains (in
// `alphaVars` order), of the β variables' domains, of the disjunction of the
// possibilities' constraint formulas, and of the fixed relation facts.
std::vector<Id> goalConstants(const State& s, const Formula& alpha);

// The problem "some model of α is excluded by what the intruder has
// observed": symbols for the constants (pairwise distinct), the concrete
// values, the α variables (in their domains) and, universally, the β
// variables; α holds; when α mentions `gamma`, the concrete values lie in
// their domains and satisfy α0, the β domains and `phi` under the fixed
// relations; and whenever the β variables lie in their domains, no
// possibility's constraint formula holds. Satisfiable means a violation.
SmtProblem abpGoal(const State& s, const Formula& alpha, const Formula& phi);

// ---------------------------------------------------------------------------
// Consistency check of a state
// ---------------------------------------------------------------------------

// Decides one problem; `solveWithZ3` in the running system.
using SolveProblem = std::function<SolverAnswer(const SmtProblem&)>;

// The possibilities whose goal is solved, in solving order: the first one
// that released nothing (`pAlpha` structurally ⊤), then every one that
// released something, in list order.
std::vector<Possibility> possibilitiesToSolve(const State& s);
// The model of the goal of `p` when the solver finds it satisfiable.
std::optional<SatModel> solvePossibility(const State& s, const Possibility& p,
                                         const SolveProblem& solve = solveWithZ3);
// The violation report of `p`, or nothing when the solver answers anything
// but sat.
std::optional<std::string> checkConsistencyPossibility(const State& s, const Possibility& p,
                                                       const SolveProblem& solve = solveWithZ3);
// Told the place in `possibilities` (from 1) of a possibility whose goal the
// solver could not decide.
using UndecidedGoal = std::function<void(std::size_t possibility)>;
// Solves every possibility of `possibilitiesToSolve`, one solver run after
// another, and reports the first satisfiable one; nothing when none is. An
// unknown answer counts as no violation and is told to `undecided`.
std::optional<std::string> checkConsistency(const State& s, const SolveProblem& solve = solveWithZ3,
                                            const UndecidedGoal& undecided = {});

// Where a state stands in the exploration: its level and its place in that
// level, both counted from 1.
struct StatePosition {
  std::int64_t level;
  std::size_t state;
  bool operator==(const StatePosition&) const = default;
};
// The warning line (without line break) that the solver could not decide the
// goal of a possibility (its place from 1) of the state at `at`.
std::string undecidedWarning(const StatePosition& at, std::size_t possibility);

// ---------------------------------------------------------------------------
// Violation report
// ---------------------------------------------------------------------------

// The report of a satisfiable goal of a possibility with released formula
// `alpha`: the goal, the concrete execution (when α mentions `gamma`), the
// values of the α variables named by constants, the state and the printed
// model. No line break at its end.
std::string displayViolation(const State& s, const Formula& alpha, const SatModel& model);
// "Satisfiable", or "Satisfiable. Model:" with the aligned entries and the
// predicate tables.
std::string prettySatModel(const SatModel& model);

// ---------------------------------------------------------------------------
// Exploration driver
// ---------------------------------------------------------------------------
// Breadth-first exploration of every sequence of up to n transaction runs.
// A level is the ordered list of the states that i runs reach; its order is
// the order in which `execute` produces them, and equal states are kept as
// separate entries.

// One transaction run on the state it is applied to.
using TransactionRun = std::function<MState<Unit>(const LeftProcess&)>;
// The check of one state of a level, given its position: nothing, or the
// violation report.
using StateCheck = std::function<std::optional<std::string>(const State&, const StatePosition&)>;

// What the exploration does with its states; tests replace parts of it.
struct ExplorationSteps {
  TransactionRun runTransaction;  // `executeTransaction`
  StateCheck check;               // `checkConsistency` with Z3, warnings on standard error
  std::ostream* progress;         // where "N states." goes: standard output
};
ExplorationSteps defaultExplorationSteps();

// One alternative: the state with `bound` set to n.
MState<Unit> setBound(std::int64_t n);
// One alternative: the state with `bound` one less.
MState<Unit> decreaseBound();

// `initProcess` of p, `evaluate`, `composeCheck` and `analyze`, each on
// every alternative of the stage before, alternatives concatenated in order.
MState<Unit> executeTransaction(const LeftProcess& p);

// The next level after `states`, whatever state it is run on: for each state
// in order, its bound decreased once, then every transaction in ascending
// order of name (byte order), each after "Executing NAME." is added to the
// debug text. Nothing is merged or dropped. Computed on demand.
MState<Unit> execute(std::vector<State> states, TransactionRun runTransaction = executeTransaction);

// Builds level `level` (numbered from 1) by running `step` on the empty
// state and goes on level by level until a verdict: an empty level, a
// violation (the first violating state's report; every state of the level is
// checked), or a first state whose bound is used up. Prints "N states." for
// every level that is not empty. Returns the result text, without a line
// break at its end.
std::string explore(std::int64_t level, MState<Unit> step, const ExplorationSteps& steps);

// The verdict of the whole run: the setup on the empty state must give one
// state, which gets the bound and is level 0. A bound of 0 or less returns
// at once without running the setup.
std::string verifyProtocol(const MState<Unit>& setup, std::int64_t bound,
                           const ExplorationSteps& steps = defaultExplorationSteps());

}  // namespace tarvik
