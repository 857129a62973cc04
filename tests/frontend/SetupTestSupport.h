// Running a specification text through scanner, parser and setup, for the
// tests of the setup and of its load-time checks.
#pragma once

#include <string>

#include "FrontendTestSupport.h"
#include "frontend/ParserTreiber.h"
#include "frontend/TarvikParser.h"
#include "model/Signature.h"

namespace tarvik::setuptest {

inline ParseResult parse(const std::string& text) { return tarvikparser(alexScanTokens(text)); }

// The one state that the setup of `text` yields on the empty state.
inline State setUp(const std::string& text) {
  Alternatives<Unit> all = abstractSyntaxTree(parse(text))(initialState());
  EXPECT_TRUE(all.has(0) && !all.has(1)) << "the setup must yield exactly one state";
  return all.has(0) ? all[0].second : initialState();
}

inline std::string setupFailure(const std::string& text) {
  return fatalMessage([&] { setUp(text); });
}

// The state that the built-in signature alone gives.
inline const State& standardState() {
  static const State standard = [] {
    Alternatives<Unit> all = stdOps()(initialState());
    return all[0].second;
  }();
  return standard;
}

}  // namespace tarvik::setuptest
