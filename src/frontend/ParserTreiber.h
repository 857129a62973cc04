// The translation of a parse result into the setup of the initial analysis
// state: registration of the built-in signature and of every declared name,
// and translation of terms, formulas, transactions, rewrite rules, cell
// defaults and the relation interpretation from names to ids.
//
// Names resolve through a name table (name to id) and their use is decided by
// a kind table (id to `Symbol`) alone, never by the letter case of a name.
// Both tables are the state's `idTab` and `symTab` after all declarations,
// extended locally by the names a transaction, rule or cell binds. Local
// bindings go through `insertWithError`, so binding a name that is already
// present (a declared name, or one bound earlier on the same path) fails only
// when that name is read afterwards, with the "already defined" text.
//
// Every fault stops the run through `fatal`; only one fault is ever reported.
// All translations work with explicit stacks, so parse trees of any depth are
// safe.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "frontend/TarvikParser.h"
#include "model/PAST.h"
#include "model/State.h"

namespace tarvik {

using NameTable = PMap<std::string, Id>;
using KindTable = PMap<Id, Symbol>;

// The context in which a transaction's binders are numbered: the id of the
// next binder on the current path and the tables extended by the binders met
// so far on it.
struct Scope {
  Id counter;
  NameTable names;
  KindTable kinds;
};

// ---------------------------------------------------------------------------
// Terms and formulas
// ---------------------------------------------------------------------------

// The model term of a parse term. A bare name of kind `Fun` 0 becomes a
// constant, one of a variable kind `Var` of its id; an application must have
// a head of kind `Fun` with exactly its arity. Stops the run on an unknown
// name, a bare function of positive arity, a bare relation or cell name (a
// relation or a cell is no message), an applied non-function or a wrong
// number of arguments.
Term translateM(const NameTable& names, const KindTable& kinds, const NameTerm& term);

// The model formula of a parse formula. The name in relation position is only
// resolved; neither its kind nor its arity is checked.
Formula translateF(const NameTable& names, const KindTable& kinds, const PFormula& formula);

// The bare names of a parse term, left to right and depth first, repeats
// kept; heads of applications are left out.
std::vector<std::string> pvars(const NameTerm& term);

// ---------------------------------------------------------------------------
// Processes
// ---------------------------------------------------------------------------

// The stored form of a transaction body. Binders take consecutive ids from
// `counter` along each path; alternative branches start from the same scope
// and so reuse ids. Nothing is registered. A right process as body is taken
// as if it stood after an empty "new". The destructor of a `try` is checked
// as the head of an application of its arguments would be: a function with
// exactly that many arguments.
LeftProcess translate(Id counter, const NameTable& names, const KindTable& kinds,
                      const PProcess& body);
LeftProcess translateL(Id counter, const NameTable& names, const KindTable& kinds,
                       const PLeftProcess& process);
// A right process binds nothing, so it needs no counter.
RightProcess translateR(const NameTable& names, const KindTable& kinds,
                        const PRightProcess& process);
// The scope after binding `xs`, in order, as intruder variables (ids
// `counter`, `counter` + 1, ...).
Scope trXs(Id counter, const NameTable& names, const KindTable& kinds,
           const std::vector<std::string>& xs);

// ---------------------------------------------------------------------------
// Rewrite rules and cells
// ---------------------------------------------------------------------------

struct TranslatedRule {
  Id destructor;
  std::vector<Term> args;  // the argument patterns
  Term rhs;
  Id constructor;
};

// One rule l -> r. The bare names of l become the rule's variables, numbered
// from `counter` in order of first occurrence; l must apply a destructor to
// either one argument that is an application (of the constructor) or two
// arguments whose second is one.
TranslatedRule translateRR(Id counter, const NameTable& names, const KindTable& kinds,
                           const RewriteRule& rule);

// The cell's id and its default content, in which the parameter has become
// `Var` of `hole`.
std::pair<Id, Term> translateCD(const NameTable& names, const KindTable& kinds,
                                const CellDeclaration& cell);

// ---------------------------------------------------------------------------
// Setup
// ---------------------------------------------------------------------------

// The setup action: registers the built-in signature, then the public
// functions, the private functions, the relations and the cells (each group
// in file order), and then writes the translated rules, cell defaults,
// transactions and relation interpretation into the state. Yields exactly one
// alternative or stops the run. Transactions are stored by name; of several
// definitions of one name only the last is translated. Of several
// interpretations of one relation the last is stored.
//
// The rules are checked one by one in file order, and the first fault stops
// the run:
// - a rule for a destructor with a built-in rule (dcrypt, dscrypt, open,
//   pubk, proj1, proj2) that is that rule up to a renaming of its variables
//   is dropped; any other stops the run ("… is a rule for the built-in
//   destructor …");
// - a destructor has one rule: a later rule that repeats it up to a
//   renaming is dropped, any other stops the run ("… is a second rule of
//   the destructor …");
// - a public rule over a transparent constructor (pair, inv) must yield
//   what the intruder gets without it: a public constant, an argument of
//   the term it takes apart, or a part of one that pairs alone wrap ("… is
//   a public rule over …").
// The destructors of a constructor list the user's in file order, in front
// of the ones it had; a transparent constructor keeps its own in front, so
// that the intruder takes pairs and private keys apart with the built-in
// destructors whatever else the file declares.
MState<Unit> abstractSyntaxTree(std::vector<Declaration> declarations,
                                std::vector<RelationInterpretation> interpretation,
                                std::vector<RewriteRule> algebra,
                                std::vector<CellDeclaration> cells,
                                std::vector<TransactionEntry> processes);

// The setup action of the first five sections of a parse result.
MState<Unit> abstractSyntaxTree(const ParseResult& spec);

}  // namespace tarvik
