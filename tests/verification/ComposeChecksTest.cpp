/*
 * Exercises, on small hand-built states, how pairs of a label and a second recipe are found and
 * resolved. The pairs() search yields unresolved candidates from the messages each possibility
 * received. privacySplit then divides the possibilities by whether label and recipe give the same
 * message and records the pair in checked, while composeCheckOne branches over what the intruder
 * may have sent when a match hangs on that. composeCheck repeats search and resolution until no
 * candidate is left. Most tests compare whole lists, so the order of possibilities, checked pairs
 * and resulting states is part of what they pin down.
 */
#include "verification/ComposeChecks.h"

#include <gtest/gtest.h>

#include "VerificationTestSupport.h"

namespace tarvik {
namespace {

using namespace verificationtest;

using Checked = List<CandidatePair>;

// GoogleTest builds a new fixture object for each test, so ids and the state's counter start over
// and no test sees what another one created.
class ComposeChecks : public ::testing::Test {
 protected:
  // Must stay the first member: the ids below are initialised in declaration order, and each is
  // obtained from this builder.
  StateBuilder b;
  Id a = b.publicConstant("a");
  Id c = b.publicConstant("c");
  // Public, so the intruder can compose it, but outside the domains of x and y, so it unifies with
  // neither.
  Id e = b.publicConstant("e");
  // Private: the intruder can get this value only through a label that received it, not as a
  // recipe of its own.
  Id k = b.privateConstant("k");
  Fn h = b.function("h", 1, true);
  Id x = b.pvar("x", {a, c});
  Id y = b.pvar("y", {a, c});
  Id l0 = b.label("l0");
  Id l1 = b.label("l1");
  Id l2 = b.label("l2");
  Id r = b.rvar("R");
  Id r2 = b.rvar("R2");
  Id bigX = b.ivar("X");

  // Received a under l1 where x = a, and c where x ≠ a.
  Possibility whereA() const {
    Possibility p = ended({Rcv{l1, cst(a), done}});
    p.pSigma = subst({{x, cst(a)}});
    return p;
  }
  Possibility whereNotA() const {
    Possibility p = ended({Rcv{l1, cst(c), done}});
    // The message is the constant c itself, so x ≠ a has to be stated separately, as an excluded
    // substitution.
    p.pTaus = List<Substitution>{subst({{x, cst(a)}})};
    return p;
  }
  // The intruder sent X and got h(X) back, after receiving h(a).
  Possibility echo() const { return ended({Rcv{l0, h(cst(a)), done}, Snd{r, Var(bigX)}, Rcv{l1, h(Var(bigX)), done}}); }
};

// ---------------------------------------------------------------------------
// Candidate search
// ---------------------------------------------------------------------------

TEST_F(ComposeChecks, NoReceivedMessageOrNoPossibilityMeansNoCandidate) {
  // Covers a state with no possibilities at all and one whose single possibility only sends. In
  // both, the fixpoint is reached at once and the input state is the sole result.
  for (const State& s : {b.with({}), b.with({ended({Snd{r, Var(bigX)}})})}) {
    EXPECT_TRUE(only(pairs(), s).first.empty());
    EXPECT_EQ(states(composeCheck(), s), std::vector<State>{s});
  }
}

TEST_F(ComposeChecks, ALabelOnlyBuildableByItselfGivesNoCandidate) {
  const State s = b.with({ended({Rcv{l1, cst(k), done}})});
  EXPECT_TRUE(only(pairs(), s).first.empty());
  const std::vector<State> out = states(composeCheck(), s);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], s);  // the search's fresh recipe variables leave no trace
  EXPECT_EQ(out[0].counter, s.counter);
}

