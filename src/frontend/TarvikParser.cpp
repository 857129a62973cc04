/*
 * Runs a table-driven LALR(1) automaton over the token stream and builds the parse result
 * bottom-up. `tarvikparser` starts one `Engine`, which looks up an action for the current state
 * and lookahead: a shift moves the token onto the value stack, and a reduction hands the topmost
 * values to `buildValue` and replaces them with the result. Value and state stacks grow and shrink
 * in step until acceptance or failure. The rule numbers and right-side positions used in
 * `buildValue` have to agree with the grammar tables.
 */
#include "frontend/TarvikParser.h"

#include <array>
#include <optional>
#include <utility>

#include "frontend/TarvikParserTable.h"

namespace tarvik {

namespace {

// Reports a disagreement between tables, stacks and builders, as opposed to `parseError`, which
// reports faulty input.
[[noreturn]] void internalError(const std::string& operation, const std::string& what) {
  fatal("TarvikParser." + operation + ": internal error: " + what);
}

// ---------------------------------------------------------------------------
// Value builders
// ---------------------------------------------------------------------------

// The values of one rule's right side, read by position (0 = first symbol).
class RuleValues {
 public:
  // The span views the caller's values without owning them, so their storage must stay in place
  // while this object is used.
  RuleValues(int rule, std::span<SemanticValue> symbols) : rule_(rule), symbols_(symbols) {}

  // Moves the value out, so a position may be taken once: a second call would still find the right
  // kind but with moved-from content. A bad index or another kind ends the run as an internal
  // error.
  template <class T>
  T take(std::size_t i) {
    if (i < symbols_.size())
      if (T* value = std::get_if<T>(&symbols_[i])) return std::move(*value);
    internalError("buildValue", "rule " + std::to_string(rule_) + " finds no value of the kind " +
                                    "it expects at position " + std::to_string(i));
  }
  std::string ident(std::size_t i) { return token(i, TokenKind::TATOM).atom; }
  std::int64_t integer(std::size_t i) { return token(i, TokenKind::TINT).integer; }
  template <class T>
  std::vector<T> list(std::size_t i) {
    // `take` yields a temporary, which selects the `inOrder` overload that moves the elements
    // instead of copying them.
    return take<PendingList<T>>(i).inOrder();
  }

 private:
  // The kind is checked as well as the type, because every shifted symbol is a `Token`; without
  // the check a misplaced position would quietly yield an empty name or a 0.
  Token token(std::size_t i, TokenKind kind) {
    Token t = take<Token>(i);
    if (t.kind != kind)
      internalError("buildValue", "rule " + std::to_string(rule_) + " finds the token " +
                                      tokenText(t) + " at position " + std::to_string(i));
    return t;
  }

  int rule_;
  std::span<SemanticValue> symbols_;
};

template <class T>
SemanticValue emptyList() {
  return PendingList<T>();
}

// `front` followed by the entries of the list at position `rest`.
template <class T>
SemanticValue prepended(RuleValues& v, T front, std::size_t rest) {
  // `front` was already taken from its own position by the caller, so `rest` has to be a different
  // one.
  PendingList<T> list = v.take<PendingList<T>>(rest);
  list.prepend(std::move(front));
  return list;
}

// The lists at positions `parts`, in this order, as one list.
template <class T>
SemanticValue concatenated(RuleValues& v, std::initializer_list<std::size_t> parts) {
  std::vector<std::size_t> positions(parts);
  // Starts with the last part and works towards the first, because lists grow at the front. With
  // {2, 3, 4} it takes 4, puts 3 before it and then 2. `parts` must not be empty, or `back` has no
  // element to give.
  PendingList<T> list = v.take<PendingList<T>>(positions.back());
  for (auto it = positions.rbegin() + 1; it != positions.rend(); ++it)
    list.prependAll(v.take<PendingList<T>>(*it));
  return list;
}

// The name stands at position 0 and the arity at position 2 for functions and relations alike.
// Entries start out public; `privateGroup` clears the flag afterwards.
Declaration declaration(RuleValues& v, bool relation) {
  std::int64_t arity = v.integer(2);
  Symbol kind = relation ? Symbol(Rel{arity}) : Symbol(Fun{arity});
  return Declaration{std::move(kind), v.ident(0), true};
}

SemanticValue privateGroup(RuleValues& v) {
  PendingList<Declaration> group = v.take<PendingList<Declaration>>(1);
  // Brought into source order and then walked backwards, so that each entry can be flagged before
  // it goes in front. A group f, g before a rest h prepends g, then f, and gives f, g, h; the
  // flags of the rest stay as they are.
  std::vector<Declaration> entries = std::move(group).inOrder();
  PendingList<Declaration> list = v.take<PendingList<Declaration>>(2);
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    it->isPublic = false;
    list.prepend(std::move(*it));
  }
  return list;
}

SemanticValue choice(RuleValues& v, Mode mode) {
  // Taken into a local first because the variable and the domain are both moved out of it.
  InDomain in = v.take<InDomain>(1);
  return PLeftProcess(
      PChoice{mode, std::move(in.variable), std::move(in.domain), v.take<PLeftProcess>(3)});
}

SemanticValue disjunction(RuleValues& v) {
  PFormula left = v.take<PFormula>(0);
  PFormula right = v.take<PFormula>(2);
  // The result has no node for "or": by De Morgan, a or b becomes not (not a and not b).
  return PFormula(PNeg{PAnd{PNeg{std::move(left)}, PNeg{std::move(right)}}});
}

SemanticValue parseResult(RuleValues& v) {
  // The positions follow the field order of `ParseResult`, so inserting a section or a field means
  // renumbering here.
  return ParseResult{v.list<Declaration>(0),      v.list<RelationInterpretation>(1),
                     v.list<RewriteRule>(2),      v.list<CellDeclaration>(3),
                     v.list<TransactionEntry>(4), v.take<BoundValue>(5).value};
}

}  // namespace

