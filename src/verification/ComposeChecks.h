// The composition checks: after a transaction run or an analysis experiment,
// every way in which the intruder can build a received message a second time
// is compared with the label it was received under, until no such pair is
// left unresolved.
//
// Conventions:
// - A candidate pair (l, r) is a label l of a `Rcv` entry and a recipe r by
//   which the intruder can build, in some possibility, the message received
//   under l. It has the shape of an entry of `State::checked`.
// - The message of a recipe in a possibility is the recipe read over that
//   possibility's own frame (`cook`). The pair unifier of (l, r) in p is the
//   first unifier of the message of the label constant `Comp` l [] (first)
//   and the message of r (second), from the empty substitution, under the
//   domains of the state.
// - Every step action yields its alternatives in the order its comment
//   states; the lists are computed on demand.
#pragma once

#include <functional>
#include <optional>
#include <utility>

#include "model/State.h"

namespace tarvik {

// (label, recipe), as in `State::checked`.
using CandidatePair = std::pair<Id, Term>;

// ---------------------------------------------------------------------------
// Candidate pairs and fixpoint
// ---------------------------------------------------------------------------

// Gives, for a state, nothing when the state is final, else its successors.
using FixpointStep = std::function<std::optional<Alternatives<Unit>>(const State&)>;

// The final states reached by applying `step` again to every successor,
// depth first: all final states of the first successor before those of the
// second. Runs on an explicit stack, on demand.
MState<Unit> untilFinal(FixpointStep step);

// Resolves the first unresolved candidate pair with `composeCheckOne` and
// starts again on every successor, until none is left. A state without an
// unresolved candidate is its own single successor, unchanged (the search
// leaves no trace in it). A state for which a resolution yields nothing
// disappears.
MState<Unit> composeCheck();

// One alternative, the state unchanged: the candidate pairs of the state that
// `isChecked` does not filter out, in the order possibility, label (frame
// order), solution. Computed on demand: reading the first pair searches no
// further.
MState<Lazy<CandidatePair>> pairs();

// The candidate pairs for one label of `flic`: for every lazy-intruder
// solution of `flic` extended by `Snd` X (message of `label`), X a fresh
// recipe variable, the pair (label, X resolved through the solution's
// `stRho`), unless that recipe is the label constant itself or names a
// recipe variable the given state does not know. The alternatives' states
// are the solver's scratch states; callers keep only the results.
MState<CandidatePair> repeatLabel(Flic flic, Id label);

// True when (l, r) is in `checked`, or r read through `stRho` is some
// `Comp` f args and (f, `Comp` l []) is in `checked`.
bool isChecked(const State& s, const CandidatePair& pair);

// ---------------------------------------------------------------------------
// Resolving one pair
// ---------------------------------------------------------------------------

// The message of `recipe` over p's frame.
Term recipeMessage(const Possibility& p, const Term& recipe);

// The pair unifier of `pair` in p under the domains of `s`, or nothing.
std::optional<Substitution> pairUnifier(const State& s, const CandidatePair& pair, const Possibility& p);

// When some possibility passes `checkLI`, the first one c in list order is
// branched on: the successors of `takeRho` for c, then the one of
// `excludeMguPair` for c. Otherwise the successors of `privacySplit`.
MState<Unit> composeCheckOne(CandidatePair pair);

// One alternative (p, state unchanged) when the intruder can make the two
// messages of the pair equal in p by what it sends: p has a pair unifier σ
// that binds some variable other than a privacy variable, σ violates none of
// p's intruder disequalities, and the frame of p under σ has a lazy-intruder
// solution. Otherwise none.
MState<Possibility> checkLI(CandidatePair pair, Possibility p);

// For every lazy-intruder solution of c's frame under the pair unifier, in
// solver order, the successors of carrying its recipes to every possibility
// (`applyRho`). None when c has no pair unifier.
MState<Unit> takeRho(CandidatePair pair, Possibility c);

// One successor: c, with the disequality of the whole pair unifier (no bound
// ids, its bindings as equations in ascending variable order) in front of
// `pDiseqs`, moved to the front of the possibilities in place of the first
// possibility equal to c. None when c has no pair unifier.
MState<Unit> excludeMguPair(CandidatePair pair, Possibility c);

// ---------------------------------------------------------------------------
// Privacy split
// ---------------------------------------------------------------------------

// At most two successors, the positive side first: the state in which the two
// messages of the pair are equal in every remaining possibility, then the
// state in which they differ in every remaining possibility. Each side visits
// the possibilities of the given state in their order; the possibilities
// that came through the consistency check stand first, newest first. A side
// left without possibilities is dropped. Each successor has the pair in
// front of `checked`; nothing else but `possibilities` changes.
MState<Unit> privacySplit(CandidatePair pair);

// The positive side's step for p: p kept (checked under the privacy part of
// its pair unifier and put first) when the two messages are identical or
// become equal by binding privacy variables alone; otherwise removed.
MState<Unit> positive(CandidatePair pair, Possibility p);

// The negative side's step for p: removed when the two messages are
// identical; kept at its place when they cannot become equal, or only by
// binding other variables; when they become equal by binding privacy
// variables alone, that binding is excluded (`pTaus`), and p is checked and
// put first.
MState<Unit> negative(CandidatePair pair, Possibility p);

// One alternative: the state without the first possibility equal to p; none
// when no possibility is left.
MState<Unit> removePossibility(Possibility p);

}  // namespace tarvik
