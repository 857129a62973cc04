/*
 * Turns a state's privacy condition into an SMT problem and explores the states reached by running
 * transactions one level at a time. For one possibility, abpGoal numbers constants and variables
 * as integer symbols, encodes the formulas through term maps and asks for a counterexample, so a
 * sat answer means a privacy violation. checkConsistency solves these goals for a state, and
 * displayViolation translates the model's integers back into constant names, which works because
 * the goal makes constants pairwise different. explore alternates between computing a level with
 * execute and checking its states, until a violation appears, no state is left or the bound is
 * used up.
 */
#include "verification/Verification.h"

#include <algorithm>
#include <compare>
#include <iostream>
#include <map>
#include <memory>
#include <set>

#include "engine/Reachability.h"
#include "model/Pretty.h"
#include "verification/Analysis.h"
#include "verification/ComposeChecks.h"

namespace tarvik {

// ---------------------------------------------------------------------------
// Encoding of terms and formulas
// ---------------------------------------------------------------------------

namespace {

// The lookup is by the whole term, with no descent into its arguments. A term can be encoded only
// if that exact term was entered in the map, and one without an entry is a failure.
const IntTerm& encodeTerm(const TermMap& terms, const Term& t) { return findOrFail(terms, t); }

std::vector<IntTerm> encodeTerms(const TermMap& terms, const std::vector<Term>& ts) {
  std::vector<IntTerm> encoded;
  encoded.reserve(ts.size());
  for (const Term& t : ts) encoded.push_back(encodeTerm(terms, t));
  return encoded;
}

// The Boolean term of `f`, each relation encoded by `relation`; subformulas
// are encoded left to right, so failures arise in that order.
template <class EncodeRelation>
BoolTerm encodeFormula(const TermMap& terms, const Formula& f, EncodeRelation relation) {
  // A formula is visited twice if it has parts: first to schedule them, then with `combine` set to
  // build its node from their results.
  struct Task {
    const Formula* formula;
    bool combine;  // its parts are encoded; build the node
  };
  std::vector<Task> todo{{&f, false}};
  std::vector<BoolTerm> done;
  auto pop = [&done] {
    BoolTerm last = std::move(done.back());
    done.pop_back();
    return last;
  };
  while (!todo.empty()) {
    const Task task = todo.back();
    todo.pop_back();
    const Formula& g = *task.formula;
    if (const auto* n = g.as<Neg>()) {
      if (task.combine) {
        done.push_back(smtNot(pop()));
      } else {
        todo.push_back({&g, true});
        todo.push_back({&n->formula, false});
      }
    } else if (const auto* a = g.as<And>()) {
      if (task.combine) {
        // The left part was encoded first, so the right one lies on top of the stack and must be
        // popped first. Swapping the two pops would swap the operands.
        BoolTerm right = pop();
        BoolTerm left = pop();
        done.push_back(smtAnd(std::move(left), std::move(right)));
      } else {
        // The stack hands out the last entry first: left part, right part, then the combining
        // visit. For a ∧ b, `done` grows to [a], then [a, b], then becomes [a ∧ b].
        todo.push_back({&g, true});
        todo.push_back({&a->right, false});
        todo.push_back({&a->left, false});
      }
    } else if (const auto* e = g.as<Equality>()) {
      // The sides are encoded in separate statements because C++ leaves the evaluation order of
      // function arguments open. This way a failure on the left side comes before one on the
      // right.
      IntTerm left = encodeTerm(terms, e->left);
      IntTerm right = encodeTerm(terms, e->right);
      done.push_back(smtEquals(std::move(left), std::move(right)));
    } else if (const auto* r = g.as<Relational>()) {
      done.push_back(relation(*r));
    } else {
      // A formula of any other kind, such as Top, has no parts to encode and becomes the constant
      // true.
      done.push_back(smtTrue());
    }
  }
  return pop();
}

// The terms of the formula in the order its walks read them: both sides of
// an equality, the arguments of a relation, the left part of a conjunction
// before the right.
std::vector<const Term*> formulaTerms(const Formula& f) {
  // The result points into `f`, so the formula must outlive it.
  std::vector<const Term*> found;
  std::vector<const Formula*> todo{&f};
  while (!todo.empty()) {
    const Formula& g = *todo.back();
    todo.pop_back();
    if (const auto* n = g.as<Neg>()) {
      todo.push_back(&n->formula);
    } else if (const auto* a = g.as<And>()) {
      todo.push_back(&a->right);
      todo.push_back(&a->left);
    } else if (const auto* e = g.as<Equality>()) {
      found.push_back(&e->left);
      found.push_back(&e->right);
    } else if (const auto* r = g.as<Relational>()) {
      for (const Term& t : r->args) found.push_back(&t);
    }
  }
  return found;
}

// Appends the ids of the subterms that are compositions without arguments, left to right and with
// repetitions: f(a, g(b), a) adds a, b, a. Arguments are pushed last to first so that the first is
// read next.
void appendConstants(const Term& t, std::vector<Id>& out) {
  std::vector<const Term*> todo{&t};
  while (!todo.empty()) {
    const Term& u = *todo.back();
    todo.pop_back();
    if (u.isVar()) continue;
    if (u.args().empty()) out.push_back(u.id());
    for (std::size_t i = u.args().size(); i-- > 0;) todo.push_back(&u.args()[i]);
  }
}

bool containsHead(const Term& t, Id head) {
  std::vector<const Term*> todo{&t};
  while (!todo.empty()) {
    const Term& u = *todo.back();
    todo.pop_back();
    if (u.isVar()) continue;
    if (u.id() == head) return true;
    for (std::size_t i = u.args().size(); i-- > 0;) todo.push_back(&u.args()[i]);
  }
  return false;
}

}  // namespace

BoolTerm applyRelation(const std::string& name, const std::vector<IntTerm>& args) {
  // Predicates take at most seven arguments; eight or more stop the run.
  if (args.size() >= 8) fatal("Verification.applyRelation");
  return smtPredicate(name, args);
}

BoolTerm formulaSBool(const State& s, const TermMap& terms, const Formula& f) {
  return encodeFormula(terms, f, [&](const Relational& r) {
    const std::string& name = findOrFail(s.nameTab, r.relation);
    return applyRelation(name, encodeTerms(terms, r.args));
  });
}

// Unlike formulaSBool, this replaces each relation by what `relations` says about it instead of an
// uninterpreted predicate. A relation without an entry stops the run, so the formula may use only
// relations that the map covers.
BoolTerm formulaSBoolInterpreted(const TermMap& terms, const RelationMap& relations, const Formula& f) {
  return encodeFormula(terms, f, [&](const Relational& r) {
    const MembershipPredicate* member = relations.find(r.relation);
    if (!member) fatal("Verification.formulaSBoolInterpreted");
    return (*member)(encodeTerms(terms, r.args));
  });
}

// Gives each relation of gamma0 its fixed meaning: true exactly for the listed tuples. For tuples
// (a,b) and (c,d) applied to (x,y), the term is built as (a=x ∧ (b=y ∧ true)) ∨ ((c=x ∧ (d=y ∧
// true)) ∨ false), and for no tuples it is false. The tuples are encoded with `terms`, while the
// caller encodes the arguments, possibly with a different map.
RelationMap gamma0Relations(const State& s, const TermMap& terms) {
  RelationMap relations;
  for (const auto& entry : s.gamma0) {
    relations = relations.insert(
        entry.key, [tuples = entryValue(entry), terms](const std::vector<IntTerm>& args) {
          std::vector<BoolTerm> matches;
          for (const std::vector<Term>& tuple : tuples) {
            // A tuple of another length cannot match. Skipping it here also keeps the index into
            // `args` below within range.
            if (tuple.size() != args.size()) {
              matches.push_back(smtFalse());
              continue;
            }
            std::vector<IntTerm> encoded = encodeTerms(terms, tuple);
            BoolTerm match = smtTrue();
            for (std::size_t i = encoded.size(); i-- > 0;) match = smtAnd(smtEquals(encoded[i], args[i]), match);
            matches.push_back(std::move(match));
          }
          BoolTerm any = smtFalse();
          for (std::size_t i = matches.size(); i-- > 0;) any = smtOr(matches[i], any);
          return any;
        });
  }
  return relations;
}

std::string gammaName(const std::string& name) { return "gamma(" + name + ")"; }

bool containsMeta(const State& s, const Term& t) {
  // A variable is answered before the lookup, so the id table needs an entry for `meta` only when
  // a composed term is examined.
  if (t.isVar()) return false;
  return containsHead(t, findOrFail(s.idTab, meta));
}

bool containsMetaFormula(const State& s, const Formula& f) {
  for (const Term* t : formulaTerms(f))
    if (containsMeta(s, *t)) return true;
  return false;
}

std::vector<Id> constants(const Term& t) {
  std::vector<Id> found;
  appendConstants(t, found);
  return found;
}

std::vector<Id> constantsFormula(const Formula& f) {
  std::vector<Id> found;
  for (const Term* t : formulaTerms(f)) appendConstants(*t, found);
  return found;
}

std::vector<Id> varsFormula(const Formula& f) {
  std::vector<Id> found;
  for (const Term* t : formulaTerms(f)) {
    std::vector<Id> vs = vars(*t);
    found.insert(found.end(), vs.begin(), vs.end());
  }
  return found;
}

// ---------------------------------------------------------------------------
// Privacy goal
// ---------------------------------------------------------------------------

std::vector<Formula> gamma0Facts(const State& s) {
  std::vector<Formula> facts;
  for (const auto& entry : s.gamma0)
    for (const std::vector<Term>& tuple : entryValue(entry)) facts.push_back(Relational{entry.key, tuple});
  return facts;
}

namespace {

// `goalConstants` with the disjunction of the possibilities' constraint
// formulas already built.
std::vector<Id> goalConstantsWith(const State& s, const Formula& alpha, const Formula& possibilitiesFormula) {
  // The order of collection matters: it becomes the order of the constants' slots in the problem,
  // and so of their wire identifiers in the script. Sources are alpha, the domains of the α and β
  // variables, the possibilities and the gamma0 facts.
  std::vector<Id> all = constantsFormula(alpha);
  for (Id x : s.alphaVars) {
    std::vector<Id> d = getDomain(s, x);
    all.insert(all.end(), d.begin(), d.end());
  }
  for (Id x : s.betaVars) {
    std::vector<Id> d = getDomain(s, x);
    all.insert(all.end(), d.begin(), d.end());
  }
  std::vector<Id> more = constantsFormula(possibilitiesFormula);
  all.insert(all.end(), more.begin(), more.end());
  more = constantsFormula(conjunction(gamma0Facts(s)));
  all.insert(all.end(), more.begin(), more.end());
  // Keeps the first occurrence of each constant, so a, b, a, c becomes a, b, c. A repeated
  // constant would receive two symbols, which the goal then requires to be different.
  std::vector<Id> unique;
  std::set<Id> seen;
  for (Id c : all)
    if (seen.insert(c).second) unique.push_back(c);
  return unique;
}

}  // namespace

std::vector<Id> goalConstants(const State& s, const Formula& alpha) {
  return goalConstantsWith(s, alpha, beta0(s).second);
}

namespace {

// The integer symbols of a goal, in creation order: constants, concrete
// values (of the α variables, then the β variables), α and β variables.
struct GoalSymbols {
  // The lists run in parallel: `constantSymbols[i]` belongs to `constants[i]`, while
  // `gammaSymbols[i]` and `variableSymbols[i]` both belong to `variables[i]`. Code below relies on
  // these shared positions.
  std::vector<Id> constants;
  std::vector<Id> variables;  // `alphaVars`, then `betaVars`
  std::vector<IntTerm> constantSymbols, gammaSymbols, variableSymbols;
};

GoalSymbols createSymbols(SmtProblem& problem, const State& s, std::vector<Id> constants) {
  GoalSymbols g;
  g.constants = std::move(constants);
  g.variables = s.alphaVars.toVector();
  g.variables.insert(g.variables.end(), s.betaVars.begin(), s.betaVars.end());
  for (Id c : g.constants)
    g.constantSymbols.push_back(addSymbol(problem, findOrFail(s.nameTab, c), Quantifier::Exists));
  for (Id x : g.variables)
    g.gammaSymbols.push_back(addSymbol(problem, gammaName(findOrFail(s.nameTab, x)), Quantifier::Exists));
  for (Id x : s.alphaVars)
    g.variableSymbols.push_back(addSymbol(problem, findOrFail(s.nameTab, x), Quantifier::Exists));
  // The β variables come last because a problem must list its existential symbols before the first
  // universal one. Their concrete values are existential and were therefore added earlier.
  for (Id x : s.betaVars)
    g.variableSymbols.push_back(addSymbol(problem, findOrFail(s.nameTab, x), Quantifier::Forall));
  return g;
}

// Variables as themselves, constants, gamma of a constant as the constant,
// gamma of a variable as its concrete value.
TermMap goalTermMap(const GoalSymbols& g, Id gamma) {
  // Only these four shapes of term have an entry. Gamma applied to any other term, or a
  // composition with arguments under another head, makes the encoding fail.
  TermMap m;
  for (std::size_t i = 0; i < g.variables.size(); ++i) m = m.insert(Var(g.variables[i]), g.variableSymbols[i]);
  for (std::size_t i = 0; i < g.constants.size(); ++i) m = m.insert(Comp(g.constants[i], {}), g.constantSymbols[i]);
  for (std::size_t i = 0; i < g.constants.size(); ++i)
    m = m.insert(Comp(gamma, {Comp(g.constants[i], {})}), g.constantSymbols[i]);
  for (std::size_t i = 0; i < g.variables.size(); ++i)
    m = m.insert(Comp(gamma, {Var(g.variables[i])}), g.gammaSymbols[i]);
  return m;
}

// Variables as their concrete values, constants.
TermMap concreteTermMap(const GoalSymbols& g) {
  TermMap m;
  for (std::size_t i = 0; i < g.variables.size(); ++i) m = m.insert(Var(g.variables[i]), g.gammaSymbols[i]);
  for (std::size_t i = 0; i < g.constants.size(); ++i) m = m.insert(Comp(g.constants[i], {}), g.constantSymbols[i]);
  return m;
}

// The conjunction, over the listed symbols and variables, of "the symbol
// lies in the variable's domain": (s1 = a) ∨ … ∨ (sk = a), false for an
// empty domain.
BoolTerm allInDomains(const State& s, const TermMap& goal, const std::vector<IntTerm>& symbols,
                      const std::vector<Id>& variables) {
  std::vector<BoolTerm> memberships;
  for (std::size_t i = 0; i < variables.size(); ++i) {
    std::vector<BoolTerm> equalities;
    for (Id c : getDomain(s, variables[i])) equalities.push_back(smtEquals(findOrFail(goal, Comp(c, {})), symbols[i]));
    memberships.push_back(smtOrAll(equalities));
  }
  return smtAndAll(memberships);
}

}  // namespace

// The goal is satisfiable when some values of the α variables satisfy alpha although no choice of
// β values from their domains satisfies the possibilities formula. Such values are a violation:
// alpha allows them, but the possibilities rule them out.
SmtProblem abpGoal(const State& s, const Formula& alpha, const Formula& phi) {
  const auto [betaDomains, possibilitiesFormula] = beta0(s);
  const Id gamma = findOrFail(s.idTab, meta);
  SmtProblem problem;
  const GoalSymbols g = createSymbols(problem, s, goalConstantsWith(s, alpha, possibilitiesFormula));
  const TermMap goal = goalTermMap(g, gamma);
  const std::size_t alphaCount = s.alphaVars.size();
  // `variableSymbols` holds the α symbols first, so cutting it at the number of α variables
  // separates the existential symbols from the universal ones.
  const std::vector<IntTerm> alphaSymbols(g.variableSymbols.begin(), g.variableSymbols.begin() + alphaCount);
  const std::vector<IntTerm> betaSymbols(g.variableSymbols.begin() + alphaCount, g.variableSymbols.end());

  // Different constants must be different integers. Otherwise the solver could merge two of them,
  // and displayViolation could not tell which constant a value stands for.
  problem.assertions.push_back(smtDistinct(g.constantSymbols));
  problem.assertions.push_back(allInDomains(s, goal, alphaSymbols, s.alphaVars.toVector()));
  // The concrete values matter only if alpha mentions gamma. They must then lie in their domains
  // and satisfy alpha0, the β domains and `phi`, with relations read from gamma0. Without gamma in
  // alpha, `phi` has no influence on the problem and the concrete values stay unconstrained.
  if (containsMetaFormula(s, alpha)) {
    problem.assertions.push_back(allInDomains(s, goal, g.gammaSymbols, g.variables));
    problem.assertions.push_back(formulaSBoolInterpreted(concreteTermMap(g), gamma0Relations(s, goal),
                                                         conjunction({alpha0(s), betaDomains, phi})));
  }
  problem.assertions.push_back(formulaSBool(s, goal, alpha));
  const BoolTerm excluded = smtNot(formulaSBool(s, goal, possibilitiesFormula));
  if (s.betaVars.empty()) {
    problem.assertions.push_back(excluded);
  } else {
    // Reads as an implication: if the β values lie in their domains, the possibilities formula is
    // false. Universal symbols range over all integers, so without the first part a value outside
    // the domains could satisfy the formula and hide a violation.
    problem.assertions.push_back(smtOr(smtNot(allInDomains(s, goal, betaSymbols, s.betaVars.toVector())), excluded));
  }
  return problem;
}

// ---------------------------------------------------------------------------
// Consistency check of a state
// ---------------------------------------------------------------------------

namespace {

// The places (from 0) in `possibilities` of the possibilities to solve, in
// solving order.
std::vector<std::size_t> solvingOrder(const State& s) {
  // One possibility with alpha ⊤ is enough: ⊤ contains no gamma, so its goal does not depend on
  // phi and is the same for all of them. Alphas [A, ⊤, B, ⊤] give the places 1, 0, 2.
  const Formula top = Top{};
  std::vector<std::size_t> chosen;
  for (std::size_t i = 0; i < s.possibilities.size(); ++i) {
    if (s.possibilities[i].pAlpha == top) {
      chosen.push_back(i);
      break;
    }
  }
  for (std::size_t i = 0; i < s.possibilities.size(); ++i)
    if (!(s.possibilities[i].pAlpha == top)) chosen.push_back(i);
  return chosen;
}

}  // namespace

std::vector<Possibility> possibilitiesToSolve(const State& s) {
  std::vector<Possibility> chosen;
  for (std::size_t i : solvingOrder(s)) chosen.push_back(s.possibilities[i]);
  return chosen;
}

std::optional<SatModel> solvePossibility(const State& s, const Possibility& p, const SolveProblem& solve) {
  SolverAnswer answer = solve(abpGoal(s, p.pAlpha, getPhi(p)));
  // An unknown answer is treated like unsat here; a caller that has to tell them apart needs the
  // solver's answer itself, as checkConsistency does.
  if (answer.status != SatStatus::Sat) return std::nullopt;
  return std::move(answer.model);
}

std::optional<std::string> checkConsistencyPossibility(const State& s, const Possibility& p,
                                                       const SolveProblem& solve) {
  std::optional<SatModel> model = solvePossibility(s, p, solve);
  if (!model) return std::nullopt;
  return displayViolation(s, p.pAlpha, *model);
}

std::optional<std::string> checkConsistency(const State& s, const SolveProblem& solve,
                                            const UndecidedGoal& undecided) {
  // Every chosen possibility is solved; only the first violation's report
  // is ever printed, so only that one is built.
  std::optional<std::pair<Formula, SatModel>> first;
  for (std::size_t i : solvingOrder(s)) {
    const Possibility& p = s.possibilities[i];
    SolverAnswer answer = solve(abpGoal(s, p.pAlpha, getPhi(p)));
    // The number reported is the place in the state's own list, counted from 1, not the place in
    // solving order: for alphas [A, ⊤], an undecided ⊤ is solved first but reported as 2. An empty
    // `undecided` is allowed and skips the notice.
    if (answer.status == SatStatus::Unknown && undecided) undecided(i + 1);
    if (answer.status == SatStatus::Sat && !first) first.emplace(p.pAlpha, std::move(answer.model));
  }
  if (!first) return std::nullopt;
  return displayViolation(s, first->first, first->second);
}

std::string undecidedWarning(const StatePosition& at, std::size_t possibility) {
  return "Warning: the SMT solver z3 could not decide the privacy check of state " + std::to_string(at.state) +
         " of level " + std::to_string(at.level) + " (possibility " + std::to_string(possibility) +
         "); it counts as no violation.";
}

// ---------------------------------------------------------------------------
// Violation report
// ---------------------------------------------------------------------------

namespace {

// A value of the model as the key of the value-to-constant map; its text in
// a failure is the one of the printed model.
struct ModelValue {
  SmtInteger value;
  auto operator<=>(const ModelValue&) const = default;
};

std::string diagnosticText(const ModelValue& v, int = 0) { return v.value.decimal + " :: Integer"; }

// Counts characters rather than bytes by leaving out UTF-8 continuation bytes, whose top two bits
// are 10. "α1" takes three bytes but has width 2, so columns with such names still line up.
std::size_t textWidth(const std::string& text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string padRight(const std::string& text, std::size_t width) {
  std::size_t w = textWidth(text);
  // Text that is already wide enough is returned unchanged. The test also keeps the unsigned
  // subtraction from wrapping around to a huge width.
  return w >= width ? text : text + std::string(width - w, ' ');
}

std::string padLeft(const std::string& text, std::size_t width) {
  std::size_t w = textWidth(text);
  return w >= width ? text : std::string(width - w, ' ') + text;
}

using Assignment = std::pair<std::string, std::string>;

std::string assignmentsText(const std::vector<Assignment>& assignments) {
  std::string out;
  for (std::size_t i = 0; i < assignments.size(); ++i) {
    if (i) out += "∧";
    out += assignments[i].first + "=" + assignments[i].second;
  }
  return out;
}

std::string entryBlock(const std::vector<ModelEntry>& entries) {
  std::size_t nameWidth = 0, valueWidth = 0;
  for (const ModelEntry& e : entries) {
    nameWidth = std::max(nameWidth, textWidth(e.name));
    // The byte count serves as the width here because a decimal consists of ASCII digits and
    // perhaps a minus sign.
    valueWidth = std::max(valueWidth, e.value.decimal.size());
  }
  std::string out;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i) out += "\n";
    out += "  " + padRight(entries[i].name, nameWidth) + " = " + padLeft(entries[i].value.decimal, valueWidth) +
           " :: Integer";
  }
  return out;
}

std::string tableText(const RelationTable& table) {
  std::string out = "  " + table.name + " ::";
  for (std::size_t k = 0; k < table.arity; ++k) out += " Integer ->";
  out += " Bool";
  if (const auto* definition = std::get_if<SolverDefinition>(&table.interpretation)) {
    out += "\n  " + table.name;
    for (const std::string& p : definition->parameters) out += " " + p;
    return out + " = " + definition->body;
  }
  // Each point becomes a row of cells and the default value a last row of underscores, all padded
  // to common column widths. With points 1 (true) and -2 (false) and default false, the cells
  // after the name are "1", "(-2)" and "_", each padded to width 4, and "True" gets one trailing
  // space to match "False".
  const PointTable& points = std::get<PointTable>(table.interpretation);
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> truths;
  for (const RelationPoint& p : points.points) {
    std::vector<std::string> cells{table.name};
    for (const SmtInteger& a : p.args) cells.push_back(a.negative() ? "(" + a.decimal + ")" : a.decimal);
    rows.push_back(std::move(cells));
    truths.push_back(p.value ? "True" : "False");
  }
  std::vector<std::string> defaultCells{table.name};
  defaultCells.resize(table.arity + 1, "_");
  rows.push_back(std::move(defaultCells));
  truths.push_back(points.otherwise ? "True" : "False");

  std::vector<std::size_t> widths(table.arity + 1, 0);
  std::size_t truthWidth = 0;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    // The second bound keeps a point with more arguments than the arity from writing past
    // `widths`; its extra cells are printed without padding below.
    for (std::size_t c = 0; c < rows[r].size() && c < widths.size(); ++c)
      widths[c] = std::max(widths[c], textWidth(rows[r][c]));
    truthWidth = std::max(truthWidth, truths[r].size());
  }
  for (std::size_t r = 0; r < rows.size(); ++r) {
    out += "\n  ";
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      if (c) out += " ";
      out += padRight(rows[r][c], c < widths.size() ? widths[c] : 0);
    }
    out += " = " + padRight(truths[r], truthWidth);
  }
  return out;
}

}  // namespace

