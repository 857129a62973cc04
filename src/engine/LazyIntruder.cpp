#include "engine/LazyIntruder.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

namespace tarvik {

namespace {

Flic slice(const Flic& flic, std::size_t from, std::size_t to) {
  return Flic(std::vector<Mapping>(flic.begin() + static_cast<std::ptrdiff_t>(from),
                                   flic.begin() + static_cast<std::ptrdiff_t>(to)));
}

Split splitAt(const Flic& flic, std::size_t i) {
  return Split{slice(flic, 0, i), flic[i], slice(flic, i + 1, flic.size())};
}

Flic joined(const Flic& prefix, const std::vector<Mapping>& middle, const Flic& rest) {
  std::vector<Mapping> out;
  out.reserve(prefix.size() + middle.size() + rest.size());
  out.insert(out.end(), prefix.begin(), prefix.end());
  out.insert(out.end(), middle.begin(), middle.end());
  out.insert(out.end(), rest.begin(), rest.end());
  return Flic(std::move(out));
}

// Rebuilds `t` bottom-up with an explicit stack: a node for which `leaf`
// gives a term is replaced by it (and not entered); every other `Comp` keeps
// its head over its rebuilt arguments. Shared nodes are rebuilt once.
template <class Leaf>
Term rebuild(const Term& t, Leaf leaf) {
  struct Frame {
    const Term* term;
    std::size_t next;
    std::size_t base;
  };
  std::unordered_map<const void*, Term> memo;
  std::vector<Frame> frames;
  std::vector<Term> results;
  auto visit = [&](const Term& u) {
    if (std::optional<Term> replaced = leaf(u)) {
      results.push_back(std::move(*replaced));
      return;
    }
    auto known = memo.find(u.identity());
    if (known != memo.end()) {
      results.push_back(known->second);
      return;
    }
    frames.push_back(Frame{&u, 0, results.size()});
  };
  visit(t);
  while (!frames.empty()) {
    Frame& f = frames.back();
    const std::vector<Term>& args = f.term->args();
    if (f.next < args.size()) {
      visit(args[f.next++]);
      continue;
    }
    std::vector<Term> newArgs(std::make_move_iterator(results.begin() + static_cast<std::ptrdiff_t>(f.base)),
                              std::make_move_iterator(results.end()));
    results.erase(results.begin() + static_cast<std::ptrdiff_t>(f.base), results.end());
    Term out = Comp(f.term->id(), std::move(newArgs));
    memo.emplace(f.term->identity(), out);
    results.push_back(std::move(out));
    frames.pop_back();
  }
  return results.back();
}

// `cook` over a frame given by its substitution and its labels.
Term cookWith(const Substitution& frameSubstitution, const std::unordered_set<Id>& labels,
              const Term& recipe) {
  return rebuild(recipe, [&](const Term& r) -> std::optional<Term> {
    if (r.isVar()) return findOrFail(frameSubstitution, r.id());
    if (r.args().empty()) {
      if (labels.count(r.id())) return findOrFail(frameSubstitution, r.id());
      return r;
    }
    return std::nullopt;
  });
}

std::unordered_set<Id> labelSet(const Flic& flic) {
  std::vector<Id> labels = dom(flic);
  return std::unordered_set<Id>(labels.begin(), labels.end());
}

// What a frame says about one id a recipe reads: how many entries carry it,
// whether one of them is a `Rcv`, and the message of the last one seen.
struct LeafEntry {
  Id id;
  std::size_t entries = 0;
  bool received = false;
  const Term* message = nullptr;
};

// `cook` read straight off the frame, without building its substitution.
// Nothing when the frame substitution would have to fail (an id the recipe
// reads that no entry or several entries carry); the caller then takes the
// general path, which fails with the map's own text.
std::optional<Term> cookDirect(const Flic& flic, const Term& recipe) {
  std::vector<LeafEntry> leaves;
  std::vector<const Term*> todo{&recipe};
  while (!todo.empty()) {
    const Term& r = *todo.back();
    todo.pop_back();
    if (r.isVar() || r.args().empty()) {
      leaves.push_back(LeafEntry{r.id()});
      continue;
    }
    for (const Term& arg : r.args()) todo.push_back(&arg);
  }
  auto byId = [](const LeafEntry& a, const LeafEntry& b) { return a.id < b.id; };
  std::sort(leaves.begin(), leaves.end(), byId);
  leaves.erase(std::unique(leaves.begin(), leaves.end(),
                           [](const LeafEntry& a, const LeafEntry& b) { return a.id == b.id; }),
               leaves.end());
  auto leafOf = [&](Id id) -> LeafEntry* {
    auto at = std::lower_bound(leaves.begin(), leaves.end(), LeafEntry{id}, byId);
    return at != leaves.end() && at->id == id ? &*at : nullptr;
  };
  for (const Mapping& entry : flic) {
    const Rcv* received = std::get_if<Rcv>(&entry);
    Id id = received ? received->label : std::get<Snd>(entry).recipeVar;
    LeafEntry* leaf = leafOf(id);
    if (!leaf) continue;
    ++leaf->entries;
    leaf->received = leaf->received || received;
    leaf->message = received ? &received->message : &std::get<Snd>(entry).message;
  }
  // A variable reads the frame, and so does a constant that labels a `Rcv`;
  // any other constant stands for itself.
  bool failed = false;
  auto leafValue = [&](const Term& r) -> std::optional<Term> {
    if (!r.isVar() && !r.args().empty()) return std::nullopt;
    const LeafEntry& leaf = *leafOf(r.id());
    if (!r.isVar() && !leaf.received) return r;
    if (leaf.entries != 1) {
      failed = true;
      return r;
    }
    return *leaf.message;
  };
  if (std::optional<Term> whole = leafValue(recipe)) {
    if (failed) return std::nullopt;
    return whole;
  }
  Term cooked = rebuild(recipe, leafValue);
  if (failed) return std::nullopt;
  return cooked;
}

bool isKind(const State& st, Id x, auto tag) {
  return std::holds_alternative<decltype(tag)>(findOrFail(st.symTab, x));
}

// ---------------------------------------------------------------------------
// The search of the solver
//
// A configuration keeps its frame in two parts: the entries before the first
// one that is not simple, which no rule changes and which every
// configuration of one search shares together with what the rules read off
// them, and the entries after them. A rule so works on the second part alone
// and never copies or scans the first.
// ---------------------------------------------------------------------------

// The leading entries of a frame, with the positions of their `Rcv` entries
// and, for each intruder variable, the recipe variable of the first `Snd`
// that sends it, as `findRepeat` reads them: up to the first `Snd` whose
// message is no variable.
struct SharedPart {
  Flic frame;  // the part is frame[0, length)
  std::size_t length = 0;
  std::vector<std::size_t> received;
  std::unordered_map<Id, Id> firstSender;
  bool sendersCut = false;  // a `Snd` whose message is no variable ends them
};

std::shared_ptr<const SharedPart> sharedPart(Flic frame, std::size_t length) {
  auto part = std::make_shared<SharedPart>();
  for (std::size_t i = 0; i < length; ++i) {
    const Mapping& entry = frame[i];
    if (std::holds_alternative<Rcv>(entry)) {
      part->received.push_back(i);
      continue;
    }
    const Snd& send = std::get<Snd>(entry);
    if (part->sendersCut) continue;
    if (!send.message.isVar()) {
      part->sendersCut = true;
      continue;
    }
    part->firstSender.emplace(send.message.id(), send.recipeVar);
  }
  part->frame = std::move(frame);
  part->length = length;
  return part;
}

// The position of the first `Snd` of the frame that is not simple, or the
// frame's length.
std::size_t firstNonSimple(const State& st, const Flic& flic) {
  std::unordered_set<Id> seen;
  for (std::size_t i = 0; i < flic.size(); ++i) {
    const Snd* send = std::get_if<Snd>(&flic[i]);
    if (!send) continue;
    const Term& m = send->message;
    if (m.isVar() && isKind(st, m.id(), Ivar{}) && seen.insert(m.id()).second) continue;
    return i;
  }
  return flic.size();
}

// A configuration of the search: ρ, σ and the frame, which is the shared
// part followed by `tail`.
struct Search {
  RecipeMap rho;
  Substitution sigma;
  std::shared_ptr<const SharedPart> shared;
  std::vector<Mapping> tail;
  // The leading entries of `tail` known to be `Rcv` or simple, and the
  // (intruder variable, recipe variable) of the simple `Snd`s among them.
  std::size_t settled = 0;
  std::vector<std::pair<Id, Id>> tailSenders;
};

Search searchOver(RecipeMap rho, const Flic& flic, Substitution sigma, const State& st) {
  std::size_t length = firstNonSimple(st, flic);
  Search s{std::move(rho), std::move(sigma), sharedPart(flic, length), {}, 0, {}};
  s.tail.assign(flic.begin() + static_cast<std::ptrdiff_t>(length), flic.end());
  return s;
}

Flic wholeFrame(const Search& s) {
  const SharedPart& part = *s.shared;
  if (s.tail.empty() && part.length == part.frame.size()) return part.frame;
  std::vector<Mapping> out;
  out.reserve(part.length + s.tail.size());
  out.insert(out.end(), part.frame.begin(), part.frame.begin() + static_cast<std::ptrdiff_t>(part.length));
  out.insert(out.end(), s.tail.begin(), s.tail.end());
  return Flic(std::move(out));
}

Alternative<Configuration> asConfiguration(const Alternative<Search>& a) {
  return {Configuration{a.first.rho, wholeFrame(a.first), a.first.sigma}, a.second};
}

bool sentEarlier(const Search& s, Id x) {
  if (s.shared->firstSender.count(x)) return true;
  return std::any_of(s.tailSenders.begin(), s.tailSenders.end(),
                     [x](const std::pair<Id, Id>& sent) { return sent.first == x; });
}

// The position in `tail` of the first `Snd` that is not simple, or nothing
// when the frame is solved; records the entries it passes as settled.
std::optional<std::size_t> nextChoice(Search& s, const State& st) {
  for (; s.settled < s.tail.size(); ++s.settled) {
    const Snd* send = std::get_if<Snd>(&s.tail[s.settled]);
    if (!send) continue;
    const Term& m = send->message;
    if (m.isVar() && isKind(st, m.id(), Ivar{}) && !sentEarlier(s, m.id())) {
      s.tailSenders.emplace_back(m.id(), send->recipeVar);
      continue;
    }
    return s.settled;
  }
  return std::nullopt;
}

const Snd& chosenAt(const Search& s, std::size_t c, const char* rule) {
  const Snd* send = std::get_if<Snd>(&s.tail[c]);
  if (!send) fatal(std::string("LazyIntruder.") + rule);
  return *send;
}

// The alternative of a rule: the chosen entry (at c in the tail) replaced by
// `middle`, its recipe variable R bound to `recipe` in ρ and in `st`'s
// stRho.
Alternative<Search> afterRule(const Search& s, std::size_t c, const std::vector<Mapping>& middle, Id r,
                              const Term& recipe, Substitution sigma, State st) {
  st.stRho = insertWithError(r, recipe, st.stRho);
  Search next{insertWithError(r, recipe, s.rho), std::move(sigma), s.shared, {}, 0, {}};
  next.tail.reserve(s.tail.size() - 1 + middle.size());
  next.tail.insert(next.tail.end(), s.tail.begin(), s.tail.begin() + static_cast<std::ptrdiff_t>(c));
  next.tail.insert(next.tail.end(), middle.begin(), middle.end());
  next.tail.insert(next.tail.end(), s.tail.begin() + static_cast<std::ptrdiff_t>(c + 1), s.tail.end());
  // The entries before the chosen one stay as they were.
  if (s.settled <= c) {
    next.settled = s.settled;
    next.tailSenders = s.tailSenders;
  }
  return {std::move(next), std::move(st)};
}

Alternatives<Search> unificationRule(const Search& s, std::size_t c, const State& st) {
  const Snd& send = chosenAt(s, c, "unification");
  const Term& t = send.message;
  if (t.isVar() && isKind(st, t.id(), Ivar{})) return Alternatives<Search>();
  struct Cursor {
    Search s;
    std::size_t c;
    State st;
    std::optional<Unifications> against;
    std::size_t next = 0;  // over the shared `Rcv` entries, then the tail before c
  };
  auto cursor = std::make_shared<Cursor>(Cursor{s, c, st, std::nullopt, 0});
  return Alternatives<Search>::generate([cursor]() -> std::optional<Alternative<Search>> {
    Cursor& k = *cursor;
    const SharedPart& part = *k.s.shared;
    const Snd& chosen = std::get<Snd>(k.s.tail[k.c]);
    if (!k.against) k.against.emplace(k.st, k.s.sigma, chosen.message);
    const std::size_t sharedCount = part.received.size();
    while (k.next < sharedCount + k.c) {
      std::size_t at = k.next++;
      const Rcv* received = at < sharedCount ? &std::get<Rcv>(part.frame[part.received[at]])
                                             : std::get_if<Rcv>(&k.s.tail[at - sharedCount]);
      if (!received) continue;
      // The label's recipe cooked over the prefix is the message received
      // under it: a label occurs in one entry of a frame only.
      std::optional<Substitution> unifier = k.against->with(received->message);
      if (!unifier) continue;
      return afterRule(k.s, k.c, {}, chosen.recipeVar, Comp(received->label, {}), std::move(*unifier), k.st);
    }
    return std::nullopt;
  });
}

Alternatives<Search> compositionRule(const Search& s, std::size_t c, const State& st) {
  const Snd& send = chosenAt(s, c, "composition");
  const Term& t = send.message;
  if (!t.isComp() || !isPublic(st, t.id())) return Alternatives<Search>();
  State current = st;
  std::vector<Term> recipeArgs;
  std::vector<Mapping> newEntries;
  for (const Term& arg : t.args()) {
    Alternative<Id> fresh = freshRvar()(current)[0];
    recipeArgs.push_back(Var(fresh.first));
    newEntries.push_back(Snd{fresh.first, arg});
    current = std::move(fresh.second);
  }
  return Alternatives<Search>::single(afterRule(s, c, newEntries, send.recipeVar,
                                                Comp(t.id(), std::move(recipeArgs)), s.sigma,
                                                std::move(current)));
}

Alternatives<Search> guessingRule(const Search& s, std::size_t c, const State& st) {
  const Snd& send = chosenAt(s, c, "guessing");
  const Term& t = send.message;
  if (!t.isVar()) return Alternatives<Search>();
  const auto* pvar = std::get_if<Pvar>(&findOrFail(st.symTab, t.id()));
  if (!pvar) return Alternatives<Search>();
  std::vector<Alternative<Search>> out;
  for (Id constantId : pvar->domain) {
    Term constant = Comp(constantId, {});
    std::optional<Substitution> unifier = unifierOf(st, {t, constant}, s.sigma);
    if (!unifier) continue;
    out.push_back(afterRule(s, c, {}, send.recipeVar, constant, std::move(*unifier), st));
  }
  return Alternatives<Search>::of(std::move(out));
}

// `findRepeat` over the entries before the chosen one.
Id repeatOf(const Search& s, std::size_t c, Id x) {
  const SharedPart& part = *s.shared;
  auto found = part.firstSender.find(x);
  if (found != part.firstSender.end()) return found->second;
  if (part.sendersCut) fatal("LazyIntruder.findRepeat");
  for (std::size_t i = 0; i < c; ++i) {
    const Snd* send = std::get_if<Snd>(&s.tail[i]);
    if (!send) continue;
    if (!send->message.isVar()) fatal("LazyIntruder.findRepeat");
    if (send->message.id() == x) return send->recipeVar;
  }
  fatal("LazyIntruder.findRepeat");
}

Alternatives<Search> repetitionRule(const Search& s, std::size_t c, const State& st) {
  const Snd& send = chosenAt(s, c, "repetition");
  const Term& t = send.message;
  if (!t.isVar() || !isKind(st, t.id(), Ivar{})) return Alternatives<Search>();
  Id earlier = repeatOf(s, c, t.id());
  return Alternatives<Search>::single(afterRule(s, c, {}, send.recipeVar, Var(earlier), s.sigma, st));
}

using RuleThunk = std::function<Alternatives<Search>()>;

// The alternatives of every thunk in order; each thunk runs only when the
// alternatives before it are exhausted.
Alternatives<Search> concatenated(std::vector<RuleThunk> thunks) {
  struct Cursor {
    std::vector<RuleThunk> thunks;
    std::size_t thunk = 0;
    std::optional<Alternatives<Search>> current;
    std::size_t next = 0;
  };
  auto cursor = std::make_shared<Cursor>(Cursor{std::move(thunks), 0, std::nullopt, 0});
  return Alternatives<Search>::generate([cursor]() -> std::optional<Alternative<Search>> {
    Cursor& c = *cursor;
    for (;;) {
      if (c.current && c.current->has(c.next)) return (*c.current)[c.next++];
      c.current.reset();
      if (c.thunk == c.thunks.size()) return std::nullopt;
      c.current = c.thunks[c.thunk++]();
      c.next = 0;
    }
  });
}

Alternatives<Search> allRules(const Search& s, std::size_t c, const State& st) {
  auto shared = std::make_shared<const std::tuple<Search, std::size_t, State>>(s, c, st);
  auto rule = [shared](auto apply) -> RuleThunk {
    return [shared, apply] {
      const auto& [search, chosen, state] = *shared;
      return apply(search, chosen, state);
    };
  };
  return concatenated({rule(unificationRule), rule(compositionRule), rule(guessingRule), rule(repetitionRule)});
}

// Depth-first search over the rule alternatives with an explicit stack: every
// solution below an alternative comes before those below the next one. The
// start is made when the first solution is asked for.
Alternatives<Search> searchFrom(std::function<Search()> start, const State& st) {
  struct Level {
    Alternatives<Search> alternatives;
    std::size_t next;
  };
  struct Cursor {
    std::function<Search()> start;
    State st;
    std::vector<Level> stack;
  };
  auto cursor = std::make_shared<Cursor>(Cursor{std::move(start), st, {}});
  return Alternatives<Search>::generate([cursor]() -> std::optional<Alternative<Search>> {
    Cursor& k = *cursor;
    if (k.start) {
      k.stack.push_back(Level{Alternatives<Search>::single({k.start(), k.st}), 0});
      k.start = nullptr;
    }
    while (!k.stack.empty()) {
      Level& top = k.stack.back();
      if (!top.alternatives.has(top.next)) {
        k.stack.pop_back();
        continue;
      }
      Alternative<Search> current = top.alternatives[top.next++];
      std::optional<std::size_t> chosen = nextChoice(current.first, current.second);
      if (!chosen) return current;
      k.stack.push_back(Level{allRules(current.first, *chosen, current.second), 0});
    }
    return std::nullopt;
  });
}

// A rule applied through the public interface, to a split.
template <class Rule>
Alternatives<Configuration> ruleOnSplit(Rule rule, const RecipeMap& rho, const Split& split,
                                        const Substitution& sigma, const State& st) {
  Search s{rho, sigma, sharedPart(split.prefix, split.prefix.size()), {}, 0, {}};
  s.tail.reserve(split.rest.size() + 1);
  s.tail.push_back(split.entry);
  s.tail.insert(s.tail.end(), split.rest.begin(), split.rest.end());
  return mapLazy(rule(s, 0, st), asConfiguration);
}

// The exclusion {x -> c} for each constant c of the domain.
std::vector<Substitution> candidatesOf(Id x, const std::vector<Id>& domain) {
  std::vector<Substitution> out;
  out.reserve(domain.size());
  for (Id c : domain) out.push_back(Substitution{}.insert(x, Comp(c, {})));
  return out;
}

template <class T>
Alternatives<T> none() {
  return Alternatives<T>();
}

template <class T>
Alternatives<T> one(T value, const State& st) {
  return Alternatives<T>::single({std::move(value), st});
}

// The possibility after the first stage, or nothing.
std::optional<Possibility> pvarEqs(const State& st, const Substitution& sigma, const Possibility& p) {
  Substitution privacy = partitionSub(st, sigma).first;
  std::vector<Equation> eqs = substitutionEqs(privacy);
  for (Equation& eq : substitutionEqs(p.pSigma)) eqs.push_back(std::move(eq));
  std::optional<Substitution> unifier = unifierOfEqs(st, eqs, Substitution{});
  if (!unifier) return std::nullopt;
  Possibility rewritten = p;
  rewritten.pSigma = *unifier;
  return substitutePossibility(st, *unifier, rewritten);
}

bool domainDiseqsHold(const State& st, const List<Substitution>& exclusions) {
  std::vector<Substitution> pending(exclusions.begin(), exclusions.end());
  std::size_t i = 0;
  while (i < pending.size()) {
    const Substitution& tau = pending[i];
    if (tau.size() != 1) {
      ++i;
      continue;
    }
    Id v = tau.begin()->key;
    const auto* pvar = std::get_if<Pvar>(&findOrFail(st.symTab, v));
    if (!pvar) fatal("LazyIntruder.checkDomainDiseqs");
    std::vector<Substitution> candidates = candidatesOf(v, pvar->domain);
    auto excluded = [&](const Substitution& candidate) {
      return std::any_of(pending.begin() + static_cast<std::ptrdiff_t>(i), pending.end(),
                         [&](const Substitution& later) { return later == candidate; });
    };
    if (std::all_of(candidates.begin(), candidates.end(), excluded)) return false;
    std::vector<Substitution> rest;
    for (std::size_t k = i + 1; k < pending.size(); ++k)
      if (std::find(candidates.begin(), candidates.end(), pending[k]) == candidates.end())
        rest.push_back(pending[k]);
    pending = std::move(rest);
    i = 0;
  }
  return true;
}

// The possibility after the second stage, or nothing.
std::optional<Possibility> pvarDiseqs(const State& st, const Possibility& p) {
  std::vector<Substitution> normalForms;
  normalForms.reserve(p.pTaus.size());
  for (const Substitution& tau : p.pTaus) {
    std::vector<Equation> eqs;
    for (auto& [left, right] : substitutionEqs(tau))
      eqs.emplace_back(substitute(p.pSigma, left), substitute(p.pSigma, right));
    std::optional<Substitution> unifier = unifierOfEqs(st, eqs, Substitution{});
    if (!unifier) {
      normalForms.emplace_back();  // can never hold: a placeholder, dropped below
      continue;
    }
    if (unifier->empty()) return std::nullopt;  // holds already
    normalForms.push_back(std::move(*unifier));
  }
  if (!domainDiseqsHold(st, List<Substitution>(normalForms))) return std::nullopt;
  std::vector<Substitution> kept;
  for (Substitution& tau : normalForms)
    if (!tau.empty()) kept.push_back(std::move(tau));
  if (!privacyConstraintsSatisfiable(st, p.pSigma, kept)) return std::nullopt;
  Possibility rewritten = p;
  rewritten.pTaus = List<Substitution>(std::move(kept));
  return rewritten;
}

// The intruder variables of the equations of `d` that `d` does not bind, in
// order of first occurrence. Every variable's kind is looked up once, so an
// unknown one stops the run as `ivars` would. A disequality has few distinct
// variables: a plain list finds them faster than a hash set.
std::vector<Id> freeIvars(const State& st, const Disequality& d) {
  const auto& [bound, eqs] = d;
  std::vector<Id> occurrences;
  for (const auto& [left, right] : eqs) {
    for (const Term* side : {&left, &right}) {
      std::vector<Id> more = vars(*side);
      occurrences.insert(occurrences.end(), more.begin(), more.end());
    }
  }
  std::vector<Id> known;
  std::vector<Id> free;
  for (Id x : occurrences) {
    if (std::find(known.begin(), known.end(), x) != known.end()) continue;
    known.push_back(x);
    if (std::holds_alternative<Ivar>(findOrFail(st.symTab, x)) &&
        std::find(bound.begin(), bound.end(), x) == bound.end())
      free.push_back(x);
  }
  return free;
}

std::vector<Equation> substitutedEqs(const Substitution& theta, const std::vector<std::pair<Term, Term>>& eqs) {
  std::vector<Equation> out;
  out.reserve(eqs.size());
  for (const auto& [left, right] : eqs) out.emplace_back(substitute(theta, left), substitute(theta, right));
  return out;
}

std::pair<std::vector<Equation>, State> canonicalEquations(const State& st, const Disequality& d) {
  State current = st;
  Substitution theta;
  for (Id x : freeIvars(st, d)) {
    Alternative<std::pair<Id, Term>> named = canonic(x)(current)[0];
    theta = theta.insert(named.first.first, named.first.second);
    current = std::move(named.second);
  }
  return {substitutedEqs(theta, d.second), std::move(current)};
}

// Whether the equations have no unifier once the free intruder variables are
// read as distinct fresh constants. The constants are the ones
// `canonicalEquations` would register, but unification looks only the kinds
// of variables up and compares constants by id, and no constant of the state
// (none in a domain either) has an id from `counter` on; so the state without
// them answers the same, and nothing is registered for a state thrown away.
bool disequalityHolds(const State& st, const Substitution& sigma, const Disequality& d) {
  std::vector<std::pair<Term, Term>> applied;
  applied.reserve(d.second.size());
  for (const auto& [left, right] : d.second)
    applied.emplace_back(substitute(sigma, left), substitute(sigma, right));
  Disequality instantiated{d.first, std::move(applied)};
  Substitution theta;
  Id next = st.counter;
  for (Id x : freeIvars(st, instantiated)) theta = theta.insert(x, Comp(next++, {}));
  return !unifierOfEqs(st, substitutedEqs(theta, instantiated.second), Substitution{});
}

std::optional<Possibility> disequalitiesHold(const State& st, const Substitution& sigma,
                                             const Possibility& p) {
  if (!disequalitiesHoldUnder(st, sigma, p)) return std::nullopt;
  return substitutePossibility(st, sigma, p);
}


// ---------------------------------------------------------------------------
// Satisfiability of the privacy constraints over the finite domains
// ---------------------------------------------------------------------------

// One binding of an exclusion read as an equation: variable `left` equals
// variable `right` (rightIsVar) or the constant numbered `right`. Variables
// index `DomainProblem::domains`; constants are numbered from 0 in the order
// the problem meets them.
struct DomainEquation {
  std::size_t left;
  bool rightIsVar;
  std::size_t right;
};
using DomainExclusion = std::vector<DomainEquation>;

// The variables that the exclusions mention, each with the numbers of the
// constants it may still take, and the exclusions over them.
struct DomainProblem {
  std::vector<std::vector<std::size_t>> domains;
  std::vector<DomainExclusion> exclusions;
  std::size_t constants = 0;
};

const std::vector<Id>* pvarDomain(const State& st, Id v) {
  const auto* pvar = std::get_if<Pvar>(&findOrFail(st.symTab, v));
  return pvar ? &pvar->domain : nullptr;
}

// The constants of `domain` that `allowed` also holds, in `domain` order.
std::vector<Id> intersect(const std::vector<Id>& domain, const std::vector<Id>& allowed) {
  std::vector<Id> out;
  for (Id c : domain)
    if (std::find(allowed.begin(), allowed.end(), c) != allowed.end()) out.push_back(c);
  return out;
}

// A variable that `sigma` binds to another variable takes the value of the
// end of its chain, so that end may only take constants of both domains.
// The narrowed domains of those ends; nothing when one of them is empty.
std::optional<std::unordered_map<Id, std::vector<Id>>> narrowedDomains(const State& st,
                                                                        const Substitution& sigma) {
  std::unordered_map<Id, std::vector<Id>> narrowed;
  for (const auto& entry : sigma) {
    const std::vector<Id>* own = pvarDomain(st, entry.key);
    if (!own) continue;
    Term end = expand(sigma, Var(entry.key));
    if (!end.isVar()) continue;
    const std::vector<Id>* endDomain = pvarDomain(st, end.id());
    if (!endDomain) continue;
    auto at = narrowed.try_emplace(end.id(), *endDomain).first;
    at->second = intersect(at->second, *own);
    if (at->second.empty()) return std::nullopt;
  }
  return narrowed;
}

// An exclusion whose bindings relate privacy variables and constants.
// Exclusions that can never hold (a binding to a composed term) constrain
// nothing, and those over other kinds of variables are left out, which can
// only keep a possibility: neither is taken.
bool overPrivacyVariables(const State& st, const Substitution& tau) {
  if (tau.empty()) return false;
  for (const auto& binding : tau) {
    const Term& right = entryValue(binding);
    if (!pvarDomain(st, binding.key)) return false;
    if (right.isComp() ? !right.args().empty() : !pvarDomain(st, right.id())) return false;
  }
  return true;
}

DomainProblem domainProblem(const State& st, const std::unordered_map<Id, std::vector<Id>>& narrowed,
                            const std::vector<Substitution>& exclusions) {
  DomainProblem problem;
  std::unordered_map<Id, std::size_t> constantNumber;
  auto number = [&](Id c) { return constantNumber.try_emplace(c, constantNumber.size()).first->second; };
  std::unordered_map<Id, std::size_t> indexOf;
  auto index = [&](Id v) {
    auto [at, added] = indexOf.try_emplace(v, problem.domains.size());
    if (added) {
      auto shrunk = narrowed.find(v);
      const std::vector<Id>& domain = shrunk != narrowed.end() ? shrunk->second : *pvarDomain(st, v);
      std::vector<std::size_t> numbers;
      for (Id c : domain) numbers.push_back(number(c));
      problem.domains.push_back(std::move(numbers));
    }
    return at->second;
  };
  for (const Substitution& tau : exclusions) {
    if (!overPrivacyVariables(st, tau)) continue;
    DomainExclusion exclusion;
    for (const auto& binding : tau) {
      const Term& right = entryValue(binding);
      std::size_t left = index(binding.key);
      if (right.isComp())
        exclusion.push_back(DomainEquation{left, false, number(right.id())});
      else
        exclusion.push_back(DomainEquation{left, true, index(right.id())});
    }
    problem.exclusions.push_back(std::move(exclusion));
  }
  problem.constants = constantNumber.size();
  return problem;
}

// The variables of an exclusion, each once.
std::vector<std::size_t> variablesOf(const DomainExclusion& exclusion) {
  std::vector<std::size_t> out;
  auto add = [&](std::size_t v) {
    if (std::find(out.begin(), out.end(), v) == out.end()) out.push_back(v);
  };
  for (const DomainEquation& eq : exclusion) {
    add(eq.left);
    if (eq.rightIsVar) add(eq.right);
  }
  return out;
}

std::size_t findRoot(std::vector<std::size_t>& parent, std::size_t v) {
  while (parent[v] != v) v = parent[v] = parent[parent[v]];
  return v;
}

// The search over the domains
//
// Backtracking over one group of linked variables at a time, the variable
// with the fewest values left first. After each value it checks forward:
// an exclusion whose bindings all hold but one that names a variable still
// open forbids that variable the one value that would complete it. A set of
// variables that one-binding exclusions keep pairwise apart needs as many
// different values as it has open members (the pigeonhole test). Each rule
// removes only values that no solution below the current choices takes, so
// a search that runs out of values has shown that no solution exists.

constexpr std::size_t noValue = std::numeric_limits<std::size_t>::max();

// What the search reads of the exclusions of two or more variables: those
// that mention each variable, and which pairs of variables one-binding
// exclusions keep apart (by variable, both ways).
struct DomainLinks {
  std::vector<std::vector<const DomainExclusion*>> exclusionsOf;
  std::vector<std::vector<char>> apart;
};

// One group of linked variables, and the sets of them kept pairwise apart.
struct DomainGroup {
  std::vector<std::size_t> members;
  std::vector<std::vector<std::size_t>> apartSets;
};

// The mutable part of the search: for each variable, which constants it may
// still take (`allowed`, by constant number) and how many (`left`), its
// value or noValue; the removals since the start, to be undone on the way
// back; and a marking of constants, stamped anew for each pigeonhole test.
struct DomainSearchState {
  std::vector<std::vector<char>> allowed;
  std::vector<std::size_t> left;
  std::vector<std::size_t> value;
  std::vector<std::pair<std::size_t, std::size_t>> removed;
  std::vector<std::size_t> seenAt;
  std::size_t stamp = 0;
};

DomainSearchState searchStart(const DomainProblem& problem) {
  std::size_t n = problem.domains.size();
  DomainSearchState s{std::vector<std::vector<char>>(n, std::vector<char>(problem.constants, 0)),
                      std::vector<std::size_t>(n, 0),
                      std::vector<std::size_t>(n, noValue),
                      {},
                      std::vector<std::size_t>(problem.constants, 0)};
  for (std::size_t v = 0; v < n; ++v)
    for (std::size_t c : problem.domains[v])
      if (!s.allowed[v][c]) {
        s.allowed[v][c] = 1;
        ++s.left[v];
      }
  return s;
}

void removeValue(DomainSearchState& s, std::size_t v, std::size_t c) {
  if (!s.allowed[v][c]) return;
  s.allowed[v][c] = 0;
  --s.left[v];
  s.removed.emplace_back(v, c);
}

void undoRemovals(DomainSearchState& s, std::size_t mark) {
  while (s.removed.size() > mark) {
    auto [v, c] = s.removed.back();
    s.removed.pop_back();
    s.allowed[v][c] = 1;
    ++s.left[v];
  }
}

enum class BindingStatus { Holds, Fails, Open };

BindingStatus bindingStatus(const DomainEquation& eq, const DomainSearchState& s) {
  std::size_t left = s.value[eq.left];
  std::size_t right = eq.rightIsVar ? s.value[eq.right] : eq.right;
  if (left == noValue || right == noValue) return BindingStatus::Open;
  return left == right ? BindingStatus::Holds : BindingStatus::Fails;
}

// The binding left open in an exclusion whose other bindings all hold: the
// value that would make it hold goes from its open variable. Nothing goes
// while both of its variables are open. False when that variable has no
// value left.
bool forbidLastBinding(const DomainEquation& eq, DomainSearchState& s) {
  std::size_t target = eq.left;
  std::size_t forbidden = eq.right;
  if (eq.rightIsVar) {
    if (s.value[eq.left] != noValue) {
      target = eq.right;
      forbidden = s.value[eq.left];
    } else if (s.value[eq.right] != noValue) {
      forbidden = s.value[eq.right];
    } else {
      return true;
    }
  }
  removeValue(s, target, forbidden);
  return s.left[target] > 0;
}

// Forward check after `v` has taken its value. False when an exclusion of v
// now holds or leaves some variable without a value.
bool forwardCheck(const std::vector<const DomainExclusion*>& exclusionsOfV, DomainSearchState& s) {
  for (const DomainExclusion* exclusion : exclusionsOfV) {
    const DomainEquation* open = nullptr;
    std::size_t openCount = 0;
    bool fails = false;
    for (const DomainEquation& eq : *exclusion) {
      BindingStatus status = bindingStatus(eq, s);
      if (status == BindingStatus::Fails) {
        fails = true;
        break;
      }
      if (status == BindingStatus::Open && ++openCount == 1) open = &eq;
    }
    if (fails || openCount > 1) continue;
    if (openCount == 0 || !forbidLastBinding(*open, s)) return false;
  }
  return true;
}

// An exclusion of the one variable v forbids v every value under which all
// its bindings hold.
void forbidCompletingValues(const DomainExclusion& exclusion, std::size_t v, DomainSearchState& s) {
  for (std::size_t c = 0; c < s.allowed[v].size(); ++c) {
    s.value[v] = c;
    if (std::all_of(exclusion.begin(), exclusion.end(),
                    [&](const DomainEquation& eq) { return bindingStatus(eq, s) == BindingStatus::Holds; }))
      removeValue(s, v, c);
  }
  s.value[v] = noValue;
}

// Whether the open members of a set of pairwise apart variables have at
// least as many values left among them as there are open members. The
// values are gathered only when no member alone has enough.
bool pigeonholeFits(const std::vector<std::size_t>& set, DomainSearchState& s) {
  std::size_t open = 0, widest = 0;
  for (std::size_t v : set)
    if (s.value[v] == noValue) {
      ++open;
      widest = std::max(widest, s.left[v]);
    }
  if (widest >= open) return true;
  ++s.stamp;
  std::size_t values = 0;
  for (std::size_t v : set) {
    if (s.value[v] != noValue) continue;
    for (std::size_t c = 0; c < s.allowed[v].size(); ++c)
      if (s.allowed[v][c] && s.seenAt[c] != s.stamp) {
        s.seenAt[c] = s.stamp;
        if (++values >= open) return true;
      }
  }
  return false;
}

bool pigeonholesFit(const DomainGroup& group, DomainSearchState& s) {
  return std::all_of(group.apartSets.begin(), group.apartSets.end(),
                     [&](const std::vector<std::size_t>& set) { return pigeonholeFits(set, s); });
}

// The open member with the fewest values left, on a tie the one with the
// most exclusions, then the first; noValue when every member has a value.
std::size_t mostConstrained(const DomainLinks& links, const DomainGroup& group, const DomainSearchState& s) {
  const auto& exclusionsOf = links.exclusionsOf;
  std::size_t best = noValue;
  for (std::size_t v : group.members) {
    if (s.value[v] != noValue) continue;
    if (best == noValue || s.left[v] < s.left[best] ||
        (s.left[v] == s.left[best] && exclusionsOf[v].size() > exclusionsOf[best].size()))
      best = v;
  }
  return best;
}

// Sets of the group's variables that are pairwise apart: from each member,
// greedily, every member apart from all taken so far, in member order. Each
// set once, and only sets of two or more.
std::vector<std::vector<std::size_t>> pairwiseApart(const DomainLinks& links,
                                                    const std::vector<std::size_t>& members) {
  std::vector<std::vector<std::size_t>> sets;
  for (std::size_t start : members) {
    std::vector<std::size_t> set{start};
    for (std::size_t v : members)
      if (std::all_of(set.begin(), set.end(), [&](std::size_t u) { return links.apart[u][v]; }))
        set.push_back(v);
    std::sort(set.begin(), set.end());
    if (set.size() > 1 && std::find(sets.begin(), sets.end(), set) == sets.end()) sets.push_back(std::move(set));
  }
  return sets;
}

// One group's search, trying at most `budget` values (the count goes down
// by the values tried). Undecided when it needs more.
DomainVerdict searchGroup(const DomainLinks& links, const DomainGroup& group, DomainSearchState& s,
                          std::size_t& budget) {
  if (!pigeonholesFit(group, s)) return DomainVerdict::Unsatisfiable;
  struct Choice {
    std::size_t variable;
    std::size_t nextValue;
    std::size_t removedMark;
  };
  std::vector<Choice> choices{{mostConstrained(links, group, s), 0, s.removed.size()}};
  while (!choices.empty()) {
    Choice& choice = choices.back();
    undoRemovals(s, choice.removedMark);
    s.value[choice.variable] = noValue;
    const std::vector<char>& allowed = s.allowed[choice.variable];
    std::size_t c = choice.nextValue;
    while (c < allowed.size() && !allowed[c]) ++c;
    if (c == allowed.size()) {
      choices.pop_back();
      continue;
    }
    if (budget == 0) return DomainVerdict::Undecided;
    --budget;
    choice.nextValue = c + 1;
    s.value[choice.variable] = c;
    if (!forwardCheck(links.exclusionsOf[choice.variable], s) || !pigeonholesFit(group, s)) continue;
    std::size_t next = mostConstrained(links, group, s);
    if (next == noValue) return DomainVerdict::Satisfiable;
    choices.push_back(Choice{next, 0, s.removed.size()});
  }
  return DomainVerdict::Unsatisfiable;
}

// An exclusion of one variable removes values from its domain at once; the
// others become the links of the search.
DomainLinks domainLinks(const DomainProblem& problem, DomainSearchState& s) {
  std::size_t n = problem.domains.size();
  DomainLinks links{std::vector<std::vector<const DomainExclusion*>>(n),
                    std::vector<std::vector<char>>(n, std::vector<char>(n, 0))};
  for (const DomainExclusion& exclusion : problem.exclusions) {
    std::vector<std::size_t> own = variablesOf(exclusion);
    if (own.size() == 1) {
      forbidCompletingValues(exclusion, own.front(), s);
      continue;
    }
    for (std::size_t v : own) links.exclusionsOf[v].push_back(&exclusion);
    if (exclusion.size() == 1) {
      links.apart[own[0]][own[1]] = 1;
      links.apart[own[1]][own[0]] = 1;
    }
  }
  return links;
}

// The linked variables in groups, each group in variable order, the groups
// in the order of their first variable.
std::vector<DomainGroup> domainGroups(const DomainLinks& links) {
  std::size_t n = links.exclusionsOf.size();
  std::vector<std::size_t> parent(n);
  for (std::size_t v = 0; v < n; ++v) parent[v] = v;
  for (std::size_t v = 0; v < n; ++v)
    for (const DomainExclusion* exclusion : links.exclusionsOf[v])
      parent[findRoot(parent, v)] = findRoot(parent, exclusion->front().left);
  std::vector<std::vector<std::size_t>> membersOf(n);
  for (std::size_t v = 0; v < n; ++v)
    if (!links.exclusionsOf[v].empty()) membersOf[findRoot(parent, v)].push_back(v);
  std::vector<DomainGroup> groups;
  for (std::vector<std::size_t>& members : membersOf)
    if (!members.empty()) groups.push_back(DomainGroup{std::move(members), {}});
  std::sort(groups.begin(), groups.end(),
            [](const DomainGroup& a, const DomainGroup& b) { return a.members.front() < b.members.front(); });
  for (DomainGroup& group : groups) group.apartSets = pairwiseApart(links, group.members);
  return groups;
}

// Every group searched on its own, all within one budget; a group that
// fails decides, whatever the others say.
DomainSearch domainProblemSearch(const DomainProblem& problem, std::size_t budget) {
  DomainSearchState s = searchStart(problem);
  DomainLinks links = domainLinks(problem, s);
  if (std::find(s.left.begin(), s.left.end(), 0) != s.left.end()) return {DomainVerdict::Unsatisfiable, 0};
  std::size_t remaining = budget;
  DomainVerdict verdict = DomainVerdict::Satisfiable;
  for (const DomainGroup& group : domainGroups(links)) {
    DomainVerdict found = searchGroup(links, group, s, remaining);
    if (found == DomainVerdict::Unsatisfiable) return {found, budget - remaining};
    if (found == DomainVerdict::Undecided) verdict = found;
  }
  return {verdict, budget - remaining};
}

template <class T>
Alternatives<T> fromOptional(std::optional<T> value, const State& st) {
  if (!value) return none<T>();
  return one(std::move(*value), st);
}

}  // namespace

// ---------------------------------------------------------------------------
// Frames and recipes
// ---------------------------------------------------------------------------

std::optional<Split> splitFirstNonSimple(const State& st, const Flic& flic) {
  std::size_t i = firstNonSimple(st, flic);
  if (i == flic.size()) return std::nullopt;
  return splitAt(flic, i);
}

Split splitSend(const Flic& flic, Id r) {
  for (std::size_t i = 0; i < flic.size(); ++i) {
    const Snd* send = std::get_if<Snd>(&flic[i]);
    if (send && send->recipeVar == r) return splitAt(flic, i);
  }
  fatal("LazyIntruder.splitSend");
}

Id findRepeat(const Flic& flic, Id x) {
  for (const Mapping& entry : flic) {
    const Snd* send = std::get_if<Snd>(&entry);
    if (!send) continue;
    // The prefix of a split sends only variables.
    if (!send->message.isVar()) fatal("LazyIntruder.findRepeat");
    if (send->message.id() == x) return send->recipeVar;
  }
  fatal("LazyIntruder.findRepeat");
}

std::strong_ordering compareRvars(const Flic& flic, Id a, Id b) {
  for (const Mapping& entry : flic) {
    const Snd* send = std::get_if<Snd>(&entry);
    if (!send) continue;
    if (send->recipeVar == a) return std::strong_ordering::less;
    if (send->recipeVar == b) return std::strong_ordering::greater;
  }
  fatal("LazyIntruder.compareRvars");
}

std::vector<Id> dom(const Flic& flic) {
  std::vector<Id> out;
  for (const Mapping& entry : flic)
    if (const Rcv* received = std::get_if<Rcv>(&entry)) out.push_back(received->label);
  return out;
}

std::vector<Id> rvars(const Flic& flic) {
  std::vector<Id> out;
  for (const Mapping& entry : flic)
    if (const Snd* send = std::get_if<Snd>(&entry)) out.push_back(send->recipeVar);
  return out;
}

Substitution flicSubstitution(const Flic& flic) {
  Substitution out;
  std::vector<Mapping> entries = flic.toVector();
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (const Rcv* received = std::get_if<Rcv>(&*it))
      out = insertWithError(received->label, received->message, out);
    else {
      const Snd& send = std::get<Snd>(*it);
      out = insertWithError(send.recipeVar, send.message, out);
    }
  }
  return out;
}

