// Small helpers shared by the model tests.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "model/State.h"

namespace tarvik::testing {

// The message of the Fatal that `run` throws, or "<no failure>".
inline std::string fatalMessage(const std::function<void()>& run) {
  try {
    run();
  } catch (const Fatal& error) {
    return error.message;
  }
  return "<no failure>";
}

inline Term constant(Id c) { return Comp(c, {}); }

// The single alternative of `m` on `s`; fails the test when there is not
// exactly one.
template <class T>
Alternative<T> only(const MState<T>& m, const State& s) {
  Alternatives<T> all = m(s);
  if (!all.has(0) || all.has(1)) throw std::runtime_error("expected exactly one alternative");
  return all[0];
}

inline Substitution substitution(std::vector<std::pair<Id, Term>> bindings) {
  Substitution sigma;
  for (auto& [x, t] : bindings) sigma = sigma.insert(x, t);
  return sigma;
}

}  // namespace tarvik::testing
