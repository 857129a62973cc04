/*
 * Turns terms, formulas, processes, markings and whole states into text in mathematical notation.
 * Printer handles the tree-shaped values with a stack of pieces, while listText frames and joins
 * the list-shaped ones. The exported functions combine the two, up to prettyState, which puts the
 * parts of a state together line by line. Ids become names through the state's nameTab, except
 * where a map of names is supplied for the variables. The State is only read, but it must outlive
 * each call because the printer holds pointers into it.
 */
#include "model/Pretty.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>
#include <variant>

namespace tarvik {

namespace {

// A head applied to an argument list, printed like the `Comp` of the two
// without building that term (a cell at its index, a relation, a destructor
// call).
struct Application {
  // The head is named through nameTab even when variable names are supplied. The args pointer is
  // borrowed and must not be null.
  Id head;
  const std::vector<Term>* args;
};

// One pending piece of output: a fixed text or a value still to be printed.
// Pointers refer into values that the caller keeps alive for the whole run.
using Task = std::variant<std::string_view, const Term*, Application, const Formula*,
                          const LeftProcess*, const RightProcess*, const MarkTerm*>;

// Prints trees of any depth with an explicit stack of pending pieces. A piece
// is written when it is taken from the stack, so names are looked up in the
// order in which they appear in the text; the pieces that follow it are
// pushed in reverse order.
class Printer {
 public:
  // `state` may be null only for texts without names (markings).
  Printer(const State* state, const VarNames* varNames) : state_(state), varNames_(varNames) {}

  // Runs until the stack is empty, then moves out_ away, so a Printer serves one call.
  std::string print(Task root) {
    stack_.push_back(root);
    while (!stack_.empty()) {
      // Copied before the pop, because step pushes onto stack_ and may move its storage. The copy
      // is cheap, as a piece holds only views, pointers and an id.
      Task next = stack_.back();
      stack_.pop_back();
      std::visit([this](const auto& piece) { step(piece); }, next);
    }
    return std::move(out_);
  }

 private:
  // Uses state_ without a test, so a printer with a null state may only meet fixed texts and
  // MarkTerm pieces.
  const std::string& name(Id id) const { return findOrFail(state_->nameTab, id); }
  const std::string& varName(Id id) const {
    // A supplied map replaces nameTab for variables altogether: an id missing from it is not
    // looked up in nameTab.
    return varNames_ ? findOrFail(*varNames_, id) : name(id);
  }

  // Pushes the pieces so that they come out in the order given.
  void then(std::initializer_list<Task> pieces) {
    // Walks from the end, because the piece pushed last is written first: A, "=", B is pushed as
    // B, "=", A.
    for (auto it = pieces.end(); it != pieces.begin();) stack_.push_back(*--it);
  }

  void step(std::string_view text) { out_ += text; }

  void step(const Term* t) {
    if (t->isVar()) {
      out_ += varName(t->id());
      return;
    }
    // Called directly rather than pushed, since the head comes next in the text anyway. The calls
    // go no deeper, because the arguments are only pushed.
    step(Application{t->id(), &t->args()});
  }

  void step(const Application& a) {
    out_ += name(a.head);
    const std::vector<Term>& args = *a.args;
    // Without arguments there are no parentheses: c prints as c, not c().
    if (args.empty()) return;
    out_ += '(';
    // Pushed first so that it comes out last. For arguments a and b the stack then receives b, the
    // comma and a, which prints as a,b followed by this parenthesis.
    stack_.push_back(std::string_view(")"));
    for (std::size_t i = args.size(); i-- > 0;) {
      stack_.push_back(&args[i]);
      // Lies above args[i] and is therefore written before it. The first argument gets no comma.
      if (i > 0) stack_.push_back(std::string_view(","));
    }
  }

  void step(const Formula* f) {
    std::visit(Overloaded{
                   [&](const Top&) { out_ += "⊤"; },
                   [&](const Equality& e) { then({&e.left, "=", &e.right}); },
                   [&](const Relational& r) { step(Application{r.relation, &r.args}); },
                   [&](const And& a) {
                     // Both sides are bracketed whatever they are, e.g. (x=y)∧(⊤).
                     out_ += '(';
                     then({&a.left, ")∧(", &a.right, ")"});
                   },
                   [&](const Neg& n) { negation(n.formula); },
               },
               f->node());
  }

