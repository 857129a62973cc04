/*
 * Implements the analysis state and the operations that read or rewrite it. State actions take a
 * state and return alternatives, each a result paired with its successor state. Terms, formulas
 * and processes are rewritten by explicit-stack walks that keep unchanged nodes, and a
 * `Substituter` remembers results across all the terms given to it. Process and possibility
 * substitution combines two such objects: one for the whole substitution and one, built on demand,
 * for what `partitionSub` leaves after taking out the `Pvar` bindings. The formula builders and
 * the diagnostic texts only read their input.
 */
#include "model/State.h"

#include <cstdio>
#include <iostream>
#include <unordered_map>

namespace tarvik {

// ---------------------------------------------------------------------------
// Fatal errors
// ---------------------------------------------------------------------------

void fatal(std::string message) { throw Fatal{std::move(message)}; }

// Flushes both standard output buffers before writing the message, so earlier output is not
// overtaken by it. The emptiness test must come first, since `back()` may not be called on an
// empty string. The result is 1 whatever the message was.
int reportFatal(const Fatal& error) {
  std::cout.flush();
  std::fflush(stdout);
  std::cerr << error.message;
  if (error.message.empty() || error.message.back() != '\n') std::cerr << '\n';
  std::cerr.flush();
  return 1;
}

// ---------------------------------------------------------------------------
// Terms
// ---------------------------------------------------------------------------

Term Var(Id id) { return Term::var(id); }
Term Comp(Id head, std::vector<Term> args) { return Term::comp(head, std::move(args)); }
MarkTerm Var(Mark mark) { return MarkTerm::var(mark); }
MarkTerm Comp(Mark head, std::vector<MarkTerm> args) { return MarkTerm::comp(head, std::move(args)); }
NameTerm Var(std::string name) { return NameTerm::var(std::move(name)); }
NameTerm Comp(std::string head, std::vector<NameTerm> args) {
  return NameTerm::comp(std::move(head), std::move(args));
}

// Orders variables before compound terms, then by id, then by arguments from left to right. When
// one argument list is a prefix of the other, the shorter is less: f(a) comes before f(a,b),
// because the sizes are compared once a has matched a.
std::strong_ordering operator<=>(const Term& a, const Term& b) {
  // Walks both terms in step; a frame is a pair of argument lists and the
  // position reached in them.
  if (a.sameNode(b)) return std::strong_ordering::equal;
  struct Frame {
    const std::vector<Term>* left;
    const std::vector<Term>* right;
    std::size_t i;
  };
  auto compareNodes = [](const Term& x, const Term& y) -> std::strong_ordering {
    if (x.isVar() != y.isVar()) return x.isVar() ? std::strong_ordering::less : std::strong_ordering::greater;
    return x.id() <=> y.id();
  };
  std::strong_ordering top = compareNodes(a, b);
  // If the top nodes agree and `a` is a variable, `b` is the same variable, so there are no
  // arguments to walk.
  if (top != 0 || a.isVar()) return top;
  std::vector<Frame> stack{{&a.args(), &b.args(), 0}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    // Sizes are compared only when one list runs out, so an earlier difference between arguments
    // outranks a difference in length.
    if (f.i == f.left->size() || f.i == f.right->size()) {
      std::strong_ordering bySize = f.left->size() <=> f.right->size();
      if (bySize != 0) return bySize;
      stack.pop_back();
      continue;
    }
    const Term& x = (*f.left)[f.i];
    const Term& y = (*f.right)[f.i];
    // The position must advance before the push below, which may reallocate `stack` and leave `f`
    // dangling.
    ++f.i;
    // Skipping a shared node avoids walking its whole subtree when both sides hold the same one.
    if (x.sameNode(y)) continue;
    std::strong_ordering here = compareNodes(x, y);
    if (here != 0) return here;
    if (x.isComp()) stack.push_back(Frame{&x.args(), &y.args(), 0});
  }
  return std::strong_ordering::equal;
}

// ---------------------------------------------------------------------------
// States
// ---------------------------------------------------------------------------

const State& initialState() {
  // Built on the first call and shared by later ones. It starts with one possibility, the finished
  // process with formula ⊤, rather than with none; with an empty list `beta0` would give ⊥ as its
  // second formula.
  static const State empty = [] {
    State s;
    s.possibilities = List<Possibility>{Possibility{RightProcess(Nil{}), {}, {}, {}, {}, {}, Formula(Top{}), {}}};
    return s;
  }();
  return empty;
}

// ---------------------------------------------------------------------------
// Step action
// ---------------------------------------------------------------------------

MState<Unit> put(State s) {
  // The incoming state is ignored: whatever earlier actions changed is replaced by the stored `s`.
  return [s = std::move(s)](const State&) { return Alternatives<Unit>::single({Unit{}, s}); };
}

// Returns the state as the result and also passes it on unchanged.
MState<State> get() {
  return [](const State& s) { return Alternatives<State>::single({s, s}); };
}

// Builds the index from scratch, counting repeated pairs, and starts a new origin with 0 pushes.
// Two lists built separately therefore have unrelated histories even when their pairs are equal.
CheckedPairs::CheckedPairs(List<value_type> pairs)
    : pairs_(std::move(pairs)), origin_(std::make_shared<const Origin>(Origin{nullptr, 0})) {
  for (const value_type& pair : pairs_) {
    const std::size_t* copies = index_.find(pair);
    index_ = index_.insert(pair, copies ? *copies + 1 : 1);
  }
}

// Leaves this list as it is and returns a new one whose origin points back to the current origin.
// Pushing twice onto a list with origin count 0 gives counts 1 and 2, the trail that `extends`
// follows. A list without an index is indexed first, which also starts a new history.
CheckedPairs CheckedPairs::pushFront(value_type pair) const {
  if (!indexed_) return indexed().pushFront(std::move(pair));
  CheckedPairs next;
  std::size_t pushes = origin_ ? origin_->pushes + 1 : 1;
  next.origin_ = std::make_shared<const Origin>(Origin{origin_, pushes});
  const std::size_t* copies = index_.find(pair);
  // `pair` is still needed here, so it may be moved into the list only afterwards.
  next.index_ = index_.insert(pair, copies ? *copies + 1 : 1);
  next.pairs_ = pairs_.pushFront(std::move(pair));
  return next;
}

// Tells whether this list grew from `earlier` by pushes, by comparing origin nodes and not pairs.
// From count 5 against an earlier count 3 it steps back twice and then tests whether it reached
// the very same node. An `earlier` without an origin is extended only if it is empty.
bool CheckedPairs::extends(const CheckedPairs& earlier) const {
  if (!earlier.origin_) return earlier.pairs_.empty();
  const Origin* at = origin_.get();
  while (at && at->pushes > earlier.origin_->pushes) at = at->from.get();
  return at == earlier.origin_.get();
}

// Keeps the pairs but drops index and history. A non-empty result answers `contains` by scanning,
// and `extends` is false when it is passed as the earlier list.
CheckedPairs CheckedPairs::listOnly() const {
  CheckedPairs out;
  out.pairs_ = pairs_;
  // An empty list counts as indexed because the empty index already describes it.
  out.indexed_ = pairs_.empty();
  return out;
}

// A list that has to be rebuilt gets a new origin, so it no longer extends the lists it came from.
CheckedPairs CheckedPairs::indexed() const { return indexed_ ? *this : CheckedPairs(pairs_); }

// Both ways give the same answer; without an index the cost grows with the length of the list.
bool CheckedPairs::contains(Id label, const Term& recipe) const {
  if (indexed_) return index_.contains(value_type{label, recipe});
  for (const value_type& pair : pairs_)
    if (pair.first == label && pair.second == recipe) return true;
  return false;
}

// Appends to the log with one blank between messages; the first message gets no blank in front.
MState<Unit> addDebugMsg(std::string text) {
  return [text = std::move(text)](const State& s) {
    State next = s;
    next.debugMsg = s.debugMsg.empty() ? text : s.debugMsg + " " + text;
    return Alternatives<Unit>::single({Unit{}, std::move(next)});
  };
}

// ---------------------------------------------------------------------------
// Name tables and fresh names
// ---------------------------------------------------------------------------

MState<Id> lookupId(std::string name) {
  // The lookup happens when the action runs, so names registered by earlier actions are found and
  // a missing one fails only then.
  return [name = std::move(name)](const State& s) {
    return Alternatives<Id>::single({findOrFail(s.idTab, name), s});
  };
}

// Takes the current counter as the id and updates the counter and all three tables together, so
// that name, id and symbol stay in step. With counter 5 the symbol gets id 5 and the next one gets
// 6. Only `idTab` needs the insertion that reports duplicates: a name may recur, while the id
// comes from the advancing counter.
MState<Id> registerName(std::string name, Symbol symbol) {
  return [name = std::move(name), symbol = std::move(symbol)](const State& s) {
    Id id = s.counter;
    State next = s;
    next.counter = id + 1;
    next.idTab = insertWithError(name, id, s.idTab);
    next.nameTab = s.nameTab.insert(id, name);
    next.symTab = s.symTab.insert(id, symbol);
    return Alternatives<Id>::single({id, std::move(next)});
  };
}

// Builds the name from the counter value that `registerName` then uses as the id: prefix "x" at
// counter 7 gives the name "x7" with id 7. The counter has to be read inside the action, because
// it is unknown when the action is put together.
MState<Id> fresh(std::string prefix, Symbol symbol) {
  return [prefix = std::move(prefix), symbol = std::move(symbol)](const State& s) {
    return registerName(prefix + std::to_string(s.counter), symbol)(s);
  };
}

MState<Id> freshPvar(std::vector<Id> domain) { return fresh("x", Pvar{std::move(domain)}); }
// Constants and labels are both registered as `Fun{0}`, so `symTab` does not tell them apart; only
// the name prefix differs.
MState<Id> freshConst() { return fresh("n", Fun{0}); }
MState<Id> freshLabel() { return fresh("l", Fun{0}); }
MState<Id> freshIvar() { return fresh("X", Ivar{}); }
MState<Id> freshRvar() { return fresh("R", Rvar{}); }

// ---------------------------------------------------------------------------
// Term queries and substitution
// ---------------------------------------------------------------------------

namespace {

// Appends the variables of `t`, left to right, repetitions kept.
void appendVars(const Term& t, std::vector<Id>& out) {
  // Ground terms hold no variables, so whole subtrees are skipped here and in the loop below.
  if (t.ground()) return;
  std::vector<const Term*> todo{&t};
  while (!todo.empty()) {
    const Term* next = todo.back();
    todo.pop_back();
    if (next->isVar()) {
      out.push_back(next->id());
      continue;
    }
    const auto& args = next->args();
    // Arguments are pushed from right to left so that the leftmost is popped first: f(x,g(y),x)
    // gives x, y, x.
    for (auto it = args.rbegin(); it != args.rend(); ++it)
      if (!it->ground()) todo.push_back(&*it);
  }
}

// Applies one substitution to terms, following chains of bindings. Results
// of bound variables and of shared subterms are remembered for the whole
// application, so a term that is a DAG, or a chain of bindings that reuses a
// variable, costs time in proportion to its distinct nodes.
class Substituter {
 public:
  // Keeps a reference, so the substitution must outlive this object.
  explicit Substituter(const Substitution& sigma) : sigma_(sigma) {}

