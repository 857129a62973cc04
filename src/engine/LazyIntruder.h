// The intruder: frames and recipes, the lazy-intruder constraint solver, the
// consistency checks of a possibility and the transfer of recipes between
// the possibilities of a state.
//
// Conventions:
// - A frame (`Flic`) lists its entries oldest first. `Rcv` l m k: the
//   intruder received m under the label l. `Snd` R m: the intruder must
//   produce m, built by the recipe variable R. In every frame the system
//   builds, a label or recipe variable occurs in at most one entry.
// - A recipe is a `Term` read over a frame: `Var` R is the message of the
//   entry of R (or of the label R), the constant `Comp` l [] of a label l of
//   the frame is the message received under l, any other `Comp` f args is f
//   applied to the messages of args (a constant that is no label stands for
//   itself).
// - A recipe map is an ordered map from recipe variable to recipe; a recipe
//   inside it may mention recipe variables that the same map binds.
// - A `Snd` entry is simple when its message is an intruder variable that no
//   earlier `Snd` entry of the frame sends; a frame whose `Snd` entries are
//   all simple is solved.
// - Every step action yields its alternatives in the order its comment
//   states; lists of alternatives are computed on demand, so a caller that
//   reads only the first one computes no other.
#pragma once

#include <compare>
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "engine/Unification.h"
#include "model/State.h"