  // Looks one level into the negated formula to find a shorter form, such as ≠ for an equation. A
  // double negation drops both signs by pushing the inner formula, so three negations over x=y
  // take one more turn through the stack and give x≠y.
  void negation(const Formula& negated) {
    std::visit(Overloaded{
                   [&](const Top&) { out_ += "⊥"; },
                   [&](const Equality& e) { then({&e.left, "≠", &e.right}); },
                   [&](const Neg& n) { stack_.push_back(&n.formula); },
                   [&](const Relational& r) {
                     out_ += "¬(";
                     // Must be on the stack before step pushes the arguments above it: R with a
                     // and b prints ¬(R(a,b)).
                     stack_.push_back(std::string_view(")"));
                     step(Application{r.relation, &r.args});
                   },
                   [&](const And& a) {
                     const Neg* left = a.left.as<Neg>();
                     const Neg* right = a.right.as<Neg>();
                     // A negated conjunction of two negations reads as a disjunction, so
                     // Neg(And(Neg A, Neg B)) prints (A)∨(B). Both sides must be negated: with x=y
                     // negated on the left and a plain z=w on the right, the text is
                     // ¬((x≠y)∧(z=w)).
                     if (left && right) {
                       out_ += '(';
                       then({&left->formula, ")∨(", &right->formula, ")"});
                     } else {
                       out_ += "¬((";
                       then({&a.left, ")∧(", &a.right, "))"});
                     }
                   },
               },
               negated.node());
  }

  void mode(Mode m) { out_ += m == Mode::Star ? "★" : "◇"; }

  void names(const std::vector<Id>& ids) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (i > 0) out_ += ',';
      out_ += name(ids[i]);
    }
  }

  // Pushes "." and the continuation of a step, unless the continuation is
  // `Nil`: a step that ends its process has no trailing ".0".
  void continuation(const RightProcess& next) {
    // Callers run this before pushing the pieces of their own step, so that the continuation lies
    // underneath and comes out after them.
    if (next.is<Nil>()) return;
    stack_.push_back(&next);
    stack_.push_back(std::string_view("."));
  }

  void step(const RightProcess* p) {
    std::visit(Overloaded{
                   [&](const Send& send) {
                     out_ += "snd(";
                     // A send of m before Nil prints snd(m); before a send of n it prints
                     // snd(m).snd(n).
                     continuation(send.next);
                     then({&send.message, ")"});
                   },
                   [&](const Write& write) {
                     out_ += name(write.cell);
                     out_ += '(';
                     continuation(write.next);
                     then({&write.index, "):=", &write.value});
                   },
                   [&](const Release& release) {
                     mode(release.mode);
                     continuation(release.next);
                     stack_.push_back(&release.formula);
                   },
                   [&](const Nil&) { out_ += '0'; },
               },
               p->node());
  }

  // True for a New directly followed by Nil; the names of the New play no part. Try and If use it
  // to leave out their second branch.
  static bool emptyBranch(const LeftProcess& branch) {
    const New* n = branch.as<New>();
    return n && n->next.is<Nil>();
  }

  // Left steps write their dot unconditionally, unlike right steps, because there is always a
  // process after them: a Receive of x before a New without names and Nil prints rcv(x).0. Names
  // of bound variables come from nameTab, not from varNames_.
  void step(const LeftProcess* p) {
    std::visit(Overloaded{
                   [&](const Choice& c) {
                     mode(c.mode);
                     out_ += name(c.variable);
                     out_ += "∈{";
                     names(c.domain);
                     out_ += "}.";
                     stack_.push_back(&c.next);
                   },
                   [&](const Receive& r) {
                     out_ += "rcv(";
                     out_ += name(r.variable);
                     out_ += ").";
                     stack_.push_back(&r.next);
                   },
                   [&](const Read& r) {
                     out_ += name(r.variable);
                     out_ += ":=";
                     out_ += name(r.cell);
                     out_ += '(';
                     then({&r.index, ").", &r.next});
                   },
                   [&](const Try& t) {
                     out_ += "try ";
                     out_ += name(t.variable);
                     out_ += '=';
                     // Pushed before the pieces in the next line because it comes last in the
                     // text: try x=d(a) in P catch Q.
                     if (!emptyBranch(t.failure)) then({" catch ", &t.failure});
                     then({Application{t.destructor, &t.args}, " in ", &t.success});
                   },
                   [&](const If& i) {
                     out_ += "if ";
                     // The else part also goes underneath, giving if F then P else Q, or just if F
                     // then P.
                     if (!emptyBranch(i.elseBranch)) then({" else ", &i.elseBranch});
                     then({&i.condition, " then ", &i.thenBranch});
                   },
                   [&](const New& n) {
                     // Without names neither ν nor its dot is written, and the text goes straight
                     // on with the right process.
                     if (!n.names.empty()) {
                       out_ += "ν";
                       names(n.names);
                       out_ += '.';
                     }
                     stack_.push_back(&n.next);
                   },
               },
               p->node());
  }