Term cook(const Flic& flic, const Term& recipe) {
  if (std::optional<Term> direct = cookDirect(flic, recipe)) return *direct;
  return cookWith(flicSubstitution(flic), labelSet(flic), recipe);
}

bool isSimple(const State& st, const Flic& flic) { return !splitFirstNonSimple(st, flic); }

bool isPublic(const State& st, Id f) {
  return std::find(st.public_.begin(), st.public_.end(), f) != st.public_.end();
}

// ---------------------------------------------------------------------------
// Lazy-intruder solver
// ---------------------------------------------------------------------------

MState<RecipeMap> solve(Flic flic, Substitution sigma) {
  return [flic = std::move(flic), sigma = std::move(sigma)](const State& st) {
    Flic applied = substituteFlic(sigma, flic);
    auto start = [applied, sigma, st] { return searchOver(RecipeMap{}, applied, sigma, st); };
    return mapLazy(searchFrom(start, st), [](const Alternative<Search>& a) {
      return Alternative<RecipeMap>{a.first.rho, a.second};
    });
  };
}

struct PreparedFrameCache {
  std::shared_ptr<const SharedPart> part;
  // Every id of the frame with the number of its entries and the message of
  // its last `Rcv`.
  std::optional<std::unordered_map<Id, std::pair<std::size_t, const Term*>>> labels;
};