std::string prettySatModel(const SatModel& model) {
  if (model.entries.empty() && model.tables.empty()) return "Satisfiable";
  std::string out = "Satisfiable. Model:\n" + entryBlock(model.entries);
  if (!model.entries.empty() && !model.tables.empty()) out += "\n\n";
  for (std::size_t i = 0; i < model.tables.size(); ++i) {
    if (i) out += "\n\n";
    out += tableText(model.tables[i]);
  }
  return out;
}

std::string displayViolation(const State& s, const Formula& alpha, const SatModel& model) {
  std::set<std::string> constantNames;
  // `alpha` must be the one the model was solved for: the constants are recomputed from it, and
  // they decide which entries of the model are constants and which are variables.
  for (Id c : goalConstants(s, alpha)) constantNames.insert(findOrFail(s.nameTab, c));
  std::set<std::string> alphaNames;
  for (Id x : s.alphaVars) alphaNames.insert(findOrFail(s.nameTab, x));

  // The map sorts the entries by name, which fixes the order of the printed assignments. If two
  // entries share a name, the later value replaces the earlier one.
  std::map<std::string, SmtInteger> dictionary;
  for (const ModelEntry& e : model.entries) dictionary.insert_or_assign(e.name, e.value);
  PMap<ModelValue, std::string> constantOfValue;
  std::vector<std::pair<std::string, SmtInteger>> candidates;
  for (const auto& [name, value] : dictionary) {
    if (constantNames.count(name)) constantOfValue = constantOfValue.insert(ModelValue{value}, name);
    else candidates.emplace_back(name, value);
  }
  const bool concrete = containsMetaFormula(s, alpha);
  std::vector<Assignment> alphaAssignments, concreteAssignments;
  for (const auto& [name, value] : candidates) {
    // Translates a value back into the constant that has it: with a=0, b=1, x=1 and gamma(x)=0, x
    // prints as b and gamma(x) as a. The lookup fails for a value that no constant has, but the
    // goal confines the α variables to their domains.
    if (alphaNames.count(name)) alphaAssignments.emplace_back(name, findOrFail(constantOfValue, ModelValue{value}));
    else if (concrete) concreteAssignments.emplace_back(name, findOrFail(constantOfValue, ModelValue{value}));
  }

  std::string out = "alpha = " + prettyAlpha0(s);
  if (!(alpha == Formula{Top{}})) out += "∧(" + prettyFormula(s, std::nullopt, alpha) + ")";
  out += "\nbeta_0 = " + prettyBeta0(s);
  out += "\n(alpha, beta_0)-privacy does not hold";
  out += concrete ? " for the concrete execution where: " + assignmentsText(concreteAssignments) : ".";
  out += "\nModel found: " + assignmentsText(alphaAssignments);
  out += "\nState: " + prettyState(s);
  out += "\nSatResult: " + prettySatModel(model);
  return out;
}

