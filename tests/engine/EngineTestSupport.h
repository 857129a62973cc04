// Small helpers shared by the engine tests: building states by registering
// names, reading the alternatives of a step action, and catching fatal stops.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "model/State.h"

namespace tarvik::enginetest {

// The message of the Fatal that `run` throws, or "<no failure>".
inline std::string fatalMessage(const std::function<void()>& run) {
  try {
    run();
  } catch (const Fatal& error) {
    return error.message;
  }
  return "<no failure>";
}

inline Term cst(Id c) { return Comp(c, {}); }

// Applies a function symbol to arguments.
struct Fn {
  Id id;
  template <class... Args>
  Term operator()(Args... args) const {
    return Comp(id, std::vector<Term>{std::move(args)...});
  }
};

inline Substitution subst(std::vector<std::pair<Id, Term>> bindings) {
  Substitution sigma;
  for (auto& [x, t] : bindings) sigma = sigma.insert(x, t);
  return sigma;
}

template <class T>
std::vector<Alternative<T>> all(const MState<T>& m, const State& s) {
  return m(s).toVector();
}

template <class T>
std::vector<T> results(const MState<T>& m, const State& s) {
  return evalMState(m, s).toVector();
}

// The single alternative of `m` on `s`; throws when there is not exactly one.
template <class T>
Alternative<T> only(const MState<T>& m, const State& s) {
  Alternatives<T> found = m(s);
  if (!found.has(0) || found.has(1)) throw std::runtime_error("expected exactly one alternative");
  return found[0];
}

// A state grown by registering names one after another.
struct StateBuilder {
  State st = initialState();

  Id add(std::string name, Symbol kind) {
    Alternative<Id> a = only(registerName(std::move(name), std::move(kind)), st);
    st = a.second;
    return a.first;
  }
  Id constant(std::string name) { return add(std::move(name), Fun{0}); }
  Fn function(std::string name, std::int64_t arity) { return Fn{add(std::move(name), Fun{arity})}; }
  Id pvar(std::string name, std::vector<Id> domain) { return add(std::move(name), Pvar{std::move(domain)}); }
  Id ivar(std::string name) { return add(std::move(name), Ivar{}); }
  Id rvar(std::string name) { return add(std::move(name), Rvar{}); }
  template <class T>
  T run(const MState<T>& m) {
    Alternative<T> a = only(m, st);
    st = a.second;
    return a.first;
  }
};

}  // namespace tarvik::enginetest