PreparedFrame prepareFrame(Flic frame) {
  return PreparedFrame{std::move(frame), std::make_shared<PreparedFrameCache>()};
}

Term preparedMessage(const PreparedFrame& prepared, Id label) {
  auto& labels = prepared.cache->labels;
  if (!labels) {
    labels.emplace();
    for (const Mapping& entry : prepared.frame) {
      const Rcv* received = std::get_if<Rcv>(&entry);
      auto& [count, message] = (*labels)[received ? received->label : std::get<Snd>(entry).recipeVar];
      ++count;
      if (received) message = &received->message;
    }
  }
  auto found = labels->find(label);
  if (found != labels->end() && found->second.first == 1 && found->second.second) return *found->second.second;
  return cook(prepared.frame, Comp(label, {}));
}

MState<RecipeMap> solveAppended(PreparedFrame prepared, Mapping appended) {
  return [prepared = std::move(prepared), appended = std::move(appended)](const State& st) {
    auto start = [prepared, appended, st] {
      std::shared_ptr<const SharedPart>& part = prepared.cache->part;
      if (!part) part = sharedPart(prepared.frame, firstNonSimple(st, prepared.frame));
      Search s{RecipeMap{}, Substitution{}, part, {}, 0, {}};
      s.tail.assign(prepared.frame.begin() + static_cast<std::ptrdiff_t>(part->length), prepared.frame.end());
      s.tail.push_back(appended);
      return s;
    };
    return mapLazy(searchFrom(start, st), [](const Alternative<Search>& a) {
      return Alternative<RecipeMap>{a.first.rho, a.second};
    });
  };
}

