#include "engine/Unification.h"

#include <algorithm>
#include <map>
#include <string>
#include <unordered_set>

namespace tarvik {

namespace {

// The term `x` is bound to, or null when it is unbound. A variable bound to
// itself counts as unbound, as in `substitute`. Reading a failure entry stops
// the run with its text.
const Term* bindingOf(const Substitution& sigma, Id x) {
  const auto* entry = sigma.findEntry(x);
  if (!entry) return nullptr;
  const Term& bound = entryValue(*entry);
  if (bound.isVar() && bound.id() == x) return nullptr;
  return &bound;
}

bool domainsMeet(const std::vector<Id>& a, const std::vector<Id>& b) {
  return std::any_of(a.begin(), a.end(),
                     [&](Id c) { return std::find(b.begin(), b.end(), c) != b.end(); });
}

// The domain condition of the binding of a privacy variable with domain
// `domain` to `bound`, read through `sigma` at the top.
bool pvarBindingHolds(const State& st, const Substitution& sigma, const std::vector<Id>& domain,
                      const Term& bound) {
  Term e = expand(sigma, bound);
  if (e.isComp()) {
    if (!e.args().empty()) return false;
    return std::find(domain.begin(), domain.end(), e.id()) != domain.end();
  }
  const Symbol& kindOfTarget = findOrFail(st.symTab, e.id());
  if (const auto* other = std::get_if<Pvar>(&kindOfTarget)) return domainsMeet(domain, other->domain);
  return true;
}

// True when `x` occurs in `t` read through `sigma` (every bound variable, at
// any depth, replaced by its binding). Each bound variable and each shared
// node is visited once, so the cost is linear in the distinct nodes reached.
bool occursThrough(Id x, const Term& t, const Substitution& sigma) {
  if (t.ground()) return false;
  if (sigma.empty()) return occursIn(x, t);
  std::vector<const Term*> todo{&t};
  std::unordered_set<Id> expanded;
  std::unordered_set<const void*> visited;
  while (!todo.empty()) {
    const Term* next = todo.back();
    todo.pop_back();
    if (next->isVar()) {
      Id y = next->id();
      if (y == x) return true;
      if (!expanded.insert(y).second) continue;
      if (const Term* bound = bindingOf(sigma, y)) todo.push_back(bound);
      continue;
    }
    if (next->ground() || !visited.insert(next->identity()).second) continue;
    for (const Term& arg : next->args()) todo.push_back(&arg);
  }
  return false;
}

// `t` followed through `sigma` at its top, or null when the chain is not
// an ordinary one (a failure entry, a variable bound to itself, or more
// steps than `sigma` has bindings).
const Term* plainExpansion(const Substitution& sigma, const Term& t) {
  const Term* current = &t;
  for (std::size_t steps = 0; current->isVar(); ++steps) {
    const auto* entry = sigma.findEntry(current->id());
    if (!entry) return current;
    if (entry->failure || steps == sigma.size()) return nullptr;
    const Term& bound = entry->value;
    if (bound.isVar() && bound.id() == current->id()) return nullptr;
    current = &bound;
  }
  return current;
}

// True when the composed term `t` is no constant of the domain.
bool outsideDomain(const Pvar& pvar, const Term& t) {
  if (!t.args().empty()) return true;
  return std::find(pvar.domain.begin(), pvar.domain.end(), t.id()) == pvar.domain.end();
}

// True when no extension of `sigma` unifies `a` and `b`: somewhere below
// heads that agree, read through `sigma`, the two sides are composed terms
// with different heads or arities, or one is an unbound privacy variable and
// the other a composed term that no constant of its domain equals. Such a
// position stays as it is whatever the unifier binds first, and a privacy
// variable whose value reads as such a term breaks the domain condition.
// Builds nothing; answers false whenever it is unsure, leaving the decision
// (and any failure text) to the unifier itself.
bool clashes(const State& st, const Substitution& sigma, const Term& a, const Term& b) {
  struct Sides {
    const Term* left;
    const Term* right;
  };
  constexpr std::size_t depth = 64;
  Sides todo[depth];  // left uninitialised: only the first `open` are read
  std::size_t open = 0;
  todo[open++] = {&a, &b};
  auto unreachableFor = [&](const Term& x, const Term& t) {
    const Symbol* kind = st.symTab.find(x.id());
    const auto* pvar = kind ? std::get_if<Pvar>(kind) : nullptr;
    return pvar && outsideDomain(*pvar, t);
  };
  while (open > 0) {
    auto [left, right] = todo[--open];
    if (left->ground() && right->ground()) {
      if (left->hash() != right->hash()) return true;
      continue;
    }
    const Term* x = plainExpansion(sigma, *left);
    const Term* y = plainExpansion(sigma, *right);
    if (!x || !y) return false;
    if (x->isVar() || y->isVar()) {
      if (x->isVar() && y->isComp() && unreachableFor(*x, *y)) return true;
      if (y->isVar() && x->isComp() && unreachableFor(*y, *x)) return true;
      continue;
    }
    if (x->id() != y->id() || x->args().size() != y->args().size()) return true;
    if (x->sameNode(*y)) continue;
    for (std::size_t i = 0; i < x->args().size(); ++i) {
      if (open == depth) return false;
      todo[open++] = {&x->args()[i], &y->args()[i]};
    }
  }
  return false;
}

// One run of unification: the substitution grows binding by binding, and
// the domain condition is checked after every binding and whenever the two
// sides of an equation are already equal. The first check reads the whole
// substitution; afterwards only the bindings of privacy variables can change
// their verdict (other kinds always pass), so only those are checked again.
class Unifier {
 public:
  Unifier(const State& st, Substitution sigma) : st_(st), sigma_(std::move(sigma)) {}