// ---------------------------------------------------------------------------
// Exploration driver
// ---------------------------------------------------------------------------

namespace {

// "1 transaction" or "N transactions".
std::string transactionCount(std::int64_t level) {
  return std::to_string(level) + (level == 1 ? " transaction" : " transactions");
}

// The alternatives of one state of a level: its bound decreased once, then
// one run of every transaction, in name order.
Alternatives<Unit> runAllTransactions(const State& s, const TransactionRun& runTransaction) {
  std::vector<MState<Unit>> runs;
  for (const auto& entry : s.transactions) {
    const LeftProcess& process = entryValue(entry);
    runs.push_back(then(addDebugMsg("Executing " + entry.key + "."), runTransaction(process)));
  }
  // The decrease stands before the fork, so the branches start from the same lowered bound and the
  // bound drops by one per level, not per transaction.
  return then(decreaseBound(), fork(std::move(runs)))(s);
}

}  // namespace

ExplorationSteps defaultExplorationSteps() {
  return ExplorationSteps{
      [](const LeftProcess& p) { return executeTransaction(p); },
      [](const State& s, const StatePosition& at) {
        // Progress goes to standard output and these warnings to standard error, so the two can be
        // redirected separately.
        return checkConsistency(s, solveWithZ3, [&at](std::size_t possibility) {
          std::cerr << undecidedWarning(at, possibility) << '\n';
          std::cerr.flush();
        });
      },
      &std::cout,
  };
}