MState<Configuration> simplify(RecipeMap rho, Flic flic, Substitution sigma) {
  return [rho = std::move(rho), flic = std::move(flic), sigma = std::move(sigma)](const State& st) {
    auto start = [rho, flic, sigma, st] { return searchOver(rho, flic, sigma, st); };
    return mapLazy(searchFrom(start, st), asConfiguration);
  };
}

Alternatives<Configuration> unification(const RecipeMap& rho, const Split& split,
                                        const Substitution& sigma, const State& st) {
  return ruleOnSplit(unificationRule, rho, split, sigma, st);
}

Alternatives<Configuration> composition(const RecipeMap& rho, const Split& split,
                                        const Substitution& sigma, const State& st) {
  return ruleOnSplit(compositionRule, rho, split, sigma, st);
}

Alternatives<Configuration> guessing(const RecipeMap& rho, const Split& split,
                                     const Substitution& sigma, const State& st) {
  return ruleOnSplit(guessingRule, rho, split, sigma, st);
}

Alternatives<Configuration> repetition(const RecipeMap& rho, const Split& split,
                                       const Substitution& sigma, const State& st) {
  return ruleOnSplit(repetitionRule, rho, split, sigma, st);
}

// ---------------------------------------------------------------------------
// Consistency checks of a possibility
// ---------------------------------------------------------------------------

