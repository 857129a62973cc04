// Helpers shared by every test: catching a fatal stop, building terms and
// substitutions, and reading the alternatives of a step action.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "model/State.h"

namespace tarvik::testsupport {

// The message of the Fatal that `run` throws, or "<no failure>".
template <class Run>
std::string fatalMessage(Run&& run) {
  try {
    run();
  } catch (const Fatal& error) {
    return error.message;
  }
  return "<no failure>";
}

// `piece` written `times` times in a row.
inline std::string repeat(const std::string& piece, int times) {
  std::string out;
  out.reserve(piece.size() * static_cast<std::size_t>(times));
  for (int i = 0; i < times; ++i) out += piece;
  return out;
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

}  // namespace tarvik::testsupport