MState<Unit> setBound(std::int64_t n) {
  return [n](const State& s) {
    State next = s;
    next.bound = n;
    return Alternatives<Unit>::single(Alternative<Unit>{Unit{}, std::move(next)});
  };
}

MState<Unit> decreaseBound() {
  return [](const State& s) {
    State next = s;
    next.bound = s.bound - 1;
    return Alternatives<Unit>::single(Alternative<Unit>{Unit{}, std::move(next)});
  };
}

MState<Unit> executeTransaction(const LeftProcess& p) {
  return then(initProcess(p), then(evaluate(), then(composeCheck(), analyze())));
}

MState<Unit> execute(std::vector<State> states, TransactionRun runTransaction) {
  // The states and the run function are held behind shared pointers to constants, so copying the
  // resulting step does not copy a whole level.
  auto level = std::make_shared<const std::vector<State>>(std::move(states));
  auto run = std::make_shared<const TransactionRun>(std::move(runTransaction));
  return [level, run](const State&) {
    // The alternatives of one state at a time; a state's list is dropped as
    // soon as the next state starts.
    struct Cursor {
      std::size_t nextState = 0;
      std::optional<Alternatives<Unit>> current;
      std::size_t nextAlternative = 0;
    };
    // Created anew each time the step is applied, so a second application starts again at the
    // first state. The generator lambda is not mutable and keeps its progress behind this pointer.
    auto cursor = std::make_shared<Cursor>();
    return Alternatives<Unit>::generate([level, run, cursor]() -> std::optional<Alternative<Unit>> {
      Cursor& c = *cursor;
      // Loops because a state may have no alternatives at all; it is then passed over and the next
      // one is tried.
      for (;;) {
        if (c.current && c.current->has(c.nextAlternative)) {
          // The level keeps this state until the next level is built; the
          // index of its resolved pairs is rebuilt only if it runs again.
          Alternative<Unit> reached = (*c.current)[c.nextAlternative++];
          reached.second.checked = reached.second.checked.listOnly();
          return reached;
        }
        // The finished list is released before the next one is built. At the end this leaves
        // `current` empty and `nextState` at the size, so a further call again reports the end.
        c.current.reset();
        if (c.nextState == level->size()) return std::nullopt;
        c.current = runAllTransactions((*level)[c.nextState++], *run);
        c.nextAlternative = 0;
      }
    });
  };
}

