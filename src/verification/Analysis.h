// The analysis of the intruder's knowledge: every received message whose
// marking says it is still to be analysed is taken apart by an oracle
// process that runs in all possibilities of the state (decryption with a key
// the intruder must produce, or the decomposition of a transparent symbol),
// followed by the composition checks and the update of the markings.
//
// Conventions:
// - A marking is a tree of marks over a received message: `Var` m is the
//   single mark m, `Comp` m ks has one marking per argument. Its root mark is
//   m: `Todo` still to analyse, `Hold` an experiment added nothing and the
//   entry waits for new labels, `Covered` an experiment added nothing while
//   a sibling state's same experiment succeeded (no new label wakes it),
//   `Done` final. A single mark is always `Done`.
// - The labels of a state are those of its head possibility, in frame order;
//   all possibilities of a state carry the same labels.
// - The matching possibilities for (l, f) are those whose message at label l
//   is composed with head f. The marking updates put them first, in their
//   old order, before all others in their old order.
// - Step actions yield their alternatives in the order they arise; an empty
//   list ends the branch.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "model/State.h"

namespace tarvik {

// ---------------------------------------------------------------------------
// Loop and oracles
// ---------------------------------------------------------------------------

// The state itself when it is analysed (`isAnalyzed`); otherwise `analyze`
// again on every alternative of `analyzeOne`. A state without possibilities
// yields nothing.
MState<Unit> analyze();

// One experiment on the first label, in the head possibility's frame order,
// that some possibility has `Todo`; the first such possibility decides the
// oracle. Nothing for a state without possibilities; "Analysis.analyzeOne"
// when no label of the head possibility is `Todo` anywhere. `analysisStart`
// as for `updateLast`.
MState<Unit> analyzeOne(std::optional<Id> analysisStart = std::nullopt);

// At least one possibility, and no `Rcv` entry of any frame with a `Todo`
// root.
bool isAnalyzed(const State& s);

// True iff the root mark is `Todo`; a single `Todo` mark stops the run with
// "Analysis.isTodo".
bool isTodo(const MarkTerm& marking);

// The first label, in the order of `labels`, that is `Todo` in some
// possibility, with the first such possibility.
std::optional<std::pair<Id, Possibility>> findTodo(const std::vector<Id>& labels,
                                                   const List<Possibility>& possibilities);

// The experiment on the message under `label` in p's frame, run in all
// possibilities: the transparency oracle when its head symbol is transparent,
// else the decryption oracle of its only public destructor; then the marking
// update on every outcome. Decryption outcomes that teach nothing another
// outcome does not are dropped:
// - those that differ from an earlier one only in the key the intruder
//   handed in, when some outcome leaves the key his free choice with the
//   same plaintexts (the key does not matter);
// - when the destructor's rule has one argument pattern, matched against the
//   key, those whose key is the message of another label, or whose key and
//   plaintext repeat earlier messages, as long as another outcome remains.
// An outcome in which the decryption failed is `Covered` rather than `Hold`
// when, before the composition checks, another outcome succeeded in every
// possibility without binding anything but the key's recipe: new labels
// could only make that sibling again. A head with no or several public
// destructors
// stops the run with "Analysis.applyOracle. Destructors are: " followed by
// their names and, on a second line, the whole destructor table; a variable
// message with "Analysis.applyOracle". `analysisStart` as for `updateLast`.
MState<Unit> applyOracle(Id label, Possibility p, std::optional<Id> analysisStart = std::nullopt);

bool isTransparent(const State& s, Id f);

// receive 0 (key); receive 1 (message); try 2 = d(0, 1) in (send 2; send 0)
// catch end. Template variables 0, 1, 2.
LeftProcess decryptionOracle(Id destructor);

// receive 0; try i = d_i(0) for the destructors of f paired with 1..arity;
// then send 1, ..., send arity. "Analysis.transparencyOracle" when f is not
// a function symbol.
LeftProcess transparencyOracle(const State& s, Id f);

// Installs the decryption oracle of `destructor`, receives the key and the
// message, ties the message to `label` and runs the oracle to its end,
// followed by the composition checks.
MState<Unit> decryption(Id destructor, Id label);

// The same with the transparency oracle of f, which receives the message
// only.
MState<Unit> transparency(Id f, Id label);

// Binds the recipe variable of the head possibility's last (`Snd`) entry to
// the label constant in `stRho`, carries that recipe to every possibility,
// runs the installed process to its end and then the composition checks.
// "Analysis.continueWithLabel" when the last entry is a `Rcv`.
MState<Unit> continueWithLabel(Id label);

// ---------------------------------------------------------------------------
// Markings
// ---------------------------------------------------------------------------

// Message term to the marking of the argument it stands for.
using ArgumentMap = PMap<Term, MarkTerm>;

// The marking of the first `Rcv` entry labelled `label`;
// "Analysis.getMarking" when there is none.
MarkTerm getMarking(Id label, const Flic& flic);

// True iff the message at `label` in p is composed with head f.
bool isCompWith(Id f, Id label, const Possibility& p);

// The last n elements, in order; all of them when there are fewer; none for
// n <= 0.
template <class T>
std::vector<T> lastN(std::int64_t n, const List<T>& xs) {
  if (n <= 0) return {};
  std::size_t keep = static_cast<std::size_t>(n);
  std::size_t from = xs.size() > keep ? xs.size() - keep : 0;
  return std::vector<T>(xs.begin() + static_cast<std::ptrdiff_t>(from), xs.end());
}

// The frame with the root of the marking at `label` set to `mark` when it is
// `Todo`; unchanged otherwise. "Analysis.replaceTodoFlic" without the label.
Flic replaceTodoFlic(Id label, Mark mark, const Flic& flic);

// The frame with every composed `Hold` marking set back to `Todo`: new
// labels may hold the key of any held entry. `Covered` entries stay.
Flic replaceHoldFlic(const Flic& flic);

// The frame in which every `Rcv` entry with a label of `labels` gets the
// marking its message, under the privacy values of `choices`, has in
// `arguments` (not-in-map failure when missing). "Analysis.setMarkings" when
// no entry has such a label.
Flic setMarkings(const std::vector<Id>& labels, const ArgumentMap& arguments, const Flic& flic,
                 const Substitution& choices = {});

// The matching possibilities for (label, f) get `replaceTodoFlic` and move
// to the front. One alternative.
MState<Unit> replaceTodo(Id label, Mark mark, Id f);

// Every possibility gets `replaceHoldFlic`, in place. One alternative.
MState<Unit> replaceHold();

// After a decryption: every possibility marks its last two entries
// (plaintext, key), and the matching ones move to the front. One
// alternative. Messages are compared as the possibility's choices of
// privacy values make them.
// - The key is `Done` when the intruder built it from his own variables,
//   when a one-argument rule has just taken it apart, or when its head has
//   nothing to take apart or it is a new term that gives nothing (below).
//   A key that is not the plaintext and that the rules below leave
//   undecided is `Done` too: the intruder supplied it.
// - A plaintext gets the argument marking of the argument it equals where
//   the analysed entry has argument markings (not where the message at
//   `label` has another head, or was the intruder's variable when received).
// - Any other plaintext, and a key not settled above, is a new term. It gets
//   the marking of a newly received message when that marks nothing to take
//   apart. It is `Done` when another entry that is taken apart under its own
//   label holds it, or when the intruder builds it from such entries and his
//   own variables with public functions whose destructors give back only
//   what the arguments build with public functions. Otherwise it gets the
//   marking of a newly received message when it holds no intruder variable
//   and lies below the message at `label` in the path order of the rules
//   (both under the possibility's choices), or inside a message free of
//   intruder variables whose label is older than `analysisStart` (by
//   default the labels before this experiment's), or, for a plaintext, is
//   the rule's result on such messages alone; any other plaintext stops the
//   run with the lookup failure of `setMarkings`.
MState<Unit> updateLast(Id f, Id label, std::optional<Id> analysisStart = std::nullopt);

// After a transparency run: the matching possibilities give their entries
// among the last arity(f) the argument markings of the components, and move
// to the front. One alternative. Where the analysed entry has no argument
// markings (its message was the intruder's variable when received), each
// component is a new term, decided as for `updateLast`.
MState<Unit> updateLastN(Id f, Id label, std::optional<Id> analysisStart = std::nullopt);

// The whole update after a decryption experiment, given the labels of the
// analysed frame before it: no new label sets the root at `label` to `held`
// (`Hold` or `Covered`); new labels set it to `Done`, mark the new entries
// and return every `Hold` entry to `Todo`. One alternative.
MState<Unit> updateMarkingDecryption(Id f, Id label, std::vector<Id> earlierLabels,
                                     std::optional<Id> analysisStart = std::nullopt, Mark held = Mark::Hold);

// The same after a transparency experiment.
MState<Unit> updateMarkingTransparency(Id f, Id label, std::vector<Id> earlierLabels,
                                       std::optional<Id> analysisStart = std::nullopt);

}  // namespace tarvik
