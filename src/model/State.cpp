#include "model/State.h"

#include <cstdio>
#include <iostream>

namespace tarvik {

// ---------------------------------------------------------------------------
// Fatal errors
// ---------------------------------------------------------------------------

void fatal(std::string message) { throw Fatal{std::move(message)}; }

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
  if (top != 0 || a.isVar()) return top;
  std::vector<Frame> stack{{&a.args(), &b.args(), 0}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.i == f.left->size() || f.i == f.right->size()) {
      std::strong_ordering bySize = f.left->size() <=> f.right->size();
      if (bySize != 0) return bySize;
      stack.pop_back();
      continue;
    }
    const Term& x = (*f.left)[f.i];
    const Term& y = (*f.right)[f.i];
    ++f.i;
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
  return [s = std::move(s)](const State&) { return Alternatives<Unit>::single({Unit{}, s}); };
}

MState<State> get() {
  return [](const State& s) { return Alternatives<State>::single({s, s}); };
}

MState<Unit> addDebugMsg(std::string text) {
  return [text = std::move(text)](const State& s) {
    State next = s;
    next.debugMsg = s.debugMsg.empty() ? text : s.debugMsg + " " + text;
    return Alternatives<Unit>::single({Unit{}, std::move(next)});
  };
}

}  // namespace tarvik