// `step` must produce the states reached after `level` transactions. Violations are tested before
// the bound, so one found on the last permitted level is still reported.
std::string explore(std::int64_t level, MState<Unit> step, const ExplorationSteps& steps) {
  for (std::int64_t i = level;; ++i) {
    std::vector<State> states;
    {
      // The block ends the life of the alternatives before the checks begin, so whatever they hold
      // is not kept beside the collected states.
      Alternatives<Unit> alternatives = step(initialState());
      for (std::size_t k = 0; alternatives.has(k); ++k) states.push_back(alternatives[k].second);
    }
    if (states.empty()) return "No more reachable states, check specification.";
    *steps.progress << states.size() << " states.\n";
    steps.progress->flush();
    std::optional<std::string> violation;
    // The loop goes on after a violation, so undecided goals of later states are still announced,
    // but the first report is the one returned. States are numbered from 1.
    for (std::size_t k = 0; k < states.size(); ++k) {
      std::optional<std::string> report = steps.check(states[k], StatePosition{i, k + 1});
      if (report && !violation) violation = std::move(report);
    }
    if (violation)
      return "Privacy violation found, after " + transactionCount(i) + ".\n" + *violation;
    // One state can speak for its level because execute lowers the bound once for every state it
    // expands. `front` is valid since an empty level has already returned.
    if (states.front().bound <= 0) return "No privacy violation found after " + transactionCount(i) + ".";
    // The level is handed over whole; the previous one goes with the old step.
    step = execute(std::move(states), steps.runTransaction);
  }
}

// A bound of 2 works out as follows: setup leaves 2, the states of level 1 have 1, so exploration
// goes on, and those of level 2 have 0, so it ends after two transactions.
std::string verifyProtocol(const MState<Unit>& setup, std::int64_t bound,
                           const ExplorationSteps& steps) {
  if (bound <= 0) return "Bound <= 0, no transactions executed.";
  Alternatives<Unit> started = then(setup, setBound(bound))(initialState());
  // Setup must leave exactly one state, which becomes the whole starting level. Asking for places
  // 0 and 1 settles this without counting further alternatives.
  if (!started.has(0) || started.has(1)) return "0 or > 2 states after setup, check specification.";
  return explore(1, execute({started[0].second}, steps.runTransaction), steps);
}

}  // namespace tarvik