  // Equations in order, depth first and left to right through the arguments
  // of equal heads, on an explicit stack.
  bool run(const std::vector<Equation>& eqs) {
    std::vector<Equation> todo(eqs.rbegin(), eqs.rend());
    while (!todo.empty()) {
      Equation eq = std::move(todo.back());
      todo.pop_back();
      if (!step(eq, todo)) return false;
    }
    return checked_ || checkDomains();
  }

  Substitution result() && { return std::move(sigma_); }

  bool checkDomains() {
    if (!checked_) return checkAll();
    for (const auto& [x, domain] : pvarBindings_)
      if (!pvarBindingHolds(st_, sigma_, *domain, entryValue(*sigma_.findEntry(x)))) return false;
    return true;
  }

 private:
  bool step(const Equation& eq, std::vector<Equation>& todo) {
    Term e1 = expand(sigma_, eq.first);
    Term e2 = expand(sigma_, eq.second);
    if (e1 == e2) return checkDomains();
    if (e1.isVar() && e2.isVar()) {
      // A privacy variable is never bound to an intruder variable.
      const Symbol& kindOfLeft = findOrFail(st_.symTab, e1.id());
      if (std::holds_alternative<Pvar>(kindOfLeft) &&
          std::holds_alternative<Ivar>(findOrFail(st_.symTab, e2.id())))
        return bind(e2.id(), e1);
      return bind(e1.id(), e2);
    }
    if (e1.isVar()) return !occursThrough(e1.id(), e2, sigma_) && bind(e1.id(), e2);
    if (e2.isVar()) return !occursThrough(e2.id(), e1, sigma_) && bind(e2.id(), e1);
    if (e1.id() != e2.id() || e1.args().size() != e2.args().size()) return false;
    const auto& left = e1.args();
    const auto& right = e2.args();
    for (std::size_t i = left.size(); i-- > 0;) todo.emplace_back(left[i], right[i]);
    return true;
  }

  bool bind(Id x, const Term& u) {
    sigma_ = insertWithError(x, u, sigma_);
    // Binding a bound variable leaves a failure entry; the domain check reads
    // every binding, so it stops the run here.
    entryValue(*sigma_.findEntry(x));
    if (checked_) {
      if (const auto* pvar = std::get_if<Pvar>(&findOrFail(st_.symTab, x)))
        pvarBindings_.emplace(x, &pvar->domain);
    }
    return checkDomains();
  }

  bool checkAll() {
    for (const auto& entry : sigma_) {
      const Term& bound = entryValue(entry);
      const auto* pvar = std::get_if<Pvar>(&findOrFail(st_.symTab, entry.key));
      if (!pvar) continue;
      pvarBindings_.emplace(entry.key, &pvar->domain);
      if (!pvarBindingHolds(st_, sigma_, pvar->domain, bound)) {
        pvarBindings_.clear();
        return false;
      }
    }
    checked_ = true;
    return true;
  }

