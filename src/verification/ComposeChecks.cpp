#include "verification/ComposeChecks.h"

#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "engine/LazyIntruder.h"
#include "engine/Unification.h"

namespace tarvik {

namespace {

Alternatives<Unit> noAlternative() { return Alternatives<Unit>(); }

Alternatives<Unit> only(State s) { return Alternatives<Unit>::single(Alternative<Unit>{Unit{}, std::move(s)}); }

Term labelConstant(Id label) { return Comp(label, {}); }

// The position of the first possibility equal to p, if any.
std::optional<std::size_t> positionOf(const List<Possibility>& possibilities, const Possibility& p) {
  for (std::size_t i = 0; i < possibilities.size(); ++i)
    if (possibilities[i] == p) return i;
  return std::nullopt;
}

List<Possibility> withoutFirst(const List<Possibility>& possibilities, const Possibility& p) {
  std::optional<std::size_t> at = positionOf(possibilities, p);
  return at ? possibilities.eraseAt(*at) : possibilities;
}

// `t` with the first possibility equal to `old` taken out and `replacement`
// put in front.
State putFirst(const State& t, const Possibility& old, Possibility replacement) {
  State next = t;
  next.possibilities = withoutFirst(t.possibilities, old).pushFront(std::move(replacement));
  return next;
}

// True when every variable of the recipe was registered before the id
// `firstScratchId`, i.e. the recipe can be read over the frames of the state
// the search started from.
bool knownBefore(const Term& recipe, Id firstScratchId) {
  for (Id x : vars(recipe))
    if (x >= firstScratchId) return false;
  return true;
}

// The pair unifier split into (privacy part, rest), or nothing.
struct PairUnifier {
  Substitution whole;
  bool bindsOthers;  // the rest is not empty
};

std::optional<PairUnifier> classifiedPairUnifier(const State& s, const CandidatePair& pair,
                                                 const Possibility& p) {
  std::optional<Substitution> sigma = pairUnifier(s, pair, p);
  if (!sigma) return std::nullopt;
  bool bindsOthers = !partitionSub(s, *sigma).second.empty();
  return PairUnifier{std::move(*sigma), bindsOthers};
}

// The one term kept for every recipe equal to `recipe`. A deep level holds
// tens of thousands of states whose resolved pairs repeat a few thousand
// recipes, found again by the searches of every state; kept once, they are
// shared instead of copied. The pool lives as long as the program.
const Term& pooledRecipe(Term recipe) {
  struct ByHash {
    std::size_t operator()(const Term& t) const { return t.hash(); }
  };
  static std::unordered_set<Term, ByHash> pool;
  return *pool.insert(std::move(recipe)).first;
}

// The classified pair unifiers of one state's possibilities, by position,
// each computed when first asked for. A unifier reads only its possibility
// and the state's `symTab`, which neither `checkLI` nor a side of the privacy
// split changes, so the checks of one pair share them.
struct PairUnifiers {
  std::vector<std::optional<std::optional<PairUnifier>>> byPosition;
};

const std::optional<PairUnifier>& unifierAt(PairUnifiers& unifiers, const State& s, const CandidatePair& pair,
                                            std::size_t position, const Possibility& p) {
  auto& entry = unifiers.byPosition[position];
  if (!entry) entry = classifiedPairUnifier(s, pair, p);
  return *entry;
}

std::shared_ptr<PairUnifiers> pairUnifiersFor(const State& s) {
  auto unifiers = std::make_shared<PairUnifiers>();
  unifiers->byPosition.resize(s.possibilities.size());
  return unifiers;
}

// `repeatLabel` over a frame that the searches for its other labels share.
MState<CandidatePair> repeatPreparedLabel(PreparedFrame prepared, Id label) {
  return bind(freshRvar(), [prepared = std::move(prepared), label](const Id& x) -> MState<CandidatePair> {
    Term message = preparedMessage(prepared, label);
    return bind(solveAppended(prepared, Snd{x, message}), [x, label](const RecipeMap&) -> MState<CandidatePair> {
      return [x, label](const State& scratch) -> Alternatives<CandidatePair> {
        Term recipe = substitute(scratch.stRho, Var(x));
        // The label itself is no second way; a recipe over recipe variables
        // of the scratch state could not be read over the live frames.
        if (recipe == labelConstant(label) || !knownBefore(recipe, x)) return Alternatives<CandidatePair>();
        return Alternatives<CandidatePair>::single({CandidatePair{label, pooledRecipe(std::move(recipe))}, scratch});
      };
    });
  });
}

// The candidate searches of the states one fixpoint goes through, kept so
// that a step does not search again what the step before it did not change.
// A label's candidates (before the `isChecked` filter) depend on the
// possibility's frame, the state's `symTab`, `public`, `stRho` and `counter`
// alone: the search reads nothing else, and every id it draws is filtered
// out of its results. The entries hold on to the values whose addresses key
// them, so that no address is reused while its entry lives.
struct FrameKey {
  const void* flic;
  const void* symTab;
  const void* publics;
  const void* stRho;
  Id counter;
  bool operator==(const FrameKey&) const = default;
};

struct FrameKeyHash {
  std::size_t operator()(const FrameKey& k) const {
    std::size_t h = std::hash<const void*>{}(k.flic);
    for (const void* p : {k.symTab, k.publics, k.stRho}) h = h * 31 + std::hash<const void*>{}(p);
    return h * 31 + std::hash<Id>{}(k.counter);
  }
};

struct FrameSearches {
  Flic flic;
  PMap<Id, Symbol> symTab;
  List<Id> publics;
  Substitution stRho;
  PreparedFrame prepared;
  std::vector<Id> labels;
  // Per label, once searched: the candidates, as a plain list once the
  // search has ended.
  std::vector<std::variant<std::monostate, Lazy<CandidatePair>, std::vector<CandidatePair>>> found;
  // Per label: how many leading candidates were found resolved, and under
  // which `checked`. Resolved pairs are only ever added, and `stRho` is part
  // of the key, so they stay resolved in every state whose `checked` extends
  // that one.
  std::vector<std::pair<std::size_t, CheckedPairs>> resolved;
};

using SearchMemo = std::unordered_map<FrameKey, FrameSearches, FrameKeyHash>;

FrameSearches& searchesOf(SearchMemo& memo, const State& s, const Flic& flic) {
  FrameKey key{flic.identity(), s.symTab.identity(), s.public_.identity(), s.stRho.identity(), s.counter};
  auto found = memo.find(key);
  if (found != memo.end()) return found->second;
  std::vector<Id> labels = dom(flic);
  std::size_t count = labels.size();
  FrameSearches searches{flic,
                         s.symTab,
                         s.public_,
                         s.stRho,
                         prepareFrame(flic),
                         std::move(labels),
                         std::vector<std::variant<std::monostate, Lazy<CandidatePair>, std::vector<CandidatePair>>>(count),
                         std::vector<std::pair<std::size_t, CheckedPairs>>(count)};
  return memo.emplace(key, std::move(searches)).first->second;
}

// `pairs`, reusing and extending the searches in `memo`.
Lazy<CandidatePair> pairsWith(const std::shared_ptr<SearchMemo>& memo, const State& s) {
  struct Cursor {
    std::size_t possibility = 0;
    FrameSearches* searches = nullptr;
    std::size_t label = 0;
    std::size_t next = 0;
  };
  auto cursor = std::make_shared<Cursor>();
  return Lazy<CandidatePair>::generate([memo, s, cursor]() -> std::optional<CandidatePair> {
    Cursor& c = *cursor;
    while (c.possibility < s.possibilities.size()) {
      if (!c.searches) {
        c.searches = &searchesOf(*memo, s, s.possibilities[c.possibility].pFlic);
        c.label = 0;
        c.next = 0;
      }
      FrameSearches& searches = *c.searches;
      if (c.label == searches.labels.size()) {
        ++c.possibility;
        c.searches = nullptr;
        continue;
      }
      auto& found = searches.found[c.label];
      if (std::holds_alternative<std::monostate>(found))
        found = collectOne(repeatPreparedLabel(searches.prepared, searches.labels[c.label]))(s)[0].first;
      auto& [known, under] = searches.resolved[c.label];
      if (c.next == 0 && s.checked.extends(under)) c.next = known;
      for (;;) {
        const CandidatePair* candidate = nullptr;
        if (const auto* done = std::get_if<std::vector<CandidatePair>>(&found)) {
          if (c.next < done->size()) candidate = &(*done)[c.next];
        } else {
          const Lazy<CandidatePair>& pending = std::get<Lazy<CandidatePair>>(found);
          if (pending.has(c.next)) candidate = &pending[c.next];
          else found = pending.toVector();  // the search has ended: keep only its results
        }
        if (!candidate) break;
        if (!isChecked(s, *candidate)) {
          known = c.next++;
          under = s.checked;
          return *candidate;
        }
        ++c.next;
      }
      known = c.next;
      under = s.checked;
      ++c.label;
      c.next = 0;
    }
    return std::nullopt;
  });
}

}  // namespace

// ---------------------------------------------------------------------------
// Candidate pairs and fixpoint
// ---------------------------------------------------------------------------

MState<Unit> untilFinal(FixpointStep step) {
  auto shared = std::make_shared<const FixpointStep>(std::move(step));
  return [shared](const State& start) {
    // Each frame holds the successors of one expanded state and the position
    // of the next one to look at.
    struct Frame {
      Alternatives<Unit> states;
      std::size_t next = 0;
    };
    auto stack = std::make_shared<std::vector<Frame>>();
    stack->push_back(Frame{only(start), 0});
    return Alternatives<Unit>::generate([shared, stack]() -> std::optional<Alternative<Unit>> {
      while (!stack->empty()) {
        Frame& top = stack->back();
        if (!top.states.has(top.next)) {
          stack->pop_back();
          continue;
        }
        State current = top.states[top.next++].second;
        std::optional<Alternatives<Unit>> successors = (*shared)(current);
        if (!successors) return Alternative<Unit>{Unit{}, std::move(current)};
        stack->push_back(Frame{std::move(*successors), 0});
      }
      return std::nullopt;
    });
  };
}

MState<Unit> composeCheck() {
  return [](const State& settled) {
    State start = settled;
    start.checked = settled.checked.indexed();
    auto memo = std::make_shared<SearchMemo>();
    return untilFinal([memo](const State& s) -> std::optional<Alternatives<Unit>> {
      Lazy<CandidatePair> candidates = pairsWith(memo, s);
      if (!candidates.has(0)) return std::nullopt;
      return composeCheckOne(candidates[0])(s);
    })(start);
  };
}

MState<Lazy<CandidatePair>> pairs() {
  return [](const State& s) {
    Lazy<CandidatePair> open = pairsWith(std::make_shared<SearchMemo>(), s);
    return Alternatives<Lazy<CandidatePair>>::single({std::move(open), s});
  };
}

MState<CandidatePair> repeatLabel(Flic flic, Id label) { return repeatPreparedLabel(prepareFrame(std::move(flic)), label); }

bool isChecked(const State& s, const CandidatePair& pair) {
  const auto& [label, recipe] = pair;
  if (s.checked.contains(label, recipe)) return true;
  Term resolved = substitute(s.stRho, recipe);
  return resolved.isComp() && s.checked.contains(resolved.id(), labelConstant(label));
}

// ---------------------------------------------------------------------------
// Resolving one pair
// ---------------------------------------------------------------------------

Term recipeMessage(const Possibility& p, const Term& recipe) { return cook(p.pFlic, recipe); }

std::optional<Substitution> pairUnifier(const State& s, const CandidatePair& pair, const Possibility& p) {
  Term ofRecipe = recipeMessage(p, pair.second);
  Term ofLabel = recipeMessage(p, labelConstant(pair.first));
  return unifierOf(s, Equation{std::move(ofLabel), std::move(ofRecipe)}, Substitution{});
}

namespace {

Alternatives<Possibility> checkLIUnder(const std::optional<PairUnifier>& sigma, const Possibility& p,
                                       const State& s) {
  if (!sigma || !sigma->bindsOthers) return Alternatives<Possibility>();
  // An earlier exclusion of this very unifier (or any disequality it
  // violates) means the intruder cannot make the messages equal this way;
  // without this test the exclusion alternative would be split again
  // forever.
  if (!disequalitiesHoldUnder(s, sigma->whole, p)) return Alternatives<Possibility>();
  Flic flic = substituteFlic(sigma->whole, p.pFlic);
  if (!solve(std::move(flic), sigma->whole)(s).has(0)) return Alternatives<Possibility>();
  return Alternatives<Possibility>::single({p, s});
}

MState<Unit> privacySplitWith(CandidatePair pair, std::shared_ptr<PairUnifiers> unifiers);

}  // namespace

MState<Unit> composeCheckOne(CandidatePair pair) {
  return [pair = std::move(pair)](const State& s) {
    std::shared_ptr<PairUnifiers> unifiers = pairUnifiersFor(s);
    std::vector<MState<Possibility>> checks;
    std::size_t position = 0;
    for (const Possibility& p : s.possibilities)
      checks.push_back([pair, p, unifiers, at = position++](const State& t) {
        return checkLIUnder(unifierAt(*unifiers, t, pair, at, p), p, t);
      });
    Lazy<Possibility> passing = collect(std::move(checks))(s)[0].first;
    if (!passing.has(0)) return privacySplitWith(pair, unifiers)(s);
    const Possibility& chosen = passing[0];
    return fork<Unit>({takeRho(pair, chosen), excludeMguPair(pair, chosen)})(s);
  };
}

MState<Possibility> checkLI(CandidatePair pair, Possibility p) {
  return [pair = std::move(pair), p = std::move(p)](const State& s) {
    return checkLIUnder(classifiedPairUnifier(s, pair, p), p, s);
  };
}

MState<Unit> takeRho(CandidatePair pair, Possibility c) {
  return [pair = std::move(pair), c = std::move(c)](const State& s) {
    std::optional<Substitution> sigma = pairUnifier(s, pair, c);
    if (!sigma) return noAlternative();
    Flic flic = substituteFlic(*sigma, c.pFlic);
    return bind(solve(std::move(flic), *sigma), [](const RecipeMap& rho) { return applyRho(rho); })(s);
  };
}

MState<Unit> excludeMguPair(CandidatePair pair, Possibility c) {
  return [pair = std::move(pair), c = std::move(c)](const State& s) {
    std::optional<Substitution> sigma = pairUnifier(s, pair, c);
    if (!sigma) return noAlternative();
    Possibility excluded = c;
    excluded.pDiseqs = c.pDiseqs.pushFront(Disequality{{}, substitutionEqs(*sigma)});
    return only(putFirst(s, c, std::move(excluded)));
  };
}

// ---------------------------------------------------------------------------
// Privacy split
// ---------------------------------------------------------------------------

namespace {

// The state with p replaced by the first result of `check`, put first; p
// removed when the check fails.
Alternatives<Unit> keepChecked(const MState<Possibility>& check, const Possibility& p, const State& t) {
  Alternatives<Possibility> checked = check(t);
  if (!checked.has(0)) return removePossibility(p)(t);
  return only(putFirst(t, p, checked[0].first));
}

Alternatives<Unit> positiveUnder(const std::optional<PairUnifier>& sigma, const Possibility& p, const State& t) {
  if (!sigma || sigma->bindsOthers) return removePossibility(p)(t);
  // Identical messages (empty unifier) or privacy bindings alone.
  return keepChecked(checkConstraints(sigma->whole, p), p, t);
}

Alternatives<Unit> negativeUnder(const std::optional<PairUnifier>& sigma, const Possibility& p, const State& t) {
  if (!sigma || sigma->bindsOthers) return only(t);
  if (sigma->whole.empty()) return removePossibility(p)(t);
  Possibility excluding = p;
  excluding.pTaus = p.pTaus.pushFront(sigma->whole);
  return keepChecked(checkConstraints(Substitution{}, std::move(excluding)), p, t);
}

using SideStep = Alternatives<Unit> (*)(const std::optional<PairUnifier>&, const Possibility&, const State&);

// One side of the split: `step` for every possibility of `s`, in order, each
// on the state the previous one left; the pair recorded in front of
// `checked`. Nothing when a step drops the branch or no possibility is left.
std::optional<State> splitSide(SideStep step, const CandidatePair& pair, PairUnifiers& unifiers,
                               const State& s) {
  State current = s;
  std::size_t position = 0;
  for (const Possibility& p : s.possibilities) {
    Alternatives<Unit> next = step(unifierAt(unifiers, s, pair, position++, p), p, current);
    if (!next.has(0)) return std::nullopt;
    current = next[0].second;
  }
  if (current.possibilities.empty()) return std::nullopt;
  current.checked = current.checked.pushFront(pair);
  return current;
}

MState<Unit> privacySplitWith(CandidatePair pair, std::shared_ptr<PairUnifiers> unifiers) {
  return [pair = std::move(pair), unifiers = std::move(unifiers)](const State& s) {
    auto side = std::make_shared<int>(0);
    return Alternatives<Unit>::generate([pair, unifiers, s, side]() -> std::optional<Alternative<Unit>> {
      while (*side < 2) {
        SideStep step = *side == 0 ? &positiveUnder : &negativeUnder;
        ++*side;
        if (std::optional<State> result = splitSide(step, pair, *unifiers, s))
          return Alternative<Unit>{Unit{}, std::move(*result)};
      }
      return std::nullopt;
    });
  };
}

}  // namespace

MState<Unit> privacySplit(CandidatePair pair) {
  return [pair = std::move(pair)](const State& s) { return privacySplitWith(pair, pairUnifiersFor(s))(s); };
}

MState<Unit> positive(CandidatePair pair, Possibility p) {
  return [pair = std::move(pair), p = std::move(p)](const State& t) {
    return positiveUnder(classifiedPairUnifier(t, pair, p), p, t);
  };
}

MState<Unit> negative(CandidatePair pair, Possibility p) {
  return [pair = std::move(pair), p = std::move(p)](const State& t) {
    return negativeUnder(classifiedPairUnifier(t, pair, p), p, t);
  };
}

MState<Unit> removePossibility(Possibility p) {
  return [p = std::move(p)](const State& t) {
    State next = t;
    next.possibilities = withoutFirst(t.possibilities, p);
    if (next.possibilities.empty()) return noAlternative();
    return only(std::move(next));
  };
}

}  // namespace tarvik