  // Laid out like an Application, but its head is a mark, which prettyMark turns into text without
  // state_. This is why prettyMarking can pass a null state.
  void step(const MarkTerm* k) {
    out_ += prettyMark(k->id());
    const std::vector<MarkTerm>& children = k->args();
    if (children.empty()) return;
    out_ += '(';
    stack_.push_back(std::string_view(")"));
    for (std::size_t i = children.size(); i-- > 0;) {
      stack_.push_back(&children[i]);
      if (i > 0) stack_.push_back(std::string_view(","));
    }
  }

  const State* state_;
  // Null makes variables take their names from nameTab, like other ids.
  const VarNames* varNames_;
  std::vector<Task> stack_;
  std::string out_;
};

// Names variables through nameTab. The printer is finished when this returns, so the pointers in
// root need to stay valid only during the call.
std::string print(const State& s, Task root) { return Printer(&s, nullptr).print(root); }

std::string formulaText(const State& s, const Formula& f) { return print(s, &f); }

// open, the entries joined by `separator`, close.
template <class Range, class Entry>
std::string listText(const Range& items, std::string_view separator, Entry entry,
                     std::string_view open = "[", std::string_view close = "]") {
  // An empty range gives just the two ends, e.g. [], with no separator.
  std::string out(open);
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += separator;
    first = false;
    out += entry(item);
  }
  out += close;
  return out;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  // With empty ends only the joined parts remain, so no parts give an empty text.
  return listText(parts, separator, [](const std::string& part) { return part; }, "", "");
}

const std::string& nameOf(const State& s, Id id) { return findOrFail(s.nameTab, id); }

std::string idList(const State& s, const List<Id>& ids) {
  return listText(ids, ",", [&](Id id) { return nameOf(s, id); });
}

// One text such as x∈{a,b} for each variable, in the order of vars.
std::vector<std::string> memberships(const State& s, const List<Id>& vars) {
  std::vector<std::string> out;
  out.reserve(vars.size());
  for (Id x : vars) out.push_back(prettyInDom(s, x, getDomain(s, x)));
  return out;
}

// The ids of the variables of the terms, each once.
std::vector<Id> ruleVariables(const Rule& rule) {
  std::vector<Id> found;
  // A worklist instead of recursion, so deep terms do not deepen the call stack. The ids are found
  // in stack order, not text order, which does not matter to prettyTheory because it derives each
  // name from the id alone.
  std::vector<const Term*> todo{&rule.second};
  for (const Term& pattern : rule.first) todo.push_back(&pattern);
  while (!todo.empty()) {
    const Term* t = todo.back();
    todo.pop_back();
    if (t->isVar()) {
      if (std::find(found.begin(), found.end(), t->id()) == found.end()) found.push_back(t->id());
      continue;
    }
    for (const Term& arg : t->args()) todo.push_back(&arg);
  }
  return found;
}

}  // namespace

// ---------------------------------------------------------------------------
// Terms and formulas
// ---------------------------------------------------------------------------

std::string prettyMessage(const State& s, const Term& t) { return print(s, &t); }

// The printer borrows the map inside the caller's optional. Without a map, variables are named by
// nameTab.
std::string pretty(const State& s, const std::optional<VarNames>& varNames, const Term& t) {
  return Printer(&s, varNames ? &*varNames : nullptr).print(&t);
}

std::string prettyFormula(const State& s, const std::optional<VarNames>& varNames, const Formula& f) {
  return Printer(&s, varNames ? &*varNames : nullptr).print(&f);
}

// Makes one Relational for each stored tuple and prints their conjunction, so a relation R with
// tuples (a) and (b) contributes R(a) and R(b). The conjunction is a temporary that lives until
// formulaText has returned, as the printer's pointers require.
std::string prettyFixedRelations(const State& s) {
  std::vector<Formula> facts;
  for (const auto& entry : s.gamma0)
    for (const std::vector<Term>& tuple : entryValue(entry)) facts.push_back(Relational{entry.key, tuple});
  return formulaText(s, conjunction(facts));
}

