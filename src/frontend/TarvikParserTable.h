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

// Every row, in state order (index = state number).
const std::vector<ParserRow>& parserTable();
// Rules 1 to 62, index = rule number - 1.
const std::vector<GrammarRule>& grammarRules();
// The action of `state` for `symbol`: the row's own entry, else its default.
ParserAction stateAction(int state, int symbol);

}  // namespace tarvik