PFormula inDomainFormula(const InDomain& inDomain) {
  NameTerm variable = Var(inDomain.variable);
  // A constant is a `Comp` without arguments, which keeps it distinct from the `Var` on the other
  // side of the equality.
  auto excluded = [&](const std::string& constant) {
    return PFormula(PNeg{PEquality{variable, Comp(constant, {})}});
  };
  const std::vector<std::string>& domain = inDomain.domain;
  // The identifier list rules 61 and 62 yield at least one name, so this guards direct callers;
  // `back` on an empty vector would be undefined.
  if (domain.empty()) internalError("inDomainFormula", "empty domain");
  // Folds from the right. For [a, b, c] it starts with not c, then gives (not b and not c), then
  // (not a and (not b and not c)); the final negation makes it "x is one of them". A single
  // constant skips the loop and ends as a double negation.
  PFormula fold = excluded(domain.back());
  for (auto it = domain.rbegin() + 1; it != domain.rend(); ++it)
    fold = PAnd{excluded(*it), std::move(fold)};
  return PNeg{std::move(fold)};
}

// Positions count keywords and punctuation too, which is why the indices have gaps. Values that a
// rule does not take are dropped when the engine shortens its stack.
SemanticValue buildValue(int rule, std::span<SemanticValue> symbols) {
  RuleValues v(rule, symbols);
  switch (rule) {
    // Sections.
    case 1: return parseResult(v);
    case 2: return BoundValue{v.integer(2)};
    // An absent section and an explicit bound of 0 give the same value and cannot be told apart
    // later.
    case 3: return BoundValue{0};
    // Handed on as a pending list, since `parseResult` does the conversion to source order once
    // the section values are complete.
    case 4: return v.take<PendingList<RewriteRule>>(2);
    case 5: return emptyList<RewriteRule>();
    case 6: return v.take<PendingList<CellDeclaration>>(2);
    case 7: return emptyList<CellDeclaration>();
    case 8: {
      // Built as a complete local before `prepended` takes the remaining cells from position 6.
      CellDeclaration cell{v.ident(0), v.ident(2), v.take<NameTerm>(5)};
      return prepended(v, std::move(cell), 6);
    }
    case 9: return emptyList<CellDeclaration>();
    case 10: {
      RewriteRule rewrite{v.take<NameTerm>(0), v.take<NameTerm>(2)};
      return prepended(v, std::move(rewrite), 3);
    }
    case 11: return emptyList<RewriteRule>();
    // Declarations.
    case 12:
    // Both rules join the same three positions, in source order.
    case 13: return concatenated<Declaration>(v, {2, 3, 4});
    case 14: return emptyList<Declaration>();
    case 15: return concatenated<Declaration>(v, {1, 2});
    case 16: return privateGroup(v);
    case 17: return emptyList<Declaration>();
    case 18: return prepended(v, v.take<Declaration>(0), 1);
    case 19: return PendingList<Declaration>::of(v.take<Declaration>(0));
    // The recursion ends with one element instead of an empty list, so a group of this form has at
    // least one declaration.
    case 20: return declaration(v, false);
    case 21: return concatenated<Declaration>(v, {1, 2});
    case 22: return emptyList<Declaration>();
    case 23: return prepended(v, v.take<Declaration>(0), 1);
    case 24: return PendingList<Declaration>::of(v.take<Declaration>(0));
    case 25: return declaration(v, true);
    // Relation interpretation.
    case 26: return v.take<PendingList<RelationInterpretation>>(2);
    case 27: return emptyList<RelationInterpretation>();
    case 28: {
      RelationInterpretation interpretation{v.ident(0), v.list<std::vector<NameTerm>>(2)};
      return prepended(v, std::move(interpretation), 3);
    }
    case 29: return emptyList<RelationInterpretation>();
    // The tuple itself is a list at position 1; the remaining tuples are at position 4.
    case 30: return prepended(v, v.list<NameTerm>(1), 4);
    case 31: return PendingList<std::vector<NameTerm>>::of(v.list<NameTerm>(1));
    // Transactions.
    case 32: {
      TransactionEntry entry{v.ident(1), PProcess(v.take<PLeftProcess>(3))};
      return prepended(v, std::move(entry), 4);
    }
    case 33: return emptyList<TransactionEntry>();
    // Left processes.
    case 34: return choice(v, Mode::Star);
    case 35: return choice(v, Mode::Diamond);
    case 36: return PLeftProcess(PReceive{v.ident(1), v.take<PLeftProcess>(3)});
    case 37:
      return PLeftProcess(
          PRead{v.ident(0), v.ident(2), v.take<NameTerm>(4), v.take<PLeftProcess>(7)});
    case 38:
      return PLeftProcess(PTry{v.ident(1), v.ident(3), v.list<NameTerm>(5),
                               v.take<PLeftProcess>(8), v.take<PLeftProcess>(10)});
    case 39:
      return PLeftProcess(
          PIf{v.take<PFormula>(1), v.take<PLeftProcess>(3), v.take<PLeftProcess>(5)});
    case 40: return PLeftProcess(PNew{v.list<std::string>(1), v.take<PRightProcess>(3)});
    // A right process standing alone is wrapped in a `PNew` without names, so wherever a left
    // process is expected there is one kind of value to handle.
    case 41: return PLeftProcess(PNew{{}, v.take<PRightProcess>(0)});
    // Returns the inner process without adding a node, so the enclosing symbols leave no trace in
    // the result. Rules 47 and 54 do the same for right processes and formulas.
    case 42: return v.take<PLeftProcess>(1);
    // Right processes.
    case 43: return PRightProcess(PSend{v.take<NameTerm>(1), v.take<PRightProcess>(3)});
    case 44:
      return PRightProcess(PWrite{v.ident(0), v.take<NameTerm>(2), v.take<NameTerm>(5),
                                  v.take<PRightProcess>(7)});
    case 45:
      return PRightProcess(PRelease{Mode::Star, v.take<PFormula>(1), v.take<PRightProcess>(3)});
    case 46: return PRightProcess(PNil{});
    case 47: return v.take<PRightProcess>(1);
    // Formulas.
    case 48: return PFormula(PTop{});
    case 49: return PFormula(PEquality{v.take<NameTerm>(0), v.take<NameTerm>(2)});
    case 50: return PFormula(PRelational{v.ident(0), v.list<NameTerm>(2)});
    case 51: return PFormula(PNeg{v.take<PFormula>(1)});
    case 52: return PFormula(PAnd{v.take<PFormula>(0), v.take<PFormula>(2)});
    case 53: return disjunction(v);
    case 54: return v.take<PFormula>(1);
    // Here the membership test is expanded into a formula, while the choice rules 34 and 35 use
    // the `InDomain` value directly.
    case 55: return inDomainFormula(v.take<InDomain>(0));
    case 56: return InDomain{v.ident(0), v.list<std::string>(3)};
    // Messages and names.
    case 57: return prepended(v, v.take<NameTerm>(0), 2);
    case 58: return PendingList<NameTerm>::of(v.take<NameTerm>(0));
    // The argument list comes from rules 57 and 58, which have no empty form, so an application
    // parsed here has at least one argument.
    case 59: return Comp(v.ident(0), v.list<NameTerm>(2));
    case 60: return Var(v.ident(0));
    case 61: return prepended(v, v.ident(0), 2);
    case 62: return PendingList<std::string>::of(v.ident(0));
    default: internalError("buildValue", "no rule " + std::to_string(rule));
  }
}

