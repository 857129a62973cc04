// The parser's LALR(1) state table and the shape of its grammar rules, kept
// as data: one row per state, in state order.
//
// Symbol numbers: 1 the error symbol, 4 to 27 the nonterminals, 28 to 68 the
// terminals, 69 the end of input. States 0 to 173; rules 1 to 62.
#pragma once

#include <utility>
#include <vector>

namespace tarvik {

struct ParserAction {
  enum class Kind { Shift, Goto, Reduce, Accept, Fail };
  Kind kind = Kind::Fail;
  int target = 0;  // the state of a shift or goto, the rule of a reduction
  bool operator==(const ParserAction&) const = default;
};

struct ParserRow {
  int state;
  std::vector<std::pair<int, ParserAction>> entries;  // symbol number -> action
  ParserAction otherwise;                             // a reduction or Fail
};

struct GrammarRule {
  int number;  // 1 to 62
  int lhs;     // symbol number of the left side
  int length;  // number of symbols on the right side
};

inline constexpr int parserStateCount = 174;
inline constexpr int endOfInputSymbol = 69;
inline constexpr int parserRuleCount = 62;

// Symbol numbers by name, for the driver's token numbering and for readers of
// the table. Keywords carry the prefix `kw`.
namespace parser_symbol {
inline constexpr int error = 1;
// Nonterminals.
inline constexpr int tarvikspec = 4;
inline constexpr int bound = 5;
inline constexpr int algebra = 6;
inline constexpr int cells = 7;
inline constexpr int celldecs = 8;
inline constexpr int rewriterules = 9;
inline constexpr int declarations = 10;
inline constexpr int fundecs = 11;
inline constexpr int funarities = 12;
inline constexpr int funarity = 13;
inline constexpr int reldecs = 14;
inline constexpr int relarities = 15;
inline constexpr int relarity = 16;
inline constexpr int interpretation = 17;
inline constexpr int relInterps = 18;
inline constexpr int lmessages = 19;
inline constexpr int processes = 20;
inline constexpr int leftprocess = 21;
inline constexpr int rightprocess = 22;
inline constexpr int formula = 23;
inline constexpr int indomain = 24;
inline constexpr int messages = 25;
inline constexpr int message = 26;
inline constexpr int idents = 27;
// Terminals.
inline constexpr int ident = 28;         // identifier
inline constexpr int integer = 29;       // integer literal
inline constexpr int openParen = 30;     // (
inline constexpr int closeParen = 31;    // )
inline constexpr int openBrace = 32;     // {
inline constexpr int closeBrace = 33;    // }
inline constexpr int colon = 34;         // :
inline constexpr int dot = 35;           // .
inline constexpr int comma = 36;         // ,
inline constexpr int openBracket = 37;   // [
inline constexpr int closeBracket = 38;  // ]
inline constexpr int diamond = 39;       // <>
inline constexpr int kwTransaction = 40;
inline constexpr int kwReceive = 41;
inline constexpr int kwSend = 42;
inline constexpr int assign = 43;  // :=
inline constexpr int equal = 44;   // =
inline constexpr int star = 45;    // *
inline constexpr int kwIn = 46;
inline constexpr int kwTry = 47;
inline constexpr int kwIf = 48;
inline constexpr int kwThen = 49;
inline constexpr int kwElse = 50;
inline constexpr int kwNew = 51;
inline constexpr int kwSigma0 = 52;
inline constexpr int kwPublic = 53;
inline constexpr int slash = 54;  // /
inline constexpr int kwNil = 55;
inline constexpr int kwTrue = 56;
inline constexpr int kwAnd = 57;
inline constexpr int kwNot = 58;
inline constexpr int rewrite = 59;  // ->
inline constexpr int kwAlgebra = 60;
inline constexpr int kwPrivate = 61;
inline constexpr int kwSigma = 62;
inline constexpr int kwCells = 63;
inline constexpr int kwCatch = 64;
inline constexpr int kwBound = 65;
inline constexpr int kwRel = 66;
inline constexpr int kwGamma0 = 67;
inline constexpr int kwOr = 68;
inline constexpr int endOfInput = endOfInputSymbol;
}  // namespace parser_symbol

// Every row, in state order (index = state number).
const std::vector<ParserRow>& parserTable();
// Rules 1 to 62, index = rule number - 1.
const std::vector<GrammarRule>& grammarRules();
// The action of `state` for `symbol`: the row's own entry, else its default.
// A state number outside 0 to 173 yields Fail.
ParserAction stateAction(int state, int symbol);

}  // namespace tarvik