TEST_F(ComposeChecks, CandidatesComeByPossibilityThenLabelThenSolution) {
  // e lies outside x's domain, so neither label's message unifies with the
  // other's.
  const State s = b.with({whereA(), ended({Rcv{l1, Var(x), done}, Rcv{l2, cst(e), done}})});
  // The first possibility gives (l1, a). In the second, x unifies with a and then with c, giving
  // (l1, a) again and (l1, c), and e gives (l2, e). The repeated pair shows that the search itself
  // does not remove duplicates.
  EXPECT_EQ(only(pairs(), s).first.toVector(),
            (std::vector<CandidatePair>{{l1, cst(a)}, {l1, cst(a)}, {l1, cst(c)}, {l2, cst(e)}}));
  State resolved = s;
  // One recorded entry suppresses both copies of (l1, a), since candidates are filtered by the
  // pair and not by the possibility they came from.
  resolved.checked = Checked{{l1, cst(a)}};
  EXPECT_EQ(only(pairs(), resolved).first.toVector(), (std::vector<CandidatePair>{{l1, cst(c)}, {l2, cst(e)}}));
}

TEST_F(ComposeChecks, ADomainConstantGuessedTwiceIsACandidateTwice) {
  // A domain that lists a twice offers two solutions for the same variable, and both are reported.
  const Id twice = b.pvar("twice", {a, a});
  const State s = b.with({ended({Rcv{l1, Var(twice), done}})});
  EXPECT_EQ(only(pairs(), s).first.toVector(), (std::vector<CandidatePair>{{l1, cst(a)}, {l1, cst(a)}}));
}

TEST_F(ComposeChecks, TheSearchStopsAtTheFirstCandidate) {
  // Searching the second possibility stops the run: its frame sends a
  // variable the state does not know.
  const Possibility broken = ended({Snd{r, Var(Id{9999})}, Rcv{l1, cst(a), done}});
  const State s = b.with({whereA(), broken});
  // The list is lazy: asking for element 0 searches whereA() only, so the broken possibility is
  // not reached yet.
  const Lazy<CandidatePair> found = only(pairs(), s).first;
  ASSERT_TRUE(found.has(0));
  EXPECT_EQ(found[0], (CandidatePair{l1, cst(a)}));
  // size() needs the whole list, which forces the search into the second possibility and its
  // unknown variable. This proves that the failure was waiting there and that has(0) did not touch
  // it.
  EXPECT_NE(fatalMessage([&] { found.size(); }), "<no failure>");
}

TEST_F(ComposeChecks, RecipesOverOpenScratchVariablesAreNotCandidates) {
  // h(X) with X sent by nobody: the only composed recipe would leave the
  // argument to a recipe variable of the discarded search.
  const State s = b.with({ended({Rcv{l1, h(Var(bigX)), done}})});
  EXPECT_TRUE(only(pairs(), s).first.empty());
  EXPECT_EQ(states(composeCheck(), s), std::vector<State>{s});
}

TEST_F(ComposeChecks, IsCheckedMatchesThePairOrTheMirroredLabelPair) {
  State s = b.st;
  // The first entry relates two labels, so it also answers for (l1, l2). The second holds a recipe
  // variable that stRho leaves open, so it answers only for exactly that pair.
  s.checked = Checked{{l2, cst(l1)}, {l0, Var(r2)}};
  // R must be looked up before comparing: (l1, R) becomes (l1, l2), whose mirror (l2, l1) is
  // recorded.
  s.stRho = subst({{r, cst(l2)}});
  struct Case {
    CandidatePair pair;
    bool expected;
  };
  const std::vector<Case> cases{
      {{l2, cst(l1)}, true},    // recorded as it stands
      {{l1, cst(l2)}, true},    // the mirrored pair of two labels
      {{l1, Var(r)}, true},     // a recipe variable resolved to l2
      {{l1, cst(l0)}, false},
      {{l0, cst(l2)}, false},
      {{l0, Var(r2)}, true},    // an open recipe variable, recorded
      {{l1, Var(r2)}, false},   // an open recipe variable, only compared directly
      {{l1, h(cst(l2))}, false},
  };
  for (const Case& t : cases)
    EXPECT_EQ(isChecked(s, t.pair), t.expected) << t.pair.first << " " << diagnosticText(t.pair.second);
}

// ---------------------------------------------------------------------------
// Privacy split
// ---------------------------------------------------------------------------