// ---------------------------------------------------------------------------
// Engine
// ---------------------------------------------------------------------------

int terminalNumber(TokenKind kind) {
  namespace sym = parser_symbol;
  // Indexed by `TokenKind`, so the entries must keep the enum's order. The zeros mark kinds
  // without a grammar symbol; `nextToken` turns them into a parse error.
  static constexpr std::array<int, tokenKindCount> numbers = {
      sym::ident,         // TATOM
      sym::integer,       // TINT
      sym::kwPublic,      // TPUBLIC
      sym::kwSigma0,      // TSIGMA0
      sym::slash,         // TSLASH
      sym::openParen,     // TOPENP
      sym::closeParen,    // TCLOSEP
      0,                  // TOPENSCRYPT
      0,                  // TCLOSESCRYPT
      sym::openBrace,     // TOPENB
      sym::closeBrace,    // TCLOSEB
      sym::colon,         // TCOLON
      0,                  // TSEMICOLON
      sym::dot,           // TDOT
      sym::comma,         // TCOMMA
      sym::openBracket,   // TOPENSQB
      sym::closeBracket,  // TCLOSESQB
      sym::kwTransaction, // TTRANSACTION
      sym::kwReceive,     // TRECEIVE
      sym::kwSend,        // TSEND
      sym::assign,        // TASSIGN
      sym::equal,         // TEQUAL
      sym::star,          // TSTAR
      sym::diamond,       // TDIAMOND
      sym::kwIn,          // TIN
      sym::kwTry,         // TTRY
      sym::kwIf,          // TIF
      sym::kwThen,        // TTHEN
      sym::kwElse,        // TELSE
      sym::kwNil,         // TNIL
      sym::kwTrue,        // TTT
      sym::kwAnd,         // TAND
      sym::kwNot,         // TNOT
      sym::kwNew,         // TNEW
      sym::kwCatch,       // TCATCH
      sym::kwSigma,       // TSIGMA
      sym::kwAlgebra,     // TALGEBRA
      sym::kwPrivate,     // TPRIVATE
      sym::rewrite,       // TREWRITE
      sym::kwCells,       // TCELLS
      sym::kwBound,       // TBOUND
      sym::kwRel,         // TREL
      sym::kwGamma0,      // TGAMMA0
      sym::kwOr,          // TOR
  };
  return numbers[static_cast<std::size_t>(kind)];
}

