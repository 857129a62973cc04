#include "verification/Analysis.h"

#include <gtest/gtest.h>

#include <regex>

#include "engine/LazyIntruder.h"
#include "engine/Reachability.h"
#include "frontend/ParserTreiber.h"
#include "frontend/TarvikLexer.h"
#include "frontend/TarvikParser.h"
#include "model/Pretty.h"
#include "verification/ComposeChecks.h"
#include "VerificationTestSupport.h"

namespace tarvik {
namespace {

using namespace verificationtest;

const MarkTerm todo0 = marks(Mark::Todo, {});

// ---------------------------------------------------------------------------
// Small operations
// ---------------------------------------------------------------------------

TEST(AnalysisLastN, TakesTheLastElementsInOrder) {
  const List<int> xs{1, 2, 3};
  struct Case {
    std::int64_t n;
    std::vector<int> expected;
  };
  for (const Case& c : std::vector<Case>{{-1, {}}, {0, {}}, {1, {3}}, {2, {2, 3}}, {3, {1, 2, 3}}, {7, {1, 2, 3}}})
    EXPECT_EQ(lastN(c.n, xs), c.expected) << "n = " << c.n;
  EXPECT_TRUE(lastN(2, List<int>{}).empty());
}

TEST(AnalysisIsTodo, LooksAtTheRootOnly) {
  struct Case {
    MarkTerm marking;
    bool expected;
  };
  const std::vector<Case> cases{
      {marks(Mark::Todo, {done}), true},
      {marks(Mark::Todo, {}), true},
      {marks(Mark::Done, {marks(Mark::Todo, {})}), false},
      {marks(Mark::Hold, {done}), false},
      {mark(Mark::Done), false},
      {mark(Mark::Hold), false},
  };
  for (const Case& c : cases) EXPECT_EQ(isTodo(c.marking), c.expected) << diagnosticText(c.marking);
  EXPECT_EQ(fatalMessage([] { isTodo(mark(Mark::Todo)); }), "Analysis.isTodo");
}

class AnalysisFrames : public ::testing::Test {
 protected:
  StateBuilder b;
  Id a = b.privateConstant("a");
  Id c = b.privateConstant("c");
  Id l1 = b.label("l1");
  Id l2 = b.label("l2");
  Id l3 = b.label("l3");
  Id r = b.rvar("R");
  Id x = b.ivar("X");
  Fn pair = b.fn("pair");
};

TEST_F(AnalysisFrames, GetMarkingSkipsSendsAndFindsTheLabelAnywhere) {
  const MarkTerm second = marks(Mark::Todo, {done, done});
  const Flic flic{Snd{r, Var(x)}, Rcv{l1, cst(a), done}, Snd{r, cst(c)}, Rcv{l2, pair(cst(a), cst(c)), second}};
  EXPECT_EQ(getMarking(l2, flic), second);
  EXPECT_EQ(getMarking(l1, flic), done);
  EXPECT_EQ(fatalMessage([&] { getMarking(l3, flic); }), "Analysis.getMarking");
  EXPECT_EQ(fatalMessage([&] { getMarking(l1, Flic{}); }), "Analysis.getMarking");
}

TEST_F(AnalysisFrames, ReplaceTodoFlicChangesOnlyATodoRootAtTheLabel) {
  const MarkTerm args = marks(Mark::Todo, {done});
  struct Case {
    MarkTerm before;
    Mark mark;
    MarkTerm after;
  };
  const std::vector<Case> cases{
      {marks(Mark::Todo, {args, done}), Mark::Done, marks(Mark::Done, {args, done})},
      {marks(Mark::Todo, {args, done}), Mark::Hold, marks(Mark::Hold, {args, done})},
      {marks(Mark::Hold, {args, done}), Mark::Done, marks(Mark::Hold, {args, done})},
      {marks(Mark::Done, {args, done}), Mark::Hold, marks(Mark::Done, {args, done})},
      {mark(Mark::Done), Mark::Hold, mark(Mark::Done)},
      {mark(Mark::Todo), Mark::Done, mark(Mark::Done)},
  };
  for (const Case& k : cases) {
    const Mapping other = Rcv{l2, cst(c), marks(Mark::Todo, {})};
    const Flic before{Snd{r, Var(x)}, Rcv{l1, pair(cst(a), cst(c)), k.before}, other};
    const Flic expected{Snd{r, Var(x)}, Rcv{l1, pair(cst(a), cst(c)), k.after}, other};
    EXPECT_EQ(replaceTodoFlic(l1, k.mark, before), expected) << diagnosticText(k.before);
  }
  EXPECT_EQ(fatalMessage([&] { replaceTodoFlic(l3, Mark::Done, Flic{Rcv{l1, cst(a), done}}); }),
            "Analysis.replaceTodoFlic");
}

TEST_F(AnalysisFrames, ReplaceHoldFlicWakesEveryHeldEntry) {
  // A held entry whose key arrived only now would otherwise never be looked
  // at again when an older held entry still cannot be taken apart. A
  // covered entry, whose experiment succeeded in a sibling state, stays.
  const MarkTerm held = marks(Mark::Hold, {done, todo0});
  const MarkTerm woken = marks(Mark::Todo, {done, todo0});
  const MarkTerm covered = marks(Mark::Covered, {done, todo0});
  const Flic flic{Rcv{l1, cst(a), mark(Mark::Hold)}, Snd{r, Var(x)}, Rcv{l2, cst(a), held},
                  Rcv{l3, cst(c), held}, Rcv{l1, cst(c), covered}};
  const Flic expected{Rcv{l1, cst(a), mark(Mark::Hold)}, Snd{r, Var(x)}, Rcv{l2, cst(a), woken},
                      Rcv{l3, cst(c), woken}, Rcv{l1, cst(c), covered}};
  EXPECT_EQ(replaceHoldFlic(flic), expected);
  const Flic nothingHeld{Rcv{l1, cst(a), marks(Mark::Done, {})}, Rcv{l2, cst(a), todo0}};
  EXPECT_EQ(replaceHoldFlic(nothingHeld), nothingHeld);
}

TEST_F(AnalysisFrames, SetMarkingsLooksUpTheMessagesOfTheListedEntries) {
  const MarkTerm forA = marks(Mark::Todo, {done});
  const ArgumentMap arguments = ArgumentMap{}.insert(cst(a), forA).insert(cst(c), done);
  const Flic flic{Rcv{l1, cst(c), todo0}, Snd{r, Var(x)}, Rcv{l2, cst(a), done}, Rcv{l3, cst(c), todo0}};
  const Flic expected{Rcv{l1, cst(c), todo0}, Snd{r, Var(x)}, Rcv{l2, cst(a), forA}, Rcv{l3, cst(c), done}};
  EXPECT_EQ(setMarkings({l2, l3}, arguments, flic), expected);
  EXPECT_EQ(fatalMessage([&] { setMarkings({r}, arguments, flic); }), "Analysis.setMarkings");
  const ArgumentMap onlyC = ArgumentMap{}.insert(cst(c), done);
  EXPECT_EQ(fatalMessage([&] { setMarkings({l2}, onlyC, flic); }),
            "The key " + diagnosticText(cst(a)) + " is not in the map " + diagnosticText(onlyC));
}

// ---------------------------------------------------------------------------
// Marking updates on states
// ---------------------------------------------------------------------------

class AnalysisMarkings : public ::testing::Test {
 protected:
  StateBuilder b;
  Id a = b.privateConstant("a");
  Id c = b.privateConstant("c");
  Id k = b.privateConstant("k");
  Id n = b.privateConstant("n");
  Id l0 = b.label("l0");
  Id l1 = b.label("l1");
  Id l2 = b.label("l2");
  Id l3 = b.label("l3");
  Id x = b.ivar("X");
  Fn pair = b.fn("pair");
  Fn scrypt = b.fn("scrypt");
  Id pairId = b.id("pair");
  Id scryptId = b.id("scrypt");

