// Small helpers shared by the engine tests: building states by registering
// names, reading the alternatives of a step action, and catching fatal stops.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "model/State.h"
#include "TestSupport.h"

namespace tarvik::enginetest {

using testsupport::all;
using testsupport::cst;
using testsupport::fatalMessage;
using testsupport::Fn;
using testsupport::only;
using testsupport::results;
using testsupport::subst;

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