namespace {

// The symbol the parser looks at: a terminal with its token, or the end of
// input without one.
struct Lookahead {
  int symbol;
  // Kept when `fail` changes the symbol, so that the message can still show the offending token.
  std::optional<Token> token;
};

[[noreturn]] void parseError(const std::optional<Token>& token) {
  if (!token) fatal("Parse error at end of file\n");
  AlexPosn at = token_posn(*token);
  fatal("Parse error at line " + std::to_string(at.line) + ", column " + std::to_string(at.column) +
        " - Token: " + tokenText(*token) + "\n");
}

// One run of the LALR(1) automaton. The state stack holds the states below
// the current one; the value stack holds one value per state-stack entry.
class Engine {
 public:
  // Stores references, so the stream and the observer must outlive the engine; `tarvikparser`
  // meets this by finishing the run inside one expression.
  Engine(const TokenStream& tokens, const ReductionObserver& observe)
      : tokens_(tokens), observe_(observe) {}

  ParseResult run() {
    // The first lookahead has to be fetched before the loop, since each action is chosen from
    // state and lookahead together.
    nextToken();
    for (;;) {
      ParserAction action = stateAction(state_, lookahead_.symbol);
      switch (action.kind) {
        case ParserAction::Kind::Shift: shift(action.target); break;
        case ParserAction::Kind::Reduce:
          // A reduction offered for the error symbol is refused: carrying it out would treat the
          // error marker on the value stack as the value of a grammar symbol.
          if (lookahead_.symbol == parser_symbol::error) {
            failAgain();
          } else {
            reduce(action.target);
          }
          break;
        case ParserAction::Kind::Accept: return accept();
        case ParserAction::Kind::Goto: internalError("tarvikparser", "goto on a terminal");
        case ParserAction::Kind::Fail:
          // Failing takes two turns: the first falls through to `fail`, which leaves the marker,
          // and the second finds the error symbol and ends in `failAgain`, which does not return.
          if (lookahead_.symbol == parser_symbol::error) failAgain();
          fail();
          break;
      }
    }
  }

 private:
  // Takes the next token only now that it becomes the lookahead; a token
  // that no rule uses is a parse error before any state sees it.
  void nextToken() {
    // Asking for the token is what makes the stream scan it, so a lexical error surfaces here.
    if (!tokens_.has(next_)) {
      lookahead_ = Lookahead{endOfInputSymbol, std::nullopt};
      return;
    }
    const Token& token = tokens_[next_++];
    int symbol = terminalNumber(token.kind);
    if (symbol == 0) parseError(token);
    // Copies the token, so the later move in `shift` empties the copy and leaves the stream's
    // token intact.
    lookahead_ = Lookahead{symbol, token};
  }

