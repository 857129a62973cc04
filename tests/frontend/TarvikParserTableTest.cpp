/*
 * Checks the parser's action table as plain data, without the parser's semantic actions. The first
 * tests look at the form of the rows and at how stateAction falls back to a row's default. The
 * next ones hold the table against the grammar rules by walking its shifts and gotos as a graph,
 * and then pin down defaults and selected rows literally. Finally a small stack machine, drive,
 * runs token sequences over the table and records the rules reduced and the place of failure.
 * States, rules and symbols appear as bare numbers, so renumbering the table means revising the
 * expectations throughout.
 */
#include "frontend/TarvikParserTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace tarvik {
namespace {

namespace sym = parser_symbol;
using Kind = ParserAction::Kind;

// Symbol numbers fall into two adjoining blocks, 24 nonterminals and 41 terminals. End of input is
// not counted as a terminal here, so tests that allow it name it separately.
constexpr int firstNonterminal = 4;
constexpr int lastNonterminal = 27;
constexpr int firstTerminal = 28;
constexpr int lastTerminal = 68;

bool isNonterminal(int symbol) { return symbol >= firstNonterminal && symbol <= lastNonterminal; }
bool isTerminal(int symbol) { return symbol >= firstTerminal && symbol <= lastTerminal; }

// These build expected actions. The number means a state for shift and goto but a rule for reduce;
// accept and fail have nothing to point to and carry 0.
ParserAction shift(int state) { return {Kind::Shift, state}; }
ParserAction go(int state) { return {Kind::Goto, state}; }
ParserAction reduce(int rule) { return {Kind::Reduce, rule}; }
ParserAction accept() { return {Kind::Accept, 0}; }
ParserAction fail() { return {Kind::Fail, 0}; }

std::string describe(const ParserAction& action) {
  switch (action.kind) {
    case Kind::Shift: return "shift " + std::to_string(action.target);
    case Kind::Goto: return "goto " + std::to_string(action.target);
    case Kind::Reduce: return "reduce " + std::to_string(action.target);
    case Kind::Accept: return "accept";
    case Kind::Fail: return "fail";
  }
  // Reached only if the kind holds a value outside the enumeration, since each enumerator returns
  // above.
  return "?";
}

// The states that some shift or goto leads to, plus the start state.
std::set<int> targetsAndStart() {
  // State 0 is where a parse begins, so it belongs to the set even if no edge leads to it. Edges
  // are taken from all rows here, including rows that no parse can reach.
  std::set<int> targets{0};
  for (const ParserRow& row : parserTable())
    for (const auto& [symbol, action] : row.entries)
      if (action.kind == Kind::Shift || action.kind == Kind::Goto) targets.insert(action.target);
  return targets;
}

// The states reachable from state 0 by shifts and gotos.
std::set<int> reachableStates() {
  // A worklist search over the table as a graph. A target is queued only when its insertion into
  // the set is new, so cycles in the table do not keep the loop running. Defaults need not be
  // followed, because they are checked elsewhere to be reductions or failures.
  std::set<int> seen{0};
  std::vector<int> todo{0};
  while (!todo.empty()) {
    const int state = todo.back();
    todo.pop_back();
    for (const auto& [symbol, action] : parserTable()[state].entries)
      if ((action.kind == Kind::Shift || action.kind == Kind::Goto) && seen.insert(action.target).second)
        todo.push_back(action.target);
  }
  return seen;
}

// The rules a state can reduce by: its default and its explicit reductions.
std::set<int> reductionsOf(const ParserRow& row) {
  // As a set, this counts a rule once even if it is both the default and an explicit entry, so a
  // size above one means a real choice between rules.
  std::set<int> rules;
  if (row.otherwise.kind == Kind::Reduce) rules.insert(row.otherwise.target);
  for (const auto& [symbol, action] : row.entries)
    if (action.kind == Kind::Reduce) rules.insert(action.target);
  return rules;
}

// ---------------------------------------------------------------------------
// Form of the table
// ---------------------------------------------------------------------------

TEST(ParserTableTest, HasOneRowPerStateInStateOrder) {
  const auto& rows = parserTable();
  // Other tests index the table directly with a state number, which is correct only if row and
  // state numbers agree. The size is asserted, not just expected, because the loop below would
  // otherwise read past the end.
  ASSERT_EQ(rows.size(), static_cast<size_t>(parserStateCount));
  for (int state = 0; state < parserStateCount; ++state) EXPECT_EQ(rows[state].state, state);
}

// Several tests turn a row into a map, which keeps one entry per symbol and would hide a
// duplicate. Uniqueness is therefore checked here on the entries as they are stored.
TEST(ParserTableTest, RowsHaveAtMostOneEntryPerSymbolAndNoneForSpecialSymbols) {
  for (const ParserRow& row : parserTable()) {
    std::set<int> symbols;
    for (const auto& [symbol, action] : row.entries) {
      EXPECT_TRUE(symbols.insert(symbol).second) << "state " << row.state << " symbol " << symbol;
      EXPECT_GE(symbol, firstNonterminal) << "state " << row.state;
      EXPECT_LE(symbol, endOfInputSymbol) << "state " << row.state;
    }
  }
}

TEST(ParserTableTest, ActionKindsMatchTheirSymbols) {
  // Targets are tested against the states reachable from 0, which also confirms that they are
  // valid row numbers. This holds for the rows of unreachable states too: what they point to must
  // itself be reachable.
  const std::set<int> entered = reachableStates();
  for (const ParserRow& row : parserTable()) {
    for (const auto& [symbol, action] : row.entries) {
      const std::string where = "state " + std::to_string(row.state) + " symbol " + std::to_string(symbol);
      switch (action.kind) {
        case Kind::Shift:
          EXPECT_TRUE(isTerminal(symbol)) << where;
          EXPECT_TRUE(entered.count(action.target)) << where << " shifts to " << action.target;
          break;
        case Kind::Goto:
          EXPECT_TRUE(isNonterminal(symbol)) << where;
          EXPECT_TRUE(entered.count(action.target)) << where << " goes to " << action.target;
          break;
        // A reduction is chosen by the token that comes next, so it sits on a terminal or on the
        // end of input, not on a nonterminal.
        case Kind::Reduce:
          EXPECT_TRUE(isTerminal(symbol) || symbol == endOfInputSymbol) << where;
          EXPECT_GE(action.target, 1) << where;
          EXPECT_LE(action.target, parserRuleCount) << where;
          break;
        case Kind::Accept:
          EXPECT_EQ(row.state, 5) << where;
          EXPECT_EQ(symbol, endOfInputSymbol) << where;
          break;
        case Kind::Fail:
          ADD_FAILURE() << where << ": a failure is only ever a default";
          break;
      }
    }
    const ParserAction& otherwise = row.otherwise;
    // A default applies to whatever symbol has no entry. A shift there would consume an arbitrary
    // token, so the choice is limited to reducing, which consumes nothing, or failing.
    EXPECT_TRUE(otherwise.kind == Kind::Reduce || otherwise.kind == Kind::Fail) << "state " << row.state;
    if (otherwise.kind == Kind::Reduce) {
      EXPECT_GE(otherwise.target, 1) << "state " << row.state;
      EXPECT_LE(otherwise.target, parserRuleCount) << "state " << row.state;
    }
  }
}

TEST(ParserTableTest, OnlyStatesOneAndOneFiftyEightAreNeverEntered) {
  // Both rows exist all the same, because the position of a row is its state number and dropping
  // one would move all later rows.
  const std::set<int> entered = reachableStates();
  std::vector<int> neverEntered;
  for (int state = 0; state < parserStateCount; ++state)
    if (!entered.count(state)) neverEntered.push_back(state);
  EXPECT_EQ(neverEntered, (std::vector<int>{1, 158}));
  // Nothing at all leads to them, not even from each other.
  EXPECT_FALSE(targetsAndStart().count(1));
  EXPECT_FALSE(targetsAndStart().count(158));
}

// A state thus tells which symbol was read or reduced last, which is why a parser can keep states
// on its stack and still know the symbols below. State 105, for instance, is entered from 72 and
// 134, both times on a right process.
TEST(ParserTableTest, EveryStateIsEnteredOnOneSymbolOnly) {
  std::map<int, std::set<int>> accessing;
  for (const ParserRow& row : parserTable())
    for (const auto& [symbol, action] : row.entries)
      if (action.kind == Kind::Shift || action.kind == Kind::Goto) accessing[action.target].insert(symbol);
  for (const auto& [state, symbols] : accessing) EXPECT_EQ(symbols.size(), 1u) << "state " << state;
}

// Neither symbol has an entry in any row, so the lookup falls through. That need not be a failure:
// in state 0 both symbols give the reduction by rule 14.
TEST(ParserTableTest, TheErrorSymbolOnlyEverMeetsTheDefault) {
  for (const ParserRow& row : parserTable()) {
    EXPECT_EQ(stateAction(row.state, sym::error), row.otherwise) << "state " << row.state;
    EXPECT_EQ(stateAction(row.state, 0), row.otherwise) << "state " << row.state;
  }
}

TEST(ParserTableTest, StateActionUsesEntryElseDefault) {
  for (const ParserRow& row : parserTable()) {
    // The expected answer is rebuilt from the raw row, independently of stateAction, and compared
    // for each symbol from 0 up, so the numbers below the nonterminals are covered as well.
    std::map<int, ParserAction> entries(row.entries.begin(), row.entries.end());
    for (int symbol = 0; symbol <= endOfInputSymbol; ++symbol) {
      const auto found = entries.find(symbol);
      const ParserAction expected = found == entries.end() ? row.otherwise : found->second;
      EXPECT_EQ(stateAction(row.state, symbol), expected) << "state " << row.state << " symbol " << symbol;
    }
  }
}

// One number below and one above the valid range; both must give a failure and not an access
// outside the table.
TEST(ParserTableTest, UnknownStatesFail) {
  EXPECT_EQ(stateAction(-1, sym::ident), fail());
  EXPECT_EQ(stateAction(parserStateCount, sym::endOfInput), fail());
}

// ---------------------------------------------------------------------------
// Table against grammar
// ---------------------------------------------------------------------------

TEST(GrammarRulesTest, NumbersLeftSidesAndLengths) {
  const auto& rules = grammarRules();
  ASSERT_EQ(rules.size(), static_cast<size_t>(parserRuleCount));
  std::set<int> leftSides;
  for (int index = 0; index < parserRuleCount; ++index) {
    // Rules are numbered from 1 but stored from 0, hence the "- 1" wherever a rule is looked up by
    // its number.
    EXPECT_EQ(rules[index].number, index + 1);
    EXPECT_TRUE(isNonterminal(rules[index].lhs)) << "rule " << index + 1;
    EXPECT_GE(rules[index].length, 0) << "rule " << index + 1;
    leftSides.insert(rules[index].lhs);
  }
  // Every nonterminal has a rule.
  EXPECT_EQ(leftSides.size(), static_cast<size_t>(lastNonterminal - firstNonterminal + 1));

  struct Expected {
    int rule, lhs, length;
  };
  // The length is the number of symbols on the right side, which is how many states a reduction
  // pops. Rule 2 covers the three tokens of "Bound : 3". Rule 38 has eleven: try, a name, "=", a
  // name, "(", the messages, ")", in, a process, catch and a process.
  const std::vector<Expected> samples = {
      {1, sym::tarvikspec, 6},     {2, sym::bound, 3},          {3, sym::bound, 0},
      {8, sym::celldecs, 7},       {10, sym::rewriterules, 4},  {12, sym::declarations, 5},
      {19, sym::funarities, 1},    {20, sym::funarity, 3},      {25, sym::relarity, 3},
      {30, sym::lmessages, 5},     {31, sym::lmessages, 3},     {32, sym::processes, 5},
      {37, sym::leftprocess, 8},   {38, sym::leftprocess, 11},  {39, sym::leftprocess, 6},
      {41, sym::leftprocess, 1},   {44, sym::rightprocess, 8},  {46, sym::rightprocess, 1},
      {50, sym::formula, 4},       {51, sym::formula, 2},       {55, sym::formula, 1},
      {56, sym::indomain, 5},      {58, sym::messages, 1},      {59, sym::message, 4},
      {60, sym::message, 1},       {61, sym::idents, 3},        {62, sym::idents, 1},
  };
  for (const Expected& sample : samples) {
    EXPECT_EQ(rules[sample.rule - 1].lhs, sample.lhs) << "rule " << sample.rule;
    EXPECT_EQ(rules[sample.rule - 1].length, sample.length) << "rule " << sample.rule;
  }
  // The empty rules: one per optional section or list.
  std::vector<int> empty;
  for (const GrammarRule& rule : rules)
    if (rule.length == 0) empty.push_back(rule.number);
  EXPECT_EQ(empty, (std::vector<int>{3, 5, 7, 9, 11, 14, 17, 22, 27, 29, 33}));
}

// For every reduction by rule k in an entered state s, every state that
// popping length(k) states can uncover has a goto on lhs(k). The uncovered
// states are found by walking back length(k) steps along the shifts and
// gotos that lead into s.
TEST(ParserTableTest, EveryUncoveredStateHasTheGotoForTheReducedRule) {
  const std::set<int> entered = reachableStates();
  // The edges are stored reversed, from target to source, and taken from reachable states alone; a
  // source that no parse enters would demand gotos that are not needed.
  std::map<int, std::set<int>> predecessors;
  for (int state : entered)
    for (const auto& [symbol, action] : parserTable()[state].entries)
      if (action.kind == Kind::Shift || action.kind == Kind::Goto) predecessors[action.target].insert(state);

  int checked = 0;
  for (int state : entered) {
    for (int rule : reductionsOf(parserTable()[state])) {
      const GrammarRule& reduced = grammarRules()[rule - 1];
      // For an empty rule the walk takes no step, so the state itself must have the goto: state 0
      // reduces rule 14 and goes to 2 on declarations. For rule 2 in state 81, three steps back
      // lead to state 31, which goes to 52 on bound.
      std::set<int> frontier{state};
      for (int step = 0; step < reduced.length; ++step) {
        std::set<int> next;
        for (int s : frontier) next.insert(predecessors[s].begin(), predecessors[s].end());
        frontier = std::move(next);
      }
      // An empty frontier means that the rule is longer than any path into the state, so the
      // reduction would pop below the start state.
      EXPECT_FALSE(frontier.empty()) << "state " << state << " rule " << rule;
      for (int uncovered : frontier) {
        const ParserAction action = stateAction(uncovered, reduced.lhs);
        EXPECT_EQ(action.kind, Kind::Goto)
            << "rule " << rule << " reduced in state " << state << " uncovers state " << uncovered
            << ", which has " << describe(action) << " on " << reduced.lhs;
        ++checked;
      }
    }
  }
  // Guards against a pass without substance: if the walk found no states or reductions, the loops
  // above would check nothing.
  EXPECT_GT(checked, 100);
}

// A state that a reduction reaches by a goto must still be able to go on: the
// goto target has a row that does something with some symbol.
TEST(ParserTableTest, GotoTargetsAreNotDeadEnds) {
  for (const ParserRow& row : parserTable())
    for (const auto& [symbol, action] : row.entries)
      if (action.kind == Kind::Goto) {
        const ParserRow& target = parserTable()[action.target];
        EXPECT_TRUE(!target.entries.empty() || target.otherwise.kind == Kind::Reduce)
            << "state " << row.state << " goes to " << action.target;
      }
}

// ---------------------------------------------------------------------------
// Defaults
// ---------------------------------------------------------------------------

// States that do nothing but reduce, with their rule.
const std::map<int, int> pureReductionStates = {
    {27, 26},  {33, 4},   {36, 12},  {37, 15},  {39, 18},  {40, 16},  {44, 13},  {46, 23},
    {47, 21},  {48, 20},  {52, 1},   {54, 6},   {60, 28},  {66, 25},  {67, 59},  {68, 10},
    {70, 41},  {80, 46},  {81, 2},   {86, 57},  {91, 55},  {95, 48},  {108, 32}, {111, 47},
    {112, 42}, {122, 51}, {130, 30}, {132, 40}, {136, 61}, {138, 49}, {140, 54}, {143, 52},
    {144, 45}, {145, 34}, {146, 43}, {147, 36}, {148, 35}, {159, 8},  {160, 39}, {162, 56},
    {169, 44}, {170, 37}, {173, 38},
};

TEST(ParserTableDefaultsTest, PureReductionStatesIgnoreTheSymbol) {
  // A state listed twice in the initializer would silently collapse into one map entry; the fixed
  // count reveals that.
  ASSERT_EQ(pureReductionStates.size(), 43u);
  for (const auto& [state, rule] : pureReductionStates) {
    EXPECT_TRUE(parserTable()[state].entries.empty()) << "state " << state;
    // Because these states reduce on any symbol, a wrong token is not noticed in them. It stays
    // the lookahead and is rejected later, in a state whose default is a failure.
    for (int symbol = 0; symbol <= endOfInputSymbol; ++symbol)
      EXPECT_EQ(stateAction(state, symbol), reduce(rule)) << "state " << state << " symbol " << symbol;
  }
}

// The converse of the previous test: a row that loses its entries, or a new one without any, must
// show up in the list.
TEST(ParserTableDefaultsTest, ExactlyTheListedStatesHaveNoEntries) {
  std::set<int> withoutEntries;
  for (const ParserRow& row : parserTable())
    if (row.entries.empty()) withoutEntries.insert(row.state);
  std::set<int> expected;
  for (const auto& [state, rule] : pureReductionStates) expected.insert(state);
  EXPECT_EQ(withoutEntries, expected);
}

TEST(ParserTableDefaultsTest, OnlyStateOneFiftySixChoosesBetweenTwoRules) {
  for (const ParserRow& row : parserTable()) {
    if (row.state == 156) continue;
    EXPECT_LE(reductionsOf(row).size(), 1u) << "state " << row.state;
  }
  // The state follows a name with parenthesized arguments inside a formula, which may be a formula
  // by itself or the left side of an equation. In "r ( a ) and f ( a ) = b" the first is followed
  // by "and" and reduced by rule 50; the second is followed by "=" and becomes a message by rule
  // 59.
  const ParserRow& row = parserTable()[156];
  EXPECT_EQ(row.entries.size(), 1u);
  EXPECT_EQ(row.otherwise, reduce(50));
  for (int symbol = 0; symbol <= endOfInputSymbol; ++symbol)
    EXPECT_EQ(stateAction(156, symbol), symbol == sym::equal ? reduce(59) : reduce(50)) << symbol;
}

// State 5 is entered once the whole specification has been reduced, so any token still left is an
// error. "Bound : 3 Bound : 4" fails here at its second "Bound".
TEST(ParserTableDefaultsTest, StateFiveAcceptsAtTheEndOfInputOnly) {
  for (int symbol = 0; symbol <= endOfInputSymbol; ++symbol)
    EXPECT_EQ(stateAction(5, symbol), symbol == sym::endOfInput ? accept() : fail()) << symbol;
  // No other state accepts.
  for (const ParserRow& row : parserTable()) {
    if (row.state == 5) continue;
    for (int symbol = 0; symbol <= endOfInputSymbol; ++symbol)
      EXPECT_NE(stateAction(row.state, symbol).kind, Kind::Accept) << "state " << row.state;
  }
}

TEST(ParserTableDefaultsTest, SectionChainReducesItsEmptyRulesByDefault) {
  // One optional section: the state that waits for it, the keywords that open it, the rule used
  // when it is absent, its nonterminal, and the state that its goto leads to.
  struct Link {
    int state;
    std::vector<int> keywords;
    int emptyRule;
    int section;
    int next;
  };
  const std::vector<Link> chain = {
      {0, {sym::kwSigma0, sym::kwSigma}, 14, sym::declarations, 2},
      {2, {sym::kwGamma0}, 27, sym::interpretation, 8},
      {8, {sym::kwAlgebra}, 5, sym::algebra, 11},
      {11, {sym::kwCells}, 7, sym::cells, 25},
      {25, {sym::kwTransaction}, 33, sym::processes, 31},
      {31, {sym::kwBound}, 3, sym::bound, 52},
  };
  // The next state of each link is the state of the following one, which fixes the order of the
  // sections. A text that starts with "Bound" reduces 14, 27, 5, 7 and 33 before state 31 shifts
  // the keyword. A section out of order finds its link already passed: in "Cells : Algebra :" the
  // remaining sections reduce to empty and state 5 rejects "Algebra".
  for (const Link& link : chain) {
    EXPECT_EQ(parserTable()[link.state].otherwise, reduce(link.emptyRule)) << "state " << link.state;
    EXPECT_EQ(grammarRules()[link.emptyRule - 1].length, 0);
    EXPECT_EQ(grammarRules()[link.emptyRule - 1].lhs, link.section);
    EXPECT_EQ(stateAction(link.state, link.section), go(link.next)) << "state " << link.state;
    for (int symbol = firstTerminal; symbol <= endOfInputSymbol; ++symbol) {
      const bool own = std::count(link.keywords.begin(), link.keywords.end(), symbol) > 0;
      EXPECT_EQ(stateAction(link.state, symbol).kind, own ? Kind::Shift : Kind::Reduce)
          << "state " << link.state << " symbol " << symbol;
    }
  }
}

// Every state whose default is a reduction, with that reduction; all other
// states report a parse error on symbols they do not list.
TEST(ParserTableDefaultsTest, DefaultReductionsAreExactlyThese) {
  std::map<int, int> expected = pureReductionStates;
  const std::map<int, int> others = {
      {0, 14},  {1, 14},  {2, 27},   {8, 5},   {11, 7},  {25, 33}, {31, 3},  {69, 33},  {6, 17},
      {7, 17},  {19, 17}, {22, 17},  {13, 22}, {16, 22}, {41, 22}, {17, 14}, {23, 14},  {20, 19},
      {42, 24}, {10, 29}, {56, 29},  {84, 31}, {30, 9},  {131, 9}, {24, 11}, {64, 11},  {35, 60},
      {59, 58}, {89, 62}, {93, 60},  {99, 55}, {142, 53}, {156, 50},
  };
  // Inserting into a map does not replace existing keys, so the two lists have to be disjoint; a
  // state in both would keep the rule from the first.
  expected.insert(others.begin(), others.end());
  std::map<int, int> actual;
  for (const ParserRow& row : parserTable())
    if (row.otherwise.kind == Kind::Reduce) actual[row.state] = row.otherwise.target;
  EXPECT_EQ(actual, expected);
}

// ---------------------------------------------------------------------------
// Rows
// ---------------------------------------------------------------------------

using Entries = std::map<int, ParserAction>;

// Compares the complete row, so an extra entry fails as well as a lacking one. Going through maps
// makes the order of the entries irrelevant.
void expectRow(int state, const Entries& entries, ParserAction otherwise) {
  const ParserRow& row = parserTable()[state];
  EXPECT_EQ(Entries(row.entries.begin(), row.entries.end()), entries) << "state " << state;
  EXPECT_EQ(row.otherwise, otherwise) << "state " << state;
}

TEST(ParserTableRowsTest, StartAndAcceptingStates) {
  expectRow(0,
            {{sym::kwSigma0, shift(3)},
             {sym::kwSigma, shift(4)},
             {sym::tarvikspec, go(5)},
             {sym::declarations, go(2)}},
            reduce(14));
  expectRow(5, {{sym::endOfInput, accept()}}, fail());
  // State 69 stands behind the process of one transaction: another "Transaction" continues the
  // list, and any other symbol ends it with the empty rule 33. The goto to 108 then reduces rule
  // 32, so the list is built from its last member backwards.
  expectRow(69, {{sym::kwTransaction, shift(32)}, {sym::processes, go(108)}}, reduce(33));
}

TEST(ParserTableRowsTest, ConflictStates) {
  // "." after "*" and an in-domain test continues a choice.
  expectRow(99, {{sym::dot, shift(117)}}, reduce(55));
  // "}" after a braced right process closes that right process; 158 has the
  // same row and is never entered.
  expectRow(105, {{sym::closeBrace, shift(111)}}, fail());
  expectRow(158, {{sym::closeBrace, shift(111)}}, fail());
  // "not" binds tightest, then "and", then "or"; both group to the left.
  expectRow(122, {}, reduce(51));
  expectRow(143, {}, reduce(52));
  expectRow(142, {{sym::kwAnd, shift(119)}}, reduce(53));
  // Where no conflict is, a complete formula takes both operators.
  for (int state : {90, 98, 123}) {
    EXPECT_EQ(stateAction(state, sym::kwAnd), shift(119)) << state;
    EXPECT_EQ(stateAction(state, sym::kwOr), shift(120)) << state;
  }
  // Inside braces a right process goes to 105, not to 70, where rule 41 would turn it into a left
  // process at once. Both kinds of opening brace, 72 and 134, share this target.
  EXPECT_EQ(stateAction(72, sym::rightprocess), go(105));
  EXPECT_EQ(stateAction(134, sym::rightprocess), go(105));
}

TEST(ParserTableRowsTest, LeftProcessStartStates) {
  // Wherever a left process may begin, the same ten tokens are shifted to the same states; the
  // rows differ in their gotos alone. A right process leads to state 70 and from there by rule 41
  // to a left process, except after the brace in state 72.
  const Entries shared = {
      {sym::ident, shift(71)},  {sym::openBrace, shift(72)}, {sym::diamond, shift(73)},
      {sym::kwReceive, shift(74)}, {sym::kwSend, shift(75)}, {sym::star, shift(76)},
      {sym::kwTry, shift(77)},  {sym::kwIf, shift(78)},      {sym::kwNew, shift(79)},
      {sym::kwNil, shift(80)},
  };
  const std::map<int, std::pair<int, int>> gotos = {
      {63, {69, 70}},   {72, {104, 105}}, {114, {148, 70}}, {115, {147, 70}}, {117, {145, 70}},
      {126, {137, 70}}, {157, {160, 70}}, {165, {170, 70}}, {168, {171, 70}}, {172, {173, 70}},
  };
  for (const auto& [state, targets] : gotos) {
    Entries entries = shared;
    entries[sym::leftprocess] = go(targets.first);
    entries[sym::rightprocess] = go(targets.second);
    expectRow(state, entries, fail());
  }
}

// A right process begins with fewer tokens: receive, try, if, new and "<>" are not accepted.
// Names, braces and "*" lead to states of their own, 133 to 135, because what may follow them
// differs from the left process case; send and nil share theirs.
TEST(ParserTableRowsTest, RightProcessStartStates) {
  const std::map<int, int> gotos = {{116, 146}, {118, 144}, {128, 132}, {134, 105}, {166, 169}};
  for (const auto& [state, target] : gotos)
    expectRow(state,
              {{sym::ident, shift(133)},
               {sym::openBrace, shift(134)},
               {sym::kwSend, shift(75)},
               {sym::star, shift(135)},
               {sym::kwNil, shift(80)},
               {sym::rightprocess, go(target)}},
              fail());
}

TEST(ParserTableRowsTest, FormulaStartStates) {
  // The first number is the goto on a formula, the second on an in-domain test. The test normally
  // goes to 91, which reduces it to a formula at once. After the "*" of a left process, state 76,
  // it goes to 99, where a "." can still make it a choice; after the "*" of a right process, state
  // 135, that way is closed.
  const std::map<int, std::pair<int, int>> gotos = {
      {76, {98, 99}}, {78, {90, 91}},   {94, {123, 91}},  {96, {122, 91}},
      {119, {143, 91}}, {120, {142, 91}}, {135, {98, 91}},
  };
  for (const auto& [state, targets] : gotos)
    expectRow(state,
              {{sym::ident, shift(93)},
               {sym::openParen, shift(94)},
               {sym::kwTrue, shift(95)},
               {sym::kwNot, shift(96)},
               {sym::message, go(92)},
               {sym::formula, go(targets.first)},
               {sym::indomain, go(targets.second)}},
              fail());
  // A name inside a formula has its own state, unlike the 35 used elsewhere, because "in" may
  // follow it and because its "(" may open a formula as well as a message.
  expectRow(93, {{sym::openParen, shift(124)}, {sym::kwIn, shift(113)}}, reduce(60));
}

TEST(ParserTableRowsTest, MessageStartStates) {
  struct Start {
    int state, messageGoto, messagesGoto;  // 0: no goto on messages
  };
  const std::vector<Start> starts = {
      {24, 34, 0},  {49, 59, 65},  {50, 64, 0},  {57, 59, 58},  {64, 34, 0},
      {75, 100, 0}, {83, 59, 86},  {106, 110, 0}, {124, 59, 139}, {125, 138, 0},
      {129, 131, 0}, {151, 152, 0}, {153, 163, 0}, {155, 59, 161},
  };
  for (const Start& start : starts) {
    EXPECT_EQ(stateAction(start.state, sym::ident), shift(35)) << start.state;
    EXPECT_EQ(stateAction(start.state, sym::message), go(start.messageGoto)) << start.state;
    if (start.messagesGoto != 0) {
      EXPECT_EQ(stateAction(start.state, sym::messages), go(start.messagesGoto)) << start.state;
    } else {
      // A row without this goto answers with its default, which differs between these states: 24
      // and 64 reduce by rule 11. So only the kind is tested.
      EXPECT_NE(stateAction(start.state, sym::messages).kind, Kind::Goto) << start.state;
    }
  }
  expectRow(35, {{sym::openParen, shift(49)}}, reduce(60));
  // Lists of messages and of names recurse on the right: a comma shifts on to the rest, and any
  // other symbol makes the current item the last one.
  expectRow(59, {{sym::comma, shift(83)}}, reduce(58));
  expectRow(89, {{sym::comma, shift(127)}}, reduce(62));
}

TEST(ParserTableRowsTest, SampleRowsOfEachSection) {
  expectRow(14, {{sym::ident, shift(21)}, {sym::funarities, go(22)}, {sym::funarity, go(20)}}, fail());
  expectRow(20, {{sym::ident, shift(21)}, {sym::funarities, go(39)}, {sym::funarity, go(20)}}, reduce(19));
  expectRow(84, {{sym::comma, shift(85)}}, reduce(31));
  expectRow(131, {{sym::ident, shift(55)}, {sym::celldecs, go(159)}}, reduce(9));
  expectRow(71, {{sym::openBracket, shift(106)}, {sym::assign, shift(107)}}, fail());
  // States 90, 98 and 123 each hold a finished formula and differ in the token that closes it:
  // "then" after if, "." after "*", and ")" inside parentheses.
  expectRow(90, {{sym::kwThen, shift(126)}, {sym::kwAnd, shift(119)}, {sym::kwOr, shift(120)}}, fail());
  expectRow(98, {{sym::dot, shift(118)}, {sym::kwAnd, shift(119)}, {sym::kwOr, shift(120)}}, fail());
  expectRow(123,
            {{sym::closeParen, shift(140)}, {sym::kwAnd, shift(119)}, {sym::kwOr, shift(120)}},
            fail());
  expectRow(149, {{sym::ident, shift(89)}, {sym::idents, go(154)}}, fail());
  expectRow(171, {{sym::kwCatch, shift(172)}}, fail());
}

// ---------------------------------------------------------------------------
// Driving the table
// ---------------------------------------------------------------------------

// Token numbers of a blank-separated text: keywords and punctuation by their
// spelling, words as identifiers, digit strings as integers.
std::vector<int> tokens(const std::string& text) {
  // A word that is not in this table is read as a name or a number without complaint, so a keyword
  // used in a test text has to be listed here. The texts need blanks between all tokens: "f(x)"
  // would come out as a single name.
  static const std::map<std::string, int> fixed = {
      {"(", sym::openParen},          {")", sym::closeParen},     {"{", sym::openBrace},
      {"}", sym::closeBrace},         {":", sym::colon},          {".", sym::dot},
      {",", sym::comma},              {"[", sym::openBracket},    {"]", sym::closeBracket},
      {"<>", sym::diamond},           {"Transaction", sym::kwTransaction},
      {"receive", sym::kwReceive},    {"send", sym::kwSend},      {":=", sym::assign},
      {"=", sym::equal},              {"*", sym::star},           {"in", sym::kwIn},
      {"try", sym::kwTry},            {"if", sym::kwIf},          {"then", sym::kwThen},
      {"else", sym::kwElse},          {"new", sym::kwNew},        {"Sigma0", sym::kwSigma0},
      {"public", sym::kwPublic},      {"/", sym::slash},          {"nil", sym::kwNil},
      {"true", sym::kwTrue},          {"and", sym::kwAnd},        {"not", sym::kwNot},
      {"->", sym::rewrite},           {"Algebra", sym::kwAlgebra}, {"private", sym::kwPrivate},
      {"Sigma", sym::kwSigma},        {"Cells", sym::kwCells},    {"catch", sym::kwCatch},
      {"Bound", sym::kwBound},        {"rel", sym::kwRel},        {"gamma0", sym::kwGamma0},
      {"or", sym::kwOr},
  };
  std::vector<int> numbers;
  std::istringstream words(text);
  std::string word;
  while (words >> word) {
    if (const auto found = fixed.find(word); found != fixed.end())
      numbers.push_back(found->second);
    else if (std::isdigit(static_cast<unsigned char>(word[0])))
      numbers.push_back(sym::integer);
    else
      numbers.push_back(sym::ident);
  }
  return numbers;
}

// The failing state keeps its -1 when the input is accepted and also when drive gives up on an
// inconsistent table, so an expected failure cannot be confused with either.
struct DriveResult {
  bool accepted = false;
  std::vector<int> reductions;  // rule numbers, in the order reduced
  int failedState = -1;
  size_t failedAt = 0;  // index of the failing token; the token count at end of input
};

// A stack machine over the table alone: shift pushes, a reduction pops the
// rule's length and takes the uncovered state's goto on its left side.
DriveResult drive(const std::vector<int>& input) {
  DriveResult run;
  std::vector<int> stack{0};
  size_t position = 0;
  for (;;) {
    // Behind the last token the end of input is offered as often as needed, since several
    // reductions may follow before the parse is accepted or fails.
    const int lookahead = position < input.size() ? input[position] : endOfInputSymbol;
    const ParserAction action = stateAction(stack.back(), lookahead);
    switch (action.kind) {
      case Kind::Shift:
        stack.push_back(action.target);
        ++position;
        break;
      // The position stays where it is: a reduction looks at the token but does not consume it.
      // After "Bound : 3", rule 2 pops three states, uncovers state 31 and pushes its goto, 52.
      case Kind::Reduce: {
        const GrammarRule& rule = grammarRules()[action.target - 1];
        run.reductions.push_back(rule.number);
        // The comparison includes equality because the start state must remain: a rule of length 3
        // needs at least four states on the stack.
        if (stack.size() <= static_cast<size_t>(rule.length)) {
          ADD_FAILURE() << "rule " << rule.number << " pops below the bottom of the stack";
          return run;
        }
        stack.resize(stack.size() - rule.length);
        const ParserAction next = stateAction(stack.back(), rule.lhs);
        if (next.kind != Kind::Goto) {
          ADD_FAILURE() << "state " << stack.back() << " has no goto on " << rule.lhs;
          return run;
        }
        stack.push_back(next.target);
        break;
      }
      case Kind::Accept:
        run.accepted = true;
        return run;
      case Kind::Fail:
        run.failedState = stack.back();
        run.failedAt = position;
        return run;
      // The lookahead is always a token or the end of input, so a goto found for it means that the
      // row mixes up its symbols.
      case Kind::Goto:
        ADD_FAILURE() << "goto on terminal " << lookahead << " in state " << stack.back();
        return run;
    }
  }
}

// The six empty rules appear in the order of the sections, and rule 1 then joins the six results.
TEST(ParserTableDriveTest, EmptyInputReducesEverySectionToEmptyAndAccepts) {
  const DriveResult run = drive({});
  EXPECT_TRUE(run.accepted);
  EXPECT_EQ(run.reductions, (std::vector<int>{14, 27, 5, 7, 33, 3, 1}));
}

// The same sequence as for empty input, with rule 2 in place of the empty rule 3.
TEST(ParserTableDriveTest, BoundAlone) {
  const DriveResult run = drive(tokens("Bound : 3"));
  EXPECT_TRUE(run.accepted);
  EXPECT_EQ(run.reductions, (std::vector<int>{14, 27, 5, 7, 33, 2, 1}));
}

TEST(ParserTableDriveTest, ShortSpecificationWithEverySectionKind) {
  const DriveResult run = drive(tokens(
      "Sigma0 : public f / 1 "
      "Transaction T : * x in { a , b } . send f ( x ) . nil "
      "Bound : 2"));
  EXPECT_TRUE(run.accepted);
  // Reductions come in the order in which right sides are completed, so inner parts precede outer
  // ones. For "{ a , b }" the last name is reduced first by 62, and 61 then adds "a" in front of
  // it.
  EXPECT_EQ(run.reductions, (std::vector<int>{
                                20, 19, 17, 15, 22, 14, 12,  // the declaration block
                                27, 5, 7,                    // no interpretation, algebra, cells
                                62, 61, 56,                  // the in-domain test
                                60, 58, 59,                  // f(x)
                                46, 43, 41, 34,              // nil, send, then the choice
                                33, 32,                      // the one transaction
                                2, 1,
                            }));
}

TEST(ParserTableDriveTest, EveryKindOfSectionAndConstructIsAccepted) {
  // The first text has each section header with an empty body, the second repeats declaration
  // blocks in both forms. The others go through interpretation, algebra, cells and the process
  // forms, including a bare in-domain test after "*" and a parenthesized one.
  const std::vector<std::string> accepted = {
      "Sigma0 : Sigma : gamma0 : Algebra : Cells : Transaction t : nil Transaction u : nil Bound : 1",
      "Sigma : private h / 0 public f / 1 rel r / 2 s / 1 rel t / 3 Sigma0 : public g / 2",
      "gamma0 : r : ( a ) , ( b ) s : ( d , f ( e ) )",
      "Algebra : dec ( k , enc ( k , m ) ) -> m a -> b",
      "Cells : c [ i ] := f ( i ) d [ j ] := a",
      "Transaction t : receive x . x := c [ i ] . try y = d ( x , m ) in if a = b then nil else "
      "{ nil } catch new n , m . c [ n ] := m . * not true or x in { a } . nil",
      "Transaction t : <> x in { a } . * ( x in { a } ) . nil",
      "Transaction t : { receive x . nil }",
      "Transaction t : if r ( a ) and f ( a ) = b then nil else nil",
  };
  for (const std::string& text : accepted) {
    const DriveResult run = drive(tokens(text));
    EXPECT_TRUE(run.accepted) << text << " failed in state " << run.failedState << " at token "
                              << run.failedAt;
  }
}

TEST(ParserTableDriveTest, OperatorsGroupByPrecedence) {
  // F or G and H: "and" is reduced first, then "or".
  const DriveResult orAnd = drive(tokens("Transaction t : if a = b or c = d and e = f then nil else nil"));
  ASSERT_TRUE(orAnd.accepted);
  // The order of the two rule numbers shows the grouping: the operator reduced first binds its
  // operands first. Here state 142 holds "a = b or c = d" and shifts the "and" instead of reducing
  // the "or".
  const auto andAt = std::find(orAnd.reductions.begin(), orAnd.reductions.end(), 52);
  const auto orAt = std::find(orAnd.reductions.begin(), orAnd.reductions.end(), 53);
  ASSERT_NE(andAt, orAnd.reductions.end());
  ASSERT_NE(orAt, orAnd.reductions.end());
  EXPECT_LT(andAt, orAt);

  // F and G or H: "and" is reduced before the "or" is shifted.
  const DriveResult andOr = drive(tokens("Transaction t : if a = b and c = d or e = f then nil else nil"));
  ASSERT_TRUE(andOr.accepted);
  EXPECT_LT(std::find(andOr.reductions.begin(), andOr.reductions.end(), 52),
            std::find(andOr.reductions.begin(), andOr.reductions.end(), 53));

  // not F and G: "not" is reduced before "and" is.
  const DriveResult notAnd = drive(tokens("Transaction t : if not true and true then nil else nil"));
  ASSERT_TRUE(notAnd.accepted);
  // Keeps the range taken below, elements 4 to 7, inside the vector. If "not" covered the whole
  // conjunction, the sequence would be 48, 48, 52, 51.
  ASSERT_GE(notAnd.reductions.size(), 8u);
  // After the four empty sections: true, not, true, and.
  EXPECT_EQ(std::vector<int>(notAnd.reductions.begin() + 4, notAnd.reductions.begin() + 8),
            (std::vector<int>{48, 51, 48, 52}));
}

TEST(ParserTableDriveTest, StarBeforeInDomainTestAndDotIsAChoice) {
  // The "*" opens a left process, so the in-domain test lands in state 99 and the "." is shifted
  // to 117. A left process may follow there, which is why "receive" is allowed; rule 34 completes
  // the choice.
  const DriveResult choice = drive(tokens("Transaction t : * x in { a } . receive y . nil"));
  ASSERT_TRUE(choice.accepted);
  EXPECT_NE(std::find(choice.reductions.begin(), choice.reductions.end(), 34), choice.reductions.end());
  EXPECT_EQ(std::find(choice.reductions.begin(), choice.reductions.end(), 45), choice.reductions.end());

  // After "send a ." a right process is expected, so the same words pass through state 135. The
  // test becomes a formula by rule 55, and rule 45 takes the place of 34.
  const DriveResult release = drive(tokens("Transaction t : send a . * x in { a } . nil"));
  ASSERT_TRUE(release.accepted);
  EXPECT_NE(std::find(release.reductions.begin(), release.reductions.end(), 45), release.reductions.end());
  EXPECT_EQ(std::find(release.reductions.begin(), release.reductions.end(), 34), release.reductions.end());
}

TEST(ParserTableDriveTest, BracedRightProcessIsReadAsRightProcess) {
  const DriveResult run = drive(tokens("Transaction t : { nil }"));
  ASSERT_TRUE(run.accepted);
  // Rule 47 closes the braces before 41 turns the result into a left process. If the inner nil
  // were converted first, 41 would stand ahead of the brace rule.
  EXPECT_EQ(run.reductions, (std::vector<int>{14, 27, 5, 7, 46, 47, 41, 33, 32, 3, 1}));
}

TEST(ParserTableDriveTest, ParseErrorsAreFoundAtTheFirstTokenThatCannotContinue) {
  struct Case {
    std::string text;
    int state;
    size_t token;
  };
  // The token index counts from 0 and names the offending token, but the state is the one reached
  // after all default reductions on it. In "send a nil" the name is first reduced to a message by
  // rule 60, so the failure shows in state 100 at token 5. The single "x" fails in state 5 and not
  // in 0, because the empty sections before it have already been reduced to a complete
  // specification.
  const std::vector<Case> cases = {
      {"x", 5, 0},
      {"Cells : Algebra :", 5, 2},
      {"Bound : 3 Bound : 4", 5, 3},
      {"Transaction t : nil nil", 5, 4},
      {"Transaction", 32, 1},
      {"Transaction t : Bound : 3", 63, 3},
      {"Sigma0 : rel r / 1 public f / 1", 5, 6},
      {"Sigma0 : public f 1", 21, 4},
      {"gamma0 : r : ( a ) ( b )", 5, 7},
      {"Transaction t : send a nil", 100, 5},
      {"Transaction t : new n m . nil", 88, 5},
      {"Transaction t : * x = y . receive z . nil", 118, 8},
      {"Transaction t : { }", 72, 4},
      {"Transaction t : if a then nil else nil", 92, 5},
      {"Transaction t : try x = d ( m ) in nil", 171, 12},  // at the end of input
      {"Transaction t : <> x = y . nil", 103, 5},
      {"Transaction t : send f ( ) . nil", 49, 6},
  };
  for (const Case& c : cases) {
    const DriveResult run = drive(tokens(c.text));
    EXPECT_FALSE(run.accepted) << c.text;
    EXPECT_EQ(run.failedState, c.state) << c.text;
    EXPECT_EQ(run.failedAt, c.token) << c.text;
  }
}

}  // namespace
}  // namespace tarvik