namespace tarvik {

using RecipeMap = PMap<Id, Term>;

// ---------------------------------------------------------------------------
// Frames and recipes
// ---------------------------------------------------------------------------

// A frame cut at one entry: the entries before it, the entry, the entries
// after it, each part in frame order.
struct Split {
  Flic prefix;
  Mapping entry;
  Flic rest;
  bool operator==(const Split&) const = default;
};

// The split at the first `Snd` entry that is not simple (its message
// composed, a variable of another kind than `Ivar`, or an intruder variable
// an earlier `Snd` entry sent), or nothing when the frame is solved. The
// frame is read as it stands.
std::optional<Split> splitFirstNonSimple(const State& st, const Flic& flic);

// The split at the first `Snd` entry of the recipe variable `r`; stops the
// run with "LazyIntruder.splitSend" when there is none.
Split splitSend(const Flic& flic, Id r);

// The recipe variable of the first `Snd` entry whose message is `Var` x;
// stops the run with "LazyIntruder.findRepeat" when there is none.
Id findRepeat(const Flic& flic, Id x);

// less when a's `Snd` entry comes before b's, greater when b's comes first;
// stops the run with "LazyIntruder.compareRvars" when neither has one.
std::strong_ordering compareRvars(const Flic& flic, Id a, Id b);

// The labels of the `Rcv` entries, in frame order.
std::vector<Id> dom(const Flic& flic);
// The recipe variables of the `Snd` entries, in frame order.
std::vector<Id> rvars(const Flic& flic);

// label -> message for every `Rcv`, recipe variable -> message for every
// `Snd`. An id shared by two entries becomes a failure entry (already-defined
// text) that stops the run when read.
Substitution flicSubstitution(const Flic& flic);

// The message that `recipe` stands for over `flic`. A variable without an
// entry stops the run with the not-in-map text of the frame substitution.
Term cook(const Flic& flic, const Term& recipe);

// True when the frame is solved.
bool isSimple(const State& st, const Flic& flic);
// True when `f` is in the state's `public_` list.
bool isPublic(const State& st, Id f);

// ---------------------------------------------------------------------------
// Lazy-intruder solver
// ---------------------------------------------------------------------------

// What the solver's rules transform.
struct Configuration {
  RecipeMap rho;
  Flic flic;
  Substitution sigma;
  bool operator==(const Configuration&) const = default;
};

// The solutions for the sending constraints of `flic` under `sigma` (applied
// to every message first): one recipe map per solution, each with the state
// of its branch (its `stRho` holds the same bindings; the recipe variables
// the branch created are registered). A solved frame gives the one solution
// (empty map, state unchanged); no alternative means the intruder cannot
// meet the constraints.
MState<RecipeMap> solve(Flic flic, Substitution sigma);

// A frame to be searched many times, each time with one more entry at its
// end (the candidate search of the composition checks). What the solver
// reads off the frame is worked out at the first search and kept for the
// others. Copies share that work.
struct PreparedFrameCache;
struct PreparedFrame {
  Flic frame;
  std::shared_ptr<PreparedFrameCache> cache;
};
PreparedFrame prepareFrame(Flic frame);

// `cook` of the constant `label` over the prepared frame.
Term preparedMessage(const PreparedFrame& prepared, Id label);

// `solve` of the prepared frame followed by `appended`, under the empty
// substitution.
MState<RecipeMap> solveAppended(PreparedFrame prepared, Mapping appended);

// Resolves the first non-simple `Snd` entry with the four rules, their
// alternatives concatenated in the order unification, composition,
// guessing, repetition, and every alternative again, depth first, without
// pruning. Yields the final configurations (solved frames).
MState<Configuration> simplify(RecipeMap rho, Flic flic, Substitution sigma);

// The rules, for the chosen `Snd` R t of `split`. Each alternative binds R in
// its ρ and in its state's `stRho` (`insertWithError`) and removes the
// chosen entry. Each stops the run with its own "LazyIntruder.<rule>" text
// when the chosen entry is a `Rcv`.
//
// unification: t not an intruder variable; one alternative per earlier `Rcv`
// (frame order) whose message unifies with t under sigma, R bound to its
// label.
Alternatives<Configuration> unification(const RecipeMap& rho, const Split& split,
                                        const Substitution& sigma, const State& st);
// composition: t = f(t1..tn) with f public; one alternative, R bound to
// f(S1..Sn) with fresh recipe variables whose `Snd` entries replace the chosen
// entry.
Alternatives<Configuration> composition(const RecipeMap& rho, const Split& split,
                                        const Substitution& sigma, const State& st);
// guessing: t a privacy variable; one alternative per domain constant (domain
// order) that unifies with it under sigma, R bound to that constant.
Alternatives<Configuration> guessing(const RecipeMap& rho, const Split& split,
                                     const Substitution& sigma, const State& st);
// repetition: t an intruder variable sent before; one alternative, R bound to
// the earlier entry's recipe variable.
Alternatives<Configuration> repetition(const RecipeMap& rho, const Split& split,
                                       const Substitution& sigma, const State& st);

// ---------------------------------------------------------------------------
// Consistency checks of a possibility
//
// At most one alternative each, always under the state given (the fresh
// constants of the disequality test are dropped again). No alternative means
// the possibility is inconsistent.
// ---------------------------------------------------------------------------

// checkPvarEqs, then checkPvarDiseqs, then checkDisequalities sigma.
MState<Possibility> checkConstraints(Substitution sigma, Possibility p);
// checkPvarEqs, then checkPvarDiseqs.
MState<Possibility> checkPvars(Substitution sigma, Possibility p);
// Unifies the privacy part of sigma, then p's `pSigma`, from the empty
// substitution; the first unifier becomes `pSigma` and is applied to p.
MState<Possibility> checkPvarEqs(Substitution sigma, Possibility p);
// Brings every exclusion of `pTaus` into normal form under `pSigma`: dropped
// when it can never hold, rejected when it holds, else its unifier; then
// `checkDomainDiseqs` on the normal forms, and rejected as well when no
// values within the domains meet `pSigma` and the normal forms together
// (`privacyConstraintsSatisfiable`).
MState<Possibility> checkPvarDiseqs(Possibility p);
// No alternative when single-binding exclusions rule out every constant of
// some privacy variable's domain. A single-binding exclusion of a variable
// that is not a privacy variable stops the run with
// "LazyIntruder.checkDomainDiseqs".
MState<Unit> checkDomainDiseqs(List<Substitution> exclusions);
// True unless no choice of a constant of its domain for every privacy
// variable meets the bindings of `sigma` (privacy variables to constants or
// to each other, as in `pSigma`) and holds none of `exclusions` as a whole.
// The exclusions must be in normal form under `sigma` (they mention only
// variables that it leaves unbound). False only when that is certain; an
// exclusion over anything but privacy variables and constants is left out,
// and a search that would try more than `domainSearchBudget` values gives
// up; both can only answer true.
bool privacyConstraintsSatisfiable(const State& st, const Substitution& sigma,
                                   const std::vector<Substitution>& exclusions);

enum class DomainVerdict { Satisfiable, Unsatisfiable, Undecided };
struct DomainSearch {
  DomainVerdict verdict;
  std::size_t valuesTried;  // at most the budget
};
// The values one check of the privacy constraints may try. A value tried
// costs a pass over the exclusions of its variable, over the group's
// variables and over the sets of them kept pairwise apart: measured 0.6 µs
// for 40 variables and 474 exclusions, 3 µs for 80 variables and 1946, so a
// check that gives up has spent about a tenth of a second even for
// problems far larger than specifications give, and a possibility that
// stays undecided costs that at each later check again. The searches that
// decide need far fewer values: a pigeonhole set fails before any value is
// tried, a satisfiable set of pairwise different variables takes one value
// per variable, and colouring a 23-vertex graph that needs five colours
// with four, which no pigeonhole set decides, takes about 21000.
inline constexpr std::size_t domainSearchBudget = 100000;
// The search behind `privacyConstraintsSatisfiable`, trying at most `budget`
// values: Unsatisfiable when no choice of values meets the constraints,
// Satisfiable when one does, Undecided when it would need to try more
// values. The verdict depends only on the arguments.
DomainSearch searchPrivacyConstraints(const State& st, const Substitution& sigma,
                                      const std::vector<Substitution>& exclusions, std::size_t budget);
// Every disequality of p must hold under sigma; then sigma is applied to p.
MState<Possibility> checkDisequalities(Substitution sigma, Possibility p);
// Whether every disequality of p holds under sigma, as `checkDisequalities`
// decides it, without applying sigma.
bool disequalitiesHoldUnder(const State& st, const Substitution& sigma, const Possibility& p);
// One alternative when the disequality holds under sigma, else none.
MState<Unit> checkDisequality(Substitution sigma, Disequality d);
// The equations of d with every free intruder variable (not bound by d)
// replaced by its own fresh constant, registered in the state.
MState<std::vector<Equation>> canonicDiseq(Disequality d);
// (x, a fresh constant registered in the state).
MState<std::pair<Id, Term>> canonic(Id x);

// ---------------------------------------------------------------------------
// Recipe transfer
// ---------------------------------------------------------------------------

// (new recipe variable, its fresh intruder variable), shared by all
// possibilities of a state, in the order the variables were found.
using FreshPairs = std::vector<std::pair<Id, Id>>;

// Resolves the `Snd` of `r` (its message must be a variable x, else the run
// stops with "LazyIntruder.applyOneFlic"): the entry is replaced by `Snd`
// entries for the recipe's variables that the frame does not know, x is
// bound to the recipe cooked over the new prefix, and that binding is applied
// to the later entries. Returns the new frame and the single binding.
std::pair<Flic, Substitution> applyOneFlic(Id r, const Term& recipe, const FreshPairs& pairs,
                                           const Flic& flic);
// Applies every key of rho that has a `Snd` in the frame, in frame order,
// each to the frame the earlier ones left; returns the frame and the union
// of the bindings.
std::pair<Flic, Substitution> applyRhoFlic(const RecipeMap& rho, const FreshPairs& pairs,
                                           const Flic& flic);
// applyRhoFlic on p's frame, then checkDisequalities with the bindings.
MState<Possibility> applyRhoPossibility(RecipeMap rho, FreshPairs pairs, Possibility p);
// Carries rho to every possibility of the state, with one fresh intruder
// variable per open recipe variable shared by all of them. At most one
// alternative; none when the state has no possibilities or one possibility
// fails its disequalities. `stRho` is not touched.
MState<Unit> applyRho(RecipeMap rho);
// Adds r -> recipe to the state's `stRho` (`insertWithError`).
MState<Unit> updateRho(Id r, Term recipe);

}  // namespace tarvik
