// The parse tree: the processes and formulas of a specification as the parser
// hands them to the translation, over names (texts) where the model holds ids
// and over `NameTerm` where it holds terms. The alternatives and their fields
// mirror `LeftProcess`, `RightProcess` and `Formula` one for one.
//
// Building a tree checks nothing: names are not looked up and arities not
// compared. Lists keep the order of the text, repetitions included.
//
// Trees are immutable handles to shared nodes (a subtree may serve several
// parents). Destruction, equality and the text form use explicit stacks, so
// trees of any depth are safe.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "model/Collections.h"
#include "model/State.h"

namespace tarvik {

struct PFormulaNode;
struct PLeftNode;
struct PRightNode;

using PFormula = Handle<PFormulaNode>;
// The steps that bind variables or branch; every path reaches one `PNew`.
using PLeftProcess = Handle<PLeftNode>;
// The straight-line steps after the fresh names; every path ends in `PNil`.
using PRightProcess = Handle<PRightNode>;

// ---------------------------------------------------------------------------
// Formulas. "or" and membership in a set of constants have no alternative of
// their own: the parser writes them with `PNeg` and `PAnd`.
// ---------------------------------------------------------------------------

struct PTop {
  bool operator==(const PTop&) const = default;
};
struct PEquality {
  NameTerm left;
  NameTerm right;
  bool operator==(const PEquality&) const = default;
};
struct PRelational {
  std::string relation;
  std::vector<NameTerm> args;
  bool operator==(const PRelational&) const = default;
};
struct PNeg {
  PFormula formula;
  bool operator==(const PNeg&) const = default;
};
struct PAnd {
  PFormula left;
  PFormula right;
  bool operator==(const PAnd&) const = default;
};

struct PFormulaNode : std::variant<PTop, PEquality, PRelational, PNeg, PAnd> {
  using variant::variant;
};

// ---------------------------------------------------------------------------
// Right processes
// ---------------------------------------------------------------------------

struct PSend {
  NameTerm message;
  PRightProcess next;
  bool operator==(const PSend&) const = default;
};
struct PWrite {
  std::string cell;
  NameTerm index;
  NameTerm value;
  PRightProcess next;
  bool operator==(const PWrite&) const = default;
};
struct PRelease {
  Mode mode;  // always Star when built by the parser
  PFormula formula;
  PRightProcess next;
  bool operator==(const PRelease&) const = default;
};
struct PNil {
  bool operator==(const PNil&) const = default;
};

struct PRightNode : std::variant<PSend, PWrite, PRelease, PNil> {
  using variant::variant;
};

// ---------------------------------------------------------------------------
// Left processes
// ---------------------------------------------------------------------------

struct PChoice {
  Mode mode;
  std::string variable;
  std::vector<std::string> domain;
  PLeftProcess next;
  bool operator==(const PChoice&) const = default;
};
struct PReceive {
  std::string variable;
  PLeftProcess next;
  bool operator==(const PReceive&) const = default;
};
struct PRead {
  std::string variable;
  std::string cell;
  NameTerm index;
  PLeftProcess next;
  bool operator==(const PRead&) const = default;
};
struct PTry {
  std::string variable;
  std::string destructor;
  std::vector<NameTerm> args;
  PLeftProcess success;  // the variable is bound here only
  PLeftProcess failure;
  bool operator==(const PTry&) const = default;
};
struct PIf {
  PFormula condition;
  PLeftProcess thenBranch;
  PLeftProcess elseBranch;
  bool operator==(const PIf&) const = default;
};
struct PNew {
  std::vector<std::string> names;  // empty when no "new" was written
  PRightProcess next;
  bool operator==(const PNew&) const = default;
};

struct PLeftNode : std::variant<PChoice, PReceive, PRead, PTry, PIf, PNew> {
  using variant::variant;
};

// A transaction body: either layer. The parser always gives a left process.
using PProcess = std::variant<PLeftProcess, PRightProcess>;

// Structural equality of nodes (same alternative, then the fields in order),
// with a shortcut for shared subtrees. These take precedence over the
// recursive comparison of std::variant, so `==` on handles is stack safe.
bool operator==(const PFormulaNode& a, const PFormulaNode& b);
bool operator==(const PLeftNode& a, const PLeftNode& b);
bool operator==(const PRightNode& a, const PRightNode& b);

// Constructor notation, names as quoted strings, a field with fields of its
// own in parentheses, e.g. `PNeg (PEquality (Var "a") (Comp "f" [Var "b"]))`.
// With precedence 11 the whole text is parenthesised when it has fields.
std::string pastText(const PFormula& formula, int precedence = 0);
std::string pastText(const PLeftProcess& process, int precedence = 0);
std::string pastText(const PRightProcess& process, int precedence = 0);
std::string pastText(const NameTerm& term, int precedence = 0);

}  // namespace tarvik
