// Helpers shared by the scanner and parser tests: readable failure output
// for tokens and parse trees, and the message of a run that stops.
#pragma once

#include <ostream>
#include <string>

#include "frontend/TarvikLexer.h"
#include "model/PAST.h"
#include "model/State.h"
#include "TestSupport.h"

namespace tarvik {

// Internal linkage keeps these from meeting printers of other test files.
static inline void PrintTo(const Token& token, std::ostream* out) { *out << tokenText(token); }
static inline void PrintTo(const PFormula& formula, std::ostream* out) {
  *out << pastText(formula);
}
static inline void PrintTo(const PLeftProcess& process, std::ostream* out) {
  *out << pastText(process);
}
static inline void PrintTo(const PRightProcess& process, std::ostream* out) {
  *out << pastText(process);
}

using testsupport::fatalMessage;

}  // namespace tarvik