  // Works with two stacks: `frames` holds unfinished work and `results` the finished terms. With
  // [x->f(y),y->a], g(x) schedules x, then f(y), then y; a is ground and finishes at once, and on
  // the way back f(a) and g(f(a)) are built. Each completed visit leaves exactly one term on
  // `results`, which is how a compound frame finds its arguments.
  Term apply(const Term& t) {
    if (sigma_.empty() || t.ground()) return t;
    std::vector<Frame> frames;
    std::vector<Term> results;
    visit(t, frames, results);
    while (!frames.empty()) {
      Frame& f = frames.back();
      // A variable frame is seen twice: first to schedule its binding, then, when the binding's
      // result is on top of `results`, to record it.
      if (f.expansionOf) {
        if (!f.started) {
          // Set before `visit`, which may push a frame and invalidate `f`.
          f.started = true;
          visit(*f.term, frames, results);
          continue;
        }
        // The result is copied and stays on the stack, where the frame that asked for the variable
        // expects it.
        varMemo_[*f.expansionOf] = results.back();
        frames.pop_back();
        continue;
      }
      const std::vector<Term>& args = f.term->args();
      if (f.next < args.size()) {
        // The position advances before `visit` for the same reason: `f` may not be used once a
        // frame has been pushed. `arg` stays valid because it refers into the term and not into
        // the stack.
        const Term& arg = args[f.next++];
        visit(arg, frames, results);
        continue;
      }
      // Compares nodes and not contents, which costs one test per argument. If all arguments are
      // the old nodes, the old term is reused, so callers can detect "nothing changed" with
      // `sameNode`.
      bool changed = false;
      for (std::size_t i = 0; i < args.size() && !changed; ++i)
        changed = !results[f.base + i].sameNode(args[i]);
      Term out = *f.term;
      if (changed) {
        std::vector<Term> newArgs(std::make_move_iterator(results.begin() + static_cast<std::ptrdiff_t>(f.base)),
                                  std::make_move_iterator(results.end()));
        out = Comp(f.term->id(), std::move(newArgs));
      }
      // Removes the argument results, some of them already moved from, so that the finished term
      // takes their place.
      results.erase(results.begin() + static_cast<std::ptrdiff_t>(f.base), results.end());
      // A node with a single owner is not remembered, as it is not expected to be met again
      // through another parent.
      if (f.term->isShared()) nodeMemo_.emplace(f.term->identity(), out);
      results.push_back(std::move(out));
      frames.pop_back();
    }
    return results.back();
  }