TEST_F(ComposeChecks, PrivacySplitPerPossibility) {
  Possibility sigmaA = ended({Rcv{l1, Var(x), done}});
  sigmaA.pSigma = subst({{x, cst(a)}});
  Possibility sigmaC = ended({Rcv{l1, Var(x), done}});
  sigmaC.pSigma = subst({{x, cst(c)}});
  Possibility tauA = ended({Rcv{l1, Var(x), done}});
  tauA.pTaus = List<Substitution>{subst({{x, cst(a)}})};

  // sigmaC fixes x = c, so excluding x = a adds nothing and the possibility is expected back
  // unchanged.
  Possibility expectedSigmaCNegative = sigmaC;  // the excluded binding can never hold and is dropped
  Possibility expectedTauANegative = tauA;
  // tauA already excludes x = a, yet the split puts the same exclusion in front once more, so the
  // expected list holds it twice.
  expectedTauANegative.pTaus = tauA.pTaus.pushFront(subst({{x, cst(a)}}));
  struct Case {
    const char* name;
    Possibility p;
    std::optional<Possibility> positive;  // nothing: removed
    std::optional<Possibility> negative;
  };
  const std::vector<Case> cases{
      {"identical messages", ended({Rcv{l1, cst(a), done}}), ended({Rcv{l1, cst(a), done}}), std::nullopt},
      {"no unifier", ended({Rcv{l1, cst(c), done}}), std::nullopt, ended({Rcv{l1, cst(c), done}})},
      {"binds an intruder variable", ended({Snd{r, Var(bigX)}, Rcv{l1, Var(bigX), done}}), std::nullopt,
       ended({Snd{r, Var(bigX)}, Rcv{l1, Var(bigX), done}})},
      {"privacy binding already given", sigmaA, sigmaA, std::nullopt},
      {"privacy binding to another constant", sigmaC, std::nullopt, expectedSigmaCNegative},
      {"privacy binding excluded before", tauA, std::nullopt, expectedTauANegative},
  };
  const CandidatePair pair{l1, cst(a)};
  for (const Case& t : cases) {
    const State s = b.with({t.p});
    const std::vector<State> out = states(privacySplit(pair), s);
    std::vector<State> expected;
    // The positive side comes before the negative one, and a side left without possibilities
    // produces no state. The pair is recorded on whichever side remains.
    for (const auto& kept : {t.positive, t.negative}) {
      if (!kept) continue;
      State side = s;
      side.possibilities = List<Possibility>{*kept};
      side.checked = Checked{pair};
      expected.push_back(side);
    }
    EXPECT_EQ(out, expected) << t.name;
  }
}

TEST_F(ComposeChecks, PrivacySplitPutsCheckedPossibilitiesFirstNewestFirst) {
  const Possibility pa = ended({Rcv{l1, Var(x), done}});
  const Possibility pb = ended({Rcv{l1, cst(c), done}});
  const Possibility pc = ended({Rcv{l1, Var(y), done}});
  const Possibility pd = ended({Rcv{l1, h(cst(a)), done}});
  // Against the constant a, pa and pc match under x = a and y = a, while pb and pd have no
  // unifier. Both kinds are interleaved so that the resulting order shows how the sides are built.
  State s = b.with({pa, pb, pc, pd});
  s.checked = Checked{{l0, cst(e)}};
  const CandidatePair pair{l1, cst(a)};

  auto with = [](Possibility p, Substitution sigma, List<Substitution> taus) {
    p.pSigma = std::move(sigma);
    p.pTaus = std::move(taus);
    return p;
  };
  const std::vector<State> out = states(privacySplit(pair), s);
  ASSERT_EQ(out.size(), 2u);
  // Possibilities that can match are pushed to the front as they are visited, so pc precedes pa.
  // On the negative side below they stand before pb and pd, which keep their old order.
  EXPECT_EQ(out[0].possibilities, (List<Possibility>{with(pc, subst({{y, cst(a)}}), {}), with(pa, subst({{x, cst(a)}}), {})}));
  EXPECT_EQ(out[1].possibilities,
            (List<Possibility>{with(pc, {}, {subst({{y, cst(a)}})}), with(pa, {}, {subst({{x, cst(a)}})}), pb, pd}));
  for (const State& side : out) {
    // The new pair goes in front of the earlier entries, so checked reads from newest to oldest.
    EXPECT_EQ(side.checked, (Checked{pair, {l0, cst(e)}}));
    EXPECT_EQ(side.counter, s.counter);
    EXPECT_EQ(side.stRho, s.stRho);
  }
}