  const State& st_;
  Substitution sigma_;
  bool checked_ = false;
  // The bound privacy variables with their domains, in ascending id order.
  std::map<Id, const std::vector<Id>*> pvarBindings_;
};

Alternatives<Substitution> alternativesOf(std::optional<Substitution> unifier, const State& st) {
  if (!unifier) return Alternatives<Substitution>();
  return Alternatives<Substitution>::single({std::move(*unifier), st});
}

}  // namespace

Term expand(const Substitution& sigma, const Term& t) {
  const Term* current = &t;
  // An acyclic chain visits each binding at most once.
  for (std::size_t steps = 0; current->isVar(); ++steps) {
    const Term* bound = bindingOf(sigma, current->id());
    if (!bound) break;
    if (steps == sigma.size())
      fatal("expand: the substitution is cyclic at variable " + std::to_string(current->id()));
    current = bound;
  }
  return *current;
}

bool occursIn(Id x, const Term& t) {
  if (t.ground()) return false;
  std::vector<const Term*> todo{&t};
  while (!todo.empty()) {
    const Term* next = todo.back();
    todo.pop_back();
    if (next->isVar()) {
      if (next->id() == x) return true;
      continue;
    }
    const auto& args = next->args();
    for (auto it = args.rbegin(); it != args.rend(); ++it)
      if (!it->ground()) todo.push_back(&*it);
  }
  return false;
}

std::optional<Substitution> unifierOfEqs(const State& st, const std::vector<Equation>& eqs,
                                         const Substitution& sigma) {
  for (const Equation& eq : eqs)
    if (clashes(st, sigma, eq.first, eq.second)) return std::nullopt;
  Unifier unifier(st, sigma);
  if (!unifier.run(eqs)) return std::nullopt;
  return std::move(unifier).result();
}

std::optional<Substitution> unifierOf(const State& st, const Equation& eq, const Substitution& sigma) {
  if (clashes(st, sigma, eq.first, eq.second)) return std::nullopt;
  return unifierOfEqs(st, std::vector<Equation>{eq}, sigma);
}

bool domainsHold(const State& st, const Substitution& sigma) {
  return Unifier(st, sigma).checkDomains();
}

Unifications::Unifications(const State& st, const Substitution& sigma, Term t)
    : st_(st), sigma_(sigma), t_(std::move(t)) {
  const Term* top = plainExpansion(sigma_, t_);
  if (!top || !top->isVar()) return;
  const Symbol* kind = st_.symTab.find(top->id());
  topPvar_ = kind ? std::get_if<Pvar>(kind) : nullptr;
}

std::optional<Substitution> Unifications::with(const Term& u) const {
  if (topPvar_) {
    const Term* top = plainExpansion(sigma_, u);
    if (top && top->isComp() && outsideDomain(*topPvar_, *top)) return std::nullopt;
  }
  return unifierOf(st_, Equation{t_, u}, sigma_);
}

MState<Substitution> unifyFA(Equation eq, Substitution sigma) {
  return [eq = std::move(eq), sigma = std::move(sigma)](const State& st) {
    return alternativesOf(unifierOf(st, eq, sigma), st);
  };
}

MState<Substitution> unifyEqsFA(std::vector<Equation> eqs, Substitution sigma) {
  return [eqs = std::move(eqs), sigma = std::move(sigma)](const State& st) {
    return alternativesOf(unifierOfEqs(st, eqs, sigma), st);
  };
}

MState<Substitution> checkDomains(Substitution sigma) {
  return [sigma = std::move(sigma)](const State& st) {
    if (!domainsHold(st, sigma)) return Alternatives<Substitution>();
    return Alternatives<Substitution>::single({sigma, st});
  };
}

MState<Substitution> mguFA(Equation eq) { return unifyFA(std::move(eq), Substitution{}); }

MState<Substitution> mguEqsFA(std::vector<Equation> eqs) {
  return unifyEqsFA(std::move(eqs), Substitution{});
}

}  // namespace tarvik