 private:
  // One pending computation: either a compound term whose arguments are being collected or the
  // expansion of a bound variable. `base` is the size of `results` when the frame was pushed, so
  // argument i of a compound ends up at `base + i`.
  struct Frame {
    const Term* term;
    std::size_t next = 0;
    std::size_t base = 0;
    std::optional<Id> expansionOf;  // set when `term` is the binding of this variable
    bool started = false;
  };

  // Either pushes the result of `t` at once or schedules its computation.
  void visit(const Term& t, std::vector<Frame>& frames, std::vector<Term>& results) {
    if (t.ground()) {
      results.push_back(t);
      return;
    }
    if (t.isVar()) {
      Id x = t.id();
      // An unbound variable is its own result.
      const auto* entry = sigma_.findEntry(x);
      if (!entry) {
        results.push_back(t);
        return;
      }
      const Term& bound = entryValue(*entry);
      // A binding of a variable to itself counts as no binding; without this test x->x would be
      // reported as a cycle.
      if (bound.isVar() && bound.id() == x) {
        results.push_back(t);
        return;
      }
      auto known = varMemo_.find(x);
      if (known != varMemo_.end()) {
        // An empty memo means that the variable is still being expanded further down the stack, so
        // its binding leads back to itself, as with x->f(y), y->g(x). Stopping here is what makes
        // the walk end on such input.
        if (!known->second)
          fatal("substitute: the substitution is cyclic at variable " + std::to_string(x));
        results.push_back(*known->second);
        return;
      }
      // Marks the variable as in progress before its binding is visited; the cycle test above
      // relies on this mark.
      varMemo_.emplace(x, std::nullopt);
      frames.push_back(Frame{&bound, 0, results.size(), x, false});
      return;
    }
    // Only shared nodes are looked up, matching the condition under which they are stored.
    auto known = t.isShared() ? nodeMemo_.find(t.identity()) : nodeMemo_.end();
    if (known != nodeMemo_.end()) {
      results.push_back(known->second);
      return;
    }
    frames.push_back(Frame{&t, 0, results.size(), std::nullopt, false});
  }

