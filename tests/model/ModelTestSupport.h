// Small helpers shared by the model tests.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "model/State.h"
#include "TestSupport.h"

namespace tarvik::testing {

using testsupport::fatalMessage;
using testsupport::only;

inline Term constant(Id c) { return Comp(c, {}); }

inline Substitution substitution(std::vector<std::pair<Id, Term>> bindings) {
  return testsupport::subst(std::move(bindings));
}

}  // namespace tarvik::testing