// The equations are negated together, not one by one. The result goes through Printer::negation,
// so where the conjunction is a single equation x=t the text reads x≠t.
std::string prettyDisequality(const State& s, const Disequality& d) {
  std::vector<Formula> equations;
  equations.reserve(d.second.size());
  for (const auto& [left, right] : d.second) equations.push_back(Equality{left, right});
  std::string out;
  // Without this test, a disequality that binds no variables would begin with a bare ∀ and a dot.
  if (!d.first.empty()) {
    out = listText(d.first, ",", [&](Id x) { return nameOf(s, x); }, "∀", ".");
  }
  return out + formulaText(s, Neg{conjunction(equations)});
}

std::string prettyDisequalities(const State& s, const List<Disequality>& ds) {
  return listText(ds, ",", [&](const Disequality& d) { return prettyDisequality(s, d); });
}

// ---------------------------------------------------------------------------
// Substitutions, recipes and memory
// ---------------------------------------------------------------------------

// Each entry's value is read through `entryValue`, so that a key bound twice
// stops the run here as it does wherever else its value is read. The key's
// name is looked up first, as it comes first in the text.
std::string prettySubstitution(const State& s, const Substitution& sigma) {
  return listText(sigma, ",", [&](const Substitution::Entry& e) {
    std::string out = nameOf(s, e.key) + "->";
    return out + prettyMessage(s, entryValue(e));
  });
}

// Applies stRho first, so the text shows the choices made for recipe variables: with R mapped to
// c, f(R) prints as f(c).
std::string prettyRecipe(const State& s, const Term& recipe) {
  return prettyMessage(s, substitute(s.stRho, recipe));
}

// Unlike in prettySubstitution, the values pass through prettyRecipe, so stRho is applied to them
// even when the printed map is stRho itself, as in prettyState.
std::string prettyRecipeChoice(const State& s, const Substitution& recipes) {
  return listText(recipes, ",", [&](const Substitution::Entry& e) {
    std::string out = nameOf(s, e.key) + "->";
    return out + prettyRecipe(s, entryValue(e));
  });
}

std::string prettyChecked(const State& s) {
  return listText(s.checked, ",", [&](const std::pair<Id, Term>& pair) {
    // Separate statements keep the lookups in text order, since the operands of a single + may be
    // evaluated in either order.
    std::string out = "(" + nameOf(s, pair.first) + ",";
    out += prettyRecipe(s, pair.second);
    return out + ")";
  });
}

// Reads cell(index)=value, with = where a Write step of a process has :=.
std::string prettyMemoryUpdate(const State& s, const MemoryUpdate& u) {
  std::string out = nameOf(s, u.cell) + "(";
  out += prettyMessage(s, u.index);
  out += ")=";
  return out + prettyMessage(s, u.value);
}

std::string prettyMemory(const State& s, const Memory& m) {
  return listText(m, ".", [&](const MemoryUpdate& u) { return prettyMemoryUpdate(s, u); });
}

// ---------------------------------------------------------------------------
// Processes
// ---------------------------------------------------------------------------

std::string prettyRightProcess(const State& s, const RightProcess& p) { return print(s, &p); }

std::string prettyLeftProcess(const State& s, const LeftProcess& p) { return print(s, &p); }

// The visit passes a pointer of the type that is held, and this selects the matching step in
// Printer.
std::string prettyProcess(const State& s, const Process& p) {
  return std::visit([&](const auto& process) { return print(s, &process); }, p);
}

// Gives the same signs as Printer::mode, which appends to its own output instead. A change to one
// has to be repeated in the other.
std::string prettyMode(Mode m) { return m == Mode::Star ? "★" : "◇"; }

// ---------------------------------------------------------------------------
// Goal formulas
// ---------------------------------------------------------------------------

std::string prettyDomain(const State& s, const std::vector<Id>& domain) {
  return listText(domain, ",", [&](Id c) { return nameOf(s, c); }, "{", "}");
}

std::string prettyInDom(const State& s, Id x, const std::vector<Id>& domain) {
  std::string out = nameOf(s, x);
  out += "∈";
  return out + prettyDomain(s, domain);
}

// The memberships are joined without brackets, e.g. x∈{a,b}∧y∈{c}. With no alphaVars the text is
// empty.
std::string prettyAlpha0(const State& s) { return joined(memberships(s, s.alphaVars), "∧"); }