  const Substitution& sigma_;
  std::unordered_map<Id, std::optional<Term>> varMemo_;  // empty while being computed
  // Keyed by node pointer and kept between calls of `apply`, so terms given to one `Substituter`
  // must stay alive while it is in use.
  std::unordered_map<const void*, Term> nodeMemo_;
};

// Replaces the terms of a list through `f`; the original list when nothing
// changed.
template <class T, class F>
List<T> mapList(const List<T>& list, F f) {
  // Returns before `f` is ever called, so a callback that builds something on demand does not
  // build it for an empty list.
  if (list.empty()) return list;
  std::vector<T> out;
  out.reserve(list.size());
  bool changed = false;
  for (const T& item : list) {
    out.push_back(f(item));
    // Compares by value, so a rebuilt but equal item does not count as a change and the original
    // list stays shared.
    changed = changed || !(out.back() == item);
  }
  return changed ? List<T>(std::move(out)) : list;
}

// Post-order over the formula tree with an explicit stack, every term
// replaced through `onTerm`; a node whose parts did not change is kept as it
// is.
template <class OnTerm>
Formula mapFormula(const Formula& root, OnTerm onTerm) {
  // A negation or conjunction is visited twice: first to schedule its parts, then, with `expanded`
  // set, to combine their results from `done`.
  struct Frame {
    const Formula* formula;
    bool expanded;
  };
  std::vector<Frame> todo{{&root, false}};
  std::vector<Formula> done;
  while (!todo.empty()) {
    Frame f = todo.back();
    todo.pop_back();
    const Formula& phi = *f.formula;
    if (const auto* neg = phi.as<Neg>()) {
      if (!f.expanded) {
        todo.push_back({f.formula, true});
        todo.push_back({&neg->formula, false});
        continue;
      }
      Formula inner = std::move(done.back());
      done.pop_back();
      done.push_back(inner.sameNode(neg->formula) ? phi : Formula(Neg{std::move(inner)}));
    } else if (const auto* conj = phi.as<And>()) {
      if (!f.expanded) {
        // For And(p,q) the node goes back first, then q, then p, so p is finished before q and the
        // node comes last.
        todo.push_back({f.formula, true});
        todo.push_back({&conj->right, false});
        todo.push_back({&conj->left, false});
        continue;
      }
      // The right part was finished last, so it is on top and must be taken first.
      Formula right = std::move(done.back());
      done.pop_back();
      Formula left = std::move(done.back());
      done.pop_back();
      bool same = left.sameNode(conj->left) && right.sameNode(conj->right);
      done.push_back(same ? phi : Formula(And{std::move(left), std::move(right)}));
    } else if (const auto* eq = phi.as<Equality>()) {
      Term left = onTerm(eq->left);
      Term right = onTerm(eq->right);
      bool same = left.sameNode(eq->left) && right.sameNode(eq->right);
      done.push_back(same ? phi : Formula(Equality{std::move(left), std::move(right)}));
    } else if (const auto* rel = phi.as<Relational>()) {
      std::vector<Term> args;
      args.reserve(rel->args.size());
      bool changed = false;
      for (const Term& t : rel->args) {
        args.push_back(onTerm(t));
        changed = changed || !args.back().sameNode(t);
      }
      done.push_back(changed ? Formula(Relational{rel->relation, std::move(args)}) : phi);
    } else {
      // The remaining kind of formula holds no terms and is passed through.
      done.push_back(phi);
    }
  }
  return done.back();
}

Formula substituteFormulaWith(Substituter& sub, const Formula& root) {
  return mapFormula(root, [&](const Term& t) { return sub.apply(t); });
}

// Only the message is rewritten; label, marking and recipe variable are carried over. An unchanged
// message returns the entry itself.
Mapping substituteMappingWith(Substituter& sub, const Mapping& e) {
  if (const auto* rcv = std::get_if<Rcv>(&e)) {
    Term m = sub.apply(rcv->message);
    if (m.sameNode(rcv->message)) return e;
    return Rcv{rcv->label, std::move(m), rcv->marking};
  }
  const auto& snd = std::get<Snd>(e);
  Term m = sub.apply(snd.message);
  if (m.sameNode(snd.message)) return e;
  return Snd{snd.recipeVar, std::move(m)};
}

// The cell is an id and not a term, so it is not subject to substitution.
MemoryUpdate substituteMemoryUpdateWith(Substituter& sub, const MemoryUpdate& u) {
  return MemoryUpdate{u.cell, sub.apply(u.index), sub.apply(u.value)};
}

// The quantified ids in the first part are copied as they stand, and the equations are rewritten
// without any exception for those ids.
Disequality substituteDisequalityWith(Substituter& sub, const Disequality& d) {
  std::vector<std::pair<Term, Term>> eqs;
  eqs.reserve(d.second.size());
  for (const auto& [a, b] : d.second) eqs.emplace_back(sub.apply(a), sub.apply(b));
  return Disequality{d.first, std::move(eqs)};
}

}  // namespace

std::vector<Id> vars(const Term& t) {
  std::vector<Id> out;
  appendVars(t, out);
  return out;
}

std::vector<Id> vars(const std::vector<Term>& ts) {
  std::vector<Id> out;
  for (const Term& t : ts) appendVars(t, out);
  return out;
}

// Keeps the order and the repetitions of `vars`. A variable that is missing from `symTab` stops
// the run, unlike in `getDomain`.
std::vector<Id> ivars(const State& s, const Term& t) {
  std::vector<Id> out;
  for (Id x : vars(t))
    if (std::holds_alternative<Ivar>(findOrFail(s.symTab, x))) out.push_back(x);
  return out;
}

// An empty result can mean an unregistered id, a symbol of another kind or a `Pvar` with an empty
// domain. `inDom` turns all three into ⊥.
std::vector<Id> getDomain(const State& s, Id x) {
  const Symbol* symbol = s.symTab.find(x);
  if (!symbol) return {};
  if (const auto* pvar = std::get_if<Pvar>(symbol)) return pvar->domain;
  return {};
}

Term substitute(const Substitution& sigma, const Term& t) {
  if (sigma.empty() || t.ground()) return t;
  Substituter sub(sigma);
  return sub.apply(t);
}

// `stRho` is followed through chains, so a recipe variable bound to a recipe with further bound
// variables is expanded completely.
Term getRecipe(const State& s, const Term& t) { return substitute(s.stRho, t); }

Mapping substituteMapping(const Substitution& sigma, const Mapping& e) {
  Substituter sub(sigma);
  return substituteMappingWith(sub, e);
}

// One `Substituter` serves the whole frame, so a binding used by several entries is expanded once.
Flic substituteFlic(const Substitution& sigma, const Flic& flic) {
  if (sigma.empty()) return flic;
  Substituter sub(sigma);
  return mapList(flic, [&](const Mapping& e) { return substituteMappingWith(sub, e); });
}

Formula substituteFormula(const Substitution& sigma, const Formula& f) {
  if (sigma.empty()) return f;
  Substituter sub(sigma);
  return substituteFormulaWith(sub, f);
}

// Needs no test for an empty substitution, since `apply` then returns its argument at once.
Disequality substituteDisequality(const Substitution& sigma, const Disequality& d) {
  Substituter sub(sigma);
  return substituteDisequalityWith(sub, d);
}

MemoryUpdate substituteMemoryUpdate(const Substitution& sigma, const MemoryUpdate& u) {
  Substituter sub(sigma);
  return substituteMemoryUpdateWith(sub, u);
}

Memory substituteMemory(const Substitution& sigma, const Memory& m) {
  if (sigma.empty()) return m;
  Substituter sub(sigma);
  return mapList(m, [&](const MemoryUpdate& u) { return substituteMemoryUpdateWith(sub, u); });
}

// Splits `sigma` into its `Pvar` bindings and the rest, and applies the first part to the values
// of the second. With a `Pvar` x and an `Ivar` X, [x->c,X->f(x)] becomes [x->c] and [X->f(c)]. A
// key missing from `symTab` fails.
std::pair<Substitution, Substitution> partitionSub(const State& s, const Substitution& sigma) {
  // Entries are carried over whole, so a failure entry stays a failure entry
  // and is reported only when its value is read.
  Substitution privacy;
  // The rest is collected first and rewritten in a second pass, because a `Pvar` binding may come
  // after an entry whose value mentions it. The pointers refer into `sigma`, which must stay alive
  // meanwhile.
  std::vector<const Substitution::Entry*> rest;
  for (const auto& entry : sigma) {
    if (std::holds_alternative<Pvar>(findOrFail(s.symTab, entry.key)))
      privacy = privacy.insertEntry(entry);
    else
      rest.push_back(&entry);
  }
  Substitution remainder;
  Substituter sub(privacy);
  for (const Substitution::Entry* entry : rest) {
    // Copied without touching `value`, which would otherwise be read too early.
    if (entry->failure) {
      remainder = remainder.insertEntry(*entry);
    } else {
      remainder = remainder.insertEntry(
          Substitution::Entry{entry->key, sub.apply(entry->value), nullptr});
    }
  }
  return {std::move(privacy), std::move(remainder)};
}

// True for a substitution without bindings.
bool isPriv(const State& s, const Substitution& sigma) {
  // Every key is looked up, so an unregistered one fails even after a
  // binding of another kind has been seen.
  bool onlyPrivacy = true;
  for (const auto& entry : sigma)
    onlyPrivacy = std::holds_alternative<Pvar>(findOrFail(s.symTab, entry.key)) && onlyPrivacy;
  return onlyPrivacy;
}

// ---------------------------------------------------------------------------
// Substitution in processes and possibilities
// ---------------------------------------------------------------------------

namespace {

// Rebuilds a right process bottom-up along its chain, keeping every node
// whose parts did not change. `onTerm` maps the terms, `onReleased` the
// formula of a `Release`.
template <class OnTerm, class OnReleased>
RightProcess mapRight(const RightProcess& root, OnTerm onTerm, OnReleased onReleased) {
  // The steps form a chain, so going down needs only a list of visited nodes. They are rebuilt
  // from the last one up, because a step can be made only when its successor is finished.
  std::vector<const RightProcess*> chain;
  const RightProcess* at = &root;
  for (;;) {
    if (const auto* send = at->as<Send>()) {
      chain.push_back(at);
      at = &send->next;
    } else if (const auto* write = at->as<Write>()) {
      chain.push_back(at);
      at = &write->next;
    } else if (const auto* release = at->as<Release>()) {
      chain.push_back(at);
      at = &release->next;
    } else {
      break;
    }
  }
  // The walk stopped at the end of the chain, which has nothing to map.
  RightProcess result = *at;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const RightProcess& p = **it;
    if (const auto* send = p.as<Send>()) {
      Term m = onTerm(send->message);
      // A step is kept only if both its own terms and everything after it are unchanged; one
      // change near the end rebuilds all steps before it.
      bool same = m.sameNode(send->message) && result.sameNode(send->next);
      result = same ? p : RightProcess(Send{std::move(m), std::move(result)});
    } else if (const auto* write = p.as<Write>()) {
      Term i = onTerm(write->index);
      Term v = onTerm(write->value);
      bool same = i.sameNode(write->index) && v.sameNode(write->value) && result.sameNode(write->next);
      result = same ? p : RightProcess(Write{write->cell, std::move(i), std::move(v), std::move(result)});
    } else {
      // Only the three kinds tested on the way down enter `chain`, so this must be a `Release`.
      const auto& release = *p.as<Release>();
      Formula f = onReleased(release.formula);
      bool same = f.sameNode(release.formula) && result.sameNode(release.next);
      result = same ? p : RightProcess(Release{release.mode, std::move(f), std::move(result)});
    }
  }
  return result;
}

// Rebuilds a left process bottom-up with an explicit stack. Binders stay as
// they are; `onTerm` maps the terms, `onCondition` the condition of an `If`,
// `onRight` the right process of a `New`.
template <class OnTerm, class OnCondition, class OnRight>
LeftProcess mapLeft(const LeftProcess& root, OnTerm onTerm, OnCondition onCondition, OnRight onRight) {
  struct Frame {
    const LeftProcess* process;
    bool expanded;
  };
  std::vector<Frame> todo{{&root, false}};
  std::vector<LeftProcess> done;
  auto pop = [&done] {
    LeftProcess p = std::move(done.back());
    done.pop_back();
    return p;
  };
  while (!todo.empty()) {
    Frame f = todo.back();
    todo.pop_back();
    const LeftProcess& p = *f.process;
    // A `New` is a leaf of this walk: its right process is finished by `onRight` at once, so it
    // never needs the second visit.
    if (const auto* nw = p.as<New>()) {
      RightProcess next = onRight(nw->next);
      done.push_back(next.sameNode(nw->next) ? p : LeftProcess(New{nw->names, std::move(next)}));
      continue;
    }
    if (!f.expanded) {
      // The node goes under its successors, so it is met again once their results are on `done`.
      todo.push_back({f.process, true});
      if (const auto* c = p.as<Choice>()) todo.push_back({&c->next, false});
      else if (const auto* r = p.as<Receive>()) todo.push_back({&r->next, false});
      else if (const auto* rd = p.as<Read>()) todo.push_back({&rd->next, false});
      else if (const auto* t = p.as<Try>()) {
        // The failure branch is pushed first, so the success branch is finished first; the `If`
        // branches below follow the same scheme.
        todo.push_back({&t->failure, false});
        todo.push_back({&t->success, false});
      } else if (const auto* i = p.as<If>()) {
        todo.push_back({&i->elseBranch, false});
        todo.push_back({&i->thenBranch, false});
      }
      continue;
    }
    if (const auto* c = p.as<Choice>()) {
      LeftProcess next = pop();
      done.push_back(next.sameNode(c->next) ? p
                                            : LeftProcess(Choice{c->mode, c->variable, c->domain, std::move(next)}));
    } else if (const auto* r = p.as<Receive>()) {
      LeftProcess next = pop();
      done.push_back(next.sameNode(r->next) ? p : LeftProcess(Receive{r->variable, std::move(next)}));
    } else if (const auto* rd = p.as<Read>()) {
      LeftProcess next = pop();
      Term index = onTerm(rd->index);
      bool same = next.sameNode(rd->next) && index.sameNode(rd->index);
      done.push_back(same ? p : LeftProcess(Read{rd->variable, rd->cell, std::move(index), std::move(next)}));
    } else if (const auto* t = p.as<Try>()) {
      // Taken in the reverse of the order in which the branches were finished; swapping these two
      // lines would exchange the branches.
      LeftProcess failure = pop();
      LeftProcess success = pop();
      bool changed = false;
      std::vector<Term> args;
      args.reserve(t->args.size());
      for (const Term& a : t->args) {
        args.push_back(onTerm(a));
        changed = changed || !args.back().sameNode(a);
      }
      bool same = !changed && success.sameNode(t->success) && failure.sameNode(t->failure);
      done.push_back(same ? p
                          : LeftProcess(Try{t->variable, t->destructor, std::move(args), std::move(success),
                                            std::move(failure)}));
    } else {
      // `Choice`, `Receive`, `Read` and `Try` were handled above and `New` never gets here, so
      // this must be an `If`.
      const auto& i = *p.as<If>();
      LeftProcess elseBranch = pop();
      LeftProcess thenBranch = pop();
      Formula condition = onCondition(i.condition);
      bool same = condition.sameNode(i.condition) && thenBranch.sameNode(i.thenBranch) &&
                  elseBranch.sameNode(i.elseBranch);
      done.push_back(same ? p : LeftProcess(If{std::move(condition), std::move(thenBranch), std::move(elseBranch)}));
    }
  }
  return done.back();
}

// The remainder R' of a partition, computed the first time it is needed.
class LazyRemainder {
 public:
  LazyRemainder(const State& s, const Substitution& sigma) : state_(s), sigma_(sigma) {}
  // `partitionSub` looks up each key in `symTab` and fails on an unregistered one. Deferring it
  // means that neither the work nor that failure occurs unless a released formula, a frame entry
  // or a memory update needs the remainder.
  Substituter& get() {
    if (!substituter_) {
      remainder_ = partitionSub(state_, sigma_).second;
      // The `Substituter` refers to the member `remainder_`, which therefore has to be filled
      // first. For the same reason this object is handed on by reference.
      substituter_.emplace(remainder_);
    }
    return *substituter_;
  }