  const MarkTerm held = marks(Mark::Hold, {done, done});
  const MarkTerm pairMarking = marks(Mark::Todo, {done, done});
  // scrypt(k, pair(a, c), n) as received.
  const MarkTerm cipherMarking = marks(Mark::Todo, {done, pairMarking, done});

  Term cipher() const { return scrypt(cst(k), pair(cst(a), cst(c)), cst(n)); }

  // A frame after a decryption oracle run on l1 that sent plaintext and key.
  Possibility decrypted(Term message, MarkTerm marking, Term plaintext, Term key) const {
    return ended({Rcv{l0, pair(cst(a), cst(a)), held}, Rcv{l1, std::move(message), std::move(marking)},
                  Rcv{l2, std::move(plaintext), done}, Rcv{l3, std::move(key), todo0}});
  }
};

TEST_F(AnalysisMarkings, IsCompWithComparesTheHeadAtTheLabel) {
  const Possibility p = ended({Rcv{l1, cipher(), cipherMarking}, Rcv{l2, Var(x), done}});
  EXPECT_TRUE(isCompWith(scryptId, l1, p));
  EXPECT_FALSE(isCompWith(pairId, l1, p));
  EXPECT_FALSE(isCompWith(scryptId, l2, p));  // a variable never matches
}

TEST_F(AnalysisMarkings, NoNewLabelHoldsTheMatchingEntriesAndPutsThemFirst) {
  const Possibility variable = ended({Rcv{l0, pair(cst(a), cst(a)), held}, Rcv{l1, Var(x), done}});
  const Possibility other = ended({Rcv{l0, pair(cst(a), cst(a)), held}, Rcv{l1, pair(cst(a), cst(c)), pairMarking}});
  const Possibility first = ended({Rcv{l0, pair(cst(a), cst(a)), held}, Rcv{l1, cipher(), cipherMarking}});
  Possibility second = first;
  second.pSigma = subst({{x, cst(a)}});  // a second, distinguishable copy
  const State s = b.with({variable, first, other, second});

  const State out = only(updateMarkingDecryption(scryptId, l1, {l0, l1}), s).second;

  auto holding = [&](Possibility p) {
    p.pFlic = p.pFlic.replaceAt(1, Rcv{l1, cipher(), marks(Mark::Hold, cipherMarking.args())});
    return p;
  };
  EXPECT_EQ(out.possibilities, (List<Possibility>{holding(first), holding(second), variable, other}));
}

TEST_F(AnalysisMarkings, DecryptionMarksPlaintextAndKeyAndWakesEveryHeldEntry) {
  const Possibility p = decrypted(cipher(), cipherMarking, pair(cst(a), cst(c)), cst(k));
  // The message at l1 was a variable, so this possibility does not match;
  // its key entry is marked all the same.
  const Possibility variable = ended({Rcv{l0, pair(cst(a), cst(a)), held}, Rcv{l1, Var(x), done},
                                      Rcv{l2, cst(a), done}, Rcv{l3, pair(cst(a), cst(a)), pairMarking}});
  const State s = b.with({variable, p});

  const State out = only(updateMarkingDecryption(scryptId, l1, {l0, l1}), s).second;

  const Possibility expectedP =
      ended({Rcv{l0, pair(cst(a), cst(a)), marks(Mark::Todo, {done, done})},
             Rcv{l1, cipher(), marks(Mark::Done, cipherMarking.args())}, Rcv{l2, pair(cst(a), cst(c)), pairMarking},
             Rcv{l3, cst(k), done}});
  const Possibility expectedVariable =
      ended({Rcv{l0, pair(cst(a), cst(a)), marks(Mark::Todo, {done, done})}, Rcv{l1, Var(x), done},
             Rcv{l2, cst(a), done}, Rcv{l3, pair(cst(a), cst(a)), done}});
  EXPECT_EQ(out.possibilities, (List<Possibility>{expectedP, expectedVariable}));
}

TEST_F(AnalysisMarkings, PlaintextEqualToTheKeyIsDone) {
  const Term message = scrypt(cst(k), cst(k), cst(n));
  const MarkTerm marking = marks(Mark::Todo, {done, pairMarking, done});
  const State s = b.with({decrypted(message, marking, cst(k), cst(k))});
  const Flic flic = only(updateMarkingDecryption(scryptId, l1, {l0, l1}), s).second.possibilities.front().pFlic;
  EXPECT_EQ(std::get<Rcv>(flic[2]).marking, done);
  EXPECT_EQ(std::get<Rcv>(flic[3]).marking, done);
}

TEST_F(AnalysisMarkings, APlaintextThatIsNoArgumentIsAnalysedOnlyWhenThatEnds) {
  // A one-argument rule is matched against the key, and a rule may yield a
  // term of its own, so the plaintext need not be an argument of the
  // analysed message scrypt(k, pair(a, c), n). Here that message arrived
  // during the analysis (which began at l1), so the plaintext is no rule
  // result on messages held at the start.
  const Id v = b.pvar("v", {a, c});
  const Fn h = b.function("h", 1, true);  // no destructor
  const std::optional<MarkTerm> stops;
  struct Case {
    const char* name;
    Term plaintext;
    std::optional<MarkTerm> expected;
  };
  const std::vector<Case> cases = {
      // Nothing to take apart: marked as a received message is.
      {"the intruder's own variable", Var(x), done},
      {"a private constant", cst(c), done},
      {"a term whose head has no destructor", h(Var(x)), done},
      // Held by the frame already: analysed under its own label.
      {"the pair received under l0", pair(cst(a), cst(a)), done},
      {"the analysed message itself", cipher(), done},
      // Built by the intruder with functions whose destructors give back
      // only arguments: taking it apart teaches him nothing.
      {"a pair the intruder builds", pair(Var(x), pair(cst(a), cst(a))), done},
      {"a ciphertext the intruder builds", scrypt(Var(x), cipher(), Var(x)), done},
      // New and free of intruder variables, below the analysed message in
      // the path order: analysed.
      {"a ciphertext below the analysed one", scrypt(cst(k), cst(a), cst(n)), marks(Mark::Todo, {done, done, done})},
      // Anything else could grow or hold the intruder's later choices: the
      // run stops.
      {"a pair never received", pair(cst(c), cst(c)), stops},
      {"a pair over a privacy variable", pair(Var(v), cst(c)), stops},
      {"a ciphertext never received", scrypt(cst(a), cst(c), cst(n)), stops},
      {"a ciphertext as large as the analysed one", scrypt(cst(c), pair(cst(a), cst(a)), cst(k)), stops},
      {"a pair holding the analysed message", pair(cipher(), cst(c)), stops},
      {"a pair holding an intruder variable", pair(Var(x), cst(c)), stops},
      {"a ciphertext holding an intruder variable", scrypt(Var(x), cst(c), cst(n)), stops},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    const State s = b.with({decrypted(cipher(), cipherMarking, one.plaintext, cst(k))});
    if (!one.expected) {
      EXPECT_TRUE(fatalMessage([&] { updateMarkingDecryption(scryptId, l1, {l0, l1}, l1)(s); })
                      .starts_with("The key " + diagnosticText(one.plaintext) + " is not in the map "));
      continue;
    }
    Flic flic;
    EXPECT_EQ(fatalMessage([&] {
                flic = only(updateMarkingDecryption(scryptId, l1, {l0, l1}, l1), s).second.possibilities.front().pFlic;
              }),
              "<no failure>");
    if (flic.size() != 4) continue;
    EXPECT_EQ(std::get<Rcv>(flic[2]).marking, *one.expected);
    EXPECT_EQ(std::get<Rcv>(flic[3]).marking, done);
  }
}

TEST_F(AnalysisMarkings, WithoutArgumentMarkingsThePlaintextIsANewTerm) {
  // Received as a variable, later instantiated: no argument markings exist,
  // so the plaintext is decided like one that is no argument. pair(a, c)
  // lies below the analysed message and is analysed; a pair over the
  // intruder's variable that nothing shows he knows stops the run.
  const State below = b.with({decrypted(cipher(), done, pair(cst(a), cst(c)), cst(k))});
  const Flic flic = only(updateMarkingDecryption(scryptId, l1, {l0, l1}), below).second.possibilities.front().pFlic;
  EXPECT_EQ(std::get<Rcv>(flic[1]).marking, done);
  EXPECT_EQ(std::get<Rcv>(flic[2]).marking, pairMarking);
  EXPECT_EQ(std::get<Rcv>(flic[3]).marking, done);
  const Term open = pair(Var(x), cst(c));
  const State growing = b.with({decrypted(scrypt(cst(k), open, cst(n)), done, open, cst(k))});
  EXPECT_TRUE(fatalMessage([&] { updateMarkingDecryption(scryptId, l1, {l0, l1})(growing); })
                  .starts_with("The key " + diagnosticText(open) + " is not in the map "));
}

TEST_F(AnalysisMarkings, ARuleResultOnAMessageHeldAtTheStartIsAnalysedWhateverTheKey) {
  // dscrypt's result depends on the message alone. The analysed message was
  // held when the analysis began (at l2), so its result is one of finitely
  // many and is analysed, though the key k was never received.
  const Term plaintext = pair(cst(c), cst(c));
  const State s = b.with({decrypted(cipher(), cipherMarking, plaintext, cst(k))});
  const Flic flic = only(updateMarkingDecryption(scryptId, l1, {l0, l1}, l2), s).second.possibilities.front().pFlic;
  EXPECT_EQ(std::get<Rcv>(flic[2]).marking, pairMarking);
  EXPECT_TRUE(fatalMessage([&] { updateMarkingDecryption(scryptId, l1, {l0, l1}, l1)(s); })
                  .starts_with("The key " + diagnosticText(plaintext) + " is not in the map "));
}

TEST_F(AnalysisMarkings, AKeyLeftUndecidedIsDoneUnlessItIsThePlaintext) {
  // The intruder handed the key in himself. A ciphertext as large as the
  // analysed one cannot be shown to be taken apart to an end, yet as a key
  // it is Done; as the plaintext too it stops the run.
  const Term large = scrypt(cst(c), pair(cst(a), cst(a)), cst(k));
  const State keyOnly = b.with({decrypted(cipher(), cipherMarking, pair(cst(a), cst(c)), large)});
  const Flic flic = only(updateMarkingDecryption(scryptId, l1, {l0, l1}), keyOnly).second.possibilities.front().pFlic;
  EXPECT_EQ(std::get<Rcv>(flic[2]).marking, pairMarking);
  EXPECT_EQ(std::get<Rcv>(flic[3]).marking, done);
  const State both = b.with({decrypted(cipher(), cipherMarking, large, large)});
  EXPECT_TRUE(fatalMessage([&] { updateMarkingDecryption(scryptId, l1, {l0, l1})(both); })
                  .starts_with("The key " + diagnosticText(large) + " is not in the map "));
}

TEST_F(AnalysisMarkings, MessagesAreComparedAsThePossibilitysChoicesMakeThem) {
  // The frame keeps scrypt(k, pair(v, c), n) over the privacy variable v;
  // after v was chosen to be a, the oracle sends pair(a, c), which is the
  // argument pair(v, c) and takes its marking.
  const Id v = b.pvar("v", {a, c});
  const Term message = scrypt(cst(k), pair(Var(v), cst(c)), cst(n));
  Possibility p = decrypted(message, cipherMarking, pair(cst(a), cst(c)), cst(k));
  p.pSigma = subst({{v, cst(a)}});
  const Flic flic = only(updateMarkingDecryption(scryptId, l1, {l0, l1}), b.with({p})).second.possibilities.front().pFlic;
  EXPECT_EQ(std::get<Rcv>(flic[2]).marking, pairMarking);
  EXPECT_EQ(std::get<Rcv>(flic[3]).marking, done);
  // Without the choice pair(a, c) is no argument, and, the analysed message
  // having arrived during the analysis, nothing shows it ends.
  p.pSigma = Substitution{};
  EXPECT_TRUE(fatalMessage([&] { updateMarkingDecryption(scryptId, l1, {l0, l1}, l1)(b.with({p})); })
                  .starts_with("The key " + diagnosticText(pair(cst(a), cst(c))) + " is not in the map "));
}

TEST_F(AnalysisMarkings, ATermTheIntruderBuildsIsDoneWhenItsRulesGiveBackWhatHeBuildsFromItsArguments) {
  // e(g(x, y)) -> g(g(x, y), x): taking g(X, p) apart gives the intruder only
  // a term he builds from X and the public p himself. With a private h in
  // the result it would give him something new, and the run stops on it.
  const Id p = b.publicConstant("p");
  const Fn g = b.function("g", 2, true);
  const Fn h = b.function("h", 1, false);
  const Id e = b.function("e", 1, true).id;
  const Term x0 = Var(Id{0});
  const Term x1 = Var(Id{1});
  const Term built = g(Var(x), cst(p));
  auto withResult = [&](Term result) {
    State s = b.with({decrypted(cipher(), cipherMarking, built, cst(k))});
    s.theory = s.theory.insert(e, Rule{{g(x0, x1)}, std::move(result)});
    s.destructors = s.destructors.insert(g.id, {e});
    return s;
  };
  const State harmless = withResult(g(g(x0, x1), x0));
  Flic flic;
  EXPECT_EQ(fatalMessage([&] {
              flic = only(updateMarkingDecryption(scryptId, l1, {l0, l1}), harmless).second.possibilities.front().pFlic;
            }),
            "<no failure>");
  ASSERT_EQ(flic.size(), 4u);
  EXPECT_EQ(std::get<Rcv>(flic[2]).marking, done);
  const State harmful = withResult(g(h(x0), x1));
  EXPECT_TRUE(fatalMessage([&] { updateMarkingDecryption(scryptId, l1, {l0, l1})(harmful); })
                  .starts_with("The key " + diagnosticText(built) + " is not in the map "));
}

TEST_F(AnalysisMarkings, TransparencyHandsOnTheArgumentMarkings) {
  // pair(X, c) received with X open, X later bound to pair(a, a): the first
  // component keeps the Done it had, though received afresh it would be Todo.
  const Term message = pair(pair(cst(a), cst(a)), cst(c));
  const MarkTerm marking = marks(Mark::Todo, {done, marks(Mark::Todo, {})});
  const Possibility p = ended({Rcv{l1, message, marking}, Rcv{l2, pair(cst(a), cst(a)), pairMarking},
                               Rcv{l3, cst(c), done}});
  const Flic flic = only(updateMarkingTransparency(pairId, l1, {l1}), b.with({p})).second.possibilities.front().pFlic;
  EXPECT_EQ(flic, (Flic{Rcv{l1, message, marks(Mark::Done, marking.args())}, Rcv{l2, pair(cst(a), cst(a)), done},
                        Rcv{l3, cst(c), marks(Mark::Todo, {})}}));
}

TEST_F(AnalysisMarkings, TransparencyWithoutArgumentMarkingsDecidesEachComponent) {
  // The pair was the intruder's variable when received: its components are
  // decided as new terms. pair(a, c) lies below it and is analysed, X has
  // nothing to take apart, and a pair over X that nothing shows he knows
  // stops the run.
  const Term message = pair(pair(cst(a), cst(c)), Var(x));
  const Possibility p = ended({Rcv{l1, message, done}, Rcv{l2, pair(cst(a), cst(c)), done}, Rcv{l3, Var(x), done}});
  const Flic flic = only(updateMarkingTransparency(pairId, l1, {l1}), b.with({p})).second.possibilities.front().pFlic;
  EXPECT_EQ(std::get<Rcv>(flic[1]).marking, pairMarking);
  EXPECT_EQ(std::get<Rcv>(flic[2]).marking, done);
  const Term open = pair(Var(x), cst(c));
  const Possibility q = ended({Rcv{l1, pair(open, cst(a)), done}, Rcv{l2, open, done}, Rcv{l3, cst(a), done}});
  EXPECT_TRUE(fatalMessage([&] { updateMarkingTransparency(pairId, l1, {l1})(b.with({q})); })
                  .starts_with("The key " + diagnosticText(open) + " is not in the map "));
}

TEST_F(AnalysisMarkings, TransparencyOnEqualComponentsUsesTheSecondArgumentMarking) {
  const MarkTerm secondMarking = marks(Mark::Todo, {done, done});
  const Term message = pair(pair(cst(a), cst(c)), pair(cst(a), cst(c)));
  const Possibility p = ended({Rcv{l1, message, marks(Mark::Todo, {done, secondMarking})},
                               Rcv{l2, pair(cst(a), cst(c)), done}, Rcv{l3, pair(cst(a), cst(c)), done}});
  const Flic flic = only(updateMarkingTransparency(pairId, l1, {l1}), b.with({p})).second.possibilities.front().pFlic;
  EXPECT_EQ(std::get<Rcv>(flic[1]).marking, secondMarking);
  EXPECT_EQ(std::get<Rcv>(flic[2]).marking, secondMarking);
}

TEST_F(AnalysisMarkings, UpdateLastNNeedsAFunctionSymbolOnlyWhenSomethingMatches) {
  State s = b.with({ended({Rcv{l1, pair(cst(a), cst(c)), pairMarking}, Rcv{l2, cst(a), done}})});
  s.symTab = s.symTab.insert(pairId, Rel{2});
  EXPECT_EQ(fatalMessage([&] { only(updateLastN(pairId, l1), s); }), "Analysis.updateLastN");
  EXPECT_EQ(only(updateLastN(scryptId, l1), s).second, s);
}

TEST_F(AnalysisMarkings, ReplaceHoldKeepsTheOrderOfThePossibilities) {
  const Possibility p = ended({Rcv{l0, cst(a), mark(Mark::Done)}, Rcv{l1, pair(cst(a), cst(c)), held}});
  const Possibility q = ended({Rcv{l0, cst(c), mark(Mark::Done)}, Rcv{l1, cst(a), done}});
  const State out = only(replaceHold(), b.with({q, p})).second;
  Possibility wokenP = p;
  wokenP.pFlic = p.pFlic.replaceAt(1, Rcv{l1, pair(cst(a), cst(c)), marks(Mark::Todo, {done, done})});
  EXPECT_EQ(out.possibilities, (List<Possibility>{q, wokenP}));
}

// ---------------------------------------------------------------------------
// Loop: choice of label and possibility
// ---------------------------------------------------------------------------

TEST_F(AnalysisMarkings, IsAnalyzedNeedsPossibilitiesAndNoTodoRoot) {
  EXPECT_FALSE(isAnalyzed(b.with({})));
  EXPECT_TRUE(isAnalyzed(b.with({ended({})})));
  EXPECT_TRUE(isAnalyzed(b.with({ended({Rcv{l1, cst(a), done}, Rcv{l2, pair(cst(a), cst(c)), held}})})));
  EXPECT_FALSE(isAnalyzed(b.with({ended({Rcv{l1, cst(a), done}}), ended({Rcv{l1, pair(cst(a), cst(c)), pairMarking}})})));
}

TEST_F(AnalysisMarkings, FindTodoPrefersEarlierLabelsOverEarlierPossibilities) {
  const Possibility head = ended({Rcv{l1, cst(a), done}, Rcv{l2, pair(cst(a), cst(c)), pairMarking}});
  const Possibility last = ended({Rcv{l1, pair(cst(a), cst(c)), pairMarking}, Rcv{l2, pair(cst(a), cst(c)), pairMarking}});
  const auto found = findTodo({l1, l2}, List<Possibility>{head, last});
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->first, l1);
  EXPECT_EQ(found->second, last);
  EXPECT_FALSE(findTodo({l1}, List<Possibility>{head}).has_value());
}

TEST_F(AnalysisMarkings, AnalyzeLeavesAnAnalysedStateAlone) {
  const State s = b.with({ended({Rcv{l1, cst(a), done}, Rcv{l2, pair(cst(a), cst(c)), held}})});
  EXPECT_EQ(states(analyze(), s), std::vector<State>{s});
  EXPECT_TRUE(states(analyze(), b.with({})).empty());
  EXPECT_TRUE(states(analyzeOne(), b.with({})).empty());
}

// ---------------------------------------------------------------------------
// Oracles
// ---------------------------------------------------------------------------

LeftProcess endNow() { return New{{}, RightProcess(Nil{})}; }

TEST(AnalysisOracles, DecryptionReceivesKeyThenMessage) {
  const Id d = 4;
  const LeftProcess expected = Receive{
      0, LeftProcess(Receive{1, LeftProcess(Try{2, d, {Var(Id{0}), Var(Id{1})},
                                                LeftProcess(New{{}, RightProcess(Send{Var(Id{2}), RightProcess(Send{Var(Id{0}), RightProcess(Nil{})})})}),
                                                endNow()})})};
  EXPECT_EQ(decryptionOracle(d), expected);
}

TEST(AnalysisOracles, TransparencyAppliesEveryDestructorThenSendsTheComponents) {
  StateBuilder b;
  const Id pair = b.id("pair"), proj1 = b.id("proj1"), proj2 = b.id("proj2");
  const LeftProcess sends = New{{}, RightProcess(Send{Var(Id{1}), RightProcess(Send{Var(Id{2}), RightProcess(Nil{})})})};
  const LeftProcess expectedPair = Receive{
      0, LeftProcess(Try{1, proj1, {Var(Id{0})}, LeftProcess(Try{2, proj2, {Var(Id{0})}, sends, endNow()}), endNow()})};
  EXPECT_EQ(transparencyOracle(b.st, pair), expectedPair);

  const Id inv = b.id("inv"), pubk = b.id("pubk");
  const LeftProcess expectedInv =
      Receive{0, LeftProcess(Try{1, pubk, {Var(Id{0})}, LeftProcess(New{{}, RightProcess(Send{Var(Id{1}), RightProcess(Nil{})})}), endNow()})};
  EXPECT_EQ(transparencyOracle(b.st, inv), expectedInv);
}

TEST(AnalysisOracles, TransparencyOracleNeedsAFunctionWithEnoughDestructors) {
  StateBuilder b;
  const Id cell = b.add("cell", Cell{});
  EXPECT_EQ(fatalMessage([&] { transparencyOracle(b.st, cell); }), "Analysis.transparencyOracle");
  const Id pair = b.id("pair");
  b.st.destructors = b.st.destructors.insert(pair, {b.id("proj1")});
  EXPECT_EQ(fatalMessage([&] { transparencyOracle(b.st, pair); }), "Analysis.transparencyOracle");
}

TEST(AnalysisOracles, TransparentSymbolsAreTheBuiltInOnes) {
  StateBuilder b;
  EXPECT_TRUE(isTransparent(b.st, b.id("pair")));
  EXPECT_TRUE(isTransparent(b.st, b.id("inv")));
  EXPECT_FALSE(isTransparent(b.st, b.id("crypt")));
}

TEST(AnalysisOracles, SeveralPublicDestructorsStopWithTheDestructorTable) {
  StateBuilder b;
  const Fn f = b.function("f", 2, true);
  const Id d1 = b.function("d1", 1, true).id;
  const Id d2 = b.function("d2", 2, true).id;
  const Id hidden = b.function("hidden", 1, false).id;
  b.st.destructors = b.st.destructors.insert(f.id, {d1, hidden, d2});
  const Id a = b.privateConstant("a");
  const Id l = b.label("l");
  const Possibility p = ended({Rcv{l, f(cst(a), cst(a)), marks(Mark::Todo, {done, done})}});
  const State s = b.with({p});
  EXPECT_EQ(fatalMessage([&] { states(analyze(), s); }),
            "Analysis.applyOracle. Destructors are: [\"d1\",\"d2\"]\n"
            "[(\"crypt\",[\"dcrypt\"]),(\"scrypt\",[\"dscrypt\"]),(\"sign\",[\"open\"]),(\"inv\",[\"pubk\"]),"
            "(\"pair\",[\"proj1\",\"proj2\"]),(\"f\",[\"d1\",\"hidden\",\"d2\"])]");

  b.st.destructors = b.st.destructors.insert(f.id, {hidden});
  EXPECT_EQ(fatalMessage([&] { states(applyOracle(l, p), b.with({p})); }),
            "Analysis.applyOracle. Destructors are: []\n"
            "[(\"crypt\",[\"dcrypt\"]),(\"scrypt\",[\"dscrypt\"]),(\"sign\",[\"open\"]),(\"inv\",[\"pubk\"]),"
            "(\"pair\",[\"proj1\",\"proj2\"]),(\"f\",[\"hidden\"])]");
}

TEST(AnalysisOracles, AVariableMessageCannotBeAnalysed) {
  StateBuilder b;
  const Id x = b.ivar("X");
  const Id l = b.label("l");
  const Possibility p = ended({Rcv{l, Var(x), todo0}});
  EXPECT_EQ(fatalMessage([&] { states(applyOracle(l, p), b.with({p})); }), "Analysis.applyOracle");
}

TEST(AnalysisOracles, ContinueWithLabelNeedsASendAtTheEnd) {
  StateBuilder b;
  const Id a = b.privateConstant("a");
  const Id l = b.label("l");
  const State s = b.with({ended({Rcv{l, cst(a), done}})});
  EXPECT_EQ(fatalMessage([&] { states(continueWithLabel(l), s); }), "Analysis.continueWithLabel");
}

// ---------------------------------------------------------------------------
// Whole experiments, on states reached by a specification's transaction
// ---------------------------------------------------------------------------

// The states after running the specification's only transaction, with its
// composition checks.
std::vector<State> afterTransaction(const std::string& text) {
  const State start = only(abstractSyntaxTree(tarvikparser(alexScanTokens(text))), initialState()).second;
  const LeftProcess transaction = start.transactions.begin()->value;
  return states(then(initProcess(transaction), then(evaluate(), composeCheck())), start);
}

// The outcomes of the analysis after the specification's only transaction,
// which must leave one state.
std::vector<State> analysisOf(const std::string& text) {
  const std::vector<State> before = afterTransaction(text);
  EXPECT_EQ(before.size(), 1u);
  return before.empty() ? std::vector<State>{} : states(analyze(), before[0]);
}

// The frame of p without its labels: "message marking" for a received
// entry, "send" for a sending constraint.
std::vector<std::string> frameText(const State& s, const Possibility& p) {
  std::vector<std::string> out;
  for (const Mapping& e : p.pFlic) {
    if (const Rcv* r = std::get_if<Rcv>(&e))
      out.push_back(prettyMessage(s, r->message) + " " + prettyMarking(r->marking));
    else
      out.push_back("send");
  }
  return out;
}

Id firstLabel(const State& s) { return std::get<Rcv>(s.possibilities.front().pFlic.front()).label; }

Mark rootAtFirstLabel(const State& s) { return std::get<Rcv>(s.possibilities.front().pFlic.front()).marking.id(); }

// The one binding of `stRho`, which ties the oracle's message to `label`.
void expectMessageTiedTo(const State& s, Id label) {
  ASSERT_EQ(s.stRho.size(), std::size_t{1});
  EXPECT_EQ(s.stRho.begin()->value, cst(label));
}

using Frame = std::vector<std::string>;

TEST(AnalysisExperiments, APairIsTakenApartFirstComponentFirst) {
  const std::vector<State> before = afterTransaction("Sigma0: private s/0 t/0 Transaction T: send pair(s, t). nil");
  ASSERT_EQ(before.size(), 1u);
  const std::vector<State> out = states(analyze(), before[0]);
  ASSERT_EQ(out.size(), 1u);
  ASSERT_EQ(out[0].possibilities.size(), 1u);
  EXPECT_EQ(frameText(out[0], out[0].possibilities.front()), (Frame{"pair(s,t) ✓(✓,✓)", "s ✓", "t ✓"}));
  expectMessageTiedTo(out[0], firstLabel(out[0]));
  // The intruder can now build the pair from its components.
  const std::vector<Id> labels = dom(out[0].possibilities.front().pFlic);
  const Fn pair{findOrFail(out[0].idTab, std::string("pair"))};
  EXPECT_EQ(out[0].checked, (List<CandidatePair>{{labels[0], pair(cst(labels[1]), cst(labels[2]))}}));
}

TEST(AnalysisExperiments, AnInverseGivesItsOneComponent) {
  const std::vector<State> before = afterTransaction("Sigma0: private k/0 Transaction T: send inv(k). nil");
  ASSERT_EQ(before.size(), 1u);
  const std::vector<State> out = states(analyze(), before[0]);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(frameText(out[0], out[0].possibilities.front()), (Frame{"inv(k) ✓(✓)", "k ✓"}));
}

TEST(AnalysisExperiments, DecryptionWithAKeyTheIntruderKnows) {
  const std::vector<State> before =
      afterTransaction("Sigma0: public k/0 private s/0 r/0 Transaction T: send scrypt(k, s, r). nil");
  ASSERT_EQ(before.size(), 1u);
  const std::vector<State> out = states(analyze(), before[0]);
  ASSERT_EQ(out.size(), 2u);
  // Plaintext, then the key, each under a label of its own.
  EXPECT_EQ(frameText(out[0], out[0].possibilities.front()), (Frame{"scrypt(k,s,r) ✓(✓,✓,✓)", "s ✓", "k ✓"}));
  // The intruder uses another key: nothing is sent. The sibling shows that
  // k opens it whatever he does, so no later label wakes the entry.
  EXPECT_EQ(frameText(out[1], out[1].possibilities.front()), (Frame{"scrypt(k,s,r) +(✓,✓,✓)", "send"}));
  EXPECT_EQ(rootAtFirstLabel(out[1]), Mark::Covered);
  EXPECT_EQ(out[1].possibilities.front().pDiseqs.size(), 1u);
  expectMessageTiedTo(out[1], firstLabel(out[1]));
}

TEST(AnalysisExperiments, AFailedDecryptionWaitsForNewLabelsUnlessItsSiblingSucceededWhateverTheChoices) {
  struct Case {
    const char* name;
    const char* specification;
    Mark failed;
  };
  const std::vector<Case> cases = {
      {"the key cannot be produced", "Sigma0: private k/0 s/0 r/0 Transaction T: send scrypt(k, s, r). nil",
       Mark::Hold},
      {"the key is produced only by guessing the vote",
       "Sigma0: public a/0 b/0 private s/0 r/0 Transaction T: * v in {a, b}. send scrypt(v, s, r). nil", Mark::Hold},
      {"the key is public", "Sigma0: public k/0 private s/0 r/0 Transaction T: send scrypt(k, s, r). nil",
       Mark::Covered},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    const std::vector<State> before = afterTransaction(one.specification);
    ASSERT_EQ(before.size(), 1u);
    const std::vector<State> out = states(analyze(), before[0]);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(rootAtFirstLabel(out.back()), one.failed);
  }
}

TEST(AnalysisExperiments, DecryptionWithAKeyTheIntruderCannotProduce) {
  const std::vector<State> before =
      afterTransaction("Sigma0: private k/0 s/0 r/0 Transaction T: send scrypt(k, s, r). nil");
  ASSERT_EQ(before.size(), 1u);
  const std::vector<State> out = states(analyze(), before[0]);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(frameText(out[0], out[0].possibilities.front()), (Frame{"scrypt(k,s,r) +(✓,✓,✓)", "send"}));
}

TEST(AnalysisExperiments, TheEarliestLabelWinsAndItsFirstTodoPossibilityChoosesTheOracle) {
  // Under the first label the head possibility received s, the other one a
  // pair: the pair's oracle runs in both, and only the pair's possibility
  // sends.
  const std::vector<State> before = afterTransaction(
      "Sigma0: public a/0 b/0 private s/0 t/0 Transaction T: * x in {a, b}. "
      "if x = a then send pair(s, t). send pair(t, s). nil else send s. send pair(t, s). nil");
  ASSERT_EQ(before.size(), 1u);
  ASSERT_EQ(before[0].possibilities.size(), 2u);
  ASSERT_EQ(frameText(before[0], before[0].possibilities[0]), (Frame{"s ✓", "pair(t,s) ★(✓,✓)"}));

  const std::vector<State> out = states(analyze(), before[0]);
  ASSERT_EQ(out.size(), 2u);
  ASSERT_EQ(out[0].possibilities.size(), 1u);
  EXPECT_EQ(frameText(out[0], out[0].possibilities.front()),
            (Frame{"pair(s,t) ✓(✓,✓)", "pair(t,s) ✓(✓,✓)", "s ✓", "t ✓", "t ✓", "s ✓"}));
  ASSERT_EQ(out[1].possibilities.size(), 1u);
  EXPECT_EQ(frameText(out[1], out[1].possibilities.front()), (Frame{"s ✓", "pair(t,s) ✓(✓,✓)", "t ✓", "s ✓"}));
}

// The frame text with every intruder variable written as X.
Frame anonymous(Frame frame) {
  for (std::string& entry : frame) entry = std::regex_replace(entry, std::regex("X[0-9]+"), "X");
  return frame;
}

TEST(AnalysisExperiments, AOneArgumentRuleTakesAnyKeyTheIntruderCanBuild) {
  // g(f(x)) -> x is matched against the key alone: the intruder may hand in
  // the received f(s), or build f(X) himself from anything he knows.
  const std::vector<State> before = afterTransaction(
      "Sigma0: public f/1 g/1 private s/0 Algebra: g(f(x)) -> x Transaction T: send f(s). nil");
  ASSERT_EQ(before.size(), 1u);
  const std::vector<State> out = states(analyze(), before[0]);
  ASSERT_EQ(out.size(), 4u);
  std::vector<Frame> frames;
  for (const State& s : out) frames.push_back(anonymous(frameText(s, s.possibilities.front())));
  EXPECT_EQ(frames, (std::vector<Frame>{
                        {"f(s) ✓(✓)", "s ✓", "f(s) ✓"},
                        // f(s) is known already and is not analysed again.
                        {"f(s) ✓(✓)", "f(s) ✓", "f(f(s)) ✓"},
                        {"f(s) ✓(✓)", "send", "X ✓", "f(X) ✓"},
                        {"f(s) +(✓)", "send"},
                    }));
}

TEST(AnalysisExperiments, AKeyThatDoesNotMatterSplitsNothing) {
  // d takes any key. The key the intruder hands in could equal f(s), a or
  // anything he builds, or be left his free choice; those outcomes differ
  // in the key alone, and the first of them remains.
  const std::vector<State> out = analysisOf(
      "Sigma0: public d/2 a/0 private f/1 s/0 Algebra: d(k, f(x)) -> x Transaction T: send f(s). send a. nil");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(frameText(out[0], out[0].possibilities.front()), (Frame{"f(s) ✓(✓)", "a ✓", "s ✓", "f(s) ✓"}));
}

TEST(AnalysisExperiments, AFailedKeyThatOnlyNarrowsTheIntrudersInputIsNotKept) {
  // Handing in his own input m as the key fails, and only tells that m is
  // not k; the outcome where he hands in another key stays, with m open.
  const std::vector<State> out =
      analysisOf("Sigma0: private k/0 s/0 r/0 Transaction T: receive m. send m. send scrypt(k, s, r). nil");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(anonymous(frameText(out[0], out[0].possibilities.front())),
            (Frame{"send", "X ✓", "scrypt(k,s,r) +(✓,✓,✓)", "send"}));
}

TEST(AnalysisExperiments, ARuleWhoseResultIsAConstant) {
  const std::vector<State> before = afterTransaction(
      "Sigma0: public c0/0 c1/0 d0/1 private k0/1 Algebra: d0(k0(y0)) -> c1 Transaction T: send k0(c0). nil");
  ASSERT_EQ(before.size(), 1u);
  const std::vector<State> out = states(analyze(), before[0]);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(frameText(out[0], out[0].possibilities.front()), (Frame{"k0(c0) ✓(✓)", "c1 ✓", "k0(c0) ✓"}));
  EXPECT_EQ(frameText(out[1], out[1].possibilities.front()), (Frame{"k0(c0) +(✓)", "send"}));
}

TEST(AnalysisExperiments, APlaintextBelowTheArgumentsIsAnalysedInTurn) {
  // g reaches through h, which nobody may take apart: the pair is new
  // knowledge, and is split like a received pair.
  const std::vector<State> before = afterTransaction(
      "Sigma0: public g/1 private f/1 h/1 s/0 t/0 Algebra: g(f(h(x))) -> x "
      "Transaction T: send f(h(pair(s, t))). nil");
  ASSERT_EQ(before.size(), 1u);
  const std::vector<State> out = states(analyze(), before[0]);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(frameText(out[0], out[0].possibilities.front()),
            (Frame{"f(h(pair(s,t))) ✓(✓)", "pair(s,t) ✓(✓,✓)", "f(h(pair(s,t))) ✓", "s ✓", "t ✓"}));
  EXPECT_EQ(frameText(out[1], out[1].possibilities.front()), (Frame{"f(h(pair(s,t))) +(✓)", "send"}));
}

TEST(AnalysisExperiments, TwoPublicDestructorsOfOneConstructorStopTheRun) {
  const std::vector<State> before = afterTransaction(
      "Sigma: public f/2 g/1 h/1 private s/0 Algebra: g(f(x, y)) -> x h(f(x, y)) -> y "
      "Transaction T: send f(s, s). nil");
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(fatalMessage([&] { states(analyze(), before[0]); }),
            "Analysis.applyOracle. Destructors are: [\"g\",\"h\"]\n"
            "[(\"crypt\",[\"dcrypt\"]),(\"scrypt\",[\"dscrypt\"]),(\"sign\",[\"open\"]),(\"inv\",[\"pubk\"]),"
            "(\"pair\",[\"proj1\",\"proj2\"]),(\"f\",[\"g\",\"h\"])]");
}

// ---------------------------------------------------------------------------
// What an analysis learns, whatever the order of its experiments
// ---------------------------------------------------------------------------

// True when some state's head possibility received `message`.
bool someStateReceived(const std::vector<State>& out, const std::string& message) {
  for (const State& s : out)
    for (const Mapping& e : s.possibilities.front().pFlic)
      if (const Rcv* r = std::get_if<Rcv>(&e); r && prettyMessage(s, r->message) == message) return true;
  return false;
}

TEST(AnalysisKnowledge, NothingTheIntruderCouldLearnIsLost) {
  struct Case {
    const char* name;
    const char* specification;
    const char* learned;
  };
  const std::vector<Case> cases = {
      {"a held entry whose key arrives while an older one stays held",
       "Sigma0: public c/0 private k1/0 k2/0 s1/0 s2/0 Transaction T: new r1, r2. "
       "send crypt(pk(k1), s1, r1). send crypt(pk(k2), s2, r2). send pair(c, inv(pk(k2))). nil",
       "s2"},
      {"a key whose destructor yields a term of its own",
       "Sigma0: public a/0 f/1 d/2 e/2 private h/1 w/1 Algebra: d(k, f(x)) -> h(x) e(k, w(y)) -> f(y) "
       "Transaction T: new r. send scrypt(f(a), w(a), r). nil",
       "h(a)"},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    EXPECT_TRUE(someStateReceived(analysisOf(one.specification), one.learned));
  }
}

TEST(AnalysisKnowledge, AKeyTheIntruderBuiltEndsTheAnalysisInEveryPossibility) {
  // decode is matched against the key, so it also succeeds where the message
  // is the bare nonce; the key encode(X) there must not be taken apart again
  // and again.
  const std::vector<State> out = analysisOf(
      "Sigma0: public t1/0 t2/0 encode/1 decode/1 Algebra: decode(encode(x)) -> x "
      "Transaction Tag: * t in {t1, t2}. if t = t1 then new n. send encode(n). nil else new n. send n. nil");
  EXPECT_FALSE(out.empty());
  // Some outcome tells the two possibilities apart.
  EXPECT_TRUE(std::ranges::any_of(out, [](const State& s) { return s.possibilities.size() == 1; }));
}

TEST(AnalysisKnowledge, AOneArgumentRuleUsesEachLabelAsItsOwnKey) {
  // With the keys of other labels and the keys handed back by earlier
  // experiments, the outcomes grew with every f-term received. The failed
  // outcomes of an experiment that succeeded with the label's own message
  // are not tried again either: that could only repeat the success.
  const std::vector<State> out = analysisOf(
      "Sigma0: public c1/0 c2/0 c3/0 c4/0 d/1 private f/1 Algebra: d(f(x)) -> x "
      "Transaction T: send f(c1). send f(c2). send f(c3). send f(c4). nil");
  EXPECT_EQ(out.size(), 16u);
  for (const char* c : {"c1", "c2", "c3", "c4"}) EXPECT_TRUE(someStateReceived(out, c)) << c;
  // No state holds a key or a plaintext twice.
  for (const State& s : out) {
    std::vector<std::string> messages;
    for (const Mapping& e : s.possibilities.front().pFlic)
      if (const Rcv* r = std::get_if<Rcv>(&e)) messages.push_back(prettyMessage(s, r->message));
    std::ranges::sort(messages);
    EXPECT_LE(std::ranges::count(messages, std::string("f(c1)")), 2);
    EXPECT_EQ(std::ranges::adjacent_find(messages, [](const std::string& x, const std::string& y) {
                return x == y && x.starts_with("c");
              }),
              messages.end());
  }
}

}  // namespace
}  // namespace tarvik
