/*
 * Runs stdOps on a start state through signedState and compares the resulting State with tables
 * written out by hand. kTable lists names and arities in registration order, and expectedTheory
 * and expectedDestructors build the rules and destructor lists for whichever id the first symbol
 * receives, so the same data serves a start counter of 0 and one of 5. The order of kTable
 * matters: the offsets in both helpers and the literal ids in the tests are positions in it.
 */
#include "model/Signature.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "model/State.h"
#include "TestSupport.h"

namespace tarvik {
namespace {

using testsupport::fatalMessage;

// The one state that stdOps yields on s.
State signedState(const State& s) {
  // Asking for a second alternative makes an unexpected branch show up as a failure. The unit
  // value in run[0] is dropped and its state returned.
  Alternatives<Unit> run = runMState(stdOps(), s);
  EXPECT_TRUE(run.has(0));
  EXPECT_FALSE(run.has(1));
  return run[0].second;
}

struct Expected {
  std::string name;
  std::int64_t arity;
};
// The symbol at position k gets the start counter plus k as its id: "pair", at position 10, is id
// 10 from counter 0 and id 15 from counter 5.
const std::vector<Expected> kTable = {
    {"gamma", 1}, {"crypt", 3}, {"dcrypt", 2}, {"scrypt", 3}, {"dscrypt", 2}, {"sign", 2}, {"open", 2},
    {"inv", 1},   {"pubk", 1},  {"pk", 1},     {"pair", 2},   {"proj1", 1},  {"proj2", 1},
};

// The rules as they must stand when the symbol at position k has id base + k.
PMap<Id, Rule> expectedTheory(Id base) {
  // Turns a position into an id, so f(7, ...) is an inv term: id 7 for base 0, id 12 for base 5.
  auto f = [base](Id position, std::vector<Term> args) { return Comp(base + position, std::move(args)); };
  // Rule variables are numbered from 0 whatever the base is, so they may equal symbol ids; Var and
  // Comp keep the two apart.
  const Term X0 = Var(Id{0}), X1 = Var(Id{1}), X2 = Var(Id{2});
  // The key is the destructor, followed by its argument patterns and its result. The first entry
  // reads dcrypt(inv(X0), crypt(X0, X1, X2)) gives X1.
  return PMap<Id, Rule>{
      {base + 2, Rule{{f(7, {X0}), f(1, {X0, X1, X2})}, X1}},
      {base + 4, Rule{{X0, f(3, {X0, X1, X2})}, X1}},
      {base + 6, Rule{{X0, f(5, {f(7, {X0}), X1})}, X1}},
      {base + 8, Rule{{f(7, {X0})}, X0}},
      {base + 11, Rule{{f(10, {X0, X1})}, X0}},
      {base + 12, Rule{{f(10, {X0, X1})}, X1}},
  };
}

PMap<Id, std::vector<Id>> expectedDestructors(Id base) {
  // Maps a constructor to the destructors that open it; pair is the one with two, proj1 and proj2.
  return PMap<Id, std::vector<Id>>{
      {base + 1, {base + 2}},  {base + 3, {base + 4}},  {base + 5, {base + 6}},
      {base + 7, {base + 8}},  {base + 10, {base + 11, base + 12}},
  };
}

TEST(StdOps, OnInitialStateGivesExactlyTheBuiltInTables) {
  const State& start = initialState();
  State expected = start;
  for (std::size_t k = 0; k < kTable.size(); ++k) {
    Id id = static_cast<Id>(k);
    expected.idTab = expected.idTab.insert(kTable[k].name, id);
    expected.nameTab = expected.nameTab.insert(id, kTable[k].name);
    expected.symTab = expected.symTab.insert(id, Fun{kTable[k].arity});
  }
  expected.counter = 13;
  expected.theory = expectedTheory(0);
  expected.destructors = expectedDestructors(0);
  // Of the 13 symbols, 0 (gamma) and 7 (inv) are left out, so a change to kTable must be carried
  // over to these lists by hand.
  expected.public_ = {1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12};
  expected.transparent = {7, 10};

  State result = signedState(start);
  // Field by field first, for readable failures; then the whole record, which
  // also covers the fields that must stay as they were.
  EXPECT_EQ(result.counter, 13);
  EXPECT_EQ(findOrFail(result.idTab, meta), 0);
  EXPECT_EQ(findOrFail(result.idTab, std::string("proj2")), 12);
  EXPECT_EQ(result.idTab, expected.idTab);
  EXPECT_EQ(result.nameTab, expected.nameTab);
  EXPECT_EQ(result.symTab, expected.symTab);
  EXPECT_EQ(result.theory, expected.theory);
  EXPECT_EQ(result.destructors, expected.destructors);
  EXPECT_EQ(result.public_, expected.public_);
  EXPECT_EQ(result.transparent, expected.transparent);
  EXPECT_EQ(result, expected);
}

TEST(StdOps, IdsFollowTheCounterButRuleVariablesDoNot) {
  State start = initialState();
  start.counter = 5;
  start.public_ = {100};
  start.transparent = {101, 102};
  start.theory = PMap<Id, Rule>{{50, Rule{{Var(Id{3})}, Var(Id{3})}}};
  start.destructors = PMap<Id, std::vector<Id>>{{51, {50}}};
  start.debugMsg = "kept";

  State result = signedState(start);
  // Start counter 5 plus 13 registered symbols.
  EXPECT_EQ(result.counter, 18);
  for (std::size_t k = 0; k < kTable.size(); ++k) {
    Id id = 5 + static_cast<Id>(k);
    EXPECT_EQ(findOrFail(result.idTab, kTable[k].name), id);
    EXPECT_EQ(findOrFail(result.nameTab, id), kTable[k].name);
    EXPECT_EQ(findOrFail(result.symTab, id), Symbol(Fun{kTable[k].arity}));
  }
  // Old rules and destructors are dropped, old public and transparent ids
  // stay behind the built-in ones.
  EXPECT_EQ(result.theory, expectedTheory(5));
  EXPECT_EQ(result.destructors, expectedDestructors(5));
  // The built-in public ids shifted by 5: 12 is skipped because it is inv (5 + 7), and the old id
  // 100 comes last.
  EXPECT_EQ(result.public_, (List<Id>{6, 7, 8, 9, 10, 11, 13, 14, 15, 16, 17, 100}));
  EXPECT_EQ(result.transparent, (List<Id>{12, 15, 101, 102}));
  EXPECT_EQ(result.debugMsg, "kept");
  EXPECT_EQ(result.possibilities, start.possibilities);
}

TEST(StdOps, RolesOfSingleSymbols) {
  State s = signedState(initialState());
  auto in = [](const List<Id>& ids, Id id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  };
  // These literals hold because the run starts from counter 0, where an id equals its position in
  // kTable.
  const Id gamma = 0, inv = 7, pk = 9, pair = 10;
  EXPECT_FALSE(in(s.public_, gamma) || in(s.transparent, gamma) || s.theory.contains(gamma) ||
               s.destructors.contains(gamma));
  EXPECT_TRUE(in(s.public_, pk));
  EXPECT_FALSE(in(s.transparent, pk) || s.theory.contains(pk) || s.destructors.contains(pk));
  EXPECT_TRUE(in(s.public_, pair) && in(s.transparent, pair));
  EXPECT_TRUE(in(s.transparent, inv) && !in(s.public_, inv));
}

TEST(StdOps, SecondRunFailsOnGamma) {
  State once = signedState(initialState());
  // The lookup inside makes sure the name map is really used, since a duplicate key may be
  // reported only at that point. The message prints the map sorted by name, still with the ids of
  // the first run.
  EXPECT_EQ(fatalMessage([&] {
              State twice = signedState(once);
              findOrFail(twice.idTab, meta);
            }),
            "The key \"gamma\" is already defined in the map fromList [(\"crypt\",1),(\"dcrypt\",2),"
            "(\"dscrypt\",4),(\"gamma\",0),(\"inv\",7),(\"open\",6),(\"pair\",10),(\"pk\",9),"
            "(\"proj1\",11),(\"proj2\",12),(\"pubk\",8),(\"scrypt\",3),(\"sign\",5)]");
}

}  // namespace
}  // namespace tarvik
