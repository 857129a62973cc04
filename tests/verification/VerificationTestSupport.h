// Small helpers shared by the verification tests: states over the built-in
// signature with names registered one after another, possibilities built
// from frames, and reading alternatives and fatal stops.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "model/Signature.h"
#include "model/State.h"
#include "TestSupport.h"

namespace tarvik::verificationtest {

using testsupport::cst;
using testsupport::fatalMessage;
using testsupport::Fn;
using testsupport::only;
using testsupport::results;
using testsupport::subst;

inline MarkTerm mark(Mark m) { return Var(m); }
inline MarkTerm marks(Mark root, std::vector<MarkTerm> args) { return Comp(root, std::move(args)); }
inline const MarkTerm done = Var(Mark::Done);

// An ended possibility with the given frame and nothing else.
inline Possibility ended(std::vector<Mapping> flic) {
  Possibility p = initialState().possibilities.front();
  p.pFlic = Flic(std::move(flic));
  return p;
}

inline std::vector<State> states(const MState<Unit>& m, const State& s) { return execMState(m, s).toVector(); }

// A state over the built-in signature, grown by registering names.
struct StateBuilder {
  State st;

  StateBuilder() : st(only(stdOps(), initialState()).second) {}

  Id add(std::string name, Symbol kind) {
    Alternative<Id> a = only(registerName(std::move(name), std::move(kind)), st);
    st = a.second;
    return a.first;
  }
  // A constant the intruder may use.
  Id publicConstant(std::string name) {
    Id c = add(std::move(name), Fun{0});
    st.public_ = st.public_.pushBack(c);
    return c;
  }
  Id privateConstant(std::string name) { return add(std::move(name), Fun{0}); }
  Id label(std::string name) { return add(std::move(name), Fun{0}); }
  Fn function(std::string name, std::int64_t arity, bool isPublic) {
    Id f = add(std::move(name), Fun{arity});
    if (isPublic) st.public_ = st.public_.pushBack(f);
    return Fn{f};
  }
  Id pvar(std::string name, std::vector<Id> domain) { return add(std::move(name), Pvar{std::move(domain)}); }
  Id ivar(std::string name) { return add(std::move(name), Ivar{}); }
  Id rvar(std::string name) { return add(std::move(name), Rvar{}); }
  Id id(const std::string& name) const { return findOrFail(st.idTab, name); }
  Fn fn(const std::string& name) const { return Fn{id(name)}; }

  State with(std::vector<Possibility> possibilities) const {
    State s = st;
    s.possibilities = List<Possibility>(std::move(possibilities));
    return s;
  }
};

}  // namespace tarvik::verificationtest