 private:
  const State& state_;
  const Substitution& sigma_;
  Substitution remainder_;
  std::optional<Substituter> substituter_;
};

// Messages, indices and values get the whole substitution, a released formula only the remainder.
// With [x->c] for a `Pvar` x, a sent x becomes c, while a released formula about x still speaks of
// x.
RightProcess substituteRightWith(Substituter& whole, LazyRemainder& remainder, const RightProcess& p) {
  return mapRight(
      p, [&](const Term& t) { return whole.apply(t); },
      [&](const Formula& f) { return substituteFormulaWith(remainder.get(), f); });
}

// Conditions of an `If` get the whole substitution, unlike the released formulas in the right
// processes below them.
LeftProcess substituteLeftWith(Substituter& whole, LazyRemainder& remainder, const LeftProcess& p) {
  return mapLeft(
      p, [&](const Term& t) { return whole.apply(t); },
      [&](const Formula& f) { return substituteFormulaWith(whole, f); },
      [&](const RightProcess& r) { return substituteRightWith(whole, remainder, r); });
}

// Both memo objects are passed in, so callers can share them between the process and other parts.
Process substituteProcessWith(Substituter& whole, LazyRemainder& remainder, const Process& p) {
  if (const auto* left = std::get_if<LeftProcess>(&p)) return substituteLeftWith(whole, remainder, *left);
  return substituteRightWith(whole, remainder, std::get<RightProcess>(p));
}

}  // namespace

RightProcess substituteRightProcess(const State& s, const Substitution& sigma, const RightProcess& p) {
  Substituter whole(sigma);
  LazyRemainder remainder(s, sigma);
  return substituteRightWith(whole, remainder, p);
}

LeftProcess substituteLeftProcess(const State& s, const Substitution& sigma, const LeftProcess& p) {
  Substituter whole(sigma);
  LazyRemainder remainder(s, sigma);
  return substituteLeftWith(whole, remainder, p);
}

Process substituteProcess(const State& s, const Substitution& sigma, const Process& p) {
  Substituter whole(sigma);
  LazyRemainder remainder(s, sigma);
  return substituteProcessWith(whole, remainder, p);
}

// Replaces the single variable everywhere, released formulas included; no remainder is formed, so
// the kind of `x` does not matter.
RightProcess letInRightProcess(Id x, const Term& t, const RightProcess& p) {
  Substitution one = Substitution{}.insert(x, t);
  Substituter sub(one);
  auto onFormula = [&](const Formula& f) { return substituteFormulaWith(sub, f); };
  return mapRight(p, [&](const Term& u) { return sub.apply(u); }, onFormula);
}

