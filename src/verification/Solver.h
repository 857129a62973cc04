// The SMT solver layer: the integer and Boolean terms in which a privacy goal
// is stated, a problem made of integer symbols and assertions, its SMT-LIB 2
// script, and Z3 run as a child process that answers over pipes.
//
// Conventions:
// - A problem's integer symbols are numbered by their position in
//   `SmtProblem::symbols` (their slot). The script names symbol slot i "s"
//   followed by i, and the i-th predicate (by first use) "p" followed by i,
//   so the wire identifiers never depend on the names, which need be neither
//   SMT-LIB symbols nor unique.
// - Boolean terms are immutable trees behind small handles; every walk over
//   them uses an explicit stack.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "model/Collections.h"

namespace tarvik {

// ---------------------------------------------------------------------------
// Terms
// ---------------------------------------------------------------------------

// An integer symbol of one problem: `name` is the name under which the model
// reports its value, `slot` its position in the problem's symbol list.
struct IntTerm {
  std::string name;
  std::size_t slot = 0;
  bool operator==(const IntTerm&) const = default;
};

// The text of an integer term inside a failure text: its name.
std::string diagnosticText(const IntTerm& value, int precedence = 0);

struct BoolNode;
using BoolTerm = Handle<BoolNode>;

struct BoolConstant {
  bool value;
  bool operator==(const BoolConstant&) const = default;
};
struct IntEquality {
  IntTerm left, right;
  bool operator==(const IntEquality&) const = default;
};
// The listed integer terms are pairwise different.
struct IntDistinct {
  std::vector<IntTerm> terms;
  bool operator==(const IntDistinct&) const = default;
};
// An uninterpreted predicate applied to integer terms; without arguments it
// is a Boolean constant. Within one problem, one name with one number of
// arguments is one predicate.
struct PredicateApplication {
  std::string name;
  std::vector<IntTerm> args;
  bool operator==(const PredicateApplication&) const = default;
};
struct BoolNot {
  BoolTerm operand;
  bool operator==(const BoolNot&) const = default;
};
struct BoolAnd {
  BoolTerm left, right;
  bool operator==(const BoolAnd&) const = default;
};
struct BoolOr {
  BoolTerm left, right;
  bool operator==(const BoolOr&) const = default;
};

struct BoolNode
    : std::variant<BoolConstant, IntEquality, IntDistinct, PredicateApplication, BoolNot, BoolAnd, BoolOr> {
  using variant::variant;
};

BoolTerm smtTrue();
BoolTerm smtFalse();
BoolTerm smtNot(BoolTerm operand);
BoolTerm smtAnd(BoolTerm left, BoolTerm right);
BoolTerm smtOr(BoolTerm left, BoolTerm right);
BoolTerm smtEquals(IntTerm left, IntTerm right);
// True for fewer than two terms.
BoolTerm smtDistinct(std::vector<IntTerm> terms);
BoolTerm smtPredicate(std::string name, std::vector<IntTerm> args);
// Left-nested conjunction; true for none, the term itself for one.
BoolTerm smtAndAll(const std::vector<BoolTerm>& terms);
// Left-nested disjunction; false for none, the term itself for one.
BoolTerm smtOrAll(const std::vector<BoolTerm>& terms);

// ---------------------------------------------------------------------------
// Problems and scripts
// ---------------------------------------------------------------------------

enum class Quantifier : std::uint8_t { Exists, Forall };

struct SymbolDeclaration {
  std::string name;
  Quantifier quantifier;
  bool operator==(const SymbolDeclaration&) const = default;
};

// The question whether ∃ (existential symbols) ∀ (universal symbols): the
// conjunction of the assertions holds, for some interpretation of the
// predicates. Requires every existential symbol to come before the first
// universal one, so none of them depends on a universal symbol.
struct SmtProblem {
  std::vector<SymbolDeclaration> symbols;  // in creation order; slot = index
  std::vector<BoolTerm> assertions;
  bool operator==(const SmtProblem&) const = default;
};

// A new symbol at the end of the problem's symbol list.
IntTerm addSymbol(SmtProblem& problem, std::string name, Quantifier quantifier);

struct PredicateSignature {
  std::string name;
  std::size_t arity;
  bool operator==(const PredicateSignature&) const = default;
};

// The predicates that the assertions apply, in order of first use (assertions
// in order, each read left to right). Their wire identifiers follow this order.
std::vector<PredicateSignature> problemPredicates(const SmtProblem& problem);

// The SMT-LIB 2 text of one Boolean term, with wire identifiers; `predicates`
// gives the wire number of each predicate (as `problemPredicates` lists them).
std::string smtLibTerm(const BoolTerm& term, const std::vector<PredicateSignature>& predicates);

// The whole script for Z3: options, declarations of the existential symbols
// and the predicates, the assertions (inside one universal quantifier when
// there are universal symbols; constant true ones are left out),
// (check-sat), and the queries for the values of the existential symbols and
// for the interpretations of the predicates with arguments.
std::string smtLibScript(const SmtProblem& problem);

// ---------------------------------------------------------------------------
// Answers
// ---------------------------------------------------------------------------

// An integer of any size as the solver writes it: its decimal digits without
// leading zeros, after a minus sign when it is negative ("0" for zero).
// Ordered by value.
struct SmtInteger {
  std::string decimal = "0";
  SmtInteger() = default;
  // Implicit, so that small values read as plain numbers.
  SmtInteger(std::int64_t value);
  // The integer of an optional minus sign followed by decimal digits, and
  // nothing else; leading zeros are dropped.
  static std::optional<SmtInteger> fromText(std::string_view text);
  bool negative() const { return decimal.front() == '-'; }
  SmtInteger negated() const;
  bool operator==(const SmtInteger&) const = default;
  std::strong_ordering operator<=>(const SmtInteger& other) const;
};

struct ModelEntry {
  std::string name;
  SmtInteger value;
  bool operator==(const ModelEntry&) const = default;
};

struct RelationPoint {
  std::vector<SmtInteger> args;
  bool value;
  bool operator==(const RelationPoint&) const = default;
};
// The predicate holds `value` at each listed point and `otherwise` elsewhere.
struct PointTable {
  std::vector<RelationPoint> points;
  bool otherwise;
  bool operator==(const PointTable&) const = default;
};
// The solver's own definition, kept as it stands when it is no finite list
// of points: parameter names and the body in SMT-LIB form on one line.
struct SolverDefinition {
  std::vector<std::string> parameters;
  std::string body;
  bool operator==(const SolverDefinition&) const = default;
};
struct RelationTable {
  std::string name;
  std::size_t arity;
  std::variant<PointTable, SolverDefinition> interpretation;
  bool operator==(const RelationTable&) const = default;
};

// What a sat answer tells: the value of every existential symbol, in symbol
// order, and the interpretation of every predicate with arguments that the
// solver reports, in ascending name order.
struct SatModel {
  std::vector<ModelEntry> entries;
  std::vector<RelationTable> tables;
  bool operator==(const SatModel&) const = default;
};

// `Unknown`: the solver could not decide the problem.
enum class SatStatus : std::uint8_t { Sat, Unsat, Unknown };

struct SolverAnswer {
  SatStatus status;
  SatModel model;  // empty unless sat
  bool operator==(const SolverAnswer&) const = default;
};

// Reads Z3's whole output for the script of `problem`. The output must begin
// with the verdict; what follows an unsat or unknown verdict is not read.
// Stops the run when the solver reports an error instead of the verdict or of
// the model, when the output is empty, when it does not begin with a verdict,
// and when a sat verdict comes without a readable model.
SolverAnswer readSolverAnswer(const SmtProblem& problem, const std::string& output);

// The interpretation of a predicate from the solver's definition of it: a
// point table when the body depends on its parameters only through
// comparisons with integer literals and is constant wherever some parameter
// differs from all of them; the definition itself otherwise.
std::variant<PointTable, SolverDefinition> relationInterpretation(
    const std::vector<std::string>& parameters, const std::string& body);

// ---------------------------------------------------------------------------
// Running Z3
// ---------------------------------------------------------------------------

// Starts `argv[0]`, looked up on the executable search path, with the given
// arguments and no shell, in a process group of its own; writes `input` to
// its standard input and ends it, reads its standard output to the end and
// waits for it to end. Standard error is shared with this process. Stops the
// run when the program cannot be started, closes its input or stops reading
// before it has read all of it, or is ended by a signal; a program that can
// no longer take part is killed (with its process group) and reaped first,
// so it never outlives the call. When this process ends while the program
// runs, however it ends, the system kills the program.
std::string runSolverProcess(const std::vector<std::string>& argv, const std::string& input);

// From now on SIGTERM, SIGINT and SIGHUP kill the running solver process
// (with its process group) and reap it, then end this process by the same
// signal with its default action. A signal that is ignored when this is
// called stays ignored.
void endSolverWithThisProcess();

// Decides the problem with one Z3 process ("z3 -nw -in -smt2"); a script
// that was asked before in this run is answered by that process's output.
SolverAnswer solveWithZ3(const SmtProblem& problem);

}  // namespace tarvik
