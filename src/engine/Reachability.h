// The symbolic executor: installs a fresh copy of a transaction in every
// possibility of a state and runs all possibilities through it, step by step,
// to its end.
//
// Conventions used throughout:
// - Every step is a step action whose alternatives come in a fixed order;
//   that order is the order of exploration. An empty list drops the branch.
// - A step that rewrites one possibility p "continues p": in its successor
//   the first possibility structurally equal to p is removed, what continues
//   p (one possibility, or a then-half followed by an else-half) stands at
//   the front of `possibilities`, and the other possibilities keep their
//   order.
// - Internal steps (cell read and write, destructor application,
//   conditional, end of a fresh-name binder, release) run inside one
//   possibility; visible steps (choice, receive, send) are taken by all
//   possibilities at once, and the first possibility decides which.
// - Situations the executor does not support stop the run with
//   "Reachability." followed by the name of the step.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "model/State.h"

namespace tarvik {

// ---------------------------------------------------------------------------
// Transaction executor
// ---------------------------------------------------------------------------

// Every possibility has ended (its process is the right `Nil`); false for a
// state without possibilities.
bool isReady(const State& s);
// Every possibility stands at a visible step (`Choice`, `Receive`, `Send`)
// or has ended; false for a state without possibilities.
bool isNormalized(const State& s);

// Requires a ready state, else stops with "Reachability.initProcess".
// One alternative: every possibility holds the same fresh copy of `stored`
// (see `freshLeftProcess`); order and all other fields unchanged.
MState<Unit> initProcess(LeftProcess stored);

// Runs the installed process to its end in all possibilities. Alternatives:
// the ready successor states in exploration order; none for a state without
// possibilities; a ready state is its own single alternative. Computed on
// demand, with an explicit stack (no recursion per step or alternative).
MState<Unit> evaluate();

// Runs internal steps until every possibility is visible. Alternatives: the
// normalized successor states in order; a normalized state is its own.
MState<Unit> normalize();

// One internal step of the first possibility (in list order) that stands at
// one. No alternative when no possibility does.
MState<Unit> normalizeOne();

// The visible step that the first possibility stands at: `choice`,
// `receive` or `sendOrTerminate`. No alternative without possibilities;
// stops with "Reachability.evaluateOne" when the first possibility is at an
// internal step.
MState<Unit> evaluateOne();

// One alternative: the copy of `stored` in which every binder has a newly
// registered id ("x" Pvar with the choice's domain; "X" Ivar for a receive,
// read or try; "n" constant for each name of a `New`, whose occurrences
// become that constant), drawn depth-first, left to right: a binder before
// its scope, then-branch before else-branch, in-branch before catch-branch.
// All replacements form one simultaneous renaming.
MState<LeftProcess> freshLeftProcess(LeftProcess stored);

// No alternative for an empty list; else one: the state with `possibilities`
// replaced by `ps`.
MState<Unit> terminate(List<Possibility> ps);

// The state with the first possibility structurally equal to `p` removed and
// `front` put before the remaining possibilities, which keep their order.
State continuePossibility(const State& s, const Possibility& p, std::vector<Possibility> front);

// ---------------------------------------------------------------------------
// Visible steps
// ---------------------------------------------------------------------------

// All possibilities take the first one's `Choice` (same mode, variable and
// domain, else "Reachability.removeChoice"); the variable goes in front of
// `alphaVars` (Star) or `betaVars` (Diamond). One alternative; a state
// without possibilities is returned unchanged. "Reachability.choice" when
// the first possibility is not at a `Choice`.
MState<Unit> choice();

// All possibilities take the first one's `Receive` of x (else
// "Reachability.removeReceive"): one fresh recipe variable R is registered
// and every frame gets `Snd` R (Var x) at its end. One alternative; a state
// without possibilities is returned unchanged. "Reachability.receive" when
// the first possibility is not at a `Receive`.
MState<Unit> receive();

// Splits the possibilities, keeping their order, into those at a `Send` and
// all others. Alternatives: `send` of the first, then `terminate` of the
// others (in the state as given, without the send's label); a side without
// possibilities gives no alternative.
MState<Unit> sendOrTerminate();

// No alternative for an empty list; else one: a fresh label l is registered
// and `possibilities` becomes `ps`, each advanced past its `Send` t with
// `Rcv` l t (initial marking) at the end of its frame.
MState<Unit> send(List<Possibility> ps);

// True when some destructor that `destructors` lists for f is public: the
// intruder can take an f-term apart.
bool hasPublicDestructor(const State& s, Id f);

// `Comp` Todo over the arguments' markings when the head has a public
// destructor; otherwise `Var` Done.
MarkTerm initialMarking(const State& s, const Term& t);

// p advanced past its `Choice`, which must match mode, variable and domain;
// else stops with "Reachability.removeChoice".
Possibility removeChoice(Mode mode, Id variable, const std::vector<Id>& domain, const Possibility& p);
// p advanced past its `Receive` of `variable` with `entry` appended to its
// frame; else stops with "Reachability.removeReceive".
Possibility removeReceive(const Mapping& entry, Id variable, const Possibility& p);
// p advanced past its `Send` t with `Rcv` label t (marking in `s`) appended
// to its frame; else stops with "Reachability.removeSend".
Possibility removeSend(Id label, const State& s, const Possibility& p);

// ---------------------------------------------------------------------------
// Internal steps without decisions
// ---------------------------------------------------------------------------
// Each continues p (one alternative) or stops with "Reachability." and its
// own name when p is not at its step.

// `Read` x c i P: p continues with `unfoldMemory` over p's writes to c.
// A cell without default content stops with the not-in-map text.
MState<Unit> cellRead(Possibility p);
// `Write` c i v P: p continues with P and the write in front of `pDelta`.
MState<Unit> cellWrite(Possibility p);
// `New` names P: p continues with the right process P. (`new` is a keyword.)
MState<Unit> newStep(Possibility p);
// `Release` Star φ P: p continues with P and `pAlpha` ∧ φ; mode Diamond stops
// with "Reachability.release".
MState<Unit> release(Possibility p);

// The chain of conditionals that decides which write a read of x at index i
// sees: one `If` (write index = i) per update of `updates` (newest first,
// the newest outermost), each then-branch P with x replaced by the written
// value, and finally P with x replaced by `fallback`.
LeftProcess unfoldMemory(Id x, const Term& index, const LeftProcess& next,
                         const std::vector<MemoryUpdate>& updates, const Term& fallback);

// ---------------------------------------------------------------------------
// Conditionals and destructor application
// ---------------------------------------------------------------------------

// p at `If` φ T E. Top: continues with T; And/Neg: rewrites the condition;
// a relation fact decided by `pRelations`, or else p split into the
// then-half (fact assumed) and the else-half (negation assumed); an equality
// by unification (none: continues with E; a unifier: `tryOrConditional`).
// "Reachability.conditional" when p is not at an `If`.
MState<Unit> conditional(Possibility p);

// p at `Try` x d args T E (`try` is a keyword). The destructor's rule is
// unified with the arguments (`decompose`): no unifier continues p with E in
// the state as given (fresh variables dropped); a unifier goes to
// `tryOrConditional`. "Reachability.try" when p is not at a `Try`.
MState<Unit> tryStep(Possibility p);

// One alternative: the unifier of x with d's rule result and of the
// arguments with its patterns (the rule's variables renamed to freshly
// registered intruder variables), or nothing; the state keeps the fresh
// variables. A destructor without a rule stops with the not-in-map text.
MState<std::optional<Substitution>> decompose(Id x, Id destructor, std::vector<Term> args);

// When p's frame under σ has a non-simple `Snd` entry: the successors of
// every lazy-intruder solution in solver order, each carried to all
// possibilities, then the one successor of `excludeMguProc`. Otherwise the
// one successor of `splitPvars`.
MState<Unit> tryOrConditional(Possibility p, Substitution sigma);

// p removed; without a privacy part of σ, p continues with its then-branch
// under σ. Otherwise the then-half (under σ) and the else-half (privacy part
// excluded) are kept where consistent, then-half first. With neither
// consistent p could not occur and is dropped: the one alternative holds the
// other possibilities, and there is none when p was the only one.
MState<Unit> splitPvars(Possibility p, Substitution sigma);

// p continues with its else-branch and, in front of `pDiseqs`, the
// disequality saying that the messages sent for p's frame variables are not
// instances of what σ demands. One alternative.
MState<Unit> excludeMguProc(Possibility p, Substitution sigma);

// One alternative: the state with the first possibility equal to p removed.
MState<Unit> deletePossibility(Possibility p);

// (then-branch, else-branch) of p's `If` or `Try`; any other process stops
// with "Reachability.branches".
std::pair<LeftProcess, LeftProcess> branches(const Possibility& p);

}  // namespace tarvik