// Terms, conditions and the right processes under each `New` share one `Substituter`, so `t` is
// expanded at most once.
LeftProcess letInLeftProcess(Id x, const Term& t, const LeftProcess& p) {
  Substitution one = Substitution{}.insert(x, t);
  Substituter sub(one);
  auto onTerm = [&](const Term& u) { return sub.apply(u); };
  auto onFormula = [&](const Formula& f) { return substituteFormulaWith(sub, f); };
  return mapLeft(p, onTerm, onFormula,
                 [&](const RightProcess& r) { return mapRight(r, onTerm, onFormula); });
}

// A plain function in front of `mapFormula`, a template that is local to this file.
Formula mapFormulaTerms(const Formula& f, const std::function<Term(const Term&)>& onTerm) {
  return mapFormula(f, onTerm);
}

RightProcess mapRightProcess(const RightProcess& p, const std::function<Term(const Term&)>& onTerm,
                             const std::function<Formula(const Formula&)>& onReleased) {
  return mapRight(p, onTerm, onReleased);
}

// The process, relations and disequalities get the whole substitution, with released formulas
// excepted as above. The frame and the memory get only the remainder, so `Pvar` variables stay
// visible there. `pSigma`, `pTaus` and `pAlpha` are copied unchanged.
Possibility substitutePossibility(const State& s, const Substitution& sigma, const Possibility& p) {
  if (sigma.empty()) return p;
  Substituter whole(sigma);
  LazyRemainder remainder(s, sigma);
  Possibility out = p;
  out.pProc = substituteProcessWith(whole, remainder, p.pProc);
  out.pRelations = mapList(p.pRelations, [&](const Formula& f) { return substituteFormulaWith(whole, f); });
  if (!p.pFlic.empty())
    out.pFlic = mapList(p.pFlic, [&](const Mapping& e) { return substituteMappingWith(remainder.get(), e); });
  out.pDiseqs = mapList(p.pDiseqs, [&](const Disequality& d) { return substituteDisequalityWith(whole, d); });
  if (!p.pDelta.empty())
    out.pDelta =
        mapList(p.pDelta, [&](const MemoryUpdate& u) { return substituteMemoryUpdateWith(remainder.get(), u); });
  return out;
}

// ---------------------------------------------------------------------------
// Formula builders
// ---------------------------------------------------------------------------

namespace {

const Formula& topFormula() {
  static const Formula top = Top{};
  return top;
}

// ⊥ has no node kind of its own and is represented as the negation of ⊤, so tests for it compare
// against this value.
const Formula& falseFormula() {
  static const Formula bottom = Neg{topFormula()};
  return bottom;
}

}  // namespace

// Drops ⊤, gives ⊥ as soon as one part is ⊥, and nests the others to the left: ⊤, p, q, r become
// And(And(p,q),r). No parts give ⊤ and a single part is returned as it is. Only the listed
// formulas are compared, not formulas nested inside them.
Formula conjunction(const std::vector<Formula>& fs) {
  // Pointers into `fs` avoid copying parts that may be dropped.
  std::vector<const Formula*> kept;
  for (const Formula& f : fs)
    if (!(f == topFormula())) kept.push_back(&f);
  if (kept.empty()) return topFormula();
  for (const Formula* f : kept)
    if (*f == falseFormula()) return falseFormula();
  Formula result = *kept.front();
  for (std::size_t i = 1; i < kept.size(); ++i) result = And{std::move(result), *kept[i]};
  return result;
}

// Written with negation and conjunction, as formulas have no node for it: p, q become Neg(And(Neg
// p,Neg q)). ⊥ is dropped, one ⊤ decides the result, and no parts give ⊥. A single part is
// returned without a double negation.
Formula disjunction(const std::vector<Formula>& fs) {
  std::vector<const Formula*> kept;
  for (const Formula& f : fs)
    if (!(f == falseFormula())) kept.push_back(&f);
  for (const Formula* f : kept)
    if (*f == topFormula()) return topFormula();
  if (kept.empty()) return falseFormula();
  if (kept.size() == 1) return *kept.front();
  std::vector<Formula> negated;
  negated.reserve(kept.size());
  for (const Formula* f : kept) negated.push_back(Neg{*f});
  // No negated part can equal ⊤ or ⊥ here, since ⊤ and ⊥ were dealt with above, so `conjunction`
  // keeps all of them.
  return Neg{conjunction(negated)};
}

// The domain {a,b} gives x=a or x=b, {a} gives plain x=a, and an empty domain gives ⊥, as no value
// is possible.
Formula inDom(Id x, const std::vector<Id>& domain) {
  std::vector<Formula> members;
  members.reserve(domain.size());
  for (Id c : domain) members.push_back(Equality{Var(x), Comp(c, {})});
  return disjunction(members);
}

// Without α variables this is ⊤; one variable with an empty domain makes the whole formula ⊥.
Formula alpha0(const State& s) {
  std::vector<Formula> parts;
  for (Id x : s.alphaVars) parts.push_back(inDom(x, getDomain(s, x)));
  return conjunction(parts);
}

std::vector<std::pair<Term, Term>> substitutionEqs(const Substitution& sigma) {
  std::vector<std::pair<Term, Term>> eqs;
  for (const auto& entry : sigma) eqs.emplace_back(Var(entry.key), entryValue(entry));
  return eqs;
}

// An empty substitution gives ⊤, which matters for the negations in `constraintsFormula`.
Formula substitutionFormula(const Substitution& sigma) {
  std::vector<Formula> eqs;
  for (const auto& entry : sigma) eqs.push_back(Equality{Var(entry.key), entryValue(entry)});
  return conjunction(eqs);
}

// States that `sigma` holds and that no substitution in `taus` does. With [x->a] and one tau
// [y->b] it is x=a and not y=b. An empty tau turns the whole formula into ⊥, since its own formula
// is ⊤.
Formula constraintsFormula(const Substitution& sigma, const List<Substitution>& taus) {
  std::vector<Formula> parts{substitutionFormula(sigma)};
  for (const Substitution& tau : taus) parts.push_back(Neg{substitutionFormula(tau)});
  return conjunction(parts);
}

// A possibility without bindings, exclusions or relations gives ⊤, which in turn makes the
// disjunction in `beta0` ⊤.
Formula getPhi(const Possibility& p) {
  std::vector<Formula> parts{constraintsFormula(p.pSigma, p.pTaus)};
  for (const Formula& r : p.pRelations) parts.push_back(r);
  return conjunction(parts);
}

// The domain part and the possibilities part are returned separately, and each is simplified on
// its own. A state without possibilities has ⊥ as its second part.
std::pair<Formula, Formula> beta0(const State& s) {
  std::vector<Formula> domains;
  for (Id x : s.betaVars) domains.push_back(inDom(x, getDomain(s, x)));
  std::vector<Formula> phis;
  for (const Possibility& p : s.possibilities) phis.push_back(getPhi(p));
  return {conjunction(domains), disjunction(phis)};
}

// ---------------------------------------------------------------------------
// Diagnostic text forms
// ---------------------------------------------------------------------------

