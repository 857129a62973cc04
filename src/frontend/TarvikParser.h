// The parser of the specification language: the parse result, the values of
// the grammar's rules (one builder per rule) and the table-driven LALR(1)
// engine behind `tarvikparser`.
//
// The parser checks syntax only. Every list keeps source order (nothing is
// sorted, merged or made unique), no name is looked up, and a bare
// identifier in a term is always `Var` of its text.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "frontend/TarvikLexer.h"
#include "model/PAST.h"
#include "model/State.h"

namespace tarvik {

// ---------------------------------------------------------------------------
// Parse result
// ---------------------------------------------------------------------------

// One declared symbol: `Fun` n or `Rel` n with the declared arity. The flag
// is false only for a function of a "private" group.
struct Declaration {
  Symbol kind;
  std::string name;
  bool isPublic = true;
  bool operator==(const Declaration&) const = default;
};

// The tuples of one relation in "gamma0"; at least one tuple, each of at
// least one term.
struct RelationInterpretation {
  std::string relation;
  std::vector<std::vector<NameTerm>> tuples;
  bool operator==(const RelationInterpretation&) const = default;
};

struct RewriteRule {
  NameTerm left;
  NameTerm right;
  bool operator==(const RewriteRule&) const = default;
};

struct CellDeclaration {
  std::string cell;
  std::string parameter;
  NameTerm defaultTerm;
  bool operator==(const CellDeclaration&) const = default;
};

// A transaction definition; the parser always gives a left process.
struct TransactionEntry {
  std::string name;
  PProcess process;
  bool operator==(const TransactionEntry&) const = default;
};

// The six sections of a specification file, each list in file order.
struct ParseResult {
  std::vector<Declaration> declarations;
  std::vector<RelationInterpretation> interpretation;
  std::vector<RewriteRule> algebra;
  std::vector<CellDeclaration> cells;
  std::vector<TransactionEntry> processes;
  std::int64_t bound = 0;  // 0 when the file has no bound section
  bool operator==(const ParseResult&) const = default;
};

// ---------------------------------------------------------------------------
// Values on the parser's value stack
// ---------------------------------------------------------------------------

// A list value under construction. The grammar's list rules are right
// recursive, so a list is completed from its last element towards its first;
// the elements are kept in that order, which makes adding one in front cheap,
// and `inOrder` hands them over in source order.
template <class T>
class PendingList {
 public:
  PendingList() = default;
  static PendingList of(T item) {
    PendingList list;
    list.prepend(std::move(item));
    return list;
  }
  void prepend(T item) { backwards_.push_back(std::move(item)); }
  // Puts all elements of `front` before the present ones.
  void prependAll(PendingList front) {
    backwards_.insert(backwards_.end(), std::make_move_iterator(front.backwards_.begin()),
                      std::make_move_iterator(front.backwards_.end()));
  }
  std::size_t size() const { return backwards_.size(); }
  std::vector<T> inOrder() && {
    std::vector<T> items = std::move(backwards_);
    std::reverse(items.begin(), items.end());
    return items;
  }
  std::vector<T> inOrder() const& { return std::vector<T>(backwards_.rbegin(), backwards_.rend()); }
  bool operator==(const PendingList&) const = default;

 private:
  std::vector<T> backwards_;
};

// Pushed by the failure step: the symbol number that found no action.
struct ErrorMarker {
  int symbol;
  bool operator==(const ErrorMarker&) const = default;
};
// The value of `bound`.
struct BoundValue {
  std::int64_t value;
  bool operator==(const BoundValue&) const = default;
};
// The value of `indomain`: x "in" "{" c1, ..., cn "}".
struct InDomain {
  std::string variable;
  std::vector<std::string> domain;
  bool operator==(const InDomain&) const = default;
};

// One entry of the value stack: a shifted token, the failure step's marker,
// or the value of a nonterminal. Nonterminals whose values have one type
// share an alternative:
//   ParseResult                     tarvikspec
//   BoundValue                      bound
//   PendingList<RewriteRule>        algebra, rewriterules
//   PendingList<CellDeclaration>    cells, celldecs
//   PendingList<Declaration>        declarations, fundecs, funarities,
//                                   reldecs, relarities
//   Declaration                     funarity, relarity
//   PendingList<RelationInterpretation>  interpretation, relInterps
//   PendingList<std::vector<NameTerm>>   lmessages
//   PendingList<TransactionEntry>   processes
//   PLeftProcess, PRightProcess, PFormula, InDomain
//                                   leftprocess, rightprocess, formula, indomain
//   PendingList<NameTerm>           messages
//   NameTerm                        message
//   PendingList<std::string>        idents
using SemanticValue =
    std::variant<Token, ErrorMarker, ParseResult, BoundValue, PendingList<RewriteRule>,
                 PendingList<CellDeclaration>, PendingList<Declaration>, Declaration,
                 PendingList<RelationInterpretation>, PendingList<std::vector<NameTerm>>,
                 PendingList<TransactionEntry>, PLeftProcess, PRightProcess, PFormula, InDomain,
                 PendingList<NameTerm>, NameTerm, PendingList<std::string>>;

// The value of grammar rule `rule` (1 to 62) from the values of its
// right-side symbols, first symbol first; the values are moved from.
// Requires values of the kinds the rule expects (the state table guarantees
// it); anything else is an internal error.
SemanticValue buildValue(int rule, std::span<SemanticValue> symbols);

// The in-domain formula of x and [c1, ..., cn]: the negation of the
// right-nested conjunction of `PNeg (PEquality (Var x) (Comp ci []))`.
PFormula inDomainFormula(const InDomain& inDomain);

// ---------------------------------------------------------------------------
// Parser entry
// ---------------------------------------------------------------------------

// The grammar's terminal number of a token kind (28 to 68), or 0 for the
// kinds that no rule uses (`TSEMICOLON`, `TOPENSCRYPT`, `TCLOSESCRYPT`).
int terminalNumber(TokenKind kind);

// Called at every reduction with the rule and the lookahead's symbol number.
using ReductionObserver = std::function<void(int rule, int lookahead)>;

// Parses the tokens, taking each from the stream only when it becomes the
// lookahead, and returns the value of `tarvikspec`. The first token that
// cannot continue a specification stops the run (`fatal`) with
// "Parse error at line L, column C - Token: " + its text + "\n", or with
// "Parse error at end of file\n"; a lexical error raised by the stream while
// the next token is fetched stops it first. Works on explicit stacks: the
// nesting depth of the input never grows the call stack.
ParseResult tarvikparser(const TokenStream& tokens, const ReductionObserver& observe = {});

}  // namespace tarvik
