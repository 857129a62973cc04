/*
 * Checks the map helpers findOrFail and insertWithError, and the name tables filled by
 * registerName and the fresh-name actions. A missing key stops at the lookup, with a message that
 * shows the whole map, while a duplicate key is accepted on insertion and stops only when its
 * value is read. Registration takes the next id from the state's counter and fills idTab, nameTab
 * and symTab together, so actions that follow each other must pass the state along.
 */
#include <gtest/gtest.h>

#include "model/State.h"
#include "ModelTestSupport.h"

namespace tarvik {
namespace {

using testing::fatalMessage;
using testing::only;

// Inserted as 0, 12, 5, so the ascending order in the expected message comes from the map and not
// from the insertions.
PMap<Id, Symbol> threeEntrySymTab() {
  return PMap<Id, Symbol>{}.insert(0, Fun{1}).insert(12, Pvar{{3, 4}}).insert(5, Rel{2});
}

TEST(FindOrFail, MissingKeyNamesKeyAndWholeMap) {
  EXPECT_EQ(fatalMessage([] { findOrFail(threeEntrySymTab(), Id{13}); }),
            "The key 13 is not in the map fromList [(0,Fun 1),(5,Rel 2),(12,Pvar [3,4])]");
}

TEST(FindOrFail, MissingKeyInEmptyMap) {
  EXPECT_EQ(fatalMessage([] { findOrFail(PMap<Id, Symbol>{}, Id{-1}); }),
            "The key -1 is not in the map fromList []");
}

TEST(FindOrFail, TextKeyIsQuoted) {
  PMap<std::string, Id> idTab = PMap<std::string, Id>{}.insert("gamma", 0);
  EXPECT_EQ(fatalMessage([&] { findOrFail(idTab, std::string("k")); }),
            "The key \"k\" is not in the map fromList [(\"gamma\",0)]");
}

TEST(FindOrFail, TermKeyHasNoOuterParentheses) {
  PMap<Term, Id> byTerm = PMap<Term, Id>{}.insert(Comp(7, {}), 1);
  EXPECT_EQ(fatalMessage([&] { findOrFail(byTerm, Var(5)); }),
            "The key Var 5 is not in the map fromList [(Comp 7 [],1)]");
}

TEST(FindOrFail, PresentKey) { EXPECT_EQ(findOrFail(threeEntrySymTab(), Id{5}), Symbol(Rel{2})); }

TEST(InsertWithError, DuplicateFailsOnlyWhenRead) {
  PMap<Id, std::string> map = PMap<Id, std::string>{}.insert(1, "a").insert(2, "b");
  PMap<Id, std::string> twice = insertWithError(Id{2}, std::string("c"), map);  // never fails here
  EXPECT_EQ(twice.size(), 2u);
  EXPECT_EQ(findOrFail(twice, Id{1}), "a");
  // The message shows the map as it was before the repeated insertion, so key 2 still has "b" and
  // "c" does not appear.
  EXPECT_EQ(fatalMessage([&] { findOrFail(twice, Id{2}); }),
            "The key 2 is already defined in the map fromList [(1,\"a\"),(2,\"b\")]");
  // Inserting further keys keeps the failure entry.
  PMap<Id, std::string> more = insertWithError(Id{0}, std::string("z"), twice);
  EXPECT_EQ(findOrFail(more, Id{0}), "z");
  // The text was fixed at the second insertion of key 2, so the later key 0 is not listed.
  EXPECT_EQ(fatalMessage([&] { findOrFail(more, Id{2}); }),
            "The key 2 is already defined in the map fromList [(1,\"a\"),(2,\"b\")]");
}

TEST(InsertWithError, NewKeyIsOrdinaryEntry) {
  PMap<Id, std::string> map = insertWithError(Id{4}, std::string("d"), PMap<Id, std::string>{});
  EXPECT_EQ(findOrFail(map, Id{4}), "d");
}

TEST(Register, OnInitialStateGivesZero) {
  auto [id, s] = only(registerName("gamma", Fun{1}), initialState());
  EXPECT_EQ(id, 0);
  EXPECT_EQ(s.counter, 1);
  EXPECT_EQ(s.idTab.size(), 1u);
  EXPECT_EQ(s.nameTab.size(), 1u);
  EXPECT_EQ(s.symTab.size(), 1u);
  EXPECT_EQ(findOrFail(s.idTab, std::string("gamma")), 0);
  EXPECT_EQ(findOrFail(s.nameTab, Id{0}), "gamma");
  EXPECT_EQ(findOrFail(s.symTab, Id{0}), Symbol(Fun{1}));
  EXPECT_EQ(only(lookupId("gamma"), s).first, 0);
  // Everything else is as before.
  State back = s;
  // With these four fields reset to their initial values, a change to another field would show up
  // in the comparison.
  back.counter = 0;
  back.idTab = {};
  back.nameTab = {};
  back.symTab = {};
  EXPECT_EQ(back, initialState());
}

TEST(Register, TwiceFailsOnlyWhenLookedUp) {
  MState<Id> both = bind(registerName("k", Fun{0}), [](const Id&) { return registerName("k", Rel{1}); });
  auto [second, s] = only(both, initialState());
  EXPECT_EQ(second, 1);
  EXPECT_EQ(s.counter, 2);
  // The two tables keyed by id hold both registrations, since 0 and 1 differ. Only idTab, keyed by
  // the name, gets a duplicate.
  EXPECT_EQ(findOrFail(s.nameTab, Id{0}), "k");
  EXPECT_EQ(findOrFail(s.nameTab, Id{1}), "k");
  EXPECT_EQ(findOrFail(s.symTab, Id{0}), Symbol(Fun{0}));
  EXPECT_EQ(findOrFail(s.symTab, Id{1}), Symbol(Rel{1}));
  EXPECT_EQ(fatalMessage([&] { only(lookupId("k"), s); }),
            "The key \"k\" is already defined in the map fromList [(\"k\",0)]");
}

TEST(Register, LookupOfUnknownName) {
  EXPECT_EQ(fatalMessage([] { only(lookupId("nope"), initialState()); }),
            "The key \"nope\" is not in the map fromList []");
}

TEST(Fresh, NamesCarryTheCounter) {
  State s = initialState();
  s.counter = 40;
  // The second action sees the counter left by the first: freshConst uses 40 and leaves 41 for
  // freshLabel, which leaves 42.
  MState<std::pair<Id, Id>> both = bind(freshConst(), [](const Id& c) {
    return bind(freshLabel(), [c](const Id& l) { return pure(std::pair<Id, Id>{c, l}); });
  });
  auto [ids, after] = only(both, s);
  EXPECT_EQ(ids, (std::pair<Id, Id>{40, 41}));
  EXPECT_EQ(after.counter, 42);
  EXPECT_EQ(findOrFail(after.nameTab, Id{40}), "n40");
  EXPECT_EQ(findOrFail(after.nameTab, Id{41}), "l41");
  EXPECT_EQ(findOrFail(after.idTab, std::string("n40")), 40);
  EXPECT_EQ(findOrFail(after.symTab, Id{40}), Symbol(Fun{0}));
  EXPECT_EQ(findOrFail(after.symTab, Id{41}), Symbol(Fun{0}));
}

struct FreshCase {
  MState<Id> action;
  std::string name;
  Symbol symbol;
};

TEST(Fresh, PrefixAndSymbolOfEachKind) {
  const std::vector<FreshCase> cases = {
      {freshPvar({7, 8}), "x3", Pvar{{7, 8}}}, {freshConst(), "n3", Fun{0}}, {freshLabel(), "l3", Fun{0}},
      {freshIvar(), "X3", Ivar{}},             {freshRvar(), "R3", Rvar{}},
  };
  State s = initialState();
  s.counter = 3;
  // Every action starts from the same s, not from the state left by the case before, so the id is
  // 3 each time.
  for (const FreshCase& c : cases) {
    auto [id, after] = only(c.action, s);
    EXPECT_EQ(id, 3);
    EXPECT_EQ(after.counter, 4);
    EXPECT_EQ(findOrFail(after.nameTab, Id{3}), c.name);
    EXPECT_EQ(findOrFail(after.symTab, Id{3}), c.symbol);
  }
}

TEST(Fresh, ClashWithDeclaredNameIsHarmlessUntilLookedUp) {
  auto [declared, s] = only(registerName("n1", Fun{0}), initialState());
  EXPECT_EQ(declared, 0);
  // The declared n1 took id 0 and moved the counter to 1, so the fresh constant is also spelled
  // n1. Its id is still unique; only the name has two owners.
  auto [freshId, after] = only(freshConst(), s);
  EXPECT_EQ(freshId, 1);
  EXPECT_EQ(findOrFail(after.nameTab, Id{1}), "n1");
  EXPECT_EQ(fatalMessage([&] { only(lookupId("n1"), after); }),
            "The key \"n1\" is already defined in the map fromList [(\"n1\",0)]");
}

}  // namespace
}  // namespace tarvik