MState<Possibility> checkPvarEqs(Substitution sigma, Possibility p) {
  return [sigma = std::move(sigma), p = std::move(p)](const State& st) {
    return fromOptional(pvarEqs(st, sigma, p), st);
  };
}

MState<Possibility> checkPvarDiseqs(Possibility p) {
  return [p = std::move(p)](const State& st) { return fromOptional(pvarDiseqs(st, p), st); };
}

MState<Possibility> checkPvars(Substitution sigma, Possibility p) {
  return [sigma = std::move(sigma), p = std::move(p)](const State& st) {
    std::optional<Possibility> first = pvarEqs(st, sigma, p);
    if (!first) return none<Possibility>();
    return fromOptional(pvarDiseqs(st, *first), st);
  };
}

MState<Possibility> checkConstraints(Substitution sigma, Possibility p) {
  return [sigma = std::move(sigma), p = std::move(p)](const State& st) {
    std::optional<Possibility> first = pvarEqs(st, sigma, p);
    if (!first) return none<Possibility>();
    std::optional<Possibility> second = pvarDiseqs(st, *first);
    if (!second) return none<Possibility>();
    return fromOptional(disequalitiesHold(st, sigma, *second), st);
  };
}

bool privacyConstraintsSatisfiable(const State& st, const Substitution& sigma,
                                   const std::vector<Substitution>& exclusions) {
  return searchPrivacyConstraints(st, sigma, exclusions, domainSearchBudget).verdict !=
         DomainVerdict::Unsatisfiable;
}