TEST_F(ComposeChecks, PrivacySplitWithoutAnyUnifierKeepsOnlyTheNegativeSide) {
  const State s = b.with({ended({Rcv{l1, cst(c), done}}), ended({Rcv{l1, cst(e), done}})});
  State expected = s;
  expected.checked = Checked{{l1, cst(a)}};
  EXPECT_EQ(states(privacySplit({l1, cst(a)}), s), std::vector<State>{expected});
  // With no possibilities both sides are empty, so the split yields no state at all rather than an
  // empty one.
  EXPECT_TRUE(states(privacySplit({l1, cst(a)}), b.with({})).empty());
}

TEST_F(ComposeChecks, PrivacySplitVisitsEveryCopyOfADuplicatePossibility) {
  const Possibility same = ended({Rcv{l1, cst(a), done}});
  const std::vector<State> out = states(privacySplit({l1, cst(a)}), b.with({same, same}));
  ASSERT_EQ(out.size(), 1u);  // the negative side lost both copies
  EXPECT_EQ(out[0].possibilities, (List<Possibility>{same, same}));
}

TEST_F(ComposeChecks, RemovePossibilityTakesOutTheFirstEqualCopyOnly) {
  const Possibility p = ended({Rcv{l1, cst(a), done}});
  const Possibility q = ended({Rcv{l1, cst(c), done}});
  // Equality decides what is removed, not position: q stays in front and the second p survives.
  EXPECT_EQ(only(removePossibility(p), b.with({q, p, p})).second.possibilities, (List<Possibility>{q, p}));
  // Removing the last possibility ends the branch, because a state without possibilities is not
  // produced.
  EXPECT_TRUE(states(removePossibility(p), b.with({p})).empty());
}

// ---------------------------------------------------------------------------
// Resolving one pair
// ---------------------------------------------------------------------------

TEST_F(ComposeChecks, CheckLINeedsAnIntruderBindingTheIntruderCanMeet) {
  // Matching l0 with l1 needs X = k, and k is private, so the intruder has no recipe for it. In
  // echo() the same match needs X = a, which is public.
  const Possibility privateEcho = ended({Rcv{l0, h(cst(k)), done}, Snd{r, Var(bigX)}, Rcv{l1, h(Var(bigX)), done}});
  Possibility excluded = echo();
  // States X ≠ a, the negation of the only binding under which h(a) and h(X) are equal.
  excluded.pDiseqs = List<Disequality>{Disequality{{}, {{Var(bigX), cst(a)}}}};
  struct Case {
    const char* name;
    Possibility p;
    CandidatePair pair;
    bool passes;
  };
  const std::vector<Case> cases{
      {"identical", ended({Rcv{l1, cst(a), done}}), {l1, cst(a)}, false},
      {"no unifier", ended({Rcv{l1, cst(c), done}}), {l1, cst(a)}, false},
      {"privacy only", ended({Rcv{l1, Var(x), done}}), {l1, cst(a)}, false},
      {"intruder can send a", echo(), {l0, cst(l1)}, true},
      {"intruder cannot send k", privateEcho, {l0, cst(l1)}, false},
      {"binding excluded before", excluded, {l0, cst(l1)}, false},
  };
  for (const Case& t : cases) {
    const State s = b.with({t.p});
    const std::vector<Alternative<Possibility>> out = checkLI(t.pair, t.p)(s).toVector();
    if (!t.passes) {
      EXPECT_TRUE(out.empty()) << t.name;
      continue;
    }
    ASSERT_EQ(out.size(), 1u) << t.name;
    // A passing check hands back the possibility and the state untouched; it only decides whether
    // the pair depends on an intruder choice.
    EXPECT_EQ(out[0].first, t.p);
    EXPECT_EQ(out[0].second, s);
  }
}