  void shift(int target) {
    if (!lookahead_.token) internalError("tarvikparser", "shift at the end of input");
    // Saves the state being left, not the target, because the current state lives in `state_`. The
    // token is moved out before `nextToken` overwrites the lookahead.
    states_.push_back(state_);
    values_.emplace_back(std::move(*lookahead_.token));
    state_ = target;
    nextToken();
  }

  void reduce(int rule) {
    const std::vector<GrammarRule>& rules = grammarRules();
    // Rules are numbered from 1 and the vector from 0, hence the subtraction below.
    if (rule < 1 || rule > static_cast<int>(rules.size()))
      internalError("tarvikparser", "no rule " + std::to_string(rule));
    const GrammarRule& shape = rules[static_cast<std::size_t>(rule - 1)];
    std::size_t length = static_cast<std::size_t>(shape.length);
    // The state side gets one extra because the current state is not on the stack.
    if (values_.size() < length || states_.size() + 1 < length)
      internalError("tarvikparser", "rule " + std::to_string(rule) + " reaches below the stacks");
    if (observe_) observe_(rule, lookahead_.symbol);

    // The span points into `values_`, so it is valid just until the erase below; the new value is
    // therefore built first and pushed last.
    std::span<SemanticValue> symbols(values_.end() - static_cast<std::ptrdiff_t>(length),
                                     values_.end());
    SemanticValue value = buildValue(rule, symbols);
    values_.erase(values_.end() - static_cast<std::ptrdiff_t>(length), values_.end());
    values_.push_back(std::move(value));

    // An empty rule covers no symbol, so the current state is itself the one to go on from and has
    // to be saved. Otherwise the current state and length - 1 stack entries belong to the rule:
    // with states 0, 4, 7 below state 9 and length 3, two entries go and state 0 is uncovered.
    if (length == 0) {
      states_.push_back(state_);
    } else {
      states_.resize(states_.size() - (length - 1));
    }
    if (states_.empty()) internalError("tarvikparser", "no state uncovered by rule " + std::to_string(rule));
    // The uncovered state stays on the stack as the one below the new current state, which keeps
    // both stacks equally high.
    ParserAction next = stateAction(states_.back(), shape.lhs);
    if (next.kind != ParserAction::Kind::Goto)
      internalError("tarvikparser", "state " + std::to_string(states_.back()) +
                                        " has no goto after rule " + std::to_string(rule));
    state_ = next.target;
  }

  ParseResult accept() {
    if (values_.empty()) internalError("tarvikparser", "accept with an empty value stack");
    // The accepted value has to be the complete result on top of the stack; any other kind means
    // that tables and builders disagree. It is moved out, so the engine cannot be used again.
    ParseResult* result = std::get_if<ParseResult>(&values_.back());
    if (!result) internalError("tarvikparser", "accept without a specification value");
    return std::move(*result);
  }

  // The first failure marks the failing symbol and tries the state again with
  // the error symbol, which no state accepts.
  void fail() {
    // Pushes a value without a state, so the stacks differ in height from here on; this is
    // harmless because the next step ends the run.
    values_.emplace_back(ErrorMarker{lookahead_.symbol});
    lookahead_.symbol = parser_symbol::error;
  }
  [[noreturn]] void failAgain() {
    if (values_.empty() || !std::holds_alternative<ErrorMarker>(values_.back()))
      internalError("tarvikparser", "failure without an error marker");
    // Read before the pop, which destroys the marker.
    int failed = std::get<ErrorMarker>(values_.back()).symbol;
    values_.pop_back();
    // The lookahead's symbol has been overwritten by now, so the marker decides whether the
    // message names the end of the file or the token.
    parseError(failed == endOfInputSymbol ? std::nullopt : lookahead_.token);
  }

  const TokenStream& tokens_;
  const ReductionObserver& observe_;
  // Index of the first token not yet taken from the stream; it stays put at the end of input.
  std::size_t next_ = 0;
  Lookahead lookahead_{endOfInputSymbol, std::nullopt};
  // The automaton starts in state 0, which reaches the stack with the first shift or empty
  // reduction.
  int state_ = 0;
  std::vector<int> states_;
  std::vector<SemanticValue> values_;
};

}  // namespace

ParseResult tarvikparser(const TokenStream& tokens, const ReductionObserver& observe) {
  return Engine(tokens, observe).run();
}

}  // namespace tarvik