DomainSearch searchPrivacyConstraints(const State& st, const Substitution& sigma,
                                      const std::vector<Substitution>& exclusions, std::size_t budget) {
  std::optional<std::unordered_map<Id, std::vector<Id>>> narrowed = narrowedDomains(st, sigma);
  if (!narrowed) return {DomainVerdict::Unsatisfiable, 0};
  if (exclusions.empty()) return {DomainVerdict::Satisfiable, 0};
  return domainProblemSearch(domainProblem(st, *narrowed, exclusions), budget);
}

MState<Unit> checkDomainDiseqs(List<Substitution> exclusions) {
  return [exclusions = std::move(exclusions)](const State& st) {
    if (!domainDiseqsHold(st, exclusions)) return none<Unit>();
    return one(Unit{}, st);
  };
}

MState<Possibility> checkDisequalities(Substitution sigma, Possibility p) {
  return [sigma = std::move(sigma), p = std::move(p)](const State& st) {
    return fromOptional(disequalitiesHold(st, sigma, p), st);
  };
}

bool disequalitiesHoldUnder(const State& st, const Substitution& sigma, const Possibility& p) {
  for (const Disequality& d : p.pDiseqs)
    if (!disequalityHolds(st, sigma, d)) return false;
  return true;
}

MState<Unit> checkDisequality(Substitution sigma, Disequality d) {
  return [sigma = std::move(sigma), d = std::move(d)](const State& st) {
    if (!disequalityHolds(st, sigma, d)) return none<Unit>();
    return one(Unit{}, st);
  };
}