TEST_F(ComposeChecks, ExclusionMovesTheChosenPossibilityFirstWithItsDisequality) {
  const Possibility other = ended({Rcv{l0, h(cst(c)), done}, Snd{r, Var(bigX)}, Rcv{l1, h(Var(bigX)), done}});
  // echo() appears twice so the test can tell one copy from the other: the first leaves its place
  // and returns in front with the disequality, while the second stays as it was behind other.
  const State s = b.with({other, echo(), echo()});
  Possibility excluded = echo();
  excluded.pDiseqs = List<Disequality>{Disequality{{}, {{Var(bigX), cst(a)}}}};
  const State out = only(excludeMguPair({l0, cst(l1)}, echo()), s).second;
  EXPECT_EQ(out.possibilities, (List<Possibility>{excluded, other, echo()}));
  EXPECT_EQ(out.checked, s.checked);
  EXPECT_EQ(out.counter, s.counter);
  // The messages c and a have no unifier, so there is neither a binding to exclude nor, for
  // takeRho, a solution to apply.
  EXPECT_TRUE(states(excludeMguPair({l1, cst(a)}, ended({Rcv{l1, cst(c), done}})), s).empty());
  EXPECT_TRUE(states(takeRho({l1, cst(a)}, ended({Rcv{l1, cst(c), done}})), s).empty());
}

TEST_F(ComposeChecks, AnIntruderChoiceBranchesIntoItsSolutionsThenTheExclusion) {
  const State s = b.with({echo()});
  const std::vector<State> out = states(composeCheckOne({l0, cst(l1)}), s);
  ASSERT_EQ(out.size(), 2u);
  // The intruder sends a: the messages are equal, the constraint is gone.
  EXPECT_EQ(out[0].possibilities.front().pFlic, (Flic{Rcv{l0, h(cst(a)), done}, Rcv{l1, h(cst(a)), done}}));
  EXPECT_EQ(getRecipe(out[0], Var(r)), cst(a));
  // The pair is not recorded in either branch. It stays a candidate and is resolved by a later
  // step, once no intruder choice is left in it.
  EXPECT_TRUE(out[0].checked.empty());
  // It does not.
  Possibility excluded = echo();
  excluded.pDiseqs = List<Disequality>{Disequality{{}, {{Var(bigX), cst(a)}}}};
  EXPECT_EQ(out[1].possibilities, List<Possibility>{excluded});
  EXPECT_TRUE(out[1].checked.empty());
  EXPECT_EQ(out[1].counter, s.counter);
}

// ---------------------------------------------------------------------------
// Fixpoint
// ---------------------------------------------------------------------------

TEST_F(ComposeChecks, TwoPossibilitiesTheIntruderCanTellApartAreSplit) {
  // The first candidate is (l1, a): whereA() received a and goes to the positive side, whereNotA()
  // received c and goes to the negative side.
  const State s = b.with({whereA(), whereNotA()});
  const std::vector<State> out = states(composeCheck(), s);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].possibilities, List<Possibility>{whereA()});
  EXPECT_EQ(out[0].checked, (Checked{{l1, cst(a)}}));
  EXPECT_EQ(out[1].possibilities, List<Possibility>{whereNotA()});
  // On the negative side (l1, c) is still open. Resolving it keeps whereNotA() as the positive
  // result and leaves the other side empty, so a second pair is recorded without a further state.
  EXPECT_EQ(out[1].checked, (Checked{{l1, cst(c)}, {l1, cst(a)}}));
  for (const State& t : out) EXPECT_EQ(t.counter, s.counter);
}

TEST_F(ComposeChecks, AGuessablePrivacyVariableIsSplitOverItsDomain) {
  const Possibility sent = ended({Rcv{l1, Var(x), done}});
  const std::vector<State> out = states(composeCheck(), b.with({sent}));
  // Splitting on a gives x = a and x ≠ a, and splitting the latter on c gives x = c. The
  // remainder, x ≠ a and x ≠ c, exhausts the domain {a, c} and vanishes.
  ASSERT_EQ(out.size(), 2u);
  Possibility isA = sent;
  isA.pSigma = subst({{x, cst(a)}});
  Possibility isC = sent;
  isC.pSigma = subst({{x, cst(c)}});
  EXPECT_EQ(out[0].possibilities, List<Possibility>{isA});
  EXPECT_EQ(out[1].possibilities, List<Possibility>{isC});
  // The frame still holds x itself when x = a is known, so (l1, c) is found and recorded in that
  // state as well.
  for (const State& t : out) EXPECT_EQ(t.checked, (Checked{{l1, cst(c)}, {l1, cst(a)}}));
}