namespace {

// Arguments of a constructor are printed at precedence 11, so a form with arguments gets
// parentheses there and not at the top: Neg Top alone, but And (Neg Top) Top.
std::string enclose(std::string text, int precedence) {
  return precedence >= 11 ? "(" + text + ")" : text;
}

// Decodes UTF-8 into code points; a byte that does not start a well-formed
// sequence stands for the code point of its own value.
std::vector<char32_t> codePoints(const std::string& text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    unsigned char b = bytes[i];
    // The leading bits of the first byte give the length of the sequence; 0 marks a byte that
    // cannot start one.
    std::size_t length = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    // Keeps the payload bits of the first byte; the loop adds six bits for each byte that follows.
    // The bytes C3 A9 give 3, then 3*64+41 = 233.
    char32_t cp = length == 1 ? b : length == 2 ? (b & 0x1F) : length == 3 ? (b & 0x0F) : (b & 0x07);
    // The length is checked against the end of the text before any following byte is read.
    bool wellFormed = length != 0 && i + length <= n;
    for (std::size_t k = 1; wellFormed && k < length; ++k) {
      unsigned char c = bytes[i + k];
      if ((c >> 6) != 0x2) wellFormed = false;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (wellFormed && length > 1) {
      // Indexed by sequence length: a smaller value would have fitted a shorter form and is
      // rejected, as are surrogates and values above 10FFFF. C0 80 decodes to 0, which is below
      // 80, so its two bytes stand for 192 and 128.
      static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
      if (cp < smallest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) wellFormed = false;
    }
    if (!wellFormed) {
      // Only one byte is consumed, so the next one gets its own chance to start a sequence.
      out.push_back(b);
      ++i;
      continue;
    }
    out.push_back(cp);
    i += length;
  }
  return out;
}

// Indexed by the character code, so the order matters: code 10 gives "n" and prints as \n.
const char* const controlNames[32] = {"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "a",  "b",  "t",  "n",
                                      "v",   "f",   "r",   "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
                                      "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};

// Writes a term in prefix form, such as Comp 5 [Var 1,Comp 2 []], with `idText` deciding how ids
// look. Nested terms stand between brackets and commas and need no parentheses, so only the whole
// text may be enclosed.
template <class I, class IdText>
std::string termText(const BasicTerm<I>& root, int precedence, IdText idText) {
  // Items are either a term still to write or a fixed piece of text.
  struct Item {
    const BasicTerm<I>* term;
    const char* piece;
  };
  std::string out;
  std::vector<Item> todo{{&root, nullptr}};
  while (!todo.empty()) {
    Item item = todo.back();
    todo.pop_back();
    if (item.piece) {
      out += item.piece;
      continue;
    }
    const BasicTerm<I>& t = *item.term;
    if (t.isVar()) {
      out += "Var ";
      out += idText(t.id());
      continue;
    }
    out += "Comp ";
    out += idText(t.id());
    out += " [";
    // Pieces are pushed in reverse: the closing bracket first, then the arguments from last to
    // first, each with its comma on top so that the comma is written before it.
    todo.push_back({nullptr, "]"});
    const auto& args = t.args();
    for (std::size_t i = args.size(); i-- > 0;) {
      todo.push_back({&args[i], nullptr});
      if (i > 0) todo.push_back({nullptr, ","});
    }
  }
  return enclose(std::move(out), precedence);
}

}  // namespace

// Negative numbers need parentheses already from precedence 7: -3 prints as (-3) when it is an
// argument.
std::string diagnosticText(std::int64_t value, int precedence) {
  std::string digits = std::to_string(value);
  return value < 0 && precedence >= 7 ? "(" + digits + ")" : digits;
}

// Writes a quoted text in plain ASCII: codes above 127 become decimal escapes and control
// characters become named ones. The precedence is ignored, as a quoted text needs no parentheses.
std::string diagnosticText(const std::string& value, int) {
  std::vector<char32_t> cps = codePoints(value);
  std::string out = "\"";
  for (std::size_t i = 0; i < cps.size(); ++i) {
    char32_t c = cps[i];
    bool nextIsDigit = i + 1 < cps.size() && cps[i + 1] >= U'0' && cps[i + 1] <= U'9';
    if (c > 127) {
      out += '\\';
      out += std::to_string(static_cast<std::uint32_t>(c));
      // Separates the escape from a digit that follows: code 233 before "1" prints as \233\&1,
      // where \2331 would read as one number.
      if (nextIsDigit) out += "\\&";
    } else if (c == 127) {
      out += "\\DEL";
    } else if (c < 32) {
      out += '\\';
      out += controlNames[c];
      // Code 14 prints as \SO; followed by H it would read as \SOH, the name of code 1, so the
      // separator is added.
      if (c == 14 && i + 1 < cps.size() && cps[i + 1] == U'H') out += "\\&";
    } else if (c == U'"') {
      out += "\\\"";
    } else if (c == U'\\') {
      out += "\\\\";
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// `Hold` and `Covered` share one text, so this form does not show which of them a marking holds.
std::string diagnosticText(Mark value, int) {
  switch (value) {
    case Mark::Done: return "Done";
    case Mark::Hold:
    case Mark::Covered: return "Hold";
    case Mark::Todo: return "Todo";
  }
  return "";
}

std::string diagnosticText(Mode value, int) { return value == Mode::Star ? "Star" : "Diamond"; }

// Ids are printed at precedence 11, as arguments, so a negative one appears in parentheses.
std::string diagnosticText(const Term& value, int precedence) {
  return termText(value, precedence, [](Id id) { return diagnosticText(id, 11); });
}

std::string diagnosticText(const MarkTerm& value, int precedence) {
  return termText(value, precedence, [](Mark m) { return diagnosticText(m, 11); });
}

std::string diagnosticText(const NameTerm& value, int precedence) {
  return termText(value, precedence, [](const std::string& name) { return diagnosticText(name, 11); });
}

// Kinds without arguments ignore the precedence; the others are enclosed when they are arguments
// themselves.
std::string diagnosticText(const Symbol& value, int precedence) {
  struct Visitor {
    int p;
    std::string operator()(const Pvar& v) const { return enclose("Pvar " + diagnosticText(v.domain, 11), p); }
    std::string operator()(const Ivar&) const { return "Ivar"; }
    std::string operator()(const Rvar&) const { return "Rvar"; }
    std::string operator()(const Fun& f) const { return enclose("Fun " + diagnosticText(f.arity, 11), p); }
    std::string operator()(const Rel& r) const { return enclose("Rel " + diagnosticText(r.arity, 11), p); }
    std::string operator()(const Cell&) const { return "Cell"; }
  };
  return std::visit(Visitor{precedence}, value);
}

// Walks by recursion, one level per nested formula, where `termText` uses its own stack. Parts are
// printed at precedence 11, which puts parentheses around all of them except `Top`.
std::string diagnosticText(const Formula& value, int precedence) {
  struct Visitor {
    int p;
    std::string operator()(const Top&) const { return "Top"; }
    std::string operator()(const Equality& e) const {
      return enclose("Equality " + diagnosticText(e.left, 11) + " " + diagnosticText(e.right, 11), p);
    }
    std::string operator()(const Relational& r) const {
      return enclose("Relational " + diagnosticText(r.relation, 11) + " " + diagnosticText(r.args, 11), p);
    }
    std::string operator()(const Neg& n) const { return enclose("Neg " + diagnosticText(n.formula, 11), p); }
    std::string operator()(const And& a) const {
      return enclose("And " + diagnosticText(a.left, 11) + " " + diagnosticText(a.right, 11), p);
    }
  };
  return std::visit(Visitor{precedence}, static_cast<const FormulaNode::variant&>(value.node()));
}

// The rest of the process is the last argument, so parentheses nest with the length of the chain:
// Send (Var 1) (Send (Var 2) Nil).
std::string diagnosticText(const RightProcess& value, int precedence) {
  struct Visitor {
    int p;
    std::string operator()(const Send& s) const {
      return enclose("Send " + diagnosticText(s.message, 11) + " " + diagnosticText(s.next, 11), p);
    }
    std::string operator()(const Write& w) const {
      return enclose("Write " + diagnosticText(w.cell, 11) + " " + diagnosticText(w.index, 11) + " " +
                         diagnosticText(w.value, 11) + " " + diagnosticText(w.next, 11),
                     p);
    }
    std::string operator()(const Release& r) const {
      return enclose("Release " + diagnosticText(r.mode, 11) + " " + diagnosticText(r.formula, 11) + " " +
                         diagnosticText(r.next, 11),
                     p);
    }
    std::string operator()(const Nil&) const { return "Nil"; }
  };
  return std::visit(Visitor{precedence}, static_cast<const RightNode::variant&>(value.node()));
}

// Follows the same scheme; both branches of `Try` and `If` are written in full, success and
// then-branch first.
std::string diagnosticText(const LeftProcess& value, int precedence) {
  struct Visitor {
    int p;
    std::string operator()(const Choice& c) const {
      return enclose("Choice " + diagnosticText(c.mode, 11) + " " + diagnosticText(c.variable, 11) + " " +
                         diagnosticText(c.domain, 11) + " " + diagnosticText(c.next, 11),
                     p);
    }
    std::string operator()(const Receive& r) const {
      return enclose("Receive " + diagnosticText(r.variable, 11) + " " + diagnosticText(r.next, 11), p);
    }
    std::string operator()(const Read& r) const {
      return enclose("Read " + diagnosticText(r.variable, 11) + " " + diagnosticText(r.cell, 11) + " " +
                         diagnosticText(r.index, 11) + " " + diagnosticText(r.next, 11),
                     p);
    }
    std::string operator()(const Try& t) const {
      return enclose("Try " + diagnosticText(t.variable, 11) + " " + diagnosticText(t.destructor, 11) + " " +
                         diagnosticText(t.args, 11) + " " + diagnosticText(t.success, 11) + " " +
                         diagnosticText(t.failure, 11),
                     p);
    }
    std::string operator()(const If& i) const {
      return enclose("If " + diagnosticText(i.condition, 11) + " " + diagnosticText(i.thenBranch, 11) + " " +
                         diagnosticText(i.elseBranch, 11),
                     p);
    }
    std::string operator()(const New& n) const {
      return enclose("New " + diagnosticText(n.names, 11) + " " + diagnosticText(n.next, 11), p);
    }
  };
  return std::visit(Visitor{precedence}, static_cast<const LeftNode::variant&>(value.node()));
}

// The tag in front tells the two kinds of process apart; the process itself is then an argument
// and is printed at precedence 11.
std::string diagnosticText(const Process& value, int precedence) {
  if (const auto* left = std::get_if<LeftProcess>(&value))
    return enclose("Left " + diagnosticText(*left, 11), precedence);
  return enclose("Right " + diagnosticText(std::get<RightProcess>(value), 11), precedence);
}

// A received entry prints label, message and marking, a sent one its recipe variable and message.
std::string diagnosticText(const Mapping& value, int precedence) {
  if (const auto* rcv = std::get_if<Rcv>(&value))
    return enclose("Rcv " + diagnosticText(rcv->label, 11) + " " + diagnosticText(rcv->message, 11) + " " +
                       diagnosticText(rcv->marking, 11),
                   precedence);
  const auto& snd = std::get<Snd>(value);
  return enclose("Snd " + diagnosticText(snd.recipeVar, 11) + " " + diagnosticText(snd.message, 11), precedence);
}

std::string diagnosticText(const MemoryUpdate& value, int precedence) {
  return enclose("MemoryUpdate " + diagnosticText(value.cell, 11) + " " + diagnosticText(value.index, 11) + " " +
                     diagnosticText(value.value, 11),
                 precedence);
}

// Fields are delimited by their names and commas, so their values are printed without a
// precedence; only the record as a whole can be enclosed.
std::string diagnosticText(const Possibility& value, int precedence) {
  std::string out = "Possibility {pProc = " + diagnosticText(value.pProc) +
                    ", pSigma = " + diagnosticText(value.pSigma) + ", pTaus = " + diagnosticText(value.pTaus) +
                    ", pRelations = " + diagnosticText(value.pRelations) +
                    ", pFlic = " + diagnosticText(value.pFlic) + ", pDiseqs = " + diagnosticText(value.pDiseqs) +
                    ", pAlpha = " + diagnosticText(value.pAlpha) + ", pDelta = " + diagnosticText(value.pDelta) +
                    "}";
  return enclose(std::move(out), precedence);
}

// Prints the state as one record on a single line of fields. Tables and lists are written whole,
// so the text grows with the state.
std::string diagnosticText(const State& value, int precedence) {
  std::string out = "State {counter = " + diagnosticText(value.counter);
  out += ", idTab = " + diagnosticText(value.idTab);
  out += ", nameTab = " + diagnosticText(value.nameTab);
  out += ", symTab = " + diagnosticText(value.symTab);
  out += ", contextTab = " + diagnosticText(value.contextTab);
  out += ", theory = " + diagnosticText(value.theory);
  out += ", destructors = " + diagnosticText(value.destructors);
  out += ", public = " + diagnosticText(value.public_);
  out += ", transparent = " + diagnosticText(value.transparent);
  out += ", transactions = " + diagnosticText(value.transactions);
  out += ", bound = " + diagnosticText(value.bound);
  out += ", stRho = " + diagnosticText(value.stRho);
  out += ", alphaVars = " + diagnosticText(value.alphaVars);
  out += ", betaVars = " + diagnosticText(value.betaVars);
  out += ", gamma0 = " + diagnosticText(value.gamma0);
  out += ", possibilities = " + diagnosticText(value.possibilities);
  // Only the pairs themselves are shown; index and history of `checked` do not appear, so lists
  // that differ only there print alike.
  out += ", checked = " + diagnosticText(value.checked.list());
  out += ", debugMsg = " + diagnosticText(value.debugMsg.str());
  out += "}";
  return enclose(std::move(out), precedence);
}

}  // namespace tarvik