MState<std::vector<Equation>> canonicDiseq(Disequality d) {
  return [d = std::move(d)](const State& st) {
    auto [eqs, withConstants] = canonicalEquations(st, d);
    return Alternatives<std::vector<Equation>>::single({std::move(eqs), std::move(withConstants)});
  };
}

MState<std::pair<Id, Term>> canonic(Id x) {
  return bind(freshConst(), [x](const Id& c) { return pure(std::pair<Id, Term>{x, Comp(c, {})}); });
}

// ---------------------------------------------------------------------------
// Recipe transfer
// ---------------------------------------------------------------------------

std::pair<Flic, Substitution> applyOneFlic(Id r, const Term& recipe, const FreshPairs& pairs,
                                           const Flic& flic) {
  Split split = splitSend(flic, r);
  const Term& sent = std::get<Snd>(split.entry).message;
  if (!sent.isVar()) fatal("LazyIntruder.applyOneFlic");
  std::vector<Id> knownList = rvars(flic);
  std::vector<Id> mentionedList = vars(recipe);
  std::unordered_set<Id> known(knownList.begin(), knownList.end());
  std::unordered_set<Id> mentioned(mentionedList.begin(), mentionedList.end());
  std::vector<Mapping> newEntries;
  for (const auto& [recipeVar, ivar] : pairs)
    if (mentioned.count(recipeVar) && !known.count(recipeVar)) newEntries.push_back(Snd{recipeVar, Var(ivar)});
  Flic prefix = joined(split.prefix, newEntries, Flic{});
  Substitution sigma = Substitution{}.insert(sent.id(), cook(prefix, recipe));
  Flic rest = substituteFlic(sigma, split.rest);
  return {joined(prefix, {}, rest), std::move(sigma)};
}