TEST_F(ComposeChecks, TheExclusionAlternativeComesToAnEnd) {
  const std::vector<State> out = states(composeCheck(), b.with({echo()}));
  // No more than one branching happens: once X ≠ a is noted, the same solution is refused and
  // cannot be offered again.
  ASSERT_EQ(out.size(), 2u);
  // The intruder sent a: every pair between the two equal messages resolved.
  EXPECT_EQ(out[0].checked, (Checked{{l1, h(cst(a))}, {l0, h(cst(a))}, {l0, cst(l1)}}));
  // It did not: the pair with l1 cannot hold any more and is recorded once.
  Possibility excluded = echo();
  excluded.pDiseqs = List<Disequality>{Disequality{{}, {{Var(bigX), cst(a)}}}};
  EXPECT_EQ(out[1].possibilities, List<Possibility>{excluded});
  // R belongs to the state, being the recipe under which X was sent, so h(R) is a proper recipe
  // for h(X) although R is still open.
  EXPECT_EQ(out[1].checked, (Checked{{l1, h(Var(r))}, {l0, h(cst(a))}, {l0, cst(l1)}}));
}

TEST_F(ComposeChecks, SearchesKeptAcrossStepsGiveWhatFreshSearchesGive) {
  // The fixpoint as its steps are defined, every step searching afresh.
  MState<Unit> afresh = untilFinal([](const State& t) -> std::optional<Alternatives<Unit>> {
    // Takes only the candidate list and drops the state that comes with it, so the search's own
    // variables do not enter the step that follows.
    Lazy<CandidatePair> candidates = pairs()(t)[0].first;
    if (!candidates.has(0)) return std::nullopt;
    return composeCheckOne(candidates[0])(t);
  });
  // Mixes privacy variables with an intruder choice, so that resolving one pair alters messages or
  // bindings that other pairs depend on.
  Possibility twoLabels = ended({Rcv{l0, h(Var(x)), done}, Snd{r, Var(bigX)}, Rcv{l1, h(Var(bigX)), done},
                                 Rcv{l2, Var(y), done}});
  // Covers the privacy split alone, the intruder choice alone, equal possibilities with another in
  // between, and combinations of these.
  std::vector<std::vector<Possibility>> cases = {
      {whereA(), whereNotA()},
      {echo()},
      {echo(), whereA(), echo()},
      {twoLabels},
      {twoLabels, whereNotA(), whereA()},
  };
  for (const std::vector<Possibility>& ps : cases) {
    const State s = b.with(ps);
    SCOPED_TRACE(diagnosticText(s.possibilities));
    // The comparison is exact, including the order of states and their checked lists: reusing
    // earlier search results may save work but must not change which candidate comes next.
    EXPECT_EQ(states(composeCheck(), s), states(afresh, s));
  }
}

TEST_F(ComposeChecks, AStateWithoutSuccessorDisappears) {
  // Inconsistent already: the positive side fails the consistency check, the
  // negative side loses the possibility with identical messages.
  Possibility p = ended({Rcv{l1, cst(a), done}});
  p.pSigma = subst({{x, cst(a)}});
  p.pTaus = List<Substitution>{subst({{x, cst(a)}})};
  EXPECT_TRUE(states(composeCheck(), b.with({p})).empty());
}

TEST_F(ComposeChecks, TheSameMessageUnderTwoLabelsIsResolvedOnce) {
  // Same message k under two labels in one possibility: the negative side
  // is empty, the positive side keeps it.
  const State s = b.with({ended({Rcv{l0, cst(k), done}, Rcv{l1, cst(k), done}})});
  const std::vector<State> out = states(composeCheck(), s);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].possibilities, s.possibilities);
  // Only one direction is recorded. (l1, l0) is the mirror of this pair and therefore counts as
  // checked, which ends the fixpoint.
  EXPECT_EQ(out[0].checked, (Checked{{l0, cst(l1)}}));
}

}  // namespace
}  // namespace tarvik