std::string prettyBeta0(const State& s) {
  std::string domains = joined(memberships(s, s.betaVars), "∧");
  std::string formulas = listText(
      s.possibilities, "∨", [&](const Possibility& p) { return formulaText(s, getPhi(p)); }, "", "");
  // Avoids a leading ∧ when there are no memberships to put before the formulas.
  if (s.betaVars.empty()) return formulas;
  return domains + "∧" + formulas;
}

// ---------------------------------------------------------------------------
// Frames, marks and symbol lists
// ---------------------------------------------------------------------------

std::string prettyMark(Mark m) {
  // Hold and Covered share a sign, so the text does not tell them apart.
  switch (m) {
    case Mark::Done: return "✓";
    case Mark::Hold:
    case Mark::Covered: return "+";
    case Mark::Todo: return "★";
  }
  // Reached only by a value outside the cases above, which prints as nothing.
  return "";
}

std::string prettyMarking(const MarkTerm& k) { return Printer(nullptr, nullptr).print(&k); }

// The leading sign tells the two kinds apart: a Rcv prints as -label(marking)->message, a Snd as
// +variable->message without a marking.
std::string prettyMapping(const State& s, const Mapping& e) {
  return std::visit(Overloaded{
                        [&](const Rcv& r) {
                          std::string out = "-" + nameOf(s, r.label);
                          out += "(" + prettyMarking(r.marking) + ")->";
                          return out + prettyMessage(s, r.message);
                        },
                        [&](const Snd& r) {
                          std::string out = "+" + nameOf(s, r.recipeVar) + "->";
                          return out + prettyMessage(s, r.message);
                        },
                    },
                    e);
}

std::string prettyFlic(const State& s, const Flic& f) {
  return listText(f, ".", [&](const Mapping& e) { return prettyMapping(s, e); });
}

std::string prettyPublic(const State& s) { return idList(s, s.public_); }

std::string prettyTransparent(const State& s) { return idList(s, s.transparent); }

// ---------------------------------------------------------------------------
// Whole states
// ---------------------------------------------------------------------------

std::string prettyState(const State& s) {
  // Each part is appended in its own statement, which keeps name lookups in the order of the text.
  // The debug message is added as it stands.
  std::string out = "gamma_0 = " + prettyFixedRelations(s);
  out += "\nrho = " + prettyRecipeChoice(s, s.stRho);
  out += "\nalpha_0 = " + prettyAlpha0(s);
  out += "\nbeta_0 = " + prettyBeta0(s);
  out += "\nPossibilities = " + prettyPossibilities(s);
  out += "\nChecked = " + prettyChecked(s);
  out += "\nDebugging: " + s.debugMsg;
  return out;
}

std::string prettyPossibilities(const State& s) {
  return listText(s.possibilities, ",", [&](const Possibility& p) { return prettyPossibility(s, p); });
}

std::string prettyPossibility(const State& s, const Possibility& p) {
  // The six parts carry no labels, so a reader of the text depends on their order: process,
  // formula from getPhi, frame, disequalities, pAlpha and memory.
  std::string out = "(" + prettyProcess(s, p.pProc);
  out += "," + formulaText(s, getPhi(p));
  out += "," + prettyFlic(s, p.pFlic);
  out += "," + prettyDisequalities(s, p.pDiseqs);
  out += "," + formulaText(s, p.pAlpha);
  out += "," + prettyMemory(s, p.pDelta);
  return out + ")";
}

std::string prettyTheory(const State& s) {
  return listText(s.theory, ",", [&](const PMap<Id, Rule>::Entry& e) {
    const Rule& rule = entryValue(e);
    VarNames ruleNames;
    // Rule variables are named after their ids, e.g. X3 for id 3, and need no entry in nameTab.
    // The result of insert must be assigned back for the new name to be kept.
    for (Id v : ruleVariables(rule)) ruleNames = ruleNames.insert(v, "X" + std::to_string(v));
    // The map must cover the variables of both sides, because varName has no fallback once a map
    // is given. Heads still come from nameTab, so a rule may read d(f(X1,X2))->X1.
    std::string out = Printer(&s, &ruleNames).print(Application{e.key, &rule.first});
    out += "->";
    return out + Printer(&s, &ruleNames).print(&rule.second);
  });
}

}  // namespace tarvik