std::pair<Flic, Substitution> applyRhoFlic(const RecipeMap& rho, const FreshPairs& pairs,
                                           const Flic& flic) {
  // The keys with a `Snd` in the frame, in frame order.
  std::vector<Id> keys;
  for (Id r : rvars(flic))
    if (rho.contains(r)) keys.push_back(r);
  Flic current = flic;
  Substitution bindings;
  for (Id k : keys) {
    auto [next, single] = applyOneFlic(k, substitute(rho, Var(k)), pairs, current);
    for (const auto& entry : single) bindings = bindings.insert(entry.key, entry.value);
    current = std::move(next);
  }
  return {std::move(current), std::move(bindings)};
}

MState<Possibility> applyRhoPossibility(RecipeMap rho, FreshPairs pairs, Possibility p) {
  return [rho = std::move(rho), pairs = std::move(pairs), p = std::move(p)](const State& st) {
    auto [flic, sigma] = applyRhoFlic(rho, pairs, p.pFlic);
    Possibility resolved = p;
    resolved.pFlic = std::move(flic);
    return fromOptional(disequalitiesHold(st, sigma, resolved), st);
  };
}

MState<Unit> applyRho(RecipeMap rho) {
  return [rho = std::move(rho)](const State& st) {
    if (st.possibilities.empty()) return none<Unit>();
    std::vector<Id> knownList = rvars(st.possibilities.front().pFlic);
    std::unordered_set<Id> seen(knownList.begin(), knownList.end());
    std::vector<Id> open;
    for (const auto& entry : rho)
      for (Id v : vars(substitute(rho, Var(entry.key))))
        if (seen.insert(v).second) open.push_back(v);
    State current = st;
    FreshPairs pairs;
    for (Id v : open) {
      Alternative<Id> fresh = freshIvar()(current)[0];
      pairs.emplace_back(v, fresh.first);
      current = std::move(fresh.second);
    }
    std::vector<Possibility> resolved;
    resolved.reserve(st.possibilities.size());
    for (const Possibility& p : st.possibilities) {
      Alternatives<Possibility> checked = applyRhoPossibility(rho, pairs, p)(current);
      if (!checked.has(0)) return none<Unit>();
      resolved.push_back(checked[0].first);
      current = checked[0].second;
    }
    current.possibilities = List<Possibility>(std::move(resolved));
    return one(Unit{}, current);
  };
}

MState<Unit> updateRho(Id r, Term recipe) {
  return [r, recipe = std::move(recipe)](const State& st) {
    State next = st;
    next.stRho = insertWithError(r, recipe, st.stRho);
    return one(Unit{}, next);
  };
}

}  // namespace tarvik
